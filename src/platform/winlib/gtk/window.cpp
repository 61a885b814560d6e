/*
 * Implements the window base class on GTK 4: each window owns one GtkWindow whose child is the
 * drawing canvas, and the toolkit's signals are turned into the messages the rest of the library
 * handles. Create must run on the main thread. It connects signals that all carry the
 * WindowImplBase as user data, registers the handle and life token, and sends WM_CREATE. Size,
 * focus and the window manager's close request become WM_SIZE, WM_SETFOCUS/WM_KILLFOCUS and
 * WM_SYSCOMMAND, which go through HandleMessage, whose overridable handlers fall back to
 * DefWindowProc. DestroyWindow and Teardown end the life token, which drops queued work and timers
 * for the window, and the destructor releases what the toolkit still holds.
 */
#include "platform/winlib/window.h"

#include <algorithm>
#include <map>

#include "platform/os/os.h"
#include "platform/winlib/gtk/access.h"
#include "platform/winlib/gtk/toolkit.h"
#include "platform/winlib/gtk/x11.h"

namespace winlib {

using namespace gtkimpl;

// Per-window state. Signal handlers receive the WindowImplBase and reach this through m_impl,
// while self lets Impl's own methods reach the window's handle and paint manager.
struct WindowImplBase::Impl {
  WindowImplBase* self = nullptr;
  GtkWindow* window = nullptr;    // our reference, until destroyed
  // Kept so the destructor can detach the child and drop the reference taken in Create.
  GtkWindow* destroyed = nullptr;  // our reference after gtk_window_destroy, until deleted
  GdkSurface* surface = nullptr;  // while realized
  GtkGesture* pressGesture = nullptr;  // owned by the window
  // False before Create and after Teardown. Queued tasks, timers and calls by handle test it
  // before touching the window.
  Life life = std::make_shared<std::atomic<bool>>(false);
  uint32_t style = 0;
  bool destroying = false;
  // Maps the caller's timer id to the GLib source id, so KillTimer and Teardown can remove the
  // source.
  std::map<UINT_PTR, guint> timers;

  // The last WM_SIZE posted.
  bool sizeReported = false;
  // Compared in ReportSize so that repeated notifications with nothing changed post no message.
  WPARAM lastSizeType = SIZE_RESTORED;
  int lastWidth = 0;
  int lastHeight = 0;

  // The last primary-button press inside the window: a move must be started with it.
  GRef<GdkDevice> pressDevice;
  // Passed to gdk_toplevel_begin_move together with pressTime, which identifies the press that
  // starts the move.
  guint pressButton = 0;
  guint32 pressTime = 0;

  // Set by CenterWindow before the surface is mapped and cleared by OnSurfaceMapped once centring
  // has happened.
  bool centerPending = false;

  // The canvas is the window's child. It is null after Teardown or while no child has been set.
  GtkWidget* Canvas() const { return window ? gtk_window_get_child(window) : nullptr; }

  GdkToplevelState ToplevelState() const {
    // Without a realized toplevel surface the state is empty, so the window then counts as neither
    // minimised nor maximised.
    if (!surface || !GDK_IS_TOPLEVEL(surface)) return GdkToplevelState(0);
    return gdk_toplevel_get_state(GDK_TOPLEVEL(surface));
  }

  // The window manager's answers (maximised, minimised, a new size) arrive here, late
  // and in any order; the window hears of each change once, as a posted WM_SIZE.
  void ReportSize() {
    GtkWidget* canvas = Canvas();
    if (!canvas || destroying) return;
    int w = gtk_widget_get_width(canvas), h = gtk_widget_get_height(canvas);
    // A canvas that has not been allocated yet reports 0, and such sizes are never posted.
    if (w <= 0 || h <= 0) return;
    WPARAM type = SIZE_RESTORED;
    // Minimised is checked first, so a maximised window that is minimised reports SIZE_MINIMIZED.
    if (ToplevelState() & GDK_TOPLEVEL_STATE_MINIMIZED)
      type = SIZE_MINIMIZED;
    else if (gtk_window_is_maximized(window))
      type = SIZE_MAXIMIZED;
    // Example: two notifications both at 800x600 restored; the first posts WM_SIZE and the second
    // returns here.
    if (sizeReported && type == lastSizeType && w == lastWidth && h == lastHeight) return;
    sizeReported = true;
    lastSizeType = type;
    lastWidth = w;
    lastHeight = h;
    // Posted rather than sent, so the handler runs later from the queue and not inside a GTK
    // signal emission.
    winlib::PostMessage(self->GetHWND(), WM_SIZE, type,
                        MakeLParam(static_cast<unsigned>(w), static_cast<unsigned>(h)));
  }

