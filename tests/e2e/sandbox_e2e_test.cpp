// The real client runs its pages in the engine's sandbox: the page process sees none of
// the user's files, yet the page's work on settings, the launcher and the download folder
// gets done. Where the sandbox cannot run, the client says so once and pages run without.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "e2e/client_harness.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::ReadTextFile;
using testsupport::WriteTextFile;

constexpr char kFallbackLine[] = "pages run without the web-process sandbox";

// Every function that works on the user's files, then the folder's listing whenever it
// changes.
constexpr char kPageScript[] = R"JS(
var answers = {kind: 'answers'};
call('template', 'getDownloadList', {}, function (r) { answers.list = r; });
call('template', 'getCacheSize', {}, function (r) { answers.size = r; });
call('template', 'isShowLnkDlg', {}, function (r) { answers.showBefore = r; });
call('template', 'setNoShowLnkDlg', {}, function (r) { answers.set = r; });
call('template', 'isShowLnkDlg', {}, function (r) { answers.showAfter = r; });
call('template', 'createLnk', {}, function (r) { answers.created = r; });
call('template', 'isLnkExists', {}, function (r) { answers.exists = r; });
report(answers);
var last = answers.list;
setInterval(function () {
  call('template', 'getDownloadList', {}, function (r) {
    if (r !== last) { last = r; report({kind: 'list', list: r}); }
  });
}, 100);
)JS";

// Device and inode of a process's mount namespace: equal for processes that see the same
// files.
std::string MountNamespace(pid_t pid) {
  struct stat st {};
  if (stat(("/proc/" + std::to_string(pid) + "/ns/mnt").c_str(), &st) != 0) return {};
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

class SandboxE2E : public e2e::ClientTest {
 protected:
  void SetUp() override {
    e2e::ClientTest::SetUp();
    fs::create_directories(app_.downloadDir());
    WriteTextFile(app_.downloadDir() + "/1001@a.pptx", "12345");
    WriteTextFile(app_.home() + "/secret.txt", "the user's own");
    service_.AddPage("/page", kPageScript);
    service_.AddFile("/files/b.pptx", "abc");
    service_.Start();
    StartAt("/page");
  }

  // The page's first answers, all from the user's files.
  void ExpectAnswersFromTheUsersFiles(const json& answers) {
    EXPECT_EQ(answers.value("list", ""), R"({"id_list":"1001"})");
    EXPECT_EQ(answers.value("size", ""), R"({"size":5})");
    EXPECT_EQ(answers.value("showBefore", ""), R"({"result":true})");
    EXPECT_EQ(answers.value("set", false), true);
    EXPECT_EQ(answers.value("showAfter", ""), R"({"result":false})");
    EXPECT_EQ(answers.value("created", false), true);
    EXPECT_EQ(answers.value("exists", ""), R"({"result":true})");
    EXPECT_TRUE(fs::exists(app_.launcherPath()));
    EXPECT_NE(ReadTextFile(app_.appDir() + "/config.ini").find("NoShowLnk=1"), std::string::npos);
  }
};

TEST_F(SandboxE2E, PagesSeeNoneOfTheUsersFilesYetTheirFileWorkIsDone) {
  auto client = Launch();
  auto first = service_.WaitForReport([](const json& j) { return j.value("kind", "") == "answers"; });
  ASSERT_TRUE(first) << "the page did not answer";
  ExpectAnswersFromTheUsersFiles(*first);
  EXPECT_EQ(client->Output().find(kFallbackLine), std::string::npos) << client->Output();

  // The page's process lives in a world of its own where the home folder is not there.
  const std::vector<pid_t> pages = e2e::WebProcesses(client->pid());
  ASSERT_FALSE(pages.empty());
  for (pid_t page : pages) {
    EXPECT_NE(MountNamespace(page), MountNamespace(client->pid()));
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(page) + "/root" + app_.home() + "/secret.txt"));
  }

  // A download folder chosen while the client runs is served as well: the work is the
  // client's, not bound to what the sandbox could see when it started.
  const std::string moved = app_.root() + "/moved-downloads/";
  fs::create_directories(moved);
  WriteTextFile(moved + "2002@c.pptx", "1234567");
  app_.WriteConfig("[Config]\nUrl=" + service_.url("/page") + "\nDownloadDir=" + moved + "\n");
  auto listed = service_.WaitForReport([](const json& j) { return j.value("kind", "") == "list"; });
  ASSERT_TRUE(listed) << "the new folder was never listed";
  EXPECT_EQ(listed->value("list", ""), R"({"id_list":"2002"})");
}

TEST_F(SandboxE2E, WithoutAWorkingSandboxPagesRunUnsandboxedAndTheClientSaysSo) {
  // A session bus address that leads nowhere: the engine's bus proxy could not start.
  std::vector<std::string> env = Env();
  for (std::string& v : env)
    if (v.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0) v = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + app_.root() + "/no-bus";
  e2e::ClientProcess client(app_, {}, env);
  auto first = service_.WaitForReport([](const json& j) { return j.value("kind", "") == "answers"; });
  ASSERT_TRUE(first) << "the page did not answer";
  ExpectAnswersFromTheUsersFiles(*first);
  const std::string output = client.Output();
  const size_t line = output.find(kFallbackLine);
  EXPECT_NE(line, std::string::npos) << output;
  EXPECT_EQ(output.find(kFallbackLine, line + 1), std::string::npos) << "said more than once";
  const std::vector<pid_t> pages = e2e::WebProcesses(client.pid());
  ASSERT_FALSE(pages.empty());
  for (pid_t page : pages) EXPECT_EQ(MountNamespace(page), MountNamespace(client.pid()));
}

}  // namespace
