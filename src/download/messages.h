// The messages the download workers post to the main window. Each travels with PostValue,
// so what it carries is owned by the message and freed with it, delivered or not.
#pragma once

#include <cstdint>
#include <string>

#include "platform/winlib/message.h"

// A template has arrived in the download folder. wParam is 1; the value is the template
// id, a std::wstring.
inline constexpr winlib::UINT WM_DOWNLOAD_FINISHED = winlib::WM_USER + 201;

// How far a download has come, and why one ended without a file. The value is a
// DownloadEvent; wParam is 0.
inline constexpr winlib::UINT WM_DOWNLOAD_PROGRESS = winlib::WM_USER + 202;
inline constexpr winlib::UINT WM_DOWNLOAD_FAILED = winlib::WM_USER + 203;

struct DownloadEvent {
  std::wstring id;
  int64_t received = 0;  // progress: bytes of the file so far
  int64_t total = -1;    // progress: the whole file's size, -1 while unknown
  std::wstring reason;   // failure: a short text
};
