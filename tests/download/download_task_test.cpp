// The template download task and the manager, against the loopback server, with a real
// settings file, a real download folder and real shell launches recorded by a handler.
#include "download/download_pptx_task.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/config_mgr.h"
#include "download/messages.h"
#include "download/thread_mgr.h"
#include "platform/os/os.h"
#include "support/recording_window.h"
#include "support/shell_recorder.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"
#include "support/test_server.h"

namespace {
using testsupport::ReadTextFile;
using testsupport::RecordingWindow;
using testsupport::ScopedEnv;
using testsupport::ShellRecorder;
using testsupport::TempDir;
using testsupport::TestServer;
using testsupport::WriteTextFile;
namespace fs = std::filesystem;

void FreeMessage(const RecordingWindow::Message& m) {
  if (m.msg == WM_DOWNLOAD_FINISHED) TakeDownloadedId(m.lParam);
}

// Answers one request with 200 and records its request line. The loopback server's
// parser refuses a target with a second "?", which real servers take as part of the
// query; this one takes anything.
class OneShotListener {
 public:
  OneShotListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, 1) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("listener");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~OneShotListener() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  std::string url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + target;
  }
  // Valid once the task has run.
  const std::string& requestLine() const { return line_; }

 private:
  void Serve() {
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    std::string in;
    char buf[4096];
    ssize_t n;
    while (in.find("\r\n\r\n") == std::string::npos && (n = read(c, buf, sizeof buf)) > 0)
      in.append(buf, static_cast<size_t>(n));
    line_ = in.substr(0, in.find("\r\n"));
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbody";
    (void)!write(c, reply.data(), reply.size());
    close(c);
  }
  int fd_ = -1;
  int port_ = 0;
  std::string line_;
  std::thread thread_;
};

class DownloadTaskTest : public testing::Test {
 protected:
  void SetUp() override {
    ShellRecorder::Instance().Clear();
    os::SetExecutablePathForTesting(app_.wpath() + L"/quenda");
    CConfigMgr::Instance().SetDownloadDir(dl_.wpath());
  }
  void TearDown() override {
    OpenGate();  // a failed test must not leave the server's handler waiting
    os::SetExecutablePathForTesting(L"");
  }

  // Serves `body` at `path` in two halves, the second only once OpenGate is called.
  void ServeGated(const std::string& path, const std::string& body) {
    server_.server().Get(path, [this, body](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(
          body.size(), "application/octet-stream",
          [this, body](size_t offset, size_t, httplib::DataSink& sink) {
            const size_t half = body.size() / 2;
            if (offset == 0) return sink.write(body.data(), half);
            std::unique_lock<std::mutex> g(gateLock_);
            gateChanged_.wait(g, [&] { return gateOpen_; });
            return sink.write(body.data() + half, body.size() - half);
          });
    });
  }
  void OpenGate() {
    {
      std::lock_guard<std::mutex> g(gateLock_);
      gateOpen_ = true;
    }
    gateChanged_.notify_all();
  }

  // Runs one task on this thread as a worker would: Run, then the final SetState(0).
  void RunTask(const std::wstring& id, const std::wstring& fileName, const std::string& url) {
    auto* task = new CDownloadPPTXTask;
    task->SetNotifyWindow(&window_);
    task->SetTaskInfo(id, fileName, os::FromUtf8(url));
    task->Run();
    task->SetState(0);  // disposes of it
  }

  std::set<std::string> DownloadedNames() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dl_.path()))
      names.insert(e.path().filename().string());
    return names;
  }

  std::vector<std::wstring> FinishedIds() const {
    std::vector<std::wstring> ids;
    for (const auto& m : window_.messages()) {
      EXPECT_EQ(m.msg, WM_DOWNLOAD_FINISHED);
      EXPECT_EQ(m.wParam, 1u);
      ids.push_back(m.lParam ? *reinterpret_cast<const std::wstring*>(m.lParam) : L"(null)");
    }
    return ids;
  }

  TempDir app_{"quenda-app"};
  TempDir dl_{"quenda-dl"};
  // Before the server, so that they outlive its handlers.
  std::mutex gateLock_;
  std::condition_variable gateChanged_;
  bool gateOpen_ = false;
  TestServer server_;
  RecordingWindow window_{FreeMessage};
};

TEST_F(DownloadTaskTest, PresentTemplateIsOpenedAndNothingIsFetched) {
  server_.Serve("/a.pptx", "new");
  server_.Start();
  WriteTextFile(dl_.file("7@a.pptx"), "old");

  RunTask(L"7", L"a.pptx", server_.url("/a.pptx"));

  auto opened = ShellRecorder::Instance().WaitFor(1);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(ShellRecorder::UriToPath(opened[0]), dl_.file("7@a.pptx"));
  EXPECT_EQ(server_.CountRequests(""), 0u);
  EXPECT_TRUE(window_.messages().empty());
  EXPECT_EQ(ReadTextFile(dl_.file("7@a.pptx")), "old");
}

