/*
 * Starts the demo service binary with posix_spawn, with its stdout (and, for one-shot runs, its
 * stderr) sent into pipes that the parent reads. DemoProcess adds "--port 0", reads stdout up to
 * the first newline, and parses the "listening on <url>" line into a base URL and a port. It keeps
 * the pid and the read end until Stop sends SIGTERM and reaps the child. RunToExit instead drains
 * both pipes with poll until both close or the deadline passes, kills the child if it is still
 * writing, and reaps it for its exit code. Both paths share one 60-second limit and WaitExit.
 */
#include "demo_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

extern char** environ;

namespace demotest {
namespace {

// One time limit, in milliseconds, for both the startup line and a whole run to exit.
constexpr int kPatienceMs = 60000;

// Pid and parent-side read ends of a spawned child; err stays -1 when stderr is not captured.
struct Spawned {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

Spawned Spawn(const std::vector<std::string>& args, bool captureErr) {
  // errPipe starts as {-1, -1}, so without capture s.err receives -1 at the end.
  int outPipe[2], errPipe[2] = {-1, -1};
  // Both pipes are close-on-exec, so the child keeps only the ends that dup2 places on 1 and 2.
  if (pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (captureErr && pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  if (captureErr) posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  // The program path is also argv[0]; argv points into `all`, which must outlive the posix_spawn
  // call.
  std::vector<std::string> all = {QUENDA_DEMO_SERVICE};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  Spawned s;
  const int rc = posix_spawn(&s.pid, QUENDA_DEMO_SERVICE, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The write ends are closed in the parent so its reads see end-of-file once the child exits.
  close(outPipe[1]);
  if (captureErr) close(errPipe[1]);
  if (rc != 0) {
    close(outPipe[0]);
    if (captureErr) close(errPipe[0]);
    throw std::runtime_error("cannot start " QUENDA_DEMO_SERVICE);
  }
  s.out = outPipe[0];
  s.err = errPipe[0];
  return s;
}

// Retries waitpid until it succeeds, for example after an interrupting signal, and maps a death by
// signal to -1.
int WaitExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using Clock = std::chrono::steady_clock;

// Clamps to zero after the deadline, so poll gets 0 (return at once) and never a negative value,
// which would mean wait forever.
int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

DemoProcess::DemoProcess(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"--port", "0"};
  all.insert(all.end(), args.begin(), args.end());
  // stderr is not captured here, so the service's own messages go to the test's stderr.
  Spawned s = Spawn(all, false);
  pid_ = s.pid;
  out_ = s.out;

  // Read up to the end of the first line; the program prints it once it is listening.
  std::string line;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kPatienceMs);
  // Stops at a newline, a timeout, a poll error, end-of-file or a read error; any bytes read past
  // the first newline are ignored.
  while (line.find('\n') == std::string::npos) {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, RemainingMs(deadline)) <= 0) break;
    char buf[256];
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  const std::string prefix = "listening on ";
  const size_t colon = line.rfind(':', line.find('\n'));
  if (line.rfind(prefix, 0) != 0 || colon == std::string::npos) {
    // Stop reaps the child and closes out_ here because the destructor does not run when a
    // constructor throws.
    Stop();
    throw std::runtime_error("the demo service did not start: \"" + line + "\"");
  }
  baseUrl_ = line.substr(prefix.size(), line.find('\n') - prefix.size());
  port_ = std::stoi(line.substr(colon + 1));
}

DemoProcess::~DemoProcess() { Stop(); }

int DemoProcess::Stop() {
  // Once stopped, it returns -1, so a later call or the destructor after an explicit Stop does
  // nothing.
  if (pid_ < 0) return -1;
  kill(pid_, SIGTERM);
  const int status = WaitExit(pid_);
  pid_ = -1;
  close(out_);
  out_ = -1;
  return status;
}

// Output is read while waiting, so the child cannot block on a full pipe before it exits.
ExitResult RunToExit(const std::vector<std::string>& args) {
  Spawned s = Spawn(args, true);
  ExitResult r;
  std::string* sinks[2] = {&r.out, &r.err};
  pollfd fds[2] = {{s.out, POLLIN, 0}, {s.err, POLLIN, 0}};
  const auto deadline = Clock::now() + std::chrono::milliseconds(kPatienceMs);
  // Counts pipes still open; a read of zero or less closes that pipe and sets its fd to -1, which
  // poll then ignores.
  int open = 2;
  while (open > 0 && RemainingMs(deadline) > 0) {
    if (poll(fds, 2, RemainingMs(deadline)) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP is accepted too, so the end-of-file after the child's last write reaches the read
      // that closes the pipe.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  if (open > 0) kill(s.pid, SIGKILL);  // still running after a minute: a failure either way
  // Closes whatever the loop left open, then reaps; after SIGKILL, WaitExit returns -1.
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  r.status = WaitExit(s.pid);
  return r;
}

}  // namespace demotest
