// The notification-area icon's drawing by state.
#include "platform/tray_icon.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

namespace telvo::platform {
namespace {

using Pixels = std::vector<std::uint32_t>;

std::uint32_t rgb(std::uint32_t argb) {
  return argb & 0xffffff;
}
std::uint32_t alpha(std::uint32_t argb) {
  return argb >> 24;
}
// The pixel at a point of the 256-unit picture.
std::uint32_t pixel(const Pixels& p, int size, int x, int y) {
  return p[static_cast<size_t>(y * size / 256) * size + x * size / 256];
}

TEST(TrayIcon, TheBadgeTakesTheStatesColourAndAnEmergencyTurnsTheTileRed) {
  struct Case {
    TrayLook look;
    std::uint32_t badge, tile;
  } cases[] = {
      {TrayLook::Connected, 0x3fb950, 0x10294a},
      {TrayLook::Waiting, 0xd29922, 0x10294a},
      {TrayLook::Trouble, 0xf85149, 0x10294a},
      // No badge: the tile is red all over, the mark white.
      {TrayLook::Emergency, 0xb62324, 0xb62324},
  };
  for (int size : {16, 20, 24, 32, 48}) {
    std::set<Pixels> drawings;
    for (const auto& c : cases) {
      const Pixels p = drawTrayIcon(c.look, size);
      ASSERT_EQ(p.size(), static_cast<size_t>(size * size));
      drawings.insert(p);
      const auto where = "size " + std::to_string(size) + ", look " +
                         std::to_string(static_cast<int>(c.look));
      EXPECT_EQ(pixel(p, size, 196, 196), 0xff000000 | c.badge) << where;
      EXPECT_EQ(pixel(p, size, 40, 170), 0xff000000 | c.tile) << where;
      // The corners stay clear, whatever the state.
      EXPECT_EQ(alpha(p.front()), 0u) << where;
      EXPECT_EQ(alpha(p.back()), 0u) << where;
    }
    EXPECT_EQ(drawings.size(), 4u) << "four different drawings at " << size;
    // The mark: white in the middle of the emergency tile, where the other looks have the T.
    EXPECT_EQ(rgb(pixel(drawTrayIcon(TrayLook::Emergency, size), size, 128, 100)), 0xffffffu);
    EXPECT_EQ(rgb(pixel(drawTrayIcon(TrayLook::Connected, size), size, 128, 80)), 0xffffffu);
  }
}

TEST(TrayIcon, EdgesAreBlendedNotJagged) {
  const Pixels p = drawTrayIcon(TrayLook::Connected, 16);
  int partial = 0;
  for (auto px : p) partial += alpha(px) > 0 && alpha(px) < 255;
  EXPECT_GT(partial, 0);
  EXPECT_TRUE(drawTrayIcon(TrayLook::Connected, 0).empty());
}

}  // namespace
}  // namespace telvo::platform
