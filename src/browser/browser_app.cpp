#include "browser/browser_app.h"

#include "app/trusted_origins.h"
#include "platform/engine/command_line.h"
#include "platform/engine/engine.h"

void CBrowserApp::OnBeforeCommandLineProcessing(const std::wstring& processType,
                                                std::shared_ptr<engine::CommandLine> commandLine) {
  if (!processType.empty() || !commandLine) return;
  // Web security stays on: without it any frame could script the service's page and so
  // reach its bridge. The service's other hosts are let through by the browser's CORS
  // allow-list instead. Local files may read local files; media and WebGL are on
  // whatever the GPU list says. The plug-in path is kept though no plug-in loads.
  commandLine->AppendSwitchWithValue(L"--ppapi-flash-path", L"PepperFlash/pepflashplayer.dll");
  commandLine->AppendSwitchWithValue(L"enable-media-stream", L"1");
  commandLine->AppendSwitchWithValue(L"enable-webgl", L"1");
  commandLine->AppendSwitchWithValue(L"ignore-gpu-blacklist", L"1");
  commandLine->AppendSwitchWithValue(L"allow-file-access-from-files", L"1");
}

void CBrowserApp::OnRenderProcessThreadCreated(std::vector<std::wstring>& extraInfo) {
  ENGINE_REQUIRE_UI_THREAD();
  // Every renderer decides which of its frames get the bridge by the same list.
  for (const std::wstring& origin : CTrustedOrigins::Instance().Get()) extraInfo.push_back(kTrustedInfoPrefix + origin);
  if (!m_LocalWorkAddress.empty()) extraInfo.push_back(kLocalWorkInfoPrefix + m_LocalWorkAddress);
}
