// The entry WebKit calls when a web process loads the module.
#include <webkit/webkit-web-process-extension.h>

#include "platform/engine/renderer.h"
#include "platform/engine/webkit/webext/extension.h"

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(
    WebKitWebProcessExtension* extension, const GVariant* userData) {
  engine::webkit::StartWebProcessExtension(extension, const_cast<GVariant*>(userData),
                                           engine::CreateRendererApp());
}
