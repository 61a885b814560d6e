// One template download in a process of its own, as the client's worker runs it, so that a
// test can kill it with SIGKILL halfway and start again.
//
//   download_worker <application folder> <id> <file name> <url>
#include <cstdio>
#include <string>

#include "download/download_pptx_task.h"
#include "download/messages.h"
#include "platform/os/os.h"
#include "support/recording_window.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <application folder> <id> <file name> <url>\n", argv[0]);
    return 2;
  }
  os::SetExecutablePathForTesting(os::FromUtf8(std::string(argv[1]) + "/quenda"));
  testsupport::RecordingWindow window;
  CDownloadPPTXTask task;
  task.SetNotifyWindow(&window);
  task.SetTaskInfo(os::FromUtf8(argv[2]), os::FromUtf8(argv[3]), os::FromUtf8(argv[4]));
  task.Run();
  return 0;
}
