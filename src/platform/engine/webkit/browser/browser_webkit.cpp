#include "platform/engine/webkit/browser/browser_webkit.h"

#include <algorithm>
#include <map>
#include <utility>

#include "platform/engine/engine.h"
#include "platform/engine/webkit/browser/web_view_widget.h"
#include "platform/engine/webkit/browser/webkit_engine.h"
#include "platform/engine/webkit/common/message_codec.h"
#include "platform/os/os.h"

namespace engine {
namespace webkit {
namespace {

// Every browser that has a window, by its view. Touched on the UI thread only; never
// destroyed, so no browser outlives the map at exit.
std::map<WebKitWebView*, std::shared_ptr<BrowserImpl>>& Live() {
  static auto* live = new std::map<WebKitWebView*, std::shared_ptr<BrowserImpl>>();
  return *live;
}

// Mutators may be called from the owning window's thread; on this backend that is the
// UI thread already, elsewhere the call hops over.
template <typename Fn>
void RunOnUI(Fn&& fn) {
  if (CurrentlyOnUIThread())
    fn();
  else
    PostTask(std::forward<Fn>(fn));
}

// Schemes the engine loads itself; anything else is an external scheme.
bool IsInternalScheme(const std::string& scheme) {
  static const char* const kInternal[] = {"http", "https", "file", "data", "about", "blob",
                                          "javascript", "ws", "wss"};
  for (const char* s : kInternal)
    if (scheme == s) return true;
  return false;
}

ErrorCode MapLoadError(const GError* error) {
  if (!error) return ERR_FAILED;
  if (error->domain == WEBKIT_NETWORK_ERROR) {
    switch (error->code) {
      case WEBKIT_NETWORK_ERROR_CANCELLED: return ERR_ABORTED;
      case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL: return ERR_UNKNOWN_URL_SCHEME;
      case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST: return ERR_FILE_NOT_FOUND;
      default: return ERR_FAILED;
    }
  }
  if (error->domain == WEBKIT_POLICY_ERROR) {
    switch (error->code) {
      // A navigation that became a download, or was refused by policy, just stops.
      case WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE: return ERR_ABORTED;
      case WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT: return ERR_UNSAFE_PORT;
      default: return ERR_FAILED;
    }
  }
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CANCELLED: return ERR_ABORTED;
      case G_IO_ERROR_CONNECTION_REFUSED: return ERR_CONNECTION_REFUSED;
      case G_IO_ERROR_TIMED_OUT: return ERR_TIMED_OUT;
      case G_IO_ERROR_CONNECTION_CLOSED: return ERR_CONNECTION_CLOSED;
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE: return ERR_ADDRESS_UNREACHABLE;
      default: return ERR_FAILED;
    }
  }
  if (error->domain == G_RESOLVER_ERROR) return ERR_NAME_NOT_RESOLVED;
  if (error->domain == G_TLS_ERROR) return ERR_CERT_INVALID;
  return ERR_FAILED;
}

bool PlaceInParent(GtkWidget* parent, GtkWidget* child, int x, int y, int w, int h) {
  w = std::max(w, 0);
  h = std::max(h, 0);
  if (GTK_IS_FIXED(parent)) {
    gtk_fixed_put(GTK_FIXED(parent), child, x, y);
  } else if (GTK_IS_OVERLAY(parent)) {
    gtk_widget_set_halign(child, GTK_ALIGN_START);
    gtk_widget_set_valign(child, GTK_ALIGN_START);
    gtk_widget_set_margin_start(child, std::max(x, 0));
    gtk_widget_set_margin_top(child, std::max(y, 0));
    gtk_overlay_add_overlay(GTK_OVERLAY(parent), child);
  } else {
    // A box or a window already covers the owner's area: the view fills it and follows
    // its size, so it asks for no size of its own (that would stop the window shrinking).
    gtk_widget_set_hexpand(child, TRUE);
    gtk_widget_set_vexpand(child, TRUE);
    if (GTK_IS_BOX(parent))
      gtk_box_append(GTK_BOX(parent), child);
    else if (GTK_IS_WINDOW(parent))
      gtk_window_set_child(GTK_WINDOW(parent), child);
    else
      return false;
    return true;
  }
  gtk_widget_set_size_request(child, w, h);
  return true;
}

void RemoveFromParent(GtkWidget* child) {
  GtkWidget* parent = gtk_widget_get_parent(child);
  if (!parent) return;
  if (GTK_IS_FIXED(parent))
    gtk_fixed_remove(GTK_FIXED(parent), child);
  else if (GTK_IS_OVERLAY(parent))
    gtk_overlay_remove_overlay(GTK_OVERLAY(parent), child);
  else if (GTK_IS_BOX(parent))
    gtk_box_remove(GTK_BOX(parent), child);
  else if (GTK_IS_WINDOW(parent))
    gtk_window_set_child(GTK_WINDOW(parent), nullptr);
  else
    gtk_widget_unparent(child);
}

int StatusCode(WebKitWebView* view) {
  WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
  WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
  return response ? static_cast<int>(webkit_uri_response_get_status_code(response)) : 0;
}

// The engine's proposed context menu, valid while the handler runs.
class MenuModelImpl : public MenuModel {
 public:
  explicit MenuModelImpl(WebKitContextMenu* menu) : menu_(menu) {}
  size_t GetCount() const override { return menu_ ? webkit_context_menu_get_n_items(menu_) : 0; }
  bool Clear() override {
    if (!menu_) return false;
    webkit_context_menu_remove_all(menu_);
    return true;
  }
  void Detach() { menu_ = nullptr; }

