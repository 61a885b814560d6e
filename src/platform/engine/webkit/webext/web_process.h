// The renderer side of one web process: the application's handler of renderer events
// and the script contexts of the frames of its pages. The web-process module drives it
// from WebKit's signals; tests drive it with standalone JavaScriptCore contexts.
#pragma once

#include <jsc/jsc.h>

#include <map>
#include <memory>
#include <string>
#include <vector>
#include <utility>

#include "platform/engine/renderer.h"
#include "platform/engine/webkit/webext/jsc_script.h"

namespace engine::webkit {

class WebProcess {
 public:
  // Asks the application for its handler, hands it what the browser process sent every
  // renderer and tells it that WebKit is ready.
  explicit WebProcess(std::shared_ptr<App> app, const std::vector<std::wstring>& extraInfo = {});
  ~WebProcess();
  WebProcess(const WebProcess&) = delete;
  WebProcess& operator=(const WebProcess&) = delete;

  // A page of this process appears; it goes with PageGone.
  void PageCreated(std::shared_ptr<Browser> browser);
  // A frame's document has a fresh global object in `js`: the frame's previous context,
  // if any, is released, then the new one is created and handed to the handler.
  std::shared_ptr<ScriptContext> DocumentStarted(std::shared_ptr<Browser> browser,
                                                 int64_t frameId, bool mainFrame,
                                                 JSCContext* js, DocumentOrigin origin);
  // The frame, or the whole page, is gone: its contexts are released.
  void FrameGone(int browserId, int64_t frameId);
  void PageGone(std::shared_ptr<Browser> browser);
  // A message from the browser process for `browser`.
  bool MessageReceived(std::shared_ptr<Browser> browser, std::shared_ptr<ProcessMessage> msg);

  size_t ContextCount() const { return contexts_.size(); }

 private:
  using Key = std::pair<int, int64_t>;  // browser id, frame id
  void Release(std::map<Key, std::shared_ptr<JscContext>>::iterator it);

  std::shared_ptr<App> app_;
  std::shared_ptr<RenderProcessHandler> handler_;
  std::map<Key, std::shared_ptr<JscContext>> contexts_;
};

}  // namespace engine::webkit
