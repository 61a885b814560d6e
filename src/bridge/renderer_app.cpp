/*
 * Receives the browser process's setup data, the trusted origins and the local-work address, when
 * the render thread starts. Creates one V8 handler once WebKit is ready and binds an `external`
 * object with two functions into each trusted script context. Browser messages are matched by
 * event name and browser id to a page function held by the handler. Each is delivered inside that
 * function's own context, shaped as the event's bridge-table row says. Releasing a context or
 * withdrawing the bridge clears the handler's entries.
 */
#include "bridge/renderer_app.h"

#include "app/trusted_origins.h"
#include "bridge/local_work.h"
#include "platform/os/os.h"
#include "protocol/bridge_protocol.h"

using engine::ScriptValue;

std::shared_ptr<engine::App> engine::CreateRendererApp() {
  return std::make_shared<CRendererApp>();
}

void CRendererApp::OnBeforeCommandLineProcessing(const std::wstring& processType,
                                                 std::shared_ptr<engine::CommandLine> commandLine) {
  (void)processType, (void)commandLine;
}

std::shared_ptr<engine::RenderProcessHandler> CRendererApp::GetRenderProcessHandler() {
  return shared_from_this();
}

// Entries with neither prefix are ignored. The trusted list is set from whatever entries carried
// the prefix, so with none it is set empty.
void CRendererApp::OnRenderThreadCreated(const std::vector<std::wstring>& extraInfo) {
  ENGINE_REQUIRE_RENDERER_THREAD();
  std::vector<std::wstring> trusted;
  for (const std::wstring& entry : extraInfo) {
    if (entry.starts_with(kTrustedInfoPrefix))
      trusted.push_back(entry.substr(std::wstring(kTrustedInfoPrefix).size()));
    else if (entry.starts_with(kLocalWorkInfoPrefix))
      SetLocalWorkAddress(entry.substr(std::wstring(kLocalWorkInfoPrefix).size()));
  }
  CTrustedOrigins::Instance().Set(std::move(trusted));
}

void CRendererApp::OnWebKitInitialized() {
  ENGINE_REQUIRE_RENDERER_THREAD();
  if (!m_V8Handler) m_V8Handler = std::make_shared<CBrowserV8Handler>();
}

void CRendererApp::OnBrowserCreated(std::shared_ptr<engine::Browser> browser) { (void)browser; }

void CRendererApp::OnBrowserDestroyed(std::shared_ptr<engine::Browser> browser) { (void)browser; }

void CRendererApp::OnContextCreated(std::shared_ptr<engine::Browser> browser,
                                    std::shared_ptr<engine::ScriptContext> context) {
  ENGINE_REQUIRE_RENDERER_THREAD();
  (void)browser;
  if (!m_V8Handler || !context) return;
  // Frames of other origins (an advertisement, a page the user was led to, a sandboxed
  // or data: frame) get no `external` at all.
  if (!IsTrustedContext(*context)) return;
  os::DebugOutput(L"ClientAppRenderer::OnContextCreated, create window binding\r\n");
  auto external = ScriptValue::CreateObject();
  external->SetValue(kCallRequest, ScriptValue::CreateFunction(kCallRequest, m_V8Handler));
  external->SetValue(kRegisterRequest, ScriptValue::CreateFunction(kRegisterRequest, m_V8Handler));
  context->GetGlobal()->SetValue(L"external", external);
  m_V8Handler->AddBoundContext(context);
}

void CRendererApp::OnContextReleased(std::shared_ptr<engine::Browser> browser,
                                     std::shared_ptr<engine::ScriptContext> context) {
  ENGINE_REQUIRE_RENDERER_THREAD();
  (void)browser;
  if (m_V8Handler) m_V8Handler->RemoveContextCallbacks(context);
}