 private:
  WebKitContextMenu* menu_;
};

// Answers one script dialog. Released unanswered, the dialog closes with its default
// answer (cancel), so the page never waits for ever.
class JSDialogCallbackImpl : public JSDialogCallback {
 public:
  explicit JSDialogCallbackImpl(WebKitScriptDialog* dialog) : dialog_(webkit_script_dialog_ref(dialog)) {}
  ~JSDialogCallbackImpl() override {
    if (dialog_ && armed_) webkit_script_dialog_close(dialog_);
    if (dialog_) webkit_script_dialog_unref(dialog_);
  }
  void Continue(bool success, const std::wstring& userInput) override {
    if (!dialog_ || !armed_) return;
    switch (webkit_script_dialog_get_dialog_type(dialog_)) {
      case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(dialog_, success);
        break;
      case WEBKIT_SCRIPT_DIALOG_PROMPT:
        if (success) webkit_script_dialog_prompt_set_text(dialog_, os::ToUtf8(userInput).c_str());
        break;
      default:
        break;
    }
    webkit_script_dialog_close(dialog_);
    armed_ = false;
  }
  // The engine shows its own dialog instead; this callback no longer answers.
  void Disarm() { armed_ = false; }

 private:
  WebKitScriptDialog* dialog_;
  bool armed_ = true;
};

KeyEvent MakeKeyEvent(KeyEventType type, guint keyval, guint keycode, GdkModifierType state) {
  KeyEvent e;
  e.type = type;
  e.native_key_code = keyval;
  e.hardware_key_code = keycode;
  e.modifiers = static_cast<uint32_t>(state);
  e.character = static_cast<wchar_t>(gdk_keyval_to_unicode(keyval));
  return e;
}

}  // namespace

// ---- frame ----------------------------------------------------------------------------------

std::wstring FrameImpl::GetURL() const {
  auto b = browser_.lock();
  WebKitWebView* v = b ? b->view() : nullptr;
  return v ? W(webkit_web_view_get_uri(v)) : std::wstring();
}

std::shared_ptr<Browser> FrameImpl::GetBrowser() { return browser_.lock(); }

void FrameImpl::LoadURL(const std::wstring& url) {
  RunOnUI([b = browser_, u = os::ToUtf8(url)] {
    auto browser = b.lock();
    if (browser && browser->view()) webkit_web_view_load_uri(browser->view(), u.c_str());
  });
}

void FrameImpl::LoadString(const std::wstring& html, const std::wstring& url) {
  RunOnUI([b = browser_, h = os::ToUtf8(html), u = os::ToUtf8(url)] {
    auto browser = b.lock();
    if (browser && browser->view())
      webkit_web_view_load_alternate_html(browser->view(), h.c_str(), u.c_str(), nullptr);
  });
}

// ---- browser --------------------------------------------------------------------------------

