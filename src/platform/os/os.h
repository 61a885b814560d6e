// The operating-system layer: everything the system asks of the machine it runs on.
// System code sees files, settings, the shell and processes only through here; the
// backend (os/linux) holds the POSIX and GIO calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
// The Windows headers define some names of the platform layers as macros (DeleteFile
// becomes DeleteFileW, winlib's WM_CLOSE becomes 0x0010). That would rename our
// declarations and their callers in the files that see those headers and not in the
// others. So the interface headers include them first and drop the macros they collide
// with; the include guards keep the macros from coming back when a later include
// (curl.h) asks for the Windows headers again. A Windows backend calls the system's own
// functions by their full names (DeleteFileW).
#include <winsock2.h>  // before <windows.h>, as Windows asks
#include <windows.h>
#undef CreateDirectory
#undef DeleteFile
#undef GetProfileInt
#undef GetProfileString
#undef WriteProfileString
#endif

namespace os {

// The native path separator. Paths are joined as folder + kSep + name without looking
// for a trailing separator first: a doubled separator is harmless on every file system
// we run on.
inline constexpr wchar_t kSep = L'/';

// ---- text -----------------------------------------------------------------------
// Native text is wide; UTF-8 only at the edges. Invalid input is replaced, never thrown.
std::string ToUtf8(const std::wstring& s);
std::wstring FromUtf8(const std::string& s);

// ---- process and paths ------------------------------------------------------------
// Full path of the running executable (/proc/self/exe). Tests may override it so a
// test binary can play the role of the client in a temporary application folder.
std::wstring GetExecutablePath();
void SetExecutablePathForTesting(const std::wstring& path);  // empty: back to the real one
// A process that acts for the client without being its executable (a web process that
// carries the bridge module) names the client's executable here.
void SetExecutablePath(const std::wstring& path);

// The per-user temporary folder: $TMPDIR, else the per-user cache folder. Never a shared
// folder that another user could have created first.
std::wstring GetTempFolder();

// The per-user folder for data of this client ($XDG_DATA_HOME/quenda, else
// ~/.local/share/quenda), without creating it. Empty when there is no home folder.
std::wstring GetUserDataFolder();

// Whether this process may create files in the folder.
bool IsFolderWritable(const std::wstring& path);

// The user's desktop folder (XDG). Empty when it cannot be resolved.
std::wstring GetDesktopFolder();

// Milliseconds since boot, cut to 32 bits as the tick count always was.
uint32_t GetTickCount();

// ---- INI profile files ----------------------------------------------------------------
// Windows profile semantics: section and key match case-insensitively, values are
// trimmed and lose one pair of enclosing quotes ('…' or "…"), a missing
// file/section/key gives the default. `maxChars` bounds the text
// returned (a buffer of that many characters including its terminator).
std::wstring GetProfileString(const std::wstring& section, const std::wstring& key,
                              const std::wstring& def, const std::wstring& file,
                              size_t maxChars = 260);
// A value that does not start with a number reads 0; a leading number is taken as far
// as it goes ("12abc" reads 12).
int GetProfileInt(const std::wstring& section, const std::wstring& key, int def,
                  const std::wstring& file);
// Creates file, section and key as needed and keeps every other line and comment. The
// file is replaced atomically, so a crash or a full disk never leaves it torn.
bool WriteProfileString(const std::wstring& section, const std::wstring& key,
                        const std::wstring& value, const std::wstring& file);

// ---- files and folders ----------------------------------------------------------------
struct DirEntry {
  std::wstring name;
  uint64_t size = 0;
  bool isFolder = false;
  // A regular file in its own right: not a folder, not a link, not a device or pipe.
  bool isFile = false;
};
// One pass over a folder, in the file system's order, "." and ".." left out. Returns
// false when the folder cannot be opened; `out` is then untouched.
bool ListDirectory(const std::wstring& folder, std::vector<DirEntry>& out);
// Visits entries one by one without collecting them; stops early when `fn` returns false.
bool ForEachDirEntry(const std::wstring& folder,
                     const std::function<bool(const DirEntry&)>& fn);
// The same walk for callers that choose entries by name: sizes are not looked up (they
// stay 0) and `isFolder` is what the directory listing itself says, which spares a
// file-system lookup per entry.
bool ForEachDirName(const std::wstring& folder,
                    const std::function<bool(const DirEntry&)>& fn);
// Visits the regular files of a folder only (links, folders and devices are passed over),
// with their sizes when asked for. The size is the file's own, never a link target's.
bool ForEachRegularFile(const std::wstring& folder, bool withSizes,
                        const std::function<bool(const DirEntry&)>& fn);

bool CreateDirectory(const std::wstring& path);  // one level; false if it failed or exists
bool PathExists(const std::wstring& path);
bool IsDirectory(const std::wstring& path);
bool DeleteFile(const std::wstring& path);       // files only, never folders
// Moves `from` to `to` only if `to` does not exist yet; never replaces.
bool MoveFileNoReplace(const std::wstring& from, const std::wstring& to);
// Writes the whole file through a temporary file in the same folder and a rename.
bool WriteFileAtomically(const std::wstring& path, const std::string& bytes,
                         unsigned mode = 0644);
bool ReadFile(const std::wstring& path, std::string& bytes);

// ---- files the client writes into folders that others may write to too -----------------
// Whether the path names a regular file itself (a link to one does not count).
bool IsRegularFile(const std::wstring& path);

// An open file of the client's own, for writing. It is never reached through a symbolic
// link, it is a regular file with one name, and it holds an exclusive lock that other
// processes of the client see, so a cleaner never deletes a file that is being written.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool IsOpen() const { return m_fd >= 0; }
  // Writes all of it, or fails. NoSpace then tells a full disk (or quota) from any other
  // failure.
  bool Write(const char* data, size_t size);
  bool NoSpace() const { return m_noSpace; }
  uint64_t Size() const;
  // Cuts the file to `size` bytes and writes on from there.
  bool Truncate(uint64_t size);
  // Bytes the file's file system can still take for this user; max when unknown.
  uint64_t FreeSpace() const;
  // Closes; false when the file system reports that something written did not make it.
  bool Close();

