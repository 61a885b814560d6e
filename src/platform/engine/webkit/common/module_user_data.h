// What the browser process hands the web-process module when WebKit loads it
// (webkit_web_context_set_web_process_extensions_initialization_user_data): an "a{sv}"
// dictionary. Web processes are WebKit's own program, so the module cannot find the
// client's folder from its own executable; it learns it here.
#pragma once

#include <glib.h>

#include <string>
#include <vector>

namespace engine::webkit {

struct ModuleUserData {
  // Full path of the client's executable ("exe-path"); settings and the download
  // folder are found beside it.
  std::wstring executablePath;
  // What the browser process's application object hands every new renderer
  // ("extra-info").
  std::vector<std::wstring> extraInfo;
};

// A floating variant, as the WebKit setter expects.
GVariant* EncodeModuleUserData(const ModuleUserData& data);
// Missing or mistyped members read as empty.
ModuleUserData DecodeModuleUserData(GVariant* variant);

}  // namespace engine::webkit
