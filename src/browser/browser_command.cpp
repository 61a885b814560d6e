// The browser-process end of the page bridge: carries out the "CallRequest" commands the
// renderer sends, each as the action its row of the bridge table names, and answers the
// ones that have a reply.

#include "app/config_mgr.h"
#include "app/trusted_origins.h"
#include "browser/browser_command.h"
#include "browser/browser_handler.h"
#include "download/thread_mgr.h"
#include "platform/engine/browser_host.h"
#include "platform/engine/engine.h"
#include "platform/os/os.h"
#include "platform/winlib/message.h"
#include "protocol/bridge_protocol.h"

namespace {

// A renderer that was taken over could send anything: the request must come from a
// trusted frame of a trusted page. Dropped requests leave a debug line.
bool IsTrustedRequest(const std::shared_ptr<engine::Browser>& browser, const std::wstring& origin) {
  if (CTrustedOrigins::Instance().IsTrusted(origin) && IsBridgePage(browser)) return true;
  os::DebugOutput(L"bridge request dropped: frame origin \"" + origin + L"\" on an untrusted page");
  return false;
}

// The actions for one request from the page of `browser`, shown in `hMainWnd`.
class CBridgeActions final : public IBridgeActions {
 public:
  CBridgeActions(const BridgeFunction& fn, std::shared_ptr<engine::Browser> browser, winlib::HWND hMainWnd)
      : m_Fn(fn), m_Browser(std::move(browser)), m_hMainWnd(hMainWnd) {}

  void ReportNoFormat(const engine::DictionaryValue& params) override {
    os::DebugOutput(L"reportNoFormat: " + params.GetString(kParamData));
  }
  void OpenFile(const engine::DictionaryValue& params) override {
    SendReply(CreateClientMsg(m_Fn.reply, CConfigMgr::Instance().OpenDownloadFile(params.GetString(kParamId))));
  }
  void DownFile(const engine::DictionaryValue& params) override {
    CThreadMgr::Instance().AddDownloadTask(params.GetString(kParamId), params.GetString(kParamFileName),
                                           params.GetString(kParamUrl));
  }
  void OpenDownloadDir(const engine::DictionaryValue&) override { CConfigMgr::Instance().OpenDownloadDir(); }
  void ChangeDownloadDir(const engine::DictionaryValue&) override {
    // The reply goes whether the user confirmed or cancelled, once the chooser is closed;
    // these actions are gone by then, so the answer keeps what the reply needs.
    CConfigMgr::Instance().BrowseDownloadDir([browser = m_Browser, reply = m_Fn.reply] {
      SendReplyTo(browser, CreateClientMsg(reply, CConfigMgr::Instance().GetDownloadDir()));
    });
  }
  void OpenUrl(const engine::DictionaryValue& params) override {
    std::wstring url = params.GetString(kParamUrl);
    if (!url.empty() && IsShellOpenableUrl(url)) os::ShellOpen(url);
  }
  // The window is acted on through its handle only: this may not be the window's thread.
  void MinimizedWindow(const engine::DictionaryValue&) override { winlib::ShowWindow(m_hMainWnd, winlib::SW_MINIMIZE); }
  void MaximizedWindow(const engine::DictionaryValue&) override { winlib::ShowWindow(m_hMainWnd, winlib::SW_MAXIMIZE); }
  void NormalWindow(const engine::DictionaryValue&) override { winlib::ShowWindow(m_hMainWnd, winlib::SW_RESTORE); }
  void CloseWindow(const engine::DictionaryValue&) override { winlib::PostMessage(m_hMainWnd, winlib::WM_CLOSE, 0, 0); }
  void RefreshWindow(const engine::DictionaryValue&) override {
    if (auto host = m_Browser ? m_Browser->GetHost() : nullptr) host->Reload();
  }

 private:
  // A reply goes only to a page that may still use the bridge: the action may have
  // waited on the user while the browser went elsewhere.
  void SendReply(std::shared_ptr<engine::ProcessMessage> msg) { SendReplyTo(m_Browser, std::move(msg)); }
  static void SendReplyTo(const std::shared_ptr<engine::Browser>& browser,
                          std::shared_ptr<engine::ProcessMessage> msg) {
    if (IsBridgePage(browser)) browser->SendProcessMessage(engine::ProcessId::Renderer, std::move(msg));
  }

  const BridgeFunction& m_Fn;
  std::shared_ptr<engine::Browser> m_Browser;
  winlib::HWND m_hMainWnd;
};

}  // namespace

bool IsShellOpenableUrl(const std::wstring& url) {
  const std::wstring scheme = os::UriScheme(url);
  if (scheme == L"mailto") return url.size() > scheme.size() + 1;
  // A web address must name a host: OriginOf says so for http and https alone.
  return !OriginOf(url).empty();
}

bool IsBridgePage(const std::shared_ptr<engine::Browser>& browser) {
  std::shared_ptr<engine::BrowserHost> host = browser ? browser->GetHost() : nullptr;
  std::shared_ptr<engine::Frame> frame = host ? host->GetMainFrame() : nullptr;
  return frame && CTrustedOrigins::Instance().IsTrustedUrl(frame->GetURL()) &&
         !host->HasCertificateErrors();
}

bool CBrowserHandler::OnProcessMessageReceived(std::shared_ptr<engine::Browser> browser, engine::ProcessId,
                                               std::shared_ptr<engine::ProcessMessage> message) {
  ENGINE_REQUIRE_UI_THREAD();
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

  // Parsed for every request; text that is not a JSON object reads as one without keys.
  std::shared_ptr<engine::DictionaryValue> params = engine::ParseJSONObject(args->GetString(kCallRequestParams));
  const BridgeFunction* fn = FindBridgeFunction(args->GetString(kCallRequestModule), args->GetString(kCallRequestFnName));
  if (fn && fn->action) {
    CBridgeActions actions(*fn, browser, hMainWnd);
    (actions.*fn->action)(*params);
  }
  return true;
}
