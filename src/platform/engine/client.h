// The client of a browser: the object that owns a browser's policies. The engine asks it
// for one handler per concern and calls them on the UI thread; a handler left null keeps
// the engine's default behaviour. Each callback's default body is that behaviour too.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/engine/browser_host.h"
#include "platform/engine/process_message.h"

namespace engine {

// Load error codes as the page world knows them.
enum ErrorCode : int {
  ERR_NONE = 0,
  ERR_FAILED = -2,
  ERR_ABORTED = -3,
  ERR_FILE_NOT_FOUND = -6,
  ERR_TIMED_OUT = -7,
  ERR_CONNECTION_CLOSED = -100,
  ERR_CONNECTION_RESET = -101,
  ERR_CONNECTION_REFUSED = -102,
  ERR_NAME_NOT_RESOLVED = -105,
  ERR_ADDRESS_UNREACHABLE = -109,
  ERR_CERT_INVALID = -207,
  ERR_UNKNOWN_URL_SCHEME = -302,
  ERR_BLOCKED_BY_CLIENT = -20,
  ERR_UNSAFE_PORT = -312,
};

// ---- life span ----------------------------------------------------------------------------

enum class WindowOpenDisposition { Unknown, CurrentTab, NewForegroundTab, NewBackgroundTab, NewPopup, NewWindow };

struct PopupFeatures {
  bool x_set = false, y_set = false, width_set = false, height_set = false;
  int x = 0, y = 0, width = 0, height = 0;
};

class LifeSpanHandler {
 public:
  virtual ~LifeSpanHandler() = default;
  // A page asks for a new window. True cancels it; false lets the engine open it in a
  // window of its own, built from `windowInfo`, `client` and `settings` (all may be
  // changed here).
  virtual bool OnBeforePopup(std::shared_ptr<Browser> browser, std::shared_ptr<Frame> frame,
                             const std::wstring& targetUrl, const std::wstring& targetFrameName,
                             WindowOpenDisposition targetDisposition, bool userGesture,
                             const PopupFeatures& popupFeatures, WindowInfo& windowInfo,
                             std::shared_ptr<Client>& client, BrowserSettings& settings,
                             bool* noJavascriptAccess) {
    (void)browser, (void)frame, (void)targetUrl, (void)targetFrameName, (void)targetDisposition;
    (void)userGesture, (void)popupFeatures, (void)windowInfo, (void)client, (void)settings;
    (void)noJavascriptAccess;
    return false;
  }
  virtual void OnAfterCreated(std::shared_ptr<Browser> browser) { (void)browser; }
  // Asked when CloseBrowser is used. False lets the window close.
  virtual bool DoClose(std::shared_ptr<Browser> browser) {
    (void)browser;
    return false;
  }
  virtual void OnBeforeClose(std::shared_ptr<Browser> browser) { (void)browser; }
};

// ---- load ---------------------------------------------------------------------------------

class LoadHandler {
 public:
  virtual ~LoadHandler() = default;
  virtual void OnLoadingStateChange(std::shared_ptr<Browser> browser, bool isLoading,
                                    bool canGoBack, bool canGoForward) {
    (void)browser, (void)isLoading, (void)canGoBack, (void)canGoForward;
  }
  virtual void OnLoadStart(std::shared_ptr<Browser> browser, std::shared_ptr<Frame> frame) {
    (void)browser, (void)frame;
  }
  // `httpStatusCode` is 0 for documents that did not come over HTTP.
  virtual void OnLoadEnd(std::shared_ptr<Browser> browser, std::shared_ptr<Frame> frame,
                         int httpStatusCode) {
    (void)browser, (void)frame, (void)httpStatusCode;
  }
  // A navigation failed or was cancelled (ERR_ABORTED). Without a page loaded here the
  // frame keeps what it showed.
  virtual void OnLoadError(std::shared_ptr<Browser> browser, std::shared_ptr<Frame> frame,
                           ErrorCode errorCode, const std::wstring& errorText,
                           const std::wstring& failedUrl) {
    (void)browser, (void)frame, (void)errorCode, (void)errorText, (void)failedUrl;
  }
};

// ---- display ------------------------------------------------------------------------------

class DisplayHandler {
 public:
  virtual ~DisplayHandler() = default;
  virtual void OnAddressChange(std::shared_ptr<Browser> browser, std::shared_ptr<Frame> frame,
                               const std::wstring& url) {
    (void)browser, (void)frame, (void)url;
  }
  virtual void OnTitleChange(std::shared_ptr<Browser> browser, const std::wstring& title) {
    (void)browser, (void)title;
  }
  // The text of the link under the pointer, empty when it leaves the link.
  virtual void OnStatusMessage(std::shared_ptr<Browser> browser, const std::wstring& value) {
    (void)browser, (void)value;
  }
};

// ---- context menu -------------------------------------------------------------------------

struct ContextMenuParams {
  int x = 0, y = 0;
  std::wstring link_url;
  std::wstring image_url;
  bool editable = false;
};

// The menu the engine is about to show; left empty, no menu is shown at all.
class MenuModel {
 public:
  virtual ~MenuModel() = default;
  virtual size_t GetCount() const = 0;
  virtual bool Clear() = 0;
};

class ContextMenuHandler {
 public:
  virtual ~ContextMenuHandler() = default;
  virtual void OnBeforeContextMenu(std::shared_ptr<Browser> browser, std::shared_ptr<Frame> frame,
                                   const ContextMenuParams& params, std::shared_ptr<MenuModel> model) {
    (void)browser, (void)frame, (void)params, (void)model;
  }
};

// ---- downloads ----------------------------------------------------------------------------

class DownloadItem {
 public:
  virtual ~DownloadItem() = default;
  virtual uint32_t GetId() const = 0;
  virtual std::wstring GetURL() const = 0;
  virtual std::wstring GetSuggestedFileName() const = 0;
  virtual std::wstring GetFullPath() const = 0;  // empty until a destination is chosen
  virtual int64_t GetReceivedBytes() const = 0;
  virtual int64_t GetTotalBytes() const = 0;  // -1 when unknown
  virtual bool IsInProgress() const = 0;
  virtual bool IsComplete() const = 0;
  virtual bool IsCanceled() const = 0;
};

class BeforeDownloadCallback {
 public:
  virtual ~BeforeDownloadCallback() = default;
  // `downloadPath` empty: the suggested name in the user's download folder. With
  // `showDialog` the save dialog asks first, starting from that name. A callback
  // released without Continue cancels the download.
  virtual void Continue(const std::wstring& downloadPath, bool showDialog) = 0;
};

class DownloadItemCallback {
 public:
  virtual ~DownloadItemCallback() = default;
  virtual void Cancel() = 0;
};

class DownloadHandler {
 public:
  virtual ~DownloadHandler() = default;
  virtual void OnBeforeDownload(std::shared_ptr<Browser> browser, std::shared_ptr<DownloadItem> item,
                                const std::wstring& suggestedName,
                                std::shared_ptr<BeforeDownloadCallback> callback) {
    (void)browser, (void)item, (void)suggestedName, (void)callback;
  }
  virtual void OnDownloadUpdated(std::shared_ptr<Browser> browser, std::shared_ptr<DownloadItem> item,
                                 std::shared_ptr<DownloadItemCallback> callback) {
    (void)browser, (void)item, (void)callback;
  }
};

// ---- requests -----------------------------------------------------------------------------

class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  // A navigation to a scheme the engine cannot load. Setting `allowOsExecution` hands
  // the URL to the desktop's handler for that scheme; otherwise it is dropped. Either
  // way the page stays where it was.
  virtual void OnProtocolExecution(std::shared_ptr<Browser> browser, const std::wstring& url,
                                   bool& allowOsExecution) {
    (void)browser, (void)url, (void)allowOsExecution;
  }
  // The process that showed the browser's page ended abnormally: it crashed, ran out of
  // memory, or stopped responding and was ended (Settings::hung_page_timeout_seconds).
  // The browser shows nothing live until it loads again; messages sent to it meanwhile
  // are dropped.
  virtual void OnRenderProcessTerminated(std::shared_ptr<Browser> browser) { (void)browser; }
};

