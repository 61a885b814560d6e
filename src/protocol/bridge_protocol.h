// The protocol the page's bridge speaks between a renderer and the browser process, in
// one place both ends include: the process messages with their names and argument
// layouts, and the table of bridge functions (what the renderer answers at once, what the
// browser process does, which reply comes back) and of the events the browser sends.
// Both ends dispatch from these tables; a new bridge function is a row below and its
// operation in the interface that row names.
//
//   "msg_from_render" (renderer -> browser), one per bridge call:
//     CallRequest:     [0] "CallRequest"     [1] module  [2] fnName  [3] params  [4] origin
//     RegisterRequest: [0] "RegisterRequest" [1] fnName  [2] params  [3] origin   (strings)
//     origin: the calling frame's origin; the browser process acts on trusted ones only.
//   "clientMsg" (browser -> renderer), results and events:
//     [0] event name (string)  [1] payload: bool for "openFile", string otherwise
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/engine/process_message.h"
#include "platform/engine/values.h"

inline constexpr wchar_t kMsgFromRender[] = L"msg_from_render";
inline constexpr wchar_t kClientMsg[] = L"clientMsg";
// Browser -> renderer, no arguments: the page's main document came over a connection
// whose certificate did not verify, so its documents lose the bridge.
inline constexpr wchar_t kBridgeWithdrawnMsg[] = L"bridgeWithdrawn";

// Argument 0 of "msg_from_render": the bridge function the page called.
inline constexpr wchar_t kCallRequest[] = L"CallRequest";
inline constexpr wchar_t kRegisterRequest[] = L"RegisterRequest";

enum CallRequestArg : size_t {
  kCallRequestName = 0,
  kCallRequestModule = 1,
  kCallRequestFnName = 2,
  kCallRequestParams = 3,
  kCallRequestOrigin = 4,
  kCallRequestArgCount = 5,
};

enum RegisterRequestArg : size_t {
  kRegisterRequestName = 0,
  kRegisterRequestFnName = 1,
  kRegisterRequestParams = 2,
  kRegisterRequestOrigin = 3,
  kRegisterRequestArgCount = 4,
};

enum ClientMsgArg : size_t {
  kClientMsgEvent = 0,
  kClientMsgPayload = 1,
  kClientMsgArgCount = 2,
};

// Modules of "CallRequest".
inline constexpr wchar_t kModuleTemplate[] = L"template";
inline constexpr wchar_t kModuleBase[] = L"base";

// Functions of module "template".
inline constexpr wchar_t kFnReportNoFormat[] = L"reportNoFormat";
inline constexpr wchar_t kFnIsVip[] = L"isVip";
inline constexpr wchar_t kFnCreateLnk[] = L"createLnk";
inline constexpr wchar_t kFnIsLnkExists[] = L"isLnkExists";
inline constexpr wchar_t kFnIsShowLnkDlg[] = L"isShowLnkDlg";
inline constexpr wchar_t kFnSetNoShowLnkDlg[] = L"setNoShowLnkDlg";
inline constexpr wchar_t kFnOpenFile[] = L"openFile";
inline constexpr wchar_t kFnDownFile[] = L"downFile";
inline constexpr wchar_t kFnCleanCache[] = L"cleanCache";
inline constexpr wchar_t kFnGetCacheSize[] = L"getCacheSize";
inline constexpr wchar_t kFnOpenDownloadDir[] = L"openDownloadDir";
inline constexpr wchar_t kFnChangeDownloadDir[] = L"changeDownloadDir";
inline constexpr wchar_t kFnGetDownloadDir[] = L"getDownloadDir";
inline constexpr wchar_t kFnGetDownloadList[] = L"getDownloadList";
inline constexpr wchar_t kFnOpenUrl[] = L"openUrl";
inline constexpr wchar_t kFnFeedback[] = L"feedback";

// Functions of module "base".
inline constexpr wchar_t kFnMinimizedWindow[] = L"minimizedWindow";
inline constexpr wchar_t kFnMaximizedWindow[] = L"maximizedWindow";
inline constexpr wchar_t kFnNormalWindow[] = L"normalWindow";
inline constexpr wchar_t kFnCloseWindow[] = L"closeWindow";
inline constexpr wchar_t kFnRefreshWindow[] = L"refreshWindow";

