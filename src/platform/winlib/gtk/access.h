// Links between the library's classes inside the GTK backend.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "platform/winlib/control.h"
#include "platform/winlib/paint_manager.h"

namespace winlib {

struct ControlAccess {
  static GtkWidget* Node(const Control* control);
  // Makes `control` and everything under it part of `manager`'s tree below `parent`.
  static void Attach(Control* control, PaintManager* manager, Container* parent);
  // Gives `control` its rectangle and lays out what it holds.
  static void Layout(Control* control, const Rect& rc);
  // Shows or hides the nodes of `control` and everything under it by their own flags.
  static void UpdateShown(Control* control, bool parentShown);
  // True when `parent` and every container above it are shown by their own flags.
  static bool ParentsShown(const Container* parent);
  // Every control of the tree, parents before children.
  static void ForEach(Control* root, const std::function<void(Control*)>& fn);
};

struct PaintManagerAccess {
  // The tree gained controls: put their nodes on the canvas.
  static void TreeChanged(PaintManager* manager);
  static void QueueLayout(PaintManager* manager);
  // The canvas got its size: lay out the whole tree.
  static void Layout(PaintManager* manager, int width, int height);
  static void Measure(PaintManager* manager, bool horizontal, int* natural);
};

}  // namespace winlib
