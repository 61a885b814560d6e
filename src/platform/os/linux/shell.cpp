// The shell: default handlers through GIO, starting programs, the folder chooser slot.
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "platform/glib/glib_ptr.h"
#include "platform/os/linux/internal.h"
#include "platform/os/os.h"

// Passed to posix_spawn so the started program gets this process's current environment.
extern char** environ;

namespace os {
namespace {

using ErrorPtr = glib::GErrorPtr;
using glib::GCharPtr;

// "scheme:" with a scheme of two or more characters (RFC 3986 syntax).
std::string ToUri(const std::string& target) {
  if (target[0] != '/' && !UriScheme(FromUtf8(target)).empty()) return target;
  std::string abs = target;
  if (abs[0] != '/') {
    GCharPtr cwd(g_get_current_dir());
    abs = std::string(cwd.get()) + "/" + abs;
  }
  GError* raw = nullptr;
  GCharPtr uri(g_filename_to_uri(abs.c_str(), nullptr, &raw));
  // Owning the error frees it whether or not the conversion succeeded.
  ErrorPtr error(raw);
  return uri ? std::string(uri.get()) : std::string();
}

}  // namespace

// Example: Git+SSH:x gives git+ssh, since letters fold to lower case; 1ab:x fails the first-letter
// check.
std::wstring UriScheme(const std::wstring& uri) {
  const size_t colon = uri.find(L':');
  if (colon == std::wstring::npos || colon < 2) return {};
  auto isAlpha = [](wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); };
  if (!isAlpha(uri[0])) return {};
  std::wstring scheme;
  for (size_t i = 0; i < colon; ++i) {
    const wchar_t c = uri[i];
    if (!isAlpha(c) && !(c >= L'0' && c <= L'9') && c != L'+' && c != L'-' && c != L'.') return {};
    scheme += (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c;
  }
  return scheme;
}

bool ShellOpen(const std::wstring& fileOrUri) {
  if (fileOrUri.empty()) return false;
  const std::string uri = ToUri(ToUtf8(fileOrUri));
  if (uri.empty()) return false;
  GError* raw = nullptr;
  // Only the hand-over can fail here; the reason goes to DebugOutput, not to the caller.
  const bool ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw);
  ErrorPtr error(raw);
  if (!ok && error)
    DebugOutput(L"ShellOpen " + FromUtf8(uri) + L": " + FromUtf8(error->message));
  return ok;
}

bool StartProgram(const std::wstring& path, const std::vector<std::wstring>& args) {
  if (path.empty()) return false;
  std::vector<std::string> strings;
  strings.push_back(ToUtf8(path));
  for (const std::wstring& a : args) strings.push_back(ToUtf8(a));
  std::vector<char*> argv;
  // argv points into the buffers of strings, which is not changed afterwards, so the pointers stay
  // valid through the spawn.
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // Its own session and a clean signal state: the program must outlive us and must
  // not inherit whatever this process blocked or ignored.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // The mask and the default-signal settings above take effect only because their flags are set
  // here; SETSID gives the child its own session.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  // A bare name is looked up in PATH; anything with a slash, such as ./tool, is used as given.
  const bool searchPath = strings[0].find('/') == std::string::npos;
  const int rc = searchPath
                     ? posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), environ)
                     : posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;
  // Nobody waits for a started program; reap it when it ends so it leaves no zombie.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

namespace {
// The installed chooser; g_chooserMutex guards only the pointer, not calls on it.
std::mutex g_chooserMutex;
std::shared_ptr<FolderChooser> g_chooser;
}  // namespace

void SetFolderChooser(std::shared_ptr<FolderChooser> chooser) {
  std::lock_guard<std::mutex> lock(g_chooserMutex);
  g_chooser = std::move(chooser);
}

void BrowseForFolder(void* owner, const std::wstring& title, const std::wstring& initial,
                     FolderAnswer answered) {
  std::shared_ptr<FolderChooser> chooser;
  {
    std::lock_guard<std::mutex> lock(g_chooserMutex);
    // The copy taken under the lock keeps the chooser alive if SetFolderChooser replaces it
    // meanwhile, and Choose runs without the mutex held.
    chooser = g_chooser;
  }
  if (!chooser) {
    if (answered) answered(std::nullopt);
    return;
  }
  chooser->Choose(owner, title, initial, [answered = std::move(answered)](std::optional<std::wstring> chosen) {
    // An empty path is turned into none, so callers never see one.
    if (chosen && chosen->empty()) chosen.reset();
    if (answered) answered(std::move(chosen));
  });
}

}  // namespace os
