// The browser control: a control of the window library that embeds the browser in its
// window, keeps the browser's window on the control's rectangle, shows and hides it with
// the control (hidden, the page keeps drawing out of sight and out of reach, so that it
// appears at once when shown), and gives the owner window a few operations on the
// browser. Together with it, ICefBrowserHandler: how the browser handler tells the owner
// window about the browser.
#pragma once

#include <memory>
#include <string>

#include "platform/engine/browser_host.h"
#include "platform/engine/client.h"
#include "platform/winlib/control.h"

class CBrowserHandler;

// Implemented by the window that owns the browser. Called on the engine's UI thread;
// every operation has a harmless default. An owner that goes before the browser detaches
// first (CBrowserHandler::DetachDelegate; the browser control does it as it goes).
class ICefBrowserHandler {
 public:
  virtual ~ICefBrowserHandler() = default;

  virtual void OnLoadEnd(std::shared_ptr<engine::Browser> browser, std::shared_ptr<engine::Frame> frame,
                         int httpStatusCode) {
    (void)browser, (void)frame, (void)httpStatusCode;
  }
  virtual void OnAfterCreated(std::shared_ptr<engine::Browser> browser) { (void)browser; }
  // The page asked for a new window; it never gets one. The address it asked for.
  virtual void OnBeforePopup(std::shared_ptr<engine::Browser> browser, const std::wstring& target_url) {
    (void)browser, (void)target_url;
  }
  virtual void OnAddressChange(std::shared_ptr<engine::Browser> browser, std::shared_ptr<engine::Frame> frame,
                               const std::wstring& url) {
    (void)browser, (void)frame, (void)url;
  }
  virtual void OnTitleChange(std::shared_ptr<engine::Browser> browser, const std::wstring& title) {
    (void)browser, (void)title;
  }
};

class CCefBrowserUI : public winlib::Control {
 public:
  CCefBrowserUI();
  // Detaches from the handler, which the engine may hold until the browser ends, and
  // releases it; closing the browser is the owner's explicit CloseBrowser.
  ~CCefBrowserUI() override;

  std::wstring GetClass() const override;
  // The control itself for "CefBrowser" in any letter case.
  void* GetInterface(const std::wstring& name) override;
  void SetPos(const winlib::Rect& rc, bool needInvalidate = true) override;
  void SetVisible(bool visible = true) override;
  // Only the browser's window follows the parent (shown only while the control is
  // shown itself); the control's own flags stay.
  void SetInternVisible(bool visible = true) override;

  // The address the browser starts with; set it before CreateBrowser.
  void SetUrl(const std::wstring& url);
  // Asks the engine for the browser, inside this control's area. The browser arrives
  // later through SetBrowser. False when the engine refused.
  bool CreateBrowser(ICefBrowserHandler* owner);
  // Called by the browser handler once the browser exists.
  void SetBrowser(std::shared_ptr<engine::Browser> browser);
  // Empty until the browser exists, and again after it closed.
  std::shared_ptr<engine::Browser> GetBrowser();
  // Loads `url` in the main frame; does nothing while there is no browser.
  void LoadURL(const std::wstring& url);
  // Closes the browser (its window is destroyed on the engine's UI thread).
  void CloseBrowser();

 private:
  void ShowBrowserWindow(bool visible);

  std::shared_ptr<engine::Browser> m_Browser;
  std::shared_ptr<CBrowserHandler> m_Handler;
  std::wstring m_sUrl;
};
