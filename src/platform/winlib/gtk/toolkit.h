// Inside the GTK backend of the window library: the toolkit's start, the main thread,
// the queue that carries posted messages and tasks to it, and small owning types.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/glib/glib_ptr.h"
#include "platform/winlib/message.h"

namespace winlib::gtkimpl {

// Starts GTK once, on the calling thread, which becomes the main thread. False without
// a display.
bool EnsureToolkit();
bool OnMainThread();

// A window's life token: true from creation until it is destroyed. Work queued for a
// window holds a weak reference and is dropped once the token is false or gone.
using Life = std::shared_ptr<std::atomic<bool>>;
using WeakLife = std::weak_ptr<std::atomic<bool>>;

// Thread-safe. Runs `task` on the main thread, after everything queued before it,
// unless `life` has ended by then.
void PostTask(WeakLife life, std::function<void()> task);

// Windows reachable from other threads by handle, for the calls that act on a window
// (timers). Registered between creation and destruction.
void RegisterLife(HWND hwnd, const Life& life);
void UnregisterLife(HWND hwnd);
// Thread-safe. Queues `task` for the window named by `hwnd`; false if it is not live.
bool PostWindowTask(HWND hwnd, std::function<void()> task);
// Whether `hwnd` names a live window of this library.
bool IsLive(HWND hwnd);

std::string Utf8(const std::wstring& s);
std::wstring Wide(const char* s);

using glib::GCharPtr;
using glib::GErrorPtr;
using glib::GFreeDeleter;
using glib::GObjectUnref;
using glib::GRef;

}  // namespace winlib::gtkimpl
