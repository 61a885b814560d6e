// The caption band's rule, and the main window's message handling before it has a
// window, a browser or a page: it claims none of these messages, and a download notice
// with no browser to tell, or carrying a value of the wrong type, is dropped quietly.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "download/messages.h"
#include "recording_main_wnd.h"
#include "ui/caption_band.h"

namespace {

using namespace winlib;

TEST(CaptionBand, TopFiftyRowsWithoutTheRightHandFourHundredColumns) {
  struct Case {
    int x, y, width;
    bool band;
  };
  for (const Case& c : std::vector<Case>{
           {10, 50, 800, true},    {10, 51, 800, false},   // the bottom row of the band
           {400, 10, 800, true},   {401, 10, 800, false},  // width - 400 still moves, - 399 not
           {0, 0, 800, true},      {400, 50, 800, true},  {401, 51, 800, false},
           {880, 10, 1280, true},  {881, 10, 1280, false},  // a maximised window's band is wider
           {0, 0, 400, true},      {0, 0, 399, false},     // too narrow a window has none
       })
    EXPECT_EQ(ui::IsInCaptionBand(c.x, c.y, c.width), c.band) << c.x << "," << c.y << " of " << c.width;
}

TEST(MainWndMessages, NothingIsClaimedWithoutAWindowAndNoticesAreFreed) {
  auto journal = std::make_shared<std::vector<uitest::SeenMessage>>();
  uitest::RecordingMainWnd wnd(journal);

  struct Message {
    UINT msg;
    WPARAM wParam;
  };
  for (const Message& m : std::vector<Message>{{WM_DOWNLOAD_FINISHED, 1},
                                               {WM_TIMER, CMainWnd::TIMER_SHOW_BROWSER},
                                               {WM_TIMER, 4242},
                                               {WM_SETFOCUS, 0},
                                               {WM_USER + 200, 0}}) {
    bool handled = true;
    EXPECT_EQ(wnd.HandleCustomMessage(m.msg, m.wParam, 0, handled), 0);
    EXPECT_FALSE(handled) << "message " << m.msg << " / " << m.wParam;
  }

  // The notices as the workers post them, with no browser to tell; then each with a value
  // of another type or none, as a mistaken poster would send them.
  for (const wchar_t* text : {L"42", L"", L"模版-7"})
    wnd.HandleValue(WM_DOWNLOAD_FINISHED, 1, MessageValue(std::wstring(text)));
  for (UINT msg : {WM_DOWNLOAD_PROGRESS, WM_DOWNLOAD_FAILED})
    wnd.HandleValue(msg, 0, MessageValue(DownloadEvent{L"7", 1, 2, L"x"}));
  wnd.HandleValue(WM_DOWNLOAD_FINISHED, 1, MessageValue(DownloadEvent{L"7", 1, 2, L"x"}));
  wnd.HandleValue(WM_DOWNLOAD_PROGRESS, 0, MessageValue(std::wstring(L"7")));
  wnd.HandleValue(WM_DOWNLOAD_FAILED, 0, MessageValue());
  EXPECT_EQ(journal->size(), 13u);
  EXPECT_EQ(wnd.GetBrowserControl(), nullptr);
}

}  // namespace
