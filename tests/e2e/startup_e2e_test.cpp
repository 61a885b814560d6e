// The real client when the service's version query fails: the window still comes, soon
// after the query's bound, and a later start meanwhile is answered by the first at once.
// The query goes to a loopback server of its own (through QUENDA_SERVICE_HOST); the page
// comes from the stand-in service as usual.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "e2e/client_harness.h"

namespace {

using e2e::ClientProcess;
using nlohmann::json;
using testsupport::TestServer;

// Room for the query's 5 s and a slow start of the engine on a busy machine, and well
// short of the half minute a stalled query used to hold the window back.
constexpr std::chrono::seconds kWindowBound{20};

class StartupE2E : public e2e::ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    service_.AddPage("/page", "");
    service_.Start();
    StartAt("/page");
    stalled_.Stall("/soft/version");
    stalled_.Start();
  }

  // The client with its version query sent to `versionHost`.
  std::unique_ptr<ClientProcess> LaunchAskingAt(const std::string& versionHost) {
    return std::make_unique<ClientProcess>(app_, std::vector<std::string>{},
                                           app_.Environment(desktop_, versionHost));
  }
  bool HasWindow(const ClientProcess& client) { return desktop_.ClientWindow(client.pid()) != 0; }
  bool Visible(const ClientProcess& client) {
    return desktop_.Xdotool({"search", "--onlyvisible", "--pid", std::to_string(client.pid())});
  }
  size_t PageLoads() { return service_.Reports("loaded").size(); }

  // Accepts the version query and never answers it.
  TestServer stalled_;
};

TEST_F(StartupE2E, WindowComesSoonAfterTheBoundWhenTheVersionQueryFails) {
  TestServer gone;
  gone.Start();
  const std::string refusing = gone.base();
  gone.Stop();  // its port now refuses connections
  struct Case {
    const char* service;
    std::string versionHost;
    bool givenUp;  // the query ran into its bound
  } cases[] = {
      {"accepts the query and never answers", stalled_.base(), true},
      {"refuses the connection", refusing, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service);
    const size_t loadsBefore = PageLoads();
    auto client = LaunchAskingAt(c.versionHost);
    EXPECT_TRUE(e2e::WaitUntil([&] { return HasWindow(*client) && Visible(*client); }, kWindowBound))
        << "no window within " << kWindowBound.count() << " s";
    // Then the start goes on as for a current copy.
    EXPECT_TRUE(e2e::WaitUntil([&] { return PageLoads() > loadsBefore; })) << "the page never loaded";
    EXPECT_TRUE(client->Running());
    EXPECT_EQ(desktop_.ClientWindows(client->pid()).size(), 1u);
    EXPECT_EQ(client->Output().find("version query: no answer within 5 s") != std::string::npos, c.givenUp)
        << client->Output();
    client->Terminate();
  }
  EXPECT_EQ(stalled_.CountRequests("/soft/version"), 1u);
}

TEST_F(StartupE2E, SecondStartWhileTheVersionQueryIsStalledIsAnsweredAtOnce) {
  auto first = LaunchAskingAt(stalled_.base());
  // The first start is now waiting for its answer, with no window yet.
  ASSERT_TRUE(stalled_.WaitForRequests(1, "/soft/version"));

  auto second = LaunchAskingAt(stalled_.base());
  EXPECT_EQ(second->WaitForExit(kWindowBound), 0);
  EXPECT_FALSE(HasWindow(*first)) << "the second start came only after the query had been given up";
  // A copy that does not answer within a second is left alone; this one answered.
  EXPECT_EQ(second->Output().find("the running copy did not answer"), std::string::npos) << second->Output();

  // Once the query is given up the first window comes, in front, with its page.
  EXPECT_TRUE(e2e::WaitUntil([&] { return HasWindow(*first) && Visible(*first); }, kWindowBound))
      << "no window within " << kWindowBound.count() << " s";
  EXPECT_TRUE(service_.WaitForReport("loaded"));
  EXPECT_TRUE(first->Running());
  EXPECT_EQ(desktop_.ClientWindows(first->pid()).size(), 1u);
  EXPECT_EQ(stalled_.CountRequests("/soft/version"), 1u) << "the second start asked the service too";
  EXPECT_EQ(service_.CountRequests("/page"), 1u);
}

}  // namespace
