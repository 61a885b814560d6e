// The demo service's start page in a real web process with the real bridge module: the page
// makes the calls a real gallery makes, follows the scripted steps of its test hook, and
// posts what it saw back to the service. The browser side here answers as the client does.
#include <glib.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "app/config_mgr.h"
#include "demo_process.h"
#include "platform/os/os.h"
#include "protocol/bridge_protocol.h"
#include "support/temp_dir.h"
#include "web_page_host.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

struct Call {
  std::string module, fn, params;
};

class DemoPageE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WebPageHost::InitOnce()) << "no X display";
    fs::create_directories(tmp_.path() + "/app");
    os::SetExecutablePathForTesting(os::FromUtf8(tmp_.path() + "/app/quenda"));
    downloads_ = os::ToUtf8(CConfigMgr::Instance().GetDownloadDir());
    host_ = std::make_unique<WebPageHost>(tmp_.path() + "/app/quenda");
    host_->trustedOrigins = {demo_.baseUrl()};
    host_->onMessage = [this](const engine::ProcessMessage& msg) { OnMessage(msg); };
  }

  void TearDown() override {
    host_.reset();
    os::SetExecutablePathForTesting(L"");
  }

  // The browser process's part: record each call, answer the two that expect a reply.
  void OnMessage(const engine::ProcessMessage& msg) {
    auto args = msg.GetArgumentList();
    if (msg.GetName() != kMsgFromRender || args->GetString(kCallRequestName) != kCallRequest) return;
    Call call{os::ToUtf8(args->GetString(kCallRequestModule)), os::ToUtf8(args->GetString(kCallRequestFnName)),
              os::ToUtf8(args->GetString(kCallRequestParams))};
    if (call.fn == "openFile") host_->Send(CreateClientMsg(kEventOpenFile, true));
    if (call.fn == "changeDownloadDir") host_->Send(CreateClientMsg(kEventChangeDownloadDir, L"/srv/模版/"));
    calls_.push_back(std::move(call));
  }

  // Runs the main loop until `done` holds. The page's reports go to the demo service, not
  // through this loop, so a light timer keeps looking while nothing else happens here.
  bool WaitFor(const std::function<bool()>& done) {
    const guint wake = g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    const bool ok = WebPageHost::RunUntil(done, 90);
    g_source_remove(wake);
    return ok;
  }

  json Reports() {
    httplib::Client c("127.0.0.1", demo_.port());
    auto res = c.Get("/reports");
    json reports = res && res->status == 200 ? json::parse(res->body) : json::array();
    // Reports travel on parallel connections; the page's own count gives their order.
    std::stable_sort(reports.begin(), reports.end(),
                     [](const json& a, const json& b) { return a["seq"] < b["seq"]; });
    return reports;
  }

  // The first report with these members, waiting for it; null after the wait.
  json WaitForReport(const json& like) {
    json found;
    WaitFor([&] {
      for (const auto& r : Reports()) {
        bool match = true;
        for (const auto& [k, v] : like.items()) match = match && r.contains(k) && r[k] == v;
        if (match) {
          found = r;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  const Call* FindCall(const std::string& fn) {
    for (const auto& c : calls_)
      if (c.fn == fn) return &c;
    return nullptr;
  }

  // A home of its own: settings, caches and the desktop the shortcut check looks at.
  static std::vector<std::unique_ptr<testsupport::ScopedEnv>> PrivateHome(const std::string& home) {
    std::vector<std::unique_ptr<testsupport::ScopedEnv>> env;
    for (const auto& [name, sub] : std::vector<std::pair<std::string, std::string>>{
             {"HOME", ""}, {"XDG_CACHE_HOME", "/.cache"}, {"XDG_DATA_HOME", "/.local/share"},
             {"XDG_CONFIG_HOME", "/.config"}, {"XDG_DESKTOP_DIR", "/Desktop"}})
      env.push_back(std::make_unique<testsupport::ScopedEnv>(name, home + sub));
    return env;
  }

  testsupport::TempDir tmp_{"quenda-demo-page"};
  std::vector<std::unique_ptr<testsupport::ScopedEnv>> home_ = PrivateHome(tmp_.path() + "/home");
  demotest::DemoProcess demo_;
  std::string downloads_;
  std::unique_ptr<WebPageHost> host_;
  std::vector<Call> calls_;
};

TEST_F(DemoPageE2ETest, GalleryDrivesTheBridgeAndReportsWhatItSaw) {
  // One template is already there: the page must show it as downloaded.
  testsupport::WriteTextFile(downloads_ + "/1002@季度销售数据分析.pptx", "pptx");

  host_->Load(demo_.baseUrl() +
              "/mini/1-0-0-0-0-0-0.html?source=M-01&report=1"
              "&do=downFile:1003,waitDownload:1003,openFile:1003,changeDownloadDir,cleanCache,normalWindow");

  const json ready = WaitForReport({{"kind", "ready"}});
  ASSERT_FALSE(ready.is_null()) << "the page never reported";
  EXPECT_EQ(ready["bridge"], true);
  EXPECT_EQ(ready["templates"], 12);

  // What a gallery asks on arrival, answered by the bridge in the web process.
  EXPECT_EQ(WaitForReport({{"kind", "ack"}})["value"], R"({"result":true})");
  EXPECT_EQ(WaitForReport({{"fn", "isVip"}, {"kind", "answer"}})["value"], false);
  EXPECT_EQ(WaitForReport({{"fn", "getDownloadList"}, {"kind", "answer"}})["value"], R"({"id_list":"1002"})");
  EXPECT_EQ(WaitForReport({{"fn", "isShowLnkDlg"}, {"kind", "answer"}})["value"], R"({"result":true})");
  EXPECT_EQ(WaitForReport({{"fn", "isLnkExists"}, {"kind", "answer"}})["value"], R"({"result":false})");
  const json dir = WaitForReport({{"fn", "getDownloadDir"}, {"kind", "answer"}});
  ASSERT_FALSE(dir.is_null());
  EXPECT_EQ(json::parse(dir["value"].get<std::string>())["path"], downloads_);
  EXPECT_EQ(WaitForReport({{"fn", "getCacheSize"}, {"kind", "answer"}})["value"], R"({"size":4})");

  // The download request names the template's file and its address on this service.
  ASSERT_TRUE(WaitFor([&] { return FindCall("downFile") != nullptr; }));
  const json params = json::parse(FindCall("downFile")->params);
  EXPECT_EQ(params, json({{"id", "1003"}, {"filename", "毕业论文答辩.pptx"},
                          {"url", demo_.baseUrl() + "/tpl/1003.pptx"}}));
  EXPECT_EQ(FindCall("downFile")->module, "template");
  EXPECT_EQ(WaitForReport({{"fn", "downFile"}, {"kind", "answer"}})["value"], true);

  // The page waits for the finished download before it opens the file.
  EXPECT_EQ(FindCall("openFile"), nullptr);
  host_->Send(CreateClientMsg(kEventNotifyDownloadFinish, L"1003"));
  EXPECT_EQ(WaitForReport({{"kind", "event"}})["value"], json({{"data", {{"id", "1003"}}}}));
  EXPECT_EQ(WaitForReport({{"fn", "openFile"}, {"kind", "answer"}})["value"], R"({"err":0})");
  EXPECT_EQ(json::parse(FindCall("openFile")->params), json({{"id", "1003"}}));
  EXPECT_EQ(WaitForReport({{"fn", "changeDownloadDir"}, {"kind", "answer"}})["value"],
            R"({"path":"/srv/模版/"})");

  // Cleaning is the bridge's own work: the file is gone and the size says so.
  EXPECT_EQ(WaitForReport({{"fn", "cleanCache"}, {"kind", "answer"}})["value"], R"({"size":0})");
  EXPECT_FALSE(fs::exists(downloads_ + "/1002@季度销售数据分析.pptx"));

  ASSERT_FALSE(WaitForReport({{"kind", "done"}}).is_null());
  // The page's report can overtake the bridge message sent just before it.
  ASSERT_TRUE(WaitFor([&] { return FindCall("normalWindow") != nullptr; }));
  EXPECT_EQ(FindCall("normalWindow")->module, "base");
  EXPECT_EQ(FindCall("normalWindow")->params, "{}");
  for (const auto& r : Reports()) EXPECT_NE(r["kind"], "error") << r.dump();
}

TEST_F(DemoPageE2ETest, ProgressFillsTheButtonsBarAndAFailureShowsANotice) {
  host_->Load(demo_.baseUrl() + "/mini/1-0-0-0-0-0-0.html?source=M-01&report=1&do=downFile:1003");
  EXPECT_EQ(WaitForReport({{"fn", "downFile"}, {"kind", "answer"}})["value"], true);
  for (const char* event : {"notifyDownloadProgress", "notifyDownloadFail"})
    EXPECT_EQ(WaitForReport({{"kind", "ack"}, {"fn", event}})["value"], R"({"result":true})") << event;

  host_->Send(CreateClientMsg(kEventNotifyDownloadProgress, L"{\"id\":\"1003\",\"received\":250,\"total\":1000}"));
  EXPECT_EQ(WaitForReport({{"name", "notifyDownloadProgress"}})["bar"], "25%");
  host_->Send(CreateClientMsg(kEventNotifyDownloadProgress, L"{\"id\":\"1003\",\"received\":750,\"total\":1000}"));
  const json later = WaitForReport({{"name", "notifyDownloadProgress"}, {"bar", "75%"}});
  ASSERT_FALSE(later.is_null()) << "the bar did not move";
  EXPECT_EQ(later["value"], json({{"data", {{"id", "1003"}, {"received", 750}, {"total", 1000}}}}));

  host_->Send(CreateClientMsg(kEventNotifyDownloadFail, L"{\"id\":\"1003\",\"reason\":\"disk full\"}"));
  const json failed = WaitForReport({{"name", "notifyDownloadFail"}});
  ASSERT_FALSE(failed.is_null());
  EXPECT_EQ(failed["notice"], "“毕业论文答辩”下载失败：磁盘空间不足");
  EXPECT_EQ(failed["button"], "下载") << "the download is offered again";
  for (const auto& r : Reports()) EXPECT_NE(r["kind"], "error") << r.dump();
}

}  // namespace
