// The browser-process side of a browser: creation inside a parent window's area, the
// browser's own window, navigation and frames.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/browser.h"

#ifdef _WIN32
// <windows.h> defines some of these names as macros: see platform/os/os.h.
#include <winsock2.h>  // before <windows.h>, as Windows asks
#include <windows.h>
#undef LoadString
#endif

namespace engine {

class Client;  // client.h

// A native window handle of the backend (on GTK, a GtkWidget*). System code only passes
// it along.
using WindowHandle = void*;

// Where the browser's window goes. The browser becomes a child of `parent_widget` (a
// container of the owning window) at x, y with the given size. `parent_window` names the
// owning window itself; the engine only hands it back (BrowserHost::GetParentWindow), as
// the parent of a child window always could be asked for.
struct WindowInfo {
  std::wstring window_name;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool visible = true;
  WindowHandle parent_widget = nullptr;
  void* parent_window = nullptr;
};

enum class State { Default, Enabled, Disabled };

// Per-browser settings; Default keeps what the engine's switches chose.
struct BrowserSettings {
  State universal_access_from_file_urls = State::Default;
  State file_access_from_file_urls = State::Default;
  State web_security = State::Default;
  State webgl = State::Default;
  State javascript = State::Default;
  // Addresses the page may request from other origins without the servers' consent
  // (patterns such as "https://files.example/*"), while frames of other origins stay
  // apart from it.
  std::vector<std::wstring> cors_allowlist;
};

class Frame {
 public:
  virtual ~Frame() = default;
  virtual bool IsMain() const = 0;
  virtual std::wstring GetURL() const = 0;
  virtual std::shared_ptr<Browser> GetBrowser() = 0;
  virtual void LoadURL(const std::wstring& url) = 0;
  // Shows `html` as the document of this frame with `url` as its address.
  virtual void LoadString(const std::wstring& html, const std::wstring& url) = 0;
};

class BrowserHost {
 public:
  virtual ~BrowserHost() = default;

  // Asks for a browser. Creation completes later: the client's life-span handler hears
  // OnAfterCreated on the UI thread. False when the request was refused (engine not
  // started, no parent, no client).
  static bool CreateBrowser(const WindowInfo& windowInfo, std::shared_ptr<Client> client,
                            const std::wstring& url, const BrowserSettings& settings);

  virtual std::shared_ptr<Browser> GetBrowser() = 0;
  virtual std::shared_ptr<Client> GetClient() = 0;
  // The browser's own window; null once it has been destroyed.
  virtual WindowHandle GetWindowHandle() = 0;
  // The owning window given at creation (WindowInfo::parent_window).
  virtual void* GetParentWindow() = 0;

  virtual std::shared_ptr<Frame> GetMainFrame() = 0;
  virtual void Reload() = 0;
  virtual void StopLoad() = 0;
  // The main frame's document came over a connection whose certificate did not verify
  // (shown anyway when the engine is told to ignore such errors).
  virtual bool HasCertificateErrors() = 0;

  // The browser's window inside its parent: position and size, shown or hidden (never
  // activated).
  virtual void SetWindowBounds(int x, int y, int width, int height) = 0;
  virtual void ShowWindow(bool visible) = 0;

  // Destroys the browser's window at once; the browser ends and the life-span handler
  // hears OnBeforeClose.
  virtual void DestroyWindow() = 0;
};

// Presses of the primary button on a browser's window, seen before the page sees them.
// x and y are in the browser window's coordinates. The filter answers true to take the
// press away from the page (its owner acts on it instead, e.g. starts a window move).
// One filter per window; an empty filter removes it. False for a window that is gone.
using PressFilter = std::function<bool(int x, int y)>;
bool SetPressFilter(WindowHandle browserWindow, PressFilter filter);

// Gives the keyboard focus to a browser's window.
void FocusWindow(WindowHandle browserWindow);

}  // namespace engine
