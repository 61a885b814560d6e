// A browser of the WebKit backend: one WebKitWebView placed in its parent's container,
// with the view's signals turned into the client's handler calls.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <memory>
#include <vector>

#include "platform/engine/browser_host.h"
#include "platform/engine/client.h"
#include "platform/engine/webkit/common/gobject_ptr.h"

namespace engine::webkit {

class BrowserImpl;

class FrameImpl : public Frame {
 public:
  explicit FrameImpl(std::weak_ptr<BrowserImpl> browser) : browser_(std::move(browser)) {}
  bool IsMain() const override { return true; }
  std::wstring GetURL() const override;
  std::shared_ptr<Browser> GetBrowser() override;
  void LoadURL(const std::wstring& url) override;
  void LoadString(const std::wstring& html, const std::wstring& url) override;

 private:
  std::weak_ptr<BrowserImpl> browser_;
};

class BrowserImpl : public Browser, public BrowserHost, public std::enable_shared_from_this<BrowserImpl> {
 public:
  // Builds the view and places it; the client hears OnAfterCreated on a later turn of
  // the UI loop, and the start URL loads right after that. Null when the parent is no
  // container the view can be placed in.
  static std::shared_ptr<BrowserImpl> Create(const WindowInfo& info, std::shared_ptr<Client> client,
                                             const std::wstring& url, const BrowserSettings& settings);
  // The live browser shown by `view`, if any.
  static std::shared_ptr<BrowserImpl> FromView(WebKitWebView* view);
  ~BrowserImpl() override;

  // Browser
  int GetIdentifier() const override { return id_; }
  bool SendProcessMessage(ProcessId target, std::shared_ptr<ProcessMessage> msg) override;
  std::shared_ptr<BrowserHost> GetHost() override { return shared_from_this(); }

  // BrowserHost
  std::shared_ptr<Browser> GetBrowser() override { return shared_from_this(); }
  std::shared_ptr<Client> GetClient() override { return client_; }
  WindowHandle GetWindowHandle() override { return destroyed_ ? nullptr : view_.get(); }
  void* GetParentWindow() override { return parentWindow_; }
  std::shared_ptr<Frame> GetMainFrame() override { return mainFrame_; }
  void Reload() override;
  void StopLoad() override;
  bool HasCertificateErrors() override;
  void SetWindowBounds(int x, int y, int width, int height) override;
  void ShowWindow(bool visible) override;
  void DestroyWindow() override;

  WebKitWebView* view() const { return destroyed_ ? nullptr : view_.get(); }

 private:
  BrowserImpl() = default;
  void Connect();
  void Disconnect();
  bool Place(const WindowInfo& info);

  // Signal handlers, by concern: popups and navigation policy (browser_webkit_policy.cpp),
  // what goes wrong (browser_webkit_errors.cpp), input (browser_webkit_input.cpp), the
  // rest with the browser's lifetime (browser_webkit.cpp).
  static GtkWidget* OnCreate(WebKitWebView* view, WebKitNavigationAction* action, BrowserImpl* self);
  static gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, BrowserImpl* self);
  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, BrowserImpl* self);
  static gboolean OnLoadFailed(WebKitWebView* view, WebKitLoadEvent event, const char* uri, GError* error,
                               BrowserImpl* self);
  static void OnUriChanged(WebKitWebView* view, GParamSpec*, BrowserImpl* self);
  static void OnTitleChanged(WebKitWebView* view, GParamSpec*, BrowserImpl* self);
  static gboolean OnContextMenu(WebKitWebView* view, WebKitContextMenu* menu, WebKitHitTestResult* hit,
                                BrowserImpl* self);
  static gboolean OnScriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog, BrowserImpl* self);
  static gboolean OnUserMessage(WebKitWebView* view, WebKitUserMessage* message, BrowserImpl* self);
  static void OnProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                  BrowserImpl* self);
  // Every few seconds: asks the page's process whether it still answers, and ends it
  // once a question stayed unanswered for Settings::hung_page_timeout_seconds.
  void Watch();

  bool HandleExternalScheme(const char* uri);

  int id_ = 0;
  GObjectPtr<WebKitWebView> view_;
  void* parentWindow_ = nullptr;
  std::shared_ptr<Client> client_;
  std::shared_ptr<FrameImpl> mainFrame_;
  std::wstring startUrl_;
  bool destroyed_ = false;
  bool created_ = false;
  bool loadFailed_ = false;
  // From the page's process ending until the next document commits: nothing to send to.
  bool processGone_ = false;
  guint watchTimer_ = 0;
  bool pingOutstanding_ = false;
  gint64 pingSentAt_ = 0;       // monotonic microseconds
  bool dialogSincePing_ = false;  // a script dialog holds the page's process on purpose
};

}  // namespace engine::webkit
