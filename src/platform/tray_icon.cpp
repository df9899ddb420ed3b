/*
 * Draws the icon in memory by testing points against simple shapes. drawTrayIcon spreads sample
 * points over the 256-unit square and asks at() for the colour under each one; at() goes through
 * the shapes in order, a later one covering an earlier one, and takes the badge from badgeColour.
 * The samples of a pixel are then merged into one colour and one alpha. Nothing is kept between
 * calls.
 */
#include "platform/tray_icon.hpp"

#include <algorithm>
#include <cmath>

namespace telvo::platform {

namespace {

// Shapes in the 256-unit square of web/icon.svg; the badge is larger than the picture's dot,
// so that its colour still tells at 16 pixels.
constexpr double kUnits = 256;
constexpr std::uint32_t kNavy = 0x10294a, kBlue = 0x58a6ff, kWhite = 0xffffff;
constexpr std::uint32_t kGreen = 0x3fb950, kAmber = 0xd29922, kRed = 0xf85149, kAlarm = 0xb62324;

struct Colour {
  bool set = false;
  std::uint32_t rgb = 0;
};

bool inRoundedRect(double x, double y, double left, double top, double right, double bottom,
                   double r) {
  if (x < left || x > right || y < top || y > bottom) return false;
  // How far the point lies beyond the rectangle shrunk by r; zero beside the straight edges. With
  // left = top = 8 and r = 52, the point (10, 10) gives dx = dy = 50, and 5000 > 2704 puts it
  // outside the rounded corner.
  const double dx = std::max({left + r - x, 0.0, x - (right - r)});
  const double dy = std::max({top + r - y, 0.0, y - (bottom - r)});
  return dx * dx + dy * dy <= r * r;
}

bool inRect(double x, double y, double left, double top, double right, double bottom) {
  return x >= left && x <= right && y >= top && y <= bottom;
}

bool inCircle(double x, double y, double cx, double cy, double r) {
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

std::uint32_t badgeColour(TrayLook look) {
  switch (look) {
    case TrayLook::Connected:
      return kGreen;
    case TrayLook::Waiting:
      return kAmber;
    default:
      return kRed;
  }
}

// The colour at one point, painted back to front.
Colour at(TrayLook look, double x, double y) {
  const bool emergency = look == TrayLook::Emergency;
  Colour c;
  auto paint = [&c](std::uint32_t rgb) { c = {true, rgb}; };
  if (!inRoundedRect(x, y, 8, 8, 248, 248, 52)) return c;
  paint(emergency ? kAlarm : kNavy);
  if (!inRoundedRect(x, y, 20, 20, 236, 236, 40)) paint(emergency ? kWhite : kBlue);
  if (emergency) {
    // "!": a bar and a dot.
    if (inRoundedRect(x, y, 104, 40, 152, 164, 12) || inRoundedRect(x, y, 104, 182, 152, 226, 12))
      paint(kWhite);
    return c;
  }
  if (inRect(x, y, 52, 56, 204, 100) || inRect(x, y, 106, 100, 150, 212)) paint(kWhite);
  // This disc must come before the badge: 12 units wider, it leaves a navy ring between the badge
  // and the white shape.
  if (inCircle(x, y, 186, 186, 68)) paint(kNavy);
  if (inCircle(x, y, 186, 186, 56)) paint(badgeColour(look));
  return c;
}

}  // namespace

std::vector<std::uint32_t> drawTrayIcon(TrayLook look, int size) {
  // A size of zero or less gives an empty vector, and the loops do not run.
  std::vector<std::uint32_t> pixels(static_cast<size_t>(std::max(size, 0)) * std::max(size, 0));
  // Four by four samples a pixel: smooth edges at 16 pixels.
  constexpr int kSamples = 4;
  const double unit = kUnits / size;
  for (int row = 0; row < size; ++row) {
    for (int col = 0; col < size; ++col) {
      double r = 0, g = 0, b = 0;
      int covered = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const Colour c = at(look, (col + (sx + 0.5) / kSamples) * unit,
                              (row + (sy + 0.5) / kSamples) * unit);
          if (!c.set) continue;
          ++covered;
          r += (c.rgb >> 16) & 0xff;
          g += (c.rgb >> 8) & 0xff;
          b += c.rgb & 0xff;
        }
      }
      if (covered == 0) continue;
      // Divided by the covered samples, not by all 16, so that an edge fades in alpha without
      // darkening: 4 covered samples give the full colour and alpha 64.
      const auto channel = [covered](double sum) {
        return static_cast<std::uint32_t>(std::lround(sum / covered));
      };
      const auto alpha =
          static_cast<std::uint32_t>(std::lround(255.0 * covered / (kSamples * kSamples)));
      pixels[static_cast<size_t>(row) * size + col] =
          alpha << 24 | channel(r) << 16 | channel(g) << 8 | channel(b);
    }
  }
  return pixels;
}

}  // namespace telvo::platform