// Events of "clientMsg". The first two are the replies to the functions of that name.
inline constexpr wchar_t kEventOpenFile[] = L"openFile";
inline constexpr wchar_t kEventChangeDownloadDir[] = L"changeDownloadDir";
inline constexpr wchar_t kEventNotifyDownloadFinish[] = L"notifyDownloadFinish";
// Their payload is the JSON text of the event's data object.
inline constexpr wchar_t kEventNotifyDownloadProgress[] = L"notifyDownloadProgress";
inline constexpr wchar_t kEventNotifyDownloadFail[] = L"notifyDownloadFail";

// Keys of the "params" JSON object that the browser process reads.
inline constexpr wchar_t kParamId[] = L"id";
inline constexpr wchar_t kParamFileName[] = L"filename";
inline constexpr wchar_t kParamUrl[] = L"url";
inline constexpr wchar_t kParamData[] = L"data";

inline std::shared_ptr<engine::ProcessMessage> CreateCallRequestMsg(const std::wstring& module,
                                                                    const std::wstring& fnName,
                                                                    const std::wstring& params,
                                                                    const std::wstring& origin) {
  auto msg = engine::ProcessMessage::Create(kMsgFromRender);
  auto args = msg->GetArgumentList();
  args->SetString(kCallRequestName, kCallRequest);
  args->SetString(kCallRequestModule, module);
  args->SetString(kCallRequestFnName, fnName);
  args->SetString(kCallRequestParams, params);
  args->SetString(kCallRequestOrigin, origin);
  return msg;
}

inline std::shared_ptr<engine::ProcessMessage> CreateRegisterRequestMsg(
    const std::wstring& fnName, const std::wstring& params, const std::wstring& origin) {
  auto msg = engine::ProcessMessage::Create(kMsgFromRender);
  auto args = msg->GetArgumentList();
  args->SetString(kRegisterRequestName, kRegisterRequest);
  args->SetString(kRegisterRequestFnName, fnName);
  args->SetString(kRegisterRequestParams, params);
  args->SetString(kRegisterRequestOrigin, origin);
  return msg;
}

// "clientMsg" with a boolean payload ("openFile") or a text payload (the others).
inline std::shared_ptr<engine::ProcessMessage> CreateClientMsg(const std::wstring& event,
                                                               bool payload) {
  auto msg = engine::ProcessMessage::Create(kClientMsg);
  msg->GetArgumentList()->SetString(kClientMsgEvent, event);
  msg->GetArgumentList()->SetBool(kClientMsgPayload, payload);
  return msg;
}

inline std::shared_ptr<engine::ProcessMessage> CreateClientMsg(const std::wstring& event,
                                                               const std::wstring& payload) {
  auto msg = engine::ProcessMessage::Create(kClientMsg);
  msg->GetArgumentList()->SetString(kClientMsgEvent, event);
  msg->GetArgumentList()->SetString(kClientMsgPayload, payload);
  return msg;
}

// Without this, a text literal would pick the boolean payload.
inline std::shared_ptr<engine::ProcessMessage> CreateClientMsg(const std::wstring& event,
                                                               const wchar_t* payload) {
  return CreateClientMsg(event, std::wstring(payload ? payload : L""));
}

// ---- The bridge functions -------------------------------------------------------------------

// What a renderer answers at once, before it sends the call on to the browser process.
// The answer goes to the request's onSuccess when that is a function; otherwise the page
// is not answered.
enum class PageAnswer {
  None,
  False,           // false
  True,            // true
  ResultFalse,     // the text {"result":false}
  FileWork,        // the row's work on the user's files, done only when the page waits for it
  FileWorkAlways,  // the same, done whether or not the page waits
  AwaitReply,      // onSuccess is stored before the call goes out, so the reply always finds it
};

