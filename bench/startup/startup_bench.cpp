// Cold start and memory of the client, side by side with two programs that open the same
// page: WebKitGTK's MiniBrowser (the same engine in a plain window) and Chromium in --app
// mode. Every start gets an empty profile and its own demo service, on one private X
// server with a window manager; the first round warms the file cache and is not counted.
//
// Measured from just before the program is started:
//   load   the start page's load event (the page posts it to the demo service with the
//          time it happened)
//   shown  the first screen grab that holds the page's pixels (its orange logo)
//   memory proportional set size (PSS) summed over every process the program started,
//          two seconds after both, and the plain resident size (RSS) beside it
//   window (the client only) its window mapped on the screen
//
// The client runs twice over: with the demo service answering its version query, and
// with that query sent to a port that accepts the connection and never answers (the page
// still comes from the demo service), where the query's own bound decides the window.
//
// Prints medians and ratios; never fails (a missing peer is reported and left out).
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <httplib.h>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/xvfb_display.h"
#include "tools/demo_process.h"

// Last: Xlib's macros (None, Success, Status) would clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

constexpr char kStartPath[] = "/mini/1-0-0-0-0-0-0.html?source=M-01&report=1";
constexpr int kScreenW = 1024, kScreenH = 768;
constexpr auto kPatience = std::chrono::seconds(60);
constexpr auto kSettle = std::chrono::seconds(2);

double MsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

int64_t WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool IsExecutable(const std::string& path) { return !path.empty() && access(path.c_str(), X_OK) == 0; }

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (IsExecutable(dir + "/" + name)) return dir + "/" + name;
  return {};
}

// ---- processes ------------------------------------------------------------------------------

// Starts a program in a process group of its own, so that everything it starts can be
// found, measured and stopped through the group.
pid_t SpawnGroup(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                 const std::string& logFile) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq) all[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
  }
  for (const auto& [k, v] : env) all[k] = v;
  std::vector<std::string> envText;
  for (const auto& [k, v] : all) envText.push_back(k + "=" + v);
  std::vector<char*> envp, argv;
  for (auto& s : envText) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argsCopy = args;
  for (auto& a : argsCopy) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return pid;
}

struct ProcInfo {
  pid_t pid;
  pid_t ppid;
  pid_t pgrp;
  char state;
  std::string name;
};

std::vector<ProcInfo> Processes() {
  std::vector<ProcInfo> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
    std::string text;
    if (!std::getline(f, text)) continue;
    const size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    ProcInfo p{};
    p.pid = std::atoi(e->d_name);
    p.name = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 2));
    rest >> p.state >> p.ppid >> p.pgrp;
    out.push_back(p);
  }
  closedir(d);
  return out;
}

// Orphans of a stopped program come back to this process (a subreaper): reap those of the
// group, and only those, so no other child's exit status is taken from its owner.
void ReapGroup(pid_t group) {
  for (const ProcInfo& p : Processes())
    if (p.pgrp == group && p.state == 'Z' && p.ppid == getpid()) waitpid(p.pid, nullptr, WNOHANG);
}

bool GroupAlive(pid_t group) {
  ReapGroup(group);
  for (const ProcInfo& p : Processes())
    if (p.pgrp == group && p.state != 'Z') return true;
  return false;
}

