// The bridge's command dispatcher, driven by real process messages: window commands
// reach a recording main window, file commands act on a real download folder, links and
// files reach a recording desktop handler, downloads run on the real workers against a
// loopback server.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <tuple>

#include "app/config_mgr.h"
#include "app/trusted_origins.h"
#include "browser/browser_handler.h"
#include "download/messages.h"
#include "download/thread_mgr.h"
#include "platform/os/os.h"
#include "protocol/bridge_protocol.h"
#include "recording_browser.h"
#include "support/recording_window.h"
#include "support/scripted_chooser.h"
#include "support/shell_recorder.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace {

using testsupport::RecordingWindow;
using testsupport::ScriptedChooser;
using testsupport::ShellRecorder;
using testsupport::TempDir;
namespace fs = std::filesystem;

// The page the recording browser shows, and the origin its requests come from.
constexpr wchar_t kPageOrigin[] = L"http://127.0.0.1:18080";
// Its origin is exactly kPageOrigin, so a request naming that origin from this page passes both
// the frame check and the page check in the untrusted-frames test.
constexpr wchar_t kPageUrl[] = L"http://127.0.0.1:18080/mini/1-0-0-0-0-0-0.html";


// Created once by the environment and never deleted, so its message log grows across every test;
// tests look only past the count taken in SetUp.
RecordingWindow* g_window = nullptr;

// Runs once before any test. The download workers are started with the recording window as their
// target, so the finish messages of downFile land in g_window.
class DispatcherEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    ShellRecorder::Instance();  // before anything asks GIO for a handler
    g_window = new RecordingWindow;
    CThreadMgr::Instance().Start(g_window);
  }
};
// Registration happens during static initialisation; the pointer is kept only so the call has
// somewhere to go.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new DispatcherEnv);

class Dispatcher : public ::testing::Test {
 protected:
  // Each test gets its own app folder as the executable's home and its own download folder. The
  // stored folder keeps a trailing slash, and later checks compare against exactly that text.
  void SetUp() override {
    os::SetExecutablePathForTesting(os::FromUtf8(app_.file("quenda")));
    downloads_ = dl_.wpath() + L"/";
    ASSERT_TRUE(CConfigMgr::Instance().SetConfigString(kKeyDownloadDir, downloads_));
    chooser_ = std::make_shared<ScriptedChooser>(std::nullopt, true);  // the user takes a while
    os::SetFolderChooser(chooser_);
    ShellRecorder::Instance().Clear();
    CTrustedOrigins::Instance().Set({kPageOrigin});
    handler_ = std::make_shared<CBrowserHandler>();
    browser_ = std::make_shared<browsertest::RecordingBrowser>(g_window);
    // Snapshot of the shared log: NewWindowMessages and ExpectNothingHappened then see only what
    // this test caused.
    windowBefore_ = g_window->messages().size();
  }
  // Clears the chooser and executable path so no test inherits the previous test's folder or
  // scripted user.
  void TearDown() override {
    os::SetFolderChooser(nullptr);
    os::SetExecutablePathForTesting(L"");
  }

  // Every message is sent as coming from the renderer; the result is whether the handler claimed
  // the message, not whether the command succeeded.
  bool Send(std::shared_ptr<engine::ProcessMessage> msg) {
    return handler_->OnProcessMessageReceived(browser_, engine::ProcessId::Renderer, std::move(msg));
  }
  bool Call(const std::wstring& module, const std::wstring& fn, const std::wstring& params) {
    return Send(CreateCallRequestMsg(module, fn, params, kPageOrigin));
  }
  // Copies the whole log and drops the first windowBefore_ entries; this relies on the log only
  // ever growing.
  std::vector<RecordingWindow::Message> NewWindowMessages() const {
    auto all = g_window->messages();
    return {all.begin() + static_cast<std::ptrdiff_t>(windowBefore_), all.end()};
  }
  // Everything that left the dispatcher: window messages, replies, reloads, launches.
  void ExpectNothingHappened() {
    EXPECT_TRUE(NewWindowMessages().empty());
    EXPECT_TRUE(browser_->sent.empty());
    EXPECT_EQ(browser_->reloads, 0);
    EXPECT_TRUE(ShellRecorder::Instance().SettledRecords().empty());
    EXPECT_EQ(chooser_->calls(), 0);
  }
  // The one reply sent: "clientMsg" with exactly two arguments.
  std::shared_ptr<engine::ListValue> OnlyReply() {
    EXPECT_EQ(browser_->sent.size(), 1u);
    // Returns an empty list rather than reading sent[0] when the count is wrong, so the failure is
    // reported instead of indexing past the end.
    if (browser_->sent.size() != 1) return engine::ListValue::Create();
    EXPECT_EQ(browser_->sent[0].first, engine::ProcessId::Renderer);
    EXPECT_EQ(browser_->sent[0].second->GetName(), L"clientMsg");
    auto args = browser_->sent[0].second->GetArgumentList();
    EXPECT_EQ(args->GetSize(), 2u);
    return args;
  }

