// The replaced global allocation functions behind WatchedId (freed_watch.h). They live
// in a file of their own: seen together with a `new` of the same file, the compiler takes
// its own free() for a mismatch.
#include <atomic>
#include <cstdlib>
#include <new>

#include "freed_watch.h"

namespace uitest::detail {

std::atomic<void*> g_watched[kWatchSlots];
std::atomic<bool> g_freed[kWatchSlots];

namespace {

void NoteFree(void* p) noexcept {
  if (!p) return;
  for (std::atomic<void*>& w : g_watched) {
    void* expected = p;
    // Cleared on the first free, so that a later allocation at the same address is not
    // taken for the watched one.
    if (w.load(std::memory_order_relaxed) == p && w.compare_exchange_strong(expected, nullptr)) {
      g_freed[&w - g_watched].store(true);
      return;
    }
  }
}

}  // namespace
}  // namespace uitest::detail

// Plain malloc and free underneath, so everything else in the process is unaffected.
void* operator new(std::size_t size) {
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  uitest::detail::NoteFree(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  uitest::detail::NoteFree(p);
  std::free(p);
}
