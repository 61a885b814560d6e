// The process's download workers: started once by the main window, fed by the browser
// command dispatcher.
#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <string>

#include "download/thread_pool.h"
#include "platform/winlib/message.h"

class CThreadMgr {
 public:
  // The process-wide manager. It lives until the process exits; its destruction stops
  // and joins the workers before anything they use goes away.
  static CThreadMgr& Instance();

  CThreadMgr();
  virtual ~CThreadMgr();
  CThreadMgr(const CThreadMgr&) = delete;
  CThreadMgr& operator=(const CThreadMgr&) = delete;

  // Remembers the window that is told about finished downloads and starts five workers.
  // The result is the pool's Start.
  int Start(winlib::HWND hMainWnd);

  // Queues the download of one template; the task is freed if the pool refuses it. A
  // template that is queued or being downloaded already is not queued again: one
  // template, one outcome.
  void AddDownloadTask(const std::wstring& id, const std::wstring& fileName,
                       const std::wstring& url);

  CThreadPool& GetThreadPool() { return m_threadPool; }

  static constexpr int kWorkerCount = 5;

 private:
  std::atomic<winlib::HWND> m_hMainWnd{nullptr};
  // "<id>@<fileName>" of every task that exists; before the pool, so it outlives the
  // tasks the pool frees on its way out.
  std::mutex m_pendingLock;
  std::set<std::wstring> m_pending;
  CThreadPool m_threadPool;
};
