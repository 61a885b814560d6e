// Popups and navigation policy: a page never gets a window of its own (the client hears
// the address instead), and addresses of schemes the engine does not load go to the
// client, which may hand them to the desktop.
#include "platform/engine/webkit/browser/browser_webkit.h"

#include <string>

#include "platform/engine/webkit/browser/webkit_engine.h"

namespace engine::webkit {
namespace {

// Schemes the engine loads itself; anything else is an external scheme.
bool IsInternalScheme(const std::string& scheme) {
  static const char* const kInternal[] = {"http", "https", "file", "data", "about", "blob",
                                          "javascript", "ws", "wss"};
  for (const char* s : kInternal)
    if (scheme == s) return true;
  return false;
}

}  // namespace

GtkWidget* BrowserImpl::OnCreate(WebKitWebView*, WebKitNavigationAction* action, BrowserImpl* self) {
  auto keep = self->shared_from_this();
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::wstring target = W(request ? webkit_uri_request_get_uri(request) : nullptr);
  if (auto lsh = self->client_->GetLifeSpanHandler()) lsh->OnBeforePopup(keep, target);
  return nullptr;
}

bool BrowserImpl::HandleExternalScheme(const char* uri) {
  const char* peek = uri ? g_uri_peek_scheme(uri) : nullptr;
  if (!peek) return false;
  glib::GCharPtr scheme(g_ascii_strdown(peek, -1));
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

}  // namespace engine::webkit
