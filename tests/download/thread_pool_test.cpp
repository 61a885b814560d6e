// The worker pool with tasks that block until the test lets them go.
#include "download/thread_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

#include "download/lib_thread_task.h"

namespace {

// What the tasks of one test did, in order.
struct TaskLog {
  // One mutex guards every field below and also each GateTask's stop_ flag, so the test reads
  // these vectors only while holding it.
  std::mutex lock;
  // Every change made by a task or by Release is followed by notify_all on this one variable, and
  // WaitFor re-checks its predicate on each wake.
  std::condition_variable changed;
  std::vector<int> taken;     // SetState(1), i.e. the order workers chose them
  std::vector<int> finished;  // Run returned
  std::vector<int> disposed;
  std::vector<int> stopped;
  std::set<int> released;
  // running counts the tasks inside Run at this moment; maxRunning keeps its peak, which the first
  // test expects to be 5 with five workers.
  int running = 0;
  int maxRunning = 0;

  // Returns false if the predicate still fails after 30 seconds, so a stuck pool fails an ASSERT
  // instead of hanging the run; the predicate is evaluated with the lock held.
  template <class Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, std::chrono::seconds(30), pred);
  }
  // An id may be released before its task exists; that task's Run then finds it in released and
  // returns at once.
  void Release(int id) {
    {
      std::lock_guard<std::mutex> g(lock);
      released.insert(id);
    }
    changed.notify_all();
  }
  static bool Has(const std::vector<int>& v, int id) {
    return std::find(v.begin(), v.end(), id) != v.end();
  }
};

// Runs until released or stopped; frees itself when disposed of.
class GateTask : public CLibThreadTask {
 public:
  GateTask(int id, TaskLog& log) : id_(id), log_(log) {}

  // Only state 1 is logged, under the shared lock, before the state is handed to the base class
  // unchanged.
  void SetState(int state) override {
    if (state == 1) {
      std::lock_guard<std::mutex> g(log_.lock);
      log_.taken.push_back(id_);
    }
    CLibThreadTask::SetState(state);
  }
  int Run() override {
    std::unique_lock<std::mutex> g(log_.lock);
    log_.running++;
    log_.maxRunning = std::max(log_.maxRunning, log_.running);
    log_.changed.notify_all();
    // Sleeps until this id is released or Stop has set stop_; the wait drops the lock, so other
    // tasks and the test can log meanwhile.
    log_.changed.wait(g, [&] { return log_.released.count(id_) || stop_; });
    log_.running--;
    log_.finished.push_back(id_);
    log_.changed.notify_all();
    return 0;
  }
  // stop_ is set under the lock that Run's wait predicate reads it with, and notify_all wakes
  // every waiter on the shared variable so this task's Run sees it.
  int Stop() override {
    std::lock_guard<std::mutex> g(log_.lock);
    stop_ = true;
    log_.stopped.push_back(id_);
    log_.changed.notify_all();
    return 0;
  }
  // The log entry is made while the object still exists; the TaskLog must outlive every task the
  // pool still holds, since delete this follows.
  void Dispose() override {
    {
      std::lock_guard<std::mutex> g(log_.lock);
      log_.disposed.push_back(id_);
      log_.changed.notify_all();
    }
    delete this;
  }

 private:
  int id_;
  TaskLog& log_;
  bool stop_ = false;  // under log_.lock
};

