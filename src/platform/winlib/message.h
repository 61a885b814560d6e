// Window messages: the one way other threads reach a window. A window handle names a
// live window; posting to a handle whose window is gone fails instead of touching freed
// memory, as posting to a destroyed window always did.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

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

// One owned value of any type, travelling with a posted message. It moves with the
// message and is freed with it: by the receiver once handled, or by the queue when the
// window is gone before it arrives. Nobody has to remember to delete it.
class MessageValue {
 public:
  MessageValue() = default;
  template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, MessageValue>>>
  explicit MessageValue(T&& value)
      : held_(std::make_unique<Held<std::decay_t<T>>>(std::forward<T>(value))) {}

  // The value when it is a T; null when it is empty or of another type.
  template <class T>
  T* Get() const {
    auto* held = dynamic_cast<Held<T>*>(held_.get());
    return held ? &held->value : nullptr;
  }
  explicit operator bool() const { return held_ != nullptr; }

 private:
  struct Base {
    virtual ~Base() = default;
  };
  template <class T>
  struct Held : Base {
    template <class U>
    explicit Held(U&& v) : value(std::forward<U>(v)) {}
    T value;
  };
  std::unique_ptr<Base> held_;
};

// Something that receives messages on its own thread. A window backend implements
// `Enqueue` and `EnqueueTask` by handing the work to its thread's loop; tests implement
// them by recording.
class MessageTarget {
 public:
  virtual ~MessageTarget() = default;
  // Called on the target's own thread.
  virtual LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) = 0;
  // Called on the target's own thread with a message posted by PostValue. The value is
  // the target's now; one it does not keep is freed on return.
  virtual void HandleValue(UINT msg, WPARAM wParam, MessageValue value) {
    (void)msg, (void)wParam, (void)value;
  }
  // Called from any thread: queue the message for delivery through HandleMessage.
  // False if it could not be queued.
  virtual bool Enqueue(UINT msg, WPARAM wParam, LPARAM lParam) = 0;
  // Called from any thread: queue `task` to run on the target's own thread, in order with
  // the messages. A task still queued when the target goes is dropped unrun, and freed.
  // False if it could not be queued (the task is freed then too).
  virtual bool EnqueueTask(std::function<void()> task) = 0;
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

// Thread-safe. Runs `task` on the window's thread, in order with the messages posted to
// it. When the window is gone, now or before the task's turn comes, the task is dropped
// unrun and freed with everything it holds.
bool PostTask(HWND hwnd, std::function<void()> task);

// Thread-safe. Posts `msg` carrying `value` as an owned value, delivered through
// HandleValue on the window's thread; freed, never leaked, when the window is gone.
bool PostValue(HWND hwnd, UINT msg, WPARAM wParam, MessageValue value);
template <class T>
bool PostValue(HWND hwnd, UINT msg, WPARAM wParam, T&& value) {
  return PostValue(hwnd, msg, wParam, MessageValue(std::forward<T>(value)));
}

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
