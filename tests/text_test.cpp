#include "base/text.hpp"

#include <gtest/gtest.h>

namespace telvo::base {
namespace {

TEST(Text, TrimSpaceRemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\v\f\r x \r\n", "x"},
      {"\u00a0\u3000x\u2003", "x"},  // no-break space, ideographic space, em space
      {"\u200bx", "\u200bx"},        // zero-width space is not white space
      {"   ", ""},
      {"x\xff ", "x\xff"},  // invalid bytes are kept
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.out) << c.in;
}

TEST(Text, ToLowerMapsUnicodeAndKeepsInvalidBytes) {
  EXPECT_EQ(toLower("OUT_OF_SERVICE"), "out_of_service");
  EXPECT_EQ(toLower("ÄÖÜ ΣΑΣ"), "äöü σασ");
  EXPECT_EQ(toLower("A\xffZ"), "a\xffz");
}

TEST(Text, EqualFoldUsesSimpleCaseFolding) {
  EXPECT_TRUE(equalFold("Busy", "bUSY"));
  EXPECT_TRUE(equalFold("\u212a", "k"));  // Kelvin sign folds to k
  EXPECT_TRUE(equalFold("ſ", "S"));       // long s folds to s
  EXPECT_TRUE(equalFold("Σ", "ς"));
  EXPECT_FALSE(equalFold("busy", "busy "));
  EXPECT_FALSE(equalFold("ß", "ss"));  // full folding is not applied
}

TEST(Text, QuoteEscapesLikeTheSystemQuotesTexts) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"unit.go", "\"unit.go\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\t\a\x01\x7f", "\"\\n\\t\\a\\x01\\x7f\""},
      {"héllo", "\"héllo\""},
      {"\u00a0", "\"\\u00a0\""},
      {"\xff", "\"\\xff\""},
      {"\U000e0001", "\"\\U000e0001\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.out) << c.in;
}

TEST(Text, EscapingOfQueriesAndPathSegments) {
  EXPECT_EQ(queryEscape("Fire / EMS"), "Fire+%2F+EMS");
  EXPECT_EQ(queryEscape("a&b=c~d.e_f-g"), "a%26b%3Dc~d.e_f-g");
  EXPECT_EQ(queryEscape("é"), "%C3%A9");
  EXPECT_EQ(pathSegmentEscape("a/b c;d,e?f"), "a%2Fb%20c%3Bd%2Ce%3Ff");
  EXPECT_EQ(pathSegmentEscape("$&+:=@-_.~"), "$&+:=@-_.~");
  EXPECT_EQ(pathSegmentEscape("ü"), "%C3%BC");
}

TEST(Text, PercentDecodeRefusesBrokenEscapes) {
  std::string out;
  EXPECT_TRUE(percentDecode("/v1/st%61te", out));
  EXPECT_EQ(out, "/v1/state");
  EXPECT_FALSE(percentDecode("/a%2", out));
  EXPECT_FALSE(percentDecode("/a%zz", out));
}

}  // namespace
}  // namespace telvo::base
