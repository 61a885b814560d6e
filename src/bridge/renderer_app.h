// The application object of a renderer process: binds the bridge object `external` into
// every new script context, forgets a context's page functions when it is released, and
// hands the browser process's replies and events to the page functions waiting for them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bridge/browser_v8_handler.h"
#include "platform/engine/app.h"
#include "platform/engine/renderer.h"

class CRendererApp : public engine::App,
                     public engine::RenderProcessHandler,
                     public std::enable_shared_from_this<CRendererApp> {
 public:
  // engine::App
  void OnBeforeCommandLineProcessing(const std::wstring& processType,
                                     std::shared_ptr<engine::CommandLine> commandLine) override;
  std::shared_ptr<engine::RenderProcessHandler> GetRenderProcessHandler() override;

  // engine::RenderProcessHandler
  // The browser process hands over the trusted origins.
  void OnRenderThreadCreated(const std::vector<std::wstring>& extraInfo) override;
  void OnWebKitInitialized() override;
  void OnBrowserCreated(std::shared_ptr<engine::Browser> browser) override;
  void OnBrowserDestroyed(std::shared_ptr<engine::Browser> browser) override;
  void OnContextCreated(std::shared_ptr<engine::Browser> browser,
                        std::shared_ptr<engine::ScriptContext> context) override;
  void OnContextReleased(std::shared_ptr<engine::Browser> browser,
                         std::shared_ptr<engine::ScriptContext> context) override;
  // Always false: nothing is reported back, whether or not a page function ran.
  bool OnProcessMessageReceived(std::shared_ptr<engine::Browser> browser,
                                engine::ProcessId source,
                                std::shared_ptr<engine::ProcessMessage> message) override;

  // The one handler (and registry) of this process; set once WebKit is ready.
  std::shared_ptr<CBrowserV8Handler> m_V8Handler;
};
