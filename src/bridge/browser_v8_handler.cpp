#include "bridge/browser_v8_handler.h"

#include <vector>

#include "app/config_mgr.h"
#include "app/shortcut.h"
#include "bridge/process_messages.h"
#include "platform/os/os.h"

using engine::ScriptContext;
using engine::ScriptValue;

namespace {

// Members the page left out, or gave another type, read as empty text.
std::wstring GetStringMember(const std::shared_ptr<ScriptValue>& obj, const wchar_t* key) {
  auto v = obj->GetValue(key);
  return v && v->IsString() ? v->GetStringValue() : std::wstring();
}

// Null unless the member is a function.
std::shared_ptr<ScriptValue> GetFunctionMember(const std::shared_ptr<ScriptValue>& obj,
                                               const wchar_t* key) {
  auto v = obj->GetValue(key);
  return v && v->IsFunction() ? v : nullptr;
}

std::wstring SizeText(int64_t size) { return L"{\"size\":" + std::to_wstring(size) + L"}"; }

// The return value of the page function, unless it threw: its exception stays in the
// page, and the bridge call returns undefined.
void CallPage(const std::shared_ptr<ScriptValue>& fn, const std::shared_ptr<ScriptContext>& context,
              const std::shared_ptr<ScriptValue>& object, std::shared_ptr<ScriptValue> arg,
              std::shared_ptr<ScriptValue>& retval) {
  auto result = fn->ExecuteFunctionWithContext(context, object, {std::move(arg)});
  if (result) retval = result;
}

}  // namespace

std::wstring PageJsonText(const wchar_t* key, std::shared_ptr<engine::Value> value) {
  auto dict = engine::DictionaryValue::Create();
  dict->SetValue(key, std::move(value));
  return engine::WriteJSON(*dict);
}

bool CBrowserV8Handler::Execute(const std::wstring& name, std::shared_ptr<ScriptValue> object,
                                const engine::ScriptValueList& arguments,
                                std::shared_ptr<ScriptValue>& retval, std::wstring& exception) {
  (void)exception;  // the bridge never throws into the page
  const bool isCall = name == kCallRequest;
  if (!isCall && name != kRegisterRequest) return false;

  // Outside the contract (no request object, or one called from a document that is
  // gone): nothing happens.
  if (arguments.empty() || !arguments[0] || !arguments[0]->IsObject()) return true;
  auto context = ScriptContext::GetCurrentContext();
  if (!context || !context->IsValid() || !context->GetBrowser()) return true;

  if (isCall)
    CallRequest(context, object, arguments[0], retval);
  else
    RegisterRequest(context, object, arguments[0], retval);
  return true;
}

