#include "download/thread_mgr.h"

#include <memory>

#include "app/config_mgr.h"
#include "download/download_pptx_task.h"

CThreadMgr& CThreadMgr::Instance() {
  static CThreadMgr mgr;
  return mgr;
}

CThreadMgr::CThreadMgr() {
  // Statics are destroyed in the reverse order of their construction. The workers use
  // the settings store and the window registry, so both are made before this manager
  // is complete and therefore outlive the workers it joins on its way out. (Taking a
  // null handle out of the registry touches all of the registry and changes nothing.)
  CConfigMgr::Instance();
  winlib::UnregisterWindow(nullptr);
}

CThreadMgr::~CThreadMgr() { m_threadPool.Shutdown(); }

int CThreadMgr::Start(winlib::HWND hMainWnd) {
  m_hMainWnd.store(hMainWnd);
  return m_threadPool.Start(kWorkerCount);
}

void CThreadMgr::AddDownloadTask(const std::wstring& id, const std::wstring& fileName,
                                 const std::wstring& url) {
  const std::wstring key = id + L"@" + fileName;
  {
    std::lock_guard<std::mutex> g(m_pendingLock);
    if (!m_pending.insert(key).second) return;
  }
  auto task = std::make_unique<CDownloadPPTXTask>();
  task->SetOnDone([this, key] {
    std::lock_guard<std::mutex> g(m_pendingLock);
    m_pending.erase(key);
  });
  task->SetNotifyWindow(m_hMainWnd.load());
  task->SetTaskInfo(id, fileName, url);
  if (m_threadPool.AddTask(task.get())) task.release();  // the pool owns it now
}
