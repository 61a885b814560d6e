// The real client when its page goes wrong: the page's web process is killed, killed
// again and again, or hangs in a loop, and the page opens windows from script without a
// click. Everything the page does is its own script's doing; nothing is evaluated through
// the view, which would count as a click.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/client_harness.h"

namespace {

namespace fs = std::filesystem;
using e2e::ClientProcess;
using e2e::WaitUntil;
using e2e::WebProcesses;
using nlohmann::json;
using testsupport::ReadTextFile;
using testsupport::TestServer;

// ---- the client's web processes -------------------------------------------------------------

// kill -9 on every web process of the client: the page's own is among them (a spare
// one going too does the page no harm). How many there were.
size_t KillWebProcesses(pid_t client) {
  const std::vector<pid_t> pids = WebProcesses(client);
  for (pid_t pid : pids) kill(pid, SIGKILL);
  return pids.size();
}

// How often `line` stands in the client's output.
size_t CountLines(const ClientProcess& client, const std::string& line) {
  const std::string out = client.Output();
  size_t n = 0;
  for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + line.size())) ++n;
  return n;
}

constexpr char kProcessEnded[] = "page process ended, reason ";

class RecoveryE2E : public e2e::ClientTest {
 protected:
  // The page at `path` reported 'loaded' at least `times` times.
  bool LoadedTimes(const std::string& path, size_t times, std::chrono::milliseconds bound = e2e::kBound) {
    return WaitUntil([&] { return Loads(path) >= times; }, bound);
  }
  size_t Loads(const std::string& path) const {
    size_t n = 0;
    for (const json& j : service_.Reports("loaded")) n += j.value("href", "") == service_.url(path);
    return n;
  }
};

// The engine's reload after a lost process is a fresh navigation to the page, so the
// page asks the service which load of it this is: `whichLoad(f)` calls f(1) on the first.
constexpr char kWhichLoad[] = R"JS(
function whichLoad(then) {
  fetch('/which-load', {cache: 'no-store'}).then(function (r) { return r.text(); })
      .then(function (n) { then(Number(n)); });
}
)JS";

void ServeLoadCounter(testsupport::TestServer& server) {
  auto loads = std::make_shared<std::atomic<int>>(0);
  server.server().Get("/which-load", [loads](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::to_string(++*loads), "text/plain");
  });
}

// ---- a killed page process -----------------------------------------------------------------

// A download the service holds back until the test lets it go: it is in flight across
// the kill.
class HeldDownload {
 public:
  void Install(testsupport::TestServer& server, const std::string& path, std::string body) {
    auto self = state_;
    server.server().Get(path, [self, body = std::move(body)](const httplib::Request&, httplib::Response& res) {
      std::unique_lock<std::mutex> g(self->lock);
      // Bounded, so that a failing test still lets the server stop.
      self->changed.wait_for(g, std::chrono::seconds(120), [&] { return self->released; });
      res.set_content(body, "application/octet-stream");
    });
  }
  void Release() {
    {
      std::lock_guard<std::mutex> g(state_->lock);
      state_->released = true;
    }
    state_->changed.notify_all();
  }
  ~HeldDownload() { Release(); }

 private:
  struct State {
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST_F(RecoveryE2E, KilledPageProcessLoadsThePageAgainWithAWorkingBridge) {
  const std::string deck = TestServer::PatternBody(200 * 1024, 3);
  HeldDownload held;
  held.Install(service_.server(), "/files/held.pptx", deck);
  // The first load starts a download; the reload subscribes again and asks the bridge,
  // once answered in the web process and once through the client (the reply of openFile).
  ServeLoadCounter(service_.server());
  service_.AddPage("/page", std::string(kWhichLoad) + R"JS(
whichLoad(function (load) {
  subscribe('notifyDownloadFinish', function (event) {
    report({kind: 'finished', id: event.data.id, load: load});
  }, function () {
    if (load == 1) {
      call('template', 'downFile', {id: '31', filename: 'held.pptx', url: location.origin + '/files/held.pptx'},
           function (accepted) { report({kind: 'queued', accepted: accepted}); });
      return;
    }
    call('template', 'getDownloadDir', {}, function (text) {
      report({kind: 'dir', text: text});
      call('template', 'openFile', {id: 'none-such'}, function (answer) { report({kind: 'opened', answer: answer}); });
    });
  });
});
)JS");
  service_.Start();
  StartAt("/page");

  auto client = Launch();
  ASSERT_TRUE(LoadedTimes("/page", 1)) << "the page never ran";
  ASSERT_TRUE(service_.WaitForReport("queued"));
  ASSERT_TRUE(service_.server().WaitForRequests(1, "/files/held.pptx")) << "the download never started";

  ASSERT_GE(KillWebProcesses(client->pid()), 1u) << "no web process below the client";
  ASSERT_TRUE(LoadedTimes("/page", 2)) << "the page did not come back after its process was killed";
  EXPECT_NE(client->Output().find(std::string(kProcessEnded) + "0"), std::string::npos)
      << "the engine did not report the kill as a crash";

  auto dir = service_.WaitForReport("dir");
  ASSERT_TRUE(dir) << "the reloaded page got no answer from the bridge";
  EXPECT_EQ((fs::path(json::parse((*dir)["text"].get<std::string>())["path"].get<std::string>()) / "").lexically_normal(),
            (fs::path(app_.downloadDir()) / "").lexically_normal());
  auto opened = service_.WaitForReport("opened");
  ASSERT_TRUE(opened) << "the client's reply never reached the reloaded page";
  EXPECT_EQ((*opened)["answer"], "{\"err\":2}");

  // The download went on across the kill; the page that subscribed again hears of it.
  held.Release();
  auto finished = service_.WaitForReport("finished");
  ASSERT_TRUE(finished) << "the reloaded page never heard of the finished download";
  EXPECT_EQ((*finished)["id"], "31");
  EXPECT_EQ((*finished)["load"], 2);
  EXPECT_TRUE(ReadTextFile(app_.downloadDir() + "/31@held.pptx") == deck);
  EXPECT_EQ(service_.CountRequests("/files/held.pptx"), 1u);
  EXPECT_EQ(Loads("/page"), 2u);
  EXPECT_TRUE(client->Running());
}

TEST_F(RecoveryE2E, ThreeKillsWithinAMinuteShowTheErrorPage) {
  service_.AddPage("/page", "", "#203040");  // a colour the error page does not have
  service_.Start();
  StartAt("/page");

  auto client = Launch();
  ASSERT_TRUE(LoadedTimes("/page", 1)) << "the page never ran";
  for (size_t kill = 1; kill <= 2; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    ASSERT_GE(KillWebProcesses(client->pid()), 1u);
    ASSERT_TRUE(LoadedTimes("/page", kill + 1)) << "the page did not come back";
  }

  ASSERT_GE(KillWebProcesses(client->pid()), 1u);
  ASSERT_TRUE(WaitUntil([&] { return CountLines(*client, "showing the error page") == 1; }))
      << "the third end within a minute did not bring the error page";
  // On screen: the page's colour gives way to the error page's white.
  ASSERT_TRUE(WaitUntil([&] { return desktop_.ClientWindow(client->pid()) != 0; }));
  const std::optional<e2e::Geometry> window = desktop_.GetGeometry(desktop_.ClientWindow(client->pid()));
  ASSERT_TRUE(window);
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<uint32_t> row = desktop_.Grab(window->x, window->y + window->height / 2, window->width, 1);
    return !row.empty() && std::all_of(row.begin(), row.end(), [](uint32_t p) { return p == 0xFFFFFF; });
  })) << "the error page never showed";

  // The page was not loaded a fourth time before the error page came.
  EXPECT_EQ(Loads("/page"), 3u);
  EXPECT_TRUE(client->Running());
}

