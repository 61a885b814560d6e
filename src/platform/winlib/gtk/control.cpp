/*
 * Gives each control a GTK widget node of its own and lays the control tree out onto those nodes.
 * A Control keeps its state in a private Impl: the node, its layout attributes, its own and
 * inherited visibility, and links to its parent and manager. A Container owns its children in
 * m_items and, in LayoutChildren, works out each child's rectangle and passes it to
 * ControlAccess::Layout, which stores it, calls SetPos, allocates the node and recurses into
 * nested containers. ControlAccess::Attach links a new subtree to its parent, sets the manager on
 * every control in it, then runs DoInit once per control. Shown state comes from the controls' own
 * flags through UpdateShown.
 */
#include <algorithm>

#include "platform/winlib/control.h"
#include "platform/winlib/gtk/access.h"
#include "platform/winlib/gtk/images.h"
#include "platform/winlib/gtk/node.h"
#include "platform/winlib/gtk/toolkit.h"

namespace winlib {

using namespace gtkimpl;

// The node holds a reference of our own, taken in the constructor, so it stays alive while
// unparented. nativeBox and bkPicture are parented to it and are made only when first needed.
struct Control::Impl {
  GtkWidget* node = nullptr;       // our reference
  GtkWidget* nativeBox = nullptr;  // a child of node
  GtkWidget* bkPicture = nullptr;  // a child of node
  std::wstring name;
  std::wstring tooltip;
  bool visible = true;
  bool internVisible = true;
  // Set through SetDrawnWhileHidden. Layout and UpdateShown then treat a control hidden only by
  // its own flag as present, but veiled.
  bool drawnWhileHidden = false;
  Rect pos;
  int fixedWidth = 0;
  int fixedHeight = 0;
  bool isFloat = false;
  // Fractions of the parent's width and height for left, top, right and bottom, in that order.
  // floatPos adds pixel offsets to them.
  double anchors[4] = {0, 0, 0, 0};
  Rect floatPos;
  Rect padding;
  // Null until the control joins a tree that has a manager. Until then NeedUpdate does nothing and
  // DoInit has not run.
  PaintManager* manager = nullptr;
  Container* parent = nullptr;
  // Keeps DoInit to one call per control, even if the control is attached again.
  bool inited = false;
};

Control::Control() : m_impl(std::make_unique<Impl>()) {
  EnsureToolkit();
  // Sinks the floating reference so we own one; the destructor's unref balances it.
  m_impl->node = GTK_WIDGET(g_object_ref_sink(NewControlNode(this)));
}

Control::~Control() {
  Impl& d = *m_impl;
  // Takes the control out of its parent's list so the parent holds no dangling pointer; Remove
  // relies on this. The Container destructor clears parent first, so this step is skipped there.
  if (d.parent) {
    auto& items = d.parent->m_items;
    items.erase(std::remove(items.begin(), items.end(), this), items.end());
    d.parent->NeedUpdate();
  }
  // Unparenting drops the GTK parent's reference; our own one is released on the next line.
  if (gtk_widget_get_parent(d.node)) gtk_widget_unparent(d.node);
  g_object_unref(d.node);
}

std::wstring Control::GetClass() const { return L"Control"; }

void* Control::GetInterface(const std::wstring& name) {
  return EqualsNoCase(name, L"Control") ? this : nullptr;
}

const std::wstring& Control::GetName() const { return m_impl->name; }
void Control::SetName(const std::wstring& name) { m_impl->name = name; }

void Control::SetVisible(bool visible) {
  Impl& d = *m_impl;
  if (d.visible == visible) return;
  d.visible = visible;
  // A null parent counts as shown, so a root control follows its own flag.
  ControlAccess::UpdateShown(this, ControlAccess::ParentsShown(d.parent));
  NeedParentUpdate();
}

void Control::SetDrawnWhileHidden(bool drawn) {
  Impl& d = *m_impl;
  if (d.drawnWhileHidden == drawn) return;
  d.drawnWhileHidden = drawn;
  // UpdateShown only touches the veil while drawnWhileHidden is set, so the veil is lifted here
  // before the flag stops counting.
  if (!drawn) SetNodeVeiled(d.node, false);
  ControlAccess::UpdateShown(this, ControlAccess::ParentsShown(d.parent));
  NeedParentUpdate();
}

void Control::SetInternVisible(bool visible) { m_impl->internVisible = visible; }

bool Control::IsVisible() const { return m_impl->visible && m_impl->internVisible; }

// ControlAccess::Layout has already stored the rectangle; overrides read it here.
void Control::SetPos(const Rect& rc, bool) { m_impl->pos = rc; }
const Rect& Control::GetPos() const { return m_impl->pos; }

void Control::SetAttribute(const std::wstring& name, const std::wstring& value) {
  Impl& d = *m_impl;
  if (name == L"name") {
    SetName(value);
  } else if (name == L"visible") {
    SetVisible(ParseBool(value));
  } else if (name == L"width") {
    SetFixedWidth(ParseInt(value));
  } else if (name == L"height") {
    SetFixedHeight(ParseInt(value));
  } else if (name == L"float") {
    // A comma means anchors are given; otherwise the value is a plain boolean.
    if (value.find(L',') != std::wstring::npos) {
      d.isFloat = true;
      // Anchors are fractions of the parent's size: "1,0,1,0" pins a control to the
      // parent's top right corner.
      size_t start = 0;
      // Reads up to four numbers in order, and any that fails to parse (including an empty one)
      // becomes 0. With fewer than four numbers, the loop stops early and the later anchors keep
      // their earlier values.
      for (double& a : d.anchors) {
        size_t comma = value.find(L',', start);
        try {
          a = std::stod(value.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start));
        } catch (...) {
          a = 0;
        }
        if (comma == std::wstring::npos) break;
        start = comma + 1;
      }
    } else {
      // A plain "true" zeroes the anchors, so pos is an offset from the parent's top left corner.
      d.isFloat = ParseBool(value);
      std::fill(std::begin(d.anchors), std::end(d.anchors), 0.0);
    }
    NeedParentUpdate();
  } else if (name == L"pos") {
    d.floatPos = ParseRect(value);
    NeedParentUpdate();
  } else if (name == L"padding") {
    d.padding = ParseRect(value);
    NeedParentUpdate();
  } else if (name == L"bkcolor") {
    GdkRGBA color;
    if (ParseColor(value, color)) SetNodeBackground(d.node, &color);
  } else if (name == L"bkimage") {
    // The texture may be null if loading fails; the picture's paintable is then cleared.
    GRef<GdkTexture> texture(LoadTexture(value));
    // One picture is made and reused by later bkimage values.
    if (!d.bkPicture) {
      d.bkPicture = gtk_picture_new();
      gtk_picture_set_can_shrink(GTK_PICTURE(d.bkPicture), TRUE);
      gtk_picture_set_content_fit(GTK_PICTURE(d.bkPicture), GTK_CONTENT_FIT_FILL);
      // A picture is decoration: presses go through to what lies beneath.
      gtk_widget_set_can_target(d.bkPicture, FALSE);
      AddContentWidget(d.bkPicture);
    }
    gtk_picture_set_paintable(GTK_PICTURE(d.bkPicture), texture ? GDK_PAINTABLE(texture.get()) : nullptr);
  } else if (name == L"tooltip") {
    d.tooltip = value;
    std::string text = Utf8(value);
    // Applies the tooltip to every widget already under the node, and an empty value clears it.
    // Widgets added later get it in AddContentWidget.
    for (GtkWidget* c = gtk_widget_get_first_child(d.node); c; c = gtk_widget_get_next_sibling(c))
      gtk_widget_set_tooltip_text(c, text.empty() ? nullptr : text.c_str());
  }
}

