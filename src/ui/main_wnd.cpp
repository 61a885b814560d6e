#include "ui/main_wnd.h"

#include "app/config_mgr.h"
#include "app/trusted_origins.h"
#include "browser/browser_command.h"
#include "download/messages.h"
#include "download/thread_mgr.h"
#include "platform/engine/engine.h"
#include "platform/engine/process_message.h"
#include "platform/engine/values.h"
#include "platform/os/os.h"
#include "protocol/bridge_protocol.h"
#include "ui/caption_band.h"
#include "ui/start_address.h"
#include "ui/update_handoff.h"

using namespace winlib;

CMainWnd::CMainWnd() = default;

CMainWnd::~CMainWnd() = default;

std::wstring CMainWnd::GetWebsiteUrl() { return ui::GetWebsiteUrl(); }

void CMainWnd::InitWindow() {
  // An update replaces this copy before anything of it runs: no browser, no workers.
  if (ui::RunUpdateHandOff()) {
    Close(0);
    return;
  }

  CConfigMgr::Instance().m_hMainWnd = GetHWND();

  m_pCloseBtn = m_PaintManager.FindControl(L"closebtn");
  m_pMaxBtn = m_PaintManager.FindControl(L"maxbtn");
  m_pRestoreBtn = m_PaintManager.FindControl(L"restorebtn");
  m_pMinBtn = m_PaintManager.FindControl(L"minbtn");
  Control* panel = m_PaintManager.FindControl(L"webpanel");
  auto* webpanel = panel ? static_cast<Container*>(panel->GetInterface(L"Container")) : nullptr;

  // A "Url" entry replaces the registry's address, even when it is empty.
  std::wstring address = GetWebsiteUrl();
  CConfigMgr::Instance().GetConfigString(L"Url", address);
  // Decided before the browser exists: its renderers learn the list as they start.
  CTrustedOrigins::Instance().Set(CTrustedOrigins::ForStartAddress(address));

  m_pBrowser = new CCefBrowserUI();
  m_pBrowser->SetName(L"webbrowser");
  if (webpanel) {
    webpanel->Add(m_pBrowser);
  } else {
    // The skin lacks the panel: the control has no owner, and no browser is made for it.
    delete m_pBrowser;
    m_pBrowser = nullptr;
  }

  if (m_pBrowser) {
    m_pBrowser->SetUrl(address);
    m_pBrowser->CreateBrowser(this);
    m_pBrowser->LoadURL(address);
    // Hidden until the first page has finished loading: no half-drawn page flashes.
    m_pBrowser->SetVisible(false);
  }

  CThreadMgr::Instance().Start(GetHWND());
}

void CMainWnd::OnFinalMessage(winlib::HWND hwnd) {
  WindowImplBase::OnFinalMessage(hwnd);
  delete this;
}

void CMainWnd::OnClick(TNotifyUI& msg) {
  if (!msg.pSender) return;
  if (msg.pSender == m_pCloseBtn) {
    Close(1);
  } else if (msg.pSender == m_pMinBtn) {
    SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
  } else if (msg.pSender == m_pMaxBtn) {
    SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  } else if (msg.pSender == m_pRestoreBtn) {
    SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
  }
}

LRESULT CMainWnd::OnSysCommand(UINT msg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  if (wParam == SC_CLOSE) {
    bHandled = true;
    DestroyWindow();
    return 0;
  }
  return WindowImplBase::OnSysCommand(msg, wParam, lParam, bHandled);
}

// The window manager reports a maximise or restore some time after it was asked for, and
// it may come from the page's window commands or the window manager itself as well as
// from the buttons: whatever the cause, the buttons follow the state as it arrives.
LRESULT CMainWnd::OnSize(UINT msg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  LRESULT result = WindowImplBase::OnSize(msg, wParam, lParam, bHandled);
  const bool zoomed = IsZoomed();
  if (zoomed != m_bZoomed) SyncCaptionButtons(zoomed);
  return result;
}

void CMainWnd::SyncCaptionButtons(bool zoomed) {
  m_bZoomed = zoomed;
  if (Control* c = m_PaintManager.FindControl(L"maxbtn")) c->SetVisible(!zoomed);
  if (Control* c = m_PaintManager.FindControl(L"restorebtn")) c->SetVisible(zoomed);
  if (Control* c = m_PaintManager.FindControl(L"appbar")) c->SetVisible(!zoomed);
}

