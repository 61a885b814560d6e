// The widget behind every control, and the canvas that holds them. The canvas is the
// window's child; every control's node is a direct child of the canvas, in document
// order (a parent before its children, later siblings above earlier ones), placed by the
// layout at the control's rectangle. A node holds the control's own widgets (a button,
// a picture, a box for native content), each covering the node.
//
// Nodes and the canvas take no pointer input themselves: a press goes to the widget
// under it, or through to whatever lies beneath.
#pragma once

#include <gtk/gtk.h>

namespace winlib {
class Control;
class PaintManager;
}  // namespace winlib

namespace winlib::gtkimpl {

GtkWidget* NewControlNode(Control* control);   // floating reference
GtkWidget* NewCanvas(PaintManager* manager);   // floating reference
void SetNodeBackground(GtkWidget* node, const GdkRGBA* color);  // null: none
// A veiled node stays mapped and keeps drawing underneath, but is fully transparent,
// out of the pointer's reach and unable to hold the keyboard focus (it gives it up).
void SetNodeVeiled(GtkWidget* node, bool veiled);

// Internal links back into the library, implemented where the classes are.
void LayoutCanvas(PaintManager* manager, int width, int height);
void MeasureCanvas(PaintManager* manager, GtkOrientation orientation, int* natural);

}  // namespace winlib::gtkimpl
