// The base of every task the worker pool runs.
#pragma once

#include <atomic>

class CLibThreadTask {
 public:
  CLibThreadTask() = default;
  virtual ~CLibThreadTask() = default;
  CLibThreadTask(const CLibThreadTask&) = delete;
  CLibThreadTask& operator=(const CLibThreadTask&) = delete;

  // 0: waiting or finished; 1: taken by a worker.
  virtual int GetState();
  // Going back to 0 means the task has run: it is disposed of at once.
  virtual void SetState(int state);
  // The work. The pool ignores the result.
  virtual int Run();
  // Asks a running task to end early.
  virtual int Stop();
  // Called once the task has run; a task that owns itself frees itself here.
  virtual void Dispose();

 private:
  std::atomic<int> m_nState{0};
};
