// The two process messages between a renderer and the browser process, in one place:
// their names, the layout of their argument lists and the names they carry. Both sides
// build and read the messages only through this header.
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

#include "platform/engine/process_message.h"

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

// Event names "RegisterRequest" acknowledges at once. Only the download events are ever
// sent; the others are accepted for pages that ask for them.
inline constexpr const wchar_t* kAcknowledgedEvents[] = {
    kEventNotifyDownloadFinish, kEventNotifyDownloadProgress, kEventNotifyDownloadFail,
    L"notifyRecentDocsChanged", L"notifyTabWindowClosed",
    L"notifyUserStateChanged"};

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