  TempDir app_{"quenda-app"};
  TempDir dl_{"quenda-dl"};
  std::wstring downloads_;
  std::shared_ptr<ScriptedChooser> chooser_;
  std::shared_ptr<CBrowserHandler> handler_;
  std::shared_ptr<browsertest::RecordingBrowser> browser_;
  size_t windowBefore_ = 0;
};

// 4 parameter texts × 4 commands = 16 calls. windowBefore_ is reset before each call, so every
// single call must post exactly one message with lParam 0.
TEST_F(Dispatcher, WindowCommandsReachTheMainWindowThroughItsHandle) {
  struct Case {
    const wchar_t* fn;
    winlib::UINT msg;
    winlib::WPARAM wParam;
  } cases[] = {
      {L"minimizedWindow", winlib::WM_SHOWCOMMAND, winlib::SW_MINIMIZE},
      {L"maximizedWindow", winlib::WM_SHOWCOMMAND, winlib::SW_MAXIMIZE},
      {L"normalWindow", winlib::WM_SHOWCOMMAND, winlib::SW_RESTORE},
      {L"closeWindow", winlib::WM_CLOSE, 0},
  };
  // "base" commands read no parameters, so any text will do.
  for (const wchar_t* params : {L"{}", L"not json", L"[1,2]", L""}) {
    for (const Case& c : cases) {
      windowBefore_ = g_window->messages().size();
      EXPECT_TRUE(Call(L"base", c.fn, params));
      auto got = NewWindowMessages();
      ASSERT_EQ(got.size(), 1u) << c.fn;
      EXPECT_EQ(got[0].msg, c.msg);
      EXPECT_EQ(got[0].wParam, c.wParam);
      EXPECT_EQ(got[0].lParam, 0);
    }
  }
  EXPECT_TRUE(browser_->sent.empty());
  EXPECT_EQ(browser_->reloads, 0);
}

TEST_F(Dispatcher, RefreshReloadsTheSendingBrowserOnly) {
  EXPECT_TRUE(Call(L"base", L"refreshWindow", L"{}"));
  EXPECT_EQ(browser_->reloads, 1);
  EXPECT_TRUE(NewWindowMessages().empty());
  EXPECT_TRUE(browser_->sent.empty());
}

