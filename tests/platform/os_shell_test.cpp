/*
 * Tests ShellOpen, StartProgram and the folder-chooser hook with real launches. ShellRecorder
 * makes a recording script the default handler, so each test asks for something to be opened and
 * then waits for the URI that the script wrote down. StartProgram is checked through a script that
 * writes its arguments and its own pid, after which the test waits for that pid to vanish from
 * /proc. The chooser test uses a held ScriptedChooser so that it controls when the answer arrives.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/os/os.h"
#include "support/scripted_chooser.h"
#include "support/shell_recorder.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadTextFile;
using testsupport::ScriptedChooser;
using testsupport::ShellRecorder;
using testsupport::TempDir;
using testsupport::WriteTextFile;

std::wstring W(const std::string& s) { return os::FromUtf8(s); }

// The launches are separate processes.
bool WaitUntil(const std::function<bool()>& done) { return testsupport::WaitUntil(done, std::chrono::seconds(30)); }

class OsShell : public testing::Test {
 protected:
  // The recorder is process-wide and its file keeps launches from earlier tests, so each test
  // starts from an empty record.
  void SetUp() override { recorder_.Clear(); }
  // The first call to Instance() sets the XDG variables, which must happen before anything in the
  // process looks up an application.
  ShellRecorder& recorder_ = ShellRecorder::Instance();
};

TEST_F(OsShell, OpensFilesFoldersAndAddressesWithTheDefaultHandler) {
  TempDir dir;
  const std::string file = dir.file("1@模版 a.pptx");
  WriteTextFile(file, "not really a presentation");
  const std::string folder = dir.file("Downloads");
  fs::create_directory(folder);

  ASSERT_TRUE(os::ShellOpen(W(file)));
  // Waiting after each open keeps the record's order equal to the order of the calls, since each
  // launch is a separate process that could finish in any order.
  ASSERT_EQ(recorder_.WaitFor(1).size(), 1u);
  // The doubled separator is passed on purpose, so the folder is compared with fs::equivalent
  // rather than by exact string.
  ASSERT_TRUE(os::ShellOpen(W(folder + "//")));
  ASSERT_EQ(recorder_.WaitFor(2).size(), 2u);
  ASSERT_TRUE(os::ShellOpen(L"https://example.invalid/path?q=1&r=模"));
  const std::vector<std::string> launched = recorder_.WaitFor(3);
  ASSERT_EQ(launched.size(), 3u);
  EXPECT_EQ(ShellRecorder::UriToPath(launched[0]), file);
  EXPECT_TRUE(fs::equivalent(ShellRecorder::UriToPath(launched[1]), folder));
  // Only the part before the non-ASCII character is compared, so the way that character is encoded
  // in the recorded URI does not matter.
  EXPECT_EQ(launched[2].rfind("https://example.invalid/path?q=1&r=", 0), 0u) << launched[2];
}

TEST_F(OsShell, RelativePathsAreOpenedFromTheCurrentFolder) {
  TempDir dir;
  WriteTextFile(dir.file("note.txt"), "hello");
  const fs::path old = fs::current_path();
  // The old folder is restored straight after the call, before any assertion can end the test
  // while the process still sits in a folder that TempDir will delete.
  fs::current_path(dir.path());
  const bool ok = os::ShellOpen(L"note.txt");
  fs::current_path(old);
  ASSERT_TRUE(ok);
  const std::vector<std::string> launched = recorder_.WaitFor(1);
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(ShellRecorder::UriToPath(launched[0]), dir.file("note.txt"));
}

TEST_F(OsShell, NothingToOpenIsReportedAndLaunchesNothing) {
  TempDir dir;
  EXPECT_FALSE(os::ShellOpen(W(dir.file("missing.pptx"))));
  EXPECT_FALSE(os::ShellOpen(L""));
  EXPECT_FALSE(os::ShellOpen(L"no-handler-scheme-for-this:thing"));
  // SettledRecords launches a marker and waits until it arrives, so an empty result means nothing
  // was launched, not merely nothing yet.
  EXPECT_TRUE(recorder_.SettledRecords().empty());
}

TEST_F(OsShell, StartedProgramGetsItsArgumentsAndLeavesNoZombie) {
  TempDir dir;
  const std::string script = dir.file("updater.sh");
  const std::string out = dir.file("out.txt");
  // The script writes to a .part file and renames it at the end, so the exists check below never
  // sees a half-written file.
  WriteTextFile(script, "#!/bin/sh\nprintf '%s|' \"$@\" > '" + out + ".part'\necho $$ >> '" +
                            out + ".part'\nmv '" + out + ".part' '" + out + "'\n");
  chmod(script.c_str(), 0755);
  ASSERT_TRUE(os::StartProgram(W(script), {L"/S", L"two words", L"模版"}));
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(out); }));
  const std::string text = ReadTextFile(out);
  ASSERT_EQ(text.rfind("/S|two words|模版|", 0), 0u) << text;
  // The pid is the text after the last '|', minus the newline that echo appended: the length is
  // size minus that position minus 2.
  const std::string pid = text.substr(text.rfind('|') + 1, text.size() - text.rfind('|') - 2);
  // Reaped once it ended: its /proc entry goes away instead of lingering as a zombie.
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists("/proc/" + pid); })) << "pid " << pid;

  EXPECT_FALSE(os::StartProgram(W(dir.file("no-such-program")), {}));
  EXPECT_FALSE(os::StartProgram(L"", {}));
}

TEST(OsFolderChooser, UsesTheInstalledChooserAndAnswersOnceWhenTheUserHas) {
  // Every answer as it arrives; nullopt stands for "none".
  std::vector<std::optional<std::wstring>> answers;
  auto record = [&](std::optional<std::wstring> chosen) { answers.push_back(std::move(chosen)); };

  // With no chooser installed, the answer is none and comes back during the call.
  os::SetFolderChooser(nullptr);
  os::BrowseForFolder(nullptr, L"t", L"/", record);
  EXPECT_EQ(answers, (std::vector<std::optional<std::wstring>>{std::nullopt})) << "no chooser: none, at once";

  int owner = 0;
  // Held: the chooser keeps the callback until Answer(), which is how the test proves that nothing
  // answers early.
  auto confirm = std::make_shared<ScriptedChooser>(L"/picked", true);
  os::SetFolderChooser(confirm);
  answers.clear();
  os::BrowseForFolder(&owner, L"title", L"/start", record);
  EXPECT_TRUE(answers.empty()) << "answered before the user did";
  EXPECT_EQ(confirm->owner(), &owner);
  EXPECT_EQ(confirm->title(), L"title");
  EXPECT_EQ(confirm->initial(), L"/start");
  ASSERT_TRUE(confirm->Answer());
  EXPECT_EQ(answers, (std::vector<std::optional<std::wstring>>{L"/picked"}));

  // Cancelled, and confirmed with nothing: both are none.
  for (std::optional<std::wstring> given : {std::optional<std::wstring>(), std::optional<std::wstring>(L"")}) {
    os::SetFolderChooser(std::make_shared<ScriptedChooser>(given));
    answers.clear();
    os::BrowseForFolder(nullptr, L"t", L"/", record);
    EXPECT_EQ(answers, (std::vector<std::optional<std::wstring>>{std::nullopt}));
  }
  os::SetFolderChooser(nullptr);
}

}  // namespace
