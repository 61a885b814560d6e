// The bridge in a real web process: a GTK window with a web view under Xvfb loads a
// loopback page with an iframe; WebKit loads our web-process module from the build's
// application folder. The browser side answers the two reply-bearing requests; the page
// reports what its functions received through the bridge itself (module "report").
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/config_mgr.h"
#include "platform/os/os.h"
#include "protocol/bridge_protocol.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "web_page_host.h"

namespace {

constexpr char kReport[] = R"JS(
function report(what, data) {
  external.CallRequest({ module: 'report', fnName: what,
                         params: JSON.stringify(data === undefined ? null : data) });
}
)JS";

const std::string kMainPage = std::string(R"(<!doctype html><html><body><script>)") + kReport + R"JS(
function subscribe() {
  external.RegisterRequest({ fnName: 'notifyDownloadFinish',
    registerFunc: function (r) {
      report('main-download', { type: typeof r, id: r && r.data && r.data.id });
    },
    onSuccess: function (ack) { report('main-subscribed', ack); } });
}
function openFile(id) {
  external.CallRequest({ module: 'template', fnName: 'openFile',
                         params: JSON.stringify({ id: id }),
                         onSuccess: function (r) { report('main-openfile', r); } });
}
window.addEventListener('load', function () { report('ready-main', location.pathname); });
</script><iframe src="/frame.html"></iframe></body></html>)JS";

const std::string kFramePage = std::string(R"(<!doctype html><html><body><script>)") + kReport + R"JS(
function askDir() {
  external.CallRequest({ module: 'template', fnName: 'changeDownloadDir', params: '{}',
                         onSuccess: function (r) { report('frame-dir', r); } });
}
report('ready-frame', location.pathname);
</script></body></html>)JS";

// A page that says each time it is shown, and whether it came back from a cache.
const std::string kShownPage = std::string(R"(<!doctype html><html><body><script>)") + kReport + R"JS(
window.addEventListener('pageshow', function (e) { report('shown', e.persisted); });
</script></body></html>)JS";

struct Report {
  std::string what;
  std::string data;  // the JSON text the page sent
};

class BridgeE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WebPageHost::InitOnce()) << "no X display";
    std::filesystem::create_directories(tmp_.path() + "/app");
    exe_ = tmp_.path() + "/app/quenda";
    os::SetExecutablePathForTesting(os::FromUtf8(exe_));

    server_.Serve("/main.html", kMainPage, 200, "text/html");
    server_.Serve("/frame.html", kFramePage, 200, "text/html");
    server_.Serve("/frame2.html", kFramePage, 200, "text/html");
    server_.Serve("/shown.html", kShownPage, 200, "text/html");
    server_.Start();

    host_ = std::make_unique<WebPageHost>(exe_);
    host_->trustedOrigins = {server_.base()};
    host_->onMessage = [this](const engine::ProcessMessage& msg) { OnMessage(msg); };
  }

  void TearDown() override {
    host_.reset();
    server_.Stop();
    os::SetExecutablePathForTesting(L"");
  }

  // "msg_from_render" arrives here. Reports are recorded; the two reply-bearing
  // requests are answered as the client does.
  void OnMessage(const engine::ProcessMessage& msg) {
    auto args = msg.GetArgumentList();
    if (msg.GetName() != kMsgFromRender || args->GetString(kCallRequestName) != kCallRequest)
      return;
    const std::wstring module = args->GetString(kCallRequestModule);
    const std::wstring fn = args->GetString(kCallRequestFnName);
    const std::wstring params = args->GetString(kCallRequestParams);
    if (module == L"report") {
      reports_.push_back({os::ToUtf8(fn), os::ToUtf8(params)});
    } else if (module == kModuleTemplate && fn == kFnOpenFile) {
      const std::wstring id = engine::ParseJSONObject(params)->GetString(kParamId);
      host_->Send(CreateClientMsg(kEventOpenFile, CConfigMgr::Instance().OpenDownloadFile(id)));
    } else if (module == kModuleTemplate && fn == kFnChangeDownloadDir) {
      host_->Send(CreateClientMsg(kEventChangeDownloadDir, chosenDir_));
    }
  }

  void Send(std::shared_ptr<engine::ProcessMessage> msg) { host_->Send(std::move(msg)); }
  void Eval(const std::string& script) { host_->Eval(script); }

  // Runs the main loop until a report `what` arrives after index `from`; returns its
  // index, or -1 after a generous while.
  int WaitForReport(const std::string& what, size_t from = 0) {
    int found = -1;
    WebPageHost::RunUntil([&] {
      for (size_t i = from; i < reports_.size() && found < 0; ++i)
        if (reports_[i].what == what) found = static_cast<int>(i);
      return found >= 0;
    });
    return found;
  }

  std::vector<std::string> WhatSince(size_t from, size_t to) {
    std::vector<std::string> out;
    for (size_t i = from; i < to && i < reports_.size(); ++i) out.push_back(reports_[i].what);
    return out;
  }

  testsupport::TempDir tmp_{"quenda-bridge-e2e"};
  testsupport::ScopedEnv home_{"HOME", tmp_.path() + "/home"};
  testsupport::ScopedEnv cache_{"XDG_CACHE_HOME", tmp_.path() + "/home/.cache"};
  testsupport::ScopedEnv data_{"XDG_DATA_HOME", tmp_.path() + "/home/.local/share"};
  testsupport::ScopedEnv config_{"XDG_CONFIG_HOME", tmp_.path() + "/home/.config"};
  std::string exe_;
  std::wstring chosenDir_ = L"/data/模版\\dl/";
  testsupport::TestServer server_;
  std::unique_ptr<WebPageHost> host_;
  std::vector<Report> reports_;
};