int Control::GetFixedWidth() const { return m_impl->fixedWidth; }
int Control::GetFixedHeight() const { return m_impl->fixedHeight; }
void Control::SetFixedWidth(int width) {
  // A negative width becomes 0, which means the layout decides the size.
  m_impl->fixedWidth = std::max(0, width);
  NeedParentUpdate();
}
void Control::SetFixedHeight(int height) {
  m_impl->fixedHeight = std::max(0, height);
  NeedParentUpdate();
}
bool Control::IsFloat() const { return m_impl->isFloat; }

PaintManager* Control::GetManager() const { return m_impl->manager; }
Container* Control::GetParent() const { return m_impl->parent; }

void Control::NeedUpdate() {
  if (m_impl->manager) PaintManagerAccess::QueueLayout(m_impl->manager);
}

// Both queue a layout on the manager, so asking for the parent and asking for the control have the
// same effect.
void Control::NeedParentUpdate() { NeedUpdate(); }

void* Control::GetNativeWidget() const { return m_impl->node; }

void* Control::GetNativeContainer() {
  Impl& d = *m_impl;
  if (!d.nativeBox) {
    // Made on first call; later calls return the same box.
    d.nativeBox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // Marks native content: a press on it belongs to it, never to the caption band.
    g_object_set_data(G_OBJECT(d.nativeBox), "winlib-native", GINT_TO_POINTER(1));
    AddContentWidget(d.nativeBox);
  }
  return d.nativeBox;
}

