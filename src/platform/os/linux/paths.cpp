// Where things are: the executable, the per-user folders, the clock and the environment.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "platform/os/linux/internal.h"
#include "platform/os/os.h"

namespace os {
namespace linux_detail {

// An unset variable and one set to the empty string both come back empty, so callers cannot tell
// them apart.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// $HOME wins even when it is relative; only when it is unset or empty is the password entry for
// getuid() read.
std::string HomeFolder() {
  std::string home = Env("HOME");
  if (!home.empty()) return home;
  struct passwd pw {};
  struct passwd* result = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &result) == 0 && result && pw.pw_dir)
    return pw.pw_dir;
  return {};
}

namespace {
// An XDG base folder must be absolute; a relative value is ignored, as the base
// directory rules ask.
std::string XdgFolder(const char* var, const char* fallbackUnderHome) {
  // Example: with XDG_CACHE_HOME=cache, which is relative, and HOME=/home/u, the result is
  // /home/u/.cache.
  std::string v = Env(var);
  if (!v.empty() && v[0] == '/') return v;
  std::string home = HomeFolder();
  if (home.empty()) return {};
  return home + "/" + fallbackUnderHome;
}
}  // namespace

std::string CacheFolder() {
  std::string dir = XdgFolder("XDG_CACHE_HOME", ".cache");
  if (!dir.empty()) MakeFolders(dir, 0700);
  return dir;
}

std::string ConfigFolder() { return XdgFolder("XDG_CONFIG_HOME", ".config"); }

bool MakeFolders(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // Creates one level at each slash and one at the end. For /a/b the prefixes are /a and /a/b, and
  // starting at 1 skips the empty prefix before a leading slash. EEXIST lets levels that already
  // exist pass.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string prefix = path.substr(0, pos);
    if (mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace linux_detail

using namespace linux_detail;

namespace {
// Guards g_exeOverride; an empty override means the real path from /proc/self/exe is used.
std::mutex g_exeMutex;
std::wstring g_exeOverride;
}  // namespace

std::wstring GetExecutablePath() {
  {
    std::lock_guard<std::mutex> lock(g_exeMutex);
    if (!g_exeOverride.empty()) return g_exeOverride;
  }
  std::string buf(256, '\0');
  for (;;) {
    // readlink neither terminates the text nor reports truncation, so a result that fills the
    // buffer may be cut. The buffer then doubles (256, 512, 1024, …) until the link fits with room
    // to spare.
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return FromUtf8(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

void SetExecutablePathForTesting(const std::wstring& path) {
  std::lock_guard<std::mutex> lock(g_exeMutex);
  g_exeOverride = path;
}

// Shares the testing override, so clearing it with an empty path restores /proc/self/exe for both.
void SetExecutablePath(const std::wstring& path) { SetExecutablePathForTesting(path); }

std::wstring GetUserDataFolder() {
  const std::string data = XdgFolder("XDG_DATA_HOME", ".local/share");
  return data.empty() ? std::wstring() : FromUtf8(data + "/quenda");
}

bool IsFolderWritable(const std::wstring& path) {
  return !path.empty() && access(ToUtf8(path).c_str(), W_OK | X_OK) == 0;
}

std::wstring GetTempFolder() {
  // TMPDIR is taken as it stands, without checking that it is absolute; the fallback folder is
  // created 0700 by CacheFolder.
  std::string tmp = Env("TMPDIR");
  if (!tmp.empty()) return FromUtf8(tmp);
  return FromUtf8(CacheFolder());
}

namespace {
// One value of user-dirs.dirs: "$HOME/…" or an absolute path, shell-quoted.
std::string ParseUserDirValue(std::string v, const std::string& home) {
  const size_t first = v.find_first_not_of(" \t");
  // The right trim also drops a carriage return, so files with CRLF line ends still parse.
  const size_t last = v.find_last_not_of(" \t\r");
  if (first == std::string::npos) return {};
  v = v.substr(first, last - first + 1);
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return {};
  std::string raw = v.substr(1, v.size() - 2);
  std::string value;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
    value += raw[i];
  }
  if (value.rfind("$HOME", 0) == 0) {
    std::string rest = value.substr(5);
    // A value of "$HOMEX" is rejected. Trailing slashes are dropped, so "$HOME/Desk/" gives home +
    // "/Desk".
    if (!rest.empty() && rest[0] != '/') return {};
    while (!rest.empty() && rest.back() == '/') rest.pop_back();
    return home + rest;  // "$HOME" alone means the desktop is the home folder
  }
  if (!value.empty() && value[0] == '/') return value;
  return {};
}
}  // namespace

std::wstring GetDesktopFolder() {
  const std::string home = HomeFolder();
  if (home.empty()) return {};
  std::string config = ConfigFolder();
  std::string text;
  if (!config.empty() && ReadWholeFile(config + "/user-dirs.dirs", text)) {
    std::istringstream lines(text);
    std::string line;
    std::string found;
    while (std::getline(lines, line)) {
      size_t start = line.find_first_not_of(" \t");
      if (start == std::string::npos || line[start] == '#') continue;
      static const std::string kKey = "XDG_DESKTOP_DIR";
      // After the key only blanks and then '=' may follow, so a line such as XDG_DESKTOP_DIRX=…
      // matches the prefix but is skipped.
      if (line.compare(start, kKey.size(), kKey) != 0) continue;
      size_t eq = line.find_first_not_of(" \t", start + kKey.size());
      if (eq == std::string::npos || line[eq] != '=') continue;
      std::string value = ParseUserDirValue(line.substr(eq + 1), home);
      if (!value.empty()) found = value;  // the last assignment wins, as in the shell
    }
    if (!found.empty()) return FromUtf8(found);
  }
  return FromUtf8(home + "/Desktop");
}

uint32_t GetTickCount() {
  struct timespec ts {};
  // CLOCK_BOOTTIME keeps counting during suspend. The cut to 32 bits wraps after 2^32 ms, about
  // 49.7 days, but unsigned subtraction of two readings still gives the elapsed time across one
  // wrap.
  clock_gettime(CLOCK_BOOTTIME, &ts);
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u +
                      static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

std::wstring GetEnv(const std::wstring& name) { return FromUtf8(Env(ToUtf8(name).c_str())); }

void DebugOutput(const std::wstring& text) {
  // Nothing is written unless QUENDA_DEBUG is non-empty; a newline is added only when the message
  // lacks one.
  if (Env("QUENDA_DEBUG").empty()) return;
  std::string line = ToUtf8(text);
  if (line.empty() || line.back() != '\n') line += '\n';
  // One write per message so lines from several threads do not interleave.
  size_t off = 0;
  while (off < line.size()) {
    ssize_t n = write(STDERR_FILENO, line.data() + off, line.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
}

}  // namespace os
