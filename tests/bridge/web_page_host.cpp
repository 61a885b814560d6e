/*
 * Hosts one WebKitGTK web view in a GTK window for tests, with its own web context and ephemeral
 * network session. The constructor hooks two signals: one passes the executable path and trusted
 * origins to the web-process extensions as they start, and one decodes messages from the page and
 * hands them to onMessage. Load, Reload, Eval and Send drive the page, and RunUntil spins the main
 * loop until a condition holds. InitOnce prepares the virtual display and GTK that the
 * constructor's window needs.
 */
#include "web_page_host.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdlib>
#include <stdexcept>

#include "app/trusted_origins.h"
#include "platform/engine/webkit/browser/webkit_engine.h"
#include "platform/engine/webkit/common/gobject_ptr.h"
#include "platform/engine/webkit/common/message_codec.h"
#include "platform/engine/webkit/common/module_user_data.h"
#include "platform/os/os.h"
#include "support/wait.h"
#include "support/xvfb_display.h"

using engine::webkit::GObjectPtr;

// Members are destroyed in reverse order, so view goes before session and context; window is a raw
// pointer destroyed explicitly by the destructor.
struct WebPageHost::Impl {
  GObjectPtr<WebKitWebContext> context;
  GObjectPtr<WebKitNetworkSession> session;
  GObjectPtr<WebKitWebView> view;
  GtkWidget* window = nullptr;
  std::string exePath;
};

namespace {

// Messages that fail to decode, or arrive while onMessage is empty, are dropped; returning TRUE
// marks the message as handled.
gboolean OnUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto* host = static_cast<WebPageHost*>(data);
  auto msg = engine::webkit::DecodeProcessMessage(message);
  if (msg && host->onMessage) host->onMessage(*msg);
  return TRUE;
}

}  // namespace

bool WebPageHost::InitOnce() {
  // The static lambda runs only once, so a display that fails to start makes every later call
  // return false without retrying; the static display stays alive for the whole process.
  static bool ready = [] {
    static std::unique_ptr<testsupport::XvfbDisplay> display;
    try {
      display = std::make_unique<testsupport::XvfbDisplay>();
    } catch (const std::exception&) {
      return false;
    }
    // These are set before any web context starts a web process, so the child processes inherit
    // them.
    setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    gtk_init();
    return true;
  }();
  return ready;
}

WebPageHost::WebPageHost(const std::string& exePath) : impl_(std::make_unique<Impl>()) {
  impl_->exePath = exePath;
  impl_->context = GObjectPtr<WebKitWebContext>::Adopt(webkit_web_context_new());
  // The lambda captures nothing, and the unary + converts it to a plain function pointer; the host
  // comes in through data instead. Each trusted origin is passed with kTrustedInfoPrefix in front
  // of it.
  g_signal_connect(impl_->context.get(), "initialize-web-process-extensions",
                   G_CALLBACK((+[](WebKitWebContext* context, gpointer data) {
                     auto* host = static_cast<WebPageHost*>(data);
                     engine::webkit::ModuleUserData init{os::FromUtf8(host->impl_->exePath), {}};
                     for (const std::string& o : host->trustedOrigins)
                       init.extraInfo.push_back(kTrustedInfoPrefix + os::FromUtf8(o));
                     webkit_web_context_set_web_process_extensions_directory(context, QUENDA_WEBEXT_DIR);
                     webkit_web_context_set_web_process_extensions_initialization_user_data(
                         context, engine::webkit::EncodeModuleUserData(init));
                   })),
                   this);
  // An ephemeral session keeps no cookies or cache on disk between hosts.
  impl_->session = GObjectPtr<WebKitNetworkSession>::Adopt(webkit_network_session_new_ephemeral());
  // The client's own view settings, so the page behaves as it does in the client.
  auto settings = GObjectPtr<WebKitSettings>::Adopt(
      engine::webkit::CreateWebViewSettings(engine::CommandLine(), engine::BrowserSettings()));
  // A web view is a GtkWidget, whose new reference is floating, so it is wrapped with Ref rather
  // than Adopt.
  impl_->view = GObjectPtr<WebKitWebView>::Ref(WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context.get(), "network-session",
                   impl_->session.get(), "settings", settings.get(), nullptr)));
  // this is the signal data, which is how the destructor later finds and disconnects these
  // handlers.
  g_signal_connect(impl_->view.get(), "user-message-received", G_CALLBACK(OnUserMessage), this);

  impl_->window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(impl_->window), 800, 572);
  gtk_window_set_child(GTK_WINDOW(impl_->window), GTK_WIDGET(impl_->view.get()));
  gtk_window_present(GTK_WINDOW(impl_->window));
}

WebPageHost::~WebPageHost() {
  // Disconnecting first stops either callback from running with this host while it is being torn
  // down.
  g_signal_handlers_disconnect_by_data(impl_->view.get(), this);
  g_signal_handlers_disconnect_by_data(impl_->context.get(), this);
  gtk_window_destroy(GTK_WINDOW(impl_->window));
  impl_->view = nullptr;
  // Let the engine finish with the page before the next one starts.
  for (int i = 0; i < 50 && g_main_context_pending(nullptr); ++i)
    g_main_context_iteration(nullptr, FALSE);
}

void WebPageHost::Load(const std::string& url) {
  webkit_web_view_load_uri(impl_->view.get(), url.c_str());
}

void WebPageHost::Reload() { webkit_web_view_reload(impl_->view.get()); }

void WebPageHost::Eval(const std::string& script) {
  // The -1 length means the script is read up to its terminating NUL; with no callback the script
  // runs asynchronously and its result is discarded, so callers wait with RunUntil.
  webkit_web_view_evaluate_javascript(impl_->view.get(), script.c_str(), -1, nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void WebPageHost::Send(std::shared_ptr<engine::ProcessMessage> msg) {
  // No reply callback is given, so the host gets no direct answer; any response has to come back
  // through onMessage.
  webkit_web_view_send_message_to_page(impl_->view.get(),
                                       engine::webkit::EncodeProcessMessage(*msg), nullptr,
                                       nullptr, nullptr);
}

bool WebPageHost::RunUntil(const std::function<bool()>& done, int seconds) {
  // Returns RunLoopUntil's result after converting the whole-second limit to a chrono duration.
  return testsupport::RunLoopUntil(done, std::chrono::seconds(seconds));
}
