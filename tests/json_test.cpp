/*
 * Covers JSON in both directions: text is parsed into a Doc and decoded into records through their
 * field tables, and records or loose values are encoded back to text. Requests and configuration
 * use different parsing and unknown-key rules, which the two small read helpers capture. Further
 * tests cover sameJSON against the encoded text, the plain text form of values, and how the parser
 * treats deep nesting, broken syntax and invalid Unicode.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json_compare.hpp"
#include "core/json_read.hpp"
#include "core/json_write.hpp"
#include "core/records.hpp"
#include "core/value_text.hpp"

namespace telvo::core::json {
namespace {

// Parsing and decoding are separate steps with separate errors: broken text is reported by the
// first, a wrong type or unknown key by the second.
base::MaybeError readRequest(std::string_view body, ActionRequest& out) {
  Doc doc;
  if (auto err = parseFirstValue(body, doc)) return err;
  return decode(doc, out, UnknownKeys::Refuse);
}

std::string requestError(std::string_view body) {
  ActionRequest r;
  auto err = readRequest(body, r);
  return err ? err->message : "";
}

// The messages are compared in full, so rewording one breaks this test. The last case, a missing
// colon, requires just some error. Whitespace alone counts as no value at all and gives EOF, not
// unexpected EOF.
TEST(JsonRequest, ErrorTexts) {
  EXPECT_EQ(requestError(""), "EOF");
  EXPECT_EQ(requestError("  \n"), "EOF");
  EXPECT_EQ(requestError("{\"action\":\"x\""), "unexpected EOF");
  EXPECT_EQ(requestError("{\"action\":\"unit.sta"), "unexpected EOF");
  EXPECT_EQ(requestError("{\"actions\":\"x\"}"), "json: unknown field \"actions\"");
  EXPECT_EQ(requestError("\xEF\xBB\xBF{}"), "invalid character 'ï' looking for beginning of value");
  EXPECT_EQ(requestError("{\"action\":5}"),
            "json: cannot unmarshal number 5 into field ActionRequest.action of type string");
  EXPECT_EQ(requestError("[]"), "json: cannot unmarshal array into value of type ActionRequest");
  EXPECT_NE(requestError("{\"action\" 1}"), "");
}

// r is reused across the reads, so every expected value is one that the latest text sets itself.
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

// Starts from whatever out holds: a key that is absent or null leaves the default of a fresh
// Config in place.
base::MaybeError readConfig(std::string_view text, Config& out) {
  Doc doc;
  if (auto err = parseWhole(text, doc)) return err;
  return decode(doc, out, UnknownKeys::Ignore);
}

// ok means that both parsing and decoding succeeded. {} {} fails because a second value follows,
// and the byte order mark fails even before a valid object.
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
  Config cfg;
  ASSERT_FALSE(
      readConfig("{\"Listen\":\"h:2\",\"allowedOrigins\":null,\"pollIntervalMs\":null}", cfg));
  EXPECT_EQ(cfg.Listen, "h:2");
  EXPECT_EQ(cfg.AllowedOrigins, Config{}.AllowedOrigins);
  EXPECT_EQ(cfg.PollIntervalMS, 1500);
  // Whole-text parsing has its own message for empty input; the request path reports the same
  // input as EOF.
  EXPECT_EQ(readConfig("", cfg)->message, "unexpected end of JSON input");
}

// Loosely typed fields keep whatever arrived: an object, a number beyond 64-bit signed range or a
// string. A missing one reads as null. Object keys come back sorted, so b before a in the input is
// written as a before b.
TEST(JsonCadAnswer, UnknownKeysIgnoredNullIsZeroWrongTypeFails) {
  std::vector<CADAssignment> list;
  Doc doc;
  ASSERT_FALSE(parseWhole(
      "[{\"id\":\"a\",\"priority\":2,\"extra\":1,\"acknowledgedAt\":{\"b\":1,\"a\":[true,null]},"
      "\"enrouteAt\":12345678901234567890,\"arrivedAt\":\"t\"},null,{\"ID\":\"c\",\"priority\":"
      "null}]",
      doc));
  ASSERT_FALSE(decode(doc, list, UnknownKeys::Ignore));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].Priority, 2);
  EXPECT_EQ(encode(list[0].AcknowledgedAt), "{\"a\":[true,null],\"b\":1}");
  EXPECT_EQ(encode(list[0].EnrouteAt), "12345678901234567000");
  EXPECT_TRUE(list[0].TransportingAt.isNull());
  EXPECT_EQ(list[1].ID, "");
  EXPECT_EQ(list[2].ID, "c");

  // Wrong types at different depths: a fraction or string for an integer, a number for a string, a
  // number for a record, and an object for the list.
  for (const char* bad :
       {"[{\"priority\":1.5}]", "[{\"priority\":\"1\"}]", "[{\"id\":3}]", "[7]", "{}"}) {
    ASSERT_FALSE(parseWhole(bad, doc)) << bad;
    EXPECT_TRUE(decode(doc, list, UnknownKeys::Ignore)) << bad;
  }
  ASSERT_FALSE(parseWhole("null", doc));
  ASSERT_FALSE(decode(doc, list, UnknownKeys::Ignore));
}

// The characters <, > and & and the separators U+2028 and U+2029 are written as escapes, while
// other valid non-ASCII text stays as it is. Invalid bytes are replaced one by one, so \xff\xfe
// gives two replacements and the three bytes of the encoded surrogate give three.
TEST(JsonWriting, EscapesAndReplacements) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"<a href='x'>&</a>", "\"\\u003ca href='x'\\u003e\\u0026\\u003c/a\\u003e\""},
      {"line\u2028para\u2029", "\"line\\u2028para\\u2029\""},
      {"bad\xff\xfe", "\"bad\\ufffd\\ufffd\""},
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // an encoded surrogate is invalid
      {"q\"b\\n\n\x01", "\"q\\\"b\\\\n\\n\\u0001\""},
      {"é😀", "\"é😀\""},
  };
  for (const auto& c : cases) EXPECT_EQ(encode(c.in), c.out) << c.in;
}

// json and text differ in when they switch to an exponent and how they write it. One million is
// 1000000 in JSON but 1e+06 as text, and 1e-7 becomes 1e-07 as text, with two exponent digits. At
// 1e21 JSON uses an exponent too.
TEST(JsonWriting, NumbersInShortestForm) {
  struct Case {
    double in;
    std::string json, text;
  } cases[] = {
      {7, "7", "7"},
      {2.5, "2.5", "2.5"},
      {0.0001, "0.0001", "0.0001"},
      {1e6, "1000000", "1e+06"},
      {123456, "123456", "123456"},
      {1e21, "1e+21", "1e+21"},
      {1e-7, "1e-7", "1e-07"},
      {-0.5, "-0.5", "-0.5"},
      {0, "0", "0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode(Any(c.in)), c.json) << c.in;
    EXPECT_EQ(valueText(Any(c.in)), c.text) << c.in;
  }
}

TEST(JsonWriting, RecordsInFieldOrderWithOmission) {
  ActionLog e;
  e.At.wall = std::chrono::system_clock::time_point{};
  e.Source = "deck";
  e.Action = "unit.status";
  std::string out = encode(e);
  // Searches from the quote that closes the preceding value, so the time's exact text is not
  // pinned. Empty fields between action and success are left out, but success is written even when
  // false.
  EXPECT_NE(out.find("\",\"source\":\"deck\",\"action\":\"unit.status\",\"success\":false}"),
            std::string::npos)
      << out;
  // The third member is empty and disappears from the output, so at follows target directly.
  NavCommand cmd{"navigate", "dispatch", "", "2026-01-01T00:00:00Z"};
  EXPECT_EQ(encode(cmd),
            "{\"type\":\"navigate\",\"target\":\"dispatch\",\"at\":\"2026-01-01T00:00:00Z\"}");
  std::map<std::string, std::string> body{{"state", "clear"}, {"note", "n"}};
  // std::map iterates in key order, so note comes before state whatever the order of insertion.
  EXPECT_EQ(encode(body), "{\"note\":\"n\",\"state\":\"clear\"}");
}

// Records keep such values shared and unchanged; a change makes a new one.
void setMember(AnyJSON& value, const char* key, Any member) {
  // Builds the new value aside and then assigns it, so other copies that share the old one, base
  // among them, keep their content.
  Any changed = value.value();
  changed[key] = std::move(member);
  value = std::move(changed);
}

// sameJSON stands in for comparing encodings (the snapshot cache relies on it): it must
// never call two values the same when their texts differ.
TEST(JsonWriting, SameJSONOnlyForValuesWrittenAlike) {
  PublicState base;
  CADUnit u;
  u.ID = "u1";
  u.Callsign = "1A";
  base.Units = std::vector<CADUnit>{u};
  CADAssignment a;
  a.ID = "a1";
  a.AcknowledgedAt = Any::object({{"at", 1.5}, {"by", "x"}});
  base.Assignments = std::vector<CADAssignment>{a};
  // Gives base a time with both a wall and a monotonic part, which the two time cases then shift
  // separately.
  base.LastSyncAt = Time::now();

  struct Case {
    const char* what;
    void (*change)(PublicState&);
    bool same;
  };
  const Case cases[] = {
      {"nothing", [](PublicState&) {}, true},
      {"a later monotonic reading of the same wall time",
       [](PublicState& s) { s.LastSyncAt->mono += std::chrono::seconds(1); }, true},
      {"session age", [](PublicState& s) { s.SessionAgeSeconds = 1; }, false},
      {"Stream Deck connected", [](PublicState& s) { s.StreamDeckConnected = true; }, false},
      {"sync time", [](PublicState& s) { s.LastSyncAt->wall += std::chrono::nanoseconds(1); },
       false},
      {"unit field", [](PublicState& s) { (*s.Units)[0].Callsign = "1B"; }, false},
      {"one unit more", [](PublicState& s) { s.Units->push_back({}); }, false},
      {"no units instead of none listed", [](PublicState& s) { s.Units = std::vector<CADUnit>{}; },
       false},
      {"nested number",
       [](PublicState& s) { setMember((*s.Assignments)[0].AcknowledgedAt, "at", 2.5); }, false},
      {"zero against minus zero",
       [](PublicState& s) { setMember((*s.Assignments)[0].AcknowledgedAt, "at", -0.0); }, false},
      {"nested key",
       [](PublicState& s) { setMember((*s.Assignments)[0].AcknowledgedAt, "by2", "x"); }, false},
      {"integer against float of the same value",
       [](PublicState& s) { (*s.Assignments)[0].EnrouteAt = Any(1); }, false},
      {"browser count", [](PublicState& s) { s.Browser.MDT = 1; }, false},
      {"config origin", [](PublicState& s) { s.Config.AllowedOrigins.push_back("x"); }, false},
      {"log entry",
       [](PublicState& s) {
         s.RecentActions.emplace_back();
         s.RecentActions.back().Action = "x";
       },
       false},
  };
  // A fresh copy of base for each case keeps one change from leaking into the next.
  for (const auto& c : cases) {
    PublicState other = base;
    c.change(other);
    EXPECT_EQ(sameJSON(base, other), c.same) << c.what;
    if (sameJSON(base, other)) {
      EXPECT_EQ(encode(base), encode(other)) << c.what;
    }
  }
  // Both states differ from each other in just the sign of a zero, which numeric equality cannot
  // see but the encoded text shows.
  PublicState zero = base, minusZero = base;
  (*zero.Assignments)[0].EnrouteAt = Any(0.0);
  (*minusZero.Assignments)[0].EnrouteAt = Any(-0.0);
  EXPECT_NE(encode(zero), encode(minusZero));
  EXPECT_FALSE(sameJSON(zero, minusZero));
}

TEST(JsonWriting, IndentedConfigHasTwoSpacesAndNoTrailingNewline) {
  Config cfg;
  cfg.AllowedOrigins = {"https://a", "https://b"};
  EXPECT_EQ(
      encodeIndented(cfg),
      "{\n  \"listen\": \"127.0.0.1:17891\",\n  \"cadBaseUrl\": \"https://cad.telvo.example\",\n"
      "  \"allowedOrigins\": [\n    \"https://a\",\n    \"https://b\"\n  ],\n"
      "  \"pollIntervalMs\": 1500\n}");
  // An empty list stays on one line as [] and is not spread over two lines like a filled one.
  cfg.AllowedOrigins.clear();
  EXPECT_NE(encodeIndented(cfg).find("\"allowedOrigins\": [],"), std::string::npos);
}

// Surrounding spaces are trimmed, and both null and the literal text <nil> count as no text. For
// arrays and objects the test asks for some text without fixing its form.
TEST(ValueText, TextsOfDecodedValues) {
  EXPECT_EQ(valueText(Any("  busy ")), "busy");
  EXPECT_EQ(valueText(Any(true)), "true");
  EXPECT_EQ(valueText(Any(nullptr)), "");
  EXPECT_EQ(valueText(Any("<nil>")), "");
  EXPECT_FALSE(valueText(Any::array({1, "a"})).empty());
  EXPECT_FALSE(valueText(Any::object()).empty());
}

}  // namespace
}  // namespace telvo::core::json

namespace telvo::core::json {
namespace {

// The limit lies above 999 levels and well below 100000. The accepted text is also converted and
// encoded again, so those steps must cope with the same depth; the output is again 1998 characters
// long.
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

// In both texts the fault is the final character, so the position of an error alone cannot tell a
// broken value from a cut one: [1,] has a closing bracket where a value belongs, and the object is
// closed by the wrong bracket.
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
  // The literal is split after \xff because a following b would be read as another hex digit of
  // the same escape. In the parsed values a lone surrogate, high or low, becomes one replacement
  // character and the x after it survives, while the proper pair d83d de00 joins into one emoji.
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
