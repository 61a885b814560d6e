// Input on a browser's view: the press filter (a capture-phase click gesture, so it
// sees a press before WebKit does and can keep it from the page by claiming it), the
// context menu the client may empty, and the keyboard focus.
#include "platform/engine/webkit/browser/browser_webkit.h"

#include <gtk/gtk.h>

#include <memory>

#include "platform/engine/browser_host.h"

namespace engine {
namespace webkit {
namespace {

// The engine's proposed context menu, valid while the handler runs.
class MenuModelImpl : public MenuModel {
 public:
  explicit MenuModelImpl(WebKitContextMenu* menu) : menu_(menu) {}
  size_t GetCount() const override { return menu_ ? webkit_context_menu_get_n_items(menu_) : 0; }
  bool Clear() override {
    if (!menu_) return false;
    webkit_context_menu_remove_all(menu_);
    return true;
  }
  void Detach() { menu_ = nullptr; }

 private:
  WebKitContextMenu* menu_;
};

}  // namespace

gboolean BrowserImpl::OnContextMenu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*,
                                    BrowserImpl* self) {
  auto keep = self->shared_from_this();
  auto ch = self->client_->GetContextMenuHandler();
  if (!ch) return FALSE;
  auto model = std::make_shared<MenuModelImpl>(menu);
  ch->OnBeforeContextMenu(keep, model);
  bool empty = model->GetCount() == 0;
  model->Detach();
  // An empty menu is no menu at all.
  return empty ? TRUE : FALSE;
}

}  // namespace webkit

namespace {

constexpr char kFilterKey[] = "quenda-press-filter";

struct FilterData {
  PressFilter filter;
  GtkGesture* gesture = nullptr;
};

void OnPressed(GtkGestureClick* gesture, int nPress, double x, double y, FilterData* data) {
  (void)nPress;
  if (data->filter && data->filter(static_cast<int>(x), static_cast<int>(y)))
    gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
}

void FreeFilterData(gpointer p) {
  auto* data = static_cast<FilterData*>(p);
  delete data;
}

}  // namespace

bool SetPressFilter(WindowHandle browserWindow, PressFilter filter) {
  if (!browserWindow || !GTK_IS_WIDGET(browserWindow)) return false;
  GtkWidget* widget = GTK_WIDGET(browserWindow);
  auto* data = static_cast<FilterData*>(g_object_get_data(G_OBJECT(widget), kFilterKey));
  if (!data) {
    if (!filter) return true;
    data = new FilterData();
    GtkGesture* click = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), GDK_BUTTON_PRIMARY);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(click), GTK_PHASE_CAPTURE);
    g_signal_connect(click, "pressed", G_CALLBACK(OnPressed), data);
    gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(click));  // the view owns it
    data->gesture = click;
    // The data goes with the view, so a late press never reaches a freed filter.
    g_object_set_data_full(G_OBJECT(widget), kFilterKey, data, FreeFilterData);
  }
  data->filter = std::move(filter);
  return true;
}

void FocusWindow(WindowHandle browserWindow) {
  if (browserWindow && GTK_IS_WIDGET(browserWindow)) gtk_widget_grab_focus(GTK_WIDGET(browserWindow));
}

}  // namespace engine
