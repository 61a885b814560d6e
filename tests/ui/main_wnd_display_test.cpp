// The main window for real, inside the test program, under a private X server: the skin,
// the engine, a browser and a page that subscribes to finished downloads. A recording
// subclass keeps a journal of the messages the window handles, so its timers, the caption
// band's press and the download notices can be followed one by one.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "app/config_mgr.h"
#include "browser/browser_app.h"
#include "download/messages.h"
#include "e2e/client_harness.h"
#include "platform/engine/engine.h"
#include "platform/os/os.h"
#include "platform/winlib/resource_manager.h"
#include "platform/winlib/skin.h"
#include "platform/winlib/window.h"
#include "recording_main_wnd.h"
#include "support/temp_dir.h"
#include "support/xvfb_display.h"

namespace {

using namespace winlib;
using nlohmann::json;
using uitest::SeenMessage;

constexpr UINT_PTR kSentinelTimer = 4242;

// Runs the main loop until `done` holds; false after `bound`.
bool Pump(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // The loop may have nothing to do for a while; this wakes it to look at `done`.
  const guint wake = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = done();
  while (!held && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    held = done();
  }
  g_source_remove(wake);
  return held;
}

struct Environment : ::testing::Environment {
  void SetUp() override {
    display = std::make_unique<testsupport::XvfbDisplay>(1280, 1024, true);
    root = std::make_unique<testsupport::TempDir>("quenda-ui");
    for (const char* dir : {"config", "cache", "app"}) std::filesystem::create_directories(root->file(dir));
    setenv("XDG_CONFIG_HOME", root->file("config").c_str(), 1);
    setenv("XDG_CACHE_HOME", root->file("cache").c_str(), 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    os::SetExecutablePathForTesting(os::FromUtf8(root->file("app/quenda")));

    service = std::make_unique<e2e::ServiceStandIn>();
    service->AddPage("/page", R"JS(
subscribe('notifyDownloadFinish', function (event) { report({kind: 'finished', id: event.data.id}); },
          function () { report({kind: 'subscribed'}); });
)JS");
    service->Start();
    setenv("QUENDA_SERVICE_HOST", service->base().c_str(), 1);
    testsupport::WriteTextFile(root->file("app/config.ini"), "[Config]\nUrl=" + service->url("/page") + "\n");

    const EmbeddedSkin skin = GetEmbeddedSkin();
    ResourceManager* resources = ResourceManager::GetInstance();
    ASSERT_TRUE(resources->SetResourceZip(skin.data, skin.size, "739214"));
    ASSERT_TRUE(resources->LoadResource(L"res.xml"));

    engine::Settings settings;
    settings.no_sandbox = true;
    settings.multi_threaded_message_loop = true;
    settings.command_line_args_disabled = true;
    settings.cache_path = os::FromUtf8(root->file("caches"));
    settings.locale = L"zh-CN";
    settings.ignore_certificate_errors = true;
    const char* argv[] = {"quenda"};
    ASSERT_TRUE(engine::Initialize({1, argv}, settings, std::make_shared<CBrowserApp>()));
  }
  void TearDown() override {
    engine::Shutdown();
    ResourceManager::GetInstance()->Release();
    os::SetExecutablePathForTesting(L"");
  }

  std::unique_ptr<testsupport::XvfbDisplay> display;
  std::unique_ptr<testsupport::TempDir> root;
  std::unique_ptr<e2e::ServiceStandIn> service;
};
Environment* g_env = static_cast<Environment*>(::testing::AddGlobalTestEnvironment(new Environment));

size_t Count(const std::vector<SeenMessage>& journal, UINT msg, WPARAM wParam) {
  return static_cast<size_t>(std::count_if(journal.begin(), journal.end(), [&](const SeenMessage& m) {
    return m.msg == msg && m.wParam == wParam;
  }));
}

// The page's report of `kind` (the first one), once it has arrived.
std::optional<json> Reported(const std::string& kind) {
  std::vector<json> reports = g_env->service->Reports(kind);
  if (reports.empty()) return std::nullopt;
  return reports.front();
}

TEST(MainWndDisplay, TimersShowTheBrowserBandPressesMoveNoticesReachThePage) {
  auto journal = std::make_shared<std::vector<SeenMessage>>();
  auto* wnd = new uitest::RecordingMainWnd(journal);
  ASSERT_TRUE(
      wnd->Create(nullptr, L"Corvella模版",
                  WS_POPUP | WS_CLIPCHILDREN | WS_BORDER | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX, 0, 0,
                  0, 800, 572));
  const HWND hwnd = wnd->GetHWND();
  EXPECT_EQ(CConfigMgr::Instance().m_hMainWnd, hwnd);
  CCefBrowserUI* control = wnd->GetBrowserControl();
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->GetName(), L"webbrowser");
  EXPECT_FALSE(control->IsVisible()) << "the browser shows before its page has loaded";

