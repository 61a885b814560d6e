// Replacing this copy with a newer installer before anything else happens.
#pragma once

#include <string>

namespace ui {

inline constexpr char kInstallerFile[] = "setup.exe";
inline constexpr wchar_t kUpdaterProgram[] = L"updateQuenda.exe";

// Asks the service; when an update is due and the installer arrived as "setup.exe" in
// the current folder, starts the updater and waits a second so it can take over. True
// when the client is to close now; false for a normal start (current copy, or any
// failure on the way).
bool RunUpdateHandOff();

// The updater as it is started: the one beside the executable, else the one in the
// current folder, else the bare name for a search along PATH.
std::wstring LocateUpdater();

}  // namespace ui
