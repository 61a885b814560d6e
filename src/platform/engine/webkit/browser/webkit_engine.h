// Inside the browser-process backend: the one web context and network session every
// browser shares, and how the engine's switches become web-view settings. Tests read
// the engine's choices back through here.
#pragma once

#include <webkit/webkit.h>

#include <memory>
#include <string>

#include "platform/engine/browser_host.h"
#include "platform/engine/command_line.h"
#include "platform/engine/engine.h"

namespace engine::webkit {

WebKitWebContext* GetWebContext();        // null before Initialize
WebKitNetworkSession* GetNetworkSession();  // null before Initialize
const Settings& GetSettings();

// A new settings object for one browser: the engine's switches first, then the browser's
// own settings where they are not Default.
WebKitSettings* CreateWebViewSettings(const CommandLine& commandLine,
                                      const BrowserSettings& browserSettings);

// Connects a new download of the session to the browser that started it.
void AttachDownload(WebKitDownload* download);

// The save dialog currently installed (the real one unless a test replaced it).
std::shared_ptr<SaveDialog> GetSaveDialog();

// UTF-8 from WebKit to native text; null reads as empty.
std::wstring W(const char* s);

// Hands a URI to the desktop's handler for its scheme.
bool LaunchExternal(const std::string& uri);

}  // namespace engine::webkit

namespace engine::webkit {
// Ends every browser still open (engine shutdown).
void DestroyAllBrowsers();
}  // namespace engine::webkit
