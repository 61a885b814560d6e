// 50 templates of 4 MiB through AddDownloadTask from a loopback server, next to
// `curl --parallel --parallel-max 5` fetching the same files; and one template of 64 MiB
// interrupted at half and resumed, next to the same download from scratch.
//
//   bench_downloads serve <port-file>   serves /f/<n>.pptx until killed
//   bench_downloads client <base-url>   measures both clients against that server
//
// The server runs in a process of its own so that only the clients' CPU is counted.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/config_mgr.h"
#include "download/download_pptx_task.h"
#include "download/messages.h"
#include "download/thread_mgr.h"
#include "platform/os/os.h"
#include "support/recording_window.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

extern char** environ;

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 50;
constexpr size_t kFileBytes = 4u << 20;
constexpr double kTotalMiB = kFiles * (kFileBytes / 1048576.0);
constexpr int kRounds = 5;
constexpr size_t kBigBytes = 64u << 20;

int Serve(const std::string& portFile) {
  auto body = std::make_shared<const std::string>(testsupport::TestServer::PatternBody(kFileBytes));
  testsupport::TestServer server;
  server.server().Get(R"(/f/\d+\.pptx)", [body](const httplib::Request&,
                                                httplib::Response& res) {
    res.set_content_provider(body->size(), "application/octet-stream",
                             [body](size_t offset, size_t length, httplib::DataSink& sink) {
                               return sink.write(body->data() + offset,
                                                 std::min<size_t>(length, 256 * 1024));
                             });
  });
  // 64 MiB with a validator and ranges; the first whole reply for each /cut/ address
  // breaks off at half.
  auto big = std::make_shared<const std::string>(testsupport::TestServer::PatternBody(kBigBytes, 7));
  auto cutDone = std::make_shared<std::set<std::string>>();
  auto cutLock = std::make_shared<std::mutex>();
  server.server().Get(R"(/(cut|whole)/\d+\.pptx)", [=](const httplib::Request& req,
                                                      httplib::Response& res) {
    res.set_header("ETag", "\"big-1\"");
    bool cut = false;
    if (!req.has_header("Range") && req.path.compare(0, 5, "/cut/") == 0) {
      std::lock_guard<std::mutex> g(*cutLock);
      cut = cutDone->insert(req.path).second;
    }
    // A Range request is answered by the server's own range handling.
    res.set_content_provider(big->size(), "application/octet-stream",
                             [big, cut](size_t offset, size_t length, httplib::DataSink& sink) {
                               if (cut && offset >= big->size() / 2) return false;
                               return sink.write(big->data() + offset,
                                                 std::min<size_t>(length, 256 * 1024));
                             });
  });
  server.Start();
  std::ofstream(portFile) << server.port() << "\n";
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));  // until killed
}

struct Cost {
  double seconds = 0;
  double cpuSeconds = 0;
};

