// What goes wrong with a page: failed loads (mapped to the page world's error codes),
// the page's process ending, and the watchdog that ends a process which stopped
// answering.
#include "platform/engine/webkit/browser/browser_webkit.h"

#include <memory>
#include <string>

#include "platform/engine/webkit/browser/webkit_engine.h"
#include "platform/engine/webkit/common/message_codec.h"
#include "platform/os/os.h"

namespace engine::webkit {
namespace {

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

}  // namespace

gboolean BrowserImpl::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                                   BrowserImpl* self) {
  auto keep = self->shared_from_this();
  self->loadFailed_ = true;
  auto lh = self->client_->GetLoadHandler();
  if (!lh) return FALSE;  // the engine's own error page
  lh->OnLoadError(keep, self->mainFrame_, MapLoadError(error), W(error ? error->message : nullptr), W(uri));
  return TRUE;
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
  // The reply's callback owns this once the message is on its way.
  auto weak = std::make_unique<std::weak_ptr<BrowserImpl>>(weak_from_this());
  webkit_web_view_send_message_to_page(
      view_.get(), webkit_user_message_new(kPingMessage, nullptr), nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::weak_ptr<BrowserImpl>> owner(static_cast<std::weak_ptr<BrowserImpl>*>(data));
        GError* error = nullptr;
        GObjectPtr<WebKitUserMessage> reply = GObjectPtr<WebKitUserMessage>::Adopt(
            webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error));
        // An error means no page to ask (between documents): asked again later.
        glib::GErrorPtr failed(error);
        if (auto self = owner->lock()) self->pingOutstanding_ = false;
      },
      weak.release());
}

gboolean BrowserImpl::OnScriptDialog(WebKitWebView*, WebKitScriptDialog*, BrowserImpl* self) {
  // The page's process waits on the dialog on purpose; the watchdog must not end it.
  self->dialogSincePing_ = true;
  return FALSE;  // the engine's own dialog
}

}  // namespace engine::webkit
