// The real client's downloads when things go wrong on the user's side: the client is
// killed outright halfway through a template and started again, and the service has no
// such template. The page's own script subscribes the download events, lists, and asks
// for the template; what it hears goes back to the service stand-in.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "e2e/client_harness.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::ReadTextFile;
using testsupport::RecordedRequest;
using testsupport::TestServer;

// Each load of the page subscribes all three download events, reports every one with
// the run it came in (`RUN`, set before this), lists the downloads and only then asks for
// the template (ID, NAME and PATH, set before this too): the list shows what an earlier
// run left.
constexpr char kDownloadPage[] = R"JS(
function relay(kind) {
  return function (event) {
    var o = event.data || {};
    o.kind = kind;
    o.run = RUN;
    report(o);
  };
}
// An outcome is followed by what the list says then.
function relayAndList(kind) {
  return function (event) {
    relay(kind)(event);
    call('template', 'getDownloadList', {}, function (text) { report({kind: 'listAfter', run: RUN, text: text}); });
  };
}
subscribe('notifyDownloadProgress', relay('progress'), function () {
  subscribe('notifyDownloadFail', relayAndList('failed'), function () {
    subscribe('notifyDownloadFinish', relayAndList('finished'), function () {
      call('template', 'getDownloadList', {}, function (text) {
        report({kind: 'listBefore', run: RUN, text: text});
        call('template', 'downFile', {id: ID, filename: NAME, url: location.origin + PATH},
             function (accepted) { report({kind: 'queued', run: RUN, accepted: accepted}); });
      });
    });
  });
});
)JS";

std::string DownloadPage(int run, const std::string& id, const std::string& name, const std::string& path) {
  return "var RUN = " + std::to_string(run) + ", ID = " + json(id).dump() + ", NAME = " + json(name).dump() +
         ", PATH = " + json(path).dump() + ";\n" + kDownloadPage;
}

class DownloadE2E : public e2e::ClientTest {
 protected:
  // Every entry of the download folder, hidden ones too; empty while there is no folder.
  std::set<std::string> FolderEntries() const {
    std::set<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(app_.downloadDir(), ec))
      names.insert(e.path().filename().string());
    return names;
  }

  // The page's reports of `kind` in run `run`.
  std::vector<json> RunReports(const std::string& kind, int run) const {
    std::vector<json> out;
    for (json& j : service_.Reports(kind))
      if (j.value("run", 0) == run) out.push_back(std::move(j));
    return out;
  }
  std::optional<json> WaitForRunReport(const std::string& kind, int run) const {
    return service_.WaitForReport([&](const json& j) { return j.value("kind", "") == kind && j.value("run", 0) == run; });
  }

  // The id list of a getDownloadList answer the page reported.
  static std::string IdList(const json& report) {
    return json::parse(report["text"].get<std::string>(), nullptr, false).value("id_list", "<no list>");
  }

  std::vector<RecordedRequest> RequestsFor(const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (RecordedRequest& r : service_.server().requests())
      if (r.path == path) out.push_back(std::move(r));
    return out;
  }
};

std::string Header(const RecordedRequest& r, const std::string& name) {
  auto it = r.headers.find(name);
  return it == r.headers.end() ? "<none>" : it->second;
}

