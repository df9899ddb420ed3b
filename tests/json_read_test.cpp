// Decoding by the field tables: request bodies, the configuration file and CAD answers.
#include "core/json_read.hpp"

#include <gtest/gtest.h>

#include "core/config.hpp"
#include "core/json_write.hpp"
#include "core/records.hpp"

namespace telvo::core::json {
namespace {

// A parse error returns before decode, so out is not touched. Text after the first value is
// accepted, but unknown keys inside it are refused.
base::MaybeError readRequest(std::string_view body, ActionRequest& out) {
  Doc doc;
  if (auto err = parseFirstValue(body, doc)) return err;
  return decode(doc, out, UnknownKeys::Refuse);
}

// Turns success into an empty string, so comparing against "" tells failure from success.
std::string requestError(std::string_view body) {
  ActionRequest r;
  auto err = readRequest(body, r);
  return err ? err->message : "";
}

TEST(JsonRequest, ErrorTexts) {
  EXPECT_EQ(requestError(""), "EOF");
  EXPECT_EQ(requestError("  \n"), "EOF");
  EXPECT_EQ(requestError("{\"action\":\"x\""), "unexpected EOF");
  EXPECT_EQ(requestError("{\"action\":\"unit.sta"), "unexpected EOF");
  EXPECT_EQ(requestError("{\"actions\":\"x\"}"), "json: unknown field \"actions\"");
  // The byte order mark is not skipped: its first byte, 0xEF, is named in the message as the
  // character ï.
  EXPECT_EQ(requestError("\xEF\xBB\xBF{}"), "invalid character 'ï' looking for beginning of value");
  EXPECT_EQ(requestError("{\"action\":5}"),
            "json: cannot unmarshal number 5 into field ActionRequest.action of type string");
  EXPECT_EQ(requestError("[]"), "json: cannot unmarshal array into value of type ActionRequest");
  EXPECT_NE(requestError("{\"action\" 1}"), "");
}

// null leaves Value empty. In the three-key case an exact action stands between two folded ones,
// and the last still wins, so an exact match has no priority over a later folded one.
TEST(JsonRequest, KeysMatchExactlyFirstThenWithoutCaseAndLaterWins) {
  ActionRequest r;
  ASSERT_FALSE(readRequest("{\"Action\":\"a\",\"UNITID\":\"u\",\"value\":null}", r));
  EXPECT_EQ(r.Action, "a");
  EXPECT_EQ(r.UnitID, "u");
  EXPECT_EQ(r.Value, "");

  // Document order decides between a folded and an exact key.
  ASSERT_FALSE(readRequest("{\"Action\":\"b\",\"action\":\"a\",\"Action\":\"c\"}", r));
  EXPECT_EQ(r.Action, "c");
  ASSERT_FALSE(readRequest("{\"action\":\"1\",\"action\":\"2\"}", r));
  EXPECT_EQ(r.Action, "2");
}

TEST(JsonRequest, OnlyTheFirstValueIsRead) {
  ActionRequest r;
  ASSERT_FALSE(readRequest("{\"action\":\"a\"} trailing garbage {", r));
  EXPECT_EQ(r.Action, "a");
  ASSERT_FALSE(readRequest("null", r));
}

// Stricter than readRequest about trailing text, since parseWhole must use up the input, but
// lenient about unknown keys.
base::MaybeError readConfig(std::string_view text, Config& out) {
  Doc doc;
  if (auto err = parseWhole(text, doc)) return err;
  return decode(doc, out, UnknownKeys::Ignore);
}

// An integer field refuses 1.0 and 1e3 although both are whole numbers, because they are written
// as floats. 9223372036854775808 is 2^63, one above the largest signed 64-bit value; its negative
// is the smallest and fits.
TEST(JsonConfigFile, WholeFileRules) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"{\"listen\":\"x:1\",\"extra\":{\"a\":[1]}}", true},
      {"{\"pollIntervalMs\":null}", true},
      {"null", true},
      {"{\"pollIntervalMs\":\"500\"}", false},
      {"{\"pollIntervalMs\":1.0}", false},
      {"{\"pollIntervalMs\":1e3}", false},
      {"{\"pollIntervalMs\":9223372036854775808}", false},
      {"{\"pollIntervalMs\":-9223372036854775808}", true},
      {"{\"listen\":\"x\"", false},
      {"{} {}", false},
      {"\xEF\xBB\xBF{}", false},
      {"", false},
      {"[]", false},
  };
  for (const auto& c : cases) {
    Config cfg;
    EXPECT_EQ(!readConfig(c.text, cfg), c.ok) << c.text;
  }
  // null keeps the defaults already in cfg, such as the interval of 1500, and does not clear them.
  Config cfg;
  ASSERT_FALSE(
      readConfig("{\"Listen\":\"h:2\",\"allowedOrigins\":null,\"pollIntervalMs\":null}", cfg));
  EXPECT_EQ(cfg.Listen, "h:2");
  EXPECT_EQ(cfg.AllowedOrigins, Config{}.AllowedOrigins);
  EXPECT_EQ(cfg.PollIntervalMS, 1500);
  EXPECT_EQ(readConfig("", cfg)->message, "unexpected end of JSON input");
}

TEST(JsonCadAnswer, UnknownKeysIgnoredNullIsZeroWrongTypeFails) {
  std::vector<CADAssignment> list;
  Doc doc;
  ASSERT_FALSE(parseWhole(
      "[{\"id\":\"a\",\"priority\":2,\"extra\":1,\"acknowledgedAt\":{\"b\":1,\"a\":[true,null]},"
      "\"enrouteAt\":12345678901234567890,\"arrivedAt\":\"t\"},null,{\"ID\":\"c\",\"priority\":"
      "null}]",
      doc));
  ASSERT_FALSE(decode(doc, list, UnknownKeys::Ignore));
  // The null element still takes a place in the list, as a record with empty fields.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].Priority, 2);
  EXPECT_EQ(encode(list[0].AcknowledgedAt), "{\"a\":[true,null],\"b\":1}");
  // The number is above the signed 64-bit range and is held as a double. Its shortest form has 17
  // digits, 12345678901234567, and zeros fill the last three places.
  EXPECT_EQ(encode(list[0].EnrouteAt), "12345678901234567000");
  EXPECT_TRUE(list[0].TransportingAt.isNull());
  EXPECT_EQ(list[1].ID, "");
  EXPECT_EQ(list[2].ID, "c");

  for (const char* bad :
       {"[{\"priority\":1.5}]", "[{\"priority\":\"1\"}]", "[{\"id\":3}]", "[7]", "{}"}) {
    // These texts are valid JSON, so parsing must succeed and the failure must come from decode.
    ASSERT_FALSE(parseWhole(bad, doc)) << bad;
    EXPECT_TRUE(decode(doc, list, UnknownKeys::Ignore)) << bad;
  }
  // In contrast to {}, null is accepted where a list is expected.
  ASSERT_FALSE(parseWhole("null", doc));
  ASSERT_FALSE(decode(doc, list, UnknownKeys::Ignore));
}

}  // namespace
}  // namespace telvo::core::json