std::shared_ptr<BrowserImpl> BrowserImpl::Create(const WindowInfo& info, std::shared_ptr<Client> client,
                                                 const std::wstring& url, const BrowserSettings& settings,
                                                 WebKitWebView* relatedView) {
  auto commandLine = GetGlobalCommandLine();
  WebKitSettings* s = CreateWebViewSettings(commandLine ? *commandLine : CommandLine(), settings);
  GtkWidget* widget;
  if (relatedView) {
    // A popup must share its opener's web process and session.
    widget = GTK_WIDGET(NewWebView("related-view", relatedView, "settings", s, nullptr));
  } else {
    widget = GTK_WIDGET(NewWebView("web-context", GetWebContext(), "network-session", GetNetworkSession(),
                                   "settings", s, nullptr));
  }
  g_object_unref(s);

  std::shared_ptr<BrowserImpl> b(new BrowserImpl());
  b->view_ = GObjectPtr<WebKitWebView>::Adopt(WEBKIT_WEB_VIEW(widget));
  b->id_ = static_cast<int>(webkit_web_view_get_page_id(b->view_.get()));
  b->parentWindow_ = info.parent_window;
  b->client_ = std::move(client);
  b->mainFrame_ = std::make_shared<FrameImpl>(b);
  b->startUrl_ = url;
  if (!info.window_name.empty()) gtk_widget_set_name(widget, os::ToUtf8(info.window_name).c_str());
  if (!settings.cors_allowlist.empty()) {
    std::vector<std::string> patterns;
    for (const std::wstring& p : settings.cors_allowlist) patterns.push_back(os::ToUtf8(p));
    std::vector<const char*> list;
    for (const std::string& p : patterns) list.push_back(p.c_str());
    list.push_back(nullptr);
    webkit_web_view_set_cors_allowlist(b->view_.get(), list.data());
  }
  Live()[b->view_.get()] = b;
  b->Place(info);
  b->Connect();

  std::weak_ptr<BrowserImpl> weak = b;
  PostTask([weak] {
    auto self = weak.lock();
    if (!self || self->destroyed_) return;
    self->created_ = true;
    if (auto lsh = self->client_->GetLifeSpanHandler()) lsh->OnAfterCreated(self);
    // The start page loads only once the client knows its browser, so no load event
    // can reach it first.
    if (!self->destroyed_ && !self->startUrl_.empty())
      webkit_web_view_load_uri(self->view_.get(), os::ToUtf8(self->startUrl_).c_str());
  });
  return b;
}

std::shared_ptr<BrowserImpl> BrowserImpl::FromView(WebKitWebView* view) {
  auto it = Live().find(view);
  return it == Live().end() ? nullptr : it->second;
}

BrowserImpl::~BrowserImpl() = default;

void BrowserImpl::Place(const WindowInfo& info) {
  GtkWidget* widget = GTK_WIDGET(view_.get());
  GtkWidget* parent = static_cast<GtkWidget*>(info.parent_widget);
  if (parent && GTK_IS_WIDGET(parent) && PlaceInParent(parent, widget, info.x, info.y, info.width, info.height)) {
    SetWebViewHidden(view_.get(), !info.visible);
    return;
  }
  // No container to live in: a window of its own, as a popup gets.
  popupWindow_ = GTK_WINDOW(gtk_window_new());
  if (info.width > 0 && info.height > 0) gtk_window_set_default_size(popupWindow_, info.width, info.height);
  gtk_window_set_child(popupWindow_, widget);
  g_signal_connect(popupWindow_, "close-request", G_CALLBACK((+[](GtkWindow*, BrowserImpl* self) -> gboolean {
                     self->CloseBrowser(false);
                     return TRUE;
                   })),
                   this);
}

