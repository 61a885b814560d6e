// The bridge functions that are answered at once from the user's files (the FileWork
// rows of the bridge table): settings, the desktop launcher and the download folder. A
// renderer that runs in the engine's sandbox cannot see those files, so it asks the
// browser process, which does the same work over a private channel; an unsandboxed
// renderer does it itself.
#pragma once

#include <memory>
#include <string>

#include "platform/engine/values.h"

// The JSON text the page receives: an object with one member, written compactly with
// strings escaped (`{"path":"D:\\T\\"}`).
std::wstring PageJsonText(const wchar_t* key, std::shared_ptr<engine::Value> value);

// Renderer: where the browser process serves the work; empty does it in this process.
void SetLocalWorkAddress(const std::wstring& address);
// Does the work of the FileWork row named `fnName` here or through the browser process,
// and returns the JSON text the page is answered with ("true" for a plain true). False when the browser process
// could not be reached: the page is then not answered.
bool RunLocalWork(const std::wstring& fnName, std::wstring& answer);

// Browser process: the channel's answer to one request (the function's name, UTF-8).
// Names outside the local work are answered with nothing and change nothing.
std::string ServeLocalWork(const std::string& request);