  void CenterNow() {
    if (!surface) return;
    GdkDisplay* display = gdk_surface_get_display(surface);
    GdkMonitor* monitor = gdk_display_get_monitor_at_surface(display, surface);
    if (!monitor) return;
    GdkRectangle geo;
    gdk_monitor_get_geometry(monitor, &geo);
    int w = gdk_surface_get_width(surface), h = gdk_surface_get_height(surface);
    // Example: a 1920x1080 monitor at 0,0 and an 800x600 window give 560,240. A window larger than
    // the monitor is placed at the monitor's origin. Off X11, MoveToplevel does nothing.
    MoveToplevel(surface, geo.x + std::max(0, (geo.width - w) / 2),
                 geo.y + std::max(0, (geo.height - h) / 2));
  }

  bool InCaption(double x, double y) const {
    const Rect& cap = self->m_PaintManager.GetCaptionRect();
    GtkWidget* canvas = Canvas();
    if (cap.IsNull() || !canvas) return false;
    double cx = 0, cy = 0;
    // Press coordinates are in the window's space and are moved into the canvas's space before the
    // test.
    if (!gtk_widget_translate_coordinates(GTK_WIDGET(window), canvas, x, y, &cx, &cy)) return false;
    int width = gtk_widget_get_width(canvas);
    // The caption's left and top are offsets, right is an inset from the canvas width, and bottom
    // is absolute. Example: cap {0,0,0,32} on an 800-wide canvas covers x 0 to 799 and y 0 to 31.
    return cx >= cap.left && cx < width - cap.right && cy >= cap.top && cy < cap.bottom;
  }

  // Buttons and native content (a web view) handle their own presses.
  bool TakesOwnPresses(GtkWidget* w) const {
    // Walks from the widget under the pointer up to the window. Widgets tagged with the
    // "winlib-native" data key count as native content.
    for (; w && w != GTK_WIDGET(window); w = gtk_widget_get_parent(w))
      if (GTK_IS_BUTTON(w) || g_object_get_data(G_OBJECT(w), "winlib-native")) return true;
    return false;
  }

  // The life token goes false first, so tasks already queued and timers still pending are dropped.
  // Signals are disconnected before gtk_window_destroy, so nothing emitted during destruction
  // reaches this window, and the GtkWindow stays referenced in destroyed until the destructor.
  void Teardown() {
    *life = false;
    for (auto& [id, source] : timers) g_source_remove(source);
    timers.clear();
    UnregisterWindow(self->GetHWND());
    UnregisterLife(self->GetHWND());
    if (!window) return;
    if (pressGesture) g_signal_handlers_disconnect_by_data(pressGesture, self);
    if (surface) g_signal_handlers_disconnect_by_data(surface, self);
    surface = nullptr;
    g_signal_handlers_disconnect_by_data(window, self);
    destroyed = window;
    window = nullptr;
    gtk_window_destroy(destroyed);
  }

  // ---- signal handlers ----

  static gboolean OnCloseRequest(GtkWindow*, WindowImplBase* self) {
    // The window manager's close (a close button of its own, Alt+F4) is the system
    // command, as it always was; the window decides what it means.
    self->SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
    // Returning TRUE stops GTK's default close. The window is destroyed only if WM_SYSCOMMAND
    // leads through DefWindowProc to WM_CLOSE and DestroyWindow.
    return TRUE;
  }

  static void OnStateChanged(GObject*, GParamSpec*, WindowImplBase* self) {
    // Both the window's maximized property and the surface's state route here. ReportSize filters
    // out the duplicates.
    self->m_impl->ReportSize();
  }

