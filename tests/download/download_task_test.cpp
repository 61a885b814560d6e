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
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/config_mgr.h"
#include "download/messages.h"
#include "download/thread_mgr.h"
#include "net/transfer_settings.h"
#include "recorded_downloads.h"
#include "platform/os/os.h"
#include "support/recording_window.h"
#include "support/shell_recorder.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"
#include "support/test_server.h"

// Handed to posix_spawn below so that the spawned worker process inherits this process's
// environment variables.
extern char** environ;

namespace {
using testsupport::ReadTextFile;
using testsupport::RecordedRequest;
using testsupport::RecordingWindow;
using testsupport::ScopedEnv;
using testsupport::ShellRecorder;
using testsupport::TempDir;
using testsupport::TestServer;
using testsupport::WriteTextFile;
namespace fs = std::filesystem;

// Answers one request with 200 and records its request line. The loopback server's
// parser refuses a target with a second "?", which real servers take as part of the
// query; this one takes anything.
class OneShotListener {
 public:
  // The address is value-initialised, so its port is 0 and the kernel picks a free loopback port;
  // getsockname then reads that port back. The backlog of 1 suits the single connection this
  // listener serves.
  OneShotListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // len is passed into bind as the size and is also updated in place by getsockname.
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, 1) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("listener");
    port_ = ntohs(addr.sin_port);
    // The thread starts only after fd_ and port_ are set, so Serve and url() both see final
    // values.
    thread_ = std::thread([this] { Serve(); });
  }
  // shutdown comes before join so that a Serve still waiting in accept is released. The close
  // comes after join, so fd_ stays open for as long as the thread can use it.
  ~OneShotListener() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  // The target is appended exactly as given, so a test can send characters that the loopback
  // server's parser would refuse.
  std::string url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + target;
  }
  // Valid once the task has run.
  const std::string& requestLine() const { return line_; }

 private:
  // Reads until the blank line that ends the headers, or until the peer stops sending. It keeps
  // only the first line and answers with a fixed four-byte body. Any request body is ignored. The
  // `(void)!` discards the result of write without a warning.
  void Serve() {
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    std::string in;
    char buf[4096];
    ssize_t n;
    // The terminator check comes before each read, so reading stops as soon as the headers are
    // complete. A read that returns 0 or -1 also ends the loop.
    while (in.find("\r\n\r\n") == std::string::npos && (n = read(c, buf, sizeof buf)) > 0)
      in.append(buf, static_cast<size_t>(n));
    // If no CRLF arrived, find returns npos and line_ becomes everything that was received.
    line_ = in.substr(0, in.find("\r\n"));
    // This four-byte body is what the tests that use this listener read back as "body".
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbody";
    (void)!write(c, reply.data(), reply.size());
    close(c);
  }
  // The listening socket. It is closed only by the destructor.
  int fd_ = -1;
  int port_ = 0;
  // Written on the Serve thread before the reply is sent, so it is filled by the time the task has
  // received its body.
  std::string line_;
  std::thread thread_;
};

// Every test gets fresh application and download folders, its own loopback server and a window
// that records each message posted to it.
class DownloadTaskTest : public testing::Test {
 protected:
  // ShellRecorder is a process-wide instance, so it is cleared here. The executable path is
  // pointed into app_, so a default folder beside the executable lands in the temporary folder.
  // The download folder is set to dl_ each time, because earlier tests may have changed it.
  void SetUp() override {
    ShellRecorder::Instance().Clear();
    os::SetExecutablePathForTesting(app_.wpath() + L"/quenda");
    CConfigMgr::Instance().SetDownloadDir(dl_.wpath());
  }
  // Only the executable path is reset here. The download folder is set again by the next SetUp.
  void TearDown() override { os::SetExecutablePathForTesting(L""); }

  // Runs one task on this thread as a worker would: Run, then the final SetState(0).
  void RunTask(const std::wstring& id, const std::wstring& fileName, const std::string& url) {
    // The task is allocated on the heap because the final SetState(0) disposes of it, as a
    // worker's would. The pointer is not touched after that call.
    auto* task = new CDownloadPPTXTask;
    task->SetNotifyWindow(&window_);
    task->SetTaskInfo(id, fileName, os::FromUtf8(url));
    task->Run();
    task->SetState(0);  // disposes of it
  }