  // Backend use only.
  explicit File(int fd) : m_fd(fd) {}
  int fd() const { return m_fd; }

 private:
  int m_fd = -1;
  bool m_noSpace = false;
};

// Creates `path`, which must not exist in any form (a planted file, link or pipe makes
// it fail). Not open when that fails or when the new file is already locked.
File CreateNewFile(const std::wstring& path);
// Opens an existing file of the client's for writing on at its end: a regular file of
// this user with a single name, not a link. `busy` says it exists but is locked by a
// running writer.
File OpenOwnFile(const std::wstring& path, bool* busy = nullptr);
// Creates a new file with a unique name beside `path` (same folder, so a rename over
// `path` stays on one file system); `tempPath` receives its name.
File CreateTempFileBeside(const std::wstring& path, std::wstring& tempPath);
// Reads at most `maxBytes` of a regular file that is not a link. False otherwise.
bool ReadOwnFile(const std::wstring& path, std::string& bytes, size_t maxBytes);
// Deletes a regular file (not a link, not a folder) unless a writer holds its lock.
bool DeleteUnlockedFile(const std::wstring& path);
// Moves `from` to `to` when `to` does not exist, or replaces `to` when it is a symbolic
// link (the link itself, never what it points at) or, with `replaceFile`, a regular file.
// A folder or any other kind of entry at `to` is never replaced.
bool MoveFileOver(const std::wstring& from, const std::wstring& to, bool replaceFile);

// The scheme of a URI in lower case ("https" for "HTTPS://x"): a letter, then letters,
// digits, "+", "-" or ".", then ":". Empty when there is none; one letter before the
// colon is a drive ("C:\\x"), not a scheme.
std::wstring UriScheme(const std::wstring& uri);

