// The update hand-off against a loopback service, with a real application folder, a real
// current folder and a real updater program (a script that leaves a note).
#include "ui/update_handoff.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/os/os.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace {
namespace fs = std::filesystem;
using testsupport::ReadTextFile;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::TestServer;
using testsupport::WriteTextFile;

class UpdateHandOff : public testing::Test {
 protected:
  void SetUp() override {
    os::SetExecutablePathForTesting(app_.wpath() + L"/quenda");
    previous_ = fs::current_path();
    fs::current_path(work_.path());
    installer_ = TestServer::PatternBody(100 * 1024, 31);
  }
  void TearDown() override {
    fs::current_path(previous_);
    os::SetExecutablePathForTesting(L"");
  }
  void Serve(const std::string& verdict, int status = 200) {
    server_.ServePost("/soft/version", verdict, status).Serve("/soft/Setup.exe", installer_);
    server_.Start();
  }
  // An updater that notes that it ran, in `folder`.
  std::string PutUpdater(const std::string& folder) {
    const std::string note = folder + "/updater-ran";
    const std::string path = folder + "/updateQuenda.exe";
    WriteTextFile(path, "#!/bin/sh\necho ran > '" + note + ".part' && mv '" + note + ".part' '" +
                            note + "'\n");
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
    return note;
  }
  static bool WaitForFile(const std::string& path) {
    // The updater runs detached; its note is the only sign. Looked for now and then,
    // with a generous bound.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(path)) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  TempDir app_{"quenda-app"};
  TempDir work_{"quenda-work"};
  TempDir elsewhere_{"quenda-path"};
  fs::path previous_;
  std::string installer_;
  TestServer server_;
};

TEST_F(UpdateHandOff, UpdaterBesideTheExecutableTakesOverAWholeInstaller) {
  Serve("0");
  const std::string note = PutUpdater(app_.path());
  // A link planted under the installer's name is replaced, not written through.
  const std::string outside = elsewhere_.file("outside");
  WriteTextFile(outside, "precious");
  fs::create_symlink(outside, work_.file("setup.exe"));
  ScopedEnv host("QUENDA_SERVICE_HOST", server_.base());

  EXPECT_TRUE(ui::RunUpdateHandOff());
  EXPECT_TRUE(WaitForFile(note));
  EXPECT_EQ(ReadTextFile(outside), "precious");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(work_.file("setup.exe"))));
  EXPECT_EQ(ReadTextFile(work_.file("setup.exe")), installer_);
}

TEST_F(UpdateHandOff, WithoutItsOwnUpdaterTheClientStartsNormally) {
  Serve("0");
  // Updaters elsewhere are nobody's to trust: the current folder and PATH.
  const std::string inCurrent = PutUpdater(work_.path());
  const std::string onPath = PutUpdater(elsewhere_.path());
  ScopedEnv path("PATH", elsewhere_.path() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : ""));
  ScopedEnv host("QUENDA_SERVICE_HOST", server_.base());

  EXPECT_EQ(ui::LocateUpdater(), L"");
  EXPECT_FALSE(ui::RunUpdateHandOff());
  EXPECT_EQ(server_.CountRequests("/soft/Setup.exe"), 0u) << "nobody would install it";
  EXPECT_FALSE(fs::exists(inCurrent));
  EXPECT_FALSE(fs::exists(onPath));
}

TEST_F(UpdateHandOff, AnErrorPageIsNoVerdict) {
  Serve("0", 503);
  const std::string note = PutUpdater(app_.path());
  ScopedEnv host("QUENDA_SERVICE_HOST", server_.base());
  EXPECT_FALSE(ui::RunUpdateHandOff());
  EXPECT_EQ(server_.CountRequests("/soft/Setup.exe"), 0u);
  EXPECT_FALSE(fs::exists(work_.file("setup.exe")));
}

}  // namespace
