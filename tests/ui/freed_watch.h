// Tells whether a heap object handed over with a message was freed by its new owner. The
// test program replaces the global operator delete (freed_watch.cpp) to see it happen.
#pragma once

#include <atomic>
#include <string>

#include "platform/winlib/message.h"

namespace uitest {

// How many ids one test program may watch.
inline constexpr int kWatchSlots = 16;

namespace detail {
// The strings being watched, and whether each was freed (freed_watch_operators.cpp).
extern std::atomic<void*> g_watched[kWatchSlots];
extern std::atomic<bool> g_freed[kWatchSlots];
}  // namespace detail

// A template id made with new, as the download workers post it, and watched from then on.
class WatchedId {
 public:
  explicit WatchedId(const std::wstring& id);
  ~WatchedId();
  WatchedId(const WatchedId&) = delete;
  WatchedId& operator=(const WatchedId&) = delete;

  // The message parameter that hands the string over.
  winlib::LPARAM lParam() const { return reinterpret_cast<winlib::LPARAM>(id_); }
  // True once operator delete has been called on the string.
  bool freed() const;

 private:
  int slot_ = -1;
  std::wstring* id_;
};

}  // namespace uitest
