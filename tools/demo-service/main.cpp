// quenda-demo-service: serves the start page, the template files, the version query and the
// installer on loopback, so the client can be tried and tested without the real service.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "demo_service.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  const auto options = demo::ParseOptions(args, &error);
  if (!options) {
    if (error.empty()) {
      std::fputs(demo::Usage().c_str(), stdout);
      return 0;
    }
    std::fprintf(stderr, "quenda-demo-service: %s\n\n%s", error.c_str(), demo::Usage().c_str());
    return 2;
  }

  // Termination signals are taken by one thread with sigwait, so that stopping the server
  // happens in ordinary code rather than in a signal handler. Blocked before any thread starts.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  demo::DemoService service(*options);
  if (!service.Prepare(&error)) {
    std::fprintf(stderr, "quenda-demo-service: %s\n", error.c_str());
    return 1;
  }
  std::thread waiter([&service, signals] {
    int received = 0;
    sigwait(&signals, &received);
    service.Stop();
  });
  waiter.detach();

  std::printf("listening on %s\n", service.BaseUrl().c_str());
  std::printf("start page: %s/mini/1-0-0-0-0-0-0.html?source=M-01\n", service.BaseUrl().c_str());
  std::fflush(stdout);
  service.Run();
  return 0;
}