// ---- a hung page -----------------------------------------------------------------------------

TEST_F(RecoveryE2E, PageSpinningForeverIsEndedAndLoadsAgain) {
  // It spins only once its report is out, and only on the first load.
  ServeLoadCounter(service_.server());
  service_.AddPage("/page", std::string(kWhichLoad) + R"JS(
whichLoad(function (load) {
  if (load == 1) {
    report({kind: 'spinning'}).then(function () { for (;;) {} });
  } else {
    call('template', 'getDownloadDir', {}, function (text) { report({kind: 'dir', text: text}); });
  }
});
)JS");
  service_.Start();
  StartAt("/page");

  auto client = Launch();
  ASSERT_TRUE(service_.WaitForReport("spinning")) << "the page never ran";
  // Ended once it has not answered for a while, then loaded again; the bound is only
  // how long the test waits.
  ASSERT_TRUE(LoadedTimes("/page", 2, std::chrono::minutes(4))) << "the hung page was never ended";
  EXPECT_NE(client->Output().find(std::string(kProcessEnded) + "2"), std::string::npos)
      << "the page was not ended by the client";
  EXPECT_TRUE(service_.WaitForReport("dir")) << "the reloaded page has no working bridge";
  EXPECT_EQ(service_.Reports("spinning").size(), 1u);
  EXPECT_TRUE(client->Running());
}

// ---- windows opened from script --------------------------------------------------------------

struct ScriptOpen {
  const char* name;
  const char* script;  // opens `target` without a click
};
void PrintTo(const ScriptOpen& open, std::ostream* out) { *out << open.name; }

class PopupE2E : public RecoveryE2E, public ::testing::WithParamInterface<ScriptOpen> {};

TEST_P(PopupE2E, LoadsInTheOneWindow) {
  service_.AddFile("/data.json", "{}");
  service_.AddPage("/page", std::string("var target = location.origin + '/target';\n") + GetParam().script);
  // In place, the target has the opener page behind it in its history and no opener.
  service_.AddPage("/target", "report({kind: 'target', opener: window.opener !== null, history: history.length});");
  service_.Start();
  StartAt("/page");

  auto client = Launch();
  auto target = service_.WaitForReport("target");
  ASSERT_TRUE(target) << "the window the page opened never loaded";
  EXPECT_EQ((*target)["opener"], false);
  EXPECT_EQ((*target)["history"], 2);
  EXPECT_EQ(Loads("/page"), 1u);
  EXPECT_EQ(service_.CountRequests("/target"), 1u);
  ASSERT_TRUE(WaitUntil([&] { return !desktop_.ClientWindows(client->pid()).empty(); }));
  EXPECT_EQ(desktop_.ClientWindows(client->pid()).size(), 1u);
  EXPECT_TRUE(client->Running());
}

INSTANTIATE_TEST_SUITE_P(
    WithoutAClick, PopupE2E,
    ::testing::Values(ScriptOpen{"FromATimer", "setTimeout(function () { window.open(target); }, 0);"},
                      ScriptOpen{"AfterAFetch",
                                 "fetch('/data.json', {cache: 'no-store'}).then(function (r) { return r.text(); })"
                                 "  .then(function () { window.open(target); });"}),
    [](const ::testing::TestParamInfo<ScriptOpen>& info) { return std::string(info.param.name); });

}  // namespace