void Control::AddContentWidget(void* widget) {
  Impl& d = *m_impl;
  GtkWidget* w = static_cast<GtkWidget*>(widget);
  if (!d.tooltip.empty()) gtk_widget_set_tooltip_text(w, Utf8(d.tooltip).c_str());
  // The node becomes the widget's GTK parent and holds it until the node goes.
  gtk_widget_set_parent(w, d.node);
}

// ---- Container ----------------------------------------------------------------------------

Container::Container(Layout layout) : m_layout(layout) {}

Container::~Container() {
  std::vector<Control*> items;
  // Each child's parent is cleared before it is deleted, so its destructor does not edit m_items.
  items.swap(m_items);
  for (Control* c : items) {
    c->m_impl->parent = nullptr;
    delete c;
  }
}

std::wstring Container::GetClass() const {
  switch (m_layout) {
    case Layout::Vertical:
      return L"VerticalLayout";
    case Layout::Horizontal:
      return L"HorizontalLayout";
    case Layout::Stack:
      break;
  }
  return L"Container";
}

void* Container::GetInterface(const std::wstring& name) {
  if (EqualsNoCase(name, L"Container")) return this;
  return Control::GetInterface(name);
}

void Container::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"inset") {
    m_inset = ParseRect(value);
    NeedUpdate();
  } else if (name == L"childpadding") {
    m_childPadding = ParseInt(value);
    NeedUpdate();
  } else {
    Control::SetAttribute(name, value);
  }
}

// The base call updates the GTK nodes; the children then get the combined visibility for
// IsVisible.
void Container::SetVisible(bool visible) {
  Control::SetVisible(visible);
  for (Control* c : m_items) c->SetInternVisible(IsVisible());
}

void Container::SetInternVisible(bool visible) {
  Control::SetInternVisible(visible);
  for (Control* c : m_items) c->SetInternVisible(IsVisible());
}

bool Container::Add(Control* control) { return AddAt(control, GetCount()); }

bool Container::AddAt(Control* control, int index) {
  if (!control) return false;
  // Rejects null, the container itself, a control that already has a parent, and an index outside
  // 0..count (count appends).
  if (control == this || control->m_impl->parent || index < 0 || index > GetCount()) {
    // Ownership came with the call; a control that cannot be placed is not leaked.
    if (!control->m_impl->parent && control != this) delete control;
    return false;
  }
  m_items.insert(m_items.begin() + index, control);
  control->SetInternVisible(IsVisible());
  // With no manager yet, this still sets the parent and the shown state.
  ControlAccess::Attach(control, GetManager(), this);
  NeedUpdate();
  return true;
}

bool Container::Remove(Control* control) {
  auto it = std::find(m_items.begin(), m_items.end(), control);
  if (it == m_items.end()) return false;
  delete control;  // takes itself out of m_items
  return true;
}

int Container::GetCount() const { return static_cast<int>(m_items.size()); }