// Register requests, short or empty argument lists, a kind in the wrong case or of the wrong type,
// and names off by case or from the other module are all claimed but do nothing.
TEST_F(Dispatcher, MessagesOutsideTheCommandTableAreIgnored) {
  // Handled, but nothing happens.
  EXPECT_TRUE(Send(CreateRegisterRequestMsg(L"notifyDownloadFinish", L"{}", kPageOrigin)));
  // Built by hand with only kind, module and function: no parameters or origin follow.
  auto three = engine::ProcessMessage::Create(L"msg_from_render");
  three->GetArgumentList()->SetString(0, L"CallRequest");
  three->GetArgumentList()->SetString(1, L"base");
  three->GetArgumentList()->SetString(2, L"closeWindow");
  EXPECT_TRUE(Send(three));
  EXPECT_TRUE(Send(engine::ProcessMessage::Create(L"msg_from_render")));
  auto lowerKind = CreateCallRequestMsg(L"base", L"closeWindow", L"{}", kPageOrigin);
  lowerKind->GetArgumentList()->SetString(0, L"callRequest");
  EXPECT_TRUE(Send(lowerKind));
  auto notString = CreateCallRequestMsg(L"base", L"closeWindow", L"{}", kPageOrigin);
  notString->GetArgumentList()->SetBool(0, true);
  EXPECT_TRUE(Send(notString));
  // The parameters carry every key these commands could read, so only the module and function
  // names decide that nothing runs.
  for (auto [module, fn] : std::vector<std::pair<const wchar_t*, const wchar_t*>>{
           {L"base", L"CloseWindow"},     {L"base", L"closewindow"},   {L"Base", L"closeWindow"},
           {L"template", L"OpenUrl"},     {L"TEMPLATE", L"openUrl"},   {L"other", L"closeWindow"},
           {L"template", L"closeWindow"}, {L"base", L"openUrl"},       {L"template", L"isVip"},
           {L"template", L"getDownloadList"}, {L"template", L"reportNoFormat"}}) {
    EXPECT_TRUE(Call(module, fn, LR"({"url":"https://example.com/","id":"1","data":"x"})"));
  }
  // Not this protocol: not handled.
  EXPECT_FALSE(Send(CreateClientMsg(L"openFile", true)));
  EXPECT_FALSE(Send(engine::ProcessMessage::Create(L"other")));
  ExpectNothingHappened();
}

TEST_F(Dispatcher, RequestsFromUntrustedFramesOrPagesChangeNothing) {
  // A renderer that was taken over can send any message: the origin it names and the
  // page the browser shows must both be trusted, and the page's certificate must verify.
  fs::remove(dl_.path() + "/1@a.pptx");
  testsupport::WriteTextFile(dl_.path() + "/1@a.pptx", "pptx");
  struct Case {
    const wchar_t* origin;
    const wchar_t* page;
    bool certificateErrors;
  } cases[] = {
      {L"http://localhost:18080", kPageUrl, false},
      {L"null", kPageUrl, false},
      {L"", kPageUrl, false},
      {kPageOrigin, L"http://evil.example/", false},
      {kPageOrigin, L"about:blank", false},
      {kPageOrigin, kPageUrl, true},
  };
  // Each case sends all six commands. ExpectNothingHappened checks everything since SetUp, so a
  // trace left by any earlier case also fails the later ones.
  for (const Case& c : cases) {
    browser_->mainFrameUrl = c.page;
    browser_->certificateErrors = c.certificateErrors;
    for (auto [module, fn, params] : std::vector<std::tuple<const wchar_t*, const wchar_t*, const wchar_t*>>{
             {L"base", L"closeWindow", L"{}"},
             {L"base", L"refreshWindow", L"{}"},
             {L"template", L"openUrl", LR"({"url":"https://example.com/"})"},
             {L"template", L"openFile", LR"({"id":"1"})"},
             {L"template", L"openDownloadDir", L"{}"},
             {L"template", L"changeDownloadDir", L"{}"},
         })
      EXPECT_TRUE(Send(CreateCallRequestMsg(module, fn, params, c.origin)));
    ExpectNothingHappened();
  }
  // The same page with a verified certificate and a trusted frame is served.
  browser_->mainFrameUrl = kPageUrl;
  browser_->certificateErrors = false;
  EXPECT_TRUE(Call(L"template", L"openFile", LR"({"id":"1"})"));
  EXPECT_EQ(OnlyReply()->GetBool(1), true);
}

// Files are named "<id>@<name>". The "50@" file shows that id "5" opens only its own file and does
// not match "50" by prefix.
TEST_F(Dispatcher, OpenFileRepliesWhetherTheFileWasFoundAndOpened) {
  testsupport::WriteTextFile(dl_.file("5@report.pptx"), "pptx");
  testsupport::WriteTextFile(dl_.file("50@other.pptx"), "pptx");

  EXPECT_TRUE(Call(L"template", L"openFile", LR"({"id":"5"})"));
  auto args = OnlyReply();
  EXPECT_EQ(args->GetType(0), engine::ValueType::String);
  EXPECT_EQ(args->GetString(0), L"openFile");
  EXPECT_EQ(args->GetType(1), engine::ValueType::Bool);
  EXPECT_TRUE(args->GetBool(1));
  auto opened = ShellRecorder::Instance().SettledRecords();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(ShellRecorder::UriToPath(opened[0]), dl_.file("5@report.pptx"));

  // No such id, an id sent as a number, and text that is not JSON: all answer false.
  for (const wchar_t* params : {LR"({"id":"6"})", LR"({"id":5})", L"{id:5}", L""}) {
    browser_->sent.clear();
    ShellRecorder::Instance().Clear();
    EXPECT_TRUE(Call(L"template", L"openFile", params));
    args = OnlyReply();
    EXPECT_EQ(args->GetString(0), L"openFile");
    EXPECT_EQ(args->GetType(1), engine::ValueType::Bool);
    EXPECT_FALSE(args->GetBool(1));
    EXPECT_TRUE(ShellRecorder::Instance().SettledRecords().empty());
  }
  EXPECT_TRUE(NewWindowMessages().empty());
}

// The scripted chooser holds its answer until Answer() is called, so the test can look at the
// stored folder and the replies while the user is still choosing.
TEST_F(Dispatcher, ChangeDownloadDirRepliesWithTheFolderAfterTheChooser) {
  TempDir chosen("quenda-chosen");
  chooser_->set_answer(chosen.wpath());
  EXPECT_TRUE(Call(L"template", L"changeDownloadDir", L"{}"));
  EXPECT_EQ(chooser_->calls(), 1);
  // The chooser starts at the stored folder, trailing slash included.
  EXPECT_EQ(chooser_->initial(), downloads_);
  // Nothing is stored or said while the user is still choosing.
  EXPECT_TRUE(browser_->sent.empty());
  EXPECT_EQ(CConfigMgr::Instance().GetDownloadDir(), downloads_);
  ASSERT_TRUE(chooser_->Answer());
  auto args = OnlyReply();
  EXPECT_EQ(args->GetString(0), L"changeDownloadDir");
  EXPECT_EQ(args->GetType(1), engine::ValueType::String);
  // The reply carries the folder as stored, here chosen.wpath() with no trailing slash.
  EXPECT_EQ(args->GetString(1), CConfigMgr::Instance().GetDownloadDir());
  EXPECT_EQ(CConfigMgr::Instance().GetDownloadDir(), chosen.wpath());

  // Cancelled: the reply still comes, with the folder unchanged.
  browser_->sent.clear();
  chooser_->set_answer(std::nullopt);
  // The parameters are not read, so "garbage" still opens the chooser.
  EXPECT_TRUE(Call(L"template", L"changeDownloadDir", L"garbage"));
  EXPECT_EQ(chooser_->calls(), 2);
  EXPECT_TRUE(browser_->sent.empty());
  ASSERT_TRUE(chooser_->Answer());
  args = OnlyReply();
  EXPECT_EQ(args->GetString(0), L"changeDownloadDir");
  EXPECT_EQ(args->GetString(1), chosen.wpath());
}

TEST_F(Dispatcher, OpenDownloadDirShowsTheFolder) {
  EXPECT_TRUE(Call(L"template", L"openDownloadDir", L"{}"));
  auto launched = ShellRecorder::Instance().SettledRecords();
  ASSERT_EQ(launched.size(), 1u);
  // A slash is appended to both sides, so the check holds whether or not the launcher kept the
  // stored trailing slash.
  EXPECT_EQ(ShellRecorder::UriToPath(launched[0]) + "/", dl_.path() + "/");
  EXPECT_TRUE(browser_->sent.empty());
}

// Refused: smb, ssh and made-up schemes, file: in either case, bare paths, an empty or non-string
// url, a wrong key, and parameters that are not JSON. Accepted below: http, https and mailto.
TEST_F(Dispatcher, OpenUrlHandsAddressesToTheDesktopButNoLocalFiles) {
  for (const wchar_t* params : {
           LR"({"url":"smb://server/share"})",
           LR"({"url":"ssh://host"})",
           LR"({"url":"quenda-madeup:run"})",
           LR"({"url":"file:///etc/hosts"})",
           LR"({"url":"FILE:///etc/hosts"})",
           LR"({"url":"/etc/hosts"})",
           LR"({"url":"/usr/bin/xterm"})",
           LR"({"url":""})",
           LR"({"url":7})",
           LR"({"href":"https://example.com/"})",
           L"https://example.com/",
       }) {
    EXPECT_TRUE(Call(L"template", L"openUrl", params));
  }
  EXPECT_TRUE(ShellRecorder::Instance().SettledRecords().empty());

  EXPECT_TRUE(Call(L"template", L"openUrl", LR"({"url":"https://example.com/a?b=1&c=%20"})"));
  EXPECT_TRUE(Call(L"template", L"openUrl", LR"({"url":"http://127.0.0.1:9/x"})"));
  EXPECT_TRUE(Call(L"template", L"openUrl", LR"({"url":"mailto:someone@example.com"})"));
  // Each launch is a process of its own: they may finish in any order, and after the
  // marker the settling uses, so all three are waited for first.
  ShellRecorder::Instance().WaitFor(3);
  std::vector<std::string> launched = ShellRecorder::Instance().SettledRecords();
  std::sort(launched.begin(), launched.end());
  EXPECT_EQ(launched, (std::vector<std::string>{"http://127.0.0.1:9/x", "https://example.com/a?b=1&c=%20",
                                                "mailto:someone@example.com"}));
  EXPECT_TRUE(browser_->sent.empty());
  EXPECT_TRUE(NewWindowMessages().empty());
}

// The first case is a 40000-byte pattern body, large enough to produce progress before the finish.
// A missing id or filename becomes empty text, giving files "13@" and "@c.pptx".
TEST_F(Dispatcher, DownFileQueuesTheTemplateWithItsThreeValuesInOrder) {
  testsupport::TestServer server;
  const std::string body = testsupport::TestServer::PatternBody(40000, 3);
  server.Serve("/files/a.pptx", body).Serve("/files/b.pptx", "second");
  server.Start();

  struct Case {
    std::wstring params;
    std::wstring id;
    std::string fileOnDisk;
    std::string content;
  } cases[] = {
      {L"{\"id\":\"12\",\"filename\":\"a.pptx\",\"url\":\"" + os::FromUtf8(server.url("/files/a.pptx")) + L"\"}",
       L"12", "12@a.pptx", body},
      // A key that is missing is queued as empty text.
      {L"{\"id\":\"13\",\"url\":\"" + os::FromUtf8(server.url("/files/b.pptx")) + L"\"}", L"13", "13@", "second"},
      {L"{\"filename\":\"c.pptx\",\"url\":\"" + os::FromUtf8(server.url("/files/b.pptx")) + L"\"}", L"", "@c.pptx",
       "second"},
  };
  for (const Case& c : cases) {
    size_t before = g_window->messages().size();
    EXPECT_TRUE(Call(L"template", L"downFile", c.params));
    // Progress comes first; the finish is the last word.
    ASSERT_TRUE(g_window->WaitUntil([&](const auto& messages) {
      return messages.size() > before && messages.back().msg == WM_DOWNLOAD_FINISHED;
    }));
    auto m = g_window->messages().back();
    ASSERT_NE(m.Value<std::wstring>(), nullptr);
    // The finish carries the id as text; in the third case that text is empty.
    EXPECT_EQ(*m.Value<std::wstring>(), c.id);
    EXPECT_EQ(testsupport::ReadTextFile(dl_.file(c.fileOnDisk)), c.content);
  }
  // Only a.pptx is counted: b.pptx is fetched twice on purpose, while a.pptx must have been
  // requested once and not fetched again.
  EXPECT_EQ(server.CountRequests("/files/a.pptx"), 1u);
  EXPECT_TRUE(browser_->sent.empty());  // the page hears of it later, from the main window
}

}  // namespace
