// A temporary application folder: the test binary plays the client whose executable
// sits in it, so config.ini and Downloads/ are looked for there.
#pragma once

#include <filesystem>
#include <string>

#include "platform/os/os.h"
#include "support/temp_dir.h"

namespace apptest {

class AppFolder {
 public:
  explicit AppFolder(const std::string& name = "app") {
    dir_ = root_.file(name);
    std::filesystem::create_directories(dir_);
    os::SetExecutablePathForTesting(os::FromUtf8(dir_ + "/quenda"));
  }
  ~AppFolder() { os::SetExecutablePathForTesting(L""); }
  AppFolder(const AppFolder&) = delete;
  AppFolder& operator=(const AppFolder&) = delete;

  const std::string& dir() const { return dir_; }  // no trailing separator
  std::string file(const std::string& rel) const { return dir_ + "/" + rel; }
  std::string exe() const { return file("quenda"); }
  const testsupport::TempDir& root() const { return root_; }

 private:
  testsupport::TempDir root_;
  std::string dir_;
};

}  // namespace apptest
