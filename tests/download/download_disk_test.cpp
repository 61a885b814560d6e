// Downloads into a file system that fills up or turns read-only: a small tmpfs mounted for
// the test. Where mounting is not allowed the whole test is skipped (exit code 77).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/config_mgr.h"
#include "download/download_pptx_task.h"
#include "download/messages.h"
#include "platform/os/os.h"
#include "recorded_downloads.h"
#include "support/recording_window.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace {
namespace fs = std::filesystem;
using testsupport::RecordingWindow;
using testsupport::TempDir;
using testsupport::TestServer;

bool MountSmallFileSystem(const std::string& at) {
  return mount("quenda-test", at.c_str(), "tmpfs", 0, "size=1m") == 0;
}

uint64_t FreeBytes(const std::string& path) {
  struct statvfs vfs {};
  return statvfs(path.c_str(), &vfs) == 0 ? uint64_t{vfs.f_bavail} * vfs.f_frsize : 0;
}

class DiskTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MountSmallFileSystem(disk_.path()));
    os::SetExecutablePathForTesting(app_.wpath() + L"/quenda");
    CConfigMgr::Instance().SetDownloadDir(os::FromUtf8(dl_));
    fs::create_directory(dl_);
    empty_ = FreeBytes(disk_.path());
  }
  void TearDown() override {
    server_.Stop();  // nothing may hold a file on the mount any more
    umount2(dl_.c_str(), MNT_DETACH);
    umount2(disk_.path().c_str(), MNT_DETACH);
    os::SetExecutablePathForTesting(L"");
  }
  void RunTask(const std::wstring& id, const std::string& url) {
    CDownloadPPTXTask task;
    task.SetNotifyWindow(&window_);
    task.SetTaskInfo(id, L"a.pptx", os::FromUtf8(url));
    task.Run();
  }
  std::vector<std::string> Failures() const { return downloadtest::Failures(window_); }
  size_t Count(winlib::UINT msg) const {
    size_t n = 0;
    for (const auto& m : window_.messages()) n += m.msg == msg;
    return n;
  }
  size_t Progress() const { return downloadtest::Progress(window_).size(); }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dl_)) names.insert(e.path().filename().string());
    return names;
  }

  TempDir app_{"quenda-app"};
  TempDir disk_{"quenda-disk"};
  std::string dl_ = disk_.file("dl");
  uint64_t empty_ = 0;
  TestServer server_;
  RecordingWindow window_;
};

TEST_F(DiskTest, AFullDiskKeepsNothingAndIsReported) {
  // 2 MiB for a 1 MiB file system: announced, and streamed without a length.
  std::vector<std::string> chunks(32, TestServer::PatternBody(64 * 1024, 5));
  server_.Serve("/known", std::string(2 << 20, 'k')).Chunked("/unknown", chunks);
  server_.Start();

  RunTask(L"1", server_.url("/known"));
  EXPECT_EQ(Progress(), 0u) << "refused before the first byte";
  RunTask(L"2", server_.url("/unknown"));

  EXPECT_EQ(Failures(), (std::vector<std::string>{"1: disk full", "2: disk full"}));
  EXPECT_EQ(Count(WM_DOWNLOAD_FINISHED), 0u);
  EXPECT_TRUE(Names().empty());
  EXPECT_EQ(FreeBytes(disk_.path()), empty_) << "the disk does not stay full";

  // And a template that fits still arrives.
  server_.Stop();
  TestServer small;
  small.Serve("/small", "fits");
  small.Start();
  RunTask(L"3", small.url("/small"));
  EXPECT_EQ(Names(), std::set<std::string>{"3@a.pptx"});
  EXPECT_EQ(Count(WM_DOWNLOAD_FINISHED), 1u);
}

TEST_F(DiskTest, AReadOnlyFolderIsReported) {
  const std::string body = TestServer::PatternBody(256 * 1024, 6);
  server_.Serve("/t", body).PauseMidBody("/slow", body);
  server_.Start();
  // A read-only view of the folder over itself: the data already open stays writable,
  // as on a disk remounted read-only by the system, but no name can change.
  auto makeReadOnly = [&] {
    return mount(dl_.c_str(), dl_.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           mount(nullptr, dl_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  };

  // Turned read-only while the transfer runs.
  std::thread worker([&] { RunTask(L"1", server_.url("/slow")); });
  ASSERT_TRUE(server_.WaitForRequests(1));
  ASSERT_TRUE(window_.WaitUntil([](const auto& m) { return !m.empty(); })) << "no data came";
  ASSERT_TRUE(makeReadOnly());
  server_.Resume();
  worker.join();
  // Read-only from the start.
  RunTask(L"2", server_.url("/t"));

  EXPECT_EQ(Failures(), (std::vector<std::string>{"1: folder unusable", "2: folder unusable"}));
  EXPECT_EQ(Count(WM_DOWNLOAD_FINISHED), 0u);
  EXPECT_EQ(server_.CountRequests("/t"), 0u) << "nothing fetched that could not be kept";
  for (const std::string& name : Names()) EXPECT_EQ(name[0], '.') << name << " looks like a template";
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  TempDir probe("quenda-mount-probe");
  if (!MountSmallFileSystem(probe.path())) {
    std::printf("skipped: this machine does not let the test mount a small file system\n");
    return 77;
  }
  umount2(probe.path().c_str(), MNT_DETACH);
  return RUN_ALL_TESTS();
}