void BrowserImpl::Connect() {
  WebKitWebView* v = view_.get();
  g_signal_connect(v, "create", G_CALLBACK(OnCreate), this);
  g_signal_connect(v, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(v, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(v, "load-failed", G_CALLBACK(OnLoadFailed), this);
  g_signal_connect(v, "notify::uri", G_CALLBACK(OnUriChanged), this);
  g_signal_connect(v, "notify::title", G_CALLBACK(OnTitleChanged), this);
  g_signal_connect(v, "mouse-target-changed", G_CALLBACK(OnMouseTargetChanged), this);
  g_signal_connect(v, "context-menu", G_CALLBACK(OnContextMenu), this);
  g_signal_connect(v, "script-dialog", G_CALLBACK(OnScriptDialog), this);
  g_signal_connect(v, "user-message-received", G_CALLBACK(OnUserMessage), this);
  g_signal_connect(v, "ready-to-show", G_CALLBACK(OnReadyToShow), this);
  g_signal_connect(v, "web-process-terminated", G_CALLBACK(OnProcessTerminated), this);
  if (GetSettings().hung_page_timeout_seconds > 0) {
    watchTimer_ = g_timeout_add_seconds(
        2,
        [](gpointer data) -> gboolean {
          static_cast<BrowserImpl*>(data)->Watch();
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  // Only a popup may close itself from script; the hosted page cannot take the client's
  // window down, as a browser ignores window.close() in a window script did not open.
  g_signal_connect(v, "close", G_CALLBACK((+[](WebKitWebView*, BrowserImpl* self) {
                     if (self->popupWindow_) self->CloseBrowser(false);
                   })),
                   this);

  GtkEventController* pre = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(pre, GTK_PHASE_CAPTURE);
  g_signal_connect(pre, "key-pressed", G_CALLBACK(OnKeyPressed), this);
  g_signal_connect(pre, "key-released", G_CALLBACK(OnKeyReleased), this);
  GtkEventController* post = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(post, GTK_PHASE_BUBBLE);
  g_signal_connect(post, "key-pressed", G_CALLBACK(OnKeyPressedAfter), this);
  for (GtkEventController* c : {pre, post}) {
    gtk_widget_add_controller(GTK_WIDGET(v), c);  // the widget owns it
    controllers_.push_back(c);
  }
}

void BrowserImpl::Disconnect() {
  WebKitWebView* v = view_.get();
  for (GtkEventController* c : controllers_) {
    g_signal_handlers_disconnect_by_data(c, this);
    gtk_widget_remove_controller(GTK_WIDGET(v), c);
  }
  controllers_.clear();
  g_signal_handlers_disconnect_by_data(v, this);
  if (popupWindow_) g_signal_handlers_disconnect_by_data(popupWindow_, this);
}

bool BrowserImpl::SendProcessMessage(ProcessId target, std::shared_ptr<ProcessMessage> msg) {
  if (target != ProcessId::Renderer || !msg || destroyed_) return false;
  RunOnUI([weak = weak_from_this(), msg] {
    auto self = weak.lock();
    // A view whose page process is gone would start an empty one for the message.
    if (!self || self->destroyed_ || self->processGone_) return;
    webkit_web_view_send_message_to_page(self->view_.get(), EncodeProcessMessage(*msg), nullptr, nullptr, nullptr);
  });
  return true;
}

void BrowserImpl::Reload() {
  RunOnUI([weak = weak_from_this()] {
    auto self = weak.lock();
    if (self && !self->destroyed_) webkit_web_view_reload(self->view_.get());
  });
}

void BrowserImpl::StopLoad() {
  RunOnUI([weak = weak_from_this()] {
    auto self = weak.lock();
    if (self && !self->destroyed_) webkit_web_view_stop_loading(self->view_.get());
  });
}

bool BrowserImpl::IsLoading() { return !destroyed_ && webkit_web_view_is_loading(view_.get()); }

bool BrowserImpl::HasCertificateErrors() {
  if (destroyed_) return false;
  GTlsCertificate* certificate = nullptr;
  GTlsCertificateFlags errors = static_cast<GTlsCertificateFlags>(0);
  return webkit_web_view_get_tls_info(view_.get(), &certificate, &errors) && errors != 0;
}

void BrowserImpl::SetWindowBounds(int x, int y, int width, int height) {
  RunOnUI([weak = weak_from_this(), x, y, width, height] {
    auto self = weak.lock();
    if (!self || self->destroyed_) return;
    GtkWidget* w = GTK_WIDGET(self->view_.get());
    GtkWidget* parent = gtk_widget_get_parent(w);
    if (parent && GTK_IS_FIXED(parent)) {
      gtk_fixed_move(GTK_FIXED(parent), w, x, y);
    } else if (parent && GTK_IS_OVERLAY(parent)) {
      gtk_widget_set_margin_start(w, std::max(x, 0));
      gtk_widget_set_margin_top(w, std::max(y, 0));
    } else {
      return;  // the parent's own area is the browser's; it already follows the owner
    }
    gtk_widget_set_size_request(w, std::max(width, 0), std::max(height, 0));
  });
}

void BrowserImpl::ShowWindow(bool visible) {
  RunOnUI([weak = weak_from_this(), visible] {
    auto self = weak.lock();
    if (self && !self->destroyed_) SetWebViewHidden(self->view_.get(), !visible);
  });
}

void BrowserImpl::CloseBrowser(bool force) {
  RunOnUI([weak = weak_from_this(), force] {
    auto self = weak.lock();
    if (!self || self->destroyed_) return;
    auto lsh = self->client_ ? self->client_->GetLifeSpanHandler() : nullptr;
    if (!force && lsh && lsh->DoClose(self)) return;
    self->DestroyWindow();
  });
}

void BrowserImpl::DestroyWindow() {
  if (!CurrentlyOnUIThread()) {
    PostTask([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->DestroyWindow();
    });
    return;
  }
  if (destroyed_) return;
  auto self = shared_from_this();  // the live map may hold the last reference
  if (watchTimer_) g_source_remove(std::exchange(watchTimer_, 0));
  Disconnect();
  destroyed_ = true;
  webkit_web_view_stop_loading(view_.get());
  RemoveFromParent(GTK_WIDGET(view_.get()));
  if (popupWindow_) {
    gtk_window_destroy(popupWindow_);
    popupWindow_ = nullptr;
  }
  Live().erase(view_.get());
  auto client = std::move(client_);
  if (created_ && client)
    if (auto lsh = client->GetLifeSpanHandler()) lsh->OnBeforeClose(self);
  view_ = nullptr;
}

void DestroyAllBrowsers() {
  std::vector<std::shared_ptr<BrowserImpl>> all;
  for (auto& [view, b] : Live()) all.push_back(b);
  for (auto& b : all) b->DestroyWindow();
}

// ---- signals --------------------------------------------------------------------------------

GtkWidget* BrowserImpl::OnCreate(WebKitWebView* view, WebKitNavigationAction* action, BrowserImpl* self) {
  auto keep = self->shared_from_this();
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::wstring target = W(request ? webkit_uri_request_get_uri(request) : nullptr);
  std::wstring frameName = W(webkit_navigation_action_get_frame_name(action));
  bool gesture = webkit_navigation_action_is_user_gesture(action);
  auto disposition = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED
                         ? WindowOpenDisposition::NewForegroundTab
                         : WindowOpenDisposition::NewPopup;
  WindowInfo windowInfo;
  std::shared_ptr<Client> client = self->client_;
  BrowserSettings settings;
  bool noJavascriptAccess = false;
  auto lsh = self->client_->GetLifeSpanHandler();
  if (lsh && lsh->OnBeforePopup(keep, self->mainFrame_, target, frameName, disposition, gesture, PopupFeatures(),
                                windowInfo, client, settings, &noJavascriptAccess))
    return nullptr;
  if (!client || self->destroyed_) return nullptr;
  // Allowed: the page gets its window, a browser of its own with the chosen client.
  auto popup = Create(windowInfo, client, std::wstring(), settings, view);
  return GTK_WIDGET(popup->view_.get());
}

void BrowserImpl::OnProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                      BrowserImpl* self) {
  os::DebugOutput(L"page process ended, reason " + std::to_wstring(static_cast<int>(reason)));
  auto keep = self->shared_from_this();
  self->processGone_ = true;
  self->pingOutstanding_ = false;
  if (self->destroyed_) return;
  if (auto rh = self->client_->GetRequestHandler()) rh->OnRenderProcessTerminated(keep);
}

void BrowserImpl::Watch() {
  if (destroyed_ || processGone_ || !created_) return;
  const gint64 now = g_get_monotonic_time();
  if (pingOutstanding_) {
    const gint64 limit = static_cast<gint64>(GetSettings().hung_page_timeout_seconds) * G_USEC_PER_SEC;
    if (now - pingSentAt_ < limit || dialogSincePing_) return;
    os::DebugOutput(L"page process has not answered for " +
                    std::to_wstring(GetSettings().hung_page_timeout_seconds) + L" s, ending it");
    pingOutstanding_ = false;
    // Reported back as a termination and handled as a crash.
    webkit_web_view_terminate_web_process(view_.get());
    return;
  }
  pingOutstanding_ = true;
  pingSentAt_ = now;
  dialogSincePing_ = false;
  auto* weak = new std::weak_ptr<BrowserImpl>(weak_from_this());
  webkit_web_view_send_message_to_page(
      view_.get(), webkit_user_message_new(kPingMessage, nullptr), nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::weak_ptr<BrowserImpl>> owner(static_cast<std::weak_ptr<BrowserImpl>*>(data));
        GError* error = nullptr;
        GObjectPtr<WebKitUserMessage> reply = GObjectPtr<WebKitUserMessage>::Adopt(
            webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error));
        if (error) g_error_free(error);  // no page to ask (between documents): asked again later
        if (auto self = owner->lock()) self->pingOutstanding_ = false;
      },
      weak);
}

void BrowserImpl::OnReadyToShow(WebKitWebView*, BrowserImpl* self) {
  if (self->popupWindow_) gtk_window_present(self->popupWindow_);
}

bool BrowserImpl::HandleExternalScheme(const char* uri) {
  const char* peek = uri ? g_uri_peek_scheme(uri) : nullptr;
  if (!peek) return false;
  std::unique_ptr<char, GFreeDeleter> scheme(g_ascii_strdown(peek, -1));
  if (IsInternalScheme(scheme.get())) return false;
  bool allow = false;
  if (auto rh = client_->GetRequestHandler()) rh->OnProtocolExecution(shared_from_this(), W(uri), allow);
  if (allow) LaunchExternal(uri);
  return true;
}

gboolean BrowserImpl::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     BrowserImpl* self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto keep = self->shared_from_this();
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  if (request && self->HandleExternalScheme(webkit_uri_request_get_uri(request))) {
    // The page stays where it is, whether or not the desktop took the URL.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void BrowserImpl::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, BrowserImpl* self) {
  auto keep = self->shared_from_this();
  auto lh = self->client_->GetLoadHandler();
  if (!lh) {
    if (event == WEBKIT_LOAD_FINISHED) self->loadFailed_ = false;
    return;
  }
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      lh->OnLoadingStateChange(keep, true, webkit_web_view_can_go_back(view), webkit_web_view_can_go_forward(view));
      break;
    case WEBKIT_LOAD_COMMITTED:
      self->processGone_ = false;
      lh->OnLoadStart(keep, self->mainFrame_);
      break;
    case WEBKIT_LOAD_FINISHED:
      // A failed load already reported its error; the page that replaces it reports its
      // own end.
      if (self->loadFailed_)
        self->loadFailed_ = false;
      else
        lh->OnLoadEnd(keep, self->mainFrame_, StatusCode(view));
      if (!self->destroyed_)
        lh->OnLoadingStateChange(keep, false, webkit_web_view_can_go_back(view), webkit_web_view_can_go_forward(view));
      break;
    default:
      break;
  }
}

gboolean BrowserImpl::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                                   BrowserImpl* self) {
  auto keep = self->shared_from_this();
  self->loadFailed_ = true;
  auto lh = self->client_->GetLoadHandler();
  if (!lh) return FALSE;  // the engine's own error page
  lh->OnLoadError(keep, self->mainFrame_, MapLoadError(error), W(error ? error->message : nullptr), W(uri));
  return TRUE;
}

