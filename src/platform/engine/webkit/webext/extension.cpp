/*
 * Connects WebKit's web-process signals to the WebProcess renderer model. StartWebProcessExtension
 * resolves the client's executable path, allocates one Extension and hooks "page-created" and the
 * default script world's "window-object-cleared". A page gets its WebPageBrowser the first time
 * any of these handlers sees it; that also subscribes to the page's user messages and adds a weak
 * ref whose notify calls PageGone. A frame seen at window-object-cleared is recorded with its
 * browser id and frame id, and its weak ref calls FrameGone. Decoded view messages go to the
 * process; pings are answered here.
 */
#include "platform/engine/webkit/webext/extension.h"

#include <dlfcn.h>
#include <webkit/webkit-web-process-extension.h>

#include <map>
#include <utility>

#include "platform/engine/webkit/common/message_codec.h"
#include "platform/engine/webkit/common/module_user_data.h"
#include "platform/engine/webkit/webext/web_process.h"
#include "platform/os/os.h"

namespace engine::webkit {

namespace {

// A page of this web process, as the renderer interfaces see it: its id and the way to
// its web view in the browser process.
class WebPageBrowser : public Browser {
 public:
  // The id is read once, so GetIdentifier still answers after the page has been finalised.
  explicit WebPageBrowser(WebKitWebPage* page)
      : page_(page), id_(static_cast<int>(webkit_web_page_get_id(page))) {
    // The weak pointer nulls page_ when the page is finalised, so later sends return false instead
    // of using a freed page; the destructor removes it only while page_ is still set.
    g_object_add_weak_pointer(G_OBJECT(page_), reinterpret_cast<gpointer*>(&page_));
  }
  ~WebPageBrowser() override {
    if (page_) g_object_remove_weak_pointer(G_OBJECT(page_), reinterpret_cast<gpointer*>(&page_));
  }
  WebPageBrowser(const WebPageBrowser&) = delete;
  WebPageBrowser& operator=(const WebPageBrowser&) = delete;

  int GetIdentifier() const override { return id_; }
  // Returns false for any target but the browser process, a finalised page or a null message.
  bool SendProcessMessage(ProcessId target, std::shared_ptr<ProcessMessage> msg) override {
    if (target != ProcessId::Browser || !page_ || !msg) return false;
    // No reply is asked for: answers come back as messages of their own.
    webkit_web_page_send_message_to_view(page_, EncodeProcessMessage(*msg), nullptr, nullptr,
                                         nullptr);
    return true;
  }

