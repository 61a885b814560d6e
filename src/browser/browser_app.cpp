#include "browser/browser_app.h"

#include "platform/engine/command_line.h"

void CBrowserApp::OnBeforeCommandLineProcessing(const std::wstring& processType,
                                                std::shared_ptr<engine::CommandLine> commandLine) {
  if (!processType.empty() || !commandLine) return;
  // The page calls the service's other hosts and reads local files; media and WebGL are
  // on whatever the GPU list says. The plug-in path is kept though no plug-in loads.
  commandLine->AppendSwitch(L"--disable-web-security");
  commandLine->AppendSwitchWithValue(L"--ppapi-flash-path", L"PepperFlash/pepflashplayer.dll");
  commandLine->AppendSwitchWithValue(L"enable-media-stream", L"1");
  commandLine->AppendSwitchWithValue(L"enable-webgl", L"1");
  commandLine->AppendSwitchWithValue(L"ignore-gpu-blacklist", L"1");
  commandLine->AppendSwitchWithValue(L"allow-file-access-from-files", L"1");
}