  // Lists every entry in the download folder, hidden partial and validator files included. This
  // lets a test check that nothing is left beside the final files.
  std::set<std::string> DownloadedNames() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dl_.path()))
      names.insert(e.path().filename().string());
    return names;
  }

  // Collects the id of each WM_DOWNLOAD_FINISHED message in arrival order, and expects a wParam of
  // 1 on each one. A message without a wide-string value shows up as "(null)", so the comparison
  // reports it.
  std::vector<std::wstring> FinishedIds() const {
    std::vector<std::wstring> ids;
    for (const auto& m : window_.messages()) {
      if (m.msg != WM_DOWNLOAD_FINISHED) continue;
      EXPECT_EQ(m.wParam, 1u);
      ids.push_back(m.Value<std::wstring>() ? *m.Value<std::wstring>() : L"(null)");
    }
    return ids;
  }
  // Both helpers read the same recorded messages as FinishedIds, so all three reflect everything
  // posted so far in the test.
  std::vector<std::string> Failures() const { return downloadtest::Failures(window_); }
  std::vector<DownloadEvent> Progress() const { return downloadtest::Progress(window_); }

  // The folders are declared before the server and the window, so they are created first and
  // removed last.
  TempDir app_{"quenda-app"};
  TempDir dl_{"quenda-dl"};
  TestServer server_;
  RecordingWindow window_;
};

// When "<id>@<name>" already exists, the task hands that file to the shell, sends no request and
// posts no message.
TEST_F(DownloadTaskTest, PresentTemplateIsOpenedAndNothingIsFetched) {
  server_.Serve("/a.pptx", "new");
  server_.Start();
  WriteTextFile(dl_.file("7@a.pptx"), "old");

  RunTask(L"7", L"a.pptx", server_.url("/a.pptx"));

  auto opened = ShellRecorder::Instance().WaitFor(1);
  ASSERT_EQ(opened.size(), 1u);
  // UriToPath turns the recorded launch address back into a path, so it can be compared with the
  // file in the folder.
  EXPECT_EQ(ShellRecorder::UriToPath(opened[0]), dl_.file("7@a.pptx"));
  EXPECT_EQ(server_.CountRequests(""), 0u);
  EXPECT_TRUE(window_.messages().empty());
  // The server would have served "new", so reading "old" shows the file was not rewritten.
  EXPECT_EQ(ReadTextFile(dl_.file("7@a.pptx")), "old");
}

// The file is named from the task's id and name. Neither the redirecting path nor the redirect
// target decides the name.
TEST_F(DownloadTaskTest, NewTemplateArrivesThroughARedirectUnderItsFinalName) {
  const std::string body = TestServer::PatternBody(700 * 1024);
  server_.Redirect("/t/12", "/files/a.pptx", 302).Serve("/files/a.pptx", body);
  server_.Start();

  // before and after bracket the run, so the tick count that the task appends as "r=" must lie
  // between them.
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
  // Unsigned subtraction keeps the check valid across a wrap of the tick count. For example, with
  // before = 4294967290, r = 2 and after = 5, r - before is 8 and after - before is 11, so 8 <= 11
  // passes.
  EXPECT_LE(r - before, after - before);
  EXPECT_EQ(requests[1].path, "/files/a.pptx");
  // A download that has just arrived is not opened. Only a template that is already present is
  // handed to the shell.
  EXPECT_TRUE(ShellRecorder::Instance().SettledRecords().empty());
}

// Every 2xx reply counts as a template, an empty 204 included. Error statuses and a body cut off
// after 1000 bytes leave no file and are reported as failures.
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
    std::string failure;
  } cases[] = {
      {L"1", server_.url("/ok"), "/ok?r=", true, ""},
      {L"2", server_.url("/created"), "/created?r=", true, ""},
      {L"3", server_.url("/empty"), "/empty?r=", true, ""},  // 2xx: an empty template
      {L"4", server_.url("/missing"), "/missing?r=", false, "4: http 404"},
      {L"5", server_.url("/error"), "/error?r=", false, "5: http 500"},
      // Cut short without a validator to continue from: nothing worth keeping.
      {L"6", server_.url("/cut"), "/cut?r=", false, "6: connection lost"},
  };
  // Messages accumulate across the loop, so the expected lists are built in the same order as the
  // cases run.
  std::vector<std::wstring> expectedIds;
  std::vector<std::string> expectedFailures;
  for (const Case& c : cases) {
    RunTask(c.id, L"a.pptx", c.url);
    const std::string name = os::ToUtf8(c.id) + "@a.pptx";
    auto requests = server_.requests();
    // The tasks run one after another on this thread, so the last recorded request belongs to the
    // current case.
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().target.compare(0, c.target.size(), c.target), 0)
        << requests.back().target;
    EXPECT_EQ(fs::exists(dl_.file(name)), c.ok) << name;
    if (c.ok) {
      // Case 3 is served an empty body, so its file is empty. Every other successful case holds
      // the full body.
      EXPECT_EQ(ReadTextFile(dl_.file(name)), c.id == L"3" ? "" : body);
      expectedIds.push_back(c.id);
    } else {
      expectedFailures.push_back(c.failure);
    }
  }
  // A failed transfer leaves nothing behind: no half file, hidden or not.
  std::set<std::string> expectedNames;
  // The folder is compared only after every case has run, so a leftover from any case shows up.
  for (const Case& c : cases)
    if (c.ok) expectedNames.insert(os::ToUtf8(c.id) + "@a.pptx");
  EXPECT_EQ(DownloadedNames(), expectedNames);
  EXPECT_EQ(FinishedIds(), expectedIds);
  EXPECT_EQ(Failures(), expectedFailures);
  EXPECT_TRUE(ShellRecorder::Instance().SettledRecords().empty());
}

