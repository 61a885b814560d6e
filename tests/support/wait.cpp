#include "support/wait.h"

#include <glib.h>

#include <thread>

namespace testsupport {

using Clock = std::chrono::steady_clock;

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  for (;;) {
    if (done()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool RunLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  // Wakes the loop now and then, so the condition is looked at even when nothing happens;
  // below the toolkit's redraws, which a slow condition (a screen grab) would otherwise starve.
  const guint tick = g_timeout_add_full(G_PRIORITY_LOW, 10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; },
                                        nullptr, nullptr);
  bool ok = true;
  while (!done()) {
    if (Clock::now() > deadline) {
      ok = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return ok;
}

}  // namespace testsupport
