// Runs the built demo service as a child process on a free loopback port, the way the
// end-to-end tests and a person at a terminal use it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace demotest {

class DemoProcess {
 public:
  // Starts "quenda-demo-service --port 0 <args>" and waits for its "listening on" line.
  // Throws std::runtime_error when the program exits or says nothing within a minute.
  explicit DemoProcess(const std::vector<std::string>& args = {});
  ~DemoProcess();
  DemoProcess(const DemoProcess&) = delete;
  DemoProcess& operator=(const DemoProcess&) = delete;

  const std::string& baseUrl() const { return baseUrl_; }
  int port() const { return port_; }

  // Sends SIGTERM and returns the exit status (or -1 if it did not exit normally).
  int Stop();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int port_ = 0;
  std::string baseUrl_;
};

struct ExitResult {
  int status = -1;  // exit code; -1 when killed or not started
  std::string out;
  std::string err;
};

// Runs the program with `args` to its end (at most a minute) and collects what it printed.
ExitResult RunToExit(const std::vector<std::string>& args);

}  // namespace demotest
