/*
 * The default task does nothing when run or stopped, and setting state 0 disposes of it.
 */
#include "download/lib_thread_task.h"

int CLibThreadTask::GetState() { return m_nState.load(); }

void CLibThreadTask::SetState(int state) {
  m_nState.store(state);
  if (state == 0) Dispose();
}

int CLibThreadTask::Run() { return 0; }

int CLibThreadTask::Stop() { return 0; }

void CLibThreadTask::Dispose() {}
