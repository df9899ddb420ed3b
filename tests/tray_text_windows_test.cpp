// Texts cut to the notification area's fixed fields: whole when they fit, else cut with an
// ellipsis, never between the halves of a surrogate pair.
#include <gtest/gtest.h>

#if defined(_WIN32)

#include <string>

#include "platform/tray_text_windows.hpp"

namespace telvo {
namespace {

TEST(TrayText, FitsOrIsCutWithAnEllipsis) {
  const std::wstring fits(127, L'a');
  EXPECT_EQ(platform::fitText(fits, 128), fits);
  const std::wstring cut = platform::fitText(fits + L"b", 128);
  EXPECT_EQ(cut.size(), 127u);
  EXPECT_EQ(cut, std::wstring(126, L'a') + L"\u2026");

  // U+1F6A8 is two UTF-16 units; a cut after its first half drops the whole character.
  std::wstring siren = std::wstring(125, L'a') + L"\U0001F6A8" + L"tail";
  EXPECT_EQ(platform::fitText(siren, 128), std::wstring(125, L'a') + L"\u2026");
  EXPECT_EQ(platform::fitText(L"x", 1), L"");
}

TEST(TrayText, FillsAFixedField) {
  wchar_t field[8];
  platform::fitNotifyText(L"TELVO Companion", field);
  EXPECT_EQ(std::wstring(field), L"TELVO \u2026");
  platform::fitNotifyText(L"ok", field);
  EXPECT_EQ(std::wstring(field), L"ok");
}

}  // namespace
}  // namespace telvo

#endif
