// A private X server with a window manager for the window tests: Xvfb on a display it
// chooses itself, openbox on it (maximising needs a window manager), DISPLAY pointing at
// it for the rest of the test process, and the toolkit's per-user folders in a temporary
// folder. A test file registers it with RegisterDisplayEnvironment().
#pragma once

#include <functional>
#include <string>

namespace winlibtest {

// Registers the environment once; returns true so it can initialise a static.
bool RegisterDisplayEnvironment();

// Runs the GLib main context until `done` is true or `timeoutMs` has passed. True when
// `done` became true.
bool RunUntil(const std::function<bool()>& done, int timeoutMs = 20000);

// Runs a program to its end; its standard output. Empty when it failed.
std::string RunProgram(const std::string& commandLine);

}  // namespace winlibtest
