// A private X display for tests that show real windows: an Xvfb server on a display
// number it picks itself, ready when the constructor returns, stopped by the destructor.
// DISPLAY points at it for the rest of the process (and the processes it starts).
#pragma once

#include <string>

namespace testsupport {

class XvfbDisplay {
 public:
  // Throws std::runtime_error when the server cannot be started. With
  // `endWithLastClient` the server is not stopped by the destructor but ends by itself
  // once its last client has gone: for processes whose toolkit and engine threads keep
  // talking to the display until the process exits (stopping the server under them
  // takes the process down).
  explicit XvfbDisplay(int width = 1280, int height = 1024, bool endWithLastClient = false);
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  // ":<n>"
  const std::string& display() const { return display_; }

 private:
  int pid_ = -1;
  bool endWithLastClient_ = false;
  std::string display_;
};

}  // namespace testsupport
