// The bridge in a real web process: a GTK window with a web view under Xvfb loads a
// loopback page with an iframe; WebKit loads our web-process module from the build's
// application folder. The browser side here is the smallest one that answers the two
// reply-bearing requests; the page reports what its functions received through the
// bridge itself (module "report"), which the test reads from the web view's messages.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/config_mgr.h"
#include "bridge/process_messages.h"
#include "platform/engine/webkit/common/gobject_ptr.h"
#include "platform/engine/webkit/common/message_codec.h"
#include "platform/engine/webkit/common/module_user_data.h"
#include "platform/os/os.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

extern char** environ;

namespace {

using engine::webkit::GObjectPtr;

// An X server of its own: Xvfb picks a free display and names it once it accepts
// connections.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp",
                          "-screen", "0", "1280x1024x24", nullptr};
    if (posix_spawnp(&pid_, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
      pid_ = 0;
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (pid_ && poll(&p, 1, 30000) == 1) {
      char c;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    if (pid_) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = 0;
  std::string display_;
};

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

struct Report {
  std::string what;
  std::string data;  // the JSON text the page sent
};

class BridgeE2ETest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new Xvfb();
    ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start";
    setenv("DISPLAY", xvfb_->display().c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    // The module must reach the client's folders; WebKit allows that only without its
    // sandbox, and reads this before its first web process.
    setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    gtk_init();
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }

  void SetUp() override {
    std::filesystem::create_directories(tmp_.path() + "/app");
    std::filesystem::create_directories(tmp_.path() + "/home/.cache");
    exe_ = tmp_.path() + "/app/quenda";
    os::SetExecutablePathForTesting(os::FromUtf8(exe_));

    server_.Serve("/main.html", kMainPage, 200, "text/html");
    server_.Serve("/frame.html", kFramePage, 200, "text/html");
    server_.Serve("/frame2.html", kFramePage, 200, "text/html");
    server_.Start();

    context_ = GObjectPtr<WebKitWebContext>::Adopt(webkit_web_context_new());
    webkit_web_context_set_web_process_extensions_directory(context_.get(), QUENDA_WEBEXT_DIR);
    webkit_web_context_set_web_process_extensions_initialization_user_data(
        context_.get(), engine::webkit::EncodeModuleUserData({os::FromUtf8(exe_)}));
    session_ = GObjectPtr<WebKitNetworkSession>::Adopt(webkit_network_session_new_ephemeral());
    view_ = GObjectPtr<WebKitWebView>::Ref(WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "network-session",
                     session_.get(), nullptr)));
    g_signal_connect(view_.get(), "user-message-received", G_CALLBACK(OnUserMessage), this);

    window_ = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window_), 800, 572);
    gtk_window_set_child(GTK_WINDOW(window_), GTK_WIDGET(view_.get()));
    gtk_window_present(GTK_WINDOW(window_));
  }

  void TearDown() override {
    if (window_) gtk_window_destroy(GTK_WINDOW(window_));
    view_ = nullptr;
    // Let the engine finish with the page before the next test starts its own.
    for (int i = 0; i < 50 && g_main_context_pending(nullptr); ++i)
      g_main_context_iteration(nullptr, FALSE);
    server_.Stop();
    os::SetExecutablePathForTesting(L"");
  }

  // The browser side: "msg_from_render" arrives here. Reports are recorded; the two
  // reply-bearing requests are answered as the client does.
  static gboolean OnUserMessage(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
    auto* self = static_cast<BridgeE2ETest*>(data);
    auto msg = engine::webkit::DecodeProcessMessage(message);
    if (!msg || msg->GetName() != kMsgFromRender) return FALSE;
    auto args = msg->GetArgumentList();
    if (args->GetString(kCallRequestName) != kCallRequest) return TRUE;
    const std::wstring module = args->GetString(kCallRequestModule);
    const std::wstring fn = args->GetString(kCallRequestFnName);
    const std::wstring params = args->GetString(kCallRequestParams);
    if (module == L"report") {
      self->reports_.push_back({os::ToUtf8(fn), os::ToUtf8(params)});
    } else if (module == kModuleTemplate && fn == kFnOpenFile) {
      const std::wstring id = engine::ParseJSONObject(params)->GetString(kParamId);
      self->Send(view, CreateClientMsg(kEventOpenFile, CConfigMgr::Instance().OpenDownloadFile(id)));
    } else if (module == kModuleTemplate && fn == kFnChangeDownloadDir) {
      self->Send(view, CreateClientMsg(kEventChangeDownloadDir, self->chosenDir_));
    }
    return TRUE;
  }

  void Send(WebKitWebView* view, std::shared_ptr<engine::ProcessMessage> msg) {
    webkit_web_view_send_message_to_page(view, engine::webkit::EncodeProcessMessage(*msg),
                                         nullptr, nullptr, nullptr);
  }
  void Send(std::shared_ptr<engine::ProcessMessage> msg) { Send(view_.get(), std::move(msg)); }

  void Eval(const std::string& script) {
    webkit_web_view_evaluate_javascript(view_.get(), script.c_str(), -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  // Runs the main loop until a report `what` arrives after index `from`; returns its
  // index, or -1 after a generous while.
  int WaitForReport(const std::string& what, size_t from = 0) {
    bool timedOut = false;
    const guint timer = g_timeout_add_seconds(
        60, [](gpointer p) { *static_cast<bool*>(p) = true; return G_SOURCE_REMOVE; }, &timedOut);
    int found = -1;
    while (found < 0 && !timedOut) {
      for (size_t i = from; i < reports_.size() && found < 0; ++i)
        if (reports_[i].what == what) found = static_cast<int>(i);
      if (found < 0) g_main_context_iteration(nullptr, TRUE);
    }
    if (!timedOut) g_source_remove(timer);
    return found;
  }

  std::vector<std::string> WhatSince(size_t from, size_t to) {
    std::vector<std::string> out;
    for (size_t i = from; i < to && i < reports_.size(); ++i) out.push_back(reports_[i].what);
    return out;
  }

  static Xvfb* xvfb_;
  testsupport::TempDir tmp_{"quenda-bridge-e2e"};
  testsupport::ScopedEnv home_{"HOME", tmp_.path() + "/home"};
  testsupport::ScopedEnv cache_{"XDG_CACHE_HOME", tmp_.path() + "/home/.cache"};
  testsupport::ScopedEnv data_{"XDG_DATA_HOME", tmp_.path() + "/home/.local/share"};
  testsupport::ScopedEnv config_{"XDG_CONFIG_HOME", tmp_.path() + "/home/.config"};
  std::string exe_;
  std::wstring chosenDir_ = L"/data/模版\\dl/";
  testsupport::TestServer server_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitNetworkSession> session_;
  GObjectPtr<WebKitWebView> view_;
  GtkWidget* window_ = nullptr;
  std::vector<Report> reports_;
};

Xvfb* BridgeE2ETest::xvfb_ = nullptr;

TEST_F(BridgeE2ETest, RepliesAndEventsReachThePageAndNavigationDropsSubscriptions) {
  webkit_web_view_load_uri(view_.get(), server_.url("/main.html").c_str());
  int ready = WaitForReport("ready-main");
  ASSERT_GE(ready, 0) << "the page never reported through the bridge";
  EXPECT_GE(WaitForReport("ready-frame"), 0);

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
  webkit_web_view_reload(view_.get());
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

}  // namespace
