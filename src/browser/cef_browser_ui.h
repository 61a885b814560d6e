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
// every operation has a harmless default.
class ICefBrowserHandler {
 public:
  virtual ~ICefBrowserHandler() = default;

  virtual void OnLoadEnd(std::shared_ptr<engine::Browser> browser, std::shared_ptr<engine::Frame> frame,
                         int httpStatusCode) {
    (void)browser, (void)frame, (void)httpStatusCode;
  }
  virtual void OnAfterCreated(std::shared_ptr<engine::Browser> browser) { (void)browser; }
  // The page asks for a new window. True cancels it (the default: no popup ever opens
  // unless the owner says otherwise).
  virtual bool OnBeforePopup(std::shared_ptr<engine::Browser> browser, std::shared_ptr<engine::Frame> frame,
                             const std::wstring& target_url, const std::wstring& target_frame_name,
                             engine::WindowOpenDisposition target_disposition, bool user_gesture,
                             const engine::PopupFeatures& popupFeatures, engine::WindowInfo& windowInfo,
                             std::shared_ptr<engine::Client>& client, engine::BrowserSettings& settings,
                             bool* no_javascript_access) {
    (void)browser, (void)frame, (void)target_url, (void)target_frame_name, (void)target_disposition;
    (void)user_gesture, (void)popupFeatures, (void)windowInfo, (void)client, (void)settings;
    (void)no_javascript_access;
    return true;
  }
  virtual void OnAddressChange(std::shared_ptr<engine::Browser> browser, std::shared_ptr<engine::Frame> frame,
                               const std::wstring& url) {
    (void)browser, (void)frame, (void)url;
  }
  virtual void OnTitleChange(std::shared_ptr<engine::Browser> browser, const std::wstring& title) {
    (void)browser, (void)title;
  }

  // Not called by the browser handler; kept for owners that want them.
  virtual void OnLoadStart(std::shared_ptr<engine::Browser> browser, std::shared_ptr<engine::Frame> frame) {
    (void)browser, (void)frame;
  }
  virtual void OnLoadError(std::shared_ptr<engine::Browser> browser, std::shared_ptr<engine::Frame> frame,
                           int errorCode, const std::wstring& errorText, const std::wstring& failedUrl) {
    (void)browser, (void)frame, (void)errorCode, (void)errorText, (void)failedUrl;
  }
  virtual bool OnTooltip(std::shared_ptr<engine::Browser> browser, std::wstring& text) {
    (void)browser, (void)text;
    return false;
  }
  virtual void OnStatusMessage(std::shared_ptr<engine::Browser> browser, const std::wstring& value) {
    (void)browser, (void)value;
  }
  virtual bool DoClose(std::shared_ptr<engine::Browser> browser) {
    (void)browser;
    return false;
  }
};

class CCefBrowserUI : public winlib::Control {
 public:
  CCefBrowserUI();
  // Releases the browser and the handler; closing the browser is the owner's explicit
  // CloseBrowser.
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