// Five workers and six tasks: task 6 can only be chosen after one of the first five returns, and
// releasing 3 frees exactly one worker.
TEST(ThreadPool, FiveRunAtOnceAndTheSixthStartsWhenOneEnds) {
  TaskLog log;
  CThreadPool pool;
  ASSERT_EQ(pool.Start(5), 1);
  for (int id = 1; id <= 6; ++id) ASSERT_EQ(pool.AddTask(new GateTask(id, log)), 1);

  ASSERT_TRUE(log.WaitFor([&] { return log.running == 5; }));
  {
    std::lock_guard<std::mutex> g(log.lock);
    EXPECT_EQ(log.taken, (std::vector<int>{1, 2, 3, 4, 5}));
  }
  EXPECT_EQ(pool.GetRunningTaskCount(), 5);
  EXPECT_EQ(pool.GetTaskCount(), 6u);  // running tasks stay listed

  log.Release(3);
  ASSERT_TRUE(log.WaitFor([&] { return log.taken.size() == 6; }));
  {
    std::lock_guard<std::mutex> g(log.lock);
    EXPECT_EQ(log.taken.back(), 6);
    EXPECT_EQ(log.disposed, (std::vector<int>{3}));  // gone before the sixth was chosen
  }

  for (int id : {1, 2, 4, 5, 6}) log.Release(id);
  ASSERT_TRUE(log.WaitFor([&] { return log.disposed.size() == 6; }));
  std::lock_guard<std::mutex> g(log.lock);
  EXPECT_EQ(log.maxRunning, 5);
  EXPECT_EQ(std::set<int>(log.disposed.begin(), log.disposed.end()),
            (std::set<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(log.finished.size(), 6u);
  EXPECT_EQ(pool.GetTaskCount(), 0u);
}

TEST(ThreadPool, StartsInQueueOrderPastATaskStillRunning) {
  TaskLog log;
  CThreadPool pool;
  // Two workers: task 1 occupies one and stays blocked, so tasks 2 to 5 must all pass through the
  // other.
  ASSERT_EQ(pool.Start(2), 1);
  ASSERT_EQ(pool.AddTask(new GateTask(1, log)), 1);
  ASSERT_TRUE(log.WaitFor([&] { return log.running == 1; }));
  // Releasing 2 to 5 before they are added makes each of their Run calls return immediately.
  for (int id = 2; id <= 5; ++id) log.Release(id);
  for (int id = 2; id <= 5; ++id) ASSERT_EQ(pool.AddTask(new GateTask(id, log)), 1);

  ASSERT_TRUE(log.WaitFor([&] { return log.disposed.size() == 4; }));
  {
    std::lock_guard<std::mutex> g(log.lock);
    // The running first task was skipped, never taken a second time.
    EXPECT_EQ(log.taken, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(log.disposed, (std::vector<int>{2, 3, 4, 5}));
    EXPECT_FALSE(TaskLog::Has(log.finished, 1));
  }
  // Only the still-running task 1 remains listed.
  EXPECT_EQ(pool.GetTaskCount(), 1u);

  log.Release(1);
  ASSERT_TRUE(log.WaitFor([&] { return log.disposed.size() == 5; }));
  EXPECT_EQ(pool.GetTaskCount(), 0u);
}

TEST(ThreadPool, UnstartedPoolRefusesTasks) {
  // A zero and a negative worker count must both make Start fail and leave no workers.
  for (int count : {0, -3}) {
    CThreadPool pool;
    EXPECT_EQ(pool.Start(count), 0) << count;
    EXPECT_FALSE(pool.IsStarted());
    TaskLog log;
    auto* task = new GateTask(1, log);
    EXPECT_EQ(pool.AddTask(task), 0);
    delete task;  // refused: still the caller's
    EXPECT_EQ(pool.GetLiveWorkerCount(), 0);
  }
  CThreadPool pool;
  ASSERT_EQ(pool.Start(1), 1);
  EXPECT_EQ(pool.AddTask(nullptr), 0);
  EXPECT_EQ(pool.Start(1), 0);  // started once only
}

TEST(ThreadPool, ShutdownStopsTheRunningTaskAndDisposesOfTheWaitingOnes) {
  TaskLog log;
  // Held by pointer so the pool's destructor can be run at a chosen moment, after the checks that
  // follow Shutdown.
  auto pool = std::make_unique<CThreadPool>();
  ASSERT_EQ(pool->Start(1), 1);
  ASSERT_EQ(pool->AddTask(new GateTask(1, log)), 1);
  ASSERT_EQ(pool->AddTask(new GateTask(2, log)), 1);
  ASSERT_TRUE(log.WaitFor([&] { return log.running == 1; }));
  EXPECT_EQ(pool->GetLiveWorkerCount(), 1);

  // The checks below read the log without waiting, so they expect Shutdown to return only once
  // task 1 was stopped and both tasks were disposed of.
  pool->Shutdown();
  {
    std::lock_guard<std::mutex> g(log.lock);
    EXPECT_EQ(log.stopped, (std::vector<int>{1}));
    EXPECT_EQ(log.taken, (std::vector<int>{1}));  // the waiting task never ran
    EXPECT_EQ(log.disposed, (std::vector<int>{1, 2}));
  }
  EXPECT_EQ(pool->GetLiveWorkerCount(), 0);
  EXPECT_EQ(pool->GetTaskCount(), 0u);
  EXPECT_FALSE(pool->IsStarted());
  // A task refused after shutdown stays with the test, which deletes it itself.
  auto* late = new GateTask(3, log);
  EXPECT_EQ(pool->AddTask(late), 0);
  delete late;
  pool.reset();  // a second shutdown is harmless
}

}  // namespace
