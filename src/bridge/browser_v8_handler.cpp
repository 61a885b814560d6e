/*
 * Implements the native side of the page's `external` bridge in a renderer. Execute accepts only
 * the two bridge names, and only from contexts registered through AddBoundContext. CallRequest
 * first gives the page any immediate answer its table row defines, then forwards the call to the
 * browser process tagged with the caller's origin. RegisterRequest stores page functions for
 * events. m_Callbacks maps a (function or event name, browser id) key to the context and page
 * function that later replies invoke. WithdrawBridge and RemoveContextCallbacks clear both
 * registries for contexts that lose the bridge.
 */
#include "bridge/browser_v8_handler.h"

#include <vector>

#include "app/trusted_origins.h"
#include "bridge/local_work.h"
#include "platform/os/os.h"
#include "protocol/bridge_protocol.h"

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

// The return value of the page function, unless it threw: its exception stays in the
// page, and the bridge call returns undefined.
void CallPage(const std::shared_ptr<ScriptValue>& fn, const std::shared_ptr<ScriptContext>& context,
              const std::shared_ptr<ScriptValue>& object, std::shared_ptr<ScriptValue> arg,
              std::shared_ptr<ScriptValue>& retval) {
  auto result = fn->ExecuteFunctionWithContext(context, object, {std::move(arg)});
  // A null result means the function threw, so retval keeps whatever it held before.
  if (result) retval = result;
}

}  // namespace


bool CBrowserV8Handler::Execute(const std::wstring& name, std::shared_ptr<ScriptValue> object,
                                const engine::ScriptValueList& arguments,
                                std::shared_ptr<ScriptValue>& retval, std::wstring& exception) {
  ENGINE_REQUIRE_RENDERER_THREAD();
  (void)exception;  // the bridge never throws into the page
  const bool isCall = name == kCallRequest;
  // Returning false leaves the name to other handlers; every path past this point returns true, so
  // the page always gets a normal return.
  if (!isCall && name != kRegisterRequest) return false;

  // Outside the contract (no request object, or one called from a document that is
  // gone): nothing happens.
  if (arguments.empty() || !arguments[0] || !arguments[0]->IsObject()) return true;
  auto context = ScriptContext::GetCurrentContext();
  if (!context || !context->IsValid() || !context->GetBrowser()) return true;
  // Only trusted documents are given the bridge; a function of a document that lost it
  // since, or that was handed to another document, is refused here.
  if (!IsBound(context)) {
    os::DebugOutput(L"bridge call from an untrusted document dropped: " +
                    context->GetDocumentOrigin().url);
    return true;
  }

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
  // Only the first member is read; module and fnName default to empty text, which matches no row.
  request->GetValue(L"onFailure");  // read as the page may expect; never called

  // Answered here first, then sent on: a stored onSuccess is in place before any reply.
  if (const BridgeFunction* fn = FindBridgeFunction(module, fnName))
    AnswerAtOnce(*fn, context, object, onSuccess, retval);

  // The message goes even when a row answered at once, so the browser process sees every call. The
  // origin is recomputed here from the document, not taken from the page.
  browser->SendProcessMessage(engine::ProcessId::Browser,
                              CreateCallRequestMsg(module, fnName, params,
                                                   OriginOf(context->GetDocumentOrigin().url)));
}