 private:
  WebKitWebPage* page_;
  int id_;
};

struct Extension {
  Extension(std::shared_ptr<App> app, const std::vector<std::wstring>& extraInfo)
      : process(std::move(app), extraInfo) {}
  WebProcess process;
  std::map<WebKitWebPage*, std::shared_ptr<WebPageBrowser>> pages;
  // The ids are stored when the frame is first seen, because OnFrameGone runs while the frame is
  // being finalised and cannot query it.
  std::map<WebKitFrame*, std::pair<int, int64_t>> frames;  // browser id, frame id
};

// Declared ahead because OnUserMessage, which BrowserFor registers, calls it.
std::shared_ptr<WebPageBrowser> BrowserFor(Extension* self, WebKitWebPage* page);

// Weak-ref notify: the page is already being finalised, so only its address is used, as the map
// key. The entry is erased before PageGone releases the page's contexts and tells the handler.
void OnPageGone(gpointer data, GObject* page) {
  auto* self = static_cast<Extension*>(data);
  auto it = self->pages.find(reinterpret_cast<WebKitWebPage*>(page));
  if (it == self->pages.end()) return;
  auto browser = std::move(it->second);
  self->pages.erase(it);
  self->process.PageGone(browser);
}

void OnFrameGone(gpointer data, GObject* frame) {
  auto* self = static_cast<Extension*>(data);
  auto it = self->frames.find(reinterpret_cast<WebKitFrame*>(frame));
  if (it == self->frames.end()) return;
  const auto [browserId, frameId] = it->second;
  self->frames.erase(it);
  self->process.FrameGone(browserId, frameId);
}

gboolean OnUserMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer data) {
  auto* self = static_cast<Extension*>(data);
  // A ping gets an empty reply here and never reaches the handler; TRUE tells WebKit the message
  // was handled.
  if (g_strcmp0(webkit_user_message_get_name(message), kPingMessage) == 0) {
    webkit_user_message_send_reply(message, webkit_user_message_new(kPingMessage, nullptr));
    return TRUE;
  }
  auto msg = DecodeProcessMessage(message);
  // FALSE, for a message that fails to decode or that the handler does not take, leaves it
  // unhandled for WebKit.
  return msg && self->process.MessageReceived(BrowserFor(self, page), msg);
}

std::shared_ptr<WebPageBrowser> BrowserFor(Extension* self, WebKitWebPage* page) {
  // operator[] inserts an empty entry on first sight, filled below, so each page gets exactly one
  // browser, one signal connection and one weak ref.
  auto& browser = self->pages[page];
  if (!browser) {
    browser = std::make_shared<WebPageBrowser>(page);
    g_signal_connect(page, "user-message-received", G_CALLBACK(OnUserMessage), self);
    g_object_weak_ref(G_OBJECT(page), OnPageGone, self);
    self->process.PageCreated(browser);
  }
  return browser;
}

void OnPageCreated(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer data) {
  BrowserFor(static_cast<Extension*>(data), page);
}

void OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                           gpointer data) {
  auto* self = static_cast<Extension*>(data);
  auto browser = BrowserFor(self, page);
  const auto frameId = static_cast<int64_t>(webkit_frame_get_id(frame));
  // emplace fails for a frame already recorded, such as a new document in the same frame, so the
  // weak ref is added once and the first ids are kept.
  if (self->frames.emplace(frame, std::make_pair(browser->GetIdentifier(), frameId)).second)
    g_object_weak_ref(G_OBJECT(frame), OnFrameGone, self);
  auto js = GObjectPtr<JSCContext>::Adopt(webkit_frame_get_js_context_for_script_world(frame, world));
  // Read now, before the page's script runs in the new document.
  DocumentOrigin origin = ReadDocumentOrigin(js.get());
  self->process.DocumentStarted(browser, frameId, webkit_frame_is_main_frame(frame), js.get(),
                                std::move(origin));
}

// Without initialisation data the module assumes the application folder layout:
// <app>/webext/<module> beside <app>/quenda.
std::wstring ExecutableBesideModule() {
  // dladdr on a function of this module gives the module's own file. For "/opt/app/webext/mod.so"
  // two cuts leave "/opt/app" and the result is "/opt/app/quenda"; failure or fewer than two
  // slashes gives empty.
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&ExecutableBesideModule), &info) || !info.dli_fname)
    return {};
  std::string path = info.dli_fname;
  for (int up = 0; up < 2; ++up) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    path.resize(slash);
  }
  return os::FromUtf8(path + "/quenda");
}

}  // namespace

void StartWebProcessExtension(WebKitWebProcessExtension* extension, GVariant* userData,
                              std::shared_ptr<App> app) {
  // Settings, the download folder and the shortcut's target are the client's, found
  // beside its executable, not beside the engine's web-process program.
  const ModuleUserData data = DecodeModuleUserData(userData);
  std::wstring exe = data.executablePath;
  if (exe.empty()) exe = ExecutableBesideModule();
  // With neither source, the os layer's executable path is left as it was.
  if (!exe.empty()) os::SetExecutablePath(exe);

  // One per web process, for the life of the process.
  auto* self = new Extension(std::move(app), data.extraInfo);
  // Only the default script world is connected, so only its contexts reach DocumentStarted.
  g_signal_connect(extension, "page-created", G_CALLBACK(OnPageCreated), self);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(OnWindowObjectCleared), self);
}

}  // namespace engine::webkit
