/*
 * Runs the real client end to end under a private X display. Desktop brings up that display with
 * openbox and a session bus, reads client windows, geometry and pixels through Xlib, and drives
 * the pointer through xdotool. ClientApp lays out a private copy of the client with its own home,
 * config, cache, runtime and temp folders; Environment builds the whole environment a
 * ClientProcess is spawned with. ClientProcess starts the client in its work folder with output in
 * a numbered log, reaps it on demand and ends it when destroyed. ServiceStandIn wraps each page in
 * a small script library whose reports arrive as POSTs to /report, and ClientTest prints those
 * requests and the client logs after a failed test.
 */
#include "e2e/client_harness.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <thread>

#include "support/shell_recorder.h"
#include "support/wait.h"

// Handed to posix_spawnp when no environment is given, so the child inherits this process's
// environment.
extern char** environ;

namespace e2e {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  return testsupport::WaitUntil(done, bound);
}

namespace {

// The pointers point into `strings`, which must outlive the result and not change size; the
// trailing null ends the array as exec expects.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Spawns `argv` with its output in `logFile` (or /dev/null), in `cwd` when given.
pid_t Spawn(std::vector<std::string> argv, const std::string& logFile, const std::string& cwd = "",
            std::vector<std::string>* env = nullptr) {
  // The child's stdin is /dev/null and stdout is appended to the log; fd 1 is opened before the
  // dup2, so stderr lands in the same file.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = logFile.empty() ? "/dev/null" : logFile;
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // Only the child changes folder; the test process keeps its own working directory.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> args = Pointers(argv);
  std::vector<char*> envp;
  if (env) envp = Pointers(*env);
  pid_t pid = -1;
  // args[0] is looked up on PATH; any failure is reported as -1.
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env ? envp.data() : environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Follows the shell convention for signals, e.g. SIGKILL (9) gives 137; a status that is neither
// exit nor signal gives nullopt.
std::optional<int> ExitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return std::nullopt;
}

// Waits for `pid` to end within `bound`; its exit code.
std::optional<int> WaitForChild(pid_t pid, std::chrono::milliseconds bound) {
  // waitpid with WNOHANG returns 0 while the child runs; any other result ends the wait, but only
  // r == pid sets a code, so an error or a timeout leaves nullopt.
  std::optional<int> code;
  WaitUntil(
      [&] {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) code = ExitCode(status).value_or(-1);
        return r != 0;
      },
      bound);
  return code;
}

}  // namespace

// Returns -1 when the program cannot be started or does not finish within bound; in the latter
// case it is killed and reaped so no zombie is left.
int RunProgram(const std::vector<std::string>& argv, std::string* output, std::chrono::milliseconds bound) {
  testsupport::TempDir dir("quenda-run");
  const std::string log = dir.file("out");
  pid_t pid = Spawn(argv, log);
  if (pid <= 0) return -1;
  std::optional<int> code = WaitForChild(pid, bound);
  if (!code) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  if (output) *output = testsupport::ReadTextFile(log);
  return code.value_or(-1);
}

// E.g. {x 10, y 20, 800 by 572} gives "800x572+10+20".
std::string ToString(const Geometry& g) {
  return std::to_string(g.width) + "x" + std::to_string(g.height) + "+" + std::to_string(g.x) + "+" +
         std::to_string(g.y);
}

// ---- Desktop -------------------------------------------------------------------------------

