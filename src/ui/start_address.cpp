#include "ui/start_address.h"

#include "net/transfer_settings.h"
#include "platform/os/os.h"

namespace ui {

std::wstring DefaultWebsiteUrl() { return os::FromUtf8(net::WebHost()) + kStartPagePath; }

std::wstring GetWebsiteUrl() {
  if (os::RegistryKeyExists(kWebsiteKey)) {
    std::wstring value;
    if (os::RegistryGetString(kWebsiteKey, kWebsiteValue, value, 256)) return value;
    os::DebugOutput(L"错误：无法查询有关的注册表信息");
    // A value that cannot be read must not leave the window with a blank page: the
    // service's own start page is the only address that is known to work.
    return DefaultWebsiteUrl();
  }
  const std::wstring url = DefaultWebsiteUrl();
  os::RegistrySetString(kWebsiteKey, kWebsiteValue, url);
  return url;
}

}  // namespace ui
