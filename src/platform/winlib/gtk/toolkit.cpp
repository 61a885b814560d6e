#include "platform/winlib/gtk/toolkit.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/os/os.h"
#include "platform/winlib/window.h"

namespace winlib::gtkimpl {
namespace {

std::once_flag g_initOnce;
bool g_initOk = false;
std::atomic<bool> g_haveMainThread{false};
std::thread::id g_mainThread;

struct Item {
  WeakLife life;
  std::function<void()> task;
  bool quit = false;
  int exitCode = 0;
};

// One queue for the whole main thread, as a thread's message queue is: everything posted
// arrives in the order it was posted, whichever window it is for.
std::mutex g_queueLock;
std::deque<Item> g_queue;
bool g_drainScheduled = false;

std::mutex g_lifeLock;
std::unordered_map<HWND, WeakLife> g_lives;

// Main thread only.
GMainLoop* g_loop = nullptr;
bool g_quitPending = false;
int g_quitCode = 0;

void Deliver(Item& item) {
  if (item.quit) {
    g_quitPending = true;
    g_quitCode = item.exitCode;
    if (g_loop) g_main_loop_quit(g_loop);
    return;
  }
  Life life = item.life.lock();
  if (!life || !*life) return;
  item.task();
}

gboolean Drain(gpointer) {
  // Only what was queued when this pass began: a window that posts to itself on every
  // message must not keep the toolkit from drawing and handling input.
  size_t n;
  {
    std::lock_guard<std::mutex> g(g_queueLock);
    n = g_queue.size();
  }
  for (size_t i = 0; i < n; ++i) {
    Item item;
    {
      std::lock_guard<std::mutex> g(g_queueLock);
      if (g_queue.empty()) break;
      item = std::move(g_queue.front());
      g_queue.pop_front();
    }
    Deliver(item);
  }
  std::lock_guard<std::mutex> g(g_queueLock);
  if (g_queue.empty()) {
    g_drainScheduled = false;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void Push(Item item) {
  std::lock_guard<std::mutex> g(g_queueLock);
  g_queue.push_back(std::move(item));
  if (!g_drainScheduled) {
    g_drainScheduled = true;
    // Attaches to the default main context and wakes it from any thread. It may run again
    // inside one of its own messages: a nested loop there must go on delivering what is
    // posted, as modal loops always did.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_can_recurse(source, TRUE);
    g_source_set_callback(source, Drain, nullptr, nullptr);
    g_source_attach(source, nullptr);
    g_source_unref(source);
  }
}

}  // namespace

bool EnsureToolkit() {
  std::call_once(g_initOnce, [] {
    g_mainThread = std::this_thread::get_id();
    g_haveMainThread = true;
    // Names the program to the desktop (window class, recent files) unless it has.
    if (!g_get_prgname()) {
      std::string exe = os::ToUtf8(os::GetExecutablePath());
      g_set_prgname(exe.substr(exe.find_last_of('/') + 1).c_str());
    }
    g_initOk = gtk_init_check();
    if (!g_initOk) os::DebugOutput(L"winlib: no display, the window toolkit cannot start");
  });
  return g_initOk;
}

bool OnMainThread() {
  return g_haveMainThread && std::this_thread::get_id() == g_mainThread;
}

void PostTask(WeakLife life, std::function<void()> task) {
  Item item;
  item.life = std::move(life);
  item.task = std::move(task);
  Push(std::move(item));
}

void RegisterLife(HWND hwnd, const Life& life) {
  std::lock_guard<std::mutex> g(g_lifeLock);
  g_lives[hwnd] = life;
}

void UnregisterLife(HWND hwnd) {
  std::lock_guard<std::mutex> g(g_lifeLock);
  g_lives.erase(hwnd);
}

bool PostWindowTask(HWND hwnd, std::function<void()> task) {
  std::lock_guard<std::mutex> g(g_lifeLock);
  auto it = g_lives.find(hwnd);
  if (it == g_lives.end()) return false;
  Life life = it->second.lock();
  if (!life || !*life) return false;
  PostTask(life, std::move(task));
  return true;
}

bool IsLive(HWND hwnd) {
  std::lock_guard<std::mutex> g(g_lifeLock);
  auto it = g_lives.find(hwnd);
  if (it == g_lives.end()) return false;
  Life life = it->second.lock();
  return life && *life;
}

std::string Utf8(const std::wstring& s) { return os::ToUtf8(s); }
std::wstring Wide(const char* s) { return s ? os::FromUtf8(s) : std::wstring(); }

}  // namespace winlib::gtkimpl

namespace winlib {

int MessageLoop() {
  using namespace gtkimpl;
  EnsureToolkit();
  if (!g_quitPending) {
    GMainLoop* outer = g_loop;
    g_loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(g_loop);
    g_main_loop_unref(g_loop);
    g_loop = outer;
  }
  g_quitPending = false;
  return g_quitCode;
}

void PostQuitMessage(int exitCode) {
  gtkimpl::Item item;
  item.quit = true;
  item.exitCode = exitCode;
  gtkimpl::Push(std::move(item));
}

void RunOffMainThread(const std::function<void()>& work) {
  using namespace gtkimpl;
  GMainContext* context = g_main_context_default();
  // Only the thread that owns the main loop may turn it. Before the toolkit has started
  // (a program without windows) that is whichever thread gets the loop first.
  if ((g_haveMainThread && !OnMainThread()) || !g_main_context_acquire(context)) {
    work();
    return;
  }
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::thread worker([&work, context, loop] {
    work();
    // The loop quits on its own thread, from inside its run: it cannot miss this.
    GSource* done = g_idle_source_new();
    g_source_set_priority(done, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        done,
        [](gpointer l) {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        g_main_loop_ref(loop), reinterpret_cast<GDestroyNotify>(g_main_loop_unref));
    g_source_attach(done, context);
    g_source_unref(done);
  });
  g_main_loop_run(loop);
  worker.join();
  g_main_loop_unref(loop);
  g_main_context_release(context);
}

}  // namespace winlib
