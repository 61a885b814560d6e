/*
 * Keeps a window's control tree, built from an XML skin, together with the GTK canvas on which the
 * controls' nodes are placed. LoadSkin reads the layout, builds controls recursively (built-in
 * tags first, then the caller's factory), records the window's initial size and caption rectangle,
 * and attaches the new root to this manager. The canvas calls back through MeasureCanvas and
 * LayoutCanvas during GTK's measure and allocate passes, and TreeChanged reorders the nodes on the
 * canvas to follow document order. Notifications and window handles reach a window only after Init
 * has given the manager one.
 */
#include "platform/winlib/paint_manager.h"

#include <pugixml.hpp>

#include "platform/os/os.h"
#include "platform/winlib/gtk/access.h"
#include "platform/winlib/gtk/images.h"
#include "platform/winlib/gtk/node.h"
#include "platform/winlib/gtk/toolkit.h"
#include "platform/winlib/resource_manager.h"
#include "platform/winlib/window.h"

namespace winlib {

using namespace gtkimpl;

// Told by the manager when the canvas has been laid out (implemented by the window).
void WindowLaidOut(WindowImplBase* window);

struct PaintManager::Impl {
  PaintManager* self = nullptr;
  WindowImplBase* window = nullptr;
  // Taken with ref_sink, so the canvas lives until the destructor even while it has no parent.
  GtkWidget* canvas = nullptr;  // our reference
  Control* root = nullptr;
  // Read from the layout's "size" attribute, clamped to 0 or more, and reported to GTK as the
  // canvas's natural size.
  int initWidth = 0;
  int initHeight = 0;
  Rect caption;

  void EnsureCanvas() {
    if (!canvas) canvas = GTK_WIDGET(g_object_ref_sink(NewCanvas(self)));
  }

  // Nodes sit on the canvas in document order, so that children draw over their parent
  // and later siblings over earlier ones.
  void SyncNodes() {
    EnsureCanvas();
    GtkWidget* previous = nullptr;
    // previous is the node that must come just before the current one. Nodes are re-inserted only
    // when their parent or predecessor is wrong, so an already ordered canvas is left untouched.
    ControlAccess::ForEach(root, [&](Control* c) {
      GtkWidget* node = ControlAccess::Node(c);
      if (gtk_widget_get_parent(node) != canvas) {
        // A node still held by another parent is taken off it before it is inserted here.
        if (gtk_widget_get_parent(node)) gtk_widget_unparent(node);
        gtk_widget_insert_after(node, canvas, previous);
      } else if (gtk_widget_get_prev_sibling(node) != previous) {
        gtk_widget_insert_after(node, canvas, previous);
      }
      previous = node;
    });
    // Re-inserted nodes have no rectangle yet; the queued allocation runs LayoutCanvas.
    gtk_widget_queue_allocate(canvas);
  }

  void DeleteTree() {
    delete root;  // unparents every node
    // Cleared so that a second call, such as the one from the destructor, deletes nothing.
    root = nullptr;
  }
};

PaintManager::PaintManager() : m_impl(std::make_unique<Impl>()) { m_impl->self = this; }

PaintManager::~PaintManager() {
  // The tree goes first, while the canvas its nodes sit on still exists.
  m_impl->DeleteTree();
  if (m_impl->canvas) {
    if (GtkWidget* parent = gtk_widget_get_parent(m_impl->canvas)) {
      // A window's child is removed through the window itself, not by unparenting it.
      if (GTK_IS_WINDOW(parent))
        gtk_window_set_child(GTK_WINDOW(parent), nullptr);
      else
        gtk_widget_unparent(m_impl->canvas);
    }
    g_object_unref(m_impl->canvas);
  }
}

void PaintManager::Init(WindowImplBase* window) {
  m_impl->window = window;
  m_impl->EnsureCanvas();
  // Without a native window yet, the canvas is created but left unattached.
  if (auto* w = static_cast<GtkWindow*>(GetNativeWindow())) gtk_window_set_child(w, m_impl->canvas);
}

namespace {

Control* NewBuiltIn(const std::string& element) {
  if (element == "Control") return new Control();
  if (element == "Container") return new Container(Container::Layout::Stack);
  if (element == "VerticalLayout") return new Container(Container::Layout::Vertical);
  if (element == "HorizontalLayout") return new Container(Container::Layout::Horizontal);
  if (element == "Button") return new Button();
  if (element == "GifAnim") return new Animation();
  // Unknown tags return null so that Build can offer them to the caller's factory.
  return nullptr;
}

Control* Build(const pugi::xml_node& element, const PaintManager::ControlFactory& factory) {
  std::string tag = element.name();
  Control* control = NewBuiltIn(tag);
  if (!control && factory) control = factory(os::FromUtf8(tag));
  if (!control) {
    os::DebugOutput(L"winlib: layout element not known: " + os::FromUtf8(tag));
    // An unknown element is skipped together with everything inside it.
    return nullptr;
  }
  // Every attribute is applied before any child is built.
  for (pugi::xml_attribute a : element.attributes())
    control->SetAttribute(os::FromUtf8(a.name()), os::FromUtf8(a.value()));
  // Only containers take children; elements nested in any other control are ignored.
  if (auto* container = dynamic_cast<Container*>(control)) {
    for (pugi::xml_node child : element.children()) {
      if (child.type() != pugi::node_element) continue;
      if (Control* c = Build(child, factory)) container->Add(c);
    }
  }
  return control;
}

}  // namespace

bool PaintManager::LoadSkin(const std::wstring& skin, const ControlFactory& createControl) {
  std::string text;
  // Text starting with '<' is the layout itself; anything else is a file name in the skin.
  if (!skin.empty() && skin[0] == L'<') {
    text = os::ToUtf8(skin);
  } else if (!ResourceManager::GetInstance()->GetFile(skin, text)) {
    os::DebugOutput(L"winlib: layout not found in the skin: " + skin);
    return false;
  }
  pugi::xml_document doc;
  pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size());
  if (!parsed) {
    os::DebugOutput(L"winlib: layout is not valid XML: " + skin);
    return false;
  }
  pugi::xml_node window = doc.child("Window");
  if (!window) return false;