  // A notice before the page is there is never heard of again.
  wnd->HandleValue(WM_DOWNLOAD_FINISHED, 1, MessageValue(std::wstring(L"40")));
  wnd->CenterWindow();
  wnd->ShowWindow(true);

  // Timer 1001 shows the browser, in its own tick, after the page has loaded.
  ASSERT_TRUE(Pump([&] { return control->IsVisible(); })) << "the browser control never showed";
  auto shown = std::find_if(journal->begin(), journal->end(),
                            [](const SeenMessage& m) { return !m.shownBefore && m.shownAfter; });
  ASSERT_NE(shown, journal->end());
  EXPECT_EQ(shown->msg, WM_TIMER);
  EXPECT_EQ(shown->wParam, CMainWnd::TIMER_SHOW_BROWSER);
  ASSERT_TRUE(Pump([&] { return Reported("subscribed").has_value(); })) << "the page did not subscribe";

  // Timer 1001 stopped after its one tick, and no other timer of the window ever ran:
  // nothing polls for the browser's window. A sentinel timer of 100 ms gives the quiet
  // three of its ticks to be broken in.
  ASSERT_TRUE(wnd->SetTimer(kSentinelTimer, 100));
  ASSERT_TRUE(Pump([&] { return Count(*journal, WM_TIMER, kSentinelTimer) >= 3; }));
  wnd->KillTimer(kSentinelTimer);
  EXPECT_EQ(Count(*journal, WM_TIMER, CMainWnd::TIMER_SHOW_BROWSER), 1u);
  for (const SeenMessage& m : *journal)
    if (m.msg == WM_TIMER && m.wParam != kSentinelTimer) {
      EXPECT_EQ(m.wParam, CMainWnd::TIMER_SHOW_BROWSER);
    }

  // Presses on the browser's window: those in the band are a caption press on the
  // window at once, the others are left to the page.
  const size_t beforePresses = journal->size();
  EXPECT_TRUE(wnd->FilterPress(10, 50));
  EXPECT_FALSE(wnd->FilterPress(10, 51));
  EXPECT_TRUE(wnd->FilterPress(400, 10));
  EXPECT_FALSE(wnd->FilterPress(401, 10));
  std::vector<SeenMessage> caption;
  for (size_t i = beforePresses; i < journal->size(); ++i)
    if ((*journal)[i].msg == WM_NCLBUTTONDOWN) caption.push_back((*journal)[i]);
  ASSERT_EQ(caption.size(), 2u) << "a band press did not reach the window before the filter returned";
  EXPECT_EQ(caption[0].wParam, HTCAPTION);
  EXPECT_EQ(caption[0].lParam, MakeLParam(10, 50));
  EXPECT_EQ(caption[1].lParam, MakeLParam(400, 10));

  // Notices posted as the workers post them: the one without an id is dropped, the others
  // reach the page in order and word for word.
  ASSERT_TRUE(PostValue(hwnd, WM_DOWNLOAD_FINISHED, 1, MessageValue()));
  ASSERT_TRUE(PostValue(hwnd, WM_DOWNLOAD_FINISHED, 1, std::wstring(L"42")));
  ASSERT_TRUE(PostValue(hwnd, WM_DOWNLOAD_FINISHED, 1, std::wstring(L"模版 7")));
  std::vector<json> finished;
  ASSERT_TRUE(Pump([&] { return (finished = g_env->service->Reports("finished")).size() >= 2; }));
  std::sort(finished.begin(), finished.end(), [](const json& a, const json& b) { return a["n"] < b["n"]; });
  const int subscribedAt = (*Reported("subscribed"))["n"];
  // The page numbers its reports: had the empty notice or the early one reached it, the
  // two would not come right after the subscription.
  EXPECT_EQ(finished[0], json({{"kind", "finished"}, {"id", "42"}, {"n", subscribedAt + 1}}));
  EXPECT_EQ(finished[1], json({{"kind", "finished"}, {"id", "模版 7"}, {"n", subscribedAt + 2}}));
  EXPECT_EQ(Count(*journal, WM_DOWNLOAD_FINISHED, 1), 4u);

  // The system menu's close destroys the window at once, without a WM_CLOSE; the destroy
  // message is the only one the window ever claims.
  wnd->SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);  // the window is gone when this returns
  EXPECT_EQ(Count(*journal, WM_DESTROY, 0), 1u);
  EXPECT_EQ(Count(*journal, WM_CLOSE, 0) + Count(*journal, WM_CLOSE, 1), 0u);
  EXPECT_FALSE(IsWindow(hwnd));
  for (const SeenMessage& m : *journal) EXPECT_EQ(m.handled, m.msg == WM_DESTROY) << "message " << m.msg;
}

}  // namespace
