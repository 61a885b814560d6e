// A local stand-in for the template service: the start page, its assets, the template files,
// the version query and the installer, all on one loopback address.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace demo {

struct Options {
  std::string host = "127.0.0.1";
  int port = 18080;               // 0: any free port
  std::string versionReply = "1";  // "1" means the client is current
  int versionStatus = 200;
  std::string filesDir;           // empty: templates live in memory only
  size_t rateKiB = 0;             // 0: template files go out at full speed
  bool verbose = false;
};

// Parses the command line. On a bad argument returns nullopt and fills `error`;
// `--help` returns nullopt with an empty error.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string* error);
std::string Usage();

class DemoService {
 public:
  explicit DemoService(Options options);
  ~DemoService();
  DemoService(const DemoService&) = delete;
  DemoService& operator=(const DemoService&) = delete;

  // Builds (or loads) the template files and binds the listening socket.
  bool Prepare(std::string* error);
  int Port() const;
  std::string BaseUrl() const;

  // Serves until Stop() is called from another thread.
  void Run();
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace demo