TEST_F(BridgeE2ETest, RepliesAndEventsReachThePageAndNavigationDropsSubscriptions) {
  host_->Load(server_.url("/main.html"));
  int ready = WaitForReport("ready-main");
  ASSERT_GE(ready, 0) << "the page never reported through the bridge";
  EXPECT_GE(WaitForReport("ready-frame"), 0);

  // The module works on the client's folder, named by the browser side, not on one
  // beside the engine's own web-process program.
  Eval(R"(external.CallRequest({ module: 'template', fnName: 'getDownloadDir',
                                 onSuccess: function (r) { report('dir', JSON.parse(r).path); } });)");
  int dirReport = WaitForReport("dir");
  ASSERT_GE(dirReport, 0);
  EXPECT_EQ(reports_[dirReport].data, "\"" + tmp_.path() + "/app/Downloads/\"");
  EXPECT_TRUE(std::filesystem::is_directory(tmp_.path() + "/app/Downloads"));

  // A real openFile round trip: no such download, so the page hears err 2.
  Eval("subscribe(); openFile('999');");
  int ack = WaitForReport("main-subscribed");
  ASSERT_GE(ack, 0);
  EXPECT_EQ(reports_[ack].data, R"("{\"result\":true}")");
  int opened = WaitForReport("main-openfile");
  ASSERT_GE(opened, 0);
  EXPECT_EQ(reports_[opened].data, R"("{\"err\":2}")");

  // The sub-frame waits for a folder reply; the page for finished downloads.
  Eval("frames[0].askDir();");
  int dir = WaitForReport("frame-dir");
  ASSERT_GE(dir, 0);
  EXPECT_EQ(reports_[dir].data, R"("{\"path\":\"/data/模版\\\\dl/\"}")");
  Send(CreateClientMsg(kEventNotifyDownloadFinish, L"1001"));
  int done = WaitForReport("main-download");
  ASSERT_GE(done, 0);
  EXPECT_EQ(reports_[done].data, R"({"type":"object","id":"1001"})");

  // Navigating the iframe drops its entry, not the page's.
  size_t mark = reports_.size();
  Eval("document.querySelector('iframe').src = '/frame2.html';");
  int frame2 = WaitForReport("ready-frame", mark);
  ASSERT_GE(frame2, 0);
  EXPECT_EQ(reports_[frame2].data, R"("/frame2.html")");
  mark = reports_.size();
  Send(CreateClientMsg(kEventChangeDownloadDir, L"/not/delivered/"));
  Send(CreateClientMsg(kEventNotifyDownloadFinish, L"1002"));
  done = WaitForReport("main-download", mark);
  ASSERT_GE(done, 0);
  EXPECT_EQ(reports_[done].data, R"({"type":"object","id":"1002"})");
  EXPECT_EQ(WhatSince(mark, done), std::vector<std::string>{});  // no frame-dir

  // A reload drops everything: events before the page subscribes again go nowhere.
  mark = reports_.size();
  host_->Reload();
  ASSERT_GE(WaitForReport("ready-main", mark), 0);
  mark = reports_.size();
  Send(CreateClientMsg(kEventNotifyDownloadFinish, L"1003"));
  Send(CreateClientMsg(kEventChangeDownloadDir, L"/not/delivered/"));
  Send(CreateClientMsg(kEventOpenFile, true));
  Eval("report('marker');");
  int marker = WaitForReport("marker", mark);
  ASSERT_GE(marker, 0);
  EXPECT_EQ(WhatSince(mark, marker), std::vector<std::string>{});

  // A page function that throws: the page hears of it as of any uncaught error, the
  // bridge call itself returns normally.
  Eval(R"(window.onerror = function (m) { report('page-error', String(m)); };
          var r = external.CallRequest({ module: 'template', fnName: 'isVip',
                                         onSuccess: function () { throw new Error('boom'); } });
          report('after-throw', typeof r);)");
  int after = WaitForReport("after-throw", mark);
  ASSERT_GE(after, 0);
  EXPECT_EQ(reports_[after].data, R"("undefined")");
  int error = WaitForReport("page-error", mark);
  ASSERT_GE(error, 0);
  EXPECT_NE(reports_[error].data.find("boom"), std::string::npos);
  EXPECT_LT(error, after);

  // The new document subscribes afresh and is heard again.
  Eval("subscribe();");
  ASSERT_GE(WaitForReport("main-subscribed", mark), 0);
  Send(CreateClientMsg(kEventNotifyDownloadFinish, L"1004"));
  done = WaitForReport("main-download", mark);
  ASSERT_GE(done, 0);
  EXPECT_EQ(reports_[done].data, R"({"type":"object","id":"1004"})");
}

// Coming back through the history loads the page afresh: a document restored as it was
// left would keep the script world whose bridge was released when the page went away.
TEST_F(BridgeE2ETest, APageComingBackThroughTheHistoryHasAWorkingBridge) {
  host_->Load(server_.url("/shown.html"));
  int shown = WaitForReport("shown");
  ASSERT_GE(shown, 0);
  EXPECT_EQ(reports_[shown].data, "false");
  size_t mark = reports_.size();
  Eval("location.href = '/frame.html';");
  ASSERT_GE(WaitForReport("ready-frame", mark), 0);
  mark = reports_.size();
  Eval("history.back();");
  shown = WaitForReport("shown", mark);
  ASSERT_GE(shown, 0) << "the page came back without a working bridge";
  EXPECT_EQ(reports_[shown].data, "false");
}

}  // namespace
