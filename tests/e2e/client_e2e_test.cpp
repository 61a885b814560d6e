// The real client under a private X server: the road of one download from the page to
// the opened file, the desktop launcher switches, the single-instance rule, the update
// hand-off and where the first page comes from.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "e2e/client_harness.h"
#include "platform/os/os.h"
#include "support/shell_recorder.h"

namespace {

namespace fs = std::filesystem;
using e2e::ClientProcess;
using nlohmann::json;
using testsupport::ReadTextFile;
using testsupport::ShellRecorder;
using testsupport::TestServer;

constexpr char kDefaultStartPage[] = "/mini/1-0-0-0-0-0-0.html";
constexpr wchar_t kRegistryKey[] = L"SOFTWARE\\Corvella";
constexpr wchar_t kRegistryValue[] = L"website";

std::string Normal(const std::string& path) { return fs::path(path).lexically_normal().string(); }

class ClientE2E : public e2e::ClientTest {
 protected:
  // The launcher the client wrote: a valid desktop entry that starts this very copy,
  // in its folder, with its icon.
  void ExpectLauncherForThisCopy() {
    const std::string path = app_.launcherPath();
    ASSERT_TRUE(fs::exists(path)) << path;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR) << "desktops start only launchers marked executable";
    std::string complaints;
    EXPECT_EQ(e2e::RunProgram({"desktop-file-validate", path}, &complaints), 0) << complaints;
    const std::string text = ReadTextFile(path);
    for (const std::string& line : std::vector<std::string>{
             "Type=Application", "Name=Corvella模版", "Comment=描述", "Exec=" + app_.exe(),
             "Path=" + app_.appDir(), "Icon=" + app_.appDir() + "/quenda.png"})
      EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << line << " in\n" << text;
  }

  // The start address in this user's registry store, as the client reads it.
  std::wstring RegistryAddress() const {
    testsupport::ScopedEnv config("XDG_CONFIG_HOME", app_.configHome());
    std::wstring value;
    return os::RegistryGetString(kRegistryKey, kRegistryValue, value) ? value : L"<none>";
  }
};

TEST_F(ClientE2E, OneDownloadFromThePageToTheOpenedFile) {
  const std::string deck = TestServer::PatternBody(300 * 1024, 5);
  service_.AddFile("/files/deck.pptx", deck);
  service_.AddPage("/page", R"JS(
subscribe('notifyDownloadFinish', function (event) {
  report({kind: 'finished', id: event.data.id});
  call('template', 'getDownloadList', {}, function (text) {
    report({kind: 'list', text: text});
    call('template', 'openFile', {id: event.data.id}, function (answer) {
      report({kind: 'opened', answer: answer});
    });
  });
}, function (ack) { report({kind: 'subscribed', ack: ack}); });
call('template', 'downFile', {id: '777', filename: 'deck.pptx', url: location.origin + '/files/deck.pptx'},
     function (accepted) { report({kind: 'queued', accepted: accepted}); });
)JS");
  service_.Start();
  StartAt("/page");

  auto client = Launch();
  auto subscribed = service_.WaitForReport("subscribed");
  ASSERT_TRUE(subscribed) << "the page never ran";
  EXPECT_EQ((*subscribed)["ack"], "{\"result\":true}");
  auto queued = service_.WaitForReport("queued");
  ASSERT_TRUE(queued);
  EXPECT_EQ((*queued)["accepted"], true);

  // The worker's notice reaches the page as an object whose data.id is the template id.
  auto finished = service_.WaitForReport("finished");
  ASSERT_TRUE(finished) << "the page never heard of the finished download";
  EXPECT_EQ((*finished)["id"], "777");

  const std::string stored = app_.downloadDir() + "/777@deck.pptx";
  ASSERT_TRUE(fs::exists(stored));
  EXPECT_TRUE(ReadTextFile(stored) == deck) << "the stored template differs from the served one";
  EXPECT_FALSE(fs::exists(stored + "_temp"));
  ASSERT_EQ(service_.CountRequests("/files/deck.pptx"), 1u);

  auto list = service_.WaitForReport("list");
  ASSERT_TRUE(list);
  EXPECT_EQ(json::parse((*list)["text"].get<std::string>()), json({{"id_list", "777"}}));

  auto opened = service_.WaitForReport("opened");
  ASSERT_TRUE(opened);
  EXPECT_EQ((*opened)["answer"], "{\"err\":0}");
  const std::vector<std::string> launched = ShellRecorder::Instance().WaitFor(1);
  ASSERT_EQ(launched.size(), 1u) << "the desktop was not asked to open the template";
  EXPECT_EQ(Normal(ShellRecorder::UriToPath(launched[0])), Normal(stored));
  EXPECT_TRUE(client->Running());
}

