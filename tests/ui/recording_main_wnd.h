// The real main window with a journal of every message its own handlers saw: what came
// in, whether the handler claimed it, and whether the browser control was visible before
// and after. The journal outlives the window, which deletes itself once destroyed.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "browser/cef_browser_ui.h"
#include "ui/main_wnd.h"

namespace uitest {

struct SeenMessage {
  winlib::UINT msg;
  winlib::WPARAM wParam;
  winlib::LPARAM lParam;
  bool handled;
  bool shownBefore;
  bool shownAfter;
};

class RecordingMainWnd : public CMainWnd {
 public:
  explicit RecordingMainWnd(std::shared_ptr<std::vector<SeenMessage>> journal)
      : journal_(std::move(journal)) {}

  winlib::LRESULT HandleCustomMessage(winlib::UINT msg, winlib::WPARAM wParam, winlib::LPARAM lParam,
                                      bool& bHandled) override {
    CCefBrowserUI* control = GetBrowserControl();
    const bool before = control && control->IsVisible();
    const winlib::LRESULT result = CMainWnd::HandleCustomMessage(msg, wParam, lParam, bHandled);
    // The controls go with the window; after WM_DESTROY they are not looked at.
    const bool after = msg != winlib::WM_DESTROY && control && control->IsVisible();
    journal_->push_back({msg, wParam, lParam, bHandled, before, after});
    return result;
  }
  // Messages with a value are journalled too, with lParam 0: they carry no integer.
  void HandleValue(winlib::UINT msg, winlib::WPARAM wParam, winlib::MessageValue value) override {
    CCefBrowserUI* control = GetBrowserControl();
    const bool before = control && control->IsVisible();
    CMainWnd::HandleValue(msg, wParam, std::move(value));
    const bool after = control && control->IsVisible();
    journal_->push_back({msg, wParam, 0, false, before, after});
  }

 private:
  std::shared_ptr<std::vector<SeenMessage>> journal_;
};

}  // namespace uitest
