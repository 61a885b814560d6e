// The bridge in a real web process under Xvfb, measured against its peers:
//  - a reply-bearing call (the page asks "openFile" for an id that was never downloaded;
//    the browser side answers with "clientMsg"; the page's function runs) next to a
//    fetch() from the same page to a loopback HTTP server answering the same JSON;
//  - a synchronous local call ("getDownloadList" over 1,000 downloaded files) next to
//    the folder listing it is built on, called directly.
// A round trip is the time between two consecutive requests arriving at the far end
// (browser side or HTTP server) while the page issues them back to back, so both peers
// are timed the same way and neither depends on the page's timer resolution.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/config_mgr.h"
#include "platform/os/os.h"
#include "protocol/bridge_protocol.h"
#include "support/test_server.h"
#include "web_page_host.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWarmup = 100;
constexpr int kCalls = 2000;
constexpr int kFiles = 1000;
constexpr int kListBatches = 21;
constexpr int kListPerBatch = 20;

constexpr char kPage[] = R"(<!doctype html><html><body><script>
function report(what, data) {
  external.CallRequest({ module: 'report', fnName: what,
                         params: JSON.stringify(data === undefined ? null : data) });
}
async function runBridge(n) {
  for (let i = 0; i < n; i++) {
    await new Promise(function (resolve) {
      external.CallRequest({ module: 'template', fnName: 'openFile', params: '{"id":"none"}',
                             onSuccess: function (r) { resolve(JSON.parse(r)); } });
    });
  }
  report('bridge-done');
}
async function runFetch(n) {
  for (let i = 0; i < n; i++) {
    const r = await fetch('/reply', { cache: 'no-store' });
    await r.json();
  }
  report('fetch-done');
}
function runList(batches, per) {
  const perCall = [];
  let last = '';
  for (let b = 0; b < batches; b++) {
    const t0 = performance.now();
    for (let i = 0; i < per; i++) {
      external.CallRequest({ module: 'template', fnName: 'getDownloadList', params: '{}',
                             onSuccess: function (r) { last = r; } });
    }
    perCall.push((performance.now() - t0) / per);
  }
  report('list-done', { perCall: perCall, ids: JSON.parse(last).id_list.split(',').length });
}
window.addEventListener('load', function () { report('ready'); });
</script></body></html>)";

struct Stats {
  double median = 0;
  double p99 = 0;
};