namespace {

// Accepts only format-32 properties of the requested type and reads up to 4096 items; on failure
// `out` is left untouched and false returned.
bool ReadCardinals(Display* x, unsigned long window, const char* property, Atom type,
                   std::vector<unsigned long>& out) {
  Atom actualType;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom atom = XInternAtom(x, property, False);
  const bool ok = XGetWindowProperty(x, window, atom, 0, 4096, False, type, &actualType, &format, &items,
                                     &after, &data) == Success &&
                  data && format == 32;
  if (ok) {
    auto* values = reinterpret_cast<unsigned long*>(data);  // 32-bit items come as longs
    out.assign(values, values + items);
  }
  if (data) XFree(data);
  return ok;
}

// Errors about windows that went away between two requests are expected here.
int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

Desktop::Desktop() : xvfb_(kWidth, kHeight) {
  x_ = XOpenDisplay(xvfb_.display().c_str());
  if (!x_) throw std::runtime_error("cannot connect to the private display");
  // Installed for the whole connection, so X errors never abort the test process.
  XSetErrorHandler(IgnoreXErrors);
  wm_ = Spawn({"openbox", "--sm-disable"}, "");
  if (wm_ <= 0) throw std::runtime_error("openbox could not be started");
  std::vector<unsigned long> check;
  // The display counts as managed once the root window names exactly one supporting window manager
  // check window.
  const bool managed = WaitUntil([&] {
    return ReadCardinals(x_, DefaultRootWindow(x_), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, check) &&
           check.size() == 1;
  });
  if (!managed) throw std::runtime_error("openbox did not take over the display");

  // The socket file's existence is awaited so no client tries to connect before the bus listens.
  const std::string socket = busDir_.path() + "/bus";
  busAddress_ = "unix:path=" + socket;
  bus_ = Spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + busAddress_}, "");
  if (bus_ <= 0 || !WaitUntil([&] { return std::filesystem::exists(socket); }))
    throw std::runtime_error("the session bus could not be started");
}

// Each child gets SIGTERM and ten seconds, then SIGKILL; both paths reap it.
Desktop::~Desktop() {
  for (pid_t child : {wm_, bus_}) {
    if (child <= 0) continue;
    kill(child, SIGTERM);
    if (!WaitForChild(child, std::chrono::seconds(10))) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
  }
  if (x_) XCloseDisplay(x_);
}

unsigned long Desktop::ClientWindow(pid_t pid) {
  const std::vector<unsigned long> windows = ClientWindows(pid);
  // The first matching window in the window manager's client list order; 0 when the process has
  // none.
  return windows.empty() ? 0 : windows.front();
}

// Windows with no single _NET_WM_PID value are skipped, as are all windows if the root has no
// client list.
std::vector<unsigned long> Desktop::ClientWindows(pid_t pid) {
  std::vector<unsigned long> clients, found;
  if (!ReadCardinals(x_, DefaultRootWindow(x_), "_NET_CLIENT_LIST", XA_WINDOW, clients)) return found;
  for (unsigned long w : clients) {
    std::vector<unsigned long> owner;
    if (ReadCardinals(x_, w, "_NET_WM_PID", XA_CARDINAL, owner) && owner.size() == 1 &&
        static_cast<pid_t>(owner[0]) == pid)
      found.push_back(w);
  }
  return found;
}

// The size comes from the window's attributes and its position from translating its own (0, 0) to
// root coordinates, so it is the client area, not the frame; a zero window gives nullopt.
std::optional<Geometry> Desktop::GetGeometry(unsigned long window) {
  XWindowAttributes attrs;
  if (!window || !XGetWindowAttributes(x_, window, &attrs)) return std::nullopt;
  int rootX = 0, rootY = 0;
  Window child;
  if (!XTranslateCoordinates(x_, window, DefaultRootWindow(x_), 0, 0, &rootX, &rootY, &child))
    return std::nullopt;
  return Geometry{rootX, rootY, attrs.width, attrs.height};
}

// Reads from the root window, so it returns whatever is on screen there; packs each pixel as
// 0xRRGGBB and returns an empty vector when the image cannot be read.
std::vector<uint32_t> Desktop::Grab(int x, int y, int width, int height) {
  std::vector<uint32_t> pixels;
  XImage* image = XGetImage(x_, DefaultRootWindow(x_), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!image) return pixels;
  pixels.reserve(static_cast<size_t>(width) * height);
  for (int row = 0; row < height; ++row)
    for (int col = 0; col < width; ++col) {
      const unsigned long p = XGetPixel(image, col, row);
      // Xvfb's 24-bit visual: 8 bits a channel at the positions of its masks.
      auto channel = [&](unsigned long mask) {
        int shift = 0;
        while (mask && !(mask & 1)) mask >>= 1, ++shift;
        return static_cast<uint32_t>((p >> shift) & 0xFF);
      };
      pixels.push_back(channel(image->red_mask) << 16 | channel(image->green_mask) << 8 |
                       channel(image->blue_mask));
    }
  XDestroyImage(image);
  return pixels;
}

