#include "ui/update_handoff.h"

#include <chrono>
#include <thread>

#include "app/config_mgr.h"
#include "net/http_transfer.h"
#include "net/transfer_settings.h"
#include "platform/os/os.h"
#include "platform/winlib/window.h"

namespace ui {

std::wstring LocateUpdater() {
  // Only the updater that came with this copy: one in the current folder or on PATH
  // could be anybody's.
  const std::wstring besideExe = GetModuleDir() + kUpdaterProgram;
  return os::IsRegularFile(besideExe) ? besideExe : std::wstring();
}

bool RunUpdateHandOff() {
  // The question may take its whole time limit. The window is not shown until it is
  // answered, but the main loop goes on meanwhile, so a later start of the client is
  // answered at once instead of finding nobody there.
  bool updateDue = false;
  winlib::RunOffMainThread([&updateDue] { updateDue = IsUpdateAvailable(); });
  if (!updateDue) return false;
  // Without the updater nobody would install what is fetched, and closing would leave
  // the user with no client at all.
  const std::wstring updater = LocateUpdater();
  if (updater.empty()) {
    os::DebugOutput(L"update due, but there is no updater beside the executable: normal start");
    return false;
  }
  // The installer may take much longer than the question; a later start is still
  // answered meanwhile.
  bool fetched = false;
  winlib::RunOffMainThread([&fetched] { fetched = DownloadFile(net::InstallerUrl(), kInstallerFile); });
  if (!fetched) return false;
  if (!os::StartProgram(updater, {})) {
    os::DebugOutput(L"the updater could not be started: normal start");
    return false;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  return true;
}

}  // namespace ui
