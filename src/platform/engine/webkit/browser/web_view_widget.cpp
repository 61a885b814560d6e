#include "platform/engine/webkit/browser/web_view_widget.h"

#include <cstdarg>

G_DECLARE_FINAL_TYPE(QuendaWebView, quenda_web_view, QUENDA, WEB_VIEW, WebKitWebView)

struct _QuendaWebView {
  WebKitWebView parent_instance;
  bool hidden;
};

G_DEFINE_FINAL_TYPE(QuendaWebView, quenda_web_view, WEBKIT_TYPE_WEB_VIEW)

namespace {

void ViewSnapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
  // Hidden, WebKit still hands over its frame, and so goes on to the next one; the frame
  // itself is dropped. A widget opacity of 0 would not do: GTK then skips the widget,
  // and WebKit stops after one frame.
  const bool hidden = QUENDA_WEB_VIEW(widget)->hidden;
  if (hidden) gtk_snapshot_push_opacity(snapshot, 0.0);
  GTK_WIDGET_CLASS(quenda_web_view_parent_class)->snapshot(widget, snapshot);
  if (hidden) gtk_snapshot_pop(snapshot);
}

}  // namespace

void quenda_web_view_init(QuendaWebView* self) { self->hidden = false; }

void quenda_web_view_class_init(QuendaWebViewClass* klass) { GTK_WIDGET_CLASS(klass)->snapshot = ViewSnapshot; }

namespace engine::webkit {

WebKitWebView* NewWebView(const char* firstProperty, ...) {
  va_list args;
  va_start(args, firstProperty);
  GObject* view = g_object_new_valist(quenda_web_view_get_type(), firstProperty, args);
  va_end(args);
  return WEBKIT_WEB_VIEW(view);
}

void SetWebViewHidden(WebKitWebView* view, bool hidden) {
  GtkWidget* widget = GTK_WIDGET(view);
  QuendaWebView* self = QUENDA_WEB_VIEW(widget);
  if (self->hidden != hidden) gtk_widget_queue_draw(widget);
  self->hidden = hidden;
  gtk_widget_set_can_target(widget, !hidden);
  gtk_widget_set_can_focus(widget, !hidden);
  gtk_widget_set_visible(widget, TRUE);
  GtkRoot* root = hidden ? gtk_widget_get_root(widget) : nullptr;
  GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
  if (focus && (focus == widget || gtk_widget_is_ancestor(focus, widget))) gtk_root_set_focus(root, nullptr);
}

}  // namespace engine::webkit
