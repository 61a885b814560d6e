// Script contexts and values on JavaScriptCore. A context wraps the JSCContext of one
// frame's document (or a standalone one); values wrap JSCValues.
#pragma once

#include <jsc/jsc.h>

#include <memory>
#include <string>

#include "platform/engine/renderer.h"
#include "platform/engine/webkit/common/gobject_ptr.h"

namespace engine::webkit {

class JscContext : public ScriptContext, public std::enable_shared_from_this<JscContext> {
 public:
  // Must be created before any page script runs in `js`: it captures the built-ins it
  // calls through, so a page that replaces them later changes nothing here.
  static std::shared_ptr<JscContext> Create(JSCContext* js, std::shared_ptr<Browser> browser,
                                            int64_t frameId, bool mainFrame,
                                            DocumentOrigin origin = {});
  ~JscContext() override;

  static std::shared_ptr<JscContext> Current();

  std::shared_ptr<Browser> GetBrowser() override { return browser_; }
  int64_t GetFrameIdentifier() const override { return frameId_; }
  bool IsMainFrame() const override { return mainFrame_; }
  const DocumentOrigin& GetDocumentOrigin() const override { return origin_; }
  std::shared_ptr<ScriptValue> GetGlobal() override;
  bool Enter() override;
  bool Exit() override;
  bool IsValid() const override { return static_cast<bool>(js_); }
  bool IsSame(const std::shared_ptr<ScriptContext>& that) const override {
    return that.get() == this;
  }

  // After this the context is invalid and lets go of its script world.
  void Release();

  JSCContext* js() const { return js_.get(); }
  // A function that forwards its `this` and arguments to `native` (see jsc_script.cpp).
  GObjectPtr<JSCValue> Bind(JSCValue* native, const std::string& name);
  // Calls `fn` with a receiver; false with the exception's text when it threw. The
  // exception is reported to the page as an uncaught one would be and goes no further.
  bool Call(JSCValue* fn, JSCValue* receiver, JSCValue* argsArray, GObjectPtr<JSCValue>& result,
            std::string& exception);

 private:
  JscContext() = default;

  GObjectPtr<JSCContext> js_;
  GObjectPtr<JSCValue> bind_;
  GObjectPtr<JSCValue> call_;
  std::shared_ptr<Browser> browser_;
  int64_t frameId_ = 0;
  bool mainFrame_ = false;
  DocumentOrigin origin_;
};

// The origin of the document whose global object `js` is, read from the document itself.
// Only trustworthy before the page's own script has run in `js`.
DocumentOrigin ReadDocumentOrigin(JSCContext* js);

class JscValue : public ScriptValue {
 public:
  // Takes a reference of its own; null makes an invalid value.
  explicit JscValue(JSCValue* v) : v_(GObjectPtr<JSCValue>::Ref(v)) {}
  explicit JscValue(GObjectPtr<JSCValue> v) : v_(std::move(v)) {}

  JSCValue* js() const { return v_.get(); }

  bool IsValid() const override { return static_cast<bool>(v_); }
  bool IsUndefined() const override;
  bool IsNull() const override;
  bool IsBool() const override;
  bool IsInt() const override;
  bool IsString() const override;
  bool IsObject() const override;
  bool IsFunction() const override;
  bool IsSame(const std::shared_ptr<ScriptValue>& that) const override;

  bool GetBoolValue() const override;
  int32_t GetIntValue() const override;
  std::wstring GetStringValue() const override;

  std::shared_ptr<ScriptValue> GetValue(const std::wstring& key) override;
  bool SetValue(const std::wstring& key, std::shared_ptr<ScriptValue> value) override;

  std::shared_ptr<ScriptValue> ExecuteFunction(std::shared_ptr<ScriptValue> object,
                                               const ScriptValueList& arguments) override;
  std::shared_ptr<ScriptValue> ExecuteFunctionWithContext(
      std::shared_ptr<ScriptContext> context, std::shared_ptr<ScriptValue> object,
      const ScriptValueList& arguments) override;
  bool HasException() const override { return hasException_; }
  std::wstring GetException() const override { return exception_; }
  void ClearException() override {
    hasException_ = false;
    exception_.clear();
  }

 private:
  GObjectPtr<JSCValue> v_;
  bool hasException_ = false;
  std::wstring exception_;
};

}  // namespace engine::webkit
