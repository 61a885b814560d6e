/*
 * Tests the desktop launcher functions against a throwaway home: the fixture points HOME and
 * XDG_CONFIG_HOME into a temporary folder, each test creates a launcher with CreateDesktopShortcut
 * or CreateShortcutFile, and the written entry is read back through a small key=value parser.
 * desktop-file-validate checks the format. For an awkwardly named folder, gio launches the entry
 * and runs a generated shell script that records its working folder and arguments. Other tests
 * cover replacing an existing launcher, null arguments, write failures and a desktop folder named
 * in the user's user-dirs.dirs.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>

#include "app/app_folder.h"
#include "app/shortcut.h"

namespace {

namespace fs = std::filesystem;
using apptest::AppFolder;
using testsupport::ReadTextFile;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::WriteTextFile;

// The launcher title has non-ASCII characters, so the wide-to-UTF-8 conversion is exercised in
// both the file name and the Name key; Launcher() spells the same title with ".desktop" appended.
constexpr wchar_t kTitle[] = L"Corvella模版";

// The shortcut API takes wide strings, while the test builds its paths in UTF-8.
std::wstring W(const std::string& s) { return os::FromUtf8(s); }

// Runs a shell command; returns its exit code and puts its output in `out`.
int RunCommand(const std::string& command, std::string& out) {
  out.clear();
  // stderr is merged into the pipe so that a tool's complaints land in `out` and show up in the
  // assertion message.
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int status = pclose(p);
  // A command ended by a signal also gives -1, so it cannot be told apart from popen failing.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Single-quotes `s` for /bin/sh, which makes $, backslash, backtick and spaces literal; each
// embedded quote becomes '\'' (close, escaped quote, reopen), e.g. a'b becomes 'a'\''b'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Splits each newline-terminated line at its first '=': "Exec=a=b" maps Exec to "a=b". Lines
// without '=' (the group header) are skipped, a final line with no trailing newline is never read,
// and a repeated key keeps its last value.
std::map<std::string, std::string> ReadEntry(const std::string& path) {
  std::map<std::string, std::string> keys;
  const std::string text = ReadTextFile(path);
  size_t pos = 0;
  for (size_t nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1) {
    const std::string line = text.substr(pos, nl - pos);
    const size_t eq = line.find('=');
    if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

// A user whose desktop folder is <root>/home/Desktop.
class Shortcut : public testing::Test {
 protected:
  // user_ is declared before the ScopedEnv members, so its folder exists when they are set, and
  // they are restored before it is destroyed; the desktop folder itself is not created here.
  Shortcut()
      : home_("HOME", user_.file("home")), config_("XDG_CONFIG_HOME", user_.file("config")) {}
  std::string Desktop() const { return user_.file("home/Desktop"); }
  // Must match kTitle, since CreateDesktopShortcut names the file after the title.
  std::string Launcher() const { return Desktop() + "/Corvella模版.desktop"; }

  TempDir user_;
  ScopedEnv home_, config_;
};

TEST_F(Shortcut, DesktopLauncherIsValidAndStartsTheClientInItsFolder) {
  AppFolder app;
  // Nothing exists before creation, so the later true result is caused by CreateDesktopShortcut.
  EXPECT_FALSE(IsDesktopShortcutExists(W(app.exe()).c_str(), kTitle));
  EXPECT_EQ(CreateDesktopShortcut(W(app.exe()).c_str(), kTitle, 0), 0);
  ASSERT_TRUE(fs::exists(Launcher())) << "the missing desktop folder is created";
  EXPECT_TRUE(IsDesktopShortcutExists(W(app.exe()).c_str(), kTitle));
  EXPECT_TRUE(IsDesktopShortcutExists(L"/some/other/program", kTitle)) << "the name alone counts";

  std::string out;
  // The validator must both exit with 0 and print nothing, because warnings arrive through the
  // merged stderr.
  EXPECT_EQ(RunCommand("desktop-file-validate " + Quote(Launcher()), out), 0) << out;
  EXPECT_EQ(out, "");
  std::map<std::string, std::string> keys = ReadEntry(Launcher());
  // rfind with position 0 only matches at the start, so this checks that the group header is the
  // very first line.
  EXPECT_EQ(ReadTextFile(Launcher()).rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_EQ(keys["Type"], "Application");
  EXPECT_EQ(keys["Name"], "Corvella模版");
  EXPECT_EQ(keys["Comment"], "描述");
  // Exec is the bare program path and Path is its folder, so the desktop starts the client inside
  // its own folder; the icon is a file in that folder.
  EXPECT_EQ(keys["Exec"], app.exe());
  EXPECT_EQ(keys["Path"], app.dir());
  EXPECT_EQ(keys["Icon"], app.file("quenda.png"));
  struct stat st {};
  ASSERT_EQ(stat(Launcher().c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR) << "desktops only start executable launchers";

  // The existence check reads the file system on every call, so removing the file by hand is
  // enough to make it report false.
  fs::remove(Launcher());
  EXPECT_FALSE(IsDesktopShortcutExists(W(app.exe()).c_str(), kTitle));
}

TEST_F(Shortcut, ExistingLauncherIsReplacedWhole) {
  AppFolder app;
  // The old file is far longer than any new entry, so a writer that overwrote in place without
  // truncating would leave '#' bytes or the old Exec line behind, and the next checks would catch
  // them.
  WriteTextFile(Launcher(), std::string(5000, '#') + "\n[Desktop Entry]\nExec=/old/program --flag\n");
  EXPECT_EQ(CreateDesktopShortcut(W(app.exe()).c_str(), kTitle, 0), 0);
  const std::string text = ReadTextFile(Launcher());
  EXPECT_EQ(text.find("/old/program"), std::string::npos);
  EXPECT_EQ(text.find('#'), std::string::npos);
  EXPECT_EQ(ReadEntry(Launcher())["Exec"], app.exe());
  size_t entries = 0;
  // Exactly one entry in the desktop folder means no backup or temporary file is left next to the
  // launcher.
  for ([[maybe_unused]] auto& e : fs::directory_iterator(Desktop())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(Shortcut, AwkwardFolderNamesAreQuotedSoTheLauncherStillWorks) {
  // Reserved characters of the Exec syntax and a backslash. ('%' is written as "%%" as
  // the format asks, but GIO looks the program up before undoing that, so it is left
  // out of what GIO has to start.)
  AppFolder app("模版 'q' \"d\" $HOME \\b `x` (y) ;&|<>*?#~");
  const std::string ran = user_.file("ran.txt");
  // The script writes pwd and "$0|$#" to ran.txt.part and then renames it to ran.txt, so the
  // polling loop below only sees a complete file.
  WriteTextFile(app.exe(), "#!/bin/sh\npwd > " + Quote(ran + ".part") + "\nprintf '%s|%s' \"$0\" \"$#\" >> " +
                               Quote(ran + ".part") + "\nmv " + Quote(ran + ".part") + " " + Quote(ran) + "\n");
  // gio only starts an executable program.
  chmod(app.exe().c_str(), 0755);
  ASSERT_EQ(CreateDesktopShortcut(W(app.exe()).c_str(), kTitle, 0), 0);

  std::string out;
  EXPECT_EQ(RunCommand("desktop-file-validate " + Quote(Launcher()), out), 0) << out;
  // GIO parses Exec and Path the way a desktop does.
  ASSERT_EQ(RunCommand("gio launch " + Quote(Launcher()), out), 0) << out;
  // gio launch returns before the started program finishes, so the result file is polled every 20
  // ms for up to 30 s.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(ran) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(ran));
  // The first line shows that Path set the working folder. "|0" means the program got no
  // arguments, so Exec's quoting kept the whole path as one word.
  EXPECT_EQ(ReadTextFile(ran), app.dir() + "\n" + app.exe() + "|0");
}

TEST_F(Shortcut, NullTargetWritesNothing) {
  // A null target or a null launcher path is rejected with kShortcutInvalidParameter before any
  // file is written.
  EXPECT_EQ(CreateShortcutFile(nullptr, W(user_.file("x.desktop")).c_str(), 0), kShortcutInvalidParameter);
  EXPECT_FALSE(fs::exists(user_.file("x.desktop")));
  EXPECT_EQ(CreateShortcutFile(L"/bin/true", nullptr, 0), kShortcutInvalidParameter);
  // With a null target, CreateDesktopShortcut returns 0 and still writes nothing.
  EXPECT_EQ(CreateDesktopShortcut(nullptr, kTitle, 0), 0);
  EXPECT_FALSE(fs::exists(Launcher()));
  EXPECT_FALSE(IsDesktopShortcutExists(nullptr, nullptr));
}

TEST_F(Shortcut, LauncherNameComesFromItsFileAndWriteFailuresAreReported) {
  // The Name key comes from the launcher's file name without ".desktop", not from the target. The
  // '%' in the target shows that only Exec doubles it, while Path keeps it as it is.
  EXPECT_EQ(CreateShortcutFile(L"/opt/100%/quenda", W(user_.file("Other name.desktop")).c_str(), 0), 0);
  std::map<std::string, std::string> keys = ReadEntry(user_.file("Other name.desktop"));
  EXPECT_EQ(keys["Name"], "Other name");
  EXPECT_EQ(keys["Exec"], "/opt/100%%/quenda") << "a literal '%' is doubled";
  EXPECT_EQ(keys["Path"], "/opt/100%");
  // A missing parent folder yields kShortcutWriteFault: CreateShortcutFile does not create
  // folders, unlike CreateDesktopShortcut.
  EXPECT_EQ(CreateShortcutFile(L"/opt/q/quenda", W(user_.file("no/folder/x.desktop")).c_str(), 0),
            kShortcutWriteFault);
}

TEST_F(Shortcut, FollowsTheUsersDesktopFolder) {
  AppFolder app;
  // user-dirs.dirs under XDG_CONFIG_HOME names the desktop folder with a $HOME reference, which
  // must be expanded to <root>/home.
  WriteTextFile(user_.file("config/user-dirs.dirs"), "XDG_DESKTOP_DIR=\"$HOME/桌面\"\n");
  fs::create_directories(user_.file("home/桌面"));
  EXPECT_EQ(CreateDesktopShortcut(W(app.exe()).c_str(), kTitle, 0), 0);
  EXPECT_TRUE(fs::exists(user_.file("home/桌面/Corvella模版.desktop")));
  // The default Desktop folder stays untouched once the user's own desktop folder is known.
  EXPECT_FALSE(fs::exists(Launcher()));
  EXPECT_TRUE(IsDesktopShortcutExists(W(app.exe()).c_str(), kTitle));
}

}  // namespace