LRESULT CMainWnd::HandleCustomMessage(UINT msg, WPARAM wParam, LPARAM, bool& bHandled) {
  bHandled = false;
  switch (msg) {
    case WM_DESTROY:
      if (m_pBrowser) m_pBrowser->CloseBrowser();
      winlib::PostQuitMessage(0);
      bHandled = true;
      break;
    case WM_SETFOCUS:
      engine::FocusWindow(m_hBrowserWnd);
      break;
    case WM_TIMER:
      if (wParam == TIMER_SHOW_BROWSER) {
        KillTimer(TIMER_SHOW_BROWSER);
        if (m_pBrowser) m_pBrowser->SetVisible(true);
        // Start-up is measured to here: the page is what the user sees from now on.
        os::DebugOutput(L"browser control shown");
      }
      break;
    default:
      break;
  }
  return 0;
}

void CMainWnd::HandleValue(UINT msg, WPARAM wParam, winlib::MessageValue value) {
  (void)wParam;
  if (msg == WM_DOWNLOAD_FINISHED) {
    if (const std::wstring* id = value.Get<std::wstring>()) OnDownloadFinished(*id);
  } else if (msg == WM_DOWNLOAD_PROGRESS || msg == WM_DOWNLOAD_FAILED) {
    if (const DownloadEvent* e = value.Get<DownloadEvent>()) OnDownloadEvent(msg, *e);
  }
}

void CMainWnd::OnDownloadFinished(const std::wstring& id) {
  auto message = CreateClientMsg(kEventNotifyDownloadFinish, id);
  std::shared_ptr<engine::Browser> browser = m_pBrowser ? m_pBrowser->GetBrowser() : nullptr;
  if (IsBridgePage(browser)) browser->SendProcessMessage(engine::ProcessId::Renderer, message);
}

void CMainWnd::OnDownloadEvent(UINT msg, const DownloadEvent& e) {
  // The event's data object as JSON text; sizes are whole numbers beyond 32 bits.
  std::wstring data = L"{\"id\":" + engine::WriteJSON(*engine::Value::CreateString(e.id));
  const bool progress = msg == WM_DOWNLOAD_PROGRESS;
  if (progress)
    data += L",\"received\":" + std::to_wstring(e.received) + L",\"total\":" + std::to_wstring(e.total);
  else
    data += L",\"reason\":" + engine::WriteJSON(*engine::Value::CreateString(e.reason));
  data += L"}";
  auto message = CreateClientMsg(progress ? kEventNotifyDownloadProgress : kEventNotifyDownloadFail, data);
  std::shared_ptr<engine::Browser> browser = m_pBrowser ? m_pBrowser->GetBrowser() : nullptr;
  if (browser) browser->SendProcessMessage(engine::ProcessId::Renderer, message);
}

// The browser's window is a child of this one, so its presses arrive on this window's
// thread: the move starts inside the press, while the button is certainly still down.
bool CMainWnd::FilterPress(int x, int y) {
  const Rect rc = GetClientRect();
  if (!ui::IsInCaptionBand(x, y, rc.right - rc.left)) return false;
  SendMessage(WM_NCLBUTTONDOWN, HTCAPTION, MakeLParam(static_cast<unsigned>(x), static_cast<unsigned>(y)));
  return true;
}

void CMainWnd::OnAfterCreated(std::shared_ptr<engine::Browser> browser) {
  ENGINE_REQUIRE_UI_THREAD();
  if (Control* top = m_PaintManager.FindControl(L"top")) top->SetVisible(false);
  if (browser && browser->GetHost() && !m_hBrowserWnd)
    m_hBrowserWnd = browser->GetHost()->GetWindowHandle();
  // The browser's window takes input from the moment it exists; the filter goes with it.
  if (m_hBrowserWnd)
    engine::SetPressFilter(m_hBrowserWnd, [this](int x, int y) { return FilterPress(x, y); });
}

void CMainWnd::OnLoadEnd(std::shared_ptr<engine::Browser> browser, std::shared_ptr<engine::Frame> frame,
                         int httpStatusCode) {
  ENGINE_REQUIRE_UI_THREAD();
  (void)browser, (void)frame, (void)httpStatusCode;
  winlib::SetTimer(GetHWND(), TIMER_SHOW_BROWSER, kShowBrowserDelayMs);
}

void CMainWnd::OnBeforePopup(std::shared_ptr<engine::Browser> browser, const std::wstring& target_url) {
  ENGINE_REQUIRE_UI_THREAD();
  (void)browser;
  if (m_pBrowser) m_pBrowser->LoadURL(target_url);
}
