// A browser as both processes see it: an identifier and a way to send a message to the
// other process. The browser process also reaches its host (window, navigation).
#pragma once

#include <memory>

#include "platform/engine/process_message.h"

namespace engine {

class BrowserHost;  // browser process only (browser_host.h)
class Frame;        // frame of the browser (browser_host.h in the browser process)

class Browser {
 public:
  virtual ~Browser() = default;
  virtual int GetIdentifier() const = 0;
  virtual bool IsSame(const std::shared_ptr<Browser>& other) const {
    return other && other->GetIdentifier() == GetIdentifier();
  }
  // To the renderer from the browser process; to the browser process from a renderer.
  virtual bool SendProcessMessage(ProcessId target, std::shared_ptr<ProcessMessage> msg) = 0;
  // Null in a renderer process.
  virtual std::shared_ptr<BrowserHost> GetHost() { return nullptr; }
};

}  // namespace engine