// The work on the user's files behind the FileWork answers. A renderer does it itself, or
// has the browser process do it when the engine's sandbox hides those files. Each
// returns the JSON text the page is answered with; "true" stands for a plain true.
class IBridgeFileWork {
 public:
  virtual std::wstring CreateLnk() = 0;
  virtual std::wstring IsLnkExists() = 0;
  virtual std::wstring IsShowLnkDlg() = 0;
  virtual std::wstring SetNoShowLnkDlg() = 0;
  virtual std::wstring CleanCache() = 0;
  virtual std::wstring GetCacheSize() = 0;
  virtual std::wstring GetDownloadDir() = 0;
  virtual std::wstring GetDownloadList() = 0;

 protected:
  ~IBridgeFileWork() = default;
};

// What the browser process does for a request from a trusted frame of a trusted page.
// `params` is the request's params text read as a JSON object (one without keys when the
// text is not one). An action with a reply sends it under its row's reply event.
class IBridgeActions {
 public:
  virtual void ReportNoFormat(const engine::DictionaryValue& params) = 0;
  virtual void OpenFile(const engine::DictionaryValue& params) = 0;
  virtual void DownFile(const engine::DictionaryValue& params) = 0;
  virtual void OpenDownloadDir(const engine::DictionaryValue& params) = 0;
  virtual void ChangeDownloadDir(const engine::DictionaryValue& params) = 0;
  virtual void OpenUrl(const engine::DictionaryValue& params) = 0;
  virtual void MinimizedWindow(const engine::DictionaryValue& params) = 0;
  virtual void MaximizedWindow(const engine::DictionaryValue& params) = 0;
  virtual void NormalWindow(const engine::DictionaryValue& params) = 0;
  virtual void CloseWindow(const engine::DictionaryValue& params) = 0;
  virtual void RefreshWindow(const engine::DictionaryValue& params) = 0;

 protected:
  ~IBridgeActions() = default;
};

struct BridgeFunction {
  const wchar_t* module;
  const wchar_t* fnName;
  PageAnswer answer;
  std::wstring (IBridgeFileWork::*fileWork)();  // for the FileWork answers
  void (IBridgeActions::*action)(const engine::DictionaryValue& params);  // null: nothing
  const wchar_t* reply;  // the "clientMsg" event the action answers with; null: none
};

// Every call goes on to the browser process, listed here or not: a function outside the
// table is answered by nobody and done by nobody.
inline constexpr BridgeFunction kBridgeFunctions[] = {
    {kModuleTemplate, kFnReportNoFormat, PageAnswer::None, nullptr, &IBridgeActions::ReportNoFormat, nullptr},
    {kModuleTemplate, kFnIsVip, PageAnswer::False, nullptr, nullptr, nullptr},
    {kModuleTemplate, kFnCreateLnk, PageAnswer::FileWorkAlways, &IBridgeFileWork::CreateLnk, nullptr, nullptr},
    {kModuleTemplate, kFnIsLnkExists, PageAnswer::FileWorkAlways, &IBridgeFileWork::IsLnkExists, nullptr, nullptr},
    {kModuleTemplate, kFnIsShowLnkDlg, PageAnswer::FileWork, &IBridgeFileWork::IsShowLnkDlg, nullptr, nullptr},
    {kModuleTemplate, kFnSetNoShowLnkDlg, PageAnswer::FileWorkAlways, &IBridgeFileWork::SetNoShowLnkDlg, nullptr,
     nullptr},
    {kModuleTemplate, kFnOpenFile, PageAnswer::AwaitReply, nullptr, &IBridgeActions::OpenFile, kEventOpenFile},
    {kModuleTemplate, kFnDownFile, PageAnswer::True, nullptr, &IBridgeActions::DownFile, nullptr},
    {kModuleTemplate, kFnCleanCache, PageAnswer::FileWork, &IBridgeFileWork::CleanCache, nullptr, nullptr},
    {kModuleTemplate, kFnGetCacheSize, PageAnswer::FileWork, &IBridgeFileWork::GetCacheSize, nullptr, nullptr},
    {kModuleTemplate, kFnOpenDownloadDir, PageAnswer::None, nullptr, &IBridgeActions::OpenDownloadDir, nullptr},
    {kModuleTemplate, kFnChangeDownloadDir, PageAnswer::AwaitReply, nullptr, &IBridgeActions::ChangeDownloadDir,
     kEventChangeDownloadDir},
    {kModuleTemplate, kFnGetDownloadDir, PageAnswer::FileWorkAlways, &IBridgeFileWork::GetDownloadDir, nullptr,
     nullptr},
    {kModuleTemplate, kFnGetDownloadList, PageAnswer::FileWorkAlways, &IBridgeFileWork::GetDownloadList, nullptr,
     nullptr},
    {kModuleTemplate, kFnOpenUrl, PageAnswer::None, nullptr, &IBridgeActions::OpenUrl, nullptr},
    {kModuleTemplate, kFnFeedback, PageAnswer::ResultFalse, nullptr, nullptr, nullptr},
    {kModuleBase, kFnMinimizedWindow, PageAnswer::None, nullptr, &IBridgeActions::MinimizedWindow, nullptr},
    {kModuleBase, kFnMaximizedWindow, PageAnswer::None, nullptr, &IBridgeActions::MaximizedWindow, nullptr},
    {kModuleBase, kFnNormalWindow, PageAnswer::None, nullptr, &IBridgeActions::NormalWindow, nullptr},
    {kModuleBase, kFnCloseWindow, PageAnswer::None, nullptr, &IBridgeActions::CloseWindow, nullptr},
    {kModuleBase, kFnRefreshWindow, PageAnswer::None, nullptr, &IBridgeActions::RefreshWindow, nullptr},
};

