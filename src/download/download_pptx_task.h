// One template download: opens the template if it is already in the download folder,
// otherwise fetches it and tells the main window: WM_DOWNLOAD_PROGRESS while it comes,
// then WM_DOWNLOAD_FINISHED once the file is in place, or WM_DOWNLOAD_FAILED when it
// ends without one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "download/lib_thread_task.h"
#include "download/messages.h"
#include "platform/winlib/message.h"

// Settings key: the largest template, in MiB, that a download may bring.
inline constexpr wchar_t kKeyMaxDownloadMiB[] = L"MaxDownloadMiB";
inline constexpr int kDefaultMaxDownloadMiB = 4096;
// An ETag or a date; anything longer is not kept, and that download cannot be resumed.
inline constexpr size_t kMaxValidatorBytes = 1024;

class CDownloadPPTXTask : public CLibThreadTask {
 public:
  CDownloadPPTXTask() = default;
  ~CDownloadPPTXTask() override;  // runs the hook given to SetOnDone

  void SetNotifyWindow(winlib::HWND hWnd) { m_hNotifyWnd = hWnd; }
  void SetTaskInfo(const std::wstring& id, const std::wstring& fileName,
                   const std::wstring& url);
  // Called when the task is gone, whether it ran or was never queued.
  void SetOnDone(std::function<void()> onDone) { m_onDone = std::move(onDone); }

  int Run() override;   // always 0
  int Stop() override;  // the running transfer ends at its next progress report
  void Dispose() override;  // deletes the task

  // A name part from the page may not leave the download folder or hide in a control
  // character: no separators, not "." or "..", no control characters. Empty is fine.
  static bool IsSafeNamePart(const std::wstring& part);

 private:
  void PostEvent(winlib::UINT msg, DownloadEvent event);
  void Fail(const std::wstring& reason);
  // Passed on at most about four times a second, and always when `last`.
  void Progress(uint64_t received, int64_t total, bool last);

  winlib::HWND m_hNotifyWnd = nullptr;
  std::function<void()> m_onDone;
  std::chrono::steady_clock::time_point m_lastProgress{};
  uint64_t m_lastReceived = 0;
  std::atomic<int> m_nCancel{0};
  std::wstring m_sId;
  std::wstring m_sFileName;
  std::wstring m_sUrl;
};
