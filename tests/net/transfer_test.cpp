// The start-up transfers against the loopback server, over HTTP and HTTPS.
#include "net/http_transfer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>

#include "net/transfer_settings.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"
#include "support/test_server.h"

namespace {
using testsupport::ReadTextFile;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::TestCertificates;
using testsupport::TestServer;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Outcome {
  bool ok;
  std::string printed;
};

Outcome Download(const std::string& url, const std::string& path) {
  testing::internal::CaptureStdout();
  bool ok = DownloadFile(url, path);
  return {ok, testing::internal::GetCapturedStdout()};
}

// Only the CA of the test in hand is trusted: the machine's own setting must not leak in.
class TransferTest : public testing::Test {
 protected:
  ScopedEnv noCa_{"QUENDA_CA_FILE", ""};
  TempDir dir_;
};

TEST_F(TransferTest, DownloadFileSucceedsOnlyFor200And201) {
  const std::string body = TestServer::PatternBody(200 * 1024);
  TestServer server;
  server.Serve("/file", body)
      .Serve("/created", "made", 201)
      .Serve("/empty", "", 204)
      .Serve("/missing", "not here", 404)
      .Redirect("/moved", "/file", 301)
      .Redirect("/found", "/created", 302)
      .Redirect("/lost", "/missing", 302);
  server.Start();

  struct Case {
    std::string path;
    bool ok;
    std::string content;
    std::string printed;
  } cases[] = {
      {"/file", true, body, ""},
      {"/created", true, "made", ""},
      {"/moved", true, body, ""},
      {"/found", true, "made", ""},
      {"/empty", false, "", "!!! Response code: 204\n"},
      {"/missing", false, "", "!!! Response code: 404\n"},
      {"/lost", false, "", "!!! Response code: 404\n"},
  };
  size_t files = 0;
  for (const Case& c : cases) {
    const std::string local = dir_.file("out" + std::to_string(&c - cases));
    Outcome o = Download(server.url(c.path), local);
    EXPECT_EQ(o.ok, c.ok) << c.path;
    EXPECT_EQ(o.printed, c.printed) << c.path;
    // Only a whole installer takes the name; a failure leaves nothing at all.
    EXPECT_EQ(fs::exists(local), c.ok) << c.path;
    if (c.ok) {
      EXPECT_EQ(ReadTextFile(local), c.content) << c.path;
    }
    files += c.ok;
  }
  size_t inFolder = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_.path())) ++inFolder;
  EXPECT_EQ(inFolder, files) << "no temporary file stays behind";
}

// What may stand under the installer's name in a folder others can write to.
TEST_F(TransferTest, InstallerNeverWritesThroughWhatIsAtItsName) {
  TestServer server;
  server.Serve("/setup", "new installer").Serve("/missing", "not here", 404);
  server.Start();
  const std::string outside = dir_.file("outside");
  testsupport::WriteTextFile(outside, "precious");
  const std::string local = dir_.file("setup.exe");
  fs::create_symlink(outside, local);

  EXPECT_TRUE(Download(server.url("/setup"), local).ok);
  EXPECT_EQ(ReadTextFile(outside), "precious");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(local)));
  EXPECT_EQ(ReadTextFile(local), "new installer");

  // A failed transfer leaves the installer there as it was.
  EXPECT_FALSE(Download(server.url("/missing"), local).ok);
  EXPECT_EQ(ReadTextFile(local), "new installer");

  // A folder under the name is not replaced.
  const std::string folder = dir_.file("folder.exe");
  fs::create_directory(folder);
  Outcome o = Download(server.url("/setup"), folder);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.printed, "!!! Failed to create file on the disk\n");
  EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(TransferTest, DownloadFileFailsOnATransferError) {
  TestServer server;
  server.DropMidBody("/cut", TestServer::PatternBody(100000), 30000);
  server.Start();
  Outcome o = Download(server.url("/cut"), dir_.file("cut"));
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.printed, "!!! Failed to download: " + server.url("/cut") + "\n");

  TestServer gone;
  gone.Start();
  const std::string url = gone.url("/file");
  gone.Stop();
  o = Download(url, dir_.file("gone"));
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.printed, "!!! Failed to download: " + url + "\n");
}

TEST_F(TransferTest, FileWriteWithoutAStreamTakesNothing) {
  char data[] = "abc";
  testing::internal::CaptureStdout();
  EXPECT_EQ(WriteFileCallback(data, 1, 3, nullptr), 0u) << "libcurl then ends the transfer";
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "!!! No stream\n");
}

TEST_F(TransferTest, DownloadFileIntoAMissingFolderFailsBeforeAnyTraffic) {
  TestServer server;
  server.Serve("/file", "x");
  server.Start();
  Outcome o = Download(server.url("/file"), dir_.file("no/such/folder/setup.exe"));
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.printed, "!!! Failed to create file on the disk\n");
  EXPECT_EQ(server.CountRequests(""), 0u);
}

TEST_F(TransferTest, VersionQuerySendsTheFixedRequest) {
  TestServer server;
  server.ServePost("/soft/version", "1");
  server.Start();
  ScopedEnv host("QUENDA_SERVICE_HOST", server.base());
  EXPECT_FALSE(IsUpdateAvailable());

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/soft/version?m=soft&c=softversion");
  EXPECT_EQ(r.body, R"({"user_name" : "test","password" : "demo789"})");
  auto type = r.headers.equal_range("Content-Type");
  ASSERT_EQ(std::distance(type.first, type.second), 1);
  EXPECT_EQ(type.first->second, "application/json;charset=UTF-8");
  EXPECT_EQ(net::VersionQueryUrl(), server.base() + "/soft/version?m=soft&c=softversion");
  EXPECT_EQ(net::InstallerUrl(), server.base() + "/soft/Setup.exe");
}