// A client killed outright leaves no template behind, only its data out of sight; started
// again, it asks the service for the rest alone and ends with the very file served.
TEST_F(DownloadE2E, ClientKilledMidDownloadResumesAfterARestart) {
  const std::string body = TestServer::PatternBody((3 << 20) + 4099, 11);
  // Off any buffer boundary, so a resume from a rounded offset shows.
  const size_t stop = body.size() / 2 + 777;
  const std::string id = "4242", name = "年度报告.pptx", path = "/files/report.pptx";
  const std::string stored = id + "@" + name;
  const std::string partial = "." + stored + ".quenda-partial", validator = "." + stored + ".quenda-validator";
  const std::string etag = TestServer::ValidatorOf(TestServer::Validator::ETag, body);

  service_.server().Ranged(path, body, TestServer::Validator::ETag, stop, TestServer::FirstReply::Pause);
  service_.AddPage("/first", DownloadPage(1, id, name, path));
  service_.AddPage("/again", DownloadPage(2, id, name, path));
  service_.Start();
  StartAt("/first");

  auto first = Launch();
  auto queued = WaitForRunReport("queued", 1);
  ASSERT_TRUE(queued) << "the page never asked for the template";
  EXPECT_EQ((*queued)["accepted"], true);
  // The page hears how far it came; the service holds the rest back, so this is where
  // the data stops.
  ASSERT_TRUE(service_.WaitForReport([&](const json& j) {
    return j.value("kind", "") == "progress" && j.value("run", 0) == 1 && j.value("received", int64_t{0}) >= int64_t(stop);
  })) << "the page never heard that half of the template had come";

  ASSERT_EQ(kill(first->pid(), SIGKILL), 0);
  ASSERT_EQ(first->WaitForExit(), 128 + SIGKILL);
  // The paused reply goes nowhere now; let the service's thread finish with it.
  service_.server().Resume();

  for (const json& p : RunReports("progress", 1)) {
    EXPECT_EQ(p["id"], id);
    EXPECT_EQ(p["total"], body.size());
  }
  EXPECT_TRUE(RunReports("failed", 1).empty()) << "nothing failed before the kill";
  EXPECT_EQ(FolderEntries(), (std::set<std::string>{partial, validator}))
      << "only the data and its validator, out of sight, may stay";
  const std::string dir = app_.downloadDir() + "/";
  EXPECT_EQ(fs::file_size(dir + partial), stop);
  EXPECT_TRUE(ReadTextFile(dir + partial) == body.substr(0, stop)) << "the data on disk is not the start of the body";
  EXPECT_EQ(ReadTextFile(dir + validator), etag);

  StartAt("/again");
  auto again = Launch();
  auto listBefore = WaitForRunReport("listBefore", 2);
  ASSERT_TRUE(listBefore) << "the page of the second start never listed";
  EXPECT_EQ(IdList(*listBefore), "") << "the interrupted download is listed as a template";

  auto finished = WaitForRunReport("finished", 2);
  ASSERT_TRUE(finished) << "the page never heard of the resumed download's end";
  EXPECT_EQ((*finished)["id"], id);
  EXPECT_TRUE(RunReports("failed", 2).empty());

  const std::vector<RecordedRequest> requests = RequestsFor(path);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(Header(requests[0], "Range"), "<none>");
  EXPECT_EQ(Header(requests[1], "Range"), "bytes=" + std::to_string(stop) + "-") << "not continued from the data on disk";
  EXPECT_EQ(Header(requests[1], "If-Range"), etag) << "continued without asking whether the file is unchanged";

  EXPECT_EQ(FolderEntries(), std::set<std::string>{stored}) << "leftovers of the interrupted download stayed";
  EXPECT_TRUE(ReadTextFile(dir + stored) == body) << "the resumed template differs from the served one";

  // Progress picks up where the data stopped, and ends at the whole file.
  const std::vector<json> progress = RunReports("progress", 2);
  ASSERT_FALSE(progress.empty());
  for (const json& p : progress) EXPECT_GE(p["received"].get<int64_t>(), int64_t(stop));
  EXPECT_EQ(progress.back()["received"], body.size());
  EXPECT_EQ(progress.back()["total"], body.size());

  auto listAfter = WaitForRunReport("listAfter", 2);
  ASSERT_TRUE(listAfter);
  EXPECT_EQ(IdList(*listAfter), id);
  EXPECT_TRUE(again->Running());
}

// A template the service does not have: the page hears why, and no file and no list
// entry come of it.
TEST_F(DownloadE2E, MissingTemplateFailsWithAReasonAndLeavesNothing) {
  service_.server().Serve("/files/gone.pptx", "not found", 404, "text/plain");
  service_.AddPage("/page", DownloadPage(1, "13", "gone.pptx", "/files/gone.pptx"));
  service_.Start();
  StartAt("/page");

  auto client = Launch();
  auto failed = WaitForRunReport("failed", 1);
  ASSERT_TRUE(failed) << "the page never heard of the failure";
  EXPECT_EQ((*failed)["id"], "13");
  EXPECT_EQ((*failed)["reason"], "http 404");
  EXPECT_TRUE(RunReports("finished", 1).empty()) << "a failed download was announced as finished";
  EXPECT_EQ(service_.CountRequests("/files/gone.pptx"), 1u);
  EXPECT_TRUE(FolderEntries().empty()) << "the error body or its traces stayed in the folder";
  auto listAfter = WaitForRunReport("listAfter", 1);
  ASSERT_TRUE(listAfter);
  EXPECT_EQ(IdList(*listAfter), "");
  EXPECT_TRUE(client->Running());
}

}  // namespace
