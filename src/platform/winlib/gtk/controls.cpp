// The built-in controls that draw themselves: image buttons and (animated) images.
#include <algorithm>

#include "platform/winlib/control.h"
#include "platform/winlib/gtk/images.h"
#include "platform/winlib/gtk/toolkit.h"
#include "platform/winlib/paint_manager.h"

namespace winlib {

using namespace gtkimpl;

namespace {

// The images are the whole look of a skin button: no theme frame, padding or minimum.
void EnsureButtonStyle() {
  // installed is set only once a display exists, so a call made before any display returns early
  // and a later call still installs the style. The provider is added for the whole display, so one
  // installation styles every button carrying the class.
  static bool installed = false;
  GdkDisplay* display = gdk_display_get_default();
  if (installed || !display) return;
  installed = true;
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css,
                                  "button.winlib-skin { padding: 0; margin: 0; border: none;"
                                  " border-radius: 0; background: none; box-shadow: none;"
                                  " min-width: 0; min-height: 0; outline: none; }",
                                  -1);
  gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(css),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The display keeps its own reference to the provider; this drops only ours.
  g_object_unref(css);
}

GtkWidget* NewPicture(GtkContentFit fit) {
  GtkWidget* picture = gtk_picture_new();
  gtk_picture_set_can_shrink(GTK_PICTURE(picture), TRUE);
  gtk_picture_set_content_fit(GTK_PICTURE(picture), fit);
  // Not targetable, so a press on the image reaches the button that holds it.
  gtk_widget_set_can_target(picture, FALSE);
  return picture;
}

}  // namespace

// ---- Button -------------------------------------------------------------------------------

struct Button::State {
  GtkWidget* button = nullptr;   // a child of the node
  GtkWidget* picture = nullptr;  // the button's child
  // One texture per look; any of them may be empty.
  GRef<GdkTexture> normal, hot, pushed;

  // Picks the texture from the button's state. Pressed with a pushed image shows pushed; pressed
  // without one but with a hot image, or hovered with one, shows hot; otherwise normal, and with
  // no normal image the picture is cleared.
  void Update() {
    GtkStateFlags flags = gtk_widget_get_state_flags(button);
    GdkTexture* t = normal.get();
    if ((flags & GTK_STATE_FLAG_ACTIVE) && pushed)
      t = pushed.get();
    else if ((flags & (GTK_STATE_FLAG_PRELIGHT | GTK_STATE_FLAG_ACTIVE)) && hot)
      t = hot.get();
    gtk_picture_set_paintable(GTK_PICTURE(picture), t ? GDK_PAINTABLE(t) : nullptr);
  }
};

Button::Button() : m_state(std::make_unique<State>()) {
  EnsureButtonStyle();
  State& s = *m_state;
  s.button = gtk_button_new();
  gtk_widget_add_css_class(s.button, "winlib-skin");
  gtk_button_set_has_frame(GTK_BUTTON(s.button), FALSE);
  // A click on a caption button must not take the keyboard focus from the page.
  gtk_widget_set_focus_on_click(s.button, FALSE);
  gtk_widget_set_focusable(s.button, FALSE);
  s.picture = NewPicture(GTK_CONTENT_FIT_FILL);
  gtk_button_set_child(GTK_BUTTON(s.button), s.picture);
  g_signal_connect(s.button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                     auto* b = static_cast<Button*>(self);
                     // The click is reported only through the manager; a button not yet attached
                     // to one drops it.
                     if (PaintManager* m = b->GetManager()) m->SendNotify(b, L"click");
                   }),
                   this);
  g_signal_connect(s.button, "state-flags-changed",
                   G_CALLBACK(+[](GtkWidget*, GtkStateFlags, gpointer state) {
                     // The data is the State, not the Button, which the destructor disconnects
                     // separately.
                     static_cast<State*>(state)->Update();
                   }),
                   m_state.get());
  AddContentWidget(s.button);
}

Button::~Button() {
  // Both handlers are removed by their data pointers, so a later signal from the button reaches
  // neither the destroyed Button nor its State.
  g_signal_handlers_disconnect_by_data(m_state->button, this);
  g_signal_handlers_disconnect_by_data(m_state->button, m_state.get());
}

std::wstring Button::GetClass() const { return L"Button"; }

void* Button::GetInterface(const std::wstring& name) {
  if (EqualsNoCase(name, L"Button")) return this;
  return Control::GetInterface(name);
}