// Only a successful reply that is a whole number says anything; 1 means current.
TEST_F(TransferTest, VersionVerdictIsAWholeNumberInASuccessfulReply) {
  struct Case {
    std::string reply;
    int status;
    bool update;
  } cases[] = {
      {"1", 200, false},
      {" 1\n", 200, false},
      {"+1", 200, false},
      {"001", 200, false},
      {"0", 200, true},
      {"2", 200, true},
      {" 2\r\n", 201, true},
      {"-1", 200, true},
      {"99999999999999999999", 200, true},
      // Error statuses: an error page or a broken service, whatever the body.
      {"1", 500, false},
      {"0", 500, false},
      {"0", 404, false},
      {"2", 302, false},
      // Not a number: a captive portal's page, an empty reply, JSON, trailing words.
      {"", 200, false},
      {"<html>Sign in to the network</html>", 200, false},
      {R"({"version":1})", 200, false},
      {"\t+1 and more", 200, false},
      {"0 please update", 200, false},
      {"1.0", 200, false},
      {"1" + std::string(30000, ' ') + "0", 200, false},  // more than the buffer holds
  };
  TestServer server;
  for (const Case& c : cases)
    server.ServePost("/q" + std::to_string(&c - cases), c.reply, c.status);
  server.Start();

  for (const Case& c : cases)
    EXPECT_EQ(IsUpdateAvailable(server.url("/q" + std::to_string(&c - cases))), c.update)
        << "reply '" << c.reply.substr(0, 20) << "' status " << c.status;
}

TEST_F(TransferTest, VersionVerdictJoinsChunksInOrder) {
  TestServer server;
  server.Chunked("/current", {" ", "1", "\n"}).Chunked("/update", {"1", "0"});
  server.Start();
  EXPECT_FALSE(IsUpdateAvailable(server.url("/current")));
  EXPECT_TRUE(IsUpdateAvailable(server.url("/update")));
}

TEST_F(TransferTest, VersionQueryThatCannotBeMadeMeansNoUpdate) {
  TestServer gone;
  gone.Start();
  const std::string url = gone.url("/soft/version");
  gone.Stop();
  EXPECT_FALSE(IsUpdateAvailable(url));
}

// The version query holds up the window: whatever the server does, it is given up within
// its bound in total. A silent server, and one that keeps the line alive with a byte now
// and then, which no stall limit would catch.
TEST_F(TransferTest, VersionQueryIsGivenUpWithinItsBoundWhateverTheServerDoes) {
  struct Case {
    const char* name;
    std::function<void(TestServer&)> route;
  } cases[] = {
      {"accepts and never answers", [](TestServer& s) { s.Stall("/version"); }},
      {"answers a byte every 300 ms", [](TestServer& s) { s.Trickle("/version", 100000, 300ms); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server;
    c.route(server);
    server.Start();
    auto verdict = std::async(std::launch::async, [url = server.url("/version")] { return IsUpdateAvailable(url); });
    const bool ended = verdict.wait_for(20s) == std::future_status::ready;
    // Stopping the server ends a query that went on, so a failure cannot hang the test.
    server.Stop();
    EXPECT_TRUE(ended) << "the query went on past its bound of " << net::kVersionQueryTimeoutSeconds << " s";
    EXPECT_FALSE(verdict.get());
    EXPECT_EQ(server.CountRequests("/version"), 1u);
  }
}

// HTTPS: the throw-away CA is trusted only through QUENDA_CA_FILE.
class TlsTransferTest : public TransferTest {
 protected:
  TestCertificates certs_;
};

TEST_F(TlsTransferTest, ServerCertificateAndHostNameAreVerified) {
  TestServer good(certs_.serverCert(), certs_.serverKey());
  TestServer otherHost(certs_.otherHostCert(), certs_.otherHostKey());
  TestServer selfSigned(certs_.selfSignedCert(), certs_.selfSignedKey());
  for (TestServer* s : {&good, &otherHost, &selfSigned}) {
    s->Serve("/setup", "installer").ServePost("/version", "1");
    s->Start();
  }

  // Not trusted by anyone: refused.
  EXPECT_FALSE(Download(good.url("/setup"), dir_.file("a")).ok);
  EXPECT_FALSE(IsUpdateAvailable(good.url("/version")));
  EXPECT_EQ(good.CountRequests(""), 0u);

  ScopedEnv ca("QUENDA_CA_FILE", certs_.caFile());
  Outcome o = Download(good.url("/setup"), dir_.file("b"));
  EXPECT_TRUE(o.ok) << o.printed;
  EXPECT_EQ(ReadTextFile(dir_.file("b")), "installer");
  EXPECT_FALSE(IsUpdateAvailable(good.url("/version")));
  EXPECT_EQ(good.CountRequests("/version"), 1u);

  // Trusted CA, wrong host name; and a certificate nobody vouches for.
  for (TestServer* s : {&otherHost, &selfSigned}) {
    o = Download(s->url("/setup"), dir_.file("c"));
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.printed, "!!! Failed to download: " + s->url("/setup") + "\n");
    EXPECT_FALSE(IsUpdateAvailable(s->url("/version")));
    EXPECT_EQ(s->CountRequests(""), 0u);
  }
}

TEST_F(TransferTest, StalledServerIsGivenUpOn) {
  net::SetStallTimeoutForTesting(1);
  TestServer server;
  server.Stall("/setup").Stall("/version");
  server.Start();
  Outcome o = Download(server.url("/setup"), dir_.file("setup"));
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.printed, "!!! Failed to download: " + server.url("/setup") + "\n");
  EXPECT_FALSE(IsUpdateAvailable(server.url("/version")));
  net::SetStallTimeoutForTesting(0);
}

}  // namespace
