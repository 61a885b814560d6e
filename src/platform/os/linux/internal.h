// Helpers shared by the Linux backend files; not part of the os interface.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace os::linux_detail {

// Narrow (UTF-8) environment lookup; empty when unset.
std::string Env(const char* name);

// $HOME, else the password database. Empty if neither knows.
std::string HomeFolder();
// $XDG_CACHE_HOME, else ~/.cache (created 0700 when missing).
std::string CacheFolder();
// $XDG_CONFIG_HOME, else ~/.config. Not created.
std::string ConfigFolder();

// $XDG_RUNTIME_DIR when it is an absolute path, else empty.
std::string RuntimeFolder();
// Where this user's private sockets live: the runtime folder, else the cache folder.
std::string PrivateSocketFolder();

// ---- local stream sockets (channel.cpp) -------------------------------------------
// A socket listening at `path` (close-on-exec, non-blocking when asked), or -1.
int ListenUnix(const std::string& path, bool nonBlocking);
// A socket connected to `path`, or -1.
int ConnectUnix(const std::string& path);
// Whether the process at the other end of a connected socket runs as this user.
bool PeerIsThisUser(int fd);

// mkdir -p with the given mode for the folders it creates.
bool MakeFolders(const std::string& path, unsigned mode);

bool ReadWholeFile(const std::string& path, std::string& bytes);
bool WriteWholeFileAtomically(const std::string& path, const std::string& bytes,
                              unsigned mode);

// ---- INI text -------------------------------------------------------------------
// The text is UTF-8; section and key match case-insensitively, values come back trimmed.
std::optional<std::string> IniGet(std::string_view text, std::string_view section,
                                  std::string_view key);
// Whether the text has a section of that name (case-insensitive).
bool IniHasSection(std::string_view text, std::string_view section);
// Returns the text with `key` in `section` set to `value`, every other line kept as it
// was. Creates the section at the end when it is missing.
std::string IniSet(std::string_view text, std::string_view section, std::string_view key,
                   std::string_view value);
// Whether the strings can be stored without changing the file's structure.
bool IniStorable(std::string_view section, std::string_view key, std::string_view value);
// Reads, edits and atomically replaces the file under an exclusive lock, so that two
// processes writing different keys at once never lose one of them.
bool IniUpdateFile(const std::string& path, std::string_view section, std::string_view key,
                   std::string_view value);

}  // namespace os::linux_detail