// The "?r=" tick parameter is appended even after an existing query, which produces a second "?".
// The loopback server would refuse that target, so OneShotListener takes the request instead.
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
  // The expected request line shows the leading space and trailing newline dropped, the inner
  // space sent as %20 and the tab removed.
  RunTask(L"6", L"b.pptx", " " + listener.url("/t/a b\tc.pptx") + "\n");
  const std::string prefix = "GET /t/a%20bc.pptx?r=";
  EXPECT_EQ(listener.requestLine().compare(0, prefix.size(), prefix), 0)
      << listener.requestLine();
  EXPECT_EQ(ReadTextFile(dl_.file("6@b.pptx")), "body");
  EXPECT_EQ(FinishedIds(), std::vector<std::wstring>{L"6"});
}

// The TLS server's certificate is signed by a test CA. With QUENDA_CA_FILE empty, only the
// system's trust applies and the connection fails. With the test CA named, it succeeds.
TEST_F(DownloadTaskTest, TemplatesComeOnlyFromAVerifiedWebServer) {
  testsupport::TestCertificates certs;
  TestServer tls(certs.serverCert(), certs.serverKey());
  tls.Serve("/a.pptx", "secure");
  tls.Start();
  {
    // ScopedEnv is held only inside the block, so the empty setting applies to the first run
    // alone.
    ScopedEnv systemTrustOnly("QUENDA_CA_FILE", "");
    RunTask(L"1", L"a.pptx", tls.url("/a.pptx"));
  }
  // The connection fails before any request line is sent, so the server records nothing.
  EXPECT_EQ(tls.CountRequests(""), 0u);

  ScopedEnv testCa("QUENDA_CA_FILE", certs.caFile());
  RunTask(L"2", L"a.pptx", tls.url("/a.pptx"));
  // Not a web address: a local file is not copied into the folder and opened.
  WriteTextFile(app_.file("local.txt"), "local");
  RunTask(L"3", L"a.pptx", "file://" + app_.file("local.txt"));

  // Only the run against the trusted TLS server leaves a file, and only that run posts a finish.
  EXPECT_EQ(DownloadedNames(), std::set<std::string>{"2@a.pptx"});
  EXPECT_EQ(ReadTextFile(dl_.file("2@a.pptx")), "secure");
  EXPECT_EQ(FinishedIds(), std::vector<std::wstring>{L"2"});
}

// Any id or name that is a dot name or contains a path separator or control character is refused
// before a request is sent, and each refusal is reported to the page.
TEST_F(DownloadTaskTest, NamesThatLeaveTheFolderAreRefused) {
  server_.Serve("/t", "template");
  server_.Start();
  // std::wstring(L"1\0x", 3) keeps the embedded NUL, because a plain literal would end at it.
  const std::pair<std::wstring, std::wstring> refused[] = {
      {L"../x", L"a.pptx"},    {L"a/b", L"a.pptx"},       {L"a\\b", L"a.pptx"},
      {L".", L"a.pptx"},       {L"..", L"a.pptx"},        {L"1", L"../a.pptx"},
      {L"1", L"sub/a.pptx"},   {L"1", L"sub\\a.pptx"},    {L"1", L".."},
      {L"1", L"."},            {L"1", L"a\nb.pptx"},      {std::wstring(L"1\0x", 3), L"a.pptx"},
      {L"1", L"a\x7f.pptx"},   {L"1\x85", L"a.pptx"},     {L"\t", L"a.pptx"},
  };
  for (const auto& [id, name] : refused) RunTask(id, name, server_.url("/t"));
  EXPECT_EQ(server_.CountRequests(""), 0u);
  EXPECT_TRUE(FinishedIds().empty());
  EXPECT_EQ(Failures().size(), std::size(refused)) << "the page hears of each refusal";
  EXPECT_TRUE(DownloadedNames().empty());
  // This checks that the "../x" case did not write into the folder's parent.
  EXPECT_FALSE(fs::exists(fs::path(dl_.path()).parent_path() / "x@a.pptx"));
  EXPECT_TRUE(ShellRecorder::Instance().SettledRecords().empty());

  // Empty parts stay allowed, and "@" or dots inside a name are just characters.
  RunTask(L"", L"a.pptx", server_.url("/t"));
  RunTask(L"9", L"", server_.url("/t"));
  RunTask(L"..9", L"b@c..pptx", server_.url("/t"));
  EXPECT_EQ(DownloadedNames(), (std::set<std::string>{"@a.pptx", "9@", "..9@b@c..pptx"}));
  EXPECT_EQ(FinishedIds(), (std::vector<std::wstring>{L"", L"9", L"..9"}));
}

