// The engine and the browser handler with a real web view under a private X server:
// settings and switches read back from WebKit, popups, the context menu, the error page,
// external schemes, page-started downloads, and the browser control hiding and showing it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <fstream>
#include <functional>

#include "browser/browser_app.h"
#include "browser/browser_handler.h"
#include "browser/cef_browser_ui.h"
#include "platform/engine/engine.h"
#include "platform/engine/webkit/browser/webkit_engine.h"
#include "platform/os/os.h"
#include "platform/winlib/window.h"
#include "support/shell_recorder.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/xvfb_display.h"

// Last: Xlib's macros must not reach the headers above.
#include <gdk/x11/gdkx.h>

namespace {

using testsupport::ShellRecorder;
using testsupport::TempDir;
using testsupport::TestServer;

// Runs the UI loop until `done` holds or the bound passes.
bool PumpUntil(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(60)) {
  bool expired = false;
  guint timer = g_timeout_add_seconds(static_cast<guint>(bound.count()), [](gpointer flag) -> gboolean {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(timer);
  return done();
}

// Runs whatever is ready now, without waiting.
void Drain() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// Stands in for the user at the save dialog.
class ScriptedSaveDialog : public engine::SaveDialog {
 public:
  void Run(void* parent, const std::wstring& suggestedName,
           std::function<void(std::optional<std::wstring>)> done) override {
    parents.push_back(parent);
    suggested.push_back(suggestedName);
    done(answer);
  }
  std::optional<std::wstring> answer;
  std::vector<void*> parents;
  std::vector<std::wstring> suggested;
};

struct Env : ::testing::Environment {
  void SetUp() override {
    ShellRecorder& rec = ShellRecorder::Instance();
    // The desktop also knows schemes the client must refuse, so a refusal shows as the
    // client's and not as a missing handler.
    const std::string schemes[] = {"spotify", "tencent", "aliim", "steam", "zzunknown"};
    std::string types, defaults = "[Default Applications]\n";
    for (const auto& s : schemes) {
      types += "x-scheme-handler/" + s + ";";
      defaults += "x-scheme-handler/" + s + "=quenda-scheme-recorder.desktop\n";
    }
    testsupport::WriteTextFile(rec.root() + "/data/applications/quenda-scheme-recorder.desktop",
                               "[Desktop Entry]\nType=Application\nName=Scheme recorder\nNoDisplay=true\nExec=" +
                                   rec.root() + "/record.sh %u\nMimeType=" + types + "\n");
    for (const char* list : {"/data/applications/mimeapps.list", "/config/mimeapps.list"}) {
      std::string text = testsupport::ReadTextFile(rec.root() + list);
      testsupport::WriteTextFile(rec.root() + list, text + "\n" + defaults);
    }

    display = std::make_unique<testsupport::XvfbDisplay>(1280, 1024, true);
    appDir = std::make_unique<TempDir>("quenda-app");
    os::SetExecutablePathForTesting(appDir->wpath() + L"/quenda");
    settings.no_sandbox = true;
    settings.multi_threaded_message_loop = true;
    settings.command_line_args_disabled = true;
    settings.cache_path = appDir->wpath() + L"/caches";
    settings.locale = L"zh-CN";
    settings.remote_debugging_port = FreePort();
    settings.ignore_certificate_errors = true;
    const char* argv[] = {"quenda", "--not-read=1"};
    ASSERT_TRUE(engine::Initialize({2, argv}, settings, std::make_shared<CBrowserApp>()));
    saveDialog = std::make_shared<ScriptedSaveDialog>();
    engine::SetSaveDialog(saveDialog);
  }
  void TearDown() override {
    engine::SetSaveDialog(nullptr);
    engine::Shutdown();
  }
  std::unique_ptr<testsupport::XvfbDisplay> display;
  std::unique_ptr<TempDir> appDir;
  engine::Settings settings;
  std::shared_ptr<ScriptedSaveDialog> saveDialog;
};
Env* g_env = static_cast<Env*>(::testing::AddGlobalTestEnvironment(new Env));

// What the main window does as owner: a popup loads in the one browser, nothing more.
class Owner : public ICefBrowserHandler {
 public:
  void OnAfterCreated(std::shared_ptr<engine::Browser> b) override { browser = b; }
  void OnLoadEnd(std::shared_ptr<engine::Browser>, std::shared_ptr<engine::Frame>, int status) override {
    ++loadEnds;
    lastStatus = status;
  }
  void OnBeforePopup(std::shared_ptr<engine::Browser> b, const std::wstring& url) override {
    popups.push_back(url);
    b->GetHost()->GetMainFrame()->LoadURL(url);
  }
  void OnAddressChange(std::shared_ptr<engine::Browser>, std::shared_ptr<engine::Frame>,
                       const std::wstring& url) override {
    address = url;
  }
  void OnTitleChange(std::shared_ptr<engine::Browser>, const std::wstring& t) override { title = t; }

  std::shared_ptr<engine::Browser> browser;
  int loadEnds = 0;
  int lastStatus = -1;
  std::vector<std::wstring> popups;
  std::wstring address, title;
};

// The real handler, watched from outside.
class WatchedHandler : public CBrowserHandler {
 public:
  void OnBeforeContextMenu(std::shared_ptr<engine::Browser> b, std::shared_ptr<engine::MenuModel> model) override {
    size_t offered = model->GetCount();
    if (clearMenu) CBrowserHandler::OnBeforeContextMenu(b, model);
    menus.push_back({offered, model->GetCount()});
  }
  void OnLoadError(std::shared_ptr<engine::Browser> b, std::shared_ptr<engine::Frame> f, engine::ErrorCode code,
                   const std::wstring& text, const std::wstring& url) override {
    errors.push_back({code, url});
    CBrowserHandler::OnLoadError(b, f, code, text, url);
  }
  void OnBeforePopup(std::shared_ptr<engine::Browser> b, const std::wstring& url) override {
    popups.push_back(url);
    CBrowserHandler::OnBeforePopup(b, url);
  }
  void OnTitleChange(std::shared_ptr<engine::Browser> b, const std::wstring& t) override {
    titles.push_back(t);
    CBrowserHandler::OnTitleChange(b, t);
  }
  bool clearMenu = true;
  std::vector<std::wstring> popups, titles;  // as the handler heard them
  std::vector<std::pair<size_t, size_t>> menus;  // items offered, items left
  std::vector<std::pair<engine::ErrorCode, std::wstring>> errors;
};

std::string Utf8(const std::wstring& s) { return os::ToUtf8(s); }

// Percent-encoding for a query value.
std::string Enc(const std::string& s) {
  char* e = g_uri_escape_string(s.c_str(), nullptr, FALSE);
  std::string r = e;
  g_free(e);
  return r;
}

class BrowserE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.server().Get("/page", [](const httplib::Request& req, httplib::Response& res) {
      std::string body = req.has_param("body") ? req.get_param_value("body") : "";
      res.set_content("<html><head><title>" + (req.has_param("t") ? req.get_param_value("t") : "page") +
                          "</title></head><body>" + body + "</body></html>",
                      "text/html; charset=utf-8");
    });
    server_.server().Get("/report", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Disposition", "attachment; filename=\"report.pptx\"");
      res.set_content(TestServer::PatternBody(70000, 9), "application/octet-stream");
    });
    // Answers nothing until the test ends; counts who is waiting.
    server_.server().Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock<std::mutex> g(holdLock_);
      ++held_;
      g_main_context_wakeup(nullptr);  // the test waits in the UI loop
      holdCond_.wait(g, [this] { return released_; });
      res.status = 503;
    });
    server_.Start();

    window_ = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window_, 800, 572);
    box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_window_set_child(window_, box_);
    gtk_window_present(window_);
    handler_ = std::make_shared<WatchedHandler>();
    handler_->SetOwner(nullptr, &owner_);
  }
  void TearDown() override {
    {
      std::lock_guard<std::mutex> g(holdLock_);
      released_ = true;
    }
    holdCond_.notify_all();
    handler_->CloseBrowser(true);
    PumpUntil([&] { return !handler_->GetBrowser(); }, std::chrono::seconds(30));
    gtk_window_destroy(window_);
    Drain();
  }

  // A browser in the window's box, as the browser control makes it.
  void Open(const std::string& url) {
    engine::WindowInfo info;
    info.parent_widget = box_;
    info.parent_window = this;
    info.width = 800;
    info.height = 572;
    engine::BrowserSettings settings;
    settings.universal_access_from_file_urls = engine::State::Enabled;
    ASSERT_TRUE(engine::BrowserHost::CreateBrowser(info, handler_, os::FromUtf8(url), settings));
    ASSERT_TRUE(PumpUntil([&] { return owner_.browser && owner_.loadEnds > 0; }));
    ASSERT_TRUE(handler_->GetBrowser());
  }
  WebKitWebView* View() {
    return WEBKIT_WEB_VIEW(handler_->GetBrowser()->GetHost()->GetWindowHandle());
  }
  std::string Uri() { return webkit_web_view_get_uri(View()); }
  // Runs script in the page and returns its result as text.
  std::string Eval(const std::string& script) { return EvalIn(View(), script); }
  static std::string EvalIn(WebKitWebView* view, const std::string& script) {
    struct Result {
      bool done = false;
      std::string text;
    } r;
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* res, gpointer data) {
          auto* r = static_cast<Result*>(data);
          JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, nullptr);
          if (v) {
            char* s = jsc_value_to_string(v);
            r->text = s ? s : "";
            g_free(s);
            g_object_unref(v);
          }
          r->done = true;
        },
        &r);
    PumpUntil([&] { return r.done; });
    return r.text;
  }
  void WaitForLoadAfter(int loadEnds) {
    ASSERT_TRUE(PumpUntil([&] { return owner_.loadEnds > loadEnds && !webkit_web_view_is_loading(View()); }));
  }
  int CountToplevels() {
    GListModel* all = gtk_window_get_toplevels();
    int n = 0;
    for (guint i = 0; i < g_list_model_get_n_items(all); ++i) {
      GObject* w = G_OBJECT(g_list_model_get_item(all, i));
      if (gtk_widget_get_visible(GTK_WIDGET(w))) ++n;
      g_object_unref(w);
    }
    return n;
  }

  bool HeldAtLeast(int n) {
    std::lock_guard<std::mutex> g(holdLock_);
    return held_ >= n;
  }

  std::mutex holdLock_;
  std::condition_variable holdCond_;
  int held_ = 0;
  bool released_ = false;
  TestServer server_;
  GtkWindow* window_ = nullptr;
  GtkWidget* box_ = nullptr;
  Owner owner_;
  std::shared_ptr<WatchedHandler> handler_;
};

