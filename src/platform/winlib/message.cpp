#include "platform/winlib/message.h"

#include <mutex>
#include <unordered_set>

namespace winlib {
namespace {
std::mutex& Lock() {
  static std::mutex m;
  return m;
}
std::unordered_set<HWND>& Live() {
  static std::unordered_set<HWND> s;
  return s;
}
}  // namespace

void RegisterWindow(HWND hwnd) {
  std::lock_guard<std::mutex> g(Lock());
  Live().insert(hwnd);
}

void UnregisterWindow(HWND hwnd) {
  std::lock_guard<std::mutex> g(Lock());
  Live().erase(hwnd);
}

bool IsWindow(HWND hwnd) {
  std::lock_guard<std::mutex> g(Lock());
  return hwnd && Live().count(hwnd) != 0;
}

bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Held across Enqueue so a window cannot be unregistered and freed mid-post.
  std::lock_guard<std::mutex> g(Lock());
  if (!hwnd || !Live().count(hwnd)) return false;
  return hwnd->Enqueue(msg, wParam, lParam);
}

}  // namespace winlib
