// The top band of the page acts as the window's caption: a press there moves the
// window, except over the right-hand part where the page keeps its own controls and the
// window's caption buttons float.
#pragma once

namespace ui {

inline constexpr int kCaptionBandHeight = 50;
inline constexpr int kCaptionBandRightReserve = 400;

// x and y in the page's client coordinates, clientWidth of the main window's client area.
inline bool IsInCaptionBand(int x, int y, int clientWidth) {
  return y <= kCaptionBandHeight && x <= clientWidth - kCaptionBandRightReserve;
}

}  // namespace ui
