// UTF-8 inside, UTF-16 at the Win32 calls: valid text goes both ways unchanged (the
// WinHTTP client's hosts, paths, headers and Location), and what cannot be converted
// becomes U+FFFD rather than vanishing.
#include <gtest/gtest.h>

#if defined(_WIN32)

#include <string>

#include "platform/utf16.hpp"

namespace telvo::platform {
namespace {

TEST(Utf16, ValidTextGoesBothWaysUnchanged) {
  const struct {
    const char* utf8;
    const wchar_t* utf16;
  } cases[] = {
      {"", L""},
      {"cad.telvo.example", L"cad.telvo.example"},
      {"Bearer abc.def", L"Bearer abc.def"},
      {"Z\xC3\xBCrich", L"Z\u00FCrich"},                // two bytes
      {"\xE2\x82\xAC 5", L"\u20AC 5"},                  // three bytes
      {"unit \xF0\x9F\x9A\xA8", L"unit \xD83D\xDEA8"},  // four bytes: a surrogate pair
      {"\xEF\xBF\xBD", L"\uFFFD"},                      // the replacement character itself
  };
  for (const auto& c : cases) {
    EXPECT_EQ(widen(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(narrow(c.utf16), c.utf8) << c.utf8;
  }
  // Lengths come from the views, not from a terminating zero.
  EXPECT_EQ(widen(std::string("a\0b", 3)), std::wstring(L"a\0b", 3));
  EXPECT_EQ(narrow(std::wstring(L"a\0b", 3)), std::string("a\0b", 3));
}

TEST(Utf16, WhatCannotBeConvertedBecomesTheReplacementCharacter) {
  EXPECT_EQ(widen("a\xFF"
                  "b"),
            L"a\uFFFDb");
  EXPECT_EQ(widen("a\x80"
                  "b"),
            L"a\uFFFDb");  // a continuation byte alone
  EXPECT_EQ(narrow(L"a\xD83D"
                   L"b"),
            "a\xEF\xBF\xBD"
            "b");                                  // a high surrogate alone
  EXPECT_EQ(narrow(L"\xDEA8"), "\xEF\xBF\xBD");    // a low surrogate alone
  EXPECT_EQ(narrow(L"x\xD83D"), "x\xEF\xBF\xBD");  // cut after a high surrogate
}

}  // namespace
}  // namespace telvo::platform

#endif
