// Kept apart: Xlib's headers define macros (None, Status, Bool...) that must not leak
// into the rest of the library.
#include "platform/winlib/gtk/x11.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

namespace winlib::gtkimpl {

bool MoveToplevel(GdkSurface* surface, int x, int y) {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_surface_get_display(surface);
  if (!GDK_IS_X11_DISPLAY(display) || !GDK_IS_X11_SURFACE(surface)) return false;
  int scale = gdk_surface_get_scale_factor(surface);
  XMoveWindow(gdk_x11_display_get_xdisplay(display), gdk_x11_surface_get_xid(surface), x * scale,
              y * scale);
  XFlush(gdk_x11_display_get_xdisplay(display));
  return true;
#else
  (void)surface, (void)x, (void)y;
  return false;
#endif
}

}  // namespace winlib::gtkimpl