TEST_F(BrowserE2E, EngineSettingsAndSwitchesReadBackFromWebKit) {
  // The five switches went onto the command line the engine read, after the process's own
  // (not read: arguments are disabled).
  auto cl = engine::GetGlobalCommandLine();
  ASSERT_TRUE(cl);
  std::vector<std::pair<std::wstring, std::wstring>> expected = {
      {L"ppapi-flash-path", L"PepperFlash/pepflashplayer.dll"},
      {L"enable-media-stream", L"1"},         {L"enable-webgl", L"1"},
      {L"ignore-gpu-blacklist", L"1"},        {L"allow-file-access-from-files", L"1"}};
  EXPECT_EQ(cl->GetSwitches(), expected);

  Open(server_.url("/page?t=settings"));
  WebKitSettings* s = webkit_web_view_get_settings(View());
  EXPECT_FALSE(webkit_settings_get_disable_web_security(s));
  EXPECT_TRUE(webkit_settings_get_enable_media_stream(s));
  EXPECT_TRUE(webkit_settings_get_enable_webgl(s));
  EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(s), WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  EXPECT_TRUE(webkit_settings_get_allow_file_access_from_file_urls(s));
  EXPECT_TRUE(webkit_settings_get_allow_universal_access_from_file_urls(s));

  // Without the switches the same settings are WebKit's defaults.
  WebKitSettings* plain = engine::webkit::CreateWebViewSettings(engine::CommandLine(), engine::BrowserSettings());
  EXPECT_FALSE(webkit_settings_get_disable_web_security(plain));
  EXPECT_FALSE(webkit_settings_get_allow_file_access_from_file_urls(plain));
  EXPECT_FALSE(webkit_settings_get_allow_universal_access_from_file_urls(plain));
  g_object_unref(plain);

  WebKitNetworkSession* session = engine::webkit::GetNetworkSession();
  EXPECT_EQ(webkit_network_session_get_tls_errors_policy(session), WEBKIT_TLS_ERRORS_POLICY_IGNORE);
  EXPECT_FALSE(webkit_network_session_is_ephemeral(session));
  WebKitWebsiteDataManager* data = webkit_network_session_get_website_data_manager(session);
  EXPECT_EQ(webkit_website_data_manager_get_base_data_directory(data), Utf8(g_env->settings.cache_path));
  EXPECT_STREQ(g_getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"), "1");

  // The page sees the locale, and the inspector answers on its port.
  EXPECT_EQ(Eval("navigator.language"), "zh-CN");
  // The inspector is served from the UI loop, so it is asked from another thread.
  std::atomic<int> status{0};
  std::thread ask([&] {
    httplib::Client inspector("127.0.0.1", g_env->settings.remote_debugging_port);
    inspector.set_connection_timeout(30);
    inspector.set_read_timeout(30);
    auto res = inspector.Get("/");
    status = res ? res->status : -1;
  });
  PumpUntil([&] { return status != 0; });
  ask.join();
  EXPECT_EQ(status, 200);
  EXPECT_TRUE(engine::CurrentlyOnUIThread());
}

TEST_F(BrowserE2E, PopupsLoadInTheSameBrowserAndNoWindowOpens) {
  std::string page = "/page?t=start&body=" +
                     Enc("<a id=l target=_blank href='/page?t=linked'>x</a>");
  Open(server_.url(page));
  int windows = CountToplevels();

  int loads = owner_.loadEnds;
  Eval("document.getElementById('l').click(); 'ok'");
  WaitForLoadAfter(loads);
  ASSERT_TRUE(PumpUntil([&] { return owner_.title == L"linked"; }));
  EXPECT_EQ(Uri(), server_.url("/page?t=linked"));

  loads = owner_.loadEnds;
  EXPECT_EQ(Eval("String(window.open('/page?t=opened', 'other'))"), "null");
  WaitForLoadAfter(loads);
  ASSERT_TRUE(PumpUntil([&] { return owner_.title == L"opened"; }));
  EXPECT_EQ(Uri(), server_.url("/page?t=opened"));

  EXPECT_EQ(owner_.popups, (std::vector<std::wstring>{os::FromUtf8(server_.url("/page?t=linked")),
                                                      os::FromUtf8(server_.url("/page?t=opened"))}));
  EXPECT_EQ(CountToplevels(), windows);
}

// An owner that goes before its browser detaches: the handler goes on hearing the page,
// the owner hears nothing more, and a window the page asks for still never opens.
TEST_F(BrowserE2E, DetachedOwnerHearsNothingAndPopupsStayRefused) {
  Open(server_.url("/page?t=start"));
  int windows = CountToplevels();
  const std::wstring ownerTitle = owner_.title;
  handler_->DetachDelegate();

  EXPECT_EQ(Eval("document.title = 'after'; String(window.open('/page?t=opened', 'other'))"), "null");
  ASSERT_TRUE(PumpUntil([&] { return !handler_->titles.empty() && handler_->titles.back() == L"after"; }));
  ASSERT_TRUE(PumpUntil([&] { return !handler_->popups.empty(); }));
  EXPECT_EQ(owner_.title, ownerTitle);
  EXPECT_TRUE(owner_.popups.empty());
  EXPECT_EQ(Uri(), server_.url("/page?t=start"));
  EXPECT_EQ(CountToplevels(), windows);
}

// The thread rules are armed in the tests' build: a handler callback from another thread
// ends the process instead of racing the UI.
TEST(ThreadRulesDeathTest, HandlerCallbackOffTheUIThreadEndsTheProcess) {
  ASSERT_TRUE(engine::IsInitialized());
  auto handler = std::make_shared<CBrowserHandler>();
  handler->OnTitleChange(nullptr, L"on the UI thread");  // allowed
  EXPECT_DEATH(std::thread([&] { handler->OnTitleChange(nullptr, L"elsewhere"); }).join(),
               "called off the UI thread");
}

// A right click with a real pointer: the menu the engine offered is emptied and nothing
// pops up. The same click with the menu left alone shows it, so the check can see one.
TEST_F(BrowserE2E, RightClickOpensNoMenu) {
  Open(server_.url("/page?t=menu&body=" + Enc(
                                              "<div style='width:100%;height:500px'>text</div><script>"
                                              "document.oncontextmenu=()=>{document.title='clicked'}</script>")));
  auto popoverShown = [&] {
    bool shown = false;
    std::function<void(GtkWidget*)> walk = [&](GtkWidget* w) {
      if (GTK_IS_POPOVER(w) && gtk_widget_get_visible(w)) shown = true;
      for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c)) walk(c);
    };
    walk(GTK_WIDGET(window_));
    return shown;
  };
  for (bool clear : {true, false}) {
    handler_->clearMenu = clear;
    size_t before = handler_->menus.size();
    owner_.title.clear();
    ASSERT_EQ(system("xdotool mousemove 300 200 click 3"), 0);
    ASSERT_TRUE(PumpUntil([&] { return handler_->menus.size() > before; }));
    EXPECT_GT(handler_->menus.back().first, 0u);  // the engine did offer a menu
    if (clear) {
      EXPECT_EQ(handler_->menus.back().second, 0u);
      Drain();
      EXPECT_FALSE(popoverShown());
    } else {
      EXPECT_TRUE(PumpUntil(popoverShown));
      ASSERT_EQ(system("xdotool key Escape"), 0);
      PumpUntil([&] { return !popoverShown(); });
    }
  }
}

