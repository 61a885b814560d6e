// Where the service lives and which page the browser opens first.
#pragma once

#include <string>

namespace ui {

// Per-user registry key and value that hold the start address.
inline constexpr wchar_t kWebsiteKey[] = L"SOFTWARE\\Corvella";
inline constexpr wchar_t kWebsiteValue[] = L"website";
inline constexpr wchar_t kStartPagePath[] = L"/mini/1-0-0-0-0-0-0.html?source=M-01";

// The service's default start page on its web host.
std::wstring DefaultWebsiteUrl();

// The start address from the per-user registry, seeded with the default the first time
// the key is missing. After that the registry rules, so an installer or an administrator
// can move the start page by editing it.
std::wstring GetWebsiteUrl();

}  // namespace ui