  Control* root = nullptr;
  for (pugi::xml_node child : window.children()) {
    if (child.type() != pugi::node_element) continue;
    // The first element under Window that builds becomes the root; later ones are ignored.
    if ((root = Build(child, createControl))) break;
  }
  if (!root) return false;

  Impl& d = *m_impl;
  // The old tree is deleted only once a new root exists, so any earlier failure keeps the current
  // tree.
  d.DeleteTree();
  // The size is read as a rectangle whose first two numbers are width and height: size="800,600"
  // gives 800x600; a missing attribute gives 0x0.
  Rect size = ParseRect(os::FromUtf8(window.attribute("size").value()));
  d.initWidth = std::max(0, size.left);
  d.initHeight = std::max(0, size.top);
  d.caption = ParseRect(os::FromUtf8(window.attribute("caption").value()));
  d.root = root;
  // The root has no parent control.
  ControlAccess::Attach(root, this, nullptr);
  return true;
}

Control* PaintManager::GetRoot() const { return m_impl->root; }

Control* PaintManager::FindControl(const std::wstring& name) const {
  Control* found = nullptr;
  ControlAccess::ForEach(m_impl->root, [&](Control* c) {
    // The first match in document order wins; an empty tree gives null.
    if (!found && c->GetName() == name) found = c;
  });
  return found;
}

HWND PaintManager::GetPaintWindow() const {
  return m_impl->window ? m_impl->window->GetHWND() : nullptr;
}

void* PaintManager::GetNativeWindow() const {
  return m_impl->window ? m_impl->window->GetNativeWindow() : nullptr;
}

void PaintManager::SendNotify(Control* sender, const std::wstring& type, WPARAM wParam,
                              LPARAM lParam) {
  // Before Init has set a window, notifications are dropped.
  if (!m_impl->window) return;
  TNotifyUI msg;
  msg.sType = type;
  msg.pSender = sender;
  msg.dwTimestamp = os::GetTickCount();
  msg.wParam = wParam;
  msg.lParam = lParam;
  m_impl->window->Notify(msg);
}

int PaintManager::GetInitWidth() const { return m_impl->initWidth; }
int PaintManager::GetInitHeight() const { return m_impl->initHeight; }
const Rect& PaintManager::GetCaptionRect() const { return m_impl->caption; }

void PaintManagerAccess::TreeChanged(PaintManager* manager) { manager->m_impl->SyncNodes(); }

void PaintManagerAccess::QueueLayout(PaintManager* manager) {
  // Before a canvas exists there is nothing to lay out.
  if (manager->m_impl->canvas) gtk_widget_queue_allocate(manager->m_impl->canvas);
}

void PaintManagerAccess::Layout(PaintManager* manager, int width, int height) {
  PaintManager::Impl& d = *manager->m_impl;
  // An invisible root is not laid out, yet the window is still told the layout ran.
  if (d.root && d.root->IsVisible()) ControlAccess::Layout(d.root, Rect{0, 0, width, height});
  if (d.window) WindowLaidOut(d.window);
}

void PaintManagerAccess::Measure(PaintManager* manager, bool horizontal, int* natural) {
  *natural = horizontal ? manager->m_impl->initWidth : manager->m_impl->initHeight;
}

namespace gtkimpl {

void LayoutCanvas(PaintManager* manager, int width, int height) {
  PaintManagerAccess::Layout(manager, width, height);
}

void MeasureCanvas(PaintManager* manager, GtkOrientation orientation, int* natural) {
  PaintManagerAccess::Measure(manager, orientation == GTK_ORIENTATION_HORIZONTAL, natural);
}

}  // namespace gtkimpl
}  // namespace winlib
