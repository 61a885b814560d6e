// The skinned window base and the calls that act on windows by handle: timers, the
// message loop, the quit message. A window's handle (HWND) is the window object itself
// as a MessageTarget; the window lives on the main thread, which runs MessageLoop.
//
// A window is written by deriving from WindowImplBase:
//
//   class CMainWnd : public winlib::WindowImplBase {
//     std::wstring GetWindowClassName() const override { return L"QuendaMainWnd"; }
//     std::wstring GetSkinFile() override { return L"main.xml"; }
//     void InitWindow() override;               // the controls exist, the window is not shown
//     void OnClick(winlib::TNotifyUI& msg) override;
//     winlib::LRESULT HandleCustomMessage(winlib::UINT, winlib::WPARAM, winlib::LPARAM,
//                                         bool& bHandled) override;
//     void OnFinalMessage(winlib::HWND hwnd) override { WindowImplBase::OnFinalMessage(hwnd); delete this; }
//   };
//
// A message posted with an owned value (PostValue) reaches HandleValue instead, which a
// window overrides to take the value; tasks (PostTask) simply run on the window's thread.
// Every other message, sent or posted, reaches HandleMessage. HandleCustomMessage sees it first;
// when it sets bHandled, the library does nothing more with it. Otherwise the message
// goes to its On* handler (OnCreate, OnClose, OnDestroy, OnSize, OnSysCommand, OnSetFocus,
// OnKillFocus) and then, unless that handled it, to DefWindowProc. Destroying a window
// sends WM_DESTROY, then WM_NCDESTROY, then calls OnFinalMessage, the last call the library
// makes on the object; messages and timers still queued for it are dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/winlib/control.h"
#include "platform/winlib/message.h"
#include "platform/winlib/paint_manager.h"

#ifdef _WIN32
// <windows.h> defines some of these names as macros: see platform/os/os.h.
#include <winsock2.h>  // before <windows.h>, as Windows asks
#include <windows.h>
#undef WS_POPUP
#undef WS_CAPTION
#undef WS_BORDER
#undef WS_SYSMENU
#undef WS_THICKFRAME
#undef WS_MINIMIZEBOX
#undef WS_MAXIMIZEBOX
#undef WS_CLIPCHILDREN
#undef SendMessage
#undef DefWindowProc
#endif

namespace winlib {

using UINT_PTR = uintptr_t;

// Window styles that matter here. Without WS_CAPTION the window has no frame of its own;
// WS_MAXIMIZEBOX or WS_THICKFRAME lets the window manager resize and maximise it.
inline constexpr uint32_t WS_POPUP = 0x80000000;
inline constexpr uint32_t WS_CAPTION = 0x00C00000;
inline constexpr uint32_t WS_BORDER = 0x00800000;
inline constexpr uint32_t WS_SYSMENU = 0x00080000;
inline constexpr uint32_t WS_THICKFRAME = 0x00040000;
inline constexpr uint32_t WS_MINIMIZEBOX = 0x00020000;
inline constexpr uint32_t WS_MAXIMIZEBOX = 0x00010000;
inline constexpr uint32_t WS_CLIPCHILDREN = 0x02000000;

class WindowImplBase : public MessageTarget {
 public:
  WindowImplBase();
  ~WindowImplBase() override;
  WindowImplBase(const WindowImplBase&) = delete;
  WindowImplBase& operator=(const WindowImplBase&) = delete;

  // Makes the window (not yet shown), sends WM_CREATE, whose handling builds the
  // controls of GetSkinFile() and calls InitWindow, all before it returns. A width or
  // height of 0 takes the layout's size. x and y are not used: the window manager places
  // windows, and CenterWindow asks for the centre. `parent` makes it a window of the
  // parent's (kept above it); exStyle is not used. Null when the window could not be made or
  // WM_CREATE answered -1 (no skin): the window has then already been destroyed, down to
  // OnFinalMessage.
  HWND Create(HWND parent, const std::wstring& title, uint32_t style, uint32_t exStyle,
              int x, int y, int cx, int cy);

  HWND GetHWND() const;
  operator HWND() const { return GetHWND(); }
  // The GtkWindow*: what owner windows and dialogs are given. Null before Create.
  void* GetNativeWindow() const;

  // Centres the window on its monitor (on X11; elsewhere the window manager places it).
  void CenterWindow();
  void ShowWindow(bool show = true, bool takeFocus = true);
  // An SW_ code, at once (the free ShowWindow posts the same command).
  void ShowWindowCommand(int cmd);
  // Posts WM_CLOSE with `nRet` as wParam.
  void Close(UINT nRet = 1);
  // WM_DESTROY, WM_NCDESTROY, OnFinalMessage. The object may be gone when it returns.
  void DestroyWindow();

