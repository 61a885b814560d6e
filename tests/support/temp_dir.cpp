/*
 * A temporary folder that is removed with its contents on destruction, binary whole-file write and
 * read helpers, and an environment-variable override that puts the previous state back.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/os/os.h"

namespace testsupport {
namespace fs = std::filesystem;

TempDir::TempDir(const std::string& prefix) {
  std::string tmpl = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  fs::remove_all(path_, ec);
}

std::wstring TempDir::wpath() const { return os::FromUtf8(path_); }

void WriteTextFile(const std::string& path, const std::string& text) {
  // Missing parent folders are created, so callers may name nested paths.
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

std::string ReadTextFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

ScopedEnv::ScopedEnv(const std::string& name, const std::string& value) : name_(name) {
  // Whether the variable existed is remembered, so that the destructor unsets it instead of
  // setting it to an empty value.
  if (const char* v = std::getenv(name.c_str())) {
    had_ = true;
    old_ = v;
  }
  setenv(name.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (had_)
    setenv(name_.c_str(), old_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

}  // namespace testsupport
