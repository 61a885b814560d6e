// The one top-level window: a frameless skinned window whose panel holds the browser.
// It hands over to the updater when one is due, creates the browser hidden until the
// first page has loaded, turns its caption buttons into window commands, lets the top
// band of the page move the window, and tells the page when a download has finished.
#pragma once

#include <memory>
#include <string>

#include "browser/cef_browser_ui.h"
#include "platform/engine/browser_host.h"
#include "platform/winlib/window.h"

struct DownloadEvent;

class CMainWnd : public winlib::WindowImplBase, public ICefBrowserHandler {
 public:
  static constexpr winlib::UINT_PTR TIMER_SHOW_BROWSER = 1001;
  static constexpr unsigned kShowBrowserDelayMs = 500;

  CMainWnd();
  ~CMainWnd() override;

  // ICefBrowserHandler (the engine's UI thread).
  void OnLoadEnd(std::shared_ptr<engine::Browser> browser, std::shared_ptr<engine::Frame> frame,
                 int httpStatusCode) override;
  void OnAfterCreated(std::shared_ptr<engine::Browser> browser) override;
  void OnBeforePopup(std::shared_ptr<engine::Browser> browser, const std::wstring& target_url) override;

  // A press on the browser's window, before the page sees it. True when it lands in the
  // caption band: the window has then started a move, and the page never sees the press.
  bool FilterPress(int x, int y);

  CCefBrowserUI* GetBrowserControl() const { return m_pBrowser; }
  std::wstring GetWebsiteUrl();

 protected:
  std::wstring GetWindowClassName() const override { return L"QuendaMainWnd"; }
  std::wstring GetSkinFile() override { return L"main.xml"; }
  void InitWindow() override;
  void OnFinalMessage(winlib::HWND hwnd) override;
  void OnClick(winlib::TNotifyUI& msg) override;
  winlib::LRESULT OnSysCommand(winlib::UINT msg, winlib::WPARAM wParam, winlib::LPARAM lParam,
                               bool& bHandled) override;
  winlib::LRESULT OnSize(winlib::UINT msg, winlib::WPARAM wParam, winlib::LPARAM lParam,
                         bool& bHandled) override;
  winlib::LRESULT HandleCustomMessage(winlib::UINT msg, winlib::WPARAM wParam, winlib::LPARAM lParam,
                                      bool& bHandled) override;
  // The download notices, each with its id (and data) as the message's value.
  void HandleValue(winlib::UINT msg, winlib::WPARAM wParam, winlib::MessageValue value) override;

 private:
  void OnDownloadFinished(const std::wstring& id);
  // WM_DOWNLOAD_PROGRESS and WM_DOWNLOAD_FAILED: passed on to the page as events.
  void OnDownloadEvent(winlib::UINT msg, const DownloadEvent& e);
  void SyncCaptionButtons(bool zoomed);

  winlib::Control* m_pCloseBtn = nullptr;
  winlib::Control* m_pMaxBtn = nullptr;
  winlib::Control* m_pRestoreBtn = nullptr;
  winlib::Control* m_pMinBtn = nullptr;
  CCefBrowserUI* m_pBrowser = nullptr;  // owned by "webpanel" once added
  engine::WindowHandle m_hBrowserWnd = nullptr;
  bool m_bZoomed = false;
};
