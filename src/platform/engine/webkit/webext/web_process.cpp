/*
 * Keeps the renderer handler's view of the web process: one JscContext per browser id and frame
 * id, created when a document starts and released when the frame or page goes, a new document
 * replaces it, or the WebProcess is destroyed. The handler comes from the App; without one,
 * contexts are still tracked but nothing is notified. The constructor records its thread for
 * RequireRendererThread.
 */
#include "platform/engine/webkit/webext/web_process.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace engine {

namespace {
// The thread the renderer was started on; every renderer callback must come on it.
std::atomic<std::thread::id> g_rendererThread{};
}  // namespace

void RequireRendererThread(const char* where) {
  const std::thread::id owner = g_rendererThread.load();
  // Before any WebProcess is constructed the owner is the default id and every thread passes.
  if (owner == std::thread::id() || owner == std::this_thread::get_id()) return;
  std::fprintf(stderr, "%s: called off the renderer thread\n", where);
  std::fflush(stderr);
  std::abort();
}

}  // namespace engine

namespace engine::webkit {

WebProcess::WebProcess(std::shared_ptr<App> app, const std::vector<std::wstring>& extraInfo)
    : app_(std::move(app)) {
  g_rendererThread = std::this_thread::get_id();
  handler_ = app_ ? app_->GetRenderProcessHandler() : nullptr;
  if (!handler_) return;
  // The handler hears of the render thread and WebKit's start before any page or context.
  handler_->OnRenderThreadCreated(extraInfo);
  handler_->OnWebKitInitialized();
}

WebProcess::~WebProcess() {
  while (!contexts_.empty()) Release(contexts_.begin());
}

std::shared_ptr<ScriptContext> WebProcess::DocumentStarted(std::shared_ptr<Browser> browser,
                                                           int64_t frameId, bool mainFrame,
                                                           JSCContext* js,
                                                           DocumentOrigin origin) {
  if (!browser || !js) return nullptr;
  const Key key{browser->GetIdentifier(), frameId};
  // A new document in the same frame replaces the old context, which is reported released first.
  if (auto it = contexts_.find(key); it != contexts_.end()) Release(it);

  auto context = JscContext::Create(js, browser, frameId, mainFrame, std::move(origin));
  contexts_[key] = context;
  if (handler_) {
    // Entering makes the new context current, so the handler's ScriptValue factories build values
    // in it.
    context->Enter();
    handler_->OnContextCreated(browser, context);
    context->Exit();
  }
  return context;
}

void WebProcess::FrameGone(int browserId, int64_t frameId) {
  if (auto it = contexts_.find({browserId, frameId}); it != contexts_.end()) Release(it);
}

void WebProcess::PageCreated(std::shared_ptr<Browser> browser) {
  if (handler_ && browser) handler_->OnBrowserCreated(browser);
}

void WebProcess::PageGone(std::shared_ptr<Browser> browser) {
  if (!browser) return;
  const int browserId = browser->GetIdentifier();
  // Keys sort by browser id first, so this lands on the browser's lowest frame; Release(it++)
  // advances before the erase. For browser 3 with frames 1 and 7, both are released, then
  // OnBrowserDestroyed runs.
  auto it = contexts_.lower_bound({browserId, INT64_MIN});
  while (it != contexts_.end() && it->first.first == browserId) Release(it++);
  if (handler_) handler_->OnBrowserDestroyed(browser);
}

bool WebProcess::MessageReceived(std::shared_ptr<Browser> browser,
                                 std::shared_ptr<ProcessMessage> msg) {
  if (!handler_ || !browser || !msg) return false;
  return handler_->OnProcessMessageReceived(browser, ProcessId::Browser, msg);
}

void WebProcess::Release(std::map<Key, std::shared_ptr<JscContext>>::iterator it) {
  // Out of the map first: the handler may run script that starts another document.
  auto context = std::move(it->second);
  contexts_.erase(it);
  // The context is still valid while the handler sees it; Release then drops its JSCContext and
  // IsValid turns false.
  if (handler_) handler_->OnContextReleased(context->GetBrowser(), context);
  context->Release();
}

}  // namespace engine::webkit
