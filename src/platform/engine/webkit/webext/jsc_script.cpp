#include "platform/engine/webkit/webext/jsc_script.h"

#include <cmath>
#include <vector>

#include "platform/os/os.h"

namespace engine::webkit {

namespace {

// Evaluated once in every context before the page's own script runs. `bind` gives a
// native function the receiver the page called it on (JSC hands native callbacks no
// `this`); `call` calls a page function with a receiver and keeps its exception inside
// the page: reported there as an uncaught one would be, never thrown at our caller. The
// built-ins are taken now, so a page that replaces them later cannot redirect us.
constexpr char kRuntime[] = R"JS((function () {
  const apply = Reflect.apply;
  const defineProperty = Object.defineProperty;
  const toText = String;
  const report = typeof reportError === 'function' ? reportError : null;
  const global = globalThis;
  return {
    bind: function (native, name) {
      const f = function (...args) { return native(this, args); };
      defineProperty(f, 'name', { value: name });
      return f;
    },
    call: function (f, receiver, args) {
      try {
        return [true, apply(f, receiver, args)];
      } catch (e) {
        let message = '';
        try { message = toText(e); } catch (_) {}
        if (report) { try { apply(report, global, [e]); } catch (_) {} }
        return [false, message];
      }
    },
  };
})())JS";

std::vector<std::shared_ptr<JscContext>>& Stack() {
  static std::vector<std::shared_ptr<JscContext>> stack;
  return stack;
}

// Takes the context's pending exception, if any, so that it goes no further.
bool TakeException(JSCContext* js, std::string* message = nullptr) {
  JSCException* e = js ? jsc_context_get_exception(js) : nullptr;
  if (!e) return false;
  if (message) {
    const char* m = jsc_exception_get_message(e);
    *message = m ? m : "";
  }
  jsc_context_clear_exception(js);
  return true;
}

JSCValue* AsJs(const std::shared_ptr<ScriptValue>& v) {
  auto* j = dynamic_cast<JscValue*>(v.get());
  return j ? j->js() : nullptr;
}

std::shared_ptr<ScriptValue> Wrap(GObjectPtr<JSCValue> v) {
  return std::make_shared<JscValue>(std::move(v));
}

GObjectPtr<JSCValue> Member(JSCValue* obj, const char* key) {
  return GObjectPtr<JSCValue>::Adopt(jsc_value_object_get_property(obj, key));
}

GObjectPtr<JSCValue> NewString(JSCContext* js, const std::string& utf8) {
  GBytes* bytes = g_bytes_new(utf8.data(), utf8.size());
  auto v = GObjectPtr<JSCValue>::Adopt(jsc_value_new_string_from_bytes(js, bytes));
  g_bytes_unref(bytes);
  return v;
}

// What a bound function carries: its name, its handler and the context it was made in.
// The context is held weakly: the context record must not be kept alive by the page's
// own objects, and a function that outlives its context acts as if outside script.
struct BoundFunction {
  std::wstring name;
  std::shared_ptr<ScriptHandler> handler;
  std::weak_ptr<JscContext> context;
};

JSCValue* CallBound(JSCValue* receiver, JSCValue* args, gpointer data) {
  auto* fn = static_cast<BoundFunction*>(data);
  JSCContext* js = jsc_value_get_context(args);

  ScriptValueList arguments;
  if (jsc_value_is_array(args)) {
    const int n = jsc_value_to_int32(Member(args, "length").get());
    for (int i = 0; i < n; ++i) {
      arguments.push_back(Wrap(
          GObjectPtr<JSCValue>::Adopt(jsc_value_object_get_property_at_index(args, i))));
    }
  }

  // While the handler runs, the function's own context is the current one (or none,
  // once that context is gone).
  Stack().push_back(fn->context.lock());
  std::shared_ptr<ScriptValue> retval;
  std::wstring exception;
  try {
    fn->handler->Execute(fn->name, std::make_shared<JscValue>(receiver), arguments, retval,
                         exception);
  } catch (...) {
    // Nothing may unwind through the engine's C frames.
    os::DebugOutput(L"script handler failed: " + fn->name + L"\n");
  }
  Stack().pop_back();

  if (!exception.empty()) {
    jsc_context_throw(js, os::ToUtf8(exception).c_str());
    return jsc_value_new_undefined(js);
  }
  JSCValue* r = AsJs(retval);
  // The engine takes over the returned reference.
  return r ? static_cast<JSCValue*>(g_object_ref(r)) : jsc_value_new_undefined(js);
}

