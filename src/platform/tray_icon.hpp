#pragma once
// The notification-area icon's drawing: the program's tile with a badge in the colour of the
// service's state, or, while an emergency is raised, a red tile with an exclamation mark.
// Pixels only, drawn the same on every system, so that the drawing is tested off Windows.
#include <cstdint>
#include <vector>

namespace telvo::platform {

enum class TrayLook {
  Connected,  // green badge
  Waiting,    // amber badge
  Trouble,    // red badge
  Emergency,  // red tile, white mark
};

// `size` by `size` pixels, row by row from the top, each 0xAARRGGBB with straight
// (not premultiplied) alpha, as a 32-bit icon holds them.
std::vector<std::uint32_t> drawTrayIcon(TrayLook look, int size);

}  // namespace telvo::platform