  static void OnActiveChanged(GtkWindow* window, GParamSpec*, WindowImplBase* self) {
    // Focus changes are posted, so they arrive in queue order after any messages posted earlier.
    self->PostMessage(gtk_window_is_active(window) ? WM_SETFOCUS : WM_KILLFOCUS, 0, 0);
  }

  static void OnSurfaceMapped(GdkSurface* surface, GParamSpec*, WindowImplBase* self) {
    Impl& d = *self->m_impl;
    // notify::mapped also fires on unmapping, so centring waits for the mapped state and happens
    // once.
    if (d.centerPending && gdk_surface_get_mapped(surface)) {
      d.centerPending = false;
      d.CenterNow();
    }
  }

  static void OnRealize(GtkWidget* widget, WindowImplBase* self) {
    Impl& d = *self->m_impl;
    // The surface exists only while the window is realized. Its handlers carry self as data, so
    // they can be disconnected by data in OnUnrealize and Teardown.
    d.surface = gtk_native_get_surface(GTK_NATIVE(widget));
    if (!d.surface) return;
    g_signal_connect(d.surface, "notify::state", G_CALLBACK(OnStateChanged), self);
    g_signal_connect(d.surface, "notify::mapped", G_CALLBACK(OnSurfaceMapped), self);
  }

  static void OnUnrealize(GtkWidget*, WindowImplBase* self) {
    Impl& d = *self->m_impl;
    if (d.surface) g_signal_handlers_disconnect_by_data(d.surface, self);
    d.surface = nullptr;
  }