std::shared_ptr<JscContext> CurrentValid() {
  auto ctx = JscContext::Current();
  return ctx && ctx->IsValid() ? ctx : nullptr;
}

}  // namespace

// ---- JscContext --------------------------------------------------------------------------

DocumentOrigin ReadDocumentOrigin(JSCContext* js) {
  // One line each: the address, the origin, then the ancestors' origins. Anything that
  // cannot be read (no document, a sandbox that hides it) reads as an opaque origin.
  constexpr char kRead[] = R"JS((function () {
    try {
      const a = location.ancestorOrigins;
      const up = [];
      if (a) for (let i = 0; i < a.length; ++i) up.push(String(a[i]));
      return [String(location.href), String(self.origin)].concat(up).join('\n');
    } catch (e) { return ''; }
  })())JS";
  DocumentOrigin origin{L"", L"null", {}};
  if (!js) return origin;
  auto v = GObjectPtr<JSCValue>::Adopt(jsc_context_evaluate(js, kRead, -1));
  if (TakeException(js) || !v || !jsc_value_is_string(v.get())) return origin;
  std::unique_ptr<char, GFreeDeleter> text(jsc_value_to_string(v.get()));
  std::vector<std::wstring> lines;
  std::wstring all = os::FromUtf8(text ? text.get() : "");
  if (all.empty()) return origin;
  size_t start = 0;
  for (size_t nl; (nl = all.find(L'\n', start)) != std::wstring::npos; start = nl + 1)
    lines.push_back(all.substr(start, nl - start));
  lines.push_back(all.substr(start));
  origin.url = lines[0];
  if (lines.size() > 1) origin.origin = lines[1];
  for (size_t i = 2; i < lines.size(); ++i) origin.ancestors.push_back(lines[i]);
  return origin;
}

std::shared_ptr<JscContext> JscContext::Create(JSCContext* js, std::shared_ptr<Browser> browser,
                                               int64_t frameId, bool mainFrame,
                                               DocumentOrigin origin) {
  std::shared_ptr<JscContext> ctx(new JscContext());
  ctx->origin_ = std::move(origin);
  ctx->js_ = GObjectPtr<JSCContext>::Ref(js);
  ctx->browser_ = std::move(browser);
  ctx->frameId_ = frameId;
  ctx->mainFrame_ = mainFrame;
  auto runtime = GObjectPtr<JSCValue>::Adopt(jsc_context_evaluate(js, kRuntime, -1));
  if (!TakeException(js) && runtime && jsc_value_is_object(runtime.get())) {
    ctx->bind_ = Member(runtime.get(), "bind");
    ctx->call_ = Member(runtime.get(), "call");
  }
  return ctx;
}

JscContext::~JscContext() = default;

std::shared_ptr<JscContext> JscContext::Current() {
  return Stack().empty() ? nullptr : Stack().back();
}

std::shared_ptr<ScriptValue> JscContext::GetGlobal() {
  if (!js_) return Wrap(nullptr);
  return Wrap(GObjectPtr<JSCValue>::Adopt(jsc_context_get_global_object(js_.get())));
}

bool JscContext::Enter() {
  Stack().push_back(shared_from_this());
  return true;
}

bool JscContext::Exit() {
  auto& stack = Stack();
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    if (it->get() == this) {
      stack.erase(std::next(it).base());
      return true;
    }
  }
  return false;
}

void JscContext::Release() {
  bind_ = nullptr;
  call_ = nullptr;
  js_ = nullptr;
}

GObjectPtr<JSCValue> JscContext::Bind(JSCValue* native, const std::string& name) {
  if (!bind_) return GObjectPtr<JSCValue>::Ref(native);
  auto jsName = NewString(js_.get(), name);
  JSCValue* params[2] = {native, jsName.get()};
  auto bound = GObjectPtr<JSCValue>::Adopt(jsc_value_function_callv(bind_.get(), 2, params));
  if (TakeException(js_.get()) || !bound || !jsc_value_is_function(bound.get()))
    return GObjectPtr<JSCValue>::Ref(native);
  return bound;
}