// A second task for the same id and name does not send a request of its own while the first runs.
// Once the file is there, the second task opens it.
TEST_F(DownloadTaskTest, SecondTaskForOneTemplateWaitsAndOpensTheFirstOnesFile) {
  const std::string body = TestServer::PatternBody(256 * 1024, 5);
  server_.PauseMidBody("/slow", body);
  server_.Start();

  std::thread first([&] { RunTask(L"5", L"s.pptx", server_.url("/slow")); });
  // The second task starts only after the first one's request has reached the server, so the first
  // is known to be mid-transfer.
  ASSERT_TRUE(server_.WaitForRequests(1));
  std::thread second([&] { RunTask(L"5", L"s.pptx", server_.url("/slow")); });
  // Had the second task not waited, its request would show up here.
  EXPECT_FALSE(server_.WaitForRequests(2, "", std::chrono::milliseconds(500)));
  server_.Resume();
  first.join();
  second.join();

  EXPECT_EQ(server_.CountRequests(""), 1u);
  EXPECT_EQ(DownloadedNames(), std::set<std::string>{"5@s.pptx"});
  EXPECT_EQ(ReadTextFile(dl_.file("5@s.pptx")), body);
  EXPECT_EQ(FinishedIds(), std::vector<std::wstring>{L"5"});
  // The single launch comes from the second task, which finds the file present. A fresh download
  // is not opened, as the redirect test shows.
  auto opened = ShellRecorder::Instance().WaitFor(1);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(ShellRecorder::UriToPath(opened[0]), dl_.file("5@s.pptx"));
}

// The file is written while the server is paused mid-body. The finished download must not replace
// it, and the page gets "name taken" instead of a finish.
TEST_F(DownloadTaskTest, FileThatAppearsDuringTheTransferIsNeverReplaced) {
  const std::string body = TestServer::PatternBody(128 * 1024, 9);
  server_.PauseMidBody("/slow", body);
  server_.Start();

  std::thread worker([&] { RunTask(L"4", L"a.pptx", server_.url("/slow")); });
  ASSERT_TRUE(server_.WaitForRequests(1));
  WriteTextFile(dl_.file("4@a.pptx"), "saved by the user meanwhile");
  server_.Resume();
  worker.join();

  EXPECT_EQ(ReadTextFile(dl_.file("4@a.pptx")), "saved by the user meanwhile");
  // Beyond the user's file, no partial or validator file remains.
  EXPECT_EQ(DownloadedNames(), std::set<std::string>{"4@a.pptx"}) << "no download left beside it";
  // The page is not told that its template arrived: what is there is not it.
  EXPECT_TRUE(FinishedIds().empty());
  EXPECT_EQ(Failures(), std::vector<std::string>{"4: name taken"});
  EXPECT_TRUE(ShellRecorder::Instance().SettledRecords().empty());
}

// Stop is called from this thread while Run is blocked on a server that never finishes. Run must
// return, with no message posted and no file left.
TEST_F(DownloadTaskTest, StopAbortsTheTransfer) {
  server_.Stall("/stall");
  server_.Start();
  auto* task = new CDownloadPPTXTask;
  task->SetNotifyWindow(&window_);
  task->SetTaskInfo(L"8", L"a.pptx", os::FromUtf8(server_.url("/stall")));
  // The lambda captures task by reference. The pointer stays valid because disposal happens only
  // after the join.
  std::thread worker([&] { task->Run(); });
  ASSERT_TRUE(server_.WaitForRequests(1));
  task->Stop();
  worker.join();  // well before the stall limit: the progress report sees the flag
  // SetState(0) comes after the join, so the task is disposed of only once Run has returned.
  task->SetState(0);
  EXPECT_TRUE(window_.messages().empty());
  EXPECT_FALSE(fs::exists(dl_.file("8@a.pptx")));
}

