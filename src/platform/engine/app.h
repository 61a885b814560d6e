// The application object a process hands to the engine: it may adjust the command line
// before the engine reads it, and in a renderer process it supplies the handler of
// renderer events.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/engine/command_line.h"

namespace engine {

class RenderProcessHandler;  // renderer.h

class App {
 public:
  virtual ~App() = default;
  // `processType` is empty in the browser process.
  virtual void OnBeforeCommandLineProcessing(const std::wstring& processType,
                                             std::shared_ptr<CommandLine> commandLine) {
    (void)processType;
    (void)commandLine;
  }
  virtual std::shared_ptr<RenderProcessHandler> GetRenderProcessHandler() { return nullptr; }
  // Browser process: asked for each renderer process as it starts; what is added here
  // reaches that renderer's RenderProcessHandler::OnRenderThreadCreated.
  virtual void OnRenderProcessThreadCreated(std::vector<std::wstring>& extraInfo) {
    (void)extraInfo;
  }
};

}  // namespace engine