  static void OnPressed(GtkGestureClick* gesture, int nPress, double x, double y,
                        WindowImplBase* self) {
    Impl& d = *self->m_impl;
    auto* controller = GTK_EVENT_CONTROLLER(gesture);
    GdkDevice* device = gtk_gesture_get_device(GTK_GESTURE(gesture));
    // Every primary press is recorded, including presses outside the caption, so that a later
    // BeginMove can use its device, button and time.
    d.pressDevice.reset(device ? GDK_DEVICE(g_object_ref(device)) : nullptr);
    d.pressButton = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
    d.pressTime = gtk_event_controller_get_current_event_time(controller);
    if (!d.InCaption(x, y)) return;
    if (d.TakesOwnPresses(gtk_widget_pick(GTK_WIDGET(d.window), x, y, GTK_PICK_DEFAULT))) return;
    // Claiming the sequence in the capture phase keeps the press from also reaching widgets
    // beneath the caption.
    gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
    // A double press toggles maximise only when the style has WS_MAXIMIZEBOX. Any other press in
    // the caption starts a move.
    if (nPress == 2 && (d.style & WS_MAXIMIZEBOX))
      self->SendMessage(WM_SYSCOMMAND, self->IsZoomed() ? SC_RESTORE : SC_MAXIMIZE, 0);
    else
      self->BeginMove();
  }
};

// Heap data owned by the GLib timeout source and freed by its destroy notify when the source is
// removed.
struct TimerData {
  WindowImplBase* window;
  WeakLife life;
  UINT_PTR id;
};

gboolean TimerFired(gpointer data) {
  auto* t = static_cast<TimerData*>(data);
  Life life = t->life.lock();
  // The timer ends itself once the window has ended, which also frees this data.
  if (!life || !*life) return G_SOURCE_REMOVE;
  // Delivered directly from the timeout, not through the posted queue.
  t->window->HandleMessage(WM_TIMER, t->id, 0);
  return G_SOURCE_CONTINUE;
}

struct WindowAccess {
  // Lets the window report a size change after its canvas is laid out. A call with nothing changed
  // posts nothing.
  static void LaidOut(WindowImplBase* window) { window->m_impl->ReportSize(); }
};

void WindowLaidOut(WindowImplBase* window) { WindowAccess::LaidOut(window); }

WindowImplBase::WindowImplBase() : m_impl(std::make_unique<Impl>()) { m_impl->self = this; }

WindowImplBase::~WindowImplBase() {
  Impl& d = *m_impl;
  // Deleted while still alive: no messages from a destructor, only the clean-up.
  if (d.window) d.Teardown();
  if (d.destroyed) {
    // The child is detached before the last reference to the destroyed window is dropped.
    gtk_window_set_child(d.destroyed, nullptr);
    g_object_unref(d.destroyed);
  }
}

HWND WindowImplBase::Create(HWND parent, const std::wstring& title, uint32_t style, uint32_t,
                            int, int, int cx, int cy) {
  Impl& d = *m_impl;
  // Returns null on a second Create, after destruction, without a display, or off the main thread.
  if (d.window || d.destroyed || !EnsureToolkit() || !OnMainThread()) return nullptr;
  // GTK keeps its own reference to a new toplevel. The extra reference keeps the object alive
  // after gtk_window_destroy until the destructor releases it.
  d.window = GTK_WINDOW(g_object_ref(gtk_window_new()));
  d.style = style;
  GtkWidget* widget = GTK_WIDGET(d.window);
  gtk_window_set_title(d.window, Utf8(title).c_str());
  gtk_widget_set_name(widget, Utf8(GetWindowClassName()).c_str());
  // Decorations appear only when every bit of WS_CAPTION is set in the style.
  gtk_window_set_decorated(d.window, (style & WS_CAPTION) == WS_CAPTION);
  // Without a resizable window the window manager refuses to maximise it.
  gtk_window_set_resizable(d.window, (style & (WS_THICKFRAME | WS_MAXIMIZEBOX)) != 0);
  if (auto* owner = static_cast<GtkWindow*>(winlib::GetNativeWindow(parent)))
    gtk_window_set_transient_for(d.window, owner);

  g_signal_connect(d.window, "close-request", G_CALLBACK(Impl::OnCloseRequest), this);
  g_signal_connect(d.window, "notify::maximized", G_CALLBACK(Impl::OnStateChanged), this);
  g_signal_connect(d.window, "notify::is-active", G_CALLBACK(Impl::OnActiveChanged), this);
  g_signal_connect(d.window, "realize", G_CALLBACK(Impl::OnRealize), this);
  g_signal_connect(d.window, "unrealize", G_CALLBACK(Impl::OnUnrealize), this);
  d.pressGesture = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(d.pressGesture), GDK_BUTTON_PRIMARY);
  // Capture phase: the window sees a press before the control or web view under it.
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(d.pressGesture),
                                             GTK_PHASE_CAPTURE);
  g_signal_connect(d.pressGesture, "pressed", G_CALLBACK(Impl::OnPressed), this);
  gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(d.pressGesture));

  // When no size is given, the layout's initial size is applied after WM_CREATE.
  if (cx > 0 && cy > 0) gtk_window_set_default_size(d.window, cx, cy);
  *d.life = true;
  RegisterWindow(GetHWND());
  RegisterLife(GetHWND(), d.life);
  m_PaintManager.Init(this);

  // A local copy of the token stays valid even if a WM_CREATE handler destroys and deletes the
  // window.
  Life life = d.life;
  LRESULT created = SendMessage(WM_CREATE, 0, 0);
  if (!*life) return nullptr;  // destroyed while being created
  // -1 is what OnCreate returns when the skin cannot be built.
  if (created == -1) {
    DestroyWindow();
    return nullptr;
  }
  if (cx <= 0 || cy <= 0) {
    int w = m_PaintManager.GetInitWidth(), h = m_PaintManager.GetInitHeight();
    if (w > 0 && h > 0) gtk_window_set_default_size(d.window, w, h);
  }
  return GetHWND();
}

// The handle is the object's own address. LiveWindow casts it back after checking the registry.
HWND WindowImplBase::GetHWND() const { return const_cast<WindowImplBase*>(this); }

void* WindowImplBase::GetNativeWindow() const { return m_impl->window; }

void WindowImplBase::CenterWindow() {
  Impl& d = *m_impl;
  if (!d.window) return;
  // Centring needs a mapped surface to measure, so until then it is deferred to OnSurfaceMapped.
  if (d.surface && gdk_surface_get_mapped(d.surface))
    d.CenterNow();
  else
    d.centerPending = true;  // once the window manager has mapped it
}

void WindowImplBase::ShowWindow(bool show, bool takeFocus) {
  Impl& d = *m_impl;
  if (!d.window) return;
  // gtk_window_present shows the window and also asks for focus. Plain visibility does not.
  if (!show)
    gtk_widget_set_visible(GTK_WIDGET(d.window), FALSE);
  else if (takeFocus)
    gtk_window_present(d.window);
  else
    gtk_widget_set_visible(GTK_WIDGET(d.window), TRUE);
}

