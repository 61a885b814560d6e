#include "browser/browser_handler.h"

#include <cstring>

#include "browser/cef_browser_ui.h"
#include "platform/engine/engine.h"
#include "platform/os/os.h"
#include "protocol/bridge_protocol.h"

// Says, in the users' language, that the page failed to load and that they should
// restart the program and try again.
const wchar_t kLoadErrorPage[] = L"<html><body><h2>页面加载失败，请重启软件重试！\n</h2></body></html>";

void CBrowserHandler::SetOwner(CCefBrowserUI* pBrowserUI, ICefBrowserHandler* pOwner) {
  m_pBrowserUI = pBrowserUI;
  m_pOwner = pOwner;
}

void CBrowserHandler::DetachDelegate() {
  ENGINE_REQUIRE_UI_THREAD();
  std::lock_guard<std::recursive_mutex> g(m_Lock);
  m_pBrowserUI = nullptr;
  m_pOwner = nullptr;
}

std::shared_ptr<engine::Browser> CBrowserHandler::GetBrowser() {
  std::lock_guard<std::recursive_mutex> g(m_Lock);
  return m_Browser;
}

void CBrowserHandler::CloseBrowser(bool force) {
  if (!engine::CurrentlyOnUIThread()) {
    engine::PostTask([self = shared_from_this(), force] { self->CloseBrowser(force); });
    return;
  }
  // The window is destroyed outright; the engine then ends the browser and reports it
  // through OnBeforeClose. `force` changes nothing about that.
  std::shared_ptr<engine::Browser> browser = GetBrowser();
  if (!browser) return;
  if (auto host = browser->GetHost()) host->DestroyWindow();
}

// ---- life span --------------------------------------------------------------------------------

void CBrowserHandler::OnBeforePopup(std::shared_ptr<engine::Browser> browser, const std::wstring& targetUrl) {
  ENGINE_REQUIRE_UI_THREAD();
  // The page never gets a second window; without an owner the address goes nowhere.
  if (m_pOwner) m_pOwner->OnBeforePopup(browser, targetUrl);
}

void CBrowserHandler::OnAfterCreated(std::shared_ptr<engine::Browser> browser) {
  ENGINE_REQUIRE_UI_THREAD();
  std::lock_guard<std::recursive_mutex> g(m_Lock);
  m_Browser = browser;
  if (m_pBrowserUI) m_pBrowserUI->SetBrowser(browser);
  if (m_pOwner) m_pOwner->OnAfterCreated(browser);
}

void CBrowserHandler::OnBeforeClose(std::shared_ptr<engine::Browser>) {
  ENGINE_REQUIRE_UI_THREAD();
  std::lock_guard<std::recursive_mutex> g(m_Lock);
  m_Browser = nullptr;
}

// ---- load -------------------------------------------------------------------------------------

void CBrowserHandler::OnLoadStart(std::shared_ptr<engine::Browser> browser, std::shared_ptr<engine::Frame> frame) {
  ENGINE_REQUIRE_UI_THREAD();
  // Any load but the crash page's own is the user's (or the page's) doing: crashes count
  // afresh from here.
  if (frame && frame->IsMain()) {
    if (m_bShowingCrashPage) {
      m_bShowingCrashPage = false;
    } else {
      m_bGaveUpAfterCrashes = false;
    }
  }
  std::shared_ptr<engine::BrowserHost> host = browser ? browser->GetHost() : nullptr;
  if (!host || !frame || !frame->IsMain() || !host->HasCertificateErrors()) return;
  os::DebugOutput(L"certificate did not verify, the page gets no bridge: " + frame->GetURL());
  browser->SendProcessMessage(engine::ProcessId::Renderer, engine::ProcessMessage::Create(kBridgeWithdrawnMsg));
}

