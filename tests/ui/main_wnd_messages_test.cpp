// The caption band's rule, and the main window's message handling before it has a
// window, a browser or a page: it claims none of these messages, and a finished-download
// notice is freed whatever becomes of it.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "download/messages.h"
#include "freed_watch.h"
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
                                               {WM_TIMER, CMainWnd::TIMER_FIND_BROWSER_WINDOWS},
                                               {WM_TIMER, CMainWnd::TIMER_SHOW_BROWSER},
                                               {WM_TIMER, 4242},
                                               {WM_SETFOCUS, 0},
                                               {WM_USER + 200, 0}}) {
    bool handled = true;
    EXPECT_EQ(wnd.HandleCustomMessage(m.msg, m.wParam, 0, handled), 0);
    EXPECT_FALSE(handled) << "message " << m.msg << " / " << m.wParam;
  }

  // The worker's string belongs to the window once posted: freed even with no browser
  // to tell, and whatever it holds.
  for (const wchar_t* text : {L"42", L"", L"模版-7"}) {
    uitest::WatchedId id(text);
    bool handled = true;
    EXPECT_EQ(wnd.HandleCustomMessage(WM_DOWNLOAD_FINISHED, 1, id.lParam(), handled), 0);
    EXPECT_FALSE(handled);
    EXPECT_TRUE(id.freed()) << "the id of a finished download leaked";
  }
  // Progress and failures likewise.
  for (UINT msg : {WM_DOWNLOAD_PROGRESS, WM_DOWNLOAD_FAILED}) {
    bool handled = true;
    EXPECT_EQ(wnd.HandleCustomMessage(msg, 0, reinterpret_cast<LPARAM>(new DownloadEvent{L"7", 1, 2, L"x"}), handled), 0);
    EXPECT_FALSE(handled);
  }
  EXPECT_EQ(journal->size(), 11u);
  EXPECT_EQ(wnd.GetBrowserControl(), nullptr);
}

}  // namespace
