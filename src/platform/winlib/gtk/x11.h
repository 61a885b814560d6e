// The little the library does through X11 directly: GTK 4 gives no way to place a
// top-level window, and a centred main window is what users expect.
#pragma once

#include <gtk/gtk.h>

namespace winlib::gtkimpl {

// Moves a mapped top-level surface to x, y (application pixels on its display). False
// when the surface is not on X11.
bool MoveToplevel(GdkSurface* surface, int x, int y);

}  // namespace winlib::gtkimpl