// What someone with write access to the folder may have put under the names a download
// uses: links leading out of it, a pipe, a second name of an outside file.
TEST_F(DownloadTaskTest, PlantedEntriesAreNeverWrittenThroughOrOpened) {
  // Each id from 1 to 5 gets a different planted entry. Every run must still leave a regular file
  // holding the body, and the outside files must stay untouched.
  const std::string body = TestServer::PatternBody(50 * 1024, 4);
  server_.Serve("/t", body);
  server_.Start();
  const std::string outside = app_.file("outside.txt");
  const std::string outsideToo = app_.file("outside-too.txt");
  WriteTextFile(outside, "precious");
  WriteTextFile(outsideToo, "precious too");
  const std::wstring dir = dl_.wpath();
  // Gives the hidden partial-data path for a final name in the download folder.
  auto partial = [&](const wchar_t* name) { return os::ToUtf8(PartialDownloadPath(dir, name)); };

  // A link under the final name does not count as a present template. The task downloads anyway,
  // and the check at 385 shows the link was replaced.
  fs::create_symlink(outside, dl_.file("1@a.pptx"));  // under a final name: not present
  fs::create_symlink(outside, partial(L"2@a.pptx"));
  fs::create_symlink(outside, os::ToUtf8(ValidatorPath(dir, L"2@a.pptx")));
  fs::create_symlink(outside, dl_.file("3@a.pptx_temp"));  // the temporary name of old
  // A pipe sits where the partial data would go. If opened for reading or writing, it would wait
  // for a peer.
  ASSERT_EQ(mkfifo(partial(L"4@a.pptx").c_str(), 0600), 0);  // must not hang the worker
  // A second name of an outside file sits at the partial path, with a validator beside it. That
  // looks like data worth continuing, yet outsideToo must stay unchanged.
  fs::create_hard_link(outsideToo, partial(L"5@a.pptx"));
  WriteTextFile(os::ToUtf8(ValidatorPath(dir, L"5@a.pptx")), "\"v\"");

  for (const wchar_t* id : {L"1", L"2", L"3", L"4", L"5"}) RunTask(id, L"a.pptx", server_.url("/t"));

  EXPECT_EQ(ReadTextFile(outside), "precious");
  EXPECT_EQ(ReadTextFile(outsideToo), "precious too");
  for (const char* name : {"1@a.pptx", "2@a.pptx", "3@a.pptx", "4@a.pptx", "5@a.pptx"}) {
    // symlink_status does not follow links, so a regular file here means a link was replaced
    // rather than written through.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dl_.file(name)))) << name;
    EXPECT_EQ(ReadTextFile(dl_.file(name)), body) << name;
  }
  EXPECT_EQ(FinishedIds(), (std::vector<std::wstring>{L"1", L"2", L"3", L"4", L"5"}));
  // The link of old stays: it is nobody's download, and the folder rules ignore it.
  EXPECT_TRUE(fs::is_symlink(dl_.file("3@a.pptx_temp")));
  EXPECT_TRUE(ShellRecorder::Instance().SettledRecords().empty());
}

// Each case runs into a different bound: a redirect loop, an endless body, a body one byte over
// the size limit, and a body arriving in slow small pieces.
TEST_F(DownloadTaskTest, LimitsAPageOrAServerCannotPushPast) {
  net::SetStallTimeoutForTesting(2);
  // With the limit at 1 MiB, /big at (1 << 20) + 1 bytes is exactly one byte too many.
  CConfigMgr::Instance().SetConfigInt(kKeyMaxDownloadMiB, 1);
  server_.Redirect("/loop", "/loop", 302)
      .Endless("/endless")
      .Serve("/big", std::string((1 << 20) + 1, 'b'))
      .Trickle("/trickle", 1000, std::chrono::milliseconds(100));
  server_.Start();

  const std::pair<const wchar_t*, const char*> cases[] = {
      {L"1", "/loop"}, {L"2", "/endless"}, {L"3", "/big"}, {L"4", "/trickle"}};
  for (const auto& [id, path] : cases) RunTask(id, L"a.pptx", server_.url(path));
  // These settings are process-wide, so they are restored right after the runs, before any check
  // can stop the test.
  net::SetStallTimeoutForTesting(0);
  CConfigMgr::Instance().SetConfigInt(kKeyMaxDownloadMiB, kDefaultMaxDownloadMiB);

  EXPECT_EQ(Failures(), (std::vector<std::string>{"1: too many redirects", "2: too large",
                                                  "3: too large", "4: too slow"}));
  // The loop is cut off after a bounded number of hops, not followed forever.
  EXPECT_LE(server_.CountRequests("/loop"), 11u);
  EXPECT_TRUE(DownloadedNames().empty());
  EXPECT_TRUE(FinishedIds().empty());
  // No progress event carries id 3, so the size announced in the reply was refused before any body
  // was read.
  for (const DownloadEvent& e : Progress())
    EXPECT_NE(e.id, L"3") << "a body announced too large is refused before its first byte";
}

