// The single-instance lock: an flock on a per-user file. The kernel drops it when the
// process dies, however it dies, so a crash never leaves the client locked out.
#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/os/linux/internal.h"
#include "platform/os/os.h"

namespace os {

using namespace linux_detail;

namespace {
std::mutex g_locksMutex;
std::map<std::string, int> g_heldLocks;  // name -> fd, open for the life of the process

enum class LockResult { Acquired, HeldElsewhere, NoLockFile };

LockResult TryLock(const std::string& folder, const std::string& file, int& fd) {
  if (folder.empty()) return LockResult::NoLockFile;
  // Close-on-exec: a started program must not carry our lock beyond our death.
  fd = open((folder + "/" + file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return LockResult::NoLockFile;
  int rc;
  while ((rc = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc == 0) return LockResult::Acquired;
  const bool held = errno == EWOULDBLOCK;
  close(fd);
  fd = -1;
  return held ? LockResult::HeldElsewhere : LockResult::NoLockFile;
}
std::string LockFileName(const std::wstring& name) {
  std::string file = ToUtf8(name);
  for (char& c : file)
    if (c == '/') c = '_';
  return file;
}

// The channel lives beside the lock: in the user's runtime folder (only the user can
// reach it), else in the user's cache folder. Empty when there is no such place.
std::string ChannelPath(const std::wstring& name) {
  const std::string file = LockFileName(name);
  const std::string folder = PrivateSocketFolder();
  return file.empty() || folder.empty() ? std::string() : folder + "/" + file + ".sock";
}

constexpr char kShowRequest[] = "show\n";
constexpr char kShowAnswer[] = "ok\n";

struct Listener {
  int fd = -1;
  std::function<void()> onShow;
};

gboolean OnChannelReadable(gint fd, GIOCondition, gpointer data) {
  auto* listener = static_cast<Listener*>(data);
  const int peer = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (peer < 0) return G_SOURCE_CONTINUE;
  // Only this user's own programs may ask; anybody else is hung up on.
  char buf[sizeof(kShowRequest)] = {};
  pollfd p{peer, POLLIN, 0};
  if (PeerIsThisUser(peer) && poll(&p, 1, 1000) == 1 && read(peer, buf, sizeof(buf) - 1) == static_cast<ssize_t>(sizeof(buf) - 1) &&
      std::strcmp(buf, kShowRequest) == 0) {
    if (listener->onShow) listener->onShow();
    (void)!write(peer, kShowAnswer, sizeof(kShowAnswer) - 1);
  }
  close(peer);
  return G_SOURCE_CONTINUE;
}
}  // namespace

bool ListenForInstanceRequests(const std::wstring& name, std::function<void()> onShow) {
  const std::string path = ChannelPath(name);
  if (path.empty()) return false;
  // Whoever holds the lock owns the name: a socket left by a copy that died goes.
  unlink(path.c_str());
  const int fd = ListenUnix(path, true);
  if (fd < 0) {
    DebugOutput(L"instance channel unavailable: " + FromUtf8(path));
    return false;
  }
  auto* listener = new Listener{fd, std::move(onShow)};  // for the life of the process
  g_unix_fd_add(fd, G_IO_IN, OnChannelReadable, listener);
  return true;
}

bool AskInstanceToShow(const std::wstring& name, int timeoutMs) {
  const std::string path = ChannelPath(name);
  const int fd = path.empty() ? -1 : ConnectUnix(path);
  if (fd < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  auto left = [&deadline] {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<int64_t>(0, ms.count()));
  };
  bool answered = false;
  // A Unix socket connects at once or not at all; only the answer is waited for.
  if (write(fd, kShowRequest, sizeof(kShowRequest) - 1) == static_cast<ssize_t>(sizeof(kShowRequest) - 1)) {
    char buf[sizeof(kShowAnswer)] = {};
    size_t got = 0;
    pollfd p{fd, POLLIN, 0};
    while (got < sizeof(buf) - 1 && poll(&p, 1, left()) == 1) {
      const ssize_t n = read(fd, buf + got, sizeof(buf) - 1 - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    answered = got == sizeof(buf) - 1 && std::strcmp(buf, kShowAnswer) == 0;
  }
  close(fd);
  return answered;
}

bool AcquireInstanceLock(const std::wstring& name) {
  const std::string file = LockFileName(name);
  if (file.empty()) return false;
  std::lock_guard<std::mutex> lock(g_locksMutex);
  if (g_heldLocks.count(file)) return true;

  int fd = -1;
  LockResult result = TryLock(RuntimeFolder(), file, fd);
  if (result == LockResult::NoLockFile) result = TryLock(CacheFolder(), file, fd);
  switch (result) {
    case LockResult::Acquired:
      g_heldLocks.emplace(file, fd);
      return true;
    case LockResult::HeldElsewhere:
      return false;
    case LockResult::NoLockFile:
      break;
  }
  // Nowhere to keep a lock (no writable runtime or cache folder): better two copies than
  // a client that never starts.
  DebugOutput(L"instance lock unavailable: " + name);
  return true;
}

}  // namespace os
