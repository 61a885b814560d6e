// What a recording window was told about downloads, in forms tests compare easily.
#pragma once

#include <string>
#include <vector>

#include "download/messages.h"
#include "platform/os/os.h"
#include "support/recording_window.h"

namespace downloadtest {

// "<id>: <reason>" of every failure told, in order.
inline std::vector<std::string> Failures(const testsupport::RecordingWindow& window) {
  std::vector<std::string> out;
  for (const auto& m : window.messages())
    if (m.msg == WM_DOWNLOAD_FAILED) {
      const auto* e = m.Value<DownloadEvent>();
      if (!e) continue;
      out.push_back(os::ToUtf8(e->id) + ": " + os::ToUtf8(e->reason));
    }
  return out;
}

inline std::vector<DownloadEvent> Progress(const testsupport::RecordingWindow& window) {
  std::vector<DownloadEvent> out;
  for (const auto& m : window.messages())
    if (m.msg == WM_DOWNLOAD_PROGRESS && m.Value<DownloadEvent>()) out.push_back(*m.Value<DownloadEvent>());
  return out;
}

}  // namespace downloadtest
