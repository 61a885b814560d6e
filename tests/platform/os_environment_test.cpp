/*
 * Checks the os layer's environment-facing calls against real process state on Linux: the
 * executable path, temp and desktop folders worked out from TMPDIR, the XDG variables and HOME, a
 * boot-time tick count, a per-user registry kept in an INI file with a byte limit on reads, a
 * file-lock instance guard, and environment and debug output. Each test sets every variable it
 * depends on through scoped helpers, so the machine's own settings don't change the result.
 * ScopedUnsetEnv removes a variable for one block and puts the old value back when the block ends.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "platform/os/os.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadTextFile;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::WriteTextFile;

// Turns UTF-8 test paths into the wide strings the os calls return, so each comparison is between
// values of one type.
std::wstring W(const std::string& s) { return os::FromUtf8(s); }

// Removes a variable for the object's lifetime; the destructor restores it only if it was set
// before, so a variable that was absent stays absent.
class ScopedUnsetEnv {
 public:
  explicit ScopedUnsetEnv(const char* name) : name_(name) {
    if (const char* v = getenv(name)) old_ = v;
    unsetenv(name);
  }
  ~ScopedUnsetEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
  }

 private:
  // Only the pointer is kept, so the caller's string must outlive the object; every use here
  // passes a literal.
  const char* name_;
  // Stays empty when the variable was absent, which keeps "absent" apart from "set to an empty
  // value".
  std::optional<std::string> old_;
};

TEST(OsEnvironment, ExecutablePathIsTheRunningBinaryUnlessOverridden) {
  // The kernel's link for the running process is the reference value that the call must match.
  const std::wstring real = W(fs::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(os::GetExecutablePath(), real);
  os::SetExecutablePathForTesting(L"/opt/app folder/quenda");
  EXPECT_EQ(os::GetExecutablePath(), L"/opt/app folder/quenda");
  // An empty override clears it, as the next check shows by getting the real path back.
  os::SetExecutablePathForTesting(L"");
  EXPECT_EQ(os::GetExecutablePath(), real);
}

TEST(OsEnvironment, TempFolderIsTmpdirElseThePerUserCache) {
  TempDir dir;
  {
    ScopedEnv tmp("TMPDIR", dir.file("tmp"));
    EXPECT_EQ(os::GetTempFolder(), W(dir.file("tmp")));
  }
  // From here on TMPDIR is gone, so the later checks reach the fallbacks: XDG_CACHE_HOME first,
  // then HOME/.cache.
  ScopedUnsetEnv noTmp("TMPDIR");
  {
    ScopedEnv cache("XDG_CACHE_HOME", dir.file("cache"));
    EXPECT_EQ(os::GetTempFolder(), W(dir.file("cache")));
    // The folder is expected to exist after the call, not only to be named.
    EXPECT_TRUE(fs::is_directory(dir.file("cache")));
  }
  ScopedUnsetEnv noCache("XDG_CACHE_HOME");
  ScopedEnv home("HOME", dir.file("home"));
  EXPECT_EQ(os::GetTempFolder(), W(dir.file("home/.cache")));
  EXPECT_TRUE(fs::is_directory(dir.file("home/.cache")));
  // The HOME fallback must be private: owner read, write and search, nothing for group or others
  // (0700).
  EXPECT_EQ(fs::status(dir.file("home/.cache")).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(OsEnvironment, DesktopFolderFollowsUserDirs) {
  struct Case {
    const char* what;
    std::optional<std::string> userDirs;
    std::string expectUnderRoot;  // relative to the temp root; "home" is $HOME
  };
  const Case cases[] = {
      {"no user-dirs file", std::nullopt, "home/Desktop"},
      {"$HOME relative", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n",
       "home/Schreibtisch"},
      {"absolute", "XDG_DESKTOP_DIR=\"@ROOT@/elsewhere/桌面\"\n", "elsewhere/桌面"},
      {"$HOME alone", "XDG_DESKTOP_DIR=\"$HOME/\"\n", "home"},
      {"comments and blanks", "# XDG_DESKTOP_DIR=\"$HOME/no\"\n  XDG_DESKTOP_DIR = \"$HOME/Yes\"\n",
       "home/Yes"},
      {"escaped quote", "XDG_DESKTOP_DIR=\"$HOME/a\\\"b\"\n", "home/a\"b"},
      {"relative value ignored", "XDG_DESKTOP_DIR=\"Desktop2\"\n", "home/Desktop"},
      {"unquoted value ignored", "XDG_DESKTOP_DIR=$HOME/x\n", "home/Desktop"},
  };
  for (const Case& c : cases) {
    // A fresh root for each case keeps one case's user-dirs file from leaking into the next.
    TempDir dir;
    ScopedEnv home("HOME", dir.file("home"));
    ScopedEnv config("XDG_CONFIG_HOME", dir.file("config"));
    if (c.userDirs) {
      std::string text = *c.userDirs;
      const size_t at = text.find("@ROOT@");
      // Puts the case's own root in place of the marker, so the absolute path points inside it; 6
      // is the length of "@ROOT@".
      if (at != std::string::npos) text.replace(at, 6, dir.path());
      WriteTextFile(dir.file("config/user-dirs.dirs"), text);
    }
    EXPECT_EQ(os::GetDesktopFolder(), W(dir.file(c.expectUnderRoot))) << c.what;
  }
}

TEST(OsEnvironment, TickCountIsBootTimeInMilliseconds) {
  struct timespec ts {};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  // Rebuilds the millisecond count and keeps its low 32 bits, e.g. 5000 s and 250000000 ns give
  // 5000250.
  const uint32_t expected = static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 +
                                                  static_cast<uint64_t>(ts.tv_nsec) / 1000000);
  const uint32_t now = os::GetTickCount();
  // The tick is read after the reference, so the gap is small and not negative; unsigned
  // subtraction keeps it small across a wrap, e.g. now 5 and expected 0xFFFFFFFE give 7.
  EXPECT_LT(static_cast<uint32_t>(now - expected), 1000u);  // modular: survives the wrap
}

TEST(OsEnvironment, RegistryStoresPerUserWithTheSizeLimit) {
  TempDir dir;
  ScopedEnv config("XDG_CONFIG_HOME", dir.file("config"));
  const std::wstring key = L"Software\\Corvella\\Client";
  std::wstring value = L"untouched";
  EXPECT_FALSE(os::RegistryKeyExists(key));
  EXPECT_FALSE(os::RegistryGetString(key, L"StartUrl", value));
  // A failed read leaves the output argument as it was.
  EXPECT_EQ(value, L"untouched");

  ASSERT_TRUE(os::RegistrySetString(key, L"StartUrl", L"http://127.0.0.1:1/模版"));
  EXPECT_TRUE(fs::exists(dir.file("config/quenda/registry.ini")));
  EXPECT_TRUE(os::RegistryKeyExists(L"software\\corvella\\client"));
  // The parent of a stored key does not count as existing.
  EXPECT_FALSE(os::RegistryKeyExists(L"Software\\Corvella"));
  ASSERT_TRUE(os::RegistryGetString(key, L"starturl", value));
  EXPECT_EQ(value, L"http://127.0.0.1:1/模版");
  EXPECT_FALSE(os::RegistryGetString(L"Software\\Other", L"StartUrl", value));

  // 127 characters and the terminator fill 256 bytes exactly; one more does not fit.
  ASSERT_TRUE(os::RegistrySetString(key, L"Fits", std::wstring(127, L'a')));
  // Storing takes any length; the limit applies only to a read that gives a byte size.
  ASSERT_TRUE(os::RegistrySetString(key, L"TooLong", std::wstring(128, L'a')));
  // 127 UTF-16 units plus the terminator make 128 units, that is 256 bytes.
  EXPECT_TRUE(os::RegistryGetString(key, L"Fits", value, 256));
  EXPECT_EQ(value.size(), 127u);
  value = L"untouched";
  EXPECT_FALSE(os::RegistryGetString(key, L"TooLong", value, 256));
  EXPECT_EQ(value, L"untouched");
  // Characters outside the basic plane take two UTF-16 units.
  ASSERT_TRUE(os::RegistrySetString(key, L"Emoji", std::wstring(64, L'\U0001F600')));
  // 64 such characters are 128 units; with the terminator that is 129 units, 258 bytes, so 256 is
  // too small.
  EXPECT_FALSE(os::RegistryGetString(key, L"Emoji", value, 256));
  EXPECT_TRUE(os::RegistryGetString(key, L"Emoji", value, 258));

  EXPECT_FALSE(os::RegistrySetString(key, L"Bad", L"two\nlines"));
  // Unlike a profile value, a registry string keeps its quotes.
  ASSERT_TRUE(os::RegistrySetString(key, L"Quoted", L"\"x\""));
  EXPECT_TRUE(os::RegistryGetString(key, L"Quoted", value));
  EXPECT_EQ(value, L"\"x\"");
}

// Runs `fn` in a child process and returns its exit code.
template <typename Fn>
int InChild(Fn fn) {
  pid_t pid = fork();
  // _exit skips the parent's atexit handlers and stdio flushing that the child copied with fork.
  if (pid == 0) _exit(fn());
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal yields -1, which no expected code matches.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(OsEnvironment, InstanceLockIsPerNameAndDiesWithItsProcess) {
  TempDir dir;
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path());
  // The process id in the name keeps test runs that go on at the same time off each other's lock.
  const std::wstring name = L"QuendaTest" + std::to_wstring(getpid());

  // A process that held the lock and ended leaves it free.
  EXPECT_EQ(InChild([&] { return os::AcquireInstanceLock(name) ? 0 : 1; }), 0);
  ASSERT_TRUE(os::AcquireInstanceLock(name));
  EXPECT_TRUE(fs::exists(dir.file(os::ToUtf8(name) + ".lock")));
  // Asking again from the process that holds the lock still succeeds.
  EXPECT_TRUE(os::AcquireInstanceLock(name)) << "the holder asking again";
  // Another process (a fork would share our open lock) finds it taken.
  const std::string probe = "flock -n -E 3 '" + dir.file(os::ToUtf8(name) + ".lock") + "' true";
  // flock -n gives up at once instead of waiting, and -E 3 makes a held lock exit with 3; system
  // returns a wait status, hence WEXITSTATUS.
  EXPECT_EQ(WEXITSTATUS(system(probe.c_str())), 3);
  // Another name means another lock file, so a child gets it while this process holds the first
  // one.
  EXPECT_EQ(InChild([&] { return os::AcquireInstanceLock(name + L"-other") ? 0 : 1; }), 0);
}

TEST(OsEnvironment, InstanceLockFallsBackToTheCacheFolder) {
  TempDir dir;
  ScopedEnv cache("XDG_CACHE_HOME", dir.file("cache"));
  {
    ScopedUnsetEnv noRuntime("XDG_RUNTIME_DIR");
    ASSERT_TRUE(os::AcquireInstanceLock(L"Global/Fallback"));
    // With no runtime folder the lock goes under XDG_CACHE_HOME, and the slash in the name becomes
    // an underscore.
    EXPECT_TRUE(fs::exists(dir.file("cache/Global_Fallback.lock")));
  }
  // A runtime folder that is gone is no reason to refuse the start.
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.file("gone"));
  // The missing runtime folder leads to the same cache fallback rather than a refusal.
  ASSERT_TRUE(os::AcquireInstanceLock(L"Stale"));
  EXPECT_TRUE(fs::exists(dir.file("cache/Stale.lock")));
}

TEST(OsEnvironment, EnvAndDebugOutput) {
  // The value holds raw UTF-8 bytes; GetEnv must return them decoded as wide characters.
  ScopedEnv var("QUENDA_TEST_VALUE", "wert \xE6\xA8\xA1");
  EXPECT_EQ(os::GetEnv(L"QUENDA_TEST_VALUE"), L"wert 模");
  // An unset variable reads as an empty string, not as a failure.
  EXPECT_EQ(os::GetEnv(L"QUENDA_SURELY_UNSET_VARIABLE"), L"");
  {
    ScopedUnsetEnv quiet("QUENDA_DEBUG");
    testing::internal::CaptureStderr();
    os::DebugOutput(L"hidden");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  ScopedEnv debug("QUENDA_DEBUG", "1");
  testing::internal::CaptureStderr();
  os::DebugOutput(L"shown 模版");
  // With QUENDA_DEBUG set, the text goes to stderr as UTF-8 with a newline added.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "shown 模版\n");
}

}  // namespace
