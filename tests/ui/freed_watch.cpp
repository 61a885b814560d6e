#include "freed_watch.h"

#include <atomic>
#include <stdexcept>

namespace uitest {
namespace {
std::atomic<int> g_used{0};
}  // namespace

using detail::g_freed;
using detail::g_watched;

WatchedId::WatchedId(const std::wstring& id) : id_(new std::wstring(id)) {
  slot_ = g_used.fetch_add(1);
  if (slot_ >= kWatchSlots) throw std::logic_error("too many watched ids in one test program");
  g_freed[slot_].store(false);
  g_watched[slot_].store(id_);
}

WatchedId::~WatchedId() {
  // A string nobody freed stays watched no longer; the leak is the test's finding.
  void* expected = id_;
  g_watched[slot_].compare_exchange_strong(expected, nullptr);
}

bool WatchedId::freed() const { return g_freed[slot_].load(); }

}  // namespace uitest