  // At once, on the main thread.
  LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
  // Through the queue, from any thread.
  bool PostMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);

  // The state the window manager last reported (it arrives after a maximise or restore
  // request, with WM_SIZE).
  bool IsZoomed() const;
  bool IsIconic() const;
  bool IsWindowVisible() const;
  // Size of the client area in pixels.
  Rect GetClientRect() const;

  // WM_TIMER with `id` as wParam every `elapseMs` milliseconds, until KillTimer. Setting
  // an id that runs already restarts it with the new period.
  bool SetTimer(UINT_PTR id, unsigned elapseMs);
  bool KillTimer(UINT_PTR id);

  // Starts a window move by the pointer, as a press on a caption does. Works while a
  // button of the pointer is still held from a press inside this window.
  bool BeginMove();

  // Notifications from the controls; "click" goes to OnClick.
  virtual void Notify(TNotifyUI& msg);

  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
  bool Enqueue(UINT msg, WPARAM wParam, LPARAM lParam) override;
  bool EnqueueTask(std::function<void()> task) override;

 protected:
  virtual std::wstring GetWindowClassName() const = 0;
  // A file of the skin archive, or the layout text itself when it starts with '<'.
  virtual std::wstring GetSkinFile() = 0;
  virtual void InitWindow() {}
  virtual void OnFinalMessage(HWND hwnd) { (void)hwnd; }
  virtual void OnClick(TNotifyUI& msg) { (void)msg; }
  // Controls of the layout that the library does not know, by element name.
  virtual Control* CreateControl(const std::wstring& className) {
    (void)className;
    return nullptr;
  }

  virtual LRESULT HandleCustomMessage(UINT msg, WPARAM wParam, LPARAM lParam,
                                      bool& bHandled);
  // Handlers of the library's messages. Each starts with bHandled true; the defaults
  // leave the work to DefWindowProc by setting it to false, except OnCreate (builds the
  // skin, calls InitWindow) and OnSysCommand (carries the command out at once through
  // DefWindowProc, so an override that calls it has made the request when it returns;
  // the window manager's answer arrives later as WM_SIZE).
  virtual LRESULT OnCreate(UINT msg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnClose(UINT msg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnDestroy(UINT msg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnSize(UINT msg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnSysCommand(UINT msg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnSetFocus(UINT msg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnKillFocus(UINT msg, WPARAM wParam, LPARAM lParam, bool& bHandled);

  // What the library does with a message nobody handled: WM_CLOSE destroys the window;
  // WM_SYSCOMMAND minimises, maximises, restores (low four bits ignored) or, for
  // SC_CLOSE, sends WM_CLOSE; WM_SHOWCOMMAND shows; WM_NCLBUTTONDOWN with HTCAPTION
  // starts a move. Anything else: 0.
  LRESULT DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam);

  PaintManager m_PaintManager;

 private:
  friend struct WindowAccess;
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// ---- calls by handle ---------------------------------------------------------------------
// Thread-safe: from another thread the call is carried out on the main thread when it
// gets there (in order with the messages posted before it). False when the handle names
// no live window.
bool SetTimer(HWND hwnd, UINT_PTR id, unsigned elapseMs);
bool KillTimer(HWND hwnd, UINT_PTR id);

// Main thread only. False / null when the handle names no live window.
bool IsZoomed(HWND hwnd);
bool IsIconic(HWND hwnd);
void* GetNativeWindow(HWND hwnd);

// Runs the main thread's message loop until WM_QUIT; returns its exit code. A quit
// posted before the loop starts ends it at once.
int MessageLoop();
// Thread-safe. Queues WM_QUIT behind the messages posted before it.
void PostQuitMessage(int exitCode);

// Main thread only. Runs `work` on a thread of its own and returns once it has returned.
// Meanwhile the main loop goes on as in a modal loop: posted messages, timers, the
// toolkit's events and requests from other programs are handled as they come, so the
// caller must expect what they do. A WM_QUIT posted meanwhile ends the next MessageLoop
// at once. Called on any other thread, `work` simply runs on the caller's.
void RunOffMainThread(const std::function<void()>& work);

// The GTK folder chooser for os::BrowseForFolder: modal to the owner (a window handle or
// a GtkWindow*); it answers from the main loop when the user has chosen.
void InstallFolderChooser();

}  // namespace winlib
