#include "platform/tray_icon_windows.hpp"

#include <cstring>
#include <vector>

namespace telvo::platform {

ScopedIcon makeTrayIcon(TrayLook look, int size) {
  const auto pixels = drawTrayIcon(look, size);
  BITMAPV5HEADER head{};
  head.bV5Size = sizeof head;
  head.bV5Width = size;
  head.bV5Height = -size;  // rows from the top, as drawn
  head.bV5Planes = 1;
  head.bV5BitCount = 32;
  head.bV5Compression = BI_BITFIELDS;
  head.bV5RedMask = 0x00ff0000;
  head.bV5GreenMask = 0x0000ff00;
  head.bV5BlueMask = 0x000000ff;
  head.bV5AlphaMask = 0xff000000;
  void* bits = nullptr;
  const HDC screen = GetDC(nullptr);
  ScopedGdiObject colour(CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&head),
                                          DIB_RGB_COLORS, &bits, nullptr, 0));
  ReleaseDC(nullptr, screen);
  if (!colour || !bits) return {};
  std::memcpy(bits, pixels.data(), pixels.size() * sizeof pixels[0]);
  // The alpha channel decides; the mask only has to be there, all clear. Its rows are whole
  // 16-bit words.
  const std::vector<unsigned char> clear(static_cast<size_t>((size + 15) / 16 * 2) * size, 0);
  ScopedGdiObject mask(CreateBitmap(size, size, 1, 1, clear.data()));
  if (!mask) return {};
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = static_cast<HBITMAP>(colour.get());
  info.hbmMask = static_cast<HBITMAP>(mask.get());
  // The icon holds copies of both bitmaps.
  return ScopedIcon(CreateIconIndirect(&info));
}

}  // namespace telvo::platform
