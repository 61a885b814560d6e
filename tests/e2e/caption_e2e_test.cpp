// The caption of the real client, used with a real pointer: the skin's buttons close,
// maximise and restore the window and swap as they do, and the band at the top of the
// page moves the window while presses elsewhere reach the page. What the window shows is
// read back from the screen and compared with the skin's own images.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/client_harness.h"

namespace {

using e2e::Desktop;
using e2e::Geometry;
using e2e::WaitUntil;
using nlohmann::json;

// The page is a colour the window itself never shows, so it is seen once the browser
// control appears; white is what the button bar ("appbar") puts behind the buttons.
constexpr uint32_t kPage = 0x203040;
constexpr char kPageCss[] = "#203040";
constexpr uint32_t kAppbar = 0xFFFFFF;
constexpr int kButton = 30;

// A caption button as the skin draws it at rest (the first of its three frames) over
// the colour `under`.
std::vector<uint32_t> ButtonOver(const std::string& file, uint32_t under) {
  GError* error = nullptr;
  GdkPixbuf* image = gdk_pixbuf_new_from_file((std::string(QUENDA_SKIN_IMAGES) + "/" + file).c_str(), &error);
  if (!image) {
    ADD_FAILURE() << file << ": " << (error ? error->message : "not readable");
    if (error) g_error_free(error);
    return {};
  }
  const int channels = gdk_pixbuf_get_n_channels(image);
  const int stride = gdk_pixbuf_get_rowstride(image);
  const bool alpha = gdk_pixbuf_get_has_alpha(image);
  const guchar* bytes = gdk_pixbuf_read_pixels(image);
  std::vector<uint32_t> out;
  for (int y = 0; y < kButton; ++y)
    for (int x = 0; x < kButton; ++x) {
      const guchar* p = bytes + y * stride + x * channels;
      const unsigned a = alpha ? p[3] : 255;
      uint32_t pixel = 0;
      for (int c = 0; c < 3; ++c) {
        const unsigned below = (under >> (16 - 8 * c)) & 0xFF;
        pixel = pixel << 8 | ((p[c] * a + below * (255 - a) + 127) / 255);
      }
      out.push_back(pixel);
    }
  g_object_unref(image);
  return out;
}

// The largest difference of one colour channel between two pictures of equal size.
int Difference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.size() != b.size() || a.empty()) return 256;
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i)
    for (int shift : {0, 8, 16})
      worst = std::max(worst, std::abs(static_cast<int>((a[i] >> shift) & 0xFF) -
                                       static_cast<int>((b[i] >> shift) & 0xFF)));
  return worst;
}

class CaptionE2E : public e2e::ClientTest {
 protected:
  // Starts the client on a page that reports its size and every press it hears, and
  // waits until the page is on screen.
  void StartClient() {
    service_.AddPage("/page", R"JS(
addEventListener('resize', function () { report({kind: 'size', width: innerWidth, height: innerHeight}); });
var presses = 0;
addEventListener('mousedown', function (e) { report({kind: 'press', press: ++presses, x: e.clientX, y: e.clientY}); });
)JS",
                     kPageCss);
    service_.Start();
    StartAt("/page");
    client_ = Launch();
    ASSERT_TRUE(WaitUntil([&] { return (window_ = desktop_.ClientWindow(client_->pid())) != 0; }))
        << "no window";
    ASSERT_TRUE(WaitUntil([&] {
      std::optional<Geometry> g = desktop_.GetGeometry(window_);
      return g && g->width == 800 &&
             desktop_.Grab(g->x + 400, g->y + 300, 1, 1) == std::vector<uint32_t>{kPage};
    })) << "the page never showed";
    placed_ = *desktop_.GetGeometry(window_);
  }

  Geometry Where() { return desktop_.GetGeometry(window_).value_or(Geometry{}); }

  // Waits until the 30x30 square at (x, y) on the screen shows `expected`.
  ::testing::AssertionResult Shows(int x, int y, const std::vector<uint32_t>& expected) {
    int difference = 256;
    // A button the pointer just left may still fade back from its hover look.
    if (WaitUntil(
            [&] { return (difference = Difference(desktop_.Grab(x, y, kButton, kButton), expected)) <= 8; },
            std::chrono::seconds(20)))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "at " << x << "," << y << " a channel is off by " << difference;
  }

  // The page heard its press number `n` at (x, y) of its own.
  ::testing::AssertionResult PageHeard(int n, int x, int y) {
    std::optional<json> press = service_.WaitForReport(
        [&](const json& j) { return j.value("kind", "") == "press" && j["press"] == n; });
    if (!press) return ::testing::AssertionFailure() << "the page never heard press " << n;
    if ((*press)["x"] != x || (*press)["y"] != y)
      return ::testing::AssertionFailure() << "press " << n << " was heard at " << (*press)["x"] << ","
                                           << (*press)["y"] << ", not at " << x << "," << y;
    return ::testing::AssertionSuccess();
  }

  // The first size report after report number `after` with this width.
  std::optional<json> PageWidth(int width, int after = 0) {
    return service_.WaitForReport([&](const json& j) {
      return j.value("kind", "") == "size" && j["width"] == width && j["n"].get<int>() > after;
    });
  }

  std::unique_ptr<e2e::ClientProcess> client_;
  unsigned long window_ = 0;
  Geometry placed_;
};