void BrowserImpl::OnUriChanged(WebKitWebView* view, GParamSpec*, BrowserImpl* self) {
  auto keep = self->shared_from_this();
  if (auto dh = self->client_->GetDisplayHandler())
    dh->OnAddressChange(keep, self->mainFrame_, W(webkit_web_view_get_uri(view)));
}

void BrowserImpl::OnTitleChanged(WebKitWebView* view, GParamSpec*, BrowserImpl* self) {
  auto keep = self->shared_from_this();
  if (auto dh = self->client_->GetDisplayHandler()) dh->OnTitleChange(keep, W(webkit_web_view_get_title(view)));
}

void BrowserImpl::OnMouseTargetChanged(WebKitWebView*, WebKitHitTestResult* hit, guint, BrowserImpl* self) {
  auto keep = self->shared_from_this();
  if (auto dh = self->client_->GetDisplayHandler()) {
    const char* link = webkit_hit_test_result_context_is_link(hit) ? webkit_hit_test_result_get_link_uri(hit) : nullptr;
    dh->OnStatusMessage(keep, W(link));
  }
}

gboolean BrowserImpl::OnContextMenu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult* hit,
                                    BrowserImpl* self) {
  auto keep = self->shared_from_this();
  auto ch = self->client_->GetContextMenuHandler();
  if (!ch) return FALSE;
  ContextMenuParams params;
  if (hit) {
    if (webkit_hit_test_result_context_is_link(hit)) params.link_url = W(webkit_hit_test_result_get_link_uri(hit));
    if (webkit_hit_test_result_context_is_image(hit)) params.image_url = W(webkit_hit_test_result_get_image_uri(hit));
    params.editable = webkit_hit_test_result_context_is_editable(hit);
  }
  auto model = std::make_shared<MenuModelImpl>(menu);
  ch->OnBeforeContextMenu(keep, self->mainFrame_, params, model);
  bool empty = model->GetCount() == 0;
  model->Detach();
  // An empty menu is no menu at all.
  return empty ? TRUE : FALSE;
}

