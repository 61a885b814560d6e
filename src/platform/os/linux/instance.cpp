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

std::string LockFolder() {
  std::string runtime = Env("XDG_RUNTIME_DIR");
  if (!runtime.empty() && runtime[0] == '/') return runtime;
  return CacheFolder();
}
}  // namespace

bool AcquireInstanceLock(const std::wstring& name) {
  std::string file = ToUtf8(name);
  if (file.empty()) return false;
  for (char& c : file)
    if (c == '/') c = '_';
  std::lock_guard<std::mutex> lock(g_locksMutex);
  if (g_heldLocks.count(file)) return true;
  const std::string folder = LockFolder();
  if (folder.empty()) return false;
  const std::string path = folder + "/" + file + ".lock";
  // Close-on-exec: a started program must not carry our lock beyond our death.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  int rc;
  while ((rc = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    close(fd);
    return false;
  }
  g_heldLocks.emplace(file, fd);
  return true;
}

}  // namespace os