Control* Container::GetItemAt(int index) const {
  // An out-of-range index gives null.
  return index >= 0 && index < GetCount() ? m_items[static_cast<size_t>(index)] : nullptr;
}

Container::Layout Container::GetLayout() const { return m_layout; }

void Container::LayoutChildren(const Rect& rc) {
  // Floating children are placed against rc, not inner, so the inset does not move them.
  Rect inner{rc.left + m_inset.left, rc.top + m_inset.top, rc.right - m_inset.right,
             rc.bottom - m_inset.bottom};
  const bool vertical = m_layout == Layout::Vertical;
  const bool stacked = m_layout != Layout::Stack;
  // The stacking direction ("main") and the one across it, so one pass serves both
  // stacked layouts.
  int Rect::*mainLo = vertical ? &Rect::top : &Rect::left;
  int Rect::*mainHi = vertical ? &Rect::bottom : &Rect::right;
  int Rect::*crossLo = vertical ? &Rect::left : &Rect::top;
  int Rect::*crossHi = vertical ? &Rect::right : &Rect::bottom;
  auto mainFixed = [&](const Control::Impl& ci) { return vertical ? ci.fixedHeight : ci.fixedWidth; };
  auto crossFixed = [&](const Control::Impl& ci) { return vertical ? ci.fixedWidth : ci.fixedHeight; };

  // Fixed sizes first, the rest shared equally among the others.
  int fixedSum = 0, autoCount = 0, shown = 0;
  for (Control* c : m_items) {
    Control::Impl& ci = *c->m_impl;
    // Hidden controls (unless drawn while hidden) and floating ones take no stacked room.
    if ((!ci.visible && !ci.drawnWhileHidden) || ci.isFloat) continue;
    ++shown;
    fixedSum += ci.padding.*mainLo + ci.padding.*mainHi + mainFixed(ci);
    if (mainFixed(ci) == 0) ++autoCount;
  }
  int room = inner.*mainHi - inner.*mainLo;
  if (shown > 1) fixedSum += m_childPadding * (shown - 1);
  // Example: room 300, fixedSum 100, three auto children: each gets 200/3 = 66, and autoLeft is 2.
  int autoSize = autoCount ? std::max(0, room - fixedSum) / autoCount : 0;
  // Overflowing fixed sizes leave auto children with 0, not a negative size.
  int autoLeft = autoCount ? std::max(0, room - fixedSum) - autoSize * autoCount : 0;

  int cursor = inner.*mainLo;
  int autoSeen = 0;
  for (Control* c : m_items) {
    Control::Impl& ci = *c->m_impl;
    // A control that draws while hidden keeps its place, so it is drawn at the size it
    // will be shown at.
    if (!ci.visible && !ci.drawnWhileHidden) continue;
    Rect r;
    if (ci.isFloat) {
      const double* a = ci.anchors;
      // Example: rc.left 0, width 400, a[0] 1, pos left -30 gives left 370; fixedWidth 30 then
      // gives right 400.
      r.left = rc.left + static_cast<int>(rc.GetWidth() * a[0]) + ci.floatPos.left;
      r.top = rc.top + static_cast<int>(rc.GetHeight() * a[1]) + ci.floatPos.top;
      r.right = rc.left + static_cast<int>(rc.GetWidth() * a[2]) + ci.floatPos.right;
      r.bottom = rc.top + static_cast<int>(rc.GetHeight() * a[3]) + ci.floatPos.bottom;
      if (ci.fixedWidth > 0) r.right = r.left + ci.fixedWidth;
      if (ci.fixedHeight > 0) r.bottom = r.top + ci.fixedHeight;
    } else if (!stacked) {
      // In the Stack layout each child covers inner minus its padding; a fixed size keeps the top
      // left corner and cuts from there.
      r = Rect{inner.left + ci.padding.left, inner.top + ci.padding.top,
               inner.right - ci.padding.right, inner.bottom - ci.padding.bottom};
      if (ci.fixedWidth > 0) r.right = r.left + ci.fixedWidth;
      if (ci.fixedHeight > 0) r.bottom = r.top + ci.fixedHeight;
    } else {
      int size = mainFixed(ci);
      // The last auto child takes the remainder: 66 + 2 = 68 in the example above.
      if (size == 0) size = autoSize + (++autoSeen == autoCount ? autoLeft : 0);
      r.*mainLo = cursor + ci.padding.*mainLo;
      r.*mainHi = r.*mainLo + size;
      r.*crossLo = inner.*crossLo + ci.padding.*crossLo;
      // Across the stacking direction, a child stretches to inner unless it has a fixed size.
      r.*crossHi = crossFixed(ci) > 0 ? r.*crossLo + crossFixed(ci) : inner.*crossHi - ci.padding.*crossHi;
      // The next child starts after this one's trailing padding and the gap between children.
      cursor = r.*mainHi + ci.padding.*mainHi + m_childPadding;
    }
    // Keeps the rectangle from being inverted when padding or offsets exceed the space.
    r.right = std::max(r.right, r.left);
    r.bottom = std::max(r.bottom, r.top);
    ControlAccess::Layout(c, r);
  }
}