// ---- shell ----------------------------------------------------------------------------
// "open" with the desktop's default handler: a file, a folder or a URI. Asynchronous as
// the shell always was: true means the request was handed over, not that it succeeded.
bool ShellOpen(const std::wstring& fileOrUri);

// Starts a program with arguments, detached. False if it could not be started.
bool StartProgram(const std::wstring& path, const std::vector<std::wstring>& args);

// ---- folder chooser -------------------------------------------------------------------
// Modal to its owner, but the caller does not wait for it: the chooser is shown and the
// call returns. `answered` runs once, when the user has answered, on the owner window's
// thread: with the chosen folder, or with nothing when the user cancelled, the chooser
// went away unanswered or could not be shown. `owner` is the native handle of the owning
// window (may be null).
using FolderAnswer = std::function<void(std::optional<std::wstring> chosen)>;
class FolderChooser {
 public:
  virtual ~FolderChooser() = default;
  virtual void Choose(void* owner, const std::wstring& title, const std::wstring& initial,
                      FolderAnswer answered) = 0;
};
// The chooser in use; the window toolkit installs the real one, tests a scripted one.
void SetFolderChooser(std::shared_ptr<FolderChooser> chooser);
// An empty choice counts as none; without a chooser the answer is none, at once.
void BrowseForFolder(void* owner, const std::wstring& title, const std::wstring& initial,
                     FolderAnswer answered);

// ---- per-user registry ----------------------------------------------------------------
// A small per-user key/value store under $XDG_CONFIG_HOME with the registry's string
// semantics: values are read into a buffer of `maxBytes`; a value that does not fit is
// an error. Returns false when the key or value is missing or too long.
bool RegistryGetString(const std::wstring& key, const std::wstring& name,
                       std::wstring& value, size_t maxBytes = 256);
bool RegistrySetString(const std::wstring& key, const std::wstring& name,
                       const std::wstring& value);
// Whether the key can be opened at all (it exists, with or without values).
bool RegistryKeyExists(const std::wstring& key);

// ---- single instance ------------------------------------------------------------------
// Takes a per-user named lock held until the process ends. False if another process of
// this user holds it.
bool AcquireInstanceLock(const std::wstring& name);
// The lock holder listens for later starts of the same user under `name`; `onShow` runs
// on the main thread each time one asks it to come forward. False when it cannot listen.
bool ListenForInstanceRequests(const std::wstring& name, std::function<void()> onShow);
// A later start asks the lock holder to come forward. True once it confirmed within
// `timeoutMs`; false when nobody answered (the holder is busy, gone or too old).
bool AskInstanceToShow(const std::wstring& name, int timeoutMs);

// ---- request channel between the client's own processes -------------------------------
// A blocking request/answer channel over a local socket in a private folder that only
// this user can reach. The server answers each request with `handler` on a thread of its
// own, one request at a time; it stops and removes its folder when destroyed.
class ChannelServer {
 public:
  virtual ~ChannelServer() = default;
  // The folder holding the socket (to be made visible to sandboxed processes) and the
  // address clients connect to.
  virtual std::wstring Folder() const = 0;
  virtual std::wstring Address() const = 0;
};
std::unique_ptr<ChannelServer> ServeChannel(std::function<std::string(const std::string&)> handler);
// Sends `request` to the server at `address` and waits for its answer. One connection per
// address is kept for the life of the process. False when the server cannot be reached.
bool CallChannel(const std::wstring& address, const std::string& request, std::string& answer);

// ---- environment ----------------------------------------------------------------------
std::wstring GetEnv(const std::wstring& name);

// ---- diagnostics ----------------------------------------------------------------------
// Debugger output: written to stderr when QUENDA_DEBUG is set in the environment.
void DebugOutput(const std::wstring& text);

}  // namespace os
