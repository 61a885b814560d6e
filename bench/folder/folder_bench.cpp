// Listing and measuring a download folder of 10,000 templates, next to find(1) doing the
// same walk (names with an "@", their sizes) on the same folder.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/config_mgr.h"
#include "platform/os/os.h"

namespace {

namespace fs = std::filesystem;
constexpr int kFiles = 10000;
// Odd so that MedianMs has a single middle value: of 21 sorted times it returns the 11th (index
// 10).
constexpr int kRuns = 21;

// Calls fn once untimed, then times kRuns more calls and returns the median in milliseconds, so
// one slow outlier cannot move the result.
double MedianMs(const std::function<void()>& fn) {
  fn();  // warm the caches
  std::vector<double> ms;
  for (int i = 0; i < kRuns; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

void RunFind(const std::string& dir, int64_t& total) {
  // Only top-level entries whose name holds an "@" are matched; %s prints each one's size in bytes
  // on its own line, and the loop below sums them.
  const std::string cmd = "find '" + dir + "' -maxdepth 1 -name '*@*' -printf '%s\\n'";
  FILE* p = popen(cmd.c_str(), "r");
  // If the command cannot be started, total keeps whatever value the caller passed in.
  if (!p) return;
  char line[64];
  total = 0;
  while (fgets(line, sizeof line, p)) total += atoll(line);
  pclose(p);
}

}  // namespace

int main() {
  std::string root = (fs::temp_directory_path() / "quenda-bench-XXXXXX").string();
  if (!mkdtemp(root.data())) return 0;
  const std::string app = root + "/app", dl = root + "/downloads";
  fs::create_directories(app);
  fs::create_directories(dl);
  os::SetExecutablePathForTesting(os::FromUtf8(app + "/quenda"));
  CConfigMgr& cfg = CConfigMgr::Instance();
  cfg.SetDownloadDir(os::FromUtf8(dl));

  for (int i = 0; i < kFiles; ++i) {
    const std::string name = dl + "/" + std::to_string(100000 + i) + "@template " + std::to_string(i) + ".pptx";
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A file that cannot be created is skipped, so the listed count may come out below kFiles.
    if (fd < 0) continue;
    // Each file gets its own size, 1000 + 37·i bytes: file 0 is 1000 bytes and file 9999 is
    // 370963, so all 10,000 come to 1,859,815,000 bytes.
    if (ftruncate(fd, 1000 + i * 37) != 0) perror("ftruncate");
    close(fd);
  }

  size_t listed = 0;
  const double findFiles = MedianMs([&] {
    std::vector<DownloadFileInfo> list;
    cfg.FindDownloadFiles(list, L"*.*");
    listed = list.size();
  });
  int64_t size = 0;
  const double cacheSize = MedianMs([&] { size = cfg.GetCacheSize(); });
  int64_t findTotal = 0;
  // The timing includes starting the shell and find, and both folder calls are compared against
  // this same figure.
  const double find = MedianMs([&] { RunFind(dl, findTotal); });

  std::printf("folder of %d downloaded files (listed %zu, %lld bytes; find: %lld bytes)\n", kFiles,
              listed, static_cast<long long>(size), static_cast<long long>(findTotal));
  std::printf("  %-20s %8.2f ms   find %8.2f ms   ratio %.2f\n", "FindDownloadFiles", findFiles,
              find, findFiles / find);
  std::printf("  %-20s %8.2f ms   find %8.2f ms   ratio %.2f\n", "GetCacheSize", cacheSize, find,
              cacheSize / find);
  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing at exit.
  fs::remove_all(root, ec);
  return 0;
}
