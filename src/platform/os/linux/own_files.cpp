// Files the client writes into folders that other programs (and people) can write to as
// well: the download folder and the current folder of the installer. Nothing here
// follows a symbolic link or writes into an entry someone else put in place.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>

#include "platform/os/os.h"

namespace os {
namespace {

// The lock tells other processes of the client that the file is being written. Taken
// after the open, so the name may have been deleted or replaced in between: the file is
// ours only if the name still leads to what we hold.
bool LockAndConfirm(int fd, const std::string& path) {
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
  struct stat held {}, named {};
  return fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

File Adopt(int fd, const std::string& path) {
  if (fd < 0) return File();
  if (!LockAndConfirm(fd, path)) {
    close(fd);
    return File();
  }
  return File(fd);
}

}  // namespace

File::~File() { Close(); }

File::File(File&& other) noexcept : m_fd(other.m_fd), m_noSpace(other.m_noSpace) {
  other.m_fd = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    m_fd = other.m_fd;
    m_noSpace = other.m_noSpace;
    other.m_fd = -1;
  }
  return *this;
}

bool File::Write(const char* data, size_t size) {
  if (m_fd < 0) return false;
  while (size > 0) {
    ssize_t n = write(m_fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      m_noSpace = errno == ENOSPC || errno == EDQUOT;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

uint64_t File::Size() const {
  struct stat st {};
  if (m_fd < 0 || fstat(m_fd, &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

bool File::Truncate(uint64_t size) {
  if (m_fd < 0) return false;
  return ftruncate(m_fd, static_cast<off_t>(size)) == 0 &&
         lseek(m_fd, static_cast<off_t>(size), SEEK_SET) >= 0;
}

uint64_t File::FreeSpace() const {
  struct statvfs vfs {};
  if (m_fd < 0 || fstatvfs(m_fd, &vfs) != 0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

bool File::Close() {
  if (m_fd < 0) return false;
  // No flush to the platter: a killed client loses nothing that was written, and the
  // cost would show on every template. A file system that reports a failed write only
  // at the close (network file systems) still makes this false.
  bool ok = true;
  if (close(m_fd) != 0 && errno != EINTR) {
    ok = false;
    m_noSpace = errno == ENOSPC || errno == EDQUOT;
  }
  m_fd = -1;
  return ok;
}

bool IsRegularFile(const std::wstring& path) {
  struct stat st {};
  return !path.empty() && lstat(ToUtf8(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

File CreateNewFile(const std::wstring& path) {
  if (path.empty()) return File();
  const std::string p = ToUtf8(path);
  return Adopt(open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666), p);
}

File OpenOwnFile(const std::wstring& path, bool* busy) {
  if (busy) *busy = false;
  if (path.empty()) return File();
  const std::string p = ToUtf8(path);
  // Not blocking: a pipe planted under the name would otherwise hold the open forever.
  int fd = open(p.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return File();
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
      st.st_uid != geteuid()) {
    close(fd);
    return File();
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (busy) *busy = errno == EWOULDBLOCK;
    close(fd);
    return File();
  }
  File file = Adopt(fd, p);  // the lock is held already; this confirms the name
  if (file.IsOpen()) {
    fcntl(file.fd(), F_SETFL, fcntl(file.fd(), F_GETFL) & ~O_NONBLOCK);
    lseek(file.fd(), 0, SEEK_END);
  }
  return file;
}

File CreateTempFileBeside(const std::wstring& path, std::wstring& tempPath) {
  if (path.empty()) return File();
  const std::string p = ToUtf8(path);
  const size_t slash = p.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : p.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
  std::string tmp = dir + "." + base + ".XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);  // exclusive, and never through a link
  if (fd < 0) return File();
  File file = Adopt(fd, tmp);
  if (file.IsOpen())
    tempPath = FromUtf8(tmp);
  else
    unlink(tmp.c_str());
  return file;
}

bool ReadOwnFile(const std::wstring& path, std::string& bytes, size_t maxBytes) {
  if (path.empty()) return false;
  int fd = open(ToUtf8(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<uint64_t>(st.st_size) <= maxBytes;
  std::string data;
  if (ok) {
    data.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < data.size()) {
      ssize_t n = read(fd, data.data() + got, data.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    data.resize(got);
  }
  close(fd);
  if (ok) bytes.swap(data);
  return ok;
}

bool DeleteUnlockedFile(const std::wstring& path) {
  if (path.empty()) return false;
  const std::string p = ToUtf8(path);
  int fd = open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // Deleted while the lock is held, so no writer can take the file in between.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && LockAndConfirm(fd, p) &&
            unlink(p.c_str()) == 0;
  close(fd);
  return ok;
}

bool MoveFileOver(const std::wstring& from, const std::wstring& to, bool replaceFile) {
  if (from.empty() || to.empty()) return false;
  if (MoveFileNoReplace(from, to)) return true;
  const std::string src = ToUtf8(from), dst = ToUtf8(to);
  struct stat st {};
  if (lstat(dst.c_str(), &st) != 0) return false;
  // rename() replaces a link itself and never writes through it.
  if (!S_ISLNK(st.st_mode) && !(replaceFile && S_ISREG(st.st_mode))) return false;
  return rename(src.c_str(), dst.c_str()) == 0;
}

}  // namespace os