void WindowImplBase::ShowWindowCommand(int cmd) {
  Impl& d = *m_impl;
  if (!d.window) return;
  switch (cmd) {
    case SW_HIDE:
      ShowWindow(false);
      break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
      // Unminimising comes before unmaximising, so SW_RESTORE of a minimised, maximised window
      // ends up restored to normal size.
      if (IsIconic()) gtk_window_unminimize(d.window);
      if (IsZoomed()) gtk_window_unmaximize(d.window);
      ShowWindow(true, cmd == SW_SHOWNORMAL);
      break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
      gtk_window_minimize(d.window);
      break;
    case SW_MAXIMIZE:
      gtk_window_maximize(d.window);
      ShowWindow(true);
      break;
    case SW_SHOWNOACTIVATE:
    case SW_SHOWNA:
      ShowWindow(true, false);
      break;
    case SW_FOREGROUND:
      if (IsIconic()) gtk_window_unminimize(d.window);
      ShowWindow(true, true);
      break;
    case SW_SHOW:
    default:
      ShowWindow(true);
      break;
  }
}

// Posted, so WM_CLOSE is handled after whatever is already queued, with nRet in wParam.
void WindowImplBase::Close(UINT nRet) { PostMessage(WM_CLOSE, nRet, 0); }

void WindowImplBase::DestroyWindow() {
  Impl& d = *m_impl;
  // destroying blocks re-entry when a WM_DESTROY handler calls DestroyWindow again.
  if (!d.window || d.destroying) return;
  d.destroying = true;
  Life life = d.life;
  gtk_widget_set_visible(GTK_WIDGET(d.window), FALSE);
  HandleMessage(WM_DESTROY, 0, 0);
  // If a handler has destroyed or deleted the window, its token is false and nothing more of this
  // object is touched.
  if (!*life) return;
  HandleMessage(WM_NCDESTROY, 0, 0);
  if (!*life) return;
  d.Teardown();
  // Called last, after Teardown, so no member is used after it returns.
  OnFinalMessage(GetHWND());
}

LRESULT WindowImplBase::SendMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  return HandleMessage(msg, wParam, lParam);
}

bool WindowImplBase::PostMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  return winlib::PostMessage(GetHWND(), msg, wParam, lParam);
}

bool WindowImplBase::IsZoomed() const {
  return m_impl->window && gtk_window_is_maximized(m_impl->window);
}

bool WindowImplBase::IsIconic() const {
  return m_impl->window && (m_impl->ToplevelState() & GDK_TOPLEVEL_STATE_MINIMIZED);
}

bool WindowImplBase::IsWindowVisible() const {
  return m_impl->window && gtk_widget_get_visible(GTK_WIDGET(m_impl->window));
}

Rect WindowImplBase::GetClientRect() const {
  Impl& d = *m_impl;
  GtkWidget* canvas = d.Canvas();
  int w = canvas ? gtk_widget_get_width(canvas) : 0;
  int h = canvas ? gtk_widget_get_height(canvas) : 0;
  // Before the canvas is allocated, the default size stands in. Example: a 0x0 canvas with default
  // 800x600 gives {0,0,800,600}, and an unset default of -1 gives 0.
  if ((w <= 0 || h <= 0) && d.window) gtk_window_get_default_size(d.window, &w, &h);
  return Rect{0, 0, std::max(0, w), std::max(0, h)};
}

bool WindowImplBase::SetTimer(UINT_PTR id, unsigned elapseMs) {
  Impl& d = *m_impl;
  if (!d.window || !*d.life) return false;
  // Setting an existing id replaces that timer and restarts its period.
  KillTimer(id);
  // As short as timers ever went: a zero period must not spin the loop.
  auto* data = new TimerData{this, d.life, id};
  // Example: elapseMs 0 runs every 10 ms. The destroy notify frees data whether the source ends
  // through KillTimer, Teardown or G_SOURCE_REMOVE.
  d.timers[id] = g_timeout_add_full(G_PRIORITY_DEFAULT, std::max(elapseMs, 10u), TimerFired, data,
                                    [](gpointer p) { delete static_cast<TimerData*>(p); });
  return true;
}

