// Window messages: the one way other threads reach a window. A window handle names a
// live window; posting to a handle whose window is gone fails instead of touching freed
// memory, as posting to a destroyed window always did.
#pragma once

#include <cstdint>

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

}  // namespace winlib