void CBrowserV8Handler::AnswerAtOnce(const BridgeFunction& fn, const std::shared_ptr<ScriptContext>& context,
                                     const std::shared_ptr<ScriptValue>& object,
                                     const std::shared_ptr<ScriptValue>& onSuccess,
                                     std::shared_ptr<ScriptValue>& retval) {
  auto answer = [&](std::shared_ptr<ScriptValue> arg) {
    if (onSuccess) CallPage(onSuccess, context, object, std::move(arg), retval);
  };
  switch (fn.answer) {
    case PageAnswer::None:
      break;
    case PageAnswer::False:
    case PageAnswer::True:
      // None, False and True rows do not depend on the reply. For example, a True row calls
      // onSuccess(true) before the message is even sent.
      answer(ScriptValue::CreateBool(fn.answer == PageAnswer::True));
      break;
    case PageAnswer::ResultFalse:
      answer(ScriptValue::CreateString(PageJsonText(L"result", engine::Value::CreateBool(false))));
      break;
    case PageAnswer::FileWork:
    case PageAnswer::FileWorkAlways: {
      // Work nobody waits for is done only where the row says it must always be done.
      if (!onSuccess && fn.answer != PageAnswer::FileWorkAlways) break;
      std::wstring text;
      if (RunLocalWork(fn.fnName, text) && onSuccess)
        answer(text == L"true" ? ScriptValue::CreateBool(true) : ScriptValue::CreateString(text));
      break;
    }
    case PageAnswer::AwaitReply:
      // The reply for this function will be routed by its name and this browser's id; a second
      // pending call with the same key keeps the first function.
      if (onSuccess) AddCallback({os::ToUtf8(fn.fnName), context->GetBrowser()->GetIdentifier()}, context, onSuccess);
      break;
  }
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

  // Stored before the message is sent, so an event arriving right after the registration finds its
  // function.
  if (registerFunc)
    AddCallback({os::ToUtf8(fnName), browser->GetIdentifier()}, context, registerFunc);

  browser->SendProcessMessage(engine::ProcessId::Browser, CreateRegisterRequestMsg(fnName, params, OriginOf(context->GetDocumentOrigin().url)));

  const BridgeEvent* event = FindBridgeEvent(fnName);
  // Only events whose table entry is marked acknowledged get an immediate {"result":true}; other
  // names get no onSuccess call here.
  if (event && event->acknowledged && onSuccess) {
    CallPage(onSuccess, context, object,
             ScriptValue::CreateString(PageJsonText(L"result", engine::Value::CreateBool(true))),
             retval);
  }
}

bool IsTrustedContext(const ScriptContext& context) {
  const engine::DocumentOrigin& doc = context.GetDocumentOrigin();
  return CTrustedOrigins::Instance().IsTrustedDocument(doc.url, doc.origin, doc.ancestors);
}

void CBrowserV8Handler::AddCallback(const ScriptCallbackKey& key,
                                    std::shared_ptr<ScriptContext> context,
                                    std::shared_ptr<ScriptValue> function) {
  // try_emplace leaves an existing entry untouched, so a later registration for the same key is
  // dropped, not swapped in.
  m_Callbacks.try_emplace(key, ScriptCallback{std::move(context), std::move(function)});
}

void CBrowserV8Handler::RemoveCallback(const ScriptCallbackKey& key) { m_Callbacks.erase(key); }

void CBrowserV8Handler::AddBoundContext(std::shared_ptr<ScriptContext> context) {
  if (context && !IsBound(context)) m_Bound.push_back(std::move(context));
}

bool CBrowserV8Handler::IsBound(const std::shared_ptr<ScriptContext>& context) const {
  for (const auto& c : m_Bound)
    if (c->IsSame(context)) return true;
  return false;
}

void CBrowserV8Handler::WithdrawBridge(int browserId) {
  std::vector<std::shared_ptr<ScriptContext>> withdrawn;
  // Contexts are moved out first and processed afterwards, because RemoveContextCallbacks edits
  // m_Bound and would invalidate this loop's iterators.
  for (auto it = m_Bound.begin(); it != m_Bound.end();) {
    auto browser = (*it)->GetBrowser();
    if (browser && browser->GetIdentifier() == browserId) {
      withdrawn.push_back(std::move(*it));
      it = m_Bound.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& context : withdrawn) {
    RemoveContextCallbacks(context);
    // A context already gone has no global to edit; its callbacks have still been dropped just
    // above.
    if (!context->IsValid()) continue;
    // The global object may be changed only while the context is entered, hence the Enter/Exit
    // pair around the assignment.
    context->Enter();
    context->GetGlobal()->SetValue(L"external", ScriptValue::CreateUndefined());
    context->Exit();
  }
}

void CBrowserV8Handler::RemoveContextCallbacks(const std::shared_ptr<ScriptContext>& context) {
  for (auto it = m_Bound.begin(); it != m_Bound.end();) {
    if ((*it)->IsSame(context))
      it = m_Bound.erase(it);
    else
      ++it;
  }
  // Entries whose stored context is null never match and are kept.
  for (auto it = m_Callbacks.begin(); it != m_Callbacks.end();) {
    if (it->second.context && it->second.context->IsSame(context))
      it = m_Callbacks.erase(it);
    else
      ++it;
  }
}
