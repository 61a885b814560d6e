#include "ui/update_handoff.h"

#include <chrono>
#include <thread>

#include "app/config_mgr.h"
#include "net/http_transfer.h"
#include "net/transfer_settings.h"
#include "platform/os/os.h"

namespace ui {

std::wstring LocateUpdater() {
  const std::wstring besideExe = GetModuleDir() + kUpdaterProgram;
  if (os::PathExists(besideExe)) return besideExe;
  const std::wstring inCurrent = std::wstring(L"./") + kUpdaterProgram;
  if (os::PathExists(inCurrent)) return inCurrent;
  return kUpdaterProgram;
}

bool RunUpdateHandOff() {
  if (!IsUpdateAvailable()) return false;
  if (!DownloadFile(net::InstallerUrl(), kInstallerFile)) return false;
  os::StartProgram(LocateUpdater(), {});
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  return true;
}

}  // namespace ui