void CBrowserV8Handler::CallRequest(const std::shared_ptr<ScriptContext>& context,
                                    const std::shared_ptr<ScriptValue>& object,
                                    const std::shared_ptr<ScriptValue>& request,
                                    std::shared_ptr<ScriptValue>& retval) {
  auto browser = context->GetBrowser();
  const std::wstring module = GetStringMember(request, L"module");
  const std::wstring fnName = GetStringMember(request, L"fnName");
  const std::wstring params = GetStringMember(request, L"params");
  auto onSuccess = GetFunctionMember(request, L"onSuccess");
  request->GetValue(L"onFailure");  // read as the page may expect; never called

  auto answer = [&](std::shared_ptr<ScriptValue> arg) {
    if (onSuccess) CallPage(onSuccess, context, object, std::move(arg), retval);
  };
  auto answerText = [&](const std::wstring& text) { answer(ScriptValue::CreateString(text)); };
  auto storeForReply = [&]() {
    if (onSuccess)
      AddCallback({os::ToUtf8(fnName), browser->GetIdentifier()}, context, onSuccess);
  };

  if (module == kModuleTemplate) {
    auto& config = CConfigMgr::Instance();
    if (fnName == kFnIsVip) {
      answer(ScriptValue::CreateBool(false));
    } else if (fnName == kFnCreateLnk) {
      CreateDesktopShortcut(os::GetExecutablePath().c_str(), kProductTitle, 0);
      answer(ScriptValue::CreateBool(true));
    } else if (fnName == kFnIsLnkExists) {
      const bool exists = IsDesktopShortcutExists(os::GetExecutablePath().c_str(), kProductTitle);
      answerText(PageJsonText(L"result", engine::Value::CreateBool(exists)));
    } else if (fnName == kFnIsShowLnkDlg) {
      if (onSuccess) {
        int v = 0;
        config.GetConfigInt(kKeyNoShowLnk, v);
        answerText(PageJsonText(L"result", engine::Value::CreateBool(v == 0)));
      }
    } else if (fnName == kFnSetNoShowLnkDlg) {
      config.SetConfigInt(kKeyNoShowLnk, 1);
      answer(ScriptValue::CreateBool(true));
    } else if (fnName == kFnOpenFile || fnName == kFnChangeDownloadDir) {
      // Stored before the request goes out, so the reply always finds it.
      storeForReply();
    } else if (fnName == kFnDownFile) {
      answer(ScriptValue::CreateBool(true));
    } else if (fnName == kFnCleanCache) {
      if (onSuccess) {
        config.CleanCache();
        answerText(SizeText(config.GetCacheSize()));
      }
    } else if (fnName == kFnGetCacheSize) {
      if (onSuccess) answerText(SizeText(config.GetCacheSize()));
    } else if (fnName == kFnGetDownloadDir) {
      const std::wstring dir = config.GetDownloadDir();
      answerText(PageJsonText(L"path", engine::Value::CreateString(dir)));
    } else if (fnName == kFnGetDownloadList) {
      std::vector<DownloadFileInfo> list;
      config.FindDownloadFiles(list, L"*.*");
      std::wstring ids;
      for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0) ids += L',';
        ids += list[i].id;
      }
      answerText(PageJsonText(L"id_list", engine::Value::CreateString(ids)));
    } else if (fnName == kFnFeedback) {
      answerText(PageJsonText(L"result", engine::Value::CreateBool(false)));
    }
  }

  browser->SendProcessMessage(engine::ProcessId::Browser,
                              CreateCallRequestMsg(module, fnName, params));
}

void CBrowserV8Handler::RegisterRequest(const std::shared_ptr<ScriptContext>& context,
                                        const std::shared_ptr<ScriptValue>& object,
                                        const std::shared_ptr<ScriptValue>& request,
                                        std::shared_ptr<ScriptValue>& retval) {
  auto browser = context->GetBrowser();
  const std::wstring fnName = GetStringMember(request, L"fnName");
  const std::wstring params = GetStringMember(request, L"params");
  auto registerFunc = GetFunctionMember(request, L"registerFunc");
  auto onSuccess = GetFunctionMember(request, L"onSuccess");
  request->GetValue(L"onFailure");  // read as the page may expect; never called

  if (registerFunc)
    AddCallback({os::ToUtf8(fnName), browser->GetIdentifier()}, context, registerFunc);

  browser->SendProcessMessage(engine::ProcessId::Browser, CreateRegisterRequestMsg(fnName, params));

  bool acknowledged = false;
  for (const wchar_t* event : kAcknowledgedEvents) acknowledged = acknowledged || fnName == event;
  if (acknowledged && onSuccess) {
    CallPage(onSuccess, context, object,
             ScriptValue::CreateString(PageJsonText(L"result", engine::Value::CreateBool(true))),
             retval);
  }
}

void CBrowserV8Handler::AddCallback(const ScriptCallbackKey& key,
                                    std::shared_ptr<ScriptContext> context,
                                    std::shared_ptr<ScriptValue> function) {
  m_Callbacks.try_emplace(key, ScriptCallback{std::move(context), std::move(function)});
}

void CBrowserV8Handler::RemoveCallback(const ScriptCallbackKey& key) { m_Callbacks.erase(key); }

void CBrowserV8Handler::RemoveContextCallbacks(const std::shared_ptr<ScriptContext>& context) {
  for (auto it = m_Callbacks.begin(); it != m_Callbacks.end();) {
    if (it->second.context && it->second.context->IsSame(context))
      it = m_Callbacks.erase(it);
    else
      ++it;
  }
}
