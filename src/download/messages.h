// The message the download workers post to the main window.
#pragma once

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
