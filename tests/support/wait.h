// Waiting in tests: on an event, never for a fixed time. Two ways the time may pass
// while `done` is looked at again and again:
//   WaitUntil      sleeps a moment between looks (the event comes from another process
//                  or thread);
//   RunLoopUntil   turns the main loop of this thread (the event arrives through it:
//                  windows, web views, posted messages).
// Both give up after `bound` and return whether `done` held.
#pragma once

#include <chrono>
#include <functional>

namespace testsupport {

// Generous: the machine is shared and a web process may take a while to come up.
inline constexpr std::chrono::seconds kWaitBound{60};

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = kWaitBound);
bool RunLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = kWaitBound);

}  // namespace testsupport