TEST_F(DownloadTaskTest, NewTemplateArrivesThroughARedirectUnderItsFinalName) {
  const std::string body = TestServer::PatternBody(700 * 1024);
  server_.Redirect("/t/12", "/files/a.pptx", 302).Serve("/files/a.pptx", body);
  server_.Start();

  const uint32_t before = os::GetTickCount();
  RunTask(L"12", L"a.pptx", server_.url("/t/12"));
  const uint32_t after = os::GetTickCount();

  EXPECT_EQ(DownloadedNames(), std::set<std::string>{"12@a.pptx"});
  EXPECT_EQ(ReadTextFile(dl_.file("12@a.pptx")), body);
  EXPECT_EQ(FinishedIds(), std::vector<std::wstring>{L"12"});

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string prefix = "/t/12?r=";
  ASSERT_EQ(requests[0].target.compare(0, prefix.size(), prefix), 0) << requests[0].target;
  // The tick count printed signed: past 2^31 ms of up-time it reads negative.
  const uint32_t r = static_cast<uint32_t>(std::stoll(requests[0].target.substr(prefix.size())));
  EXPECT_LE(r - before, after - before);
  EXPECT_EQ(requests[1].path, "/files/a.pptx");
  EXPECT_TRUE(ShellRecorder::Instance().SettledRecords().empty());
}

TEST_F(DownloadTaskTest, OnlyACompleteSuccessReplyIsATemplate) {
  const std::string body = TestServer::PatternBody(64 * 1024, 3);
  server_.Serve("/ok", body)
      .Serve("/created", body, 201)
      .Serve("/empty", "", 204)
      .Serve("/missing", "not found", 404)
      .Serve("/error", "1", 500)
      .DropMidBody("/cut", body, 1000);
  server_.Start();

  struct Case {
    std::wstring id;
    std::string url;
    std::string target;  // as the server saw it, without the tick count
    bool ok;
  } cases[] = {
      {L"1", server_.url("/ok"), "/ok?r=", true},
      {L"2", server_.url("/created"), "/created?r=", true},
      {L"3", server_.url("/empty"), "/empty?r=", true},  // 2xx: an empty template
      {L"4", server_.url("/missing"), "/missing?r=", false},
      {L"5", server_.url("/error"), "/error?r=", false},
      {L"6", server_.url("/cut"), "/cut?r=", false},
  };
  std::vector<std::wstring> expectedIds;
  for (const Case& c : cases) {
    RunTask(c.id, L"a.pptx", c.url);
    const std::string name = os::ToUtf8(c.id) + "@a.pptx";
    auto requests = server_.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().target.compare(0, c.target.size(), c.target), 0)
        << requests.back().target;
    EXPECT_EQ(fs::exists(dl_.file(name)), c.ok) << name;
    // A failed transfer leaves its temporary file for the next attempt to replace.
    EXPECT_EQ(fs::exists(dl_.file(name + "_temp")), !c.ok) << name;
    if (c.ok) {
      EXPECT_EQ(ReadTextFile(dl_.file(name)), c.id == L"3" ? "" : body);
      expectedIds.push_back(c.id);
    }
  }
  EXPECT_EQ(FinishedIds(), expectedIds);
}

TEST_F(DownloadTaskTest, TickCountIsAppendedAfterAnExistingQuery) {
  OneShotListener listener;
  RunTask(L"3", L"q.pptx", listener.url("/get?id=3&v=2"));
  const std::string prefix = "GET /get?id=3&v=2?r=";
  EXPECT_EQ(listener.requestLine().compare(0, prefix.size(), prefix), 0)
      << listener.requestLine();
  EXPECT_EQ(ReadTextFile(dl_.file("3@q.pptx")), "body");
  EXPECT_EQ(FinishedIds(), std::vector<std::wstring>{L"3"});
}

TEST_F(DownloadTaskTest, BlanksInTheAddressAreTakenAsABrowserTakesThem) {
  OneShotListener listener;
  RunTask(L"6", L"b.pptx", " " + listener.url("/t/a b\tc.pptx") + "\n");
  const std::string prefix = "GET /t/a%20bc.pptx?r=";
  EXPECT_EQ(listener.requestLine().compare(0, prefix.size(), prefix), 0)
      << listener.requestLine();
  EXPECT_EQ(ReadTextFile(dl_.file("6@b.pptx")), "body");
  EXPECT_EQ(FinishedIds(), std::vector<std::wstring>{L"6"});
}

