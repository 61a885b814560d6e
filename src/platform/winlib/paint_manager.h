// The paint manager of a window: the window's tree of controls built from a layout file,
// control lookup by name, and notifications from the controls to the window. Main
// thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/winlib/control.h"
#include "platform/winlib/message.h"

namespace winlib {

class WindowImplBase;

class PaintManager {
 public:
  PaintManager();
  ~PaintManager();  // deletes the tree of controls
  PaintManager(const PaintManager&) = delete;
  PaintManager& operator=(const PaintManager&) = delete;

  // Builds the controls of a layout: `skin` names a file of the skin archive, or is the
  // layout text itself when it starts with '<'. Elements the library does not know go to
  // `createControl` (may be empty); an element nobody knows is left out. Replaces the
  // previous tree. False when the layout cannot be read or has no root control.
  using ControlFactory = std::function<Control*(const std::wstring& className)>;
  bool LoadSkin(const std::wstring& skin, const ControlFactory& createControl);

  Control* GetRoot() const;
  // The first control of that name, in document order; null when there is none.
  Control* FindControl(const std::wstring& name) const;

  // The window this manager draws (its handle), and its GtkWindow*.
  HWND GetPaintWindow() const;
  void* GetNativeWindow() const;

  // Sends a notification to the window at once (e.g. "click").
  void SendNotify(Control* sender, const std::wstring& type, WPARAM wParam = 0,
                  LPARAM lParam = 0);

  // Size from the layout's <Window size="w,h">, (0, 0) when it gives none; and its
  // caption band <Window caption="l,t,r,b">: presses in it, but not on a button or
  // native content, move the window (left and top measured from the top left corner,
  // right from the right edge, bottom from the top).
  int GetInitWidth() const;
  int GetInitHeight() const;
  const Rect& GetCaptionRect() const;

  // Called by the window base.
  void Init(WindowImplBase* window);

 private:
  friend struct PaintManagerAccess;
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace winlib
