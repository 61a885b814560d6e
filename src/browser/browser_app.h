// The application object of the browser process (and of every sub-process that is not a
// renderer): it adds the client's fixed browser switches before the engine reads them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/engine/app.h"

class CBrowserApp : public engine::App {
 public:
  // Only the browser process (empty process type) gets the switches.
  void OnBeforeCommandLineProcessing(const std::wstring& processType,
                                     std::shared_ptr<engine::CommandLine> commandLine) override;
  // Hands every renderer the trusted origins and where its work on files is done.
  void OnRenderProcessThreadCreated(std::vector<std::wstring>& extraInfo) override;

  // Where sandboxed renderers have the browser process do their work on the user's
  // files; empty while renderers run unsandboxed and do it themselves.
  std::wstring m_LocalWorkAddress;
};
