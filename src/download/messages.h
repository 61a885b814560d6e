// The messages the download workers post to the main window.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/winlib/message.h"

// A template has arrived in the download folder. wParam is 1; lParam is a
// `std::wstring*` made with `new`, holding the template id. Once the post succeeded the
// window owns it: take it with TakeDownloadedId, which also copes with a null lParam.
inline constexpr winlib::UINT WM_DOWNLOAD_FINISHED = winlib::WM_USER + 201;

inline std::unique_ptr<std::wstring> TakeDownloadedId(winlib::LPARAM lParam) {
  return std::unique_ptr<std::wstring>(reinterpret_cast<std::wstring*>(lParam));
}

// How far a download has come, and why one ended without a file. lParam is a
// `DownloadEvent*` made with `new`, owned by the window once posted (TakeDownloadEvent);
// wParam is 0.
inline constexpr winlib::UINT WM_DOWNLOAD_PROGRESS = winlib::WM_USER + 202;
inline constexpr winlib::UINT WM_DOWNLOAD_FAILED = winlib::WM_USER + 203;

struct DownloadEvent {
  std::wstring id;
  int64_t received = 0;  // progress: bytes of the file so far
  int64_t total = -1;    // progress: the whole file's size, -1 while unknown
  std::wstring reason;   // failure: a short text
};

inline std::unique_ptr<DownloadEvent> TakeDownloadEvent(winlib::LPARAM lParam) {
  return std::unique_ptr<DownloadEvent>(reinterpret_cast<DownloadEvent*>(lParam));
}

// Frees what any of the three messages carries.
inline void FreeDownloadMessage(winlib::UINT msg, winlib::LPARAM lParam) {
  if (msg == WM_DOWNLOAD_FINISHED)
    TakeDownloadedId(lParam);
  else if (msg == WM_DOWNLOAD_PROGRESS || msg == WM_DOWNLOAD_FAILED)
    TakeDownloadEvent(lParam);
}