void StopGroup(pid_t group) {
  if (group <= 0) return;
  kill(-group, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (GroupAlive(group) && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (GroupAlive(group)) kill(-group, SIGKILL);
  waitpid(group, nullptr, 0);
  const auto reapDeadline = Clock::now() + std::chrono::seconds(5);
  while (GroupAlive(group) && Clock::now() < reapDeadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

struct Memory {
  double pssMiB = 0, rssMiB = 0;
  int processes = 0;
};

Memory GroupMemory(pid_t group, bool verbose) {
  Memory m;
  for (const ProcInfo& p : Processes()) {
    if (p.pgrp != group || p.state == 'Z') continue;
    std::ifstream f("/proc/" + std::to_string(p.pid) + "/smaps_rollup");
    double pss = 0, rss = 0;
    for (std::string line; std::getline(f, line);) {
      long kb = 0;
      if (std::sscanf(line.c_str(), "Pss: %ld kB", &kb) == 1) pss = kb / 1024.0;
      if (std::sscanf(line.c_str(), "Rss: %ld kB", &kb) == 1) rss = kb / 1024.0;
    }
    if (verbose) std::printf("      %-18s pid %-7d PSS %6.1f MiB  RSS %6.1f MiB\n", p.name.c_str(), p.pid, pss, rss);
    m.pssMiB += pss;
    m.rssMiB += rss;
    ++m.processes;
  }
  return m;
}

// ---- the screen -----------------------------------------------------------------------------

// Pixels of the page's logo (an orange to red gradient), also when a dialog dims the page.
// Browser frames and empty windows have none.
class ScreenProbe {
 public:
  explicit ScreenProbe(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {}
  ~ScreenProbe() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }

  int PagePixels() {
    XImage* img = XGetImage(dpy_, DefaultRootWindow(dpy_), 0, 0, kScreenW, kScreenH, AllPlanes, ZPixmap);
    if (!img) return 0;
    int count = 0;
    if (img->bits_per_pixel == 32 && img->red_mask == 0xff0000 && img->blue_mask == 0xff) {
      for (int y = 0; y < img->height; y += 2) {
        const auto* row = reinterpret_cast<const uint32_t*>(img->data + y * img->bytes_per_line);
        for (int x = 0; x < img->width; x += 2) {
          const int r = (row[x] >> 16) & 0xff, g = (row[x] >> 8) & 0xff, b = row[x] & 0xff;
          if (r >= 120 && r * 10 > g * 17 && r > 2 * b) ++count;
        }
      }
    }
    XDestroyImage(img);
    return count;
  }
  // Whether process `pid` has a top-level window that the window manager shows.
  bool HasWindow(pid_t pid) {
    for (Window w : Cardinals(DefaultRootWindow(dpy_), "_NET_CLIENT_LIST", XA_WINDOW)) {
      const std::vector<unsigned long> owner = Cardinals(w, "_NET_WM_PID", XA_CARDINAL);
      if (owner.size() == 1 && static_cast<pid_t>(owner[0]) == pid) return true;
    }
    return false;
  }

  // A quarter of the pixels is looked at: a few dozen hits are the logo, not noise.
  bool PageShown() { return PagePixels() >= 40; }

  bool WindowManagerRunning() {
    Atom check = XInternAtom(dpy_, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return false;
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(dpy_, DefaultRootWindow(dpy_), check, 0, 1, False, AnyPropertyType,
                                          &type, &format, &items, &after, &data) == Success &&
                       items > 0;
    if (data) XFree(data);
    return found;
  }

 private:
  std::vector<unsigned long> Cardinals(Window w, const char* property, Atom type) {
    std::vector<unsigned long> out;
    Atom name = XInternAtom(dpy_, property, True), actual;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    if (name != None && XGetWindowProperty(dpy_, w, name, 0, 4096, False, type, &actual, &format, &items, &after,
                                           &data) == Success && data && format == 32)
      out.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + items);
    if (data) XFree(data);
    return out;
  }

  Display* dpy_;
};

// A loopback port that takes connections (the kernel completes them) and never reads or
// answers: a service that has stalled.
class SilentPort {
 public:
  SilentPort() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 && listen(fd_, 16) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      base_ = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  }
  ~SilentPort() {
    if (fd_ >= 0) close(fd_);
  }
  const std::string& base() const { return base_; }

 private:
  int fd_;
  std::string base_;
};

// ---- contenders -----------------------------------------------------------------------------

struct Contender {
  std::string name;
  std::string program;
  bool isClient = false;
  bool isChromium = false;
  std::string missing;  // why it is left out, when it is
  bool stalledService = false;  // the client's version query goes to a SilentPort
};

struct Sample {
  bool ok = false;
  std::string error;
  double loadMs = 0, shownMs = 0;
  double controlMs = 0;  // the client's own word that it shows the browser control
  double windowMs = 0;   // the client's window mapped
  Memory memory;
};

std::optional<int64_t> LoadEventTime(const std::string& base) {
  httplib::Client c(base);
  c.set_connection_timeout(2);
  c.set_read_timeout(5);
  auto res = c.Get("/reports");
  if (!res || res->status != 200) return std::nullopt;
  const json reports = json::parse(res->body, nullptr, false);
  if (!reports.is_array()) return std::nullopt;
  for (const json& r : reports)
    if (r.value("kind", "") == "load" && r.contains("time") && r["time"].is_number())
      return r["time"].get<int64_t>();
  return std::nullopt;
}

// Two caches of the system's libraries live in the user's cache folder: media support's
// registry of its plug-ins, and the software renderer's compiled shaders. Both take seconds
// to rebuild in a new folder, and a user has them already: shared by every start here (the
// warm-up round fills them), they stay out of the measurement while each program's own
// profile and cache start empty.
std::string g_mediaRegistry;
std::string g_shaderCache;

bool FileContains(const std::string& path, const std::string& text) {
  std::ifstream f(path);
  std::stringstream all;
  all << f.rdbuf();
  return all.str().find(text) != std::string::npos;
}

Sample RunOnce(const Contender& who, ScreenProbe& screen, bool verbose) {
  Sample s;
  testsupport::TempDir home("quenda-bench-startup");
  for (const char* dir : {".config/quenda", ".cache", ".local/share", "tmp"})
    std::filesystem::create_directories(home.file(dir));
  mkdir(home.file("runtime").c_str(), 0700);

  demotest::DemoProcess service;
  const std::string url = service.baseUrl() + kStartPath;

  std::map<std::string, std::string> env = {
      {"HOME", home.path()},
      {"XDG_CONFIG_HOME", home.file(".config")},
      {"XDG_CACHE_HOME", home.file(".cache")},
      {"XDG_DATA_HOME", home.file(".local/share")},
      {"XDG_RUNTIME_DIR", home.file("runtime")},
      {"TMPDIR", home.file("tmp")},
      // The client runs its web processes without the engine's sandbox; so does its peer
      // on the same engine, or the two would not start the same processes.
      {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1"},
      {"GST_REGISTRY", g_mediaRegistry},
      {"MESA_SHADER_CACHE_DIR", g_shaderCache},
  };
  std::vector<std::string> args = {who.program};
  SilentPort silent;
  if (who.isClient) {
    env["QUENDA_SERVICE_HOST"] = who.stalledService ? silent.base() : service.baseUrl();
    env["QUENDA_DEBUG"] = "1";  // says when it shows its browser control
    testsupport::WriteTextFile(home.file(".config/quenda/registry.ini"),
                               "[SOFTWARE\\Corvella]\nwebsite=" + url + "\n");
  } else if (who.isChromium) {
    args.insert(args.end(), {"--app=" + url, "--user-data-dir=" + home.file("chromium"), "--no-first-run",
                             "--no-default-browser-check", "--disable-background-networking",
                             "--disable-component-update", "--password-store=basic", "--window-size=800,572"});
    // Chromium's sandbox refuses to run as root.
    if (geteuid() == 0) args.push_back("--no-sandbox");
  } else {
    args.push_back(url);
  }

  const int64_t wall0 = WallMs();
  const Clock::time_point t0 = Clock::now();
  const pid_t group = SpawnGroup(args, env, home.file("output.log"));
  if (group <= 0) {
    s.error = "could not be started";
    return s;
  }

  bool loaded = false, shown = false, control = !who.isClient, window = !who.isClient, ended = false;
  auto nextReportPoll = Clock::now();
  while (!(loaded && shown && control && window) && Clock::now() - t0 < kPatience) {
    if (!window && screen.HasWindow(group)) {
      s.windowMs = MsSince(t0);
      window = true;
    }
    if (!shown && screen.PageShown()) {
      s.shownMs = MsSince(t0);
      shown = true;
    }
    if (!control && FileContains(home.file("output.log"), "browser control shown")) {
      s.controlMs = MsSince(t0);
      control = true;
    }
    if (!loaded && Clock::now() >= nextReportPoll) {
      if (auto t = LoadEventTime(service.baseUrl())) {
        s.loadMs = static_cast<double>(*t - wall0);
        loaded = true;
      }
      nextReportPoll = Clock::now() + std::chrono::milliseconds(100);
    }
    if (waitpid(group, nullptr, WNOHANG) == group) {
      ended = true;
      break;
    }
    // Each look is a whole-screen copy out of the X server, which also draws the program:
    // often enough to place the moment, rarely enough not to hold the drawing up.
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  if (loaded && shown) {
    std::this_thread::sleep_for(kSettle);
    s.memory = GroupMemory(group, verbose);
    s.ok = true;
  } else {
    s.error = ended              ? "ended before the page was shown"
              : !loaded          ? "the page did not load in time"
                                 : "the page did not appear on screen in time";
  }
  StopGroup(group);
  // The next start must not find this one's pixels still on the screen.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (screen.PageShown() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!s.ok) {
    std::ifstream log(home.file("output.log"));
    std::string line, last;
    while (std::getline(log, line))
      if (!line.empty()) last = line;
    if (!last.empty()) s.error += " (last output: " + last.substr(0, 160) + ")";
  }
  return s;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Result {
  double load = 0, shown = 0, pss = 0, rss = 0;
  int runs = 0;
  int processes = 0;
};

Result Summarise(const std::vector<Sample>& samples) {
  std::vector<double> load, shown, pss, rss, procs;
  for (const Sample& s : samples) {
    if (!s.ok) continue;
    load.push_back(s.loadMs);
    shown.push_back(s.shownMs);
    pss.push_back(s.memory.pssMiB);
    rss.push_back(s.memory.rssMiB);
    procs.push_back(s.memory.processes);
  }
  return {Median(load), Median(shown), Median(pss), Median(rss), static_cast<int>(load.size()),
          static_cast<int>(Median(procs))};
}

void Usage() {
  std::puts(
      "startup_bench [--runs N] [--client PATH] [--minibrowser PATH] [--chromium PATH] [--verbose]\n"
      "Cold start to the start page's load event and to the page on screen, and memory after\n"
      "the load, of the client next to MiniBrowser and Chromium (--app). Medians of N runs\n"
      "(default 5) after one warm-up round.");
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  bool verbose = false;
  Contender client{"quenda", QUENDA_CLIENT, true, false, {}};
  Contender mini{"MiniBrowser", "/usr/lib/x86_64-linux-gnu/webkitgtk-6.0/MiniBrowser", false, false, {}};
  Contender chromium{"chromium --app", FindOnPath("chromium"), false, true, {}};
  Contender stalled{"quenda, stalled", QUENDA_CLIENT, true, false, {}, true};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--runs" && hasValue) runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--client" && hasValue) client.program = stalled.program = argv[++i];
    else if (a == "--minibrowser" && hasValue) mini.program = argv[++i];
    else if (a == "--chromium" && hasValue) chromium.program = argv[++i];
    else if (a == "--verbose") verbose = true;
    else {
      Usage();
      return 0;
    }
  }
  for (Contender* c : {&client, &stalled, &mini, &chromium})
    if (!IsExecutable(c->program)) c->missing = c->program.empty() ? "not installed" : c->program + " not found";
  if (!client.missing.empty()) {
    std::printf("startup: the client is not built (%s); nothing to measure\n", client.missing.c_str());
    return 0;
  }

  // Orphaned engine and browser processes come back here to be reaped.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  signal(SIGPIPE, SIG_IGN);

  std::optional<testsupport::XvfbDisplay> display;
  try {
    display.emplace(kScreenW, kScreenH);
  } catch (const std::exception& e) {
    std::printf("startup: no private X server (%s); nothing measured\n", e.what());
    return 0;
  }
  ScreenProbe screen(display->display());
  if (!screen.ok()) {
    std::puts("startup: cannot read the private X server's screen; nothing measured");
    return 0;
  }
  testsupport::TempDir wmHome("quenda-bench-wm");
  g_mediaRegistry = wmHome.file("gst-registry.bin");
  g_shaderCache = wmHome.file("shader-cache");
  const pid_t wm = SpawnGroup({FindOnPath("openbox").empty() ? "/usr/bin/openbox" : FindOnPath("openbox")},
                              {{"HOME", wmHome.path()}}, wmHome.file("openbox.log"));
  const auto wmDeadline = Clock::now() + std::chrono::seconds(20);
  while (wm > 0 && !screen.WindowManagerRunning() && Clock::now() < wmDeadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

  std::vector<Contender*> field;
  for (Contender* c : {&client, &stalled, &mini, &chromium}) {
    if (c->missing.empty()) field.push_back(c);
    else std::printf("startup: %s left out: %s\n", c->name.c_str(), c->missing.c_str());
  }
  std::map<std::string, std::vector<Sample>> samples;
  for (int round = 0; round <= runs; ++round) {
    for (Contender* c : field) {
      Sample s = RunOnce(*c, screen, verbose);
      if (verbose || !s.ok) {
        std::printf("  %s %-15s %s load %7.0f ms  shown %7.0f ms  PSS %6.1f MiB  RSS %6.1f MiB  %d processes%s\n",
                    round == 0 ? "warm-up" : "run    ", c->name.c_str(), s.ok ? "ok  " : "FAIL", s.loadMs,
                    s.shownMs, s.memory.pssMiB, s.memory.rssMiB, s.memory.processes,
                    s.ok ? "" : (": " + s.error).c_str());
        if (c->isClient && s.ok)
          std::printf("      window at %.0f ms, browser control shown at %.0f ms (the client's own line)\n",
                      s.windowMs, s.controlMs);
      }
      std::fflush(stdout);
      if (round > 0) samples[c->name].push_back(std::move(s));
    }
  }
  StopGroup(wm);

  std::printf("startup: cold start (empty profile, warm file cache) to the start page, median of %d runs\n",
              runs);
  std::printf("  %-15s %6s %14s %14s %14s %14s %10s\n", "", "runs", "load (ms)", "shown (ms)", "PSS (MiB)",
              "RSS (MiB)", "processes");
  std::map<std::string, Result> results;
  for (Contender* c : field) {
    const Result r = Summarise(samples[c->name]);
    results[c->name] = r;
    if (r.runs == 0) {
      std::printf("  %-15s %6d %14s\n", c->name.c_str(), 0, "(no run succeeded)");
      continue;
    }
    std::printf("  %-15s %6d %14.0f %14.0f %14.1f %14.1f %10d\n", c->name.c_str(), r.runs, r.load, r.shown, r.pss,
                r.rss, r.processes);
  }

  const Result& q = results["quenda"];
  if (q.runs > 0) {
    std::vector<double> control;
    for (const Sample& smp : samples["quenda"])
      if (smp.ok) control.push_back(smp.controlMs);
    std::printf("  (the client makes its browser control visible at %.0f ms, 500 ms after the load by design;\n"
                "   the engine draws a page it has not shown before only after that)\n",
                Median(control));
  }
  auto windowMedian = [&](const Contender& c) {
    std::vector<double> times;
    for (const Sample& smp : samples[c.name])
      if (smp.ok) times.push_back(smp.windowMs);
    return Median(times);
  };
  if (q.runs > 0 && results["quenda, stalled"].runs > 0)
    std::printf("  the client's window on screen: %.0f ms with the service answering, %.0f ms with its version\n"
                "   query stalled (aim <= 6000 ms, and unchanged when the service answers)\n",
                windowMedian(client), windowMedian(stalled));
  auto ratios = [&](const Contender& peer, const std::string& timeAim, const std::string& memAim) {
    const auto it = results.find(peer.name);
    if (it == results.end() || it->second.runs == 0 || q.runs == 0) {
      std::printf("  quenda / %-15s no ratios (%s)\n", peer.name.c_str(),
                  peer.missing.empty() ? "no successful runs" : peer.missing.c_str());
      return;
    }
    const Result& p = it->second;
    const std::string memNote = memAim.empty() ? "" : " (aim " + memAim + ")";
    std::printf("  quenda / %-15s load %.2f  shown %.2f (aim %s)   PSS %.2f%s  RSS %.2f\n", peer.name.c_str(),
                q.load / p.load, q.shown / p.shown, timeAim.c_str(), q.pss / p.pss, memNote.c_str(),
                q.rss / p.rss);
  };
  std::puts("ratios (client / peer; below 1 means the client is faster or smaller):");
  ratios(mini, "<= 1.10", "<= 1.10");
  ratios(chromium, "< 1", "");
  return 0;
}