bool WindowImplBase::KillTimer(UINT_PTR id) {
  Impl& d = *m_impl;
  auto it = d.timers.find(id);
  if (it == d.timers.end()) return false;
  // Removing the source runs its destroy notify, which frees the TimerData.
  g_source_remove(it->second);
  d.timers.erase(it);
  return true;
}

bool WindowImplBase::BeginMove() {
  Impl& d = *m_impl;
  if (!d.window || !d.surface || !GDK_IS_TOPLEVEL(d.surface)) return false;
  GdkDevice* device = d.pressDevice.get();
  // Without a recorded press, the default seat's pointer is used.
  if (!device) {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(d.window)));
    device = seat ? gdk_seat_get_pointer(seat) : nullptr;
  }
  if (!device) return false;
  // The button is clamped to 1 to 5 because only those buttons have mask bits. Example: button 3
  // checks GDK_BUTTON1_MASK << 2, which is GDK_BUTTON3_MASK.
  guint button = std::clamp(d.pressButton ? d.pressButton : 1u, 1u, 5u);
  double x = 0, y = 0;
  GdkModifierType mask = GdkModifierType(0);
  gdk_surface_get_device_position(d.surface, device, &x, &y, &mask);
  // A move started after the button has come up would wait for the next click.
  if (!(mask & (GDK_BUTTON1_MASK << (button - 1)))) return false;
  gdk_toplevel_begin_move(GDK_TOPLEVEL(d.surface), device, static_cast<int>(button), x, y,
                          d.pressTime);
  return true;
}

void WindowImplBase::Notify(TNotifyUI& msg) {
  if (msg.sType == L"click") OnClick(msg);
}

LRESULT WindowImplBase::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  // A handler may destroy and delete the window; the token outlives it and tells.
  Life life = m_impl->life;
  bool handled = false;
  LRESULT result = HandleCustomMessage(msg, wParam, lParam, handled);
  // A custom handler that sets handled, or one that ends the window, stops all further handling.
  if (handled || !*life) return result;
  handled = true;
  switch (msg) {
    case WM_CREATE:
      result = OnCreate(msg, wParam, lParam, handled);
      break;
    case WM_CLOSE:
      result = OnClose(msg, wParam, lParam, handled);
      break;
    case WM_DESTROY:
      result = OnDestroy(msg, wParam, lParam, handled);
      break;
    case WM_SIZE:
      result = OnSize(msg, wParam, lParam, handled);
      break;
    case WM_SYSCOMMAND:
      result = OnSysCommand(msg, wParam, lParam, handled);
      break;
    case WM_SETFOCUS:
      result = OnSetFocus(msg, wParam, lParam, handled);
      break;
    case WM_KILLFOCUS:
      result = OnKillFocus(msg, wParam, lParam, handled);
      break;
    default:
      handled = false;
      break;
  }
  if (handled || !*life) return result;
  // Messages that no handler takes, including those whose On* handlers leave bHandled false, fall
  // back to DefWindowProc.
  return DefWindowProc(msg, wParam, lParam);
}

bool WindowImplBase::Enqueue(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!*m_impl->life) return false;
  // Capturing this depends on the life token: PostTask drops the task once the window has ended.
  PostTask(m_impl->life, [this, msg, wParam, lParam] { HandleMessage(msg, wParam, lParam); });
  return true;
}

bool WindowImplBase::EnqueueTask(std::function<void()> task) {
  if (!*m_impl->life) return false;
  PostTask(m_impl->life, std::move(task));
  return true;
}

LRESULT WindowImplBase::HandleCustomMessage(UINT, WPARAM, LPARAM, bool& bHandled) {
  bHandled = false;
  return 0;
}

LRESULT WindowImplBase::OnCreate(UINT, WPARAM, LPARAM, bool& bHandled) {
  bHandled = true;
  std::wstring skin = GetSkinFile();
  // The factory callback lets a derived window create controls whose class names the skin uses.
  bool built = m_PaintManager.LoadSkin(skin, [this](const std::wstring& className) {
    return CreateControl(className);
  });
  if (!built) {
    os::DebugOutput(L"winlib: the window's layout could not be built: " + skin);
    return -1;
  }
  InitWindow();
  return 0;
}

