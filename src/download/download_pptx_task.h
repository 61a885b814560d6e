// One template download: opens the template if it is already in the download folder,
// otherwise fetches it and tells the main window with WM_DOWNLOAD_FINISHED.
#pragma once

#include <atomic>
#include <string>

#include "download/lib_thread_task.h"
#include "download/messages.h"
#include "platform/winlib/message.h"

class CDownloadPPTXTask : public CLibThreadTask {
 public:
  CDownloadPPTXTask() = default;
  ~CDownloadPPTXTask() override = default;

  void SetNotifyWindow(winlib::HWND hWnd) { m_hNotifyWnd = hWnd; }
  void SetTaskInfo(const std::wstring& id, const std::wstring& fileName,
                   const std::wstring& url);

  int Run() override;   // always 0
  int Stop() override;  // the running transfer ends at its next progress report
  void Dispose() override;  // deletes the task

  // A name part from the page may not leave the download folder or hide in a control
  // character: no separators, not "." or "..", no control characters. Empty is fine.
  static bool IsSafeNamePart(const std::wstring& part);

 private:
  winlib::HWND m_hNotifyWnd = nullptr;
  std::atomic<int> m_nCancel{0};
  std::wstring m_sId;
  std::wstring m_sFileName;
  std::wstring m_sUrl;
};