// ---- keyboard -----------------------------------------------------------------------------

enum class KeyEventType { RawKeyDown, KeyUp };

struct KeyEvent {
  KeyEventType type = KeyEventType::RawKeyDown;
  uint32_t native_key_code = 0;  // the toolkit's key value
  uint32_t hardware_key_code = 0;
  uint32_t modifiers = 0;        // the toolkit's modifier mask
  wchar_t character = 0;
};

class KeyboardHandler {
 public:
  virtual ~KeyboardHandler() = default;
  // Before the page sees the key. True consumes it.
  virtual bool OnPreKeyEvent(std::shared_ptr<Browser> browser, const KeyEvent& event,
                             bool* isKeyboardShortcut) {
    (void)browser, (void)event, (void)isKeyboardShortcut;
    return false;
  }
  // After the page has let the key pass. True consumes it.
  virtual bool OnKeyEvent(std::shared_ptr<Browser> browser, const KeyEvent& event) {
    (void)browser, (void)event;
    return false;
  }
};

// ---- script dialogs -----------------------------------------------------------------------

enum class JSDialogType { Alert, Confirm, Prompt };

class JSDialogCallback {
 public:
  virtual ~JSDialogCallback() = default;
  // `success` is OK (or Leave for a before-unload dialog); `userInput` answers a prompt.
  virtual void Continue(bool success, const std::wstring& userInput) = 0;
};