TEST_F(DownloadTaskTest, TemplatesComeOnlyFromAVerifiedWebServer) {
  testsupport::TestCertificates certs;
  TestServer tls(certs.serverCert(), certs.serverKey());
  tls.Serve("/a.pptx", "secure");
  tls.Start();
  {
    ScopedEnv systemTrustOnly("QUENDA_CA_FILE", "");
    RunTask(L"1", L"a.pptx", tls.url("/a.pptx"));
  }
  EXPECT_EQ(tls.CountRequests(""), 0u);

  ScopedEnv testCa("QUENDA_CA_FILE", certs.caFile());
  RunTask(L"2", L"a.pptx", tls.url("/a.pptx"));
  // Not a web address: a local file is not copied into the folder and opened.
  WriteTextFile(app_.file("local.txt"), "local");
  RunTask(L"3", L"a.pptx", "file://" + app_.file("local.txt"));

  EXPECT_EQ(DownloadedNames(),
            (std::set<std::string>{"1@a.pptx_temp", "2@a.pptx", "3@a.pptx_temp"}));
  EXPECT_EQ(ReadTextFile(dl_.file("2@a.pptx")), "secure");
  EXPECT_EQ(FinishedIds(), std::vector<std::wstring>{L"2"});
}

TEST_F(DownloadTaskTest, NamesThatLeaveTheFolderAreRefused) {
  server_.Serve("/t", "template");
  server_.Start();
  const std::pair<std::wstring, std::wstring> refused[] = {
      {L"../x", L"a.pptx"},    {L"a/b", L"a.pptx"},       {L"a\\b", L"a.pptx"},
      {L".", L"a.pptx"},       {L"..", L"a.pptx"},        {L"1", L"../a.pptx"},
      {L"1", L"sub/a.pptx"},   {L"1", L"sub\\a.pptx"},    {L"1", L".."},
      {L"1", L"."},            {L"1", L"a\nb.pptx"},      {std::wstring(L"1\0x", 3), L"a.pptx"},
      {L"1", L"a\x7f.pptx"},   {L"1\x85", L"a.pptx"},     {L"\t", L"a.pptx"},
  };
  for (const auto& [id, name] : refused) RunTask(id, name, server_.url("/t"));
  EXPECT_EQ(server_.CountRequests(""), 0u);
  EXPECT_TRUE(window_.messages().empty());
  EXPECT_TRUE(DownloadedNames().empty());
  EXPECT_FALSE(fs::exists(fs::path(dl_.path()).parent_path() / "x@a.pptx"));
  EXPECT_TRUE(ShellRecorder::Instance().SettledRecords().empty());

  // Empty parts stay allowed, and "@" or dots inside a name are just characters.
  RunTask(L"", L"a.pptx", server_.url("/t"));
  RunTask(L"9", L"", server_.url("/t"));
  RunTask(L"..9", L"b@c..pptx", server_.url("/t"));
  EXPECT_EQ(DownloadedNames(), (std::set<std::string>{"@a.pptx", "9@", "..9@b@c..pptx"}));
  EXPECT_EQ(FinishedIds(), (std::vector<std::wstring>{L"", L"9", L"..9"}));
}

TEST_F(DownloadTaskTest, SecondTaskForOneTemplateWaitsAndOpensTheFirstOnesFile) {
  const std::string body = TestServer::PatternBody(256 * 1024, 5);
  ServeGated("/slow", body);
  server_.Start();

  std::thread first([&] { RunTask(L"5", L"s.pptx", server_.url("/slow")); });
  ASSERT_TRUE(server_.WaitForRequests(1));
  std::thread second([&] { RunTask(L"5", L"s.pptx", server_.url("/slow")); });
  // Had the second task not waited, its request would show up here.
  EXPECT_FALSE(server_.WaitForRequests(2, "", std::chrono::milliseconds(500)));
  OpenGate();
  first.join();
  second.join();

  EXPECT_EQ(server_.CountRequests(""), 1u);
  EXPECT_EQ(DownloadedNames(), std::set<std::string>{"5@s.pptx"});
  EXPECT_EQ(ReadTextFile(dl_.file("5@s.pptx")), body);
  EXPECT_EQ(FinishedIds(), std::vector<std::wstring>{L"5"});
  auto opened = ShellRecorder::Instance().WaitFor(1);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(ShellRecorder::UriToPath(opened[0]), dl_.file("5@s.pptx"));
}

