// The web-process module's adapter: turns WebKit's web-process signals into the
// renderer interfaces. The module's entry calls Start once per web process.
#pragma once

#include <glib.h>

#include <memory>

#include "platform/engine/app.h"

typedef struct _WebKitWebProcessExtension WebKitWebProcessExtension;

namespace engine::webkit {

// `userData` is the browser process's initialisation data (module_user_data.h).
void StartWebProcessExtension(WebKitWebProcessExtension* extension, GVariant* userData,
                              std::shared_ptr<App> app);

}  // namespace engine::webkit
