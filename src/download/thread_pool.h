// A fixed set of worker threads running queued tasks, first queued first started.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

class CLibThreadTask;
class CThreadPool;

// An event as the workers use it: once set it stays set (a manual-reset event that
// nobody resets, or an auto-reset one that nobody waits for).
class CSyncEvent {
 public:
  void Set();
  bool IsSet();

 private:
  std::mutex m_lock;
  bool m_bSignalled = false;
};

// One per created worker thread; the thread's start argument.
struct WorkerInfo {
  std::thread hThread;
  CThreadPool* pPool = nullptr;
};

class CThreadPool {
 public:
  CThreadPool() = default;
  // Stops the workers, waits for them and disposes of the tasks that never ran.
  ~CThreadPool();
  CThreadPool(const CThreadPool&) = delete;
  CThreadPool& operator=(const CThreadPool&) = delete;

  // Starts threadCount workers. 1 on success; 0 when threadCount is not positive or the
  // pool was started before (nothing changes then).
  int Start(int threadCount);
  // Queues a task; the pool owns it from here on and disposes of it once it has run.
  // 0 (nothing queued, the caller keeps the task) when the pool is not started or the
  // task is null.
  int AddTask(CLibThreadTask* task);

  // The orderly end: no task is started any more, running tasks are asked to stop, the
  // workers are waited for, and tasks that never ran are disposed of. The pool then
  // refuses new tasks and cannot be started again.
  void Shutdown();

  bool IsStarted();
  int GetLiveWorkerCount() const { return m_nLiveWorkers.load(); }
  int GetRunningTaskCount() const { return m_nRunningTasks.load(); }
  size_t GetTaskCount();

 private:
  static int WorkerRoutine(WorkerInfo* info);
  // Blocks until there is work (true) or the pool stops (false); stop wins.
  bool WaitForStopOrWork();
  CLibThreadTask* TakeFirstWaitingTask();
  void FinishTask(CLibThreadTask* task);

  std::vector<WorkerInfo*> m_workers;
  std::vector<CLibThreadTask*> m_tasks;  // queue order; running tasks stay listed
  std::mutex m_workerLock;
  std::mutex m_taskLock;  // the task list and every task's state change

  // The work semaphore (one count per queued task) and the stop event, waited for
  // together.
  std::mutex m_waitLock;
  std::condition_variable m_waitCond;
  long m_nWorkCount = 0;
  bool m_bStopSignalled = false;

  CSyncEvent m_taskDoneEvent;
  CSyncEvent m_allStoppedEvent;
  std::atomic<int> m_nLiveWorkers{0};
  std::atomic<int> m_nRunningTasks{0};
  bool m_bStarted = false;   // under m_taskLock
  bool m_bShutDown = false;  // under m_taskLock
};