void CBrowserHandler::OnLoadEnd(std::shared_ptr<engine::Browser> browser, std::shared_ptr<engine::Frame> frame,
                                int httpStatusCode) {
  ENGINE_REQUIRE_UI_THREAD();
  if (m_pOwner) m_pOwner->OnLoadEnd(browser, frame, httpStatusCode);
}

void CBrowserHandler::OnLoadError(std::shared_ptr<engine::Browser>, std::shared_ptr<engine::Frame> frame,
                                  engine::ErrorCode errorCode, const std::wstring&, const std::wstring& failedUrl) {
  ENGINE_REQUIRE_UI_THREAD();
  // An aborted load was replaced or stopped on purpose; the page stays as it is.
  if (errorCode == engine::ERR_ABORTED) return;
  if (frame) frame->LoadString(kLoadErrorPage, failedUrl);
}

// ---- display ----------------------------------------------------------------------------------

void CBrowserHandler::OnAddressChange(std::shared_ptr<engine::Browser> browser, std::shared_ptr<engine::Frame> frame,
                                      const std::wstring& url) {
  ENGINE_REQUIRE_UI_THREAD();
  if (m_pOwner) m_pOwner->OnAddressChange(browser, frame, url);
}

void CBrowserHandler::OnTitleChange(std::shared_ptr<engine::Browser> browser, const std::wstring& title) {
  ENGINE_REQUIRE_UI_THREAD();
  if (m_pOwner) m_pOwner->OnTitleChange(browser, title);
}

// ---- context menu, downloads, external schemes ------------------------------------------------

void CBrowserHandler::OnBeforeContextMenu(std::shared_ptr<engine::Browser>, std::shared_ptr<engine::MenuModel> model) {
  ENGINE_REQUIRE_UI_THREAD();
  if (model) model->Clear();
}

void CBrowserHandler::OnBeforeDownload(std::shared_ptr<engine::Browser>, const std::wstring&,
                                       std::shared_ptr<engine::BeforeDownloadCallback> callback) {
  ENGINE_REQUIRE_UI_THREAD();
  // Downloads the page starts itself; template downloads go through the download queue.
  if (callback) callback->Continue(std::wstring(), true);
}

void CBrowserHandler::OnRenderProcessTerminated(std::shared_ptr<engine::Browser> browser) {
  ENGINE_REQUIRE_UI_THREAD();
  constexpr uint32_t kWindowMs = 60 * 1000;
  constexpr size_t kMostInWindow = 3;
  std::shared_ptr<engine::BrowserHost> host = browser ? browser->GetHost() : nullptr;
  if (!host || m_bGaveUpAfterCrashes) return;
  const uint32_t now = os::GetTickCount();
  std::erase_if(m_CrashTicks, [now](uint32_t t) { return now - t >= kWindowMs; });
  m_CrashTicks.push_back(now);
  if (m_CrashTicks.size() < kMostInWindow) {
    os::DebugOutput(L"page process ended, loading the page again");
    host->Reload();
    return;
  }
  // A page that keeps taking its process down would do so for ever.
  os::DebugOutput(L"page process ended three times within a minute, showing the error page");
  m_CrashTicks.clear();
  m_bGaveUpAfterCrashes = true;
  if (auto frame = host->GetMainFrame()) {
    m_bShowingCrashPage = true;
    frame->LoadString(kLoadErrorPage, frame->GetURL());
  }
}

void CBrowserHandler::OnProtocolExecution(std::shared_ptr<engine::Browser> browser, const std::wstring& url,
                                          bool& allowOsExecution) {
  ENGINE_REQUIRE_UI_THREAD();
  std::string u = os::ToUtf8(url);
  auto startsWith = [&u](const char* prefix) { return u.compare(0, std::strlen(prefix), prefix) == 0; };
  if (startsWith("spotify:")) {
    allowOsExecution = true;
  } else if (startsWith("aliim:") || startsWith("tencent:")) {
    allowOsExecution = true;
    if (browser)
      if (auto host = browser->GetHost()) host->StopLoad();
  }
}
