/*
 * Checks the configuration manager against a real application folder: where the executable's
 * folder is taken to be, how config.ini settings are written and read back, where the download
 * folder defaults to, and how the folder-creating helper walks a path. Each test builds an
 * AppFolder first, so the singleton resolves every file against that folder's executable path.
 * Every read goes back to the file as it is now, so a test can rewrite config.ini between calls.
 * The read-only case forks a child that runs as an ordinary user, so that the per-user data folder
 * takes over.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "app/app_folder.h"
#include "app/config_mgr.h"

namespace {

namespace fs = std::filesystem;
using apptest::AppFolder;
using testsupport::ReadTextFile;
using testsupport::TempDir;
using testsupport::WriteTextFile;

// The filesystem helpers give UTF-8 paths and the manager gives wide ones, so expectations are
// converted before comparing.
std::wstring W(const std::string& s) { return os::FromUtf8(s); }

TEST(ModuleDir, IsTheExecutablesFolderWithItsSeparator) {
  // A folder name with a space and non-ASCII characters checks that the path survives the UTF-8 to
  // wide conversion.
  AppFolder app("Corvella 模版");
  EXPECT_EQ(GetModuleDir(), W(app.dir() + "/"));
  // A bare name with no separator comes back as the name itself, not as an empty folder.
  os::SetExecutablePathForTesting(L"quenda");
  EXPECT_EQ(GetModuleDir(), L"quenda");
}

TEST(ConfigMgr, DefaultsWithoutAConfigFile) {
  AppFolder app;
  CConfigMgr& cfg = CConfigMgr::Instance();

  // With no DownloadDir setting, the folder is the executable's folder plus Downloads and a
  // trailing separator, and asking for it creates it.
  EXPECT_EQ(cfg.GetDownloadDir(), W(app.dir() + "/Downloads/"));
  EXPECT_TRUE(fs::is_directory(app.file("Downloads")));

  int noShow = 0;
  cfg.GetConfigInt(L"NoShowLnk", noShow);
  EXPECT_EQ(noShow, 0);
  // An absent key leaves the caller's value untouched, which is how the main window keeps its
  // registry address when config.ini has no Url.
  std::wstring url = L"registry address";
  cfg.GetConfigString(L"Url", url);
  EXPECT_EQ(url, L"registry address");
  EXPECT_FALSE(fs::exists(app.file("config.ini"))) << "reading must not create the file";
  EXPECT_EQ(cfg.m_hMainWnd, nullptr);
}

TEST(ConfigMgr, WritesGoStraightToTheFile) {
  AppFolder app;
  CConfigMgr& cfg = CConfigMgr::Instance();
  // Each set rewrites config.ini at once under a [Config] section, keeping keys in the order they
  // were first written.
  ASSERT_TRUE(cfg.SetConfigInt(L"NoShowLnk", 1));
  EXPECT_EQ(ReadTextFile(app.file("config.ini")), "[Config]\nNoShowLnk=1\n");
  cfg.SetDownloadDir(L"/srv/模版 files");
  EXPECT_EQ(ReadTextFile(app.file("config.ini")),
            "[Config]\nNoShowLnk=1\nDownloadDir=/srv/模版 files\n");
  ASSERT_TRUE(cfg.SetConfigInt(L"Count", -12));

  int value = 0;
  // Keys match without regard to case: noshowlnk finds NoShowLnk.
  cfg.GetConfigInt(L"noshowlnk", value);
  EXPECT_EQ(value, 1);
  cfg.GetConfigInt(L"Count", value);
  EXPECT_EQ(value, -12);
  // A configured folder is used as stored: no separator added, not created.
  EXPECT_EQ(cfg.GetDownloadDir(), L"/srv/模版 files");
  EXPECT_FALSE(fs::exists("/srv/模版 files"));
  // Nor is the default Downloads folder created once a folder is configured.
  EXPECT_FALSE(fs::exists(app.file("Downloads")));
}

TEST(ConfigMgr, EveryReadSeesTheFileAsItIsNow) {
  AppFolder app;
  CConfigMgr& cfg = CConfigMgr::Instance();
  std::wstring url = L"default";
  // A key that is present with an empty value overwrites the caller's default, whereas an empty
  // DownloadDir falls back to the default folder.
  WriteTextFile(app.file("config.ini"), "[Config]\nUrl=\nDownloadDir=\n");
  cfg.GetConfigString(L"Url", url);
  EXPECT_EQ(url, L"") << "present but empty is not absent";
  EXPECT_EQ(cfg.GetDownloadDir(), W(app.dir() + "/Downloads/")) << "empty means the default";

  // Another process edits the file: no cache hides it.
  WriteTextFile(app.file("config.ini"), "[CONFIG]\nurl = http://127.0.0.1:9/start \nDownloadDir=D:\\dl\n");
  cfg.GetConfigString(L"Url", url);
  EXPECT_EQ(url, L"http://127.0.0.1:9/start");
  EXPECT_EQ(cfg.GetDownloadDir(), L"D:\\dl");
  int noShow = 5;
  WriteTextFile(app.file("config.ini"), "[Config]\nNoShowLnk=yes\n");
  // A value that is not a number replaces the caller's 5 with 0 instead of keeping it.
  cfg.GetConfigInt(L"NoShowLnk", noShow);
  EXPECT_EQ(noShow, 0) << "not a number reads 0";
}

TEST(ConfigMgr, UnwritableFolderLeavesTheReadsOnTheirDefaults) {
  AppFolder app;
  // The executable now sits in a folder that does not exist, so config.ini cannot be created and
  // the write reports false.
  os::SetExecutablePathForTesting(W(app.file("missing-folder/quenda")));
  CConfigMgr& cfg = CConfigMgr::Instance();
  EXPECT_FALSE(cfg.SetConfigInt(L"NoShowLnk", 1));
  int noShow = 0;
  cfg.GetConfigInt(L"NoShowLnk", noShow);
  EXPECT_EQ(noShow, 0);
}

// An installed client's folder is not the user's to write: each user's settings and
// downloads go to the user's own data folder, and a config.ini placed beside the
// executable still supplies defaults. Checked in a child process that runs as an
// ordinary user (root may write anywhere).
TEST(ConfigMgr, ReadOnlyApplicationFolderKeepsEachUsersDataInTheirOwnFolder) {
  AppFolder app;
  TempDir user;
  WriteTextFile(app.file("config.ini"), "[Config]\nUrl=http://deploy/start\nNoShowLnk=0\n");
  // The temp root and the user folder are opened to everyone, so the child can still reach them
  // once it is no longer root.
  fs::permissions(app.root().path(), fs::perms::all);
  fs::permissions(user.path(), fs::perms::all);
  // Read and search only, for everyone: nobody can create config.ini or Downloads in the
  // application folder.
  fs::permissions(app.dir(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  const std::string data = user.file("data");

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A child running as root drops to an ordinary uid, and exit code 10 means that failed; each
    // later check exits with its own code, so the parent can tell which one failed.
    if (geteuid() == 0 && setuid(65534) != 0) _exit(10);
    // The per-user data folder is taken from XDG_DATA_HOME, so the child points it inside the temp
    // folder.
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    CConfigMgr& cfg = CConfigMgr::Instance();
    if (cfg.GetDownloadDir() != W(data + "/quenda/Downloads/")) _exit(11);
    if (!fs::is_directory(data + "/quenda/Downloads")) _exit(12);
    std::wstring url = L"registry";
    cfg.GetConfigString(L"Url", url);
    // The config.ini beside the executable still supplies Url, even though this user's writes go
    // elsewhere.
    if (url != L"http://deploy/start") _exit(13);
    if (!cfg.SetConfigInt(L"NoShowLnk", 1)) _exit(14);
    int noShow = 0;
    cfg.GetConfigInt(L"NoShowLnk", noShow);
    if (noShow != 1) _exit(15);
    // The user's file holds only what this user wrote: the deployed Url is not copied into it.
    if (ReadTextFile(data + "/quenda/config.ini") != "[Config]\nNoShowLnk=1\n") _exit(16);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's check that failed (10: could not drop to an ordinary user)";
  // Back in the parent: the deployed file is unchanged, and no Downloads folder appeared beside
  // it.
  EXPECT_EQ(ReadTextFile(app.file("config.ini")), "[Config]\nUrl=http://deploy/start\nNoShowLnk=0\n");
  EXPECT_FALSE(fs::exists(app.file("Downloads")));
  // Made writable again so that TempDir can remove the folder.
  fs::permissions(app.dir(), fs::perms::owner_all);
}

TEST(CreateDirectories, CreatesEachFolderThatEndsAtASeparator) {
  // Null and empty paths report 0; every other path below reports 1, even when some of its folders
  // are not made.
  EXPECT_EQ(CreateDirectories(nullptr), 0);
  EXPECT_EQ(CreateDirectories(L""), 0);

  struct Case {
    const char* what;
    std::string path;  // relative to the temp root
    std::vector<std::string> created, notCreated;
  };
  const Case cases[] = {
      {"last component without separator", "a/b/c", {"a", "a/b"}, {"a/b/c"}},
      {"last component with separator", "a/b/c/", {"a", "a/b", "a/b/c"}, {}},
      {"backslashes separate too", "x\\y\\z\\", {"x", "x/y", "x/y/z"}, {}},
      {"mixed, doubled separators", "m\\\\n//o", {"m", "m/n"}, {"m/n/o"}},
  };
  for (const Case& c : cases) {
    // A fresh root for each case, so folders left by one case cannot satisfy another.
    TempDir root;
    EXPECT_EQ(CreateDirectories(W(root.path() + "/" + c.path).c_str()), 1) << c.what;
    for (const std::string& d : c.created) EXPECT_TRUE(fs::is_directory(root.file(d))) << c.what << ": " << d;
    for (const std::string& d : c.notCreated) EXPECT_FALSE(fs::exists(root.file(d))) << c.what << ": " << d;
  }
  TempDir root;
  // Calling twice on the same path still reports 1.
  EXPECT_EQ(CreateDirectories(W(root.path() + "/exists/").c_str()), 1);
  EXPECT_EQ(CreateDirectories(W(root.path() + "/exists/").c_str()), 1) << "existing folders are fine";
}

TEST(CreateDirectories, WalksOnly259Characters) {
  TempDir root;
  // Only the first 259 characters are walked. Worked: base plus (259 - base.size() - 1) f's plus
  // "/" is exactly 259 long, so that folder is made, and the 30-s folder after it is not.
  const std::string base = root.path() + "/";
  // "first/" ends on character 259 and is created; "second/" ends past it and is not.
  const std::string first = base + std::string(259 - base.size() - 1, 'f') + "/";
  ASSERT_EQ(first.size(), 259u);
  const std::string longPath = first + std::string(30, 's') + "/";
  EXPECT_EQ(CreateDirectories(W(longPath).c_str()), 1);
  EXPECT_TRUE(fs::is_directory(first));
  EXPECT_FALSE(fs::exists(longPath));

  // One character more and the separator of "first" falls past the cut.
  TempDir root2;
  const std::string base2 = root2.path() + "/";
  // Here base2 plus (259 - base2.size()) g's is already 259 long, so its separator is character
  // 260 and not even the g folder is made, yet the call still reports 1.
  const std::string over = base2 + std::string(259 - base2.size(), 'g') + "/";
  ASSERT_EQ(over.size(), 260u);
  EXPECT_EQ(CreateDirectories(W(over + "h/").c_str()), 1);
  EXPECT_FALSE(fs::exists(over));
}

}  // namespace
