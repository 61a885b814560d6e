// Files and folders: one-pass directory listing, creation, deletion, moves that never
// replace, and whole-file reads and atomic writes.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/os/linux/internal.h"
#include "platform/os/os.h"

namespace os {
namespace linux_detail {

namespace {
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}
}  // namespace

bool ReadWholeFile(const std::string& path, std::string& bytes) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return false;
  }
  std::string data;
  if (st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return false;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  bytes.swap(data);
  return true;
}

bool WriteWholeFileAtomically(const std::string& requested, const std::string& bytes,
                              unsigned mode) {
  if (requested.empty()) return false;
  // Replace what a symbolic link points at, not the link itself.
  std::string path = requested;
  struct stat lst {};
  if (lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    if (char* real = realpath(path.c_str(), nullptr)) {
      path = real;
      free(real);
    }
  }
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // The temporary file sits in the same folder so the rename cannot cross devices.
  std::string tmp = dir + "." + base + ".XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, bytes.data(), bytes.size()) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (ok && rename(tmp.c_str(), path.c_str()) == 0) return true;
  unlink(tmp.c_str());
  return false;
}

}  // namespace linux_detail

using namespace linux_detail;

namespace {
// Fills size and the kind. The directory's own type hint saves a stat for folders;
// regular files need one for their size. Links are followed for the size, as the shell
// would (a dangling link reports itself), but a link is never a regular file.
void FillEntry(int dfd, const struct dirent* ent, DirEntry& e) {
  e.size = 0;
  e.isFolder = false;
  e.isFile = false;
  struct stat st {};
  switch (ent->d_type) {
    case DT_DIR:
      e.isFolder = true;
      return;
    case DT_REG:
      e.isFile = true;
      if (fstatat(dfd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
        e.size = static_cast<uint64_t>(st.st_size);
      return;
    default:
      if (ent->d_type == DT_UNKNOWN && fstatat(dfd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
        e.isFile = S_ISREG(st.st_mode);
      if (fstatat(dfd, ent->d_name, &st, 0) != 0 &&
          fstatat(dfd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
      if (S_ISDIR(st.st_mode))
        e.isFolder = true;
      else
        e.size = static_cast<uint64_t>(st.st_size);
  }
}

// The kind from the directory itself where it says; a look at the entry (never through
// a link) where it does not.
bool IsRegularEntry(int dfd, const struct dirent* ent, struct stat* st) {
  if (ent->d_type != DT_REG && ent->d_type != DT_UNKNOWN) return false;
  if (ent->d_type == DT_REG && !st) return true;
  struct stat own {};
  if (!st) st = &own;
  return fstatat(dfd, ent->d_name, st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st->st_mode);
}

bool IsDotOrDotDot(const char* n) {
  return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'));
}

enum class Walk { Names, Sizes, RegularNames, RegularSizes };

bool WalkDirectory(const std::wstring& folder, Walk walk,
                   const std::function<bool(const DirEntry&)>& fn) {
  DIR* dir = opendir(ToUtf8(folder).c_str());
  if (!dir) return false;
  const int dfd = dirfd(dir);
  DirEntry e;
  while (const struct dirent* ent = readdir(dir)) {
    if (IsDotOrDotDot(ent->d_name)) continue;
    if (walk == Walk::Sizes) {
      FillEntry(dfd, ent, e);
    } else if (walk == Walk::Names) {
      e.size = 0;
      e.isFolder = ent->d_type == DT_DIR;
      e.isFile = IsRegularEntry(dfd, ent, nullptr);
    } else {
      struct stat st {};
      const bool sizes = walk == Walk::RegularSizes;
      if (!IsRegularEntry(dfd, ent, sizes ? &st : nullptr)) continue;
      e.size = sizes ? static_cast<uint64_t>(st.st_size) : 0;
      e.isFolder = false;
      e.isFile = true;
    }
    e.name = FromUtf8(ent->d_name);
    if (!fn(e)) break;
  }
  closedir(dir);
  return true;
}
}  // namespace

bool ForEachDirEntry(const std::wstring& folder,
                     const std::function<bool(const DirEntry&)>& fn) {
  return WalkDirectory(folder, Walk::Sizes, fn);
}

bool ForEachDirName(const std::wstring& folder,
                    const std::function<bool(const DirEntry&)>& fn) {
  return WalkDirectory(folder, Walk::Names, fn);
}

bool ForEachRegularFile(const std::wstring& folder, bool withSizes,
                        const std::function<bool(const DirEntry&)>& fn) {
  return WalkDirectory(folder, withSizes ? Walk::RegularSizes : Walk::RegularNames, fn);
}

bool ListDirectory(const std::wstring& folder, std::vector<DirEntry>& out) {
  std::vector<DirEntry> found;
  if (!ForEachDirEntry(folder, [&](const DirEntry& e) {
        found.push_back(e);
        return true;
      }))
    return false;
  out.insert(out.end(), std::make_move_iterator(found.begin()),
             std::make_move_iterator(found.end()));
  return true;
}

bool CreateDirectory(const std::wstring& path) {
  if (path.empty()) return false;
  return mkdir(ToUtf8(path).c_str(), 0777) == 0;
}

bool PathExists(const std::wstring& path) {
  if (path.empty()) return false;
  struct stat st {};
  return lstat(ToUtf8(path).c_str(), &st) == 0;
}

bool IsDirectory(const std::wstring& path) {
  if (path.empty()) return false;
  struct stat st {};
  return stat(ToUtf8(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteFile(const std::wstring& path) {
  if (path.empty()) return false;
  const std::string p = ToUtf8(path);
  struct stat st {};
  if (lstat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return unlink(p.c_str()) == 0;
}

bool MoveFileNoReplace(const std::wstring& from, const std::wstring& to) {
  if (from.empty() || to.empty()) return false;
  const std::string src = ToUtf8(from), dst = ToUtf8(to);
  if (renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  // File systems without RENAME_NOREPLACE: a hard link fails if the target exists,
  // which gives the same guarantee.
  if (link(src.c_str(), dst.c_str()) == 0) {
    unlink(src.c_str());
    return true;
  }
  if (errno != EPERM && errno != EOPNOTSUPP) return false;
  // No hard links either (FAT and the like): claim the name first, then rename over
  // our own placeholder.
  int fd = open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  if (rename(src.c_str(), dst.c_str()) == 0) return true;
  unlink(dst.c_str());
  return false;
}

bool WriteFileAtomically(const std::wstring& path, const std::string& bytes, unsigned mode) {
  return WriteWholeFileAtomically(ToUtf8(path), bytes, mode);
}

bool ReadFile(const std::wstring& path, std::string& bytes) {
  return ReadWholeFile(ToUtf8(path), bytes);
}

}  // namespace os