// Each case is cut at kCut the first time it is served. With an ETag or Last-Modified value, the
// partial data is kept and later continued. Without a validator, the next attempt starts over.
TEST_F(DownloadTaskTest, InterruptedDownloadResumesWhereItStopped) {
  using V = TestServer::Validator;
  const std::string body = TestServer::PatternBody(600 * 1024, 21);
  constexpr size_t kCut = 200 * 1024;
  const struct {
    const wchar_t* id;
    V validator;
  } cases[] = {{L"1", V::ETag}, {L"2", V::LastModified}, {L"3", V::None}};
  for (const auto& c : cases) server_.Ranged("/r" + os::ToUtf8(c.id), body, c.validator, kCut);
  server_.Start();
  // A server that is started and then stopped leaves an address where nothing listens, so an
  // attempt fails with "no connection".
  TestServer closed;
  closed.Start();
  const std::string gone = closed.url("/r");
  closed.Stop();

  // Collects the final names finished so far, because earlier cases leave their files in the
  // shared folder.
  std::set<std::string> finals;
  for (const auto& c : cases) {
    const std::string id = os::ToUtf8(c.id), path = "/r" + id, name = id + "@a.pptx";
    const std::string validator = TestServer::ValidatorOf(c.validator, body);
    const std::string partial = os::ToUtf8(PartialDownloadPath(dl_.wpath(), os::FromUtf8(name)));
    RunTask(c.id, L"a.pptx", server_.url(path));
    EXPECT_FALSE(fs::exists(dl_.file(name)));
    // The ValidatorOf result is empty only for V::None. That case has nothing to continue from.
    if (!validator.empty()) {
      // Kept hidden, with what the next attempt needs to continue it safely.
      EXPECT_EQ(ReadTextFile(partial), body.substr(0, kCut)) << name;
      EXPECT_EQ(ReadTextFile(os::ToUtf8(ValidatorPath(dl_.wpath(), os::FromUtf8(name)))), validator);
    } else {
      EXPECT_EQ(DownloadedNames(), finals) << "nothing to continue from without a validator";
    }

    if (!validator.empty()) {
      // An attempt while the network is away keeps what is there.
      RunTask(c.id, L"a.pptx", gone);
      EXPECT_EQ(ReadTextFile(partial), body.substr(0, kCut)) << name;
    }
    RunTask(c.id, L"a.pptx", server_.url(path));
    EXPECT_EQ(ReadTextFile(dl_.file(name)), body) << name;
    finals.insert(name);
    EXPECT_EQ(DownloadedNames(), finals) << "nothing left of the partial data";

    const auto requests = server_.requests();
    const RecordedRequest& again = requests.back();
    ASSERT_EQ(again.path, path);
    if (!validator.empty()) {
      // A resumed request asks from the first missing byte. Here kCut is 200 * 1024 = 204800, so
      // the header is "bytes=204800-", and If-Range repeats the stored validator.
      EXPECT_EQ(again.headers.find("Range")->second, "bytes=" + std::to_string(kCut) + "-");
      EXPECT_EQ(again.headers.find("If-Range")->second, validator);
    } else {
      EXPECT_EQ(again.headers.count("Range"), 0u);
    }
  }
  // The two validator cases each fail twice: once at the cut and once against the closed server.
  // Case 3 fails only at the cut.
  EXPECT_EQ(Failures(), (std::vector<std::string>{"1: connection lost", "1: no connection",
                                                  "2: connection lost", "2: no connection",
                                                  "3: connection lost"}));
  EXPECT_EQ(FinishedIds(), (std::vector<std::wstring>{L"1", L"2", L"3"}));
}

// The stored validator "\"old\"" does not match the server's ETag. The single request still sends
// it as If-Range, and the reply is the whole body, which replaces the old data.
TEST_F(DownloadTaskTest, DataOfAFileThatChangedIsNotContinued) {
  const std::string body = TestServer::PatternBody(100 * 1024, 22);
  server_.Ranged("/r", body, TestServer::Validator::ETag);
  server_.Start();
  WriteTextFile(os::ToUtf8(PartialDownloadPath(dl_.wpath(), L"1@a.pptx")), "old data");
  WriteTextFile(os::ToUtf8(ValidatorPath(dl_.wpath(), L"1@a.pptx")), "\"old\"");

  RunTask(L"1", L"a.pptx", server_.url("/r"));
  EXPECT_EQ(ReadTextFile(dl_.file("1@a.pptx")), body);
  EXPECT_EQ(DownloadedNames(), std::set<std::string>{"1@a.pptx"});
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].headers.find("If-Range")->second, "\"old\"");
  EXPECT_EQ(FinishedIds(), std::vector<std::wstring>{L"1"});
}

// A missing download folder, several levels deep, is created before the transfer. A folder that
// cannot exist because a file is in its way is reported before any request is sent.
TEST_F(DownloadTaskTest, MissingFolderIsMadeAgainAndAnUnusableOneIsReported) {
  server_.Serve("/t", "template");
  server_.Start();
  const std::string gone = app_.file("gone/deeper/dl");
  CConfigMgr::Instance().SetDownloadDir(os::FromUtf8(gone));
  RunTask(L"1", L"a.pptx", server_.url("/t"));
  EXPECT_EQ(ReadTextFile(gone + "/1@a.pptx"), "template");

  WriteTextFile(app_.file("blocker"), "a file where a folder would have to be");
  CConfigMgr::Instance().SetDownloadDir(os::FromUtf8(app_.file("blocker/dl")));
  RunTask(L"2", L"a.pptx", server_.url("/t"));
  // The request count stays at 1, so the unusable folder was detected before contacting the
  // server.
  EXPECT_EQ(server_.CountRequests("/t"), 1u);
  EXPECT_EQ(FinishedIds(), std::vector<std::wstring>{L"1"});
  EXPECT_EQ(Failures(), std::vector<std::string>{"2: folder unusable"});
}

