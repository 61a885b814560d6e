// A real default handler for "open with the desktop": a desktop entry in a private
// XDG_DATA_HOME whose program appends every URI it is started with to a file. Tests
// call the real os::ShellOpen (GIO) and then wait for what was actually launched.
//
// GIO reads the XDG folders once per process, so the recorder is process-wide and must
// be created before anything in the process asks GIO for an application: call
// ShellRecorder::Instance() at the start of the test (or in a test environment). It sets
// XDG_DATA_HOME and XDG_CONFIG_HOME for the rest of the process; child processes
// inherit them, so a client started by the test records into the same file.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

class ShellRecorder {
 public:
  static ShellRecorder& Instance();

  // Forgets what was recorded so far.
  void Clear();
  // The URIs recorded so far, one per launch, in the order the launches wrote them
  // (markers left out).
  std::vector<std::string> Recorded() const;
  // Waits until at least `count` launches were recorded or `timeout` passed, then
  // returns what was recorded.
  std::vector<std::string> WaitFor(size_t count,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Proves that nothing else is on its way: opens a marker address and waits for it.
  // Returns everything recorded apart from markers. Launches are separate processes, so
  // one requested before the marker has, in practice, written its line by then.
  std::vector<std::string> SettledRecords();

  // "file:///a%20b" -> "/a b"; other URIs come back unchanged.
  static std::string UriToPath(const std::string& uri);

  // Types and schemes the recorder is the default handler for.
  static const std::vector<std::string>& HandledTypes();
  const std::string& root() const { return root_; }
  const std::string& recordFile() const { return record_; }

 private:
  ShellRecorder();
  std::vector<std::string> RawLines() const;
  ~ShellRecorder();
  std::string root_;
  std::string record_;
  unsigned markers_ = 0;
};

}  // namespace testsupport
