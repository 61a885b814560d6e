/*
 * Tests the profile functions against INI files in a fresh temporary folder. The read tests check
 * that GetProfileString and GetProfileInt follow Windows profile rules: defaults, case-insensitive
 * names, trimming, dropping of paired quotes and cutting to a buffer. The write tests check that
 * WriteProfileString changes or adds a single line and keeps every other byte. They also check
 * that it refuses text that would add lines or sections, that a failed write leaves the old file
 * whole, and that no extra file is left in the folder. A last test runs several processes that
 * write different keys to one file at once and checks that no update is lost.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "platform/os/os.h"
#include "support/temp_dir.h"

namespace {

using testsupport::ReadTextFile;
using testsupport::TempDir;
using testsupport::WriteTextFile;

// One row of the read table; each row is checked against both the string reader and the int reader
// with the same section and key.
struct ReadCase {
  const char* what;
  std::optional<std::string> file;  // nullopt: no file at all
  const wchar_t* section;
  const wchar_t* key;
  std::wstring expectString;  // default given: L"dflt"
  int expectInt;              // default given: 7
};

// Every row passes the same defaults, so an expectation of "dflt" and 7 means the key counted as
// missing. An empty value is returned as "" by the string reader, yet the int reader falls back to
// 7. Leading digits are read up to the first non-digit ("12abc" gives 12), while a value with no
// leading digits ("abc") gives 0, not the default.
TEST(OsProfile, ReadsWithWindowsProfileSemantics) {
  const ReadCase cases[] = {
      {"no file", std::nullopt, L"Config", L"Url", L"dflt", 7},
      {"no section", "[Other]\nUrl=x\n", L"Config", L"Url", L"dflt", 7},
      {"no key", "[Config]\nOther=x\n", L"Config", L"Url", L"dflt", 7},
      {"case-insensitive names", "[config]\nURL=http://a\n", L"CONFIG", L"url", L"http://a", 0},
      {"value and key trimmed", "[Config]\n  Url \t=  a b \t\n", L"Config", L"Url", L"a b", 0},
      {"blanks around section name", "[ Config ]\nUrl=v\n", L"Config", L"Url", L"v", 0},
      {"CRLF line ends", "[Config]\r\nUrl=v\r\nX=1\r\n", L"Config", L"Url", L"v", 0},
      {"UTF-8 byte order mark", "\xEF\xBB\xBF[Config]\nUrl=v\n", L"Config", L"Url", L"v", 0},
      {"no final newline", "[Config]\nNoShowLnk=1", L"Config", L"NoShowLnk", L"1", 1},
      {"key of another section", "[A]\nUrl=1\n[Config]\nX=2\n", L"Config", L"Url", L"dflt", 7},
      {"first section of a name counts", "[Config]\nUrl=1\n[Config]\nUrl=2\n", L"Config", L"Url", L"1", 1},
      {"comment lines are no keys", "[Config]\n;Url=1\n#Url=2\nUrl=3\n", L"Config", L"Url", L"3", 3},
      {"lines without '=' are skipped", "[Config]\njunk\nUrl=4\n", L"Config", L"Url", L"4", 4},
      {"'=' inside the value", "[Config]\nUrl=a=b\n", L"Config", L"Url", L"a=b", 0},
      {"present but empty", "[Config]\nUrl=\n", L"Config", L"Url", L"", 7},
      {"leading number", "[Config]\nN=12abc\n", L"Config", L"N", L"12abc", 12},
      {"not a number", "[Config]\nN=abc\n", L"Config", L"N", L"abc", 0},
      {"number in blanks", "[Config]\nN=  42  \n", L"Config", L"N", L"42", 42},
      {"UTF-8 names and value", "[配置]\n目录=/下载/模版\n", L"配置", L"目录", L"/下载/模版", 0},
      {"a pair of quotes is dropped", "[Config]\nUrl= \" a b \" \n", L"Config", L"Url", L" a b ", 0},
      {"single quotes too", "[Config]\nN='5'\n", L"Config", L"N", L"5", 5},
      {"quotes inside stay", "[Config]\nUrl=\"a\" b \"c\"\n", L"Config", L"Url", L"a\" b \"c", 0},
      {"unpaired quotes stay", "[Config]\nUrl=\"a'\n", L"Config", L"Url", L"\"a'", 0},
      {"a lone quote stays", "[Config]\nUrl=\"\n", L"Config", L"Url", L"\"", 0},
      {"quoted empty value", "[Config]\nN=\"\"\n", L"Config", L"N", L"", 7},
  };
  for (const ReadCase& c : cases) {
    // A new folder per row, so a file from one row never leaks into the next; in the no-file row
    // nothing is written and the path names a file that does not exist.
    TempDir dir;
    const std::string path = dir.file("config.ini");
    if (c.file) WriteTextFile(path, *c.file);
    // The path is built as UTF-8, but the profile functions take wide strings.
    const std::wstring file = os::FromUtf8(path);
    EXPECT_EQ(os::GetProfileString(c.section, c.key, L"dflt", file), c.expectString) << c.what;
    EXPECT_EQ(os::GetProfileInt(c.section, c.key, 7, file), c.expectInt) << c.what;
  }
}

// The string reader cuts to a buffer size counted with room for the terminator. By default the
// 300-character value comes back as 259 characters, and a size of 5 gives 4. The default value is
// cut the same way: size 4 turns "abcdef" into "abc".
TEST(OsProfile, ReadIsCutToTheBuffer) {
  TempDir dir;
  const std::string path = dir.file("config.ini");
  WriteTextFile(path, "[Config]\nLong=" + std::string(300, 'x') + "\n");
  const std::wstring file = os::FromUtf8(path);
  EXPECT_EQ(os::GetProfileString(L"Config", L"Long", L"", file), std::wstring(259, L'x'));
  EXPECT_EQ(os::GetProfileString(L"Config", L"Long", L"", file, 5), L"xxxx");
  EXPECT_EQ(os::GetProfileString(L"Config", L"None", L"abcdef", file, 4), L"abc");
}

// before is nullopt when no file exists ahead of the write; after is the exact byte content
// expected once it is done.
struct WriteCase {
  const char* what;
  std::optional<std::string> before;
  const wchar_t* section;
  const wchar_t* key;
  const wchar_t* value;
  std::string after;
};

// commented mixes a lower-case section name, comment lines, blank lines, spaces around '=' and
// several sections, so each row shows that only one line changed. A replaced line keeps the file's
// spelling of the key but loses the spaces around '='. A new key goes right after the section's
// last line, before the blank line. A new section follows a blank line, and a missing final
// newline is added first. The line ends follow the file's own.
TEST(OsProfile, WritesChangeOneLineAndKeepTheRest) {
  const std::string commented =
      "; settings\n[Other]\nUrl=keep\n\n[config]\n# note\nDownloadDir = /old\nNoShowLnk=0\n\n[Last]\nx=1\n";
  const WriteCase cases[] = {
      {"creates the file", std::nullopt, L"Config", L"NoShowLnk", L"1", "[Config]\nNoShowLnk=1\n"},
      {"replaces a value, keeping the file's spelling of the key", commented, L"Config",
       L"downloaddir", L"/new dir",
       "; settings\n[Other]\nUrl=keep\n\n[config]\n# note\nDownloadDir=/new dir\nNoShowLnk=0\n\n[Last]\nx=1\n"},
      {"adds a key after the section's last line", commented, L"Config", L"Url", L"http://u",
       "; settings\n[Other]\nUrl=keep\n\n[config]\n# note\nDownloadDir = /old\nNoShowLnk=0\nUrl=http://u\n\n[Last]\nx=1\n"},
      {"adds a section at the end", "[Other]\nUrl=keep", L"Config", L"Url", L"v",
       "[Other]\nUrl=keep\n\n[Config]\nUrl=v\n"},
      {"keeps CRLF line ends", "[Config]\r\nA=1\r\nB=2\r\n", L"Config", L"A", L"9",
       "[Config]\r\nA=9\r\nB=2\r\n"},
      {"adds with CRLF too", "[Config]\r\nA=1\r\n", L"Config", L"B", L"2",
       "[Config]\r\nA=1\r\nB=2\r\n"},
      {"keeps a byte order mark", "\xEF\xBB\xBFUrl=1\n[Config]\nA=1\n", L"Config", L"A", L"",
       "\xEF\xBB\xBFUrl=1\n[Config]\nA=\n"},
      {"keeps indentation and a missing final newline", "[Config]\n  A=1", L"Config", L"A", L"2",
       "[Config]\n  A=2"},
  };
  for (const WriteCase& c : cases) {
    TempDir dir;
    const std::string path = dir.file("config.ini");
    if (c.before) WriteTextFile(path, *c.before);
    EXPECT_TRUE(os::WriteProfileString(c.section, c.key, c.value, os::FromUtf8(path))) << c.what;
    EXPECT_EQ(ReadTextFile(path), c.after) << c.what;
    // Nothing but the file itself is left in the folder.
    size_t entries = 0;
    // Any temporary file that the write leaves beside the target makes this count exceed one.
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1u) << c.what;
  }
}

// Each refusal guards the file's structure: a newline in the value would start an [Evil] section,
// '=' in a key would split differently on reading, ']' would end the section name early, and an
// empty key names nothing. The file must stay byte for byte as before. The last call fails because
// the parent folder is missing, and the write does not create it.
TEST(OsProfile, RefusesTextThatWouldBreakTheFile) {
  TempDir dir;
  const std::string path = dir.file("config.ini");
  const std::string before = "[Config]\nUrl=ok\n";
  WriteTextFile(path, before);
  const std::wstring file = os::FromUtf8(path);
  EXPECT_FALSE(os::WriteProfileString(L"Config", L"Url", L"a\n[Evil]\nx=1", file));
  EXPECT_FALSE(os::WriteProfileString(L"Config", L"a=b", L"v", file));
  EXPECT_FALSE(os::WriteProfileString(L"Con]fig", L"k", L"v", file));
  EXPECT_FALSE(os::WriteProfileString(L"Config", L"", L"v", file));
  EXPECT_EQ(ReadTextFile(path), before);
  EXPECT_FALSE(os::WriteProfileString(L"Config", L"Url", L"v", os::FromUtf8(dir.file("no/such/dir.ini"))));
}

// The write runs in a forked child, so that the file-size limit and the ignored signal apply only
// there and not to the test process.
TEST(OsProfile, FailedWriteLeavesTheOldFileWhole) {
  TempDir dir;
  const std::string path = dir.file("config.ini");
  const std::string before = "[Config]\nDownloadDir=/keep/me\nNoShowLnk=1\n";
  WriteTextFile(path, before);
  // A file-size limit makes the write fail part-way, as a full disk would.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // With SIGXFSZ ignored, going past the limit makes the write call fail instead of killing the
    // child, so WriteProfileString sees the error and has to report it.
    signal(SIGXFSZ, SIG_IGN);
    // The new content, with a 200-character value, is far past 16 bytes, so any rewrite of the
    // file fails part-way.
    struct rlimit lim {16, 16};
    setrlimit(RLIMIT_FSIZE, &lim);
    bool ok = os::WriteProfileString(L"Config", L"Url", std::wstring(200, L'u'), os::FromUtf8(path));
    // The exit code is inverted: 0 means the write reported failure, which is the expected
    // outcome. _exit skips the test framework's exit handlers in the forked copy.
    _exit(ok ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "write reported success";
  EXPECT_EQ(ReadTextFile(path), before);
  size_t entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u) << "temporary file left behind";
}

// Three processes each write their own key 40 times to one file. If one writer's read-modify-write
// could overwrite another's whole file, a key would come out missing or with an older value. Each
// key must end at the last round's value, 39.
TEST(OsProfile, ConcurrentWritersOfDifferentKeysLoseNothing) {
  TempDir dir;
  const std::string path = dir.file("config.ini");
  const std::wstring file = os::FromUtf8(path);
  constexpr int kWriters = 3, kRounds = 40;
  std::vector<pid_t> pids;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = true;
      for (int r = 0; r < kRounds; ++r)
        ok &= os::WriteProfileString(L"Config", L"Key" + std::to_wstring(w), std::to_wstring(r), file);
      _exit(ok ? 0 : 1);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // -1 as the default tells a missing key apart from any value that was written.
  for (int w = 0; w < kWriters; ++w)
    EXPECT_EQ(os::GetProfileInt(L"Config", L"Key" + std::to_wstring(w), -1, file), kRounds - 1);
}

}  // namespace