// The folder disappears while the server is paused. The task reports "folder unusable" and does
// not create the folder again.
TEST_F(DownloadTaskTest, FolderRemovedDuringTheTransferIsNoFinish) {
  server_.PauseMidBody("/slow", TestServer::PatternBody(256 * 1024, 23));
  server_.Start();
  std::thread worker([&] { RunTask(L"7", L"a.pptx", server_.url("/slow")); });
  ASSERT_TRUE(server_.WaitForRequests(1));
  fs::remove_all(dl_.path());
  server_.Resume();
  worker.join();
  EXPECT_TRUE(FinishedIds().empty());
  EXPECT_EQ(Failures(), std::vector<std::string>{"7: folder unusable"});
  EXPECT_FALSE(fs::exists(dl_.path()));
}

// PauseMidBody holds the body at half. The first progress event is therefore 128 KiB of 256 KiB,
// and it is the only event before resuming.
TEST_F(DownloadTaskTest, ProgressComesWhileTheFileArrivesAndOnceAtTheEnd) {
  const std::string body = TestServer::PatternBody(256 * 1024, 24);
  server_.PauseMidBody("/slow", body);
  server_.Start();
  std::thread worker([&] { RunTask(L"8", L"a.pptx", server_.url("/slow")); });
  ASSERT_TRUE(window_.WaitUntil([](const auto& messages) { return !messages.empty(); }));
  auto first = Progress();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].id, L"8");
  EXPECT_EQ(first[0].received, 128 * 1024);
  EXPECT_EQ(first[0].total, 256 * 1024);
  server_.Resume();
  worker.join();

  const auto messages = window_.messages();
  // At least three messages means the mid-way progress, a later progress and the finish, with the
  // finish last.
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages.back().msg, WM_DOWNLOAD_FINISHED);
  const auto progress = Progress();
  EXPECT_EQ(progress.back().received, 256 * 1024) << "the last one says it is all there";
  EXPECT_EQ(progress.back().total, 256 * 1024);
  // The received count never goes backwards from one progress event to the next.
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i].received, progress[i - 1].received);
}

// The client killed halfway through a download and started again: the download goes on
// from the bytes on disk.
TEST_F(DownloadTaskTest, DownloadKilledHalfwayResumesAfterARestart) {
  using TS = TestServer;
  // A 2 MiB body is served with an ETag. The first reply pauses after 1 MiB, so the worker's
  // partial file stops growing at exactly kHalf.
  const std::string body = TS::PatternBody(2 << 20, 26);
  constexpr size_t kHalf = 1 << 20;
  server_.Ranged("/big", body, TS::Validator::ETag, kHalf, TS::FirstReply::Pause);
  server_.Start();
  const std::string partial = os::ToUtf8(PartialDownloadPath(dl_.wpath(), L"9@big.pptx"));

  std::string url = server_.url("/big");
  // The arguments follow the worker program's usage: application folder, id, file name and
  // address. The QUENDA_DOWNLOAD_WORKER macro names the program that runs as argv[0].
  std::vector<std::string> args = {QUENDA_DOWNLOAD_WORKER, app_.path(), "9", "big.pptx", url};
  std::vector<char*> argv;
  // posix_spawn needs non-const char pointers, and args must outlive the spawn, which it does in
  // this scope.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  // The worker's data on disk is the only sign of how far it came: looked at now and
  // then, with a generous bound.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Returns 0 while the partial file does not yet exist, so the loop keeps waiting.
  auto onDisk = [&] {
    std::error_code ec;
    const uintmax_t size = fs::file_size(partial, ec);
    return ec ? 0 : size;
  };
  // The loop polls every 20 ms until half the body is on disk, or until 30 seconds have passed.
  while (onDisk() < kHalf && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(onDisk(), kHalf);
  // SIGKILL gives the worker no chance to clean up, so the partial file and validator stay exactly
  // as written.
  kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));

  // The restart runs in this process with the same address. It finds the killed worker's data and
  // asks for "bytes=1048576-".
  RunTask(L"9", L"big.pptx", url);
  EXPECT_EQ(ReadTextFile(dl_.file("9@big.pptx")), body);
  EXPECT_EQ(DownloadedNames(), std::set<std::string>{"9@big.pptx"});
  const auto requests = server_.requests();
  // Only two requests exist: the killed worker's and this one. The restart did not begin from
  // zero.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].headers.find("Range")->second, "bytes=" + std::to_string(kHalf) + "-");
  EXPECT_EQ(requests[1].headers.find("If-Range")->second, TS::ValidatorOf(TS::Validator::ETag, body));
  EXPECT_EQ(FinishedIds(), std::vector<std::wstring>{L"9"});
}

// Reuses the fixture's folders, server and window for the manager's tests.
class ThreadMgrTest : public DownloadTaskTest {};