double CpuSeconds(int who) {
  rusage ru{};
  getrusage(who, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec +
         (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

bool AllFilesArrived(const std::string& folder, const std::string& prefix) {
  for (int i = 0; i < kFiles; ++i) {
    std::error_code ec;
    if (fs::file_size(folder + "/" + prefix + std::to_string(i) + ".pptx", ec) != kFileBytes)
      return false;
  }
  return true;
}

std::string FileUrl(const std::string& base, int i) {
  return base + "/f/" + std::to_string(i) + ".pptx";
}

// The client under test: the process's worker pool and download tasks.
bool RunQuenda(CThreadMgr& mgr, const std::string& base, Cost& cost) {
  testsupport::TempDir dl("quenda-bench-dl");
  CConfigMgr::Instance().SetDownloadDir(dl.wpath());
  testsupport::RecordingWindow window;
  mgr.Start(&window);  // the first round starts the workers; later rounds change the window

  const auto t0 = Clock::now();
  const double c0 = CpuSeconds(RUSAGE_SELF);
  for (int i = 0; i < kFiles; ++i)
    mgr.AddDownloadTask(std::to_wstring(i), L"t.pptx", os::FromUtf8(FileUrl(base, i)));
  // Progress events come too: the measurement ends with the last finish.
  const bool done = window.WaitUntil(
      [](const std::vector<testsupport::RecordingWindow::Message>& messages) {
        int finished = 0;
        for (const auto& m : messages) finished += m.msg == WM_DOWNLOAD_FINISHED;
        return finished == kFiles;
      },
      std::chrono::minutes(5));
  cost.cpuSeconds = CpuSeconds(RUSAGE_SELF) - c0;
  cost.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!done) return false;
  // Names are "<id>@t.pptx": check them under that shape.
  for (int i = 0; i < kFiles; ++i) {
    std::error_code ec;
    if (fs::file_size(dl.path() + "/" + std::to_string(i) + "@t.pptx", ec) != kFileBytes)
      return false;
  }
  return true;
}

// The peer: one curl process fetching the same 50 files, five at a time.
bool RunCurl(const std::string& base, Cost& cost) {
  testsupport::TempDir out("quenda-bench-curl");
  std::vector<std::string> args = {"curl", "--no-progress-meter", "--fail",
                                   "--parallel", "--parallel-max", "5"};
  for (int i = 0; i < kFiles; ++i) {
    args.push_back("-o");
    args.push_back(out.path() + "/f" + std::to_string(i) + ".pptx");
    args.push_back(FileUrl(base, i));
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const auto t0 = Clock::now();
  const double c0 = CpuSeconds(RUSAGE_CHILDREN);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  cost.cpuSeconds = CpuSeconds(RUSAGE_CHILDREN) - c0;
  cost.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && AllFilesArrived(out.path(), "f");
}

// One download of the big template on this thread, as a worker runs it; true when it
// arrived whole.
bool RunOne(const std::string& url, const std::string& folder, const std::wstring& id) {
  testsupport::RecordingWindow window;
  CDownloadPPTXTask task;
  task.SetNotifyWindow(&window);
  task.SetTaskInfo(id, L"big.pptx", os::FromUtf8(url));
  task.Run();
  std::error_code ec;
  return fs::file_size(folder + "/" + os::ToUtf8(id) + "@big.pptx", ec) == kBigBytes;
}

// Seconds to finish the big template: resumed from half, and from scratch.
bool MeasureResume(const std::string& base, double& resumed, double& scratch) {
  testsupport::TempDir dl("quenda-bench-resume");
  CConfigMgr::Instance().SetDownloadDir(dl.wpath());
  resumed = scratch = 1e9;
  for (int round = 0; round < 3; ++round) {
    const std::string n = std::to_string(round);
    const std::string cutUrl = base + "/cut/" + n + ".pptx";
    if (RunOne(cutUrl, dl.path(), L"c" + os::FromUtf8(n))) return false;  // it was to break off
    auto t0 = Clock::now();
    if (!RunOne(cutUrl, dl.path(), L"c" + os::FromUtf8(n))) return false;
    resumed = std::min(resumed, std::chrono::duration<double>(Clock::now() - t0).count());
    t0 = Clock::now();
    if (!RunOne(base + "/whole/" + n + ".pptx", dl.path(), L"w" + os::FromUtf8(n))) return false;
    scratch = std::min(scratch, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return true;
}

int Client(const std::string& base) {
  testsupport::TempDir app("quenda-bench-app");
  os::SetExecutablePathForTesting(app.wpath() + L"/quenda");
  CThreadMgr mgr;

  // Alternate the two so that neither always runs on a warmer machine; keep the best.
  Cost best[2] = {{1e9, 1e9}, {1e9, 1e9}};
  for (int round = 0; round < kRounds; ++round) {
    Cost q, c;
    if (!RunQuenda(mgr, base, q)) {
      std::printf("quenda: downloads did not all arrive\n");
      return 1;
    }
    if (!RunCurl(base, c)) {
      std::printf("curl: downloads did not all arrive\n");
      return 1;
    }
    best[0] = {std::min(best[0].seconds, q.seconds), std::min(best[0].cpuSeconds, q.cpuSeconds)};
    best[1] = {std::min(best[1].seconds, c.seconds), std::min(best[1].cpuSeconds, c.cpuSeconds)};
  }
  const char* names[2] = {"quenda", "curl"};
  for (int i = 0; i < 2; ++i)
    std::printf("%-6s  %8.1f MiB/s  %7.3f ms CPU/MiB  (%d x %zu MiB, best of %d)\n", names[i],
                kTotalMiB / best[i].seconds, best[i].cpuSeconds * 1000 / kTotalMiB, kFiles,
                kFileBytes >> 20, kRounds);
  std::printf("throughput quenda/curl: %.2fx (aim >= 0.95)\n", best[1].seconds / best[0].seconds);
  std::printf("CPU per MiB quenda/curl: %.2fx (aim <= 1.00)\n",
              best[0].cpuSeconds / best[1].cpuSeconds);

  double resumed = 0, scratch = 0;
  if (!MeasureResume(base, resumed, scratch)) {
    std::printf("resume: the 64 MiB download did not arrive as expected\n");
    return 1;
  }
  std::printf("64 MiB interrupted at half: resumed %.3f s, from scratch %.3f s (best of 3)\n",
              resumed, scratch);
  std::printf("resume/scratch: %.2fx (aim about 0.5)\n", resumed / scratch);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve" && argc == 3) return Serve(argv[2]);
  if (mode == "client" && argc == 3) return Client(argv[2]);
  std::fprintf(stderr, "usage: %s serve <port-file> | client <base-url>\n", argv[0]);
  return 2;
}
