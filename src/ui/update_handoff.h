// Replacing this copy with a newer installer before anything else happens.
#pragma once

#include <string>

namespace ui {

inline constexpr char kInstallerFile[] = "setup.exe";
inline constexpr wchar_t kUpdaterProgram[] = L"updateQuenda.exe";

// Asks the service, off the main thread while the main loop goes on; when an update is
// due, the updater is beside the executable and the installer arrived whole as
// "setup.exe" in the current folder, starts the updater and waits a second so it can
// take over. True when the client is to close now; false for a normal start (current
// copy, or any failure on the way, a query left unanswered included).
bool RunUpdateHandOff();

// The updater beside the executable; empty when there is none.
std::wstring LocateUpdater();

}  // namespace ui
