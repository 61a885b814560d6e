// A named message with a typed argument list, sent between the browser process and a
// renderer process. Strings and booleans keep their type across the boundary.
#pragma once

#include <memory>
#include <string>

#include "platform/engine/values.h"

namespace engine {

enum class ProcessId { Browser, Renderer };

class ProcessMessage {
 public:
  static std::shared_ptr<ProcessMessage> Create(const std::wstring& name);
  const std::wstring& GetName() const { return name_; }
  std::shared_ptr<ListValue> GetArgumentList() const { return args_; }

 private:
  std::wstring name_;
  std::shared_ptr<ListValue> args_ = ListValue::Create();
};

}  // namespace engine
