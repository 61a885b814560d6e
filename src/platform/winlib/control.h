// Controls of a skinned window: the pieces a layout file is built from. Each control has
// a name, a visibility flag and a rectangle in window coordinates that the layout gives
// it; containers own and arrange their children. Main thread only.
//
// Custom controls (for instance a browser control) derive from Control:
//   - return their class name from GetClass and answer their interface name in
//     GetInterface;
//   - are created either in code (`new`, then SetName and a container's Add, which takes
//     ownership) or from a layout file: an element whose name the library does not know
//     is handed to the window's CreateControl(className);
//   - put native content (a GtkWidget, such as a web view) into GetNativeContainer(): a
//     vertical GtkBox that always covers the control's rectangle, shows and hides with
//     the control, and lies beneath its child controls. Append with gtk_box_append and
//     set the content's hexpand and vexpand so it fills the box. The box lives as long
//     as the control.
//   - SetPos is called with the control's rectangle at every layout; native content
//     follows the rectangle on its own, so an override only needs to read it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/winlib/message.h"

namespace winlib {

struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int GetWidth() const { return right - left; }
  int GetHeight() const { return bottom - top; }
  // All four coordinates zero, as before the first layout.
  bool IsNull() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
  bool operator==(const Rect&) const = default;
};

class Control;
class Container;
class PaintManager;

// A notification from a control to its window, e.g. "click" from a button.
struct TNotifyUI {
  std::wstring sType;
  Control* pSender = nullptr;
  uint32_t dwTimestamp = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

class Control {
 public:
  Control();
  virtual ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  virtual std::wstring GetClass() const;
  // `this` for the control's interface name ("Control"), compared without regard to
  // letter case; null for any other name.
  virtual void* GetInterface(const std::wstring& name);

  const std::wstring& GetName() const;
  void SetName(const std::wstring& name);

  // Own visibility. A control is visible when it is shown itself and all its parents
  // are (IsVisible); a hidden control takes no room in its parent's layout.
  virtual void SetVisible(bool visible = true);
  // Told by the parent when the parent becomes visible or hidden.
  virtual void SetInternVisible(bool visible = true);
  bool IsVisible() const;

  // The control's rectangle in window coordinates. The layout calls SetPos at every
  // layout; calling it by hand only records the rectangle until the next layout.
  virtual void SetPos(const Rect& rc, bool needInvalidate = true);
  const Rect& GetPos() const;

  // Layout attributes as a layout file sets them: name, visible, width, height,
  // float ("true", or four anchors "ax,ay,bx,by" as fractions of the parent's size),
  // pos ("l,t,r,b", offsets from the anchors), padding ("l,t,r,b"), bkcolor
  // ("#AARRGGBB"), bkimage (an image name of the resource list or an archive path),
  // tooltip. Unknown attributes are ignored.
  virtual void SetAttribute(const std::wstring& name, const std::wstring& value);
  int GetFixedWidth() const;   // 0: as wide as the layout allows
  int GetFixedHeight() const;  // 0: as high as the layout allows
  void SetFixedWidth(int width);
  void SetFixedHeight(int height);
  bool IsFloat() const;

  PaintManager* GetManager() const;
  Container* GetParent() const;

  // Ask for a new layout of this control, or of its parent (after a change of size or
  // visibility).
  void NeedUpdate();
  void NeedParentUpdate();

  // The GtkWidget* that stands for this control in the window.
  void* GetNativeWidget() const;
  // The GtkBox* for native content (see the top of this file); made on first use.
  void* GetNativeContainer();

 protected:
  // Called once the control has become part of a window (its manager is set).
  virtual void DoInit() {}
  // For a control whose native content draws on its own time (a web view that should
  // have its page painted by the time it is shown): while hidden by its own flag it
  // stays in the window, laid out as if shown, but fully transparent, out of the
  // pointer's reach and unable to hold the keyboard focus. Hidden with a parent, it
  // leaves the window as any control does.
  void SetDrawnWhileHidden(bool drawn);
  // A control that shows a widget of its own (a button, a picture) gives it here; it
  // covers the control's rectangle beneath the child controls, and lives as long as the
  // control.
  void AddContentWidget(void* widget);

 private:
  friend class Container;
  friend struct ControlAccess;
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// A control that holds others. The plain container lays every child over its whole
// area (later children on top); the vertical and horizontal layouts stack them, giving
// fixed-size children their size and sharing what is left among the others. Floating
// children are placed by their anchors in every kind. Extra attributes: inset
// ("l,t,r,b"), childpadding (pixels between stacked children).
class Container : public Control {
 public:
  enum class Layout { Stack, Vertical, Horizontal };
  explicit Container(Layout layout = Layout::Stack);
  ~Container() override;  // deletes the children

  std::wstring GetClass() const override;
  void* GetInterface(const std::wstring& name) override;  // "Container" as well
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void SetVisible(bool visible = true) override;
  void SetInternVisible(bool visible = true) override;

  // Takes ownership of `control` (also when it returns false: then it is deleted).
  bool Add(Control* control);
  bool AddAt(Control* control, int index);
  // Removes and deletes `control`. False if it is not a child of this container.
  bool Remove(Control* control);
  int GetCount() const;
  Control* GetItemAt(int index) const;
  Layout GetLayout() const;

  // Places the children inside `rc` (window coordinates). Called by the library.
  void LayoutChildren(const Rect& rc);

 private:
  friend class Control;
  friend struct ControlAccess;
  Layout m_layout;
  std::vector<Control*> m_items;
  Rect m_inset;
  int m_childPadding = 0;
};

// A button drawn from images: normalimage, hotimage (pointer over it), pushedimage.
// An image is "name-or-path" or "file='name-or-path' source='l,t,r,b'" (a part of the
// image). A click sends the notification "click" with the button as sender.
class Button : public Control {
 public:
  Button();
  ~Button() override;
  std::wstring GetClass() const override;
  void* GetInterface(const std::wstring& name) override;
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

// An image that may be animated (a GIF), from the attribute bkimage. It plays while it
// is shown.
class Animation : public Control {
 public:
  Animation();
  ~Animation() override;
  std::wstring GetClass() const override;
  void* GetInterface(const std::wstring& name) override;
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  // True when the loaded image has more than one frame.
  bool IsAnimated() const;

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace winlib
