// Images of the skin: loaded from the archive through the resource list, and the small
// attribute texts of the layouts.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "platform/winlib/control.h"

namespace winlib::gtkimpl {

// "name-or-path" or "file='name-or-path' source='l,t,r,b'". Null when the image cannot be
// read or decoded. The caller owns the reference.
GdkTexture* LoadTexture(const std::wstring& text);
// The whole image, maybe animated. Null when it cannot be read. The caller owns it.
GdkPixbufAnimation* LoadAnimation(const std::wstring& text);

// "l,t,r,b"; missing numbers are 0.
Rect ParseRect(const std::wstring& text);
// "#AARRGGBB", "#RRGGBB" or "0xAARRGGBB".
bool ParseColor(const std::wstring& text, GdkRGBA& color);
bool ParseBool(const std::wstring& text);
bool EqualsNoCase(const std::wstring& a, const std::wstring& b);
int ParseInt(const std::wstring& text);

}  // namespace winlib::gtkimpl
