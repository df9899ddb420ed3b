// Parsing JSON: values cut short told apart from values followed by more text, nesting
// bounded, invalid UTF-8 replaced, large texts decoded a few at a time.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/json_read.hpp"
#include "core/json_write.hpp"

namespace telvo {
namespace {

TEST(JsonParse, CutValuesReadAsCutShort) {
  for (const char* cut : {"[1,", "{\"a\":1", "{\"a\":\"abc", "[  ", "tru"}) {
    core::json::Doc doc;
    auto whole = core::json::parseWhole(cut, doc);
    ASSERT_TRUE(whole) << cut;
    EXPECT_EQ(whole->message, "unexpected end of JSON input") << cut;
    auto first = core::json::parseFirstValue(cut, doc);
    ASSERT_TRUE(first) << cut;
    EXPECT_EQ(first->message, "unexpected EOF") << cut;
  }
  core::json::Doc doc;
  auto trailing = core::json::parseWhole("1 2", doc);
  ASSERT_TRUE(trailing);
  EXPECT_NE(trailing->message, "unexpected end of JSON input");
  EXPECT_FALSE(core::json::parseFirstValue("1 2", doc));
}

// Large texts are decoded a few at a time: many threads decoding them at once, through every
// way a decoding ends, all finish with their own outcome.
TEST(JsonParse, ManyLargeTextsAtOnceAllFinish) {
  const std::string big(200 << 10, 'x');
  const std::string texts[] = {
      "{\"a\":\"" + big + "\"}",  // whole
      "{\"a\":\"" + big,          // cut short
      "[\"" + big + "\" !",       // a syntax error
      "\xEF\xBB\xBF" + big,       // refused before decoding
  };
  std::vector<std::string> outcomes(8 * std::size(texts));
  {
    std::vector<std::jthread> threads;
    for (size_t t = 0; t < outcomes.size(); ++t)
      threads.emplace_back([&, t] {
        for (int round = 0; round < 3; ++round) {
          core::json::Doc doc;
          auto err = core::json::parseFirstValue(texts[t % std::size(texts)], doc);
          outcomes[t] = err ? err->message.substr(0, 20) : doc["a"].get<std::string>().substr(0, 3);
        }
      });
  }
  for (size_t t = 0; t < outcomes.size(); t += std::size(texts)) {
    EXPECT_EQ(outcomes[t], "xxx");
    EXPECT_EQ(outcomes[t + 1], "unexpected EOF");
    EXPECT_NE(outcomes[t + 2], "unexpected EOF");
    EXPECT_FALSE(outcomes[t + 2].empty());
    EXPECT_TRUE(outcomes[t + 3].starts_with("invalid character")) << outcomes[t + 3];
  }
}

}  // namespace
}  // namespace telvo

namespace telvo::core::json {
namespace {

TEST(JsonParse, NestingIsBoundedInsteadOfExhaustingTheStack) {
  Doc doc;
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto err = parseWhole(deep, doc);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "exceeded max depth");
  const std::string fine = std::string(999, '[') + std::string(999, ']');
  EXPECT_FALSE(parseWhole(fine, doc));
  EXPECT_EQ(encode(toAny(doc)).size(), fine.size());
}

TEST(JsonParse, ASyntaxErrorOnTheLastByteIsNotACutValue) {
  Doc doc;
  for (std::string text : {"[1,]", "{\"action\":\"x\"]"}) {
    auto err = parseFirstValue(text, doc);
    ASSERT_TRUE(err) << text;
    EXPECT_NE(err->message, "unexpected EOF") << text;
  }
}

TEST(JsonParse, InvalidUTF8AndLoneSurrogatesBecomeReplacementCharacters) {
  Doc doc;
  ASSERT_FALSE(
      parseWhole("[\"a\xff"
                 "b\",\"\\ud800x\",\"\\udc00\",\"\\ud83d\\ude00\",\"\\\\ud800\"]",
                 doc));
  EXPECT_EQ(doc[0],
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(doc[1], "\xEF\xBF\xBDx");
  EXPECT_EQ(doc[2], "\xEF\xBF\xBD");
  EXPECT_EQ(doc[3], "😀");
  EXPECT_EQ(doc[4], "\\ud800");  // an escaped backslash, not an escape
}

}  // namespace
}  // namespace telvo::core::json
