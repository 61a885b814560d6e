// Rules of the page bridge's browser commands that are worth naming on their own.
#pragma once

#include <string>

#include <memory>

#include "platform/engine/browser.h"

// True when "openUrl" may hand `url` to the desktop: a web or mail address. Every other
// scheme may have a handler that runs a program or opens a share or a local file.
bool IsShellOpenableUrl(const std::wstring& url);

// True while the browser shows a page that may use the bridge: its main frame is at a
// trusted origin and came over a connection whose certificate verified. Requests and
// replies for any other page are dropped.
bool IsBridgePage(const std::shared_ptr<engine::Browser>& browser);