bool Desktop::Xdotool(const std::vector<std::string>& args) {
  // env sets DISPLAY for xdotool alone, leaving this process's environment untouched; success
  // means exit code 0.
  std::vector<std::string> argv = {"env", "DISPLAY=" + display(), "xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv) == 0;
}

bool Desktop::Click(int x, int y) {
  return Xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
}

bool Desktop::MovePointer(int x, int y) {
  return Xdotool({"mousemove", std::to_string(x), std::to_string(y)});
}

// ---- ClientApp -------------------------------------------------------------------------------

ClientApp::ClientApp() {
  // Every folder lies under root_, so each ClientApp is fully separate from any other.
  appDir_ = root_.file("app");
  exe_ = appDir_ + "/quenda";
  home_ = root_.file("home");
  configHome_ = home_ + "/.config";
  cacheHome_ = home_ + "/.cache";
  workDir_ = root_.file("work");
  runtimeDir_ = root_.file("run");
  tmpDir_ = root_.file("tmp");
  for (const std::string& dir : {appDir_, home_, configHome_, cacheHome_, workDir_, runtimeDir_, tmpDir_})
    fs::create_directories(dir);
  // Replaces the mode with owner-only access, as the XDG runtime folder is expected to have.
  fs::permissions(runtimeDir_, fs::perms::owner_all, fs::perm_options::replace);

  // A copy, not a link: the client finds its folder through /proc/self/exe, which names
  // the link's target.
  const fs::path built(QUENDA_CLIENT_EXE);
  fs::copy_file(built, exe_);
  fs::copy(built.parent_path() / "webext", appDir_ + "/webext", fs::copy_options::recursive);
  if (fs::exists(built.parent_path() / "quenda.png"))
    fs::copy_file(built.parent_path() / "quenda.png", appDir_ + "/quenda.png");

  // The recording desktop handler answers "open" for this user too.
  const testsupport::ShellRecorder& recorder = testsupport::ShellRecorder::Instance();
  // Gives this user's home the same association file as the recorder, so "open" requests reach it.
  fs::copy_file(recorder.root() + "/config/mimeapps.list", configHome_ + "/mimeapps.list");
}

std::string ClientApp::launcherPath() const { return desktopDir() + "/Corvella模版.desktop"; }

void ClientApp::WriteConfig(const std::string& text) const {
  testsupport::WriteTextFile(appDir_ + "/config.ini", text);
}

std::vector<std::string> ClientApp::Environment(const Desktop& desktop,
                                                const std::string& serviceHost) const {
  const char* path = std::getenv("PATH");
  // Built from scratch rather than inherited: only PATH and the sanitizer options below come from
  // the test process.
  std::vector<std::string> env = {
      std::string("PATH=") + (path ? path : "/usr/bin:/bin"),
      "DISPLAY=" + desktop.display(),
      "HOME=" + home_,
      "XDG_CONFIG_HOME=" + configHome_,
      "XDG_DATA_HOME=" + testsupport::ShellRecorder::Instance().root() + "/data",
      "XDG_CACHE_HOME=" + cacheHome_,
      "XDG_RUNTIME_DIR=" + runtimeDir_,
      "TMPDIR=" + tmpDir_,
      "LANG=C.UTF-8",
      "QUENDA_SERVICE_HOST=" + serviceHost,
      "QUENDA_DEBUG=1",
      "GDK_BACKEND=x11",
      // The desktop's own session bus and no accessibility bus: nothing may outlive the
      // test.
      "GTK_A11Y=none",
      "NO_AT_BRIDGE=1",
      "DBUS_SESSION_BUS_ADDRESS=" + desktop.busAddress(),
      "GSETTINGS_BACKEND=memory",
  };
  // Sanitizer settings pass through so an instrumented client behaves as the test run asks.
  for (const char* pass : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* v = std::getenv(pass)) env.push_back(std::string(pass) + "=" + v);
  return env;
}

// ---- ClientProcess -------------------------------------------------------------------------

ClientProcess::ClientProcess(const ClientApp& app, const std::vector<std::string>& args,
                             const std::vector<std::string>& env) {
  // Shared by every launch in the process, so logs are numbered client-1.log, client-2.log and so
  // on, and TearDown finds them by that prefix.
  static int runs = 0;
  log_ = app.root() + "/client-" + std::to_string(++runs) + ".log";
  std::vector<std::string> argv = {app.exe()};
  argv.insert(argv.end(), args.begin(), args.end());
  // Copied because Spawn takes non-const strings to point into.
  std::vector<std::string> envCopy = env;
  pid_ = Spawn(argv, log_, app.workDir(), &envCopy);
  if (pid_ <= 0) throw std::runtime_error("the client could not be started");
}

ClientProcess::~ClientProcess() { Terminate(); }

// Once the exit code is cached, later calls return true without waitpid; interrupted waits are
// retried, and a non-blocking call returns false while the child runs.
bool ClientProcess::Reap(bool block) {
  if (exit_) return true;
  int status = 0;
  pid_t r;
  while ((r = waitpid(pid_, &status, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
  }
  if (r != pid_) return false;
  exit_ = ExitCode(status).value_or(-1);
  return true;
}

// nullopt when the client has not ended within bound.
std::optional<int> ClientProcess::WaitForExit(std::chrono::milliseconds bound) {
  WaitUntil([&] { return Reap(false); }, bound);
  return exit_;
}

bool ClientProcess::Running() { return !Reap(false); }

void ClientProcess::Terminate() {
  // A client never started or already reaped is left alone; otherwise SIGTERM, twenty seconds,
  // then SIGKILL with a blocking reap.
  if (pid_ <= 0 || Reap(false)) return;
  kill(pid_, SIGTERM);
  if (!WaitForExit(std::chrono::seconds(20))) {
    kill(pid_, SIGKILL);
    Reap(true);
  }
}

std::string ClientProcess::Output() const { return testsupport::ReadTextFile(log_); }

// ---- the client's web processes ----------------------------------------------------------

// The parent of every process there is, read from /proc/<pid>/stat (the command name in
// parentheses may itself hold spaces and parentheses, so the fields are read after the
// last one).
namespace {

// Non-numeric entries, unreadable or short stat files and zombies are skipped.
std::map<pid_t, pid_t> Parents() {
  std::map<pid_t, pid_t> parents;
  std::error_code ec;
  for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const std::string stat = testsupport::ReadTextFile(e.path().string() + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    // ") S 1234 ...": state, then the parent.
    if (stat[close + 2] == 'Z') continue;  // ended, not yet collected
    parents[std::stoi(name)] = std::stoi(stat.substr(close + 4));
  }
  return parents;
}

}  // namespace

// A process counts when `client` is found among its ancestors, the walk stopping at pid 1 or at a
// parent not in the map, and its program file is named WebKitWebProcess.
std::vector<pid_t> WebProcesses(pid_t client) {
  const std::map<pid_t, pid_t> parents = Parents();
  std::vector<pid_t> found;
  for (const auto& [pid, parent] : parents) {
    bool below = false;
    for (pid_t p = parent; p > 1 && !below; ) {
      below = p == client;
      auto up = parents.find(p);
      p = up == parents.end() ? 0 : up->second;
    }
    if (!below) continue;
    const std::string cmdline = testsupport::ReadTextFile("/proc/" + std::to_string(pid) + "/cmdline");
    const std::string program = cmdline.substr(0, cmdline.find('\0'));
    if (std::filesystem::path(program).filename() == "WebKitWebProcess") found.push_back(pid);
  }
  return found;
}

// ---- ServiceStandIn ------------------------------------------------------------------------

namespace {

// Every page's small library: `report(o)` posts o to /report with a running number n;
// `call` and `subscribe` are the bridge's two functions in the shape the service's pages
// use them.
constexpr char kPagePrelude[] = R"JS(
var reportCount = 0;
function report(o) {
  o.n = ++reportCount;
  return fetch('/report', {method: 'POST', headers: {'Content-Type': 'application/json'},
                           body: JSON.stringify(o), keepalive: true, cache: 'no-store'})
      .catch(function () {});
}
function call(module, fnName, params, onSuccess) {
  return external.CallRequest({module: module, fnName: fnName, params: JSON.stringify(params || {}),
                               onSuccess: onSuccess || function () {}, onFailure: function () {}});
}
function subscribe(fnName, handler, onSuccess) {
  return external.RegisterRequest({fnName: fnName, params: '{}', registerFunc: handler,
                                   onSuccess: onSuccess || function () {}, onFailure: function () {}});
}
report({kind: 'loaded', href: location.href, bridge: typeof external.CallRequest});
)JS";

}  // namespace

// Every POST to /report is accepted with an empty answer; the bodies are read back by Reports.
ServiceStandIn::ServiceStandIn() { server_.ServePost("/report", ""); }

void ServiceStandIn::AddPage(const std::string& path, const std::string& script,
                             const std::string& background) {
  // The prelude runs before the page's own script, so `report`, `call` and `subscribe` are defined
  // by then.
  std::string html =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>e2e</title></head>"
      "<body style=\"margin:0;height:100vh;background:" +
      background + "\"><script>" + kPagePrelude + script + "</script></body></html>";
  server_.Serve(path, std::move(html), 200, "text/html; charset=utf-8");
}

void ServiceStandIn::AddFile(const std::string& path, std::string body) {
  server_.Serve(path, std::move(body));
}

void ServiceStandIn::Start() {
  // verdict_ is read here, so a verdict set after Start is not served.
  server_.ServePost("/soft/version", verdict_);
  server_.Start();
}

// Bodies that are not JSON are skipped rather than failing the search.
std::vector<nlohmann::json> ServiceStandIn::Reports() const {
  std::vector<nlohmann::json> out;
  for (const testsupport::RecordedRequest& r : server_.requests())
    if (r.method == "POST" && r.path == "/report") {
      nlohmann::json j = nlohmann::json::parse(r.body, nullptr, false);
      if (!j.is_discarded()) out.push_back(std::move(j));
    }
  return out;
}

std::vector<nlohmann::json> ServiceStandIn::Reports(const std::string& kind) const {
  std::vector<nlohmann::json> out;
  for (nlohmann::json& j : Reports())
    if (j.value("kind", "") == kind) out.push_back(std::move(j));
  return out;
}

std::optional<nlohmann::json> ServiceStandIn::WaitForReport(
    const std::function<bool(const nlohmann::json&)>& match, std::chrono::milliseconds bound) const {
  // The server counts a request before its body has been read, so a new report is
  // looked for in the bodies rather than waited for by the count.
  std::optional<nlohmann::json> found;
  // Returns the first matching report in request order, or nullopt after bound.
  WaitUntil(
      [&] {
        for (nlohmann::json& j : Reports())
          if (match(j)) {
            found = std::move(j);
            return true;
          }
        return false;
      },
      bound);
  return found;
}

std::optional<nlohmann::json> ServiceStandIn::WaitForReport(const std::string& kind,
                                                            std::chrono::milliseconds bound) const {
  return WaitForReport([&](const nlohmann::json& j) { return j.value("kind", "") == kind; }, bound);
}

// ---- ClientTest ------------------------------------------------------------------------------

void ClientTest::SetUp() { testsupport::ShellRecorder::Instance().Clear(); }

void ClientTest::TearDown() {
  // Passing tests print nothing.
  if (!HasFailure()) return;
  std::fprintf(stderr, "---- requests to the service ----\n");
  for (const testsupport::RecordedRequest& r : service_.server().requests())
    std::fprintf(stderr, "%s %s %.200s\n", r.method.c_str(), r.target.c_str(), r.body.c_str());
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(app_.root(), ec)) {
    const std::string name = e.path().filename().string();
    // rfind at position 0 is a starts-with test, picking out the client-N.log files.
    if (name.rfind("client-", 0) == 0)
      std::fprintf(stderr, "---- %s ----\n%s\n", name.c_str(),
                   testsupport::ReadTextFile(e.path().string()).c_str());
  }
}

}  // namespace e2e
