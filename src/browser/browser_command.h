// Rules of the page bridge's browser commands that are worth naming on their own.
#pragma once

#include <string>

// True when "openUrl" may hand `url` to the desktop: a URI with a scheme of its own (a
// web or mail address, another application's scheme), but never a "file:" URL or a bare
// local path, so the page cannot make the client open local files or programs.
bool IsShellOpenableUrl(const std::wstring& url);
