/*
 * Builds a named process message whose argument list starts out empty.
 */
#include "platform/engine/process_message.h"

namespace engine {

std::shared_ptr<ProcessMessage> ProcessMessage::Create(const std::wstring& name) {
  auto m = std::make_shared<ProcessMessage>();
  m->name_ = name;
  return m;
}

}  // namespace engine
