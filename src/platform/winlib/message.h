// Window messages: the one way other threads reach a window. A window handle names a
// live window; posting to a handle whose window is gone fails instead of touching freed
// memory, as posting to a destroyed window always did.
#pragma once

#include <cstdint>

#ifdef _WIN32
// <windows.h> defines some of these names as macros: see platform/os/os.h.
#include <winsock2.h>  // before <windows.h>, as Windows asks
#include <windows.h>
#undef WM_DESTROY
#undef WM_CLOSE
#undef WM_QUIT
#undef WM_TIMER
#undef WM_SYSCOMMAND
#undef WM_USER
#undef WM_CREATE
#undef WM_SIZE
#undef WM_SETFOCUS
#undef WM_KILLFOCUS
#undef WM_NCDESTROY
#undef WM_NCLBUTTONDOWN
#undef SC_MINIMIZE
#undef SC_MAXIMIZE
#undef SC_CLOSE
#undef SC_RESTORE
#undef SIZE_RESTORED
#undef SIZE_MINIMIZED
#undef SIZE_MAXIMIZED
#undef HTCAPTION
#undef SW_HIDE
#undef SW_SHOWNORMAL
#undef SW_SHOWMINIMIZED
#undef SW_MAXIMIZE
#undef SW_SHOWMAXIMIZED
#undef SW_SHOWNOACTIVATE
#undef SW_SHOW
#undef SW_MINIMIZE
#undef SW_SHOWMINNOACTIVE
#undef SW_SHOWNA
#undef SW_RESTORE
#undef PostMessage
#endif

namespace winlib {

using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
// The window library's own message: carries a ShowWindow command to the window's
// thread. wParam is the SW_ code.
inline constexpr UINT WM_SHOWCOMMAND = 0x03F0;

// WM_SYSCOMMAND codes (wParam, compared whole).
inline constexpr WPARAM SC_MINIMIZE = 0xF020;
inline constexpr WPARAM SC_MAXIMIZE = 0xF030;
inline constexpr WPARAM SC_CLOSE = 0xF060;
inline constexpr WPARAM SC_RESTORE = 0xF120;

// WM_SIZE wParam: the state the window manager reports; lParam packs width and height.
inline constexpr WPARAM SIZE_RESTORED = 0;
inline constexpr WPARAM SIZE_MINIMIZED = 1;
inline constexpr WPARAM SIZE_MAXIMIZED = 2;

// WM_NCLBUTTONDOWN wParam: a press on the caption starts a window move.
inline constexpr WPARAM HTCAPTION = 2;

// ShowWindow commands.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_MAXIMIZE = 3;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWMINNOACTIVE = 7;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;

// Two 16-bit values in one LPARAM (low word first), as mouse and size messages carry them.
inline constexpr LPARAM MakeLParam(unsigned lo, unsigned hi) {
  return static_cast<LPARAM>((lo & 0xFFFFu) | ((hi & 0xFFFFu) << 16));
}
inline constexpr unsigned LoWord(LPARAM l) { return static_cast<unsigned>(l) & 0xFFFFu; }
inline constexpr unsigned HiWord(LPARAM l) { return (static_cast<unsigned>(l) >> 16) & 0xFFFFu; }

// Something that receives messages on its own thread. A window backend implements
// `Enqueue` by handing the message to its thread's loop; tests implement it by recording.
class MessageTarget {
 public:
  virtual ~MessageTarget() = default;
  // Called on the target's own thread.
  virtual LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) = 0;
  // Called from any thread: queue the message for delivery through HandleMessage.
  // False if it could not be queued.
  virtual bool Enqueue(UINT msg, WPARAM wParam, LPARAM lParam) = 0;
};

using HWND = MessageTarget*;

// A target becomes reachable through its handle once registered, and unreachable from
// the moment it is unregistered (do that before destroying it).
void RegisterWindow(HWND hwnd);
void UnregisterWindow(HWND hwnd);
bool IsWindow(HWND hwnd);

// Thread-safe. False when the handle names no live window or the queue refused: the
// caller then still owns whatever lParam points at.
bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Thread-safe. Shows, hides, minimises, maximises or restores a window from any thread:
// the command travels as WM_SHOWCOMMAND and is carried out on the window's thread when
// it arrives. False when the handle names no live window.
inline bool ShowWindow(HWND hwnd, int cmd) {
  return PostMessage(hwnd, WM_SHOWCOMMAND, static_cast<WPARAM>(cmd), 0);
}

// The window library's own show command: a hidden window is shown, a minimised one
// restored to the state it had (maximised stays maximised), and the window is raised
// and activated.
inline constexpr int SW_FOREGROUND = 0x100;

// Thread-safe, like ShowWindow: brings the window to the user's attention.
inline bool SetForegroundWindow(HWND hwnd) { return ShowWindow(hwnd, SW_FOREGROUND); }

}  // namespace winlib