LRESULT WindowImplBase::OnClose(UINT, WPARAM, LPARAM, bool& bHandled) {
  bHandled = false;
  return 0;
}

LRESULT WindowImplBase::OnDestroy(UINT, WPARAM, LPARAM, bool& bHandled) {
  bHandled = false;
  return 0;
}

LRESULT WindowImplBase::OnSize(UINT, WPARAM, LPARAM, bool& bHandled) {
  bHandled = false;
  return 0;
}

LRESULT WindowImplBase::OnSysCommand(UINT msg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  bHandled = true;
  // Marks the message handled and runs the default behaviour, so an override can intercept
  // commands before DefWindowProc sees them.
  return DefWindowProc(msg, wParam, lParam);
}

LRESULT WindowImplBase::OnSetFocus(UINT, WPARAM, LPARAM, bool& bHandled) {
  bHandled = false;
  return 0;
}

LRESULT WindowImplBase::OnKillFocus(UINT, WPARAM, LPARAM, bool& bHandled) {
  bHandled = false;
  return 0;
}

LRESULT WindowImplBase::DefWindowProc(UINT msg, WPARAM wParam, LPARAM) {
  Impl& d = *m_impl;
  switch (msg) {
    case WM_CLOSE:
      DestroyWindow();
      return 0;
    case WM_SYSCOMMAND:
      if (!d.window) return 0;
      // The low four bits are ignored, so values differing only there select the same command.
      switch (wParam & 0xFFF0) {
        case SC_MINIMIZE:
          gtk_window_minimize(d.window);
          break;
        case SC_MAXIMIZE:
          gtk_window_maximize(d.window);
          break;
        case SC_RESTORE:
          // A minimised window is unminimised. Otherwise the window is unmaximised.
          if (IsIconic())
            gtk_window_unminimize(d.window);
          else
            gtk_window_unmaximize(d.window);
          break;
        case SC_CLOSE:
          SendMessage(WM_CLOSE, 0, 0);
          break;
        default:
          break;
      }
      return 0;
    case WM_SHOWCOMMAND:
      ShowWindowCommand(static_cast<int>(wParam));
      return 0;
    case WM_NCLBUTTONDOWN:
      // A press reported on the caption starts a move with the last recorded press.
      if (wParam == HTCAPTION) BeginMove();
      return 0;
    default:
      return 0;
  }
}

// ---- calls by handle ------------------------------------------------------------------------

namespace {
// Only live registered handles are cast back to windows. Anything else gives null.
WindowImplBase* LiveWindow(HWND hwnd) {
  // Only windows of this library are registered, so the handle is one.
  return IsLive(hwnd) ? static_cast<WindowImplBase*>(hwnd) : nullptr;
}
}  // namespace

bool SetTimer(HWND hwnd, UINT_PTR id, unsigned elapseMs) {
  // On the main thread the timer is set at once. From other threads it is queued, and true then
  // means only that it was queued.
  if (OnMainThread()) {
    WindowImplBase* w = LiveWindow(hwnd);
    return w && w->SetTimer(id, elapseMs);
  }
  return PostWindowTask(hwnd, [hwnd, id, elapseMs] {
    static_cast<WindowImplBase*>(hwnd)->SetTimer(id, elapseMs);
  });
}

bool KillTimer(HWND hwnd, UINT_PTR id) {
  if (OnMainThread()) {
    WindowImplBase* w = LiveWindow(hwnd);
    return w && w->KillTimer(id);
  }
  return PostWindowTask(hwnd, [hwnd, id] { static_cast<WindowImplBase*>(hwnd)->KillTimer(id); });
}

bool IsZoomed(HWND hwnd) {
  // Runs on the calling thread and reads GTK state directly, with no hop to the main thread.
  WindowImplBase* w = LiveWindow(hwnd);
  return w && w->IsZoomed();
}

bool IsIconic(HWND hwnd) {
  WindowImplBase* w = LiveWindow(hwnd);
  return w && w->IsIconic();
}

void* GetNativeWindow(HWND hwnd) {
  WindowImplBase* w = LiveWindow(hwnd);
  return w ? w->GetNativeWindow() : nullptr;
}

}  // namespace winlib
