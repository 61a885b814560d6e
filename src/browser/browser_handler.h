// The client of the hosted browser and the owner of its policies: popups are answered
// by the owner window, the context menu is always empty, a failed load shows a fixed
// error page, page-started downloads ask where to save, three external schemes may go to
// the desktop, and the page's bridge requests are carried out (browser_command.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/engine/client.h"

class CCefBrowserUI;
class ICefBrowserHandler;

class CBrowserHandler : public engine::Client,
                        public engine::ContextMenuHandler,
                        public engine::DisplayHandler,
                        public engine::DownloadHandler,
                        public engine::LifeSpanHandler,
                        public engine::LoadHandler,
                        public engine::RequestHandler,
                        public std::enable_shared_from_this<CBrowserHandler> {
 public:
  CBrowserHandler() = default;
  ~CBrowserHandler() override = default;

  // Set once, right after construction and before the browser is created.
  void SetOwner(CCefBrowserUI* pBrowserUI, ICefBrowserHandler* pOwner);
  // The control and the owner may go before the browser does (the engine still holds
  // this handler until the browser ends): they detach first, and callbacks from then on
  // reach neither. A page still gets no second window.
  void DetachDelegate();
  // Destroys the browser's window on the UI thread; from any other thread the call is
  // posted there. Nothing happens without a browser.
  void CloseBrowser(bool force);
  std::shared_ptr<engine::Browser> GetBrowser();

  // Client
  std::shared_ptr<engine::ContextMenuHandler> GetContextMenuHandler() override { return shared_from_this(); }
  std::shared_ptr<engine::DisplayHandler> GetDisplayHandler() override { return shared_from_this(); }
  std::shared_ptr<engine::DownloadHandler> GetDownloadHandler() override { return shared_from_this(); }
  std::shared_ptr<engine::LifeSpanHandler> GetLifeSpanHandler() override { return shared_from_this(); }
  std::shared_ptr<engine::LoadHandler> GetLoadHandler() override { return shared_from_this(); }
  std::shared_ptr<engine::RequestHandler> GetRequestHandler() override { return shared_from_this(); }
  // The bridge's command dispatcher.
  bool OnProcessMessageReceived(std::shared_ptr<engine::Browser> browser, engine::ProcessId sourceProcess,
                                std::shared_ptr<engine::ProcessMessage> message) override;

  // LifeSpanHandler
  void OnBeforePopup(std::shared_ptr<engine::Browser> browser, const std::wstring& targetUrl) override;
  void OnAfterCreated(std::shared_ptr<engine::Browser> browser) override;
  void OnBeforeClose(std::shared_ptr<engine::Browser> browser) override;

  // LoadHandler
  // A main document shown despite a certificate that did not verify loses the bridge.
  void OnLoadStart(std::shared_ptr<engine::Browser> browser, std::shared_ptr<engine::Frame> frame) override;
  void OnLoadEnd(std::shared_ptr<engine::Browser> browser, std::shared_ptr<engine::Frame> frame,
                 int httpStatusCode) override;
  void OnLoadError(std::shared_ptr<engine::Browser> browser, std::shared_ptr<engine::Frame> frame,
                   engine::ErrorCode errorCode, const std::wstring& errorText,
                   const std::wstring& failedUrl) override;

  // DisplayHandler
  void OnAddressChange(std::shared_ptr<engine::Browser> browser, std::shared_ptr<engine::Frame> frame,
                       const std::wstring& url) override;
  void OnTitleChange(std::shared_ptr<engine::Browser> browser, const std::wstring& title) override;

  // ContextMenuHandler
  void OnBeforeContextMenu(std::shared_ptr<engine::Browser> browser,
                           std::shared_ptr<engine::MenuModel> model) override;

  // DownloadHandler
  void OnBeforeDownload(std::shared_ptr<engine::Browser> browser, const std::wstring& suggestedName,
                        std::shared_ptr<engine::BeforeDownloadCallback> callback) override;

  // RequestHandler
  // A crashed, killed or hung page comes back as if refreshed; after three such ends
  // within a minute the fixed error page stays instead, until the next load the user
  // starts.
  void OnRenderProcessTerminated(std::shared_ptr<engine::Browser> browser) override;
  void OnProtocolExecution(std::shared_ptr<engine::Browser> browser, const std::wstring& url,
                           bool& allowOsExecution) override;

 private:
  std::shared_ptr<engine::Browser> m_Browser;
  // Not owned; null once detached (DetachDelegate). Touched on the UI thread only.
  CCefBrowserUI* m_pBrowserUI = nullptr;
  ICefBrowserHandler* m_pOwner = nullptr;
  // Held while a new browser is recorded and announced; re-entrant, as the control and
  // the owner may ask for the browser while they are told about it.
  std::recursive_mutex m_Lock;
  // When the page's process ended abnormally, within the last minute.
  std::vector<uint32_t> m_CrashTicks;
  bool m_bGaveUpAfterCrashes = false;
  bool m_bShowingCrashPage = false;  // the error page's own load is on its way
};

// The page shown in place of a page that failed to load.
extern const wchar_t kLoadErrorPage[];
