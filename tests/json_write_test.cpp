// Writing by the program's JSON rules: escapes, numbers, field order and omission, indent.
#include "core/json_write.hpp"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "core/config.hpp"
#include "core/records.hpp"
#include "core/value_text.hpp"

namespace telvo::core::json {
namespace {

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
  EXPECT_NE(out.find("\",\"source\":\"deck\",\"action\":\"unit.status\",\"success\":false}"),
            std::string::npos)
      << out;
  NavCommand cmd{"navigate", "dispatch", "", "2026-01-01T00:00:00Z"};
  EXPECT_EQ(encode(cmd),
            "{\"type\":\"navigate\",\"target\":\"dispatch\",\"at\":\"2026-01-01T00:00:00Z\"}");
  std::map<std::string, std::string> body{{"state", "clear"}, {"note", "n"}};
  EXPECT_EQ(encode(body), "{\"note\":\"n\",\"state\":\"clear\"}");
}

TEST(JsonWriting, IndentedConfigHasTwoSpacesAndNoTrailingNewline) {
  Config cfg;
  cfg.AllowedOrigins = {"https://a", "https://b"};
  EXPECT_EQ(
      encodeIndented(cfg),
      "{\n  \"listen\": \"127.0.0.1:17891\",\n  \"cadBaseUrl\": \"https://cad.telvo.example\",\n"
      "  \"allowedOrigins\": [\n    \"https://a\",\n    \"https://b\"\n  ],\n"
      "  \"pollIntervalMs\": 1500\n}");
  cfg.AllowedOrigins.clear();
  EXPECT_NE(encodeIndented(cfg).find("\"allowedOrigins\": [],"), std::string::npos);
}

}  // namespace
}  // namespace telvo::core::json
