/*
 * A fixed set of worker threads takes tasks from one shared list. AddTask appends a task under
 * m_taskLock and counts one unit of work under m_waitLock. Each worker waits for work or stop,
 * claims the first waiting task by setting its state to 1, runs it, and FinishTask removes it and
 * sets state 0, which disposes of it. Shutdown stops new claims, asks running tasks to stop, joins
 * the workers and disposes of tasks never taken. A pool starts only once and cannot start again
 * after Shutdown.
 */
#include "download/thread_pool.h"

#include <algorithm>
#include <system_error>

#include "download/lib_thread_task.h"

void CSyncEvent::Set() {
  std::lock_guard<std::mutex> g(m_lock);
  m_bSignalled = true;
}

bool CSyncEvent::IsSet() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_bSignalled;
}

// Shutdown returns at once on a pool never started or already shut down, so a second call changes
// nothing.
CThreadPool::~CThreadPool() { Shutdown(); }

int CThreadPool::Start(int threadCount) {
  // A count of zero or less creates no thread and leaves the pool unstarted, so AddTask keeps
  // refusing.
  if (threadCount <= 0) return 0;
  {
    std::lock_guard<std::mutex> g(m_taskLock);
    if (m_bStarted || m_bShutDown) return 0;
  }
  m_nLiveWorkers.store(0);
  m_nRunningTasks.store(0);
  {
    std::lock_guard<std::mutex> g(m_workerLock);
    for (int i = 0; i < threadCount; ++i) {
      auto* info = new WorkerInfo;
      info->pPool = this;
      try {
        info->hThread = std::thread(&CThreadPool::WorkerRoutine, info);
      } catch (const std::system_error&) {
        // The pool runs with the workers it could get.
        delete info;
        continue;
      }
      m_workers.push_back(info);
    }
  }
  std::lock_guard<std::mutex> g(m_taskLock);
  // The flag is set only after the workers exist; until then AddTask refuses every task.
  m_bStarted = true;
  return 1;
}

int CThreadPool::AddTask(CLibThreadTask* task) {
  if (!task) return 0;
  {
    std::lock_guard<std::mutex> g(m_taskLock);
    if (!m_bStarted) return 0;
    m_tasks.push_back(task);
  }
  {
    std::lock_guard<std::mutex> g(m_waitLock);
    // There is one unit of work per added task, so each addition wakes exactly one waiting worker.
    ++m_nWorkCount;
  }
  m_waitCond.notify_one();
  return 1;
}

void CThreadPool::Shutdown() {
  {
    std::lock_guard<std::mutex> g(m_taskLock);
    if (!m_bStarted) return;
    // Workers take tasks under this lock and check the flag, so from here on nothing
    // new starts and the tasks asked to stop are all the running ones.
    m_bStarted = false;
    m_bShutDown = true;
    for (CLibThreadTask* t : m_tasks)
      if (t && t->GetState() == 1) t->Stop();
  }
  {
    std::lock_guard<std::mutex> g(m_waitLock);
    // The flag is set under the wait lock, so a worker between its check and its sleep cannot miss
    // this wake-up.
    m_bStopSignalled = true;
  }
  m_waitCond.notify_all();
  {
    std::lock_guard<std::mutex> g(m_workerLock);
    for (WorkerInfo* w : m_workers) {
      if (w->hThread.get_id() == std::this_thread::get_id())
        w->hThread.detach();  // a task ending the process from its own worker
      else if (w->hThread.joinable())
        w->hThread.join();
      delete w;
    }
    m_workers.clear();
  }
  // No worker is left: the tasks that never ran are disposed of as if they had.
  std::lock_guard<std::mutex> g(m_taskLock);
  for (CLibThreadTask* t : m_tasks)
    if (t) t->SetState(0);
  m_tasks.clear();
}

bool CThreadPool::IsStarted() {
  std::lock_guard<std::mutex> g(m_taskLock);
  return m_bStarted;
}

size_t CThreadPool::GetTaskCount() {
  std::lock_guard<std::mutex> g(m_taskLock);
  return m_tasks.size();
}

bool CThreadPool::WaitForStopOrWork() {
  std::unique_lock<std::mutex> g(m_waitLock);
  // A stop wins over queued work: the worker then leaves its loop even if tasks remain.
  m_waitCond.wait(g, [this] { return m_bStopSignalled || m_nWorkCount > 0; });
  if (m_bStopSignalled) return false;
  --m_nWorkCount;
  return true;
}

CLibThreadTask* CThreadPool::TakeFirstWaitingTask() {
  std::lock_guard<std::mutex> g(m_taskLock);
  // After Shutdown no task is handed out, even if work is still counted.
  if (!m_bStarted) return nullptr;
  for (CLibThreadTask* t : m_tasks) {
    if (t && t->GetState() == 0) {
      // The state changes under m_taskLock, so no second worker takes this task, and Shutdown sees
      // it as running.
      t->SetState(1);
      return t;
    }
  }
  return nullptr;
}

void CThreadPool::FinishTask(CLibThreadTask* task) {
  std::lock_guard<std::mutex> g(m_taskLock);
  auto it = std::find(m_tasks.begin(), m_tasks.end(), task);
  if (it != m_tasks.end()) {
    m_tasks.erase(it);
    m_taskDoneEvent.Set();
  }
  // A task that owns itself is deleted here, so the pointer is not used after this line.
  task->SetState(0);  // disposes of the task
}

int CThreadPool::WorkerRoutine(WorkerInfo* info) {
  if (!info || !info->pPool) return 0;
  CThreadPool* pool = info->pPool;
  pool->m_nLiveWorkers.fetch_add(1);
  while (pool->WaitForStopOrWork()) {
    CLibThreadTask* task = pool->TakeFirstWaitingTask();
    // This is empty when the pool stopped between the wake-up and the claim; the worker goes back
    // to waiting.
    if (!task) continue;
    pool->m_nRunningTasks.fetch_add(1);
    task->Run();
    pool->FinishTask(task);
    pool->m_nRunningTasks.fetch_sub(1);
  }
  // fetch_sub returns the count before the decrement, so the last worker to leave sees zero and
  // sets the event.
  if (pool->m_nLiveWorkers.fetch_sub(1) - 1 <= 0) pool->m_allStoppedEvent.Set();
  return 0;
}
