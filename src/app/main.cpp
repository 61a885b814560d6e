// The client's entry point. One executable plays every role: the shortcut maker
// ("--desktopicon"), an engine sub-process ("--type"), or the single browser process
// that owns the window.
#include <cstdio>
#include <memory>
#include <string>

#include "app/shortcut.h"
#include "bridge/local_work.h"
#include "browser/browser_app.h"
#include "platform/engine/command_line.h"
#include "platform/engine/engine.h"
#include "platform/os/os.h"
#include "platform/winlib/message.h"
#include "platform/winlib/resource_manager.h"
#include "platform/winlib/skin.h"
#include "platform/winlib/window.h"
#include "ui/main_wnd.h"

namespace {

constexpr wchar_t kInstanceLock[] = L"Quenda_appinstance";
// The window a later start brings forward; null until it exists.
winlib::HWND g_hMainWnd = nullptr;
constexpr char kSkinPassword[] = "739214";
// Frameless popup with a border, clipping its children, minimisable and maximisable.
constexpr uint32_t kMainWndStyle = winlib::WS_POPUP | winlib::WS_CLIPCHILDREN | winlib::WS_BORDER |
                                   winlib::WS_SYSMENU | winlib::WS_MINIMIZEBOX | winlib::WS_MAXIMIZEBOX;

// A browser process that cannot show its window says so once and leaves, instead of
// leaving the user with an empty window or none at all and no reason.
int Fail(const char* what) {
  std::fprintf(stderr, "Corvella: %s\n", what);
  return 1;
}

bool LoadSkin() {
  const winlib::EmbeddedSkin skin = winlib::GetEmbeddedSkin();
  if (!skin.data || skin.size == 0) return false;
  winlib::ResourceManager* resources = winlib::ResourceManager::GetInstance();
  return resources->SetResourceZip(skin.data, skin.size, kSkinPassword) &&
         resources->LoadResource(L"res.xml");
}

// "--remote-debugging-port=N" with N in 1..65535, else 0 (off).
int RemoteDebuggingPort(const engine::CommandLine& commandLine) {
  const std::wstring value = commandLine.GetSwitchValue(L"remote-debugging-port");
  if (value.empty() || value.size() > 5 || value.find_first_not_of(L"0123456789") != std::wstring::npos)
    return 0;
  const int port = std::stoi(value);
  return port <= 65535 ? port : 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto commandLine = engine::CommandLine::Create();
  commandLine->InitFromArgv(argc, argv);

  const std::wstring exePath = os::GetExecutablePath();
  const std::wstring desktopIcon = commandLine->GetSwitchValue(L"desktopicon");
  if (desktopIcon == L"1" || desktopIcon == L"2") {
    CreateDesktopShortcut(exePath.c_str(), kProductTitle, 0);
    if (desktopIcon == L"1") return 0;
  }

  const engine::MainArgs mainArgs{argc, argv};
  // The renderer's application object (the bridge) lives in the web-process module,
  // which the engine loads into each of its own web processes: this executable is never
  // started as a renderer, and one started so by hand only passes through the engine.
  std::shared_ptr<engine::App> app;
  if (commandLine->GetSwitchValue(L"type") == L"renderer")
    app = std::make_shared<engine::App>();
  else
    app = std::make_shared<CBrowserApp>();

  const int subProcessResult = engine::ExecuteProcess(mainArgs, app);
  if (subProcessResult >= 0) return subProcessResult;

  // A second start shows nothing of its own: it asks the running copy to come forward
  // (restored if minimised, shown if hidden) and leaves, whether or not that answered.
  if (!os::AcquireInstanceLock(kInstanceLock)) {
    if (!os::AskInstanceToShow(kInstanceLock, 1000)) os::DebugOutput(L"the running copy did not answer");
    return 0;
  }

  // Listening from the start: a later start is answered as soon as the main loop runs.
  os::ListenForInstanceRequests(kInstanceLock, [] {
    if (g_hMainWnd) winlib::SetForegroundWindow(g_hMainWnd);
  });

  if (!LoadSkin()) return Fail("the window skin could not be loaded");

  engine::Settings settings;
  // Pages run in the engine's sandbox and see none of the user's files: their work on
  // settings, the launcher and the download folder is done here, over a private channel.
  std::unique_ptr<os::ChannelServer> localWork = os::ServeChannel(ServeLocalWork);
  if (localWork) {
    if (auto* browserApp = dynamic_cast<CBrowserApp*>(app.get())) browserApp->m_LocalWorkAddress = localWork->Address();
    settings.sandbox_paths.push_back(localWork->Folder());
  } else {
    settings.no_sandbox = true;  // the pages must reach the user's files themselves
  }
  settings.multi_threaded_message_loop = true;
  settings.command_line_args_disabled = true;
  settings.cache_path = os::GetTempFolder() + os::kSep + L"caches";
  settings.locale = L"zh-CN";
  // The inspector can drive the page, and with it the bridge: only on request, and only
  // on the loopback interface.
  settings.remote_debugging_port = RemoteDebuggingPort(*commandLine);
  settings.ignore_certificate_errors = true;
  settings.hung_page_timeout_seconds = 30;
  settings.script_opens_windows = true;
  if (!engine::Initialize(mainArgs, settings, app))
    return Fail("the browser engine could not start (is a display available?)");

  winlib::InstallFolderChooser();

  auto* mainWnd = new CMainWnd();
  if (!mainWnd->Create(nullptr, kProductTitle, kMainWndStyle, 0, 0, 0, 800, 572)) {
    engine::Shutdown();
    winlib::ResourceManager::GetInstance()->Release();
    return Fail("the main window could not be created");
  }
  mainWnd->CenterWindow();
  mainWnd->ShowWindow(true);
  g_hMainWnd = mainWnd->GetHWND();

  winlib::MessageLoop();

  engine::Shutdown();
  winlib::ResourceManager::GetInstance()->Release();
  return 0;
}
