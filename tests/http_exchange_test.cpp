// The rules every HTTP client backend shares, against scripted exchanges: where redirects
// lead, what each hop sends, and when the client stops.
#include "cad/http_exchange.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace telvo {
namespace {

using namespace std::chrono_literals;

// One scripted answer. An empty location stands for an answer without a Location header.
struct Hop {
  int status;
  std::string location;
};

// Answers each exchange with the next hop (the last one again once they run out) and
// keeps what was sent.
struct Script {
  // Needs at least one entry: with none, the index computed in run() would wrap around.
  std::vector<Hop> hops;
  std::vector<core::HttpRequest> sent{};

  // Plays the part of a backend: the lambda does one exchange, while sendFollowingRedirects
  // decides what to send next and when to stop. The lambda never fails and ignores the URL, read
  // limit and deadline it is handed, so any error a test sees comes from the shared rules.
  base::MaybeError run(const core::HttpRequest& request, core::HttpResponse& response,
                       std::chrono::milliseconds timeout = 5s) {
    return cad::sendFollowingRedirects(
        request, 1024, timeout, response,
        [this](const core::HttpRequest& r, const cad::HttpURL&, size_t,
               std::chrono::steady_clock::time_point, core::HttpResponse& res,
               std::string& location) -> base::MaybeError {
          // Recorded before the index is computed, so the size counts this exchange too. With
          // three hops the second exchange gets index min(2, 3) - 1 = 1; with a single hop the
          // third gets min(3, 1) - 1 = 0, the same answer again.
          sent.push_back(r);
          const Hop& hop = hops[std::min(sent.size(), hops.size()) - 1];
          res.status = hop.status;
          // Numbering the bodies lets a test tell which exchange the final response came from.
          res.body = "answer " + std::to_string(sent.size());
          location = hop.location;
          return std::nullopt;
        });
  }
};

// Returns nullopt for an absent header, which tells it apart from one sent empty. The name must
// match in case as well.
std::optional<std::string> header(const core::HttpRequest& r, const std::string& name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return std::nullopt;
}

// Carries a token, a neutral header and a body with its type, so that a test can see separately
// which of them a redirect drops.
core::HttpRequest post(const std::string& url) {
  return {"POST",
          url,
          {{"Authorization", "Bearer t"},
           {"Accept", "application/json"},
           {"Content-Type", "application/json"}},
          std::string(R"({"a":"b"})")};
}

TEST(HttpExchange, EachRedirectLeadsToTheResolvedLocationWithWhatItMayCarry) {
  struct Row {
    const char* name;
    int status;
    const char* location;
    const char* url;  // of the second exchange
    const char* method;
    bool keepsToken;
    bool keepsBody;  // and its Content-Type
  };
  // The first location resolves against /api/v1/x: its directory is /api/v1/, the two dots go up
  // to /api/, which gives /api/y?q=1. 307 and 308 repeat the POST, while 301, 302 and 303 turn it
  // into a GET without a body. The token depends on the destination alone.
  const Row rows[] = {
      {"relative path", 307, "../y?q=1", "https://cad.example/api/y?q=1", "POST", true, true},
      {"fragment", 308, "/y#part", "https://cad.example/y", "POST", true, true},
      {"303", 303, "/done", "https://cad.example/done", "GET", true, false},
      {"302", 302, "/done", "https://cad.example/done", "GET", true, false},
      {"301", 301, "/done", "https://cad.example/done", "GET", true, false},
      {"other host", 307, "//other.example/x", "https://other.example/x", "POST", false, true},
      {"https down to http", 307, "http://cad.example/api/v1/x", "http://cad.example/api/v1/x",
       "POST", false, true},
  };
  for (const auto& r : rows) {
    Script s{{{r.status, r.location}, {200, ""}}};
    core::HttpResponse res;
    ASSERT_FALSE(s.run(post("https://cad.example/api/v1/x"), res)) << r.name;
    EXPECT_EQ(res.status, 200) << r.name;
    EXPECT_EQ(res.body, "answer 2") << r.name;
    ASSERT_EQ(s.sent.size(), 2u) << r.name;
    const core::HttpRequest& next = s.sent[1];
    EXPECT_EQ(next.url, r.url) << r.name;
    EXPECT_EQ(next.method, r.method) << r.name;
    EXPECT_EQ(header(next, "Authorization").has_value(), r.keepsToken) << r.name;
    EXPECT_EQ(next.body.has_value(), r.keepsBody) << r.name;
    // Content-Type has to go together with the body, or the GET would describe content it does not
    // have.
    EXPECT_EQ(header(next, "Content-Type").has_value(), r.keepsBody) << r.name;
    EXPECT_EQ(header(next, "Accept"), "application/json") << r.name;
  }
}

TEST(HttpExchange, ATokenDroppedOnceStaysDropped) {
  // Away to another host and back: the way back is a redirect from a stranger.
  Script s{{{302, "https://other.example/x"}, {302, "https://cad.example/back"}, {200, ""}}};
  core::HttpResponse res;
  ASSERT_FALSE(s.run(post("https://cad.example/x"), res));
  ASSERT_EQ(s.sent.size(), 3u);
  EXPECT_TRUE(header(s.sent[0], "Authorization"));
  EXPECT_FALSE(header(s.sent[1], "Authorization"));
  // The third URL has the original host again, so comparing it with the first request would
  // wrongly bring the token back.
  EXPECT_FALSE(header(s.sent[2], "Authorization"));
}

TEST(HttpExchange, ARedirectWithoutLocationIsTheAnswer) {
  Script s{{{302, ""}}};
  core::HttpResponse res;
  ASSERT_FALSE(s.run(post("https://cad.example/x"), res));
  EXPECT_EQ(res.status, 302);
  EXPECT_EQ(s.sent.size(), 1u);
}

// Pins the whole message and the number of exchanges made before the failure. A count of 0 means
// that the URL or the time limit was checked before the first exchange.
TEST(HttpExchange, FailuresSayWhyAndSendNoFurther) {
  struct Row {
    const char* name;
    std::vector<Hop> hops;
    const char* url;
    std::chrono::milliseconds timeout;
    const char* error;
    size_t sent;
  };
  // The loop row says GET although the test posts, because the first 302 changed the method. A
  // refused scheme is reported with the URL redirected to, but a Location that cannot be parsed
  // with the URL that sent it.
  const Row rows[] = {
      {"eleventh redirect",
       {{302, "/loop"}},
       "http://cad.example/loop",
       5s,
       R"(GET "http://cad.example/loop": stopped after 10 redirects)",
       11},
      {"ftp Location",
       {{302, "ftp://cad.example/x"}},
       "http://cad.example/x",
       5s,
       R"(POST "ftp://cad.example/x": unsupported protocol scheme "ftp")",
       1},
      {"unusable Location",
       {{302, "http://cad.example:99999/"}},
       "http://cad.example/x",
       5s,
       R"(POST "http://cad.example/x": failed to parse Location header)",
       1},
      {"ftp URL",
       {{200, ""}},
       "ftp://cad.example/x",
       5s,
       R"(POST "ftp://cad.example/x": unsupported protocol scheme "ftp")",
       0},
      {"time spent",
       {{200, ""}},
       "http://cad.example/x",
       0ms,
       R"(POST "http://cad.example/x": context deadline exceeded)",
       0},
  };
  for (const auto& r : rows) {
    Script s{r.hops};
    core::HttpResponse res;
    auto err = s.run(post(r.url), res, r.timeout);
    ASSERT_TRUE(err) << r.name;
    EXPECT_EQ(err->message, r.error) << r.name;
    EXPECT_EQ(s.sent.size(), r.sent) << r.name;
  }
}

TEST(HttpExchange, ControlCharactersFailUnsent) {
  struct Row {
    const char* name;
    core::HttpRequest request;
  };
  const std::string url = "http://cad.example/x";
  // The NUL row passes a length of 10 (eight characters, the NUL and the X), since a string built
  // from the bare literal would end at the NUL and hold nothing to refuse.
  const Row rows[] = {
      {"header value", {"GET", url, {{"Authorization", "Bearer t\r\nX-Forged: 1"}}, {}}},
      {"header name", {"GET", url, {{"X-A\r\nX-Forged", "1"}}, {}}},
      {"NUL in a header", {"GET", url, {{"Authorization", std::string("Bearer t\0X", 10)}}, {}}},
      {"URL", {"GET", url + "\r\nX-Forged: 1", {}, {}}},
      {"method", {"GET / HTTP/1.1\r\nX-Forged: 1\r\n", url, {}, {}}},
      {"DEL in the URL", {"GET", url + "\x7f", {}, {}}},
  };
  for (const auto& r : rows) {
    Script s{{{200, ""}}};
    core::HttpResponse res;
    auto err = s.run(r.request, res);
    ASSERT_TRUE(err) << r.name;
    // Nor does the message carry a line break into the log, or the token.
    EXPECT_EQ(err->message.find_first_of("\r\n"), std::string::npos) << err->message;
    EXPECT_EQ(err->message.find("Bearer"), std::string::npos) << err->message;
    // The script would have answered 200, so an empty record shows that the refusal came before
    // the backend was called.
    EXPECT_TRUE(s.sent.empty()) << r.name;
  }
}

}  // namespace
}  // namespace telvo