// Names match exactly, case and all. Null for a function outside the table.
inline const BridgeFunction* FindBridgeFunction(std::wstring_view module, std::wstring_view fnName) {
  for (const BridgeFunction& fn : kBridgeFunctions)
    if (module == fn.module && fnName == fn.fnName) return &fn;
  return nullptr;
}

// ---- The events of "clientMsg" --------------------------------------------------------------

// How a renderer hands an event to the page function stored under its name.
enum class EventDelivery {
  None,        // never sent
  ErrCode,     // bool payload: the text {"err":0} when true, {"err":2} when false; the stored
               // function serves one reply
  Path,        // text payload: the text {"path":<payload>}
  DataId,      // text payload: the object the page's JSON.parse makes of {"data":{"id":<payload>}}
  DataObject,  // JSON object text: the object JSON.parse makes of {"data":<payload>}; other
               // text is dropped
};

struct BridgeEvent {
  const wchar_t* name;
  EventDelivery delivery;
  // "RegisterRequest" for this name answers onSuccess with {"result":true} at once.
  bool acknowledged;
};

// The last three are accepted for pages that ask for them; nothing sends them.
inline constexpr BridgeEvent kBridgeEvents[] = {
    {kEventOpenFile, EventDelivery::ErrCode, false},
    {kEventChangeDownloadDir, EventDelivery::Path, false},
    {kEventNotifyDownloadFinish, EventDelivery::DataId, true},
    {kEventNotifyDownloadProgress, EventDelivery::DataObject, true},
    {kEventNotifyDownloadFail, EventDelivery::DataObject, true},
    {L"notifyRecentDocsChanged", EventDelivery::None, true},
    {L"notifyTabWindowClosed", EventDelivery::None, true},
    {L"notifyUserStateChanged", EventDelivery::None, true},
};

// Null for an event outside the table.
inline const BridgeEvent* FindBridgeEvent(std::wstring_view name) {
  for (const BridgeEvent& event : kBridgeEvents)
    if (name == event.name) return &event;
  return nullptr;
}

// A row that names an answer without its work, or a reply nobody would send or deliver,
// fails the build instead of answering the page wrongly.
consteval bool BridgeTablesAgree() {
  for (const BridgeFunction& fn : kBridgeFunctions) {
    const bool fileWork = fn.answer == PageAnswer::FileWork || fn.answer == PageAnswer::FileWorkAlways;
    if (fileWork != (fn.fileWork != nullptr)) return false;
    if ((fn.answer == PageAnswer::AwaitReply) != (fn.reply != nullptr)) return false;
    if (fn.reply && !fn.action) return false;
    bool delivered = !fn.reply;
    for (const BridgeEvent& event : kBridgeEvents)
      delivered = delivered || (std::wstring_view(fn.reply) == event.name && event.delivery != EventDelivery::None);
    if (!delivered) return false;
  }
  return true;
}
static_assert(BridgeTablesAgree());