TEST_F(DownloadTaskTest, FileThatAppearsDuringTheTransferIsNeverReplaced) {
  const std::string body = TestServer::PatternBody(128 * 1024, 9);
  ServeGated("/slow", body);
  server_.Start();
  // What an earlier failed attempt left: overwritten, not appended to.
  WriteTextFile(dl_.file("4@a.pptx_temp"), std::string(300 * 1024, 's'));

  std::thread worker([&] { RunTask(L"4", L"a.pptx", server_.url("/slow")); });
  ASSERT_TRUE(server_.WaitForRequests(1));
  WriteTextFile(dl_.file("4@a.pptx"), "saved by the user meanwhile");
  OpenGate();
  worker.join();

  EXPECT_EQ(ReadTextFile(dl_.file("4@a.pptx")), "saved by the user meanwhile");
  EXPECT_EQ(ReadTextFile(dl_.file("4@a.pptx_temp")), body) << "the download stays beside it";
  // The transfer did finish, so the page is told all the same.
  EXPECT_EQ(FinishedIds(), std::vector<std::wstring>{L"4"});
  EXPECT_TRUE(ShellRecorder::Instance().SettledRecords().empty());
}

TEST_F(DownloadTaskTest, StopAbortsTheTransfer) {
  server_.Stall("/stall");
  server_.Start();
  auto* task = new CDownloadPPTXTask;
  task->SetNotifyWindow(&window_);
  task->SetTaskInfo(L"8", L"a.pptx", os::FromUtf8(server_.url("/stall")));
  std::thread worker([&] { task->Run(); });
  ASSERT_TRUE(server_.WaitForRequests(1));
  task->Stop();
  worker.join();  // well before the stall limit: the progress report sees the flag
  task->SetState(0);
  EXPECT_TRUE(window_.messages().empty());
  EXPECT_FALSE(fs::exists(dl_.file("8@a.pptx")));
}

class ThreadMgrTest : public DownloadTaskTest {};

TEST_F(ThreadMgrTest, QueuedDownloadsReachTheWindowFromTheDefaultFolder) {
  CConfigMgr::Instance().SetDownloadDir(L"");  // the folder beside the executable
  for (int i = 0; i < 7; ++i)
    server_.Serve("/f" + std::to_string(i), TestServer::PatternBody(100000, i));
  server_.Start();

  CThreadMgr mgr;
  ASSERT_EQ(mgr.Start(&window_), 1);
  for (int i = 0; i < 7; ++i)
    mgr.AddDownloadTask(std::to_wstring(i), L"t.pptx", os::FromUtf8(server_.url("/f" + std::to_string(i))));
  ASSERT_TRUE(window_.WaitForMessages(7));

  auto ids = FinishedIds();
  EXPECT_EQ(std::set<std::wstring>(ids.begin(), ids.end()),
            (std::set<std::wstring>{L"0", L"1", L"2", L"3", L"4", L"5", L"6"}));
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(ReadTextFile(app_.file("Downloads/" + std::to_string(i) + "@t.pptx")),
              TestServer::PatternBody(100000, i));
}

TEST_F(ThreadMgrTest, UnstartedManagerQueuesNothing) {
  server_.Serve("/f", "x");
  server_.Start();
  CThreadMgr mgr;
  mgr.AddDownloadTask(L"1", L"a.pptx", os::FromUtf8(server_.url("/f")));
  EXPECT_EQ(mgr.GetThreadPool().GetTaskCount(), 0u);
  EXPECT_EQ(server_.CountRequests(""), 0u);
}

TEST_F(ThreadMgrTest, ExitStopsRunningDownloadsAndJoinsTheWorkers) {
  server_.Stall("/stall");
  server_.Start();
  auto mgr = std::make_unique<CThreadMgr>();
  ASSERT_EQ(mgr->Start(&window_), 1);
  for (int i = 0; i < 7; ++i)
    mgr->AddDownloadTask(std::to_wstring(i), L"a.pptx", os::FromUtf8(server_.url("/stall")));
  ASSERT_TRUE(server_.WaitForRequests(5));
  mgr.reset();  // returns once every worker has left; the stall limit is 30 s away
  EXPECT_EQ(server_.CountRequests(""), 5u);
  EXPECT_TRUE(window_.messages().empty());
  EXPECT_TRUE(DownloadedNames().size() <= 5);  // temporary files only
  for (const std::string& name : DownloadedNames())
    EXPECT_EQ(name.substr(name.size() - 5), "_temp");
}

// The process-wide manager at process exit: its workers are stopped and joined while
// everything they use still exists, and the exit does not wait for the stall limit.
TEST_F(ThreadMgrTest, ProcessExitWithDownloadsRunningIsOrderly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  server_.Stall("/stall");
  server_.Start();
  EXPECT_EXIT(
      {
        CThreadMgr& mgr = CThreadMgr::Instance();
        mgr.Start(&window_);
        for (int i = 0; i < 7; ++i)
          mgr.AddDownloadTask(std::to_wstring(i), L"a.pptx",
                              os::FromUtf8(server_.url("/stall")));
        if (!server_.WaitForRequests(5)) std::_Exit(3);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