class JSDialogHandler {
 public:
  virtual ~JSDialogHandler() = default;
  // True: the handler shows the dialog itself and answers through `callback`. False with
  // `suppressMessage` set: no dialog, the script gets the default answer. False otherwise:
  // the engine's own dialog.
  virtual bool OnJSDialog(std::shared_ptr<Browser> browser, const std::wstring& originUrl,
                          JSDialogType dialogType, const std::wstring& messageText,
                          const std::wstring& defaultPromptText,
                          std::shared_ptr<JSDialogCallback> callback, bool& suppressMessage) {
    (void)browser, (void)originUrl, (void)dialogType, (void)messageText, (void)defaultPromptText;
    (void)callback, (void)suppressMessage;
    return false;
  }
  virtual bool OnBeforeUnloadDialog(std::shared_ptr<Browser> browser, const std::wstring& messageText,
                                    bool isReload, std::shared_ptr<JSDialogCallback> callback) {
    (void)browser, (void)messageText, (void)isReload, (void)callback;
    return false;
  }
};

// ---- the client ---------------------------------------------------------------------------

class Client {
 public:
  virtual ~Client() = default;
  virtual std::shared_ptr<ContextMenuHandler> GetContextMenuHandler() { return nullptr; }
  virtual std::shared_ptr<DisplayHandler> GetDisplayHandler() { return nullptr; }
  virtual std::shared_ptr<DownloadHandler> GetDownloadHandler() { return nullptr; }
  virtual std::shared_ptr<JSDialogHandler> GetJSDialogHandler() { return nullptr; }
  virtual std::shared_ptr<KeyboardHandler> GetKeyboardHandler() { return nullptr; }
  virtual std::shared_ptr<LifeSpanHandler> GetLifeSpanHandler() { return nullptr; }
  virtual std::shared_ptr<LoadHandler> GetLoadHandler() { return nullptr; }
  virtual std::shared_ptr<RequestHandler> GetRequestHandler() { return nullptr; }
  // A message from the browser's renderer. True when it was handled.
  virtual bool OnProcessMessageReceived(std::shared_ptr<Browser> browser, ProcessId sourceProcess,
                                        std::shared_ptr<ProcessMessage> message) {
    (void)browser, (void)sourceProcess, (void)message;
    return false;
  }
};

}  // namespace engine
