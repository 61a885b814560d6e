/*
 * Starts one private X server and an openbox window manager for the whole test program, through a
 * gtest global environment, and gives tests helpers to turn the GLib main loop and to capture a
 * program's output. SetUp runs in a fixed order: the server comes first so later clients find it,
 * then the toolkit's per-user folders move into a temporary folder, then openbox is spawned and
 * polled until it announces itself on the root window. TearDown stops only openbox.
 */
#include "display.h"

#include "support/wait.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/xvfb_display.h"

extern char** environ;

namespace winlibtest {
namespace {

// Starts `argv[0]`, searched on PATH, with its standard output and error sent to /dev/null; -1
// when the spawn fails. The argument array must end with a null pointer, hence the last push.
pid_t Spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// A window manager that follows the EWMH convention sets _NET_SUPPORTING_WM_CHECK on the root
// window to one window id; reading exactly one item of type WINDOW counts as running. The buffer
// Xlib returns is freed whether or not it matched.
bool WindowManagerRunning(Display* display) {
  Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type;
  int format;
  unsigned long items, after;
  unsigned char* data = nullptr;
  bool found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False,
                                  XA_WINDOW, &type, &format, &items, &after, &data) == Success &&
               items == 1;
  if (data) XFree(data);
  return found;
}

class DisplayEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The server ends by itself once this process, its last client, has gone: the
    // toolkit keeps its connection until the very end.
    ASSERT_NO_THROW(xvfb_ = std::make_unique<testsupport::XvfbDisplay>(1280, 1024, true));
    // What the toolkit remembers (recent files, settings) stays out of the user's home.
    home_ = std::make_unique<testsupport::TempDir>("winlib-home");
    // Each variable gets its own subfolder, so nothing the toolkit stores lands in the real home.
    for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
      std::string dir = home_->file(var);
      mkdir(dir.c_str(), 0700);
      setenv(var, dir.c_str(), 1);
    }
    setenv("GSETTINGS_BACKEND", "memory", 1);

    wm_ = Spawn({"openbox", "--sm-disable"});
    ASSERT_GT(wm_, 0) << "openbox could not be started";
    Display* x = XOpenDisplay(xvfb_->display().c_str());
    ASSERT_NE(x, nullptr);
    // Polled every 20 ms for up to 30 s: openbox needs a moment after its spawn to claim the
    // display.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool running = false;
    while (!(running = WindowManagerRunning(x)) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    XCloseDisplay(x);
    ASSERT_TRUE(running) << "openbox did not take over the display";
  }

  // SIGTERM, then waitpid, so the window manager is reaped and leaves no zombie.
  void TearDown() override {
    if (wm_ > 0) {
      kill(wm_, SIGTERM);
      waitpid(wm_, nullptr, 0);
    }
  }

 private:
  std::unique_ptr<testsupport::XvfbDisplay> xvfb_;
  std::unique_ptr<testsupport::TempDir> home_;
  pid_t wm_ = -1;
};

}  // namespace

bool RegisterDisplayEnvironment() {
  // A function-local static runs the lambda once, even when several test files call this, so the
  // environment is added only once.
  static bool registered = [] {
    ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);
    return true;
  }();
  return registered;
}

bool RunUntil(const std::function<bool()>& done, int timeoutMs) {
  return testsupport::RunLoopUntil(done, std::chrono::milliseconds(timeoutMs));
}

// Reads the command's output in 256-byte chunks until end of file. Any nonzero exit status empties
// the result, so callers cannot tell a failed program from one that printed nothing.
std::string RunProgram(const std::string& commandLine) {
  std::string out;
  FILE* f = popen(commandLine.c_str(), "r");
  if (!f) return out;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  if (pclose(f) != 0) out.clear();
  return out;
}

}  // namespace winlibtest
