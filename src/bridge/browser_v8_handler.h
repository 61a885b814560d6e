// The native body of the page's bridge, `external.CallRequest` and
// `external.RegisterRequest`, and the registry of page functions that wait for a reply
// or an event from the browser process. One per renderer process.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "bridge/local_work.h"
#include "platform/engine/renderer.h"
#include "platform/engine/values.h"
#include "protocol/bridge_protocol.h"

struct ScriptCallbackKey {
  std::string name;  // function or event name, UTF-8
  int browserId = 0;

  // By name byte for byte, then by browser.
  bool operator<(const ScriptCallbackKey& o) const {
    return std::tie(name, browserId) < std::tie(o.name, o.browserId);
  }
  bool operator==(const ScriptCallbackKey& o) const = default;
};

struct ScriptCallback {
  std::shared_ptr<engine::ScriptContext> context;  // current when it was registered
  std::shared_ptr<engine::ScriptValue> function;
};

using ScriptCallbackMap = std::map<ScriptCallbackKey, ScriptCallback>;


// True when the context's document may hold the bridge (see CTrustedOrigins).
bool IsTrustedContext(const engine::ScriptContext& context);

class CBrowserV8Handler : public engine::ScriptHandler {
 public:
  // "CallRequest" and "RegisterRequest"; any other name is not ours (false).
  bool Execute(const std::wstring& name, std::shared_ptr<engine::ScriptValue> object,
               const engine::ScriptValueList& arguments,
               std::shared_ptr<engine::ScriptValue>& retval, std::wstring& exception) override;

  // Keeps an existing entry: the first function registered for a key wins.
  void AddCallback(const ScriptCallbackKey& key, std::shared_ptr<engine::ScriptContext> context,
                   std::shared_ptr<engine::ScriptValue> function);
  void RemoveCallback(const ScriptCallbackKey& key);
  void RemoveContextCallbacks(const std::shared_ptr<engine::ScriptContext>& context);
  // A copy, so that page functions run from it may change the registry meanwhile.
  ScriptCallbackMap GetCallbacks() const { return m_Callbacks; }

  // The contexts that hold `external`; the bridge answers calls from these only.
  void AddBoundContext(std::shared_ptr<engine::ScriptContext> context);
  // Takes the bridge away from every document of the browser: `external` goes, calls
  // of functions the page kept do nothing, and its page functions are dropped.
  void WithdrawBridge(int browserId);

 private:
  void CallRequest(const std::shared_ptr<engine::ScriptContext>& context,
                   const std::shared_ptr<engine::ScriptValue>& object,
                   const std::shared_ptr<engine::ScriptValue>& request,
                   std::shared_ptr<engine::ScriptValue>& retval);
  // The row's immediate answer to the page.
  void AnswerAtOnce(const BridgeFunction& fn, const std::shared_ptr<engine::ScriptContext>& context,
                    const std::shared_ptr<engine::ScriptValue>& object,
                    const std::shared_ptr<engine::ScriptValue>& onSuccess,
                    std::shared_ptr<engine::ScriptValue>& retval);
  void RegisterRequest(const std::shared_ptr<engine::ScriptContext>& context,
                       const std::shared_ptr<engine::ScriptValue>& object,
                       const std::shared_ptr<engine::ScriptValue>& request,
                       std::shared_ptr<engine::ScriptValue>& retval);

  bool IsBound(const std::shared_ptr<engine::ScriptContext>& context) const;

  ScriptCallbackMap m_Callbacks;
  std::vector<std::shared_ptr<engine::ScriptContext>> m_Bound;
};