TEST_F(BrowserE2E, UnreachablePageShowsTheErrorPageUnderItsOwnAddress) {
  Open(server_.url("/page?t=first"));
  const std::string failed = "http://127.0.0.1:" + std::to_string(FreePort()) + "/gone?x=1";
  int loads = owner_.loadEnds;
  handler_->GetBrowser()->GetHost()->GetMainFrame()->LoadURL(os::FromUtf8(failed));
  WaitForLoadAfter(loads);
  ASSERT_EQ(handler_->errors.size(), 1u);
  EXPECT_EQ(handler_->errors[0].first, engine::ERR_CONNECTION_REFUSED);
  EXPECT_EQ(handler_->errors[0].second, os::FromUtf8(failed));
  EXPECT_EQ(Eval("document.documentElement.outerHTML"),
            "<html><head></head><body><h2>页面加载失败，请重启软件重试！\n</h2></body></html>");
  EXPECT_EQ(Uri(), failed);
  EXPECT_EQ(owner_.address, os::FromUtf8(failed));
}

TEST_F(BrowserE2E, AbortedLoadsShowNoErrorPage) {
  Open(server_.url("/page?t=kept&body=kept"));
  // Stopped while waiting for the server: the page stays as it was.
  handler_->GetBrowser()->GetHost()->GetMainFrame()->LoadURL(os::FromUtf8(server_.url("/stall")));
  ASSERT_TRUE(PumpUntil([&] { return HeldAtLeast(1); }));
  handler_->GetBrowser()->GetHost()->StopLoad();
  ASSERT_TRUE(PumpUntil([&] { return !handler_->errors.empty(); }));
  EXPECT_EQ(handler_->errors[0].first, engine::ERR_ABORTED);
  Drain();
  EXPECT_EQ(Eval("document.body.innerHTML"), "kept");
  EXPECT_EQ(Uri(), server_.url("/page?t=kept&body=kept"));

  // Replaced by a new navigation: the new page loads, no error page in between.
  handler_->errors.clear();
  int loads = owner_.loadEnds;
  handler_->GetBrowser()->GetHost()->GetMainFrame()->LoadURL(os::FromUtf8(server_.url("/stall")));
  ASSERT_TRUE(PumpUntil([&] { return HeldAtLeast(2); }));
  handler_->GetBrowser()->GetHost()->GetMainFrame()->LoadURL(os::FromUtf8(server_.url("/page?t=next&body=next")));
  WaitForLoadAfter(loads);
  ASSERT_TRUE(PumpUntil([&] { return owner_.title == L"next"; }));
  EXPECT_EQ(Eval("document.body.innerHTML"), "next");
  for (auto& e : handler_->errors) EXPECT_EQ(e.first, engine::ERR_ABORTED);
}

