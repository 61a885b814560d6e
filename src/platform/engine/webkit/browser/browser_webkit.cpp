// Lifetime and placement of a browser: the view is built, placed in its parent's
// container, kept on the owner's rectangle and destroyed; the host's operations hop over
// to the UI thread. What the page reports as it loads (progress, address, title, bridge
// messages) is passed on here too.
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
  // Built on the first call and handed out by reference on each later one, so every caller shares
  // one map.
  static auto* live = new std::map<WebKitWebView*, std::shared_ptr<BrowserImpl>>();
  return *live;
}

// Mutators may be called from the owning window's thread; on this backend that is the
// UI thread already, elsewhere the call hops over.
template <typename Fn>
void RunOnUI(Fn&& fn) {
  // On the UI thread `fn` runs before RunOnUI returns; otherwise it runs on a later turn of the
  // loop, which is why the callers capture a weak browser and copies of their arguments, never
  // references.
  if (CurrentlyOnUIThread())
    fn();
  else
    PostTask(std::forward<Fn>(fn));
}

// Returns false only for a parent that is no fixed, overlay, box or window; negative sizes become
// 0, so a width of -5 asks for 0.
bool PlaceInParent(GtkWidget* parent, GtkWidget* child, int x, int y, int w, int h) {
  w = std::max(w, 0);
  h = std::max(h, 0);
  // A fixed parent takes x and y as they are, negatives included; only an overlay clamps them,
  // below.
  if (GTK_IS_FIXED(parent)) {
    gtk_fixed_put(GTK_FIXED(parent), child, x, y);
  } else if (GTK_IS_OVERLAY(parent)) {
    // Start alignment keeps the overlay child at its margins instead of stretched over the
    // overlay; a margin cannot be negative, so x = -10 gives a margin of 0.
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
    // For a box or a window, x, y, w and h are ignored, and the early return skips the size
    // request below.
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

// Undoes PlaceInParent by the same container kinds; a view with no parent is left as it is, and
// any other parent falls back to a plain unparent.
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

// 0 when the view has no main resource yet or that resource has no response.
int StatusCode(WebKitWebView* view) {
  WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
  WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
  return response ? static_cast<int>(webkit_uri_response_get_status_code(response)) : 0;
}

}  // namespace

// ---- frame ----------------------------------------------------------------------------------

std::wstring FrameImpl::GetURL() const {
  // After DestroyWindow, view() is null, so a destroyed or freed browser gives an empty address.
  auto b = browser_.lock();
  WebKitWebView* v = b ? b->view() : nullptr;
  return v ? W(webkit_web_view_get_uri(v)) : std::wstring();
}

std::shared_ptr<Browser> FrameImpl::GetBrowser() { return browser_.lock(); }

void FrameImpl::LoadURL(const std::wstring& url) {
  // The text is converted on the caller's thread; a browser destroyed before the task runs makes
  // the load a no-op.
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
                                                 const std::wstring& url, const BrowserSettings& settings) {
  // Without a global command line the settings are built from a default one.
  auto commandLine = GetGlobalCommandLine();
  auto s = GObjectPtr<WebKitSettings>::Adopt(
      CreateWebViewSettings(commandLine ? *commandLine : CommandLine(), settings));
  GtkWidget* widget = GTK_WIDGET(NewWebView("web-context", GetWebContext(), "network-session",
                                            GetNetworkSession(), "settings", s.get(), nullptr));

  // The constructor is private, so make_shared cannot reach it.
  std::shared_ptr<BrowserImpl> b(new BrowserImpl());
  b->view_ = GObjectPtr<WebKitWebView>::Adopt(WEBKIT_WEB_VIEW(widget));
  b->id_ = static_cast<int>(webkit_web_view_get_page_id(b->view_.get()));
  b->parentWindow_ = info.parent_window;
  b->client_ = std::move(client);
  // The frame holds only a weak pointer back, so browser and frame form no ownership cycle.
  b->mainFrame_ = std::make_shared<FrameImpl>(b);
  b->startUrl_ = url;
  if (!info.window_name.empty()) gtk_widget_set_name(widget, os::ToUtf8(info.window_name).c_str());
  // `patterns` outlives `list`, so every pointer in the null-terminated array stays valid for the
  // call.
  if (!settings.cors_allowlist.empty()) {
    std::vector<std::string> patterns;
    for (const std::wstring& p : settings.cors_allowlist) patterns.push_back(os::ToUtf8(p));
    std::vector<const char*> list;
    for (const std::string& p : patterns) list.push_back(p.c_str());
    list.push_back(nullptr);
    webkit_web_view_set_cors_allowlist(b->view_.get(), list.data());
  }
  // A parent the view cannot be placed in gets no browser at all: a window of its own
  // would appear behind the owner's back.
  if (!b->Place(info)) return nullptr;
  // The map's strong reference is what keeps the browser alive until DestroyWindow erases it.
  Live()[b->view_.get()] = b;
  // Signals and the watchdog get the raw `this`; DestroyWindow removes both before the view is
  // released.
  b->Connect();

  std::weak_ptr<BrowserImpl> weak = b;
  // The task holds only a weak pointer, so a browser destroyed before this turn hears nothing;
  // `created_` later gates OnBeforeClose and the watchdog.
  PostTask([weak] {
    auto self = weak.lock();
    if (!self || self->destroyed_) return;
    self->created_ = true;
    // The handler may itself destroy the browser, hence the second `destroyed_` check before the
    // start page loads.
    if (auto lsh = self->client_->GetLifeSpanHandler()) lsh->OnAfterCreated(self);
    // The start page loads only once the client knows its browser, so no load event
    // can reach it first.
    if (!self->destroyed_ && !self->startUrl_.empty())
      webkit_web_view_load_uri(self->view_.get(), os::ToUtf8(self->startUrl_).c_str());
  });
  return b;
}

// Null for any view not in the map, which includes views of destroyed browsers.
std::shared_ptr<BrowserImpl> BrowserImpl::FromView(WebKitWebView* view) {
  auto it = Live().find(view);
  return it == Live().end() ? nullptr : it->second;
}

BrowserImpl::~BrowserImpl() = default;

// The hidden state is applied only once the view has a parent; any failure leaves Create returning
// null.
bool BrowserImpl::Place(const WindowInfo& info) {
  GtkWidget* parent = static_cast<GtkWidget*>(info.parent_widget);
  if (!parent || !GTK_IS_WIDGET(parent) ||
      !PlaceInParent(parent, GTK_WIDGET(view_.get()), info.x, info.y, info.width, info.height))
    return false;
  SetWebViewHidden(view_.get(), !info.visible);
  return true;
}

void BrowserImpl::Connect() {
  WebKitWebView* v = view_.get();
  g_signal_connect(v, "create", G_CALLBACK(OnCreate), this);
  g_signal_connect(v, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(v, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(v, "load-failed", G_CALLBACK(OnLoadFailed), this);
  g_signal_connect(v, "notify::uri", G_CALLBACK(OnUriChanged), this);
  g_signal_connect(v, "notify::title", G_CALLBACK(OnTitleChanged), this);
  g_signal_connect(v, "context-menu", G_CALLBACK(OnContextMenu), this);
  g_signal_connect(v, "script-dialog", G_CALLBACK(OnScriptDialog), this);
  g_signal_connect(v, "user-message-received", G_CALLBACK(OnUserMessage), this);
  g_signal_connect(v, "web-process-terminated", G_CALLBACK(OnProcessTerminated), this);
  // The timer fires every 2 s whatever the timeout, so an unanswered ping is noticed only at a
  // later 2 s tick; with a 5 s timeout the ticks at 2 and 4 s pass and the one at 6 s ends the
  // process.
  if (GetSettings().hung_page_timeout_seconds > 0) {
    watchTimer_ = g_timeout_add_seconds(
        2,
        [](gpointer data) -> gboolean {
          // Stays valid because DestroyWindow removes this source before the browser can be
          // released.
          static_cast<BrowserImpl*>(data)->Watch();
          return G_SOURCE_CONTINUE;
        },
        this);
  }
}

// Removes every handler connected with this browser as its data, the ones set up in Connect
// included.
void BrowserImpl::Disconnect() {
  WebKitWebView* v = view_.get();
  g_signal_handlers_disconnect_by_data(v, this);
}

bool BrowserImpl::SendProcessMessage(ProcessId target, std::shared_ptr<ProcessMessage> msg) {
  // Only messages to the renderer are taken; true means queued, not delivered.
  if (target != ProcessId::Renderer || !msg || destroyed_) return false;
  RunOnUI([weak = weak_from_this(), msg] {
    auto self = weak.lock();
    // A view whose page process is gone would start an empty one for the message.
    if (!self || self->destroyed_ || self->processGone_) return;
    // The message is kept alive by the capture until the task runs.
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


// Asked on the calling thread, with no hop; false when the view reports no TLS information.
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
    // Only fixed and overlay parents are moved and resized; as in PlaceInParent, only the overlay
    // clamps negative coordinates.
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

// Off the UI thread the call only queues itself; the browser is torn down on a later turn.
void BrowserImpl::DestroyWindow() {
  if (!CurrentlyOnUIThread()) {
    PostTask([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->DestroyWindow();
    });
    return;
  }
  if (destroyed_) return;
  // Keeps the browser alive through the erase below and the OnBeforeClose call.
  auto self = shared_from_this();  // the live map may hold the last reference
  // Zeroing the id with the removal keeps a second call from removing a source twice.
  if (watchTimer_) g_source_remove(std::exchange(watchTimer_, 0));
  // Handlers go first, so stopping the load and unparenting raise no signals into a half-destroyed
  // browser.
  Disconnect();
  // From here view() and GetWindowHandle return null, and every queued task becomes a no-op.
  destroyed_ = true;
  webkit_web_view_stop_loading(view_.get());
  RemoveFromParent(GTK_WIDGET(view_.get()));
  Live().erase(view_.get());
  // Moved out so GetClient returns null afterwards; the local keeps the client alive through
  // OnBeforeClose.
  auto client = std::move(client_);
  // A browser whose OnAfterCreated never ran gets no OnBeforeClose either.
  if (created_ && client)
    if (auto lsh = client->GetLifeSpanHandler()) lsh->OnBeforeClose(self);
  // The view's reference is dropped last, after every use above.
  view_ = nullptr;
}

// Copied first because each DestroyWindow erases from the map, which would break a loop over the
// map itself.
void DestroyAllBrowsers() {
  std::vector<std::shared_ptr<BrowserImpl>> all;
  for (auto& [view, b] : Live()) all.push_back(b);
  for (auto& b : all) b->DestroyWindow();
}

// ---- signals --------------------------------------------------------------------------------

void BrowserImpl::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, BrowserImpl* self) {
  // Holds the browser while a handler might destroy it mid-call.
  auto keep = self->shared_from_this();
  auto lh = self->client_->GetLoadHandler();
  if (!lh) {
    // With no load handler the failure flag is still cleared, so a later successful load is not
    // mistaken for a failed one.
    if (event == WEBKIT_LOAD_FINISHED) self->loadFailed_ = false;
    return;
  }
  switch (event) {
    case WEBKIT_LOAD_COMMITTED:
      // A committed document has a live page process, so messages may be sent again.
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
      break;
    default:
      break;
  }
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

gboolean BrowserImpl::OnUserMessage(WebKitWebView*, WebKitUserMessage* message, BrowserImpl* self) {
  auto keep = self->shared_from_this();
  std::shared_ptr<ProcessMessage> msg = DecodeProcessMessage(message);
  // A message that does not decode is left unhandled for the view's other handlers.
  if (!msg) return FALSE;
  return self->client_->OnProcessMessageReceived(keep, ProcessId::Renderer, msg) ? TRUE : FALSE;
}

}  // namespace webkit

bool BrowserHost::CreateBrowser(const WindowInfo& windowInfo, std::shared_ptr<Client> client, const std::wstring& url,
                                const BrowserSettings& settings) {
  // Only on the UI thread, after initialisation, and with a client.
  if (!IsInitialized() || !CurrentlyOnUIThread() || !client) return false;
  GtkWidget* parent = static_cast<GtkWidget*>(windowInfo.parent_widget);
  // Rejects an unusable parent before any view is built; Place repeats the check for callers of
  // Create.
  if (!parent || !GTK_IS_WIDGET(parent)) return false;
  // True means built and placed; OnAfterCreated arrives on a later turn.
  return webkit::BrowserImpl::Create(windowInfo, std::move(client), url, settings) != nullptr;
}

}  // namespace engine