// A hundred requests for one template while it is downloading give one transfer, one finish and no
// launch. A request after that opens the file once.
TEST_F(ThreadMgrTest, OneTemplateOneOutcome) {
  const std::string body = TestServer::PatternBody(64 * 1024, 25);
  server_.PauseMidBody("/slow", body);
  server_.Start();
  CThreadMgr mgr;
  // A return of 1 means the manager started, and every test here requires it.
  ASSERT_EQ(mgr.Start(&window_), 1);
  for (int i = 0; i < 100; ++i) mgr.AddDownloadTask(L"5", L"s.pptx", os::FromUtf8(server_.url("/slow")));
  ASSERT_TRUE(server_.WaitForRequests(1));
  server_.Resume();
  ASSERT_TRUE(window_.WaitUntil([](const auto& messages) {
    return !messages.empty() && messages.back().msg == WM_DOWNLOAD_FINISHED;
  }));
  EXPECT_EQ(server_.CountRequests(""), 1u);
  EXPECT_EQ(FinishedIds(), std::vector<std::wstring>{L"5"});
  EXPECT_TRUE(ShellRecorder::Instance().SettledRecords().empty()) << "nothing was opened meanwhile";

  // Once it is there, asking again opens it, once.
  mgr.AddDownloadTask(L"5", L"s.pptx", os::FromUtf8(server_.url("/slow")));
  const auto opened = ShellRecorder::Instance().WaitFor(1);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(ShellRecorder::UriToPath(opened[0]), dl_.file("5@s.pptx"));
  EXPECT_EQ(server_.CountRequests(""), 1u);
}

TEST_F(ThreadMgrTest, QueuedDownloadsReachTheWindowFromTheDefaultFolder) {
  // An empty folder setting falls back to "Downloads" beside the executable path that SetUp
  // pointed into app_.
  CConfigMgr::Instance().SetDownloadDir(L"");  // the folder beside the executable
  // Each path gets a body with its own seed, so a mix-up between files would show.
  for (int i = 0; i < 7; ++i)
    server_.Serve("/f" + std::to_string(i), TestServer::PatternBody(100000, i));
  server_.Start();

  CThreadMgr mgr;
  ASSERT_EQ(mgr.Start(&window_), 1);
  for (int i = 0; i < 7; ++i)
    mgr.AddDownloadTask(std::to_wstring(i), L"t.pptx", os::FromUtf8(server_.url("/f" + std::to_string(i))));
  ASSERT_TRUE(window_.WaitUntil([](const auto& messages) {
    size_t finished = 0;
    for (const auto& m : messages) finished += m.msg == WM_DOWNLOAD_FINISHED;
    return finished == 7;
  }));

  // Workers finish in no fixed order, so the ids are compared as a set.
  auto ids = FinishedIds();
  EXPECT_EQ(std::set<std::wstring>(ids.begin(), ids.end()),
            (std::set<std::wstring>{L"0", L"1", L"2", L"3", L"4", L"5", L"6"}));
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(ReadTextFile(app_.file("Downloads/" + std::to_string(i) + "@t.pptx")),
              TestServer::PatternBody(100000, i));
}

// Tasks added before Start are dropped, not kept for later: the pool holds none and no request is
// made.
TEST_F(ThreadMgrTest, UnstartedManagerQueuesNothing) {
  server_.Serve("/f", "x");
  server_.Start();
  CThreadMgr mgr;
  mgr.AddDownloadTask(L"1", L"a.pptx", os::FromUtf8(server_.url("/f")));
  EXPECT_EQ(mgr.GetThreadPool().GetTaskCount(), 0u);
  EXPECT_EQ(server_.CountRequests(""), 0u);
}

// Seven stalled tasks are added, and exactly five requests ever arrive. The other two are still
// queued when the manager is destroyed, and they never start.
TEST_F(ThreadMgrTest, ExitStopsRunningDownloadsAndJoinsTheWorkers) {
  server_.Stall("/stall");
  server_.Start();
  auto mgr = std::make_unique<CThreadMgr>();
  ASSERT_EQ(mgr->Start(&window_), 1);
  for (int i = 0; i < 7; ++i)
    mgr->AddDownloadTask(std::to_wstring(i), L"a.pptx", os::FromUtf8(server_.url("/stall")));
  ASSERT_TRUE(server_.WaitForRequests(5));
  // Destroying the manager stops the running transfers and joins the workers. It returns well
  // before the stall limit.
  mgr.reset();  // returns once every worker has left; the stall limit is 30 s away
  EXPECT_EQ(server_.CountRequests(""), 5u);
  EXPECT_TRUE(FinishedIds().empty());
  EXPECT_TRUE(Failures().empty()) << "an exit is no failure of the download";
  // Nothing arrived on the stalled transfers, so no partial data is kept.
  EXPECT_TRUE(DownloadedNames().empty()) << "nothing arrived, so nothing is kept to resume";
}

// The process-wide manager at process exit: its workers are stopped and joined while
// everything they use still exists, and the exit does not wait for the stall limit.
TEST_F(ThreadMgrTest, ProcessExitWithDownloadsRunningIsOrderly) {
  // The "threadsafe" style runs the death test in a fresh run of the test program, because threads
  // such as the server's already exist here.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  server_.Stall("/stall");
  server_.Start();
  // In the child, std::_Exit(3) skips exit-time destruction if the requests never arrive.
  // std::exit(0) runs it, so exit code 0 shows that tearing down the process-wide manager with
  // stalled downloads completed.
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