gboolean BrowserImpl::OnScriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog, BrowserImpl* self) {
  auto keep = self->shared_from_this();
  self->dialogSincePing_ = true;
  auto jh = self->client_->GetJSDialogHandler();
  if (!jh) return FALSE;
  auto callback = std::make_shared<JSDialogCallbackImpl>(dialog);
  std::wstring message = W(webkit_script_dialog_get_message(dialog));
  WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    if (jh->OnBeforeUnloadDialog(keep, message, false, callback)) return TRUE;
    callback->Disarm();
    return FALSE;
  }
  JSDialogType jsType = type == WEBKIT_SCRIPT_DIALOG_CONFIRM  ? JSDialogType::Confirm
                        : type == WEBKIT_SCRIPT_DIALOG_PROMPT ? JSDialogType::Prompt
                                                              : JSDialogType::Alert;
  std::wstring defaultText =
      type == WEBKIT_SCRIPT_DIALOG_PROMPT ? W(webkit_script_dialog_prompt_get_default_text(dialog)) : std::wstring();
  bool suppress = false;
  if (jh->OnJSDialog(keep, W(webkit_web_view_get_uri(view)), jsType, message, defaultText, callback, suppress))
    return TRUE;
  if (suppress) return TRUE;  // the callback, released unanswered, closes it with the default answer
  callback->Disarm();
  return FALSE;
}