bool JscContext::Call(JSCValue* fn, JSCValue* receiver, JSCValue* argsArray,
                      GObjectPtr<JSCValue>& result, std::string& exception) {
  // Held for the call: the page may end this context's document while it runs.
  const GObjectPtr<JSCValue> call = call_;
  const GObjectPtr<JSCContext> js = js_;
  if (!call) return false;
  JSCValue* params[3] = {fn, receiver, argsArray};
  auto pair = GObjectPtr<JSCValue>::Adopt(jsc_value_function_callv(call.get(), 3, params));
  // The runtime catches the page's exceptions; what still arrives here (an engine
  // failure such as running out of stack) is taken all the same.
  if (TakeException(js.get(), &exception) || !pair || !jsc_value_is_array(pair.get()))
    return false;
  auto ok = GObjectPtr<JSCValue>::Adopt(jsc_value_object_get_property_at_index(pair.get(), 0));
  auto value = GObjectPtr<JSCValue>::Adopt(jsc_value_object_get_property_at_index(pair.get(), 1));
  if (ok && jsc_value_to_boolean(ok.get())) {
    result = std::move(value);
    return true;
  }
  if (value && jsc_value_is_string(value.get())) {
    std::unique_ptr<char, GFreeDeleter> text(jsc_value_to_string(value.get()));
    exception = text ? text.get() : "";
  }
  return false;
}

}  // namespace engine::webkit

// ---- the interface's factories, on this backend ----------------------------------------------

namespace engine {

using webkit::CurrentValid;
using webkit::GObjectPtr;
using webkit::NewString;
using webkit::Wrap;

std::shared_ptr<ScriptContext> ScriptContext::GetCurrentContext() {
  return webkit::JscContext::Current();
}

std::shared_ptr<ScriptValue> ScriptValue::CreateUndefined() {
  auto ctx = CurrentValid();
  return Wrap(ctx ? GObjectPtr<JSCValue>::Adopt(jsc_value_new_undefined(ctx->js())) : nullptr);
}

std::shared_ptr<ScriptValue> ScriptValue::CreateNull() {
  auto ctx = CurrentValid();
  return Wrap(ctx ? GObjectPtr<JSCValue>::Adopt(jsc_value_new_null(ctx->js())) : nullptr);
}

std::shared_ptr<ScriptValue> ScriptValue::CreateBool(bool value) {
  auto ctx = CurrentValid();
  return Wrap(ctx ? GObjectPtr<JSCValue>::Adopt(jsc_value_new_boolean(ctx->js(), value))
                  : nullptr);
}

std::shared_ptr<ScriptValue> ScriptValue::CreateInt(int32_t value) {
  auto ctx = CurrentValid();
  return Wrap(ctx ? GObjectPtr<JSCValue>::Adopt(jsc_value_new_number(ctx->js(), value))
                  : nullptr);
}

std::shared_ptr<ScriptValue> ScriptValue::CreateString(const std::wstring& value) {
  auto ctx = CurrentValid();
  return Wrap(ctx ? NewString(ctx->js(), os::ToUtf8(value)) : nullptr);
}

std::shared_ptr<ScriptValue> ScriptValue::CreateObject() {
  auto ctx = CurrentValid();
  return Wrap(ctx ? GObjectPtr<JSCValue>::Adopt(jsc_value_new_object(ctx->js(), nullptr, nullptr))
                  : nullptr);
}

std::shared_ptr<ScriptValue> ScriptValue::CreateFunction(const std::wstring& name,
                                                         std::shared_ptr<ScriptHandler> handler) {
  auto ctx = CurrentValid();
  if (!ctx || !handler) return Wrap(nullptr);
  const std::string utf8 = os::ToUtf8(name);
  auto* data = new webkit::BoundFunction{name, std::move(handler), ctx};
  auto native = GObjectPtr<JSCValue>::Adopt(jsc_value_new_function(
      ctx->js(), utf8.c_str(), G_CALLBACK(webkit::CallBound), data,
      [](gpointer p) { delete static_cast<webkit::BoundFunction*>(p); }, JSC_TYPE_VALUE, 2,
      JSC_TYPE_VALUE, JSC_TYPE_VALUE));
  return Wrap(ctx->Bind(native.get(), utf8));
}

}  // namespace engine