TEST_F(BrowserE2E, OnlyTheThreeSchemesReachTheDesktop) {
  const char* links[] = {"spotify:track:1", "tencent://message/?uin=2", "aliim:sendmsg?uid=3",
                         "Spotify:track:4", "TENCENT://message/5",      "steam://run/6",
                         "zzunknown:7",     "Aliim:8"};
  std::string body;
  for (size_t i = 0; i < std::size(links); ++i)
    body += "<a id=a" + std::to_string(i) + " href='" + links[i] + "'>x</a>";
  std::string page = server_.url("/page?t=links&body=" + Enc(body));
  Open(page);
  ShellRecorder::Instance().Clear();
  for (size_t i = 0; i < std::size(links); ++i) Eval("document.getElementById('a" + std::to_string(i) + "').click()");
  // The engine writes every scheme in lower case, as browsers do, so a link written
  // "Spotify:" arrives as "spotify:" and goes out as such; the rule itself compares
  // case-sensitively (see the unit test). Other schemes never leave, handler or not.
  auto launched = ShellRecorder::Instance().SettledRecords();
  std::sort(launched.begin(), launched.end());
  EXPECT_EQ(launched, (std::vector<std::string>{"aliim:8", "aliim:sendmsg?uid=3", "spotify:track:1", "spotify:track:4",
                                                "tencent://message/5", "tencent://message/?uin=2"}));
  Drain();
  EXPECT_EQ(Uri(), page);  // the page stays
  EXPECT_TRUE(handler_->errors.empty());
}