// Intervals between consecutive arrivals, warm-up left out.
Stats RoundTrips(std::vector<Clock::time_point> arrivals) {
  std::vector<double> ms;
  for (size_t i = kWarmup + 1; i < arrivals.size(); ++i)
    ms.push_back(std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
  if (ms.empty()) return {};
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]};
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  if (!WebPageHost::InitOnce()) {
    std::printf("bridge: no X display, skipped\n");
    return 0;
  }
  std::string root = (fs::temp_directory_path() / "quenda-bridge-bench-XXXXXX").string();
  if (!mkdtemp(root.data())) return 0;
  const std::string app = root + "/app";
  fs::create_directories(app);
  fs::create_directories(root + "/home/.cache");
  setenv("HOME", (root + "/home").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root + "/home/.cache").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/home/.config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root + "/home/.local/share").c_str(), 1);
  const std::string exe = app + "/quenda";
  os::SetExecutablePathForTesting(os::FromUtf8(exe));
  CConfigMgr& config = CConfigMgr::Instance();

  std::mutex lock;
  std::vector<Clock::time_point> fetchArrivals;
  testsupport::TestServer server;
  server.Serve("/bench.html", kPage, 200, "text/html");
  // Without this the peer would wait on delayed acknowledgements (~40 ms a request).
  server.server().set_tcp_nodelay(true);
  server.server().Get("/reply", [&](const httplib::Request&, httplib::Response& res) {
    {
      std::lock_guard<std::mutex> g(lock);
      fetchArrivals.push_back(Clock::now());
    }
    res.set_content("{\"err\":2}", "application/json");
  });
  server.Start();

  std::vector<Clock::time_point> bridgeArrivals;
  std::vector<std::pair<std::string, std::string>> reports;
  auto host = std::make_unique<WebPageHost>(exe);
  host->onMessage = [&](const engine::ProcessMessage& msg) {
    auto args = msg.GetArgumentList();
    if (msg.GetName() != kMsgFromRender || args->GetString(kCallRequestName) != kCallRequest)
      return;
    const std::wstring module = args->GetString(kCallRequestModule);
    const std::wstring fn = args->GetString(kCallRequestFnName);
    if (module == L"report") {
      reports.emplace_back(os::ToUtf8(fn), os::ToUtf8(args->GetString(kCallRequestParams)));
    } else if (module == kModuleTemplate && fn == kFnOpenFile) {
      // What the client's dispatcher does: look for the download, answer at once.
      bridgeArrivals.push_back(Clock::now());
      const std::wstring id =
          engine::ParseJSONObject(args->GetString(kCallRequestParams))->GetString(kParamId);
      host->Send(CreateClientMsg(kEventOpenFile, config.OpenDownloadFile(id)));
    }
  };
  auto waitFor = [&](const std::string& what) {
    return WebPageHost::RunUntil(
        [&] {
          return std::any_of(reports.begin(), reports.end(),
                             [&](const auto& r) { return r.first == what; });
        },
        300);
  };

  host->trustedOrigins = {server.base()};
  host->Load(server.url("/bench.html"));
  if (!waitFor("ready")) {
    std::printf("bridge: the page did not load\n");
    return 0;
  }
  config.GetDownloadDir();  // the default folder exists, empty, for the round trips

  host->Eval("runBridge(" + std::to_string(kWarmup + kCalls) + ")");
  const bool bridgeDone = waitFor("bridge-done");
  host->Eval("runFetch(" + std::to_string(kWarmup + kCalls) + ")");
  const bool fetchDone = waitFor("fetch-done");
  if (bridgeDone && fetchDone) {
    const Stats bridge = RoundTrips(bridgeArrivals);
    Stats fetch;
    {
      std::lock_guard<std::mutex> g(lock);
      fetch = RoundTrips(fetchArrivals);
    }
    std::printf("round trip of a reply-bearing call, %d calls after %d warm-up\n", kCalls, kWarmup);
    std::printf("  %-28s median %7.3f ms   p99 %7.3f ms\n", "bridge openFile -> clientMsg",
                bridge.median, bridge.p99);
    std::printf("  %-28s median %7.3f ms   p99 %7.3f ms\n", "fetch() loopback, same JSON",
                fetch.median, fetch.p99);
    std::printf("  ratio bridge/fetch: median %.2f (aim <= 0.50)   p99 %.2f\n",
                bridge.median / fetch.median, bridge.p99 / fetch.p99);
  } else {
    std::printf("bridge: round trips did not finish\n");
  }

  // The synchronous call over a folder of 1,000 downloads.
  const std::string dl = os::ToUtf8(config.GetDownloadDir());
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = dl + std::to_string(100000 + i) + "@template " + std::to_string(i) + ".pptx";
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) close(fd);
  }
  host->Eval("runList(" + std::to_string(kListBatches) + "," + std::to_string(kListPerBatch) + ")");
  if (waitFor("list-done")) {
    std::string data;
    for (const auto& r : reports)
      if (r.first == "list-done") data = r.second;
    auto result = engine::ParseJSONObject(os::FromUtf8(data));
    std::vector<double> perCall;
    auto list = result->GetValue(L"perCall") ? result->GetValue(L"perCall")->GetList() : nullptr;
    for (size_t i = 0; list && i < list->GetSize(); ++i) perCall.push_back(list->GetValue(i)->GetDouble());

    std::vector<double> direct;
    for (int i = 0; i < kListBatches; ++i) {
      const auto t0 = Clock::now();
      std::vector<DownloadFileInfo> files;
      config.FindDownloadFiles(files, L"*.*");
      direct.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    const double page = Median(perCall), listing = Median(direct);
    std::printf("getDownloadList over %d downloaded files (page saw %d ids)\n", kFiles,
                result->GetInt(L"ids"));
    std::printf("  %-28s %7.3f ms per call\n", "bridge, from the page", page);
    std::printf("  %-28s %7.3f ms per call\n", "FindDownloadFiles, direct", listing);
    std::printf("  ratio bridge/listing: %.2f\n", listing > 0 ? page / listing : 0.0);
  } else {
    std::printf("bridge: getDownloadList did not finish\n");
  }

  host.reset();
  server.Stop();
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