TEST_F(ClientE2E, DesktopIconOneWritesTheLauncherAndShowsNoWindow) {
  service_.AddPage("/page", "");
  service_.Start();
  StartAt("/page");

  auto maker = Launch({"--desktopicon=1"});
  EXPECT_EQ(maker->WaitForExit(), 0);
  ExpectLauncherForThisCopy();
  // The window asks the service first thing while it is made: no question, no window.
  EXPECT_TRUE(service_.server().requests().empty());
}

TEST_F(ClientE2E, ASecondStartBringsAMinimisedFirstWindowBack) {
  service_.AddPage("/page", "");
  service_.Start();
  StartAt("/page");

  auto first = Launch();
  ASSERT_TRUE(service_.WaitForReport("loaded"));
  unsigned long window = 0;
  ASSERT_TRUE(e2e::WaitUntil([&] { return (window = desktop_.ClientWindow(first->pid())) != 0; }));
  const std::string pid = std::to_string(first->pid());
  auto shown = [&] { return desktop_.Xdotool({"search", "--onlyvisible", "--pid", pid}); };
  ASSERT_TRUE(e2e::WaitUntil(shown));
  ASSERT_TRUE(desktop_.Xdotool({"windowminimize", "--sync", std::to_string(window)}));
  ASSERT_FALSE(shown());

  auto second = Launch();
  EXPECT_EQ(second->WaitForExit(), 0);
  EXPECT_TRUE(e2e::WaitUntil(shown)) << "the first window stayed minimised";
  EXPECT_TRUE(first->Running());
  EXPECT_EQ(service_.CountRequests("/page"), 1u);
}

TEST_F(ClientE2E, DesktopIconTwoWritesTheLauncherAndStartsLaterStartsStepAside) {
  service_.AddPage("/page", "");
  service_.Start();
  StartAt("/page");

  auto first = Launch({"--desktopicon=2"});
  ASSERT_TRUE(service_.WaitForReport("loaded")) << "the client did not start after writing the launcher";
  ExpectLauncherForThisCopy();
  ASSERT_TRUE(e2e::WaitUntil([&] { return desktop_.ClientWindow(first->pid()) != 0; }));

  // A plain second start ends at once and leaves everything alone.
  fs::remove(app_.launcherPath());
  {
    auto second = Launch();
    EXPECT_EQ(second->WaitForExit(), 0);
  }
  EXPECT_FALSE(fs::exists(app_.launcherPath()));

  // The launcher switches still do their work while a copy runs; "2" then steps aside.
  for (const char* args : {"--desktopicon=1", "--desktopicon=2"}) {
    SCOPED_TRACE(args);
    auto maker = Launch({args});
    EXPECT_EQ(maker->WaitForExit(), 0);
    ExpectLauncherForThisCopy();
    fs::remove(app_.launcherPath());
  }

  // None of them got as far as a window: one version query and one page load in all.
  EXPECT_EQ(service_.CountRequests("/soft/version"), 1u);
  EXPECT_EQ(service_.CountRequests("/page"), 1u);
  EXPECT_TRUE(first->Running());
}

TEST_F(ClientE2E, ClientsOfTwoUsersRunSideBySide) {
  // The instance lock is per user, and only one of the two gets the fixed inspector
  // port: neither may keep the other from showing its page.
  service_.AddPage("/first", "");
  service_.AddPage("/second", "");
  service_.Start();
  StartAt("/first");
  e2e::ClientApp otherUser;
  otherUser.WriteConfig("[Config]\nUrl=" + service_.url("/second") + "\n");

  auto first = Launch();
  ClientProcess second(otherUser, {}, otherUser.Environment(desktop_, service_.base()));
  for (const char* page : {"/first", "/second"})
    EXPECT_TRUE(service_.WaitForReport([&](const json& j) {
      return j.value("href", "") == service_.url(page);
    })) << page;
  EXPECT_TRUE(first->Running());
  EXPECT_TRUE(second.Running());
  EXPECT_TRUE(e2e::WaitUntil([&] { return desktop_.ClientWindow(first->pid()) != 0; }));
  EXPECT_TRUE(e2e::WaitUntil([&] { return desktop_.ClientWindow(second.pid()) != 0; }));
}

class UpdateE2E : public ClientE2E {
 protected:
  void SetUp() override {
    ClientE2E::SetUp();
    installer_ = TestServer::PatternBody(200 * 1024, 9);
    service_.AddFile("/soft/Setup.exe", installer_);
    service_.AddPage("/page", "");
    // The updater beside the executable says where it ran and with what; the rename
    // makes its note appear whole.
    marker_ = app_.root() + "/updater-ran";
    testsupport::WriteTextFile(app_.appDir() + "/updateQuenda.exe",
                               "#!/bin/sh\n{ pwd; echo \"args:$#\"; } > '" + marker_ + ".part' && mv '" +
                                   marker_ + ".part' '" + marker_ + "'\n");
    fs::permissions(app_.appDir() + "/updateQuenda.exe", fs::perms::owner_all, fs::perm_options::add);
  }