namespace engine::webkit {

// ---- JscValue ------------------------------------------------------------------------------

bool JscValue::IsUndefined() const { return v_ && jsc_value_is_undefined(v_.get()); }
bool JscValue::IsNull() const { return v_ && jsc_value_is_null(v_.get()); }
bool JscValue::IsBool() const { return v_ && jsc_value_is_boolean(v_.get()); }
bool JscValue::IsString() const { return v_ && jsc_value_is_string(v_.get()); }
bool JscValue::IsObject() const { return v_ && jsc_value_is_object(v_.get()); }
bool JscValue::IsFunction() const { return v_ && jsc_value_is_function(v_.get()); }

bool JscValue::IsInt() const {
  if (!v_ || !jsc_value_is_number(v_.get())) return false;
  const double d = jsc_value_to_double(v_.get());
  return std::isfinite(d) && d >= INT32_MIN && d <= INT32_MAX && d == std::trunc(d);
}

bool JscValue::IsSame(const std::shared_ptr<ScriptValue>& that) const {
  // The engine keeps one wrapper per script value and context.
  return v_ && AsJs(that) == v_.get();
}

bool JscValue::GetBoolValue() const { return IsBool() && jsc_value_to_boolean(v_.get()); }

int32_t JscValue::GetIntValue() const {
  return v_ && jsc_value_is_number(v_.get()) ? jsc_value_to_int32(v_.get()) : 0;
}

std::wstring JscValue::GetStringValue() const {
  if (!IsString()) return {};
  GBytes* bytes = jsc_value_to_string_as_bytes(v_.get());
  if (!bytes) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::wstring text = os::FromUtf8(std::string(data ? data : "", size));
  g_bytes_unref(bytes);
  return text;
}

std::shared_ptr<ScriptValue> JscValue::GetValue(const std::wstring& key) {
  if (!IsObject()) return Wrap(nullptr);
  JSCContext* js = jsc_value_get_context(v_.get());
  auto member = Member(v_.get(), os::ToUtf8(key).c_str());
  if (TakeException(js) || !member)
    return Wrap(GObjectPtr<JSCValue>::Adopt(jsc_value_new_undefined(js)));
  return Wrap(std::move(member));
}

bool JscValue::SetValue(const std::wstring& key, std::shared_ptr<ScriptValue> value) {
  JSCValue* v = AsJs(value);
  if (!IsObject() || !v) return false;
  JSCContext* js = jsc_value_get_context(v_.get());
  // An own data property, as a page's own assignment would make it, also where the
  // global object has a built-in accessor of that name.
  jsc_value_object_define_property_data(
      v_.get(), os::ToUtf8(key).c_str(),
      static_cast<JSCValuePropertyFlags>(JSC_VALUE_PROPERTY_CONFIGURABLE |
                                         JSC_VALUE_PROPERTY_ENUMERABLE |
                                         JSC_VALUE_PROPERTY_WRITABLE),
      v);
  return !TakeException(js);
}

std::shared_ptr<ScriptValue> JscValue::ExecuteFunction(std::shared_ptr<ScriptValue> object,
                                                       const ScriptValueList& arguments) {
  ClearException();
  if (!IsFunction()) return nullptr;
  auto ctx = CurrentValid();
  const auto jsRef = GObjectPtr<JSCContext>::Ref(ctx ? ctx->js() : jsc_value_get_context(v_.get()));
  JSCContext* js = jsRef.get();

  GPtrArray* list = g_ptr_array_new_with_free_func(g_object_unref);
  for (const auto& a : arguments) {
    JSCValue* v = AsJs(a);
    g_ptr_array_add(list, v ? g_object_ref(v) : jsc_value_new_undefined(js));
  }

  GObjectPtr<JSCValue> result;
  std::string exception;
  bool ok = false;
  if (ctx) {
    // Without a receiver the page sees its global object as `this`.
    auto receiver = object ? GObjectPtr<JSCValue>::Ref(AsJs(object))
                           : GObjectPtr<JSCValue>::Adopt(jsc_context_get_global_object(js));
    if (!receiver) receiver = GObjectPtr<JSCValue>::Adopt(jsc_value_new_undefined(js));
    auto args = GObjectPtr<JSCValue>::Adopt(jsc_value_new_array_from_garray(js, list));
    ok = ctx->Call(v_.get(), receiver.get(), args.get(), result, exception);
  } else {
    result = GObjectPtr<JSCValue>::Adopt(jsc_value_function_callv(
        v_.get(), list->len, reinterpret_cast<JSCValue**>(list->pdata)));
    ok = !TakeException(js, &exception);
  }
  g_ptr_array_unref(list);

  if (!ok) {
    hasException_ = true;
    exception_ = os::FromUtf8(exception);
    return nullptr;
  }
  return Wrap(result ? std::move(result) : GObjectPtr<JSCValue>::Adopt(jsc_value_new_undefined(js)));
}

std::shared_ptr<ScriptValue> JscValue::ExecuteFunctionWithContext(
    std::shared_ptr<ScriptContext> context, std::shared_ptr<ScriptValue> object,
    const ScriptValueList& arguments) {
  ClearException();
  if (!context || !context->IsValid()) {
    // A released context runs nothing any more.
    hasException_ = true;
    exception_ = L"context released";
    return nullptr;
  }
  context->Enter();
  auto result = ExecuteFunction(std::move(object), arguments);
  context->Exit();
  return result;
}

}  // namespace engine::webkit