// ---- access -------------------------------------------------------------------------------

bool ControlAccess::ParentsShown(const Container* parent) {
  // Looks only at own flags, so it can run before the intern flags are updated.
  for (const Container* p = parent; p; p = p->m_impl->parent)
    if (!p->m_impl->visible) return false;
  return true;
}

GtkWidget* ControlAccess::Node(const Control* control) { return control->m_impl->node; }

void ControlAccess::ForEach(Control* root, const std::function<void(Control*)>& fn) {
  if (!root) return;
  fn(root);
  // Walks a copy of the child list, so fn may add or remove children safely during the walk.
  if (auto* c = dynamic_cast<Container*>(root))
    for (Control* child : std::vector<Control*>(c->m_items)) ForEach(child, fn);
}

void ControlAccess::Attach(Control* control, PaintManager* manager, Container* parent) {
  control->m_impl->parent = parent;
  UpdateShown(control, ParentsShown(parent));
  if (!manager) return;
  // The manager is set on the whole subtree before TreeChanged and DoInit, so DoInit can use
  // GetManager.
  ForEach(control, [manager](Control* c) { c->m_impl->manager = manager; });
  PaintManagerAccess::TreeChanged(manager);
  ForEach(control, [](Control* c) {
    if (!c->m_impl->inited) {
      c->m_impl->inited = true;
      c->DoInit();
    }
  });
}

void ControlAccess::UpdateShown(Control* control, bool parentShown) {
  Control::Impl& d = *control->m_impl;
  bool shown = parentShown && d.visible;
  // Hidden by its own flag alone, a control that draws while hidden stays mapped, veiled.
  bool veiled = !shown && parentShown && d.drawnWhileHidden;
  if (d.drawnWhileHidden) SetNodeVeiled(d.node, veiled);
  gtk_widget_set_visible(d.node, shown || veiled);
  if (auto* c = dynamic_cast<Container*>(control))
    for (Control* child : c->m_items) UpdateShown(child, shown);
}

void ControlAccess::Layout(Control* control, const Rect& rc) {
  Control::Impl& d = *control->m_impl;
  d.pos = rc;
  control->SetPos(rc, false);
  GtkWidget* node = d.node;
  // Allocates only a node that is parented and visible; GTK expects it to be measured first.
  if (gtk_widget_get_parent(node) && gtk_widget_get_visible(node)) {
    int min = 0, nat = 0;
    gtk_widget_measure(node, GTK_ORIENTATION_HORIZONTAL, -1, &min, &nat, nullptr, nullptr);
    gtk_widget_measure(node, GTK_ORIENTATION_VERTICAL, -1, &min, &nat, nullptr, nullptr);
    GtkAllocation a{rc.left, rc.top, std::max(0, rc.GetWidth()), std::max(0, rc.GetHeight())};
    gtk_widget_size_allocate(node, &a, -1);
  }
  // Containers lay out their children after their own node is allocated.
  if (auto* c = dynamic_cast<Container*>(control)) c->LayoutChildren(rc);
}

}  // namespace winlib
