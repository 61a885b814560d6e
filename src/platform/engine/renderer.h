// The renderer side of the engine: the events of a renderer process, the script contexts
// of its frames and the script values inside them. Everything here runs on the
// renderer's main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/app.h"
#include "platform/engine/browser.h"
#include "platform/engine/process_message.h"

namespace engine {

class ScriptContext;
class ScriptValue;

// Where a frame's document comes from, read when its context is created, before any of
// the page's own script has run, so the page cannot dress it up.
struct DocumentOrigin {
  std::wstring url;     // the document's address ("about:srcdoc", "data:..." included)
  std::wstring origin;  // its security origin as the engine serialises it; "null" when
                        // opaque (a sandboxed frame, a data: document)
  std::vector<std::wstring> ancestors;  // origins of the frames around it, nearest first
};
using ScriptValueList = std::vector<std::shared_ptr<ScriptValue>>;

// The native body of functions bound into a page.
class ScriptHandler {
 public:
  virtual ~ScriptHandler() = default;
  // Called synchronously inside the calling context. `object` is the receiver the page
  // called the function on (its `this`). Setting `retval` gives the call its result,
  // otherwise it returns undefined; setting `exception` throws that message into the
  // page. False means not handled: the call returns undefined.
  virtual bool Execute(const std::wstring& name, std::shared_ptr<ScriptValue> object,
                       const ScriptValueList& arguments, std::shared_ptr<ScriptValue>& retval,
                       std::wstring& exception) = 0;
};

class ScriptValue {
 public:
  virtual ~ScriptValue() = default;

  // New values belong to the current context (see ScriptContext::GetCurrentContext).
  // Without one they are invalid and every operation on them does nothing.
  static std::shared_ptr<ScriptValue> CreateUndefined();
  static std::shared_ptr<ScriptValue> CreateNull();
  static std::shared_ptr<ScriptValue> CreateBool(bool value);
  static std::shared_ptr<ScriptValue> CreateInt(int32_t value);
  static std::shared_ptr<ScriptValue> CreateString(const std::wstring& value);
  // A plain object without accessors or interceptors.
  static std::shared_ptr<ScriptValue> CreateObject();
  // A function named `name` whose calls go to `handler`.
  static std::shared_ptr<ScriptValue> CreateFunction(const std::wstring& name,
                                                      std::shared_ptr<ScriptHandler> handler);

  virtual bool IsValid() const = 0;
  virtual bool IsUndefined() const = 0;
  virtual bool IsNull() const = 0;
  virtual bool IsBool() const = 0;
  virtual bool IsInt() const = 0;
  virtual bool IsString() const = 0;
  virtual bool IsObject() const = 0;  // functions are objects too
  virtual bool IsFunction() const = 0;
  virtual bool IsSame(const std::shared_ptr<ScriptValue>& that) const = 0;

  virtual bool GetBoolValue() const = 0;           // false unless a boolean
  virtual int32_t GetIntValue() const = 0;         // 0 unless a number
  virtual std::wstring GetStringValue() const = 0; // empty unless a string

  // Members of an object. Reading runs the page's getters; one that throws reads as
  // undefined and its exception goes no further. Non-objects have no members.
  virtual std::shared_ptr<ScriptValue> GetValue(const std::wstring& key) = 0;
  virtual bool SetValue(const std::wstring& key, std::shared_ptr<ScriptValue> value) = 0;

  // Calls the function with `object` as its `this` (null: the global object) in the
  // current context. An exception thrown by the function is caught here: the result is
  // then null and HasException() tells it, with GetException() as its message.
  virtual std::shared_ptr<ScriptValue> ExecuteFunction(std::shared_ptr<ScriptValue> object,
                                                       const ScriptValueList& arguments) = 0;
  // The same, with `context` entered for the call.
  virtual std::shared_ptr<ScriptValue> ExecuteFunctionWithContext(
      std::shared_ptr<ScriptContext> context, std::shared_ptr<ScriptValue> object,
      const ScriptValueList& arguments) = 0;
  virtual bool HasException() const = 0;
  virtual std::wstring GetException() const = 0;
  virtual void ClearException() = 0;
};

// The script world of one frame's document. A context lives from its document's start
// until the document is replaced, its frame goes away or its page closes.
class ScriptContext {
 public:
  virtual ~ScriptContext() = default;

  // The context entered last, or, while a bound function runs, the context the function
  // was created in. Null outside script.
  static std::shared_ptr<ScriptContext> GetCurrentContext();

  virtual std::shared_ptr<Browser> GetBrowser() = 0;
  virtual int64_t GetFrameIdentifier() const = 0;
  virtual bool IsMainFrame() const = 0;
  virtual const DocumentOrigin& GetDocumentOrigin() const = 0;
  virtual std::shared_ptr<ScriptValue> GetGlobal() = 0;
  // Entered contexts nest; every Enter needs its Exit.
  virtual bool Enter() = 0;
  virtual bool Exit() = 0;
  // False once the context has been released.
  virtual bool IsValid() const = 0;
  virtual bool IsSame(const std::shared_ptr<ScriptContext>& that) const = 0;
};

// Events of one renderer process, delivered on its main thread.
class RenderProcessHandler {
 public:
  virtual ~RenderProcessHandler() = default;
  // Once per process, first of all: what the browser process handed every new renderer
  // (App::OnRenderProcessThreadCreated).
  virtual void OnRenderThreadCreated(const std::vector<std::wstring>& extraInfo) {
    (void)extraInfo;
  }
  // Once per process, before the first context is created.
  virtual void OnWebKitInitialized() {}
  // A page (browser) appears in this process, and goes away again.
  virtual void OnBrowserCreated(std::shared_ptr<Browser> browser) { (void)browser; }
  virtual void OnBrowserDestroyed(std::shared_ptr<Browser> browser) { (void)browser; }
  // A frame's document has a fresh global object; the context is entered for the call.
  virtual void OnContextCreated(std::shared_ptr<Browser> browser,
                                std::shared_ptr<ScriptContext> context) {
    (void)browser, (void)context;
  }
  // Comes once for every created context, while the context can still be compared.
  virtual void OnContextReleased(std::shared_ptr<Browser> browser,
                                 std::shared_ptr<ScriptContext> context) {
    (void)browser, (void)context;
  }
  // A message the browser process sent for `browser`. True when handled.
  virtual bool OnProcessMessageReceived(std::shared_ptr<Browser> browser, ProcessId source,
                                        std::shared_ptr<ProcessMessage> message) {
    (void)browser, (void)source, (void)message;
    return false;
  }
};

// Ends the process when a renderer callback runs off the renderer's main thread (the one
// that started the renderer). `where` names the caller in the message.
void RequireRendererThread(const char* where);

// The first line of every renderer callback; armed as ENGINE_REQUIRE_UI_THREAD is.
#if !defined(NDEBUG) || defined(QUENDA_CHECK_THREADS)
#define ENGINE_REQUIRE_RENDERER_THREAD() ::engine::RequireRendererThread(__func__)
#else
#define ENGINE_REQUIRE_RENDERER_THREAD() ((void)0)
#endif

// The application object of a renderer process. The engine's web-process module asks for
// it once, when the process loads the module; the system code that the module carries
// supplies it.
std::shared_ptr<App> CreateRendererApp();

}  // namespace engine