gboolean BrowserImpl::OnUserMessage(WebKitWebView*, WebKitUserMessage* message, BrowserImpl* self) {
  auto keep = self->shared_from_this();
  std::shared_ptr<ProcessMessage> msg = DecodeProcessMessage(message);
  if (!msg) return FALSE;
  return self->client_->OnProcessMessageReceived(keep, ProcessId::Renderer, msg) ? TRUE : FALSE;
}

gboolean BrowserImpl::OnKeyPressed(GtkEventControllerKey*, guint keyval, guint keycode, GdkModifierType state,
                                   BrowserImpl* self) {
  auto keep = self->shared_from_this();
  auto kh = self->client_->GetKeyboardHandler();
  if (!kh) return FALSE;
  bool shortcut = false;
  return kh->OnPreKeyEvent(keep, MakeKeyEvent(KeyEventType::RawKeyDown, keyval, keycode, state), &shortcut) ? TRUE
                                                                                                          : FALSE;
}

void BrowserImpl::OnKeyReleased(GtkEventControllerKey*, guint keyval, guint keycode, GdkModifierType state,
                                BrowserImpl* self) {
  auto keep = self->shared_from_this();
  auto kh = self->client_->GetKeyboardHandler();
  if (!kh) return;
  bool shortcut = false;
  kh->OnPreKeyEvent(keep, MakeKeyEvent(KeyEventType::KeyUp, keyval, keycode, state), &shortcut);
}

gboolean BrowserImpl::OnKeyPressedAfter(GtkEventControllerKey*, guint keyval, guint keycode, GdkModifierType state,
                                        BrowserImpl* self) {
  auto keep = self->shared_from_this();
  auto kh = self->client_->GetKeyboardHandler();
  if (!kh) return FALSE;
  return kh->OnKeyEvent(keep, MakeKeyEvent(KeyEventType::RawKeyDown, keyval, keycode, state)) ? TRUE : FALSE;
}

}  // namespace webkit

bool BrowserHost::CreateBrowser(const WindowInfo& windowInfo, std::shared_ptr<Client> client, const std::wstring& url,
                                const BrowserSettings& settings) {
  if (!IsInitialized() || !CurrentlyOnUIThread() || !client) return false;
  GtkWidget* parent = static_cast<GtkWidget*>(windowInfo.parent_widget);
  if (!parent || !GTK_IS_WIDGET(parent)) return false;
  webkit::BrowserImpl::Create(windowInfo, std::move(client), url, settings, nullptr);
  return true;
}

}  // namespace engine