TEST_F(CaptionE2E, MaximiseSwapsTheButtonsRestoreSwapsBackCloseEndsTheClient) {
  ASSERT_NO_FATAL_FAILURE(StartClient());
  const Geometry g = placed_;
  EXPECT_EQ(g, (Geometry{(Desktop::kWidth - 800) / 2, (Desktop::kHeight - 572) / 2, 800, 572}))
      << e2e::ToString(g);
  const std::vector<uint32_t> maxOnBar = ButtonOver("_A0_max.png", kAppbar);
  const std::vector<uint32_t> restoreOnPage = ButtonOver("_A0_huanyuan.png", kPage);
  const std::vector<uint32_t> closeOnPage = ButtonOver("_A0_close.png", kPage);

  // At rest: minimise, maximise, close on the bar at the top right corner.
  ASSERT_TRUE(desktop_.MovePointer(g.x + 200, g.y + 300));
  EXPECT_TRUE(Shows(g.x + 740, g.y, maxOnBar));

  ASSERT_TRUE(desktop_.Click(g.x + 755, g.y + 15));
  const Geometry full{0, 0, Desktop::kWidth, Desktop::kHeight};
  ASSERT_TRUE(WaitUntil([&] { return Where() == full; })) << "not maximised: " << e2e::ToString(Where());
  std::optional<json> wide = PageWidth(Desktop::kWidth);
  ASSERT_TRUE(wide) << "the page did not grow with the window";

  // Maximised: restore in the place of maximise, and no bar behind the buttons.
  ASSERT_TRUE(desktop_.MovePointer(640, 600));
  EXPECT_TRUE(Shows(Desktop::kWidth - 2 * kButton, 0, restoreOnPage));
  EXPECT_TRUE(Shows(Desktop::kWidth - kButton, 0, closeOnPage));

  ASSERT_TRUE(desktop_.Click(Desktop::kWidth - 2 * kButton + 15, 15));
  ASSERT_TRUE(WaitUntil([&] { return Where() == g; })) << "not restored: " << e2e::ToString(Where());
  EXPECT_TRUE(PageWidth(800, (*wide)["n"].get<int>()));
  ASSERT_TRUE(desktop_.MovePointer(g.x + 200, g.y + 300));
  EXPECT_TRUE(Shows(g.x + 740, g.y, maxOnBar));

  ASSERT_TRUE(desktop_.Click(g.x + 785, g.y + 15));
  EXPECT_EQ(client_->WaitForExit(), 0);
}

TEST_F(CaptionE2E, PressesInTheBandMoveTheWindowPressesElsewhereReachThePage) {
  ASSERT_NO_FATAL_FAILURE(StartClient());
  const Geometry g = placed_;

  // The band is the top 50 rows, all but the right-hand 400 columns. Every press meant
  // for the page must arrive as the next one the page counts, so a band press that got
  // through shows as a press out of place.
  struct Press {
    int x, y;
    bool page;
  };
  int heard = 0;
  for (const Press& p : std::vector<Press>{{100, 60, true},
                                           {10, 51, true},
                                           {401, 10, true},
                                           {10, 50, false},
                                           {400, 10, false},
                                           {0, 0, false},
                                           {100, 61, true},
                                           {600, 40, true}}) {
    ASSERT_TRUE(desktop_.Click(g.x + p.x, g.y + p.y));
    if (p.page) {
      EXPECT_TRUE(PageHeard(++heard, p.x, p.y));
    }
  }
  EXPECT_EQ(Where(), g) << "a click without a drag moved the window";

  // A drag from inside the band takes the window along by the pointer's travel.
  const int fromX = g.x + 150, fromY = g.y + 20, dx = 160, dy = 90;
  ASSERT_TRUE(
      desktop_.Xdotool({"mousemove", std::to_string(fromX), std::to_string(fromY), "mousedown", "1"}));
  // The window manager takes the move over some time after the press; until then the
  // pointer's motion is not its own to follow, so the pointer keeps stirring near the
  // goal until the window starts to move.
  int stir = 0;
  const bool moving = WaitUntil([&] {
    desktop_.MovePointer(fromX + dx + (++stir % 2), fromY + dy);
    return Where().x != g.x;
  });
  ASSERT_TRUE(desktop_.MovePointer(fromX + dx, fromY + dy));
  const Geometry moved{g.x + dx, g.y + dy, g.width, g.height};
  const bool arrived = WaitUntil([&] { return Where() == moved; });
  ASSERT_TRUE(desktop_.Xdotool({"mouseup", "1"}));
  ASSERT_TRUE(moving) << "a drag in the band did not move the window";
  EXPECT_TRUE(arrived) << "the window is at " << e2e::ToString(Where()) << ", not at "
                       << e2e::ToString(moved);

  // The press that began the drag never reached the page either.
  ASSERT_TRUE(desktop_.Click(moved.x + 100, moved.y + 60));
  EXPECT_TRUE(PageHeard(++heard, 100, 60));
  EXPECT_EQ(Where(), moved);

  // The window manager's own close (Alt+F4) ends the client as the close button does.
  ASSERT_TRUE(desktop_.Xdotool({"key", "alt+F4"}));
  EXPECT_EQ(client_->WaitForExit(), 0);
}

}  // namespace
