// The browser-process end of the page bridge: carries out the "CallRequest" commands the
// renderer sends and answers the two that have a reply.
#include <cwctype>

#include "app/config_mgr.h"
#include "app/trusted_origins.h"
#include "bridge/process_messages.h"
#include "browser/browser_command.h"
#include "browser/browser_handler.h"
#include "download/thread_mgr.h"
#include "platform/engine/browser_host.h"
#include "platform/os/os.h"
#include "platform/winlib/message.h"

namespace {

void Reply(const std::shared_ptr<engine::Browser>& browser, std::shared_ptr<engine::ProcessMessage> msg) {
  if (IsBridgePage(browser)) browser->SendProcessMessage(engine::ProcessId::Renderer, std::move(msg));
}

// A renderer that was taken over could send anything: the request must come from a
// trusted frame of a trusted page. Dropped requests leave a debug line.
bool IsTrustedRequest(const std::shared_ptr<engine::Browser>& browser, const std::wstring& origin) {
  if (CTrustedOrigins::Instance().IsTrusted(origin) && IsBridgePage(browser)) return true;
  os::DebugOutput(L"bridge request dropped: frame origin \"" + origin + L"\" on an untrusted page");
  return false;
}

}  // namespace

bool IsShellOpenableUrl(const std::wstring& url) {
  const size_t colon = url.find(L':');
  if (colon == std::wstring::npos) return false;
  std::wstring scheme;
  for (size_t i = 0; i < colon; ++i) scheme += static_cast<wchar_t>(std::towlower(url[i]));
  if (scheme == L"mailto") return colon + 1 < url.size();
  return (scheme == L"http" || scheme == L"https") && !OriginOf(url).empty();
}

bool IsBridgePage(const std::shared_ptr<engine::Browser>& browser) {
  std::shared_ptr<engine::BrowserHost> host = browser ? browser->GetHost() : nullptr;
  std::shared_ptr<engine::Frame> frame = host ? host->GetMainFrame() : nullptr;
  return frame && CTrustedOrigins::Instance().IsTrustedUrl(frame->GetURL()) &&
         !host->HasCertificateErrors();
}

bool CBrowserHandler::OnProcessMessageReceived(std::shared_ptr<engine::Browser> browser, engine::ProcessId,
                                               std::shared_ptr<engine::ProcessMessage> message) {
  // The main window is the window the browser was created in; it is looked up for every
  // message rather than stored.
  std::shared_ptr<engine::BrowserHost> host = browser ? browser->GetHost() : nullptr;
  winlib::HWND hMainWnd = host ? static_cast<winlib::HWND>(host->GetParentWindow()) : nullptr;

  if (!message || message->GetName() != kMsgFromRender) return false;
  std::shared_ptr<engine::ListValue> args = message->GetArgumentList();
  if (args->GetString(kCallRequestName) == kRegisterRequest) {
    IsTrustedRequest(browser, args->GetString(kRegisterRequestOrigin));
    return true;
  }
  if (args->GetString(kCallRequestName) != kCallRequest) return true;
  if (args->GetSize() < kCallRequestArgCount) return true;
  if (!IsTrustedRequest(browser, args->GetString(kCallRequestOrigin))) return true;

  const std::wstring module = args->GetString(kCallRequestModule);
  const std::wstring fnName = args->GetString(kCallRequestFnName);
  // Parsed for every request; text that is not a JSON object reads as one without keys.
  std::shared_ptr<engine::DictionaryValue> params = engine::ParseJSONObject(args->GetString(kCallRequestParams));

  if (module == kModuleTemplate) {
    if (fnName == kFnReportNoFormat) {
      os::DebugOutput(L"reportNoFormat: " + params->GetString(kParamData));
    } else if (fnName == kFnOpenFile) {
      bool opened = CConfigMgr::Instance().OpenDownloadFile(params->GetString(kParamId));
      Reply(browser, CreateClientMsg(fnName, opened));
    } else if (fnName == kFnDownFile) {
      CThreadMgr::Instance().AddDownloadTask(params->GetString(kParamId), params->GetString(kParamFileName),
                                             params->GetString(kParamUrl));
    } else if (fnName == kFnOpenDownloadDir) {
      CConfigMgr::Instance().OpenDownloadDir();
    } else if (fnName == kFnChangeDownloadDir) {
      CConfigMgr::Instance().BrowseDownloadDir();
      Reply(browser, CreateClientMsg(fnName, CConfigMgr::Instance().GetDownloadDir()));
    } else if (fnName == kFnOpenUrl) {
      std::wstring url = params->GetString(kParamUrl);
      if (!url.empty() && IsShellOpenableUrl(url)) os::ShellOpen(url);
    }
  } else if (module == kModuleBase) {
    if (fnName == kFnMinimizedWindow) {
      winlib::ShowWindow(hMainWnd, winlib::SW_MINIMIZE);
    } else if (fnName == kFnMaximizedWindow) {
      winlib::ShowWindow(hMainWnd, winlib::SW_MAXIMIZE);
    } else if (fnName == kFnNormalWindow) {
      winlib::ShowWindow(hMainWnd, winlib::SW_RESTORE);
    } else if (fnName == kFnCloseWindow) {
      winlib::PostMessage(hMainWnd, winlib::WM_CLOSE, 0, 0);
    } else if (fnName == kFnRefreshWindow) {
      if (host) host->Reload();
    }
  }
  return true;
}