TEST_F(BrowserE2E, PageStartedDownloadAsksTheSaveDialog) {
  TempDir saved("quenda-saved");
  const std::string target = saved.file("chosen.pptx");
  g_env->saveDialog->answer = os::FromUtf8(target);
  std::string page = server_.url("/page?t=dl&body=" + Enc("<a id=d href='/report'>d</a>"));
  Open(page);
  size_t asked = g_env->saveDialog->suggested.size();
  Eval("document.getElementById('d').click()");
  const std::string expected = TestServer::PatternBody(70000, 9);
  ASSERT_TRUE(PumpUntil([&] {
    std::ifstream f(target, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return got == expected;
  }));
  ASSERT_EQ(g_env->saveDialog->suggested.size(), asked + 1);
  EXPECT_EQ(g_env->saveDialog->suggested.back(), L"report.pptx");
  EXPECT_EQ(g_env->saveDialog->parents.back(), static_cast<void*>(View()));
  EXPECT_EQ(Uri(), page);
  EXPECT_EQ(Eval("document.title"), "dl");

  // Cancelled at the dialog: nothing is written.
  g_env->saveDialog->answer.reset();
  const std::string other = saved.file("report.pptx");
  Eval("document.getElementById('d').click()");
  ASSERT_TRUE(PumpUntil([&] { return g_env->saveDialog->suggested.size() == asked + 2; }));
  Drain();
  EXPECT_FALSE(os::PathExists(os::FromUtf8(other)));
}

// PumpUntil for what nothing in the loop announces (pixels, the page's counters): looks
// again every 50 ms, below the toolkit's redraws so that slow looks cannot starve them.
bool PollUntil(const std::function<bool()>& done) {
  guint tick =
      g_timeout_add_full(G_PRIORITY_LOW, 50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  bool ok = PumpUntil(done);
  g_source_remove(tick);
  return ok;
}

// The colour the X server shows at (x, y) of the window, as "#RRGGBB".
std::string WindowPixel(const std::string& xid, int x, int y) {
  gdk_display_flush(gdk_display_get_default());
  std::string cmd = "import -window " + xid + " -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y) +
                    " -depth 8 txt:- 2>/dev/null";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  size_t hash = out.find('#', out.find('\n'));
  return hash == std::string::npos ? out : out.substr(hash, 7);
}

bool HoldsFocus(GtkWidget* w) {
  GtkWidget* focus = gtk_root_get_focus(gtk_widget_get_root(w));
  return focus && (focus == w || gtk_widget_is_ancestor(focus, w));
}

// Counts the button and key releases a window gets, before any widget in it sees them.
class InputProbe {
 public:
  explicit InputProbe(GtkWidget* window) : window_(window) {
    controller_ = gtk_event_controller_legacy_new();
    gtk_event_controller_set_propagation_phase(controller_, GTK_PHASE_CAPTURE);
    g_signal_connect(controller_, "event", G_CALLBACK(+[](GtkEventControllerLegacy*, GdkEvent* e, InputProbe* p) {
                       if (gdk_event_get_event_type(e) == GDK_BUTTON_RELEASE) ++p->buttons;
                       if (gdk_event_get_event_type(e) == GDK_KEY_RELEASE) ++p->keys;
                       return FALSE;
                     }),
                     this);
    gtk_widget_add_controller(window_, controller_);
  }
  ~InputProbe() { gtk_widget_remove_controller(window_, controller_); }
  InputProbe(const InputProbe&) = delete;
  InputProbe& operator=(const InputProbe&) = delete;
  int buttons = 0;
  int keys = 0;

 private:
  GtkWidget* window_;
  GtkEventController* controller_;
};

// The real pointer or keyboard on the test's display.
void Xdotool(const std::string& args) {
  gdk_display_flush(gdk_display_get_default());
  ASSERT_EQ(system(("xdotool " + args).c_str()), 0) << args;
}

// The browser control in a real skinned window, used the way the main window uses it.
class ControlWindow : public winlib::WindowImplBase {
 public:
  ControlWindow(Owner* owner, std::string url) : owner_(owner), url_(std::move(url)) {}
  CCefBrowserUI* control = nullptr;
  bool created = false;
  std::shared_ptr<engine::Browser> browserRightAfterCreate;

 protected:
  std::wstring GetWindowClassName() const override { return L"BrowserControlTestWnd"; }
  std::wstring GetSkinFile() override {
    return L"<Window size=\"800,572\"><VerticalLayout name=\"webpanel\"></VerticalLayout></Window>";
  }
  void InitWindow() override {
    auto* panel = static_cast<winlib::Container*>(m_PaintManager.FindControl(L"webpanel")->GetInterface(L"Container"));
    control = new CCefBrowserUI();
    control->SetName(L"webbrowser");
    panel->Add(control);
    control->SetUrl(os::FromUtf8(url_));
    created = control->CreateBrowser(owner_);
    control->LoadURL(L"about:blank");  // no browser yet: lost
    browserRightAfterCreate = control->GetBrowser();
    control->SetVisible(false);
  }

 private:
  Owner* owner_;
  std::string url_;
};

TEST_F(BrowserE2E, BrowserControlFollowsItsControlAndOwner) {
  CCefBrowserUI loose;
  EXPECT_EQ(loose.GetClass(), L"CefBrowserUI");
  for (const wchar_t* name : {L"CefBrowser", L"cefbrowser", L"CEFBROWSER", L"cEFbROWSER"})
    EXPECT_EQ(loose.GetInterface(name), &loose);
  EXPECT_EQ(loose.GetInterface(L"Control"), loose.winlib::Control::GetInterface(L"Control"));
  EXPECT_EQ(loose.GetInterface(L"CefBrowserUI"), nullptr);
  EXPECT_EQ(loose.GetInterface(L"CefBrowser "), nullptr);
  loose.CloseBrowser();  // never created: nothing happens
  loose.LoadURL(L"about:blank");
  EXPECT_FALSE(loose.GetBrowser());

  Owner owner;
  // Counts what reaches the page, and the frames it draws.
  const std::string start = server_.url(
      "/page?t=start&body=" +
      Enc("<style>html { background: #ff00ff }</style><script>var presses = [], keys = [], frames = 0;"
          "addEventListener('mousedown', e => presses.push(e.clientX + ',' + e.clientY));"
          "addEventListener('keydown', e => keys.push(e.key));"
          "(function tick() { ++frames; requestAnimationFrame(tick); })();</script>"));
  auto* w = new ControlWindow(&owner, start);
  winlib::HWND hwnd = w->Create(nullptr, L"control test", winlib::WS_POPUP | winlib::WS_CLIPCHILDREN, 0, 0, 0, 800, 572);
  ASSERT_NE(hwnd, nullptr);
  w->ShowWindow(true, false);
  EXPECT_TRUE(w->created);
  EXPECT_FALSE(w->browserRightAfterCreate);
  CCefBrowserUI* control = w->control;

  // The browser arrives while the control is hidden: it stays hidden from the user, but
  // its page is drawn all the same, at the control's size, so showing it is immediate.
  ASSERT_TRUE(PumpUntil([&] { return owner.browser && owner.loadEnds > 0; }));
  ASSERT_EQ(control->GetBrowser(), owner.browser);
  GtkWidget* view = GTK_WIDGET(owner.browser->GetHost()->GetWindowHandle());
  auto* page = WEBKIT_WEB_VIEW(view);
  GtkWidget* window = GTK_WIDGET(w->GetNativeWindow());
  const winlib::Rect& pos = control->GetPos();
  ASSERT_TRUE(PumpUntil([&] {
    return !pos.IsNull() && gtk_widget_get_mapped(view) && gtk_widget_get_width(view) == pos.GetWidth() &&
           gtk_widget_get_height(view) == pos.GetHeight();
  }));
  EXPECT_FALSE(control->IsVisible());
  EXPECT_FALSE(gtk_widget_get_can_target(view));
  EXPECT_FALSE(gtk_widget_get_can_focus(view));
  EXPECT_EQ(EvalIn(page, "document.visibilityState"), "visible");
  const int frames = std::stoi(EvalIn(page, "frames"));
  EXPECT_TRUE(PollUntil([&] { return std::stoi(EvalIn(page, "frames")) > frames + 5; }))
      << "the hidden page stopped drawing";
  // The start address loaded, not the one given before the browser existed.
  EXPECT_EQ(webkit_web_view_get_uri(page), start);
  // The browser's window knows the window it was made in.
  EXPECT_EQ(owner.browser->GetHost()->GetParentWindow(), static_cast<void*>(hwnd));

  // Drawn, but not on the screen.
  const std::string xid = std::to_string(gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window))));
  const int cx = pos.left + pos.GetWidth() / 2, cy = pos.top + pos.GetHeight() / 2;
  const std::string kPageColour = "#FF00FF";
  EXPECT_NE(WindowPixel(xid, cx, cy), kPageColour);

  // A real click on the hidden page, and keys with the browser asked to take the focus,
  // reach the window but not the page (Tab cannot walk into it either). What reaches the
  // page arrives in order, so the first click and key it sees once shown tell whether
  // anything came before.
  const std::string center = std::to_string(cx) + " " + std::to_string(cy);
  InputProbe input(window);
  GtkWidget* picked = gtk_widget_pick(window, cx, cy, GTK_PICK_DEFAULT);
  EXPECT_TRUE(picked != view && !gtk_widget_is_ancestor(picked, view));
  Xdotool("mousemove --window " + xid + " " + center + " click 1");
  ASSERT_TRUE(PumpUntil([&] { return input.buttons == 1; }));
  Xdotool("windowfocus --sync " + xid);
  ASSERT_TRUE(PumpUntil([&] { return gtk_window_is_active(GTK_WINDOW(window)); }));
  engine::FocusWindow(view);
  EXPECT_FALSE(HoldsFocus(view));
  Xdotool("key Tab Tab a");
  ASSERT_TRUE(PumpUntil([&] { return input.keys == 3; }));
  EXPECT_FALSE(HoldsFocus(view));

  // Hidden with its parent and back: the browser stays hidden while its control is.
  auto* panel = control->GetParent();
  panel->SetVisible(false);
  panel->SetVisible(true);
  EXPECT_FALSE(gtk_widget_get_can_target(view));
  EXPECT_FALSE(gtk_widget_get_can_focus(view));

  // Shown with the control, and laid over the control's rectangle: the page is on the
  // screen, and a click and a key reach it.
  control->SetVisible(true);
  ASSERT_TRUE(PumpUntil([&] { return gtk_widget_is_drawable(view) && gtk_widget_get_width(view) > 0; }));
  EXPECT_TRUE(gtk_widget_get_can_target(view));
  EXPECT_EQ(gtk_widget_get_width(view), pos.GetWidth());
  EXPECT_EQ(gtk_widget_get_height(view), pos.GetHeight());
  EXPECT_TRUE(PollUntil([&] { return WindowPixel(xid, cx, cy) == kPageColour; }));
  Xdotool("mousemove --window " + xid + " " + std::to_string(cx + 10) + " " + std::to_string(cy + 10) + " click 1");
  ASSERT_TRUE(PumpUntil([&] { return input.buttons == 2; }));
  engine::FocusWindow(view);
  EXPECT_TRUE(HoldsFocus(view));
  Xdotool("key b");
  ASSERT_TRUE(PollUntil([&] { return EvalIn(page, "presses.length && keys.length") != "0"; }));
  EXPECT_EQ(EvalIn(page, "presses.join(';')"),
            std::to_string(cx + 10 - pos.left) + "," + std::to_string(cy + 10 - pos.top));
  EXPECT_EQ(EvalIn(page, "keys.join()"), "b");

  // Hiding it again takes the focus and the page away.
  control->SetVisible(false);
  EXPECT_FALSE(HoldsFocus(view));
  Xdotool("key c");
  EXPECT_TRUE(PollUntil([&] { return WindowPixel(xid, cx, cy) != kPageColour; }));
  control->SetVisible(true);
  engine::FocusWindow(view);
  Xdotool("key d");
  ASSERT_TRUE(PollUntil([&] { return EvalIn(page, "keys.length") == "2"; }));
  EXPECT_EQ(EvalIn(page, "keys.join()"), "b,d");

  // Loads go to the one browser once it exists.
  int loads = owner.loadEnds;
  control->LoadURL(os::FromUtf8(server_.url("/page?t=later")));
  ASSERT_TRUE(PumpUntil([&] { return owner.loadEnds > loads && owner.title == L"later"; }));

  // Closing hops to the UI thread and ends the browser.
  control->CloseBrowser();
  ASSERT_TRUE(PumpUntil([&] { return !control->GetBrowser(); }));
  owner.browser = nullptr;
  w->DestroyWindow();
  Drain();
}

}  // namespace
