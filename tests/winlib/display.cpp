#include "display.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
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

extern char** environ;

namespace winlibtest {
namespace {

pid_t Spawn(const std::vector<std::string>& argv, int keepFd) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  (void)keepFd;  // inherited: it is not close-on-exec
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void Stop(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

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
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // -displayfd: the server picks a free display and writes its number once it accepts
    // connections, so there is nothing to guess and nothing to wait for blindly.
    xvfb_ = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24",
                   "-nolisten", "tcp", "-noreset"},
                  fds[1]);
    close(fds[1]);
    ASSERT_GT(xvfb_, 0) << "Xvfb could not be started";
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, 30000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not report its display";
    std::string display = ":" + number;
    setenv("DISPLAY", display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("GDK_BACKEND", "x11", 1);
    setenv("GTK_A11Y", "none", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    // What the toolkit remembers (recent files, settings) stays out of the user's home.
    home_ = std::make_unique<testsupport::TempDir>("winlib-home");
    for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
      std::string dir = home_->file(var);
      mkdir(dir.c_str(), 0700);
      setenv(var, dir.c_str(), 1);
    }
    setenv("GSETTINGS_BACKEND", "memory", 1);
    // No session bus: GLib would otherwise start one for the display, and it would
    // outlive the test.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home_->file("no-bus")).c_str(), 1);

    wm_ = Spawn({"openbox", "--sm-disable"}, -1);
    ASSERT_GT(wm_, 0) << "openbox could not be started";
    Display* x = XOpenDisplay(display.c_str());
    ASSERT_NE(x, nullptr);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool running = false;
    while (!(running = WindowManagerRunning(x)) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    XCloseDisplay(x);
    ASSERT_TRUE(running) << "openbox did not take over the display";
  }

  void TearDown() override {
    Stop(wm_);
    Stop(xvfb_);
  }

 private:
  pid_t xvfb_ = -1;
  pid_t wm_ = -1;
  std::unique_ptr<testsupport::TempDir> home_;
};

}  // namespace

bool RegisterDisplayEnvironment() {
  static bool registered = [] {
    ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);
    return true;
  }();
  return registered;
}

bool RunUntil(const std::function<bool()>& done, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Wakes the loop now and then, so the condition is looked at even when nothing happens.
  guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = true;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ok = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return ok;
}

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
