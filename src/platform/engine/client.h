// The client of a browser: the object that owns a browser's policies. The engine asks it
// for one handler per concern and calls them on the UI thread; a handler left null keeps
// the engine's default behaviour. Each callback's default body is that behaviour too.
// Keys and script dialogs are the engine's own business: nothing here is asked about them.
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

class LifeSpanHandler {
 public:
  virtual ~LifeSpanHandler() = default;
  // A page asks for a new window. It never gets one: the client hears the address it
  // asked for and may load it in this browser.
  virtual void OnBeforePopup(std::shared_ptr<Browser> browser, const std::wstring& targetUrl) {
    (void)browser, (void)targetUrl;
  }
  virtual void OnAfterCreated(std::shared_ptr<Browser> browser) { (void)browser; }
  virtual void OnBeforeClose(std::shared_ptr<Browser> browser) { (void)browser; }
};

// ---- load ---------------------------------------------------------------------------------

class LoadHandler {
 public:
  virtual ~LoadHandler() = default;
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
};

// ---- context menu -------------------------------------------------------------------------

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
  virtual void OnBeforeContextMenu(std::shared_ptr<Browser> browser, std::shared_ptr<MenuModel> model) {
    (void)browser, (void)model;
  }
};

// ---- downloads ----------------------------------------------------------------------------

class BeforeDownloadCallback {
 public:
  virtual ~BeforeDownloadCallback() = default;
  // `downloadPath` empty: the suggested name in the user's download folder. With
  // `showDialog` the save dialog asks first, starting from that name. A callback
  // released without Continue cancels the download.
  virtual void Continue(const std::wstring& downloadPath, bool showDialog) = 0;
};

class DownloadHandler {
 public:
  virtual ~DownloadHandler() = default;
  // A download the page started, named `suggestedName` by the server or the address.
  virtual void OnBeforeDownload(std::shared_ptr<Browser> browser, const std::wstring& suggestedName,
                                std::shared_ptr<BeforeDownloadCallback> callback) {
    (void)browser, (void)suggestedName, (void)callback;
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

// ---- the client ---------------------------------------------------------------------------

class Client {
 public:
  virtual ~Client() = default;
  virtual std::shared_ptr<ContextMenuHandler> GetContextMenuHandler() { return nullptr; }
  virtual std::shared_ptr<DisplayHandler> GetDisplayHandler() { return nullptr; }
  virtual std::shared_ptr<DownloadHandler> GetDownloadHandler() { return nullptr; }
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
