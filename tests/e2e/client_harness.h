// What the end-to-end tests run the real client in: a private X display with a window
// manager, a temporary application folder holding a copy of the built client with its
// own config.ini and per-user folders, the client as a child process, and a loopback
// stand-in for the service whose pages report what they see back to it.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/xvfb_display.h"

typedef struct _XDisplay Display;

namespace e2e {

// Generous: the machine is shared and a web process may take a while to come up.
inline constexpr std::chrono::seconds kBound{60};

// Looks at `done` every few milliseconds until it holds or `bound` has passed.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = kBound);

// Runs a program to its end (at most `bound`); its exit code, or -1.
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr,
               std::chrono::milliseconds bound = kBound);

// ---- the display -------------------------------------------------------------------------

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Geometry&) const = default;
};
std::string ToString(const Geometry& g);

// Xvfb on a display of its own with openbox managing it (maximising and moving need a
// window manager). The test keeps a connection of its own to look at windows and pixels.
class Desktop {
 public:
  static constexpr int kWidth = 1280;
  static constexpr int kHeight = 1024;

  Desktop();  // throws std::runtime_error
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  const std::string& display() const { return xvfb_.display(); }
  // A session bus of this desktop's own, as a user's session has one: the engine's
  // sandbox hands it to the web processes through a proxy.
  const std::string& busAddress() const { return busAddress_; }

  // The managed top-level window that process `pid` shows; 0 while there is none.
  unsigned long ClientWindow(pid_t pid);
  // Every managed top-level window of process `pid`.
  std::vector<unsigned long> ClientWindows(pid_t pid);
  // Where the window is on the screen and how large; nullopt once it is gone.
  std::optional<Geometry> GetGeometry(unsigned long window);

  // Screen pixels as 0xRRGGBB, row by row.
  std::vector<uint32_t> Grab(int x, int y, int width, int height);

  // xdotool on this display: real pointer motion and presses.
  bool Xdotool(const std::vector<std::string>& args);
  // Clicks the first button at a screen position.
  bool Click(int x, int y);
  // Parks the pointer where it hovers over nothing of interest.
  bool MovePointer(int x, int y);

 private:
  testsupport::XvfbDisplay xvfb_;
  testsupport::TempDir busDir_{"quenda-e2e-bus"};
  std::string busAddress_;
  pid_t wm_ = -1;
  pid_t bus_ = -1;
  Display* x_ = nullptr;
};

// ---- the application folder ----------------------------------------------------------------

// A copy of the built client (executable, web-process module folder, icon) in a
// temporary application folder, with a home, XDG folders, a runtime folder (where the
// instance lock lives) and a current folder of its own. Nothing is shared with another
// test or with the user running the tests.
class ClientApp {
 public:
  ClientApp();

  const std::string& root() const { return root_.path(); }
  const std::string& appDir() const { return appDir_; }
  const std::string& exe() const { return exe_; }
  const std::string& home() const { return home_; }
  const std::string& configHome() const { return configHome_; }
  const std::string& workDir() const { return workDir_; }
  std::string desktopDir() const { return home_ + "/Desktop"; }
  std::string launcherPath() const;
  // The default download folder beside the executable.
  std::string downloadDir() const { return appDir_ + "/Downloads"; }

  // config.ini beside the executable.
  void WriteConfig(const std::string& text) const;
  // The client's environment, the service at `serviceHost`.
  std::vector<std::string> Environment(const Desktop& desktop, const std::string& serviceHost) const;

 private:
  testsupport::TempDir root_{"quenda-e2e"};
  std::string appDir_, exe_, home_, configHome_, workDir_, runtimeDir_, cacheHome_, tmpDir_;
};

// ---- the client process ------------------------------------------------------------------

class ClientProcess {
 public:
  // Starts the copy in `app` with `args`, in the app's current folder, with `env` only.
  // What it prints goes to a log file in the app's temporary folder.
  ClientProcess(const ClientApp& app, const std::vector<std::string>& args,
                const std::vector<std::string>& env);
  // A client still running is asked to end, then ended.
  ~ClientProcess();
  ClientProcess(const ClientProcess&) = delete;
  ClientProcess& operator=(const ClientProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The exit code once it has ended (128 + signal when a signal ended it); nullopt while
  // it still runs after `bound`.
  std::optional<int> WaitForExit(std::chrono::milliseconds bound = kBound);
  bool Running();
  // Ends it with SIGTERM (SIGKILL if it does not go) and waits for it.
  void Terminate();
  // What it printed so far (debug output included).
  std::string Output() const;

 private:
  bool Reap(bool block);
  pid_t pid_ = -1;
  std::optional<int> exit_;
  std::string log_;
};

// The live web processes (not the network process) below the client `client`.
std::vector<pid_t> WebProcesses(pid_t client);

// ---- the service stand-in --------------------------------------------------------------------

// A loopback server in the service's place: the version query answers `verdict`, pages
// registered with AddPage carry a small script library (`report`, `call`, `register`)
// and report to POST /report, which the test reads back.
class ServiceStandIn {
 public:
  ServiceStandIn();

  // What the version query answers (before Start); "1" unless set.
  void SetVerdict(std::string verdict) { verdict_ = std::move(verdict); }

  // Before Start. `script` runs once the page has loaded; the page's background is
  // `background` (CSS colour), so that it shows on screen.
  void AddPage(const std::string& path, const std::string& script, const std::string& background = "#000000");
  void AddFile(const std::string& path, std::string body);
  void Start();

  testsupport::TestServer& server() { return server_; }
  const testsupport::TestServer& server() const { return server_; }
  std::string base() const { return server_.base(); }
  std::string url(const std::string& path) const { return server_.url(path); }
  size_t CountRequests(const std::string& path) const { return server_.CountRequests(path); }

  // What the pages reported, in the order the reports arrived.
  std::vector<nlohmann::json> Reports() const;
  std::vector<nlohmann::json> Reports(const std::string& kind) const;
  // The first report that `match` accepts; nullopt when none came within `bound`.
  std::optional<nlohmann::json> WaitForReport(const std::function<bool(const nlohmann::json&)>& match,
                                              std::chrono::milliseconds bound = kBound) const;
  std::optional<nlohmann::json> WaitForReport(const std::string& kind,
                                              std::chrono::milliseconds bound = kBound) const;

 private:
  testsupport::TestServer server_;
  std::string verdict_ = "1";
};

// ---- the fixture ---------------------------------------------------------------------------

// A display, an application folder and a service of the test's own. Client logs are
// printed when the test fails.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::vector<std::string> Env() const { return app_.Environment(desktop_, service_.base()); }
  std::unique_ptr<ClientProcess> Launch(const std::vector<std::string>& args = {}) {
    return std::make_unique<ClientProcess>(app_, args, Env());
  }
  // config.ini whose "Url" is the service's `path` (once the service has started).
  void StartAt(const std::string& path) const {
    EXPECT_NE(service_.server().port(), 0) << "the service has no address yet";
    app_.WriteConfig("[Config]\nUrl=" + service_.url(path) + "\n");
  }

  Desktop desktop_;
  ClientApp app_;
  ServiceStandIn service_;
};

}  // namespace e2e