  std::string installer_;
  std::string marker_;
};

TEST_F(UpdateE2E, VerdictZeroFetchesTheInstallerStartsTheUpdaterAndCloses) {
  service_.SetVerdict("0");
  service_.Start();
  StartAt("/page");

  auto client = Launch();
  EXPECT_EQ(client->WaitForExit(), 0);
  const std::string setup = app_.workDir() + "/setup.exe";
  ASSERT_TRUE(fs::exists(setup)) << "the installer was not written to the current folder";
  EXPECT_TRUE(ReadTextFile(setup) == installer_);
  // The updater finds the installer in the folder it runs in, and takes no arguments.
  ASSERT_TRUE(e2e::WaitUntil([&] { return fs::exists(marker_); })) << "the updater never ran";
  EXPECT_EQ(ReadTextFile(marker_), app_.workDir() + "\nargs:0\n");
  EXPECT_EQ(service_.CountRequests("/soft/version"), 1u);
  EXPECT_EQ(service_.CountRequests("/soft/Setup.exe"), 1u);
  EXPECT_EQ(service_.CountRequests("/page"), 0u) << "the page was loaded by a client that hands over";
}

TEST_F(UpdateE2E, VerdictOneStartsNormally) {
  service_.SetVerdict("1");
  service_.Start();
  StartAt("/page");

  auto client = Launch();
  ASSERT_TRUE(service_.WaitForReport("loaded"));
  EXPECT_TRUE(client->Running());
  EXPECT_EQ(service_.CountRequests("/soft/Setup.exe"), 0u);
  EXPECT_FALSE(fs::exists(app_.workDir() + "/setup.exe"));
  // The hand-off comes before the page or never.
  EXPECT_FALSE(fs::exists(marker_));
}

TEST_F(ClientE2E, FirstStartSeedsTheRegistryAndConfigUrlReplacesIt) {
  for (const char* path : {kDefaultStartPage, "/other", "/from-config"}) service_.AddPage(path, "");
  service_.Start();
  const std::string defaultPage = service_.url(kDefaultStartPage) + "?source=M-01";
  // The page at `href` has loaded for the `times`th time.
  auto loadedAt = [&](const std::string& href, size_t times = 1) {
    return e2e::WaitUntil([&] {
      size_t loads = 0;
      for (const json& j : service_.Reports("loaded")) loads += j.value("href", "") == href;
      return loads >= times;
    });
  };

  // First start, no config.ini and no registry store: the service's start page, and the
  // registry remembers it.
  ASSERT_EQ(RegistryAddress(), L"<none>");
  {
    auto client = Launch();
    EXPECT_TRUE(loadedAt(defaultPage));
  }
  EXPECT_EQ(os::ToUtf8(RegistryAddress()), defaultPage);

  // From then on the registry rules ...
  {
    testsupport::ScopedEnv config("XDG_CONFIG_HOME", app_.configHome());
    ASSERT_TRUE(os::RegistrySetString(kRegistryKey, kRegistryValue, os::FromUtf8(service_.url("/other"))));
  }
  {
    auto client = Launch();
    EXPECT_TRUE(loadedAt(service_.url("/other")));
  }

  // ... unless config.ini names a "Url", which leaves the registry as it is.
  StartAt("/from-config");
  {
    auto client = Launch();
    EXPECT_TRUE(loadedAt(service_.url("/from-config")));
  }
  EXPECT_EQ(os::ToUtf8(RegistryAddress()), service_.url("/other"));
  EXPECT_EQ(service_.CountRequests(kDefaultStartPage), 1u);

  // A registry address too long for the value's buffer cannot be read: the service's
  // start page, not a blank window, and a note in the debug output.
  std::filesystem::remove(app_.appDir() + "/config.ini");
  {
    testsupport::ScopedEnv config("XDG_CONFIG_HOME", app_.configHome());
    ASSERT_TRUE(os::RegistrySetString(kRegistryKey, kRegistryValue,
                                      os::FromUtf8(service_.url("/other?pad=" + std::string(150, 'x')))));
  }
  {
    auto client = Launch();
    EXPECT_TRUE(loadedAt(defaultPage, 2));
    EXPECT_NE(client->Output().find("错误：无法查询有关的注册表信息"), std::string::npos) << client->Output();
  }
  EXPECT_EQ(service_.CountRequests(kDefaultStartPage), 2u);
  EXPECT_EQ(service_.CountRequests("/other"), 1u);
}

}  // namespace
