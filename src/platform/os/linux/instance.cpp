// The single-instance lock: an flock on a per-user file. The kernel drops it when the
// process dies, however it dies, so a crash never leaves the client locked out.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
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
}  // namespace

bool AcquireInstanceLock(const std::wstring& name) {
  std::string file = ToUtf8(name);
  if (file.empty()) return false;
  for (char& c : file)
    if (c == '/') c = '_';
  std::lock_guard<std::mutex> lock(g_locksMutex);
  if (g_heldLocks.count(file)) return true;

  int fd = -1;
  std::string runtime = Env("XDG_RUNTIME_DIR");
  if (runtime.empty() || runtime[0] != '/') runtime.clear();
  LockResult result = TryLock(runtime, file, fd);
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
