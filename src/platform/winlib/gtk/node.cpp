#include "platform/winlib/gtk/node.h"

namespace {

struct QuendaNode {
  GtkWidget parent_instance;
  winlib::Control* control;       // control nodes
  winlib::PaintManager* manager;  // the canvas
  bool hasBackground;
  GdkRGBA background;
  bool veiled;
};

struct QuendaNodeClass {
  GtkWidgetClass parent_class;
};

GType quenda_node_get_type();
G_DEFINE_TYPE(QuendaNode, quenda_node, GTK_TYPE_WIDGET)

QuendaNode* AsNode(GtkWidget* widget) {
  return G_TYPE_CHECK_INSTANCE_CAST(widget, quenda_node_get_type(), QuendaNode);
}

void quenda_node_init(QuendaNode* self) {
  self->control = nullptr;
  self->manager = nullptr;
  self->hasBackground = false;
  self->veiled = false;
  self->background = GdkRGBA{0, 0, 0, 0};
}

void NodeDispose(GObject* object) {
  GtkWidget* widget = GTK_WIDGET(object);
  while (GtkWidget* child = gtk_widget_get_first_child(widget)) gtk_widget_unparent(child);
  G_OBJECT_CLASS(quenda_node_parent_class)->dispose(object);
}

void NodeMeasure(GtkWidget* widget, GtkOrientation orientation, int, int* minimum, int* natural,
                 int* minimumBaseline, int* naturalBaseline) {
  // Never ask for room: the layout gives every node its rectangle, and the window may be
  // made smaller than any content.
  *minimum = 0;
  *natural = 0;
  *minimumBaseline = -1;
  *naturalBaseline = -1;
  QuendaNode* self = AsNode(widget);
  if (self->manager) winlib::gtkimpl::MeasureCanvas(self->manager, orientation, natural);
}

void NodeAllocate(GtkWidget* widget, int width, int height, int) {
  QuendaNode* self = AsNode(widget);
  if (self->manager) {
    winlib::gtkimpl::LayoutCanvas(self->manager, width, height);
    return;
  }
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (!gtk_widget_get_visible(child)) continue;
    int min = 0, nat = 0;
    // GTK wants every widget measured before it is allocated.
    gtk_widget_measure(child, GTK_ORIENTATION_HORIZONTAL, -1, &min, &nat, nullptr, nullptr);
    gtk_widget_measure(child, GTK_ORIENTATION_VERTICAL, -1, &min, &nat, nullptr, nullptr);
    GtkAllocation a{0, 0, width, height};
    gtk_widget_size_allocate(child, &a, -1);
  }
}

void NodeSnapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
  QuendaNode* self = AsNode(widget);
  // Veiled, the content is still asked to draw (a web view draws its next frame only once
  // the last one was taken), and what it drew is thrown away. A widget opacity of 0
  // would not do: GTK then skips the widget and everything in it.
  if (self->veiled) gtk_snapshot_push_opacity(snapshot, 0.0);
  if (self->hasBackground) {
    graphene_rect_t r = GRAPHENE_RECT_INIT(0.f, 0.f, static_cast<float>(gtk_widget_get_width(widget)),
                                           static_cast<float>(gtk_widget_get_height(widget)));
    gtk_snapshot_append_color(snapshot, &self->background, &r);
  }
  GTK_WIDGET_CLASS(quenda_node_parent_class)->snapshot(widget, snapshot);
  if (self->veiled) gtk_snapshot_pop(snapshot);
}

gboolean NodeContains(GtkWidget*, double, double) { return FALSE; }

void quenda_node_class_init(QuendaNodeClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = NodeDispose;
  GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
  widget->measure = NodeMeasure;
  widget->size_allocate = NodeAllocate;
  widget->snapshot = NodeSnapshot;
  widget->contains = NodeContains;
}

}  // namespace

namespace winlib::gtkimpl {

GtkWidget* NewControlNode(Control* control) {
  GtkWidget* widget = GTK_WIDGET(g_object_new(quenda_node_get_type(), nullptr));
  AsNode(widget)->control = control;
  gtk_widget_set_overflow(widget, GTK_OVERFLOW_HIDDEN);
  return widget;
}

GtkWidget* NewCanvas(PaintManager* manager) {
  GtkWidget* widget = GTK_WIDGET(g_object_new(quenda_node_get_type(), nullptr));
  AsNode(widget)->manager = manager;
  return widget;
}

void SetNodeBackground(GtkWidget* node, const GdkRGBA* color) {
  QuendaNode* self = AsNode(node);
  self->hasBackground = color != nullptr;
  if (color) self->background = *color;
  gtk_widget_queue_draw(node);
}

void SetNodeVeiled(GtkWidget* node, bool veiled) {
  QuendaNode* self = AsNode(node);
  if (self->veiled != veiled) gtk_widget_queue_draw(node);
  self->veiled = veiled;
  gtk_widget_set_can_target(node, !veiled);
  gtk_widget_set_can_focus(node, !veiled);
  if (!veiled) return;
  GtkRoot* root = gtk_widget_get_root(node);
  GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
  if (focus && (focus == node || gtk_widget_is_ancestor(focus, node))) gtk_root_set_focus(root, nullptr);
}

}  // namespace winlib::gtkimpl
