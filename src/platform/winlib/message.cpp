#include "platform/winlib/message.h"

#include <mutex>
#include <unordered_set>
#include <utility>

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

bool PostTask(HWND hwnd, std::function<void()> task) {
  std::lock_guard<std::mutex> g(Lock());
  if (!hwnd || !Live().count(hwnd)) return false;
  return hwnd->EnqueueTask(std::move(task));
}

bool PostValue(HWND hwnd, UINT msg, WPARAM wParam, MessageValue value) {
  // A task must be copyable; the value is not, so the task shares the one owner.
  auto owned = std::make_shared<MessageValue>(std::move(value));
  return PostTask(hwnd, [hwnd, msg, wParam, owned] {
    hwnd->HandleValue(msg, wParam, std::move(*owned));
  });
}

}  // namespace winlib