namespace {

// Hands the event's payload to the page function, as its row says.
void Deliver(const BridgeEvent& event, const engine::ListValue& args, engine::ScriptContext& context,
             ScriptValue& function) {
  // Wraps the value in JSON text under `key` and passes that string, not an object, to the page
  // function.
  auto callWithText = [&](const wchar_t* key, std::shared_ptr<engine::Value> value) {
    function.ExecuteFunction(nullptr, {ScriptValue::CreateString(PageJsonText(key, std::move(value)))});
  };
  const std::wstring payload = args.GetString(kClientMsgPayload);
  std::wstring text;  // for the events that arrive as an object
  switch (event.delivery) {
    case EventDelivery::None:
      return;
    case EventDelivery::ErrCode:
      // The payload is read as a bool here: true sends err 0, false sends err 2.
      callWithText(L"err", engine::Value::CreateInt(args.GetBool(kClientMsgPayload) ? 0 : 2));
      return;
    case EventDelivery::Path:
      callWithText(L"path", engine::Value::CreateString(payload));
      return;
    case EventDelivery::DataId: {
      auto data = engine::DictionaryValue::Create();
      data->SetString(L"id", payload);
      // Unlike Path, this text is not passed as it stands; the page's JSON.parse below turns it
      // into an object first.
      text = PageJsonText(L"data", engine::Value::CreateDictionary(data));
      break;
    }
    case EventDelivery::DataObject:
      // A payload that does not parse as a dictionary leaves `text` empty, so the event is dropped
      // below.
      if (auto data = engine::ParseJSON(payload); data && data->GetType() == engine::ValueType::Dictionary)
        text = L"{\"data\":" + payload + L"}";  // as written, so sizes stay whole numbers
      break;
  }
  // The page's own parser makes the object; without a working one the event is dropped.
  auto json = context.GetGlobal()->GetValue(L"JSON");
  auto parse = json ? json->GetValue(L"parse") : nullptr;
  // `text` is empty only for a rejected DataObject. A null parse result also means the page
  // function is not called.
  if (!text.empty() && parse && parse->IsFunction()) {
    auto parsed = parse->ExecuteFunction(nullptr, {ScriptValue::CreateString(text)});
    if (parsed) function.ExecuteFunction(nullptr, {parsed});
  }
}

}  // namespace

bool CRendererApp::OnProcessMessageReceived(std::shared_ptr<engine::Browser> browser,
                                            engine::ProcessId source,
                                            std::shared_ptr<engine::ProcessMessage> message) {
  ENGINE_REQUIRE_RENDERER_THREAD();
  (void)source;
  if (!message || !m_V8Handler || !browser) return false;
  if (message->GetName() == kBridgeWithdrawnMsg) {
    // Drops the entries for this browser's id. The message is still reported as unhandled.
    m_V8Handler->WithdrawBridge(browser->GetIdentifier());
    return false;
  }
  if (message->GetName() != kClientMsg) return false;
  // Delivery runs from a copy: the page function may add or drop entries meanwhile.
  const ScriptCallbackMap callbacks = m_V8Handler->GetCallbacks();
  if (callbacks.empty()) return false;
  auto args = message->GetArgumentList();
  if (args->GetSize() < kClientMsgArgCount) return false;

  const std::wstring event = args->GetString(kClientMsgEvent);
  // The browser id is part of the key, so the same event registered by two browsers stays apart.
  const ScriptCallbackKey key{os::ToUtf8(event), browser->GetIdentifier()};
  auto it = callbacks.find(key);
  if (it == callbacks.end()) return false;
  const auto& [context, function] = it->second;
  if (!context || !context->IsValid()) return false;

  // An event name with no row is not delivered and its callback is kept, though the context is
  // still entered and exited.
  const BridgeEvent* row = FindBridgeEvent(event);
  // Enter and Exit bracket the page calls, and both run whenever the context is valid.
  context->Enter();
  if (row) Deliver(*row, *args, *context, *function);
  // One reply per request.
  if (row && row->delivery == EventDelivery::ErrCode) m_V8Handler->RemoveCallback(key);
  context->Exit();
  return false;
}