void Button::SetAttribute(const std::wstring& name, const std::wstring& value) {
  State& s = *m_state;
  if (name == L"normalimage") {
    // A failed load leaves that look empty, and Update then falls back as described there.
    s.normal.reset(LoadTexture(value));
  } else if (name == L"hotimage") {
    s.hot.reset(LoadTexture(value));
  } else if (name == L"pushedimage") {
    s.pushed.reset(LoadTexture(value));
  } else {
    Control::SetAttribute(name, value);
    // Other attributes leave the images alone, so no update is needed.
    return;
  }
  // The new image appears at once in the button's current state.
  s.Update();
}

// ---- Animation ----------------------------------------------------------------------------

struct Animation::State {
  GtkWidget* picture = nullptr;  // a child of the node
  GRef<GdkPixbufAnimation> animation;
  GRef<GdkPixbufAnimationIter> iter;
  // 0 means no timeout is pending; Tick and Stop both restore it.
  guint timer = 0;

  void ShowFrame(GdkPixbuf* pixbuf) {
    // Each frame becomes a new texture; the picture holds its own reference, and this one is
    // dropped on return.
    GRef<GdkTexture> texture(pixbuf ? gdk_texture_new_for_pixbuf(pixbuf) : nullptr);
    gtk_picture_set_paintable(GTK_PICTURE(picture), texture ? GDK_PAINTABLE(texture.get()) : nullptr);
  }

  void Schedule() {
    int delay = gdk_pixbuf_animation_iter_get_delay_time(iter.get());
    // A negative delay marks a frame with no end, so no timeout is added.
    if (delay < 0) return;  // the last frame stays
    // Delays under 20 ms are raised to 20: a frame delay of 10 waits 20 ms, one of 100 waits 100
    // ms.
    timer = g_timeout_add(static_cast<guint>(std::max(delay, 20)), Tick, this);
  }

  static gboolean Tick(gpointer data) {
    auto* s = static_cast<State*>(data);
    // The source ends by returning G_SOURCE_REMOVE, so the id is cleared before Schedule may store
    // a new one.
    s->timer = 0;
    // The picture changes only when advancing moved to another frame.
    if (gdk_pixbuf_animation_iter_advance(s->iter.get(), nullptr))
      s->ShowFrame(gdk_pixbuf_animation_iter_get_pixbuf(s->iter.get()));
    s->Schedule();
    return G_SOURCE_REMOVE;
  }

  // Plays only while shown: a hidden animation costs nothing.
  void Start() {
    // Any pending timeout goes first, so at most one runs.
    Stop();
    if (!animation) return;
    if (gdk_pixbuf_animation_is_static_image(animation.get())) {
      // A still image is shown even when unmapped, since it costs no timer.
      ShowFrame(gdk_pixbuf_animation_get_static_image(animation.get()));
      return;
    }
    // An unmapped picture shows nothing new; the "map" handler calls Start again.
    if (!gtk_widget_get_mapped(picture)) return;
    // A fresh iterator plays from the first frame.
    iter.reset(gdk_pixbuf_animation_get_iter(animation.get(), nullptr));
    ShowFrame(gdk_pixbuf_animation_iter_get_pixbuf(iter.get()));
    Schedule();
  }

  void Stop() {
    if (timer) g_source_remove(timer);
    timer = 0;
  }
};

Animation::Animation() : m_state(std::make_unique<State>()) {
  State& s = *m_state;
  s.picture = NewPicture(GTK_CONTENT_FIT_CONTAIN);
  // Swapped connections pass the State as the callback's first argument; unmap stops the timer,
  // map restarts from the first frame.
  g_signal_connect_swapped(s.picture, "map", G_CALLBACK(+[](State* st) { st->Start(); }), &s);
  g_signal_connect_swapped(s.picture, "unmap", G_CALLBACK(+[](State* st) { st->Stop(); }), &s);
  AddContentWidget(s.picture);
}

Animation::~Animation() {
  // The timer is stopped first because a pending timeout holds a pointer to the State about to be
  // freed.
  m_state->Stop();
  g_signal_handlers_disconnect_by_data(m_state->picture, m_state.get());
}

// This name is the layout tag NewBuiltIn maps to this class.
std::wstring Animation::GetClass() const { return L"GifAnim"; }

void* Animation::GetInterface(const std::wstring& name) {
  if (EqualsNoCase(name, L"GifAnim")) return this;
  return Control::GetInterface(name);
}

void Animation::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name != L"bkimage") {
    Control::SetAttribute(name, value);
    return;
  }
  m_state->animation.reset(LoadAnimation(value));
  // A new or failed image restarts playback; with no animation, Start only stops the timer.
  m_state->Start();
}

bool Animation::IsAnimated() const {
  // False with no image loaded, or with a still one.
  return m_state->animation && !gdk_pixbuf_animation_is_static_image(m_state->animation.get());
}

}  // namespace winlib
