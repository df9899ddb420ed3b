// The shared CAD HTTP client, whichever backend the build has, against the fake CAD service:
// redirects keep the token with its host, answers are cut at the read limit, the time
// limit covers the whole exchange, nothing with a control character is sent, connections
// are reused across threads, and concurrent callers are safe.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "base/text.hpp"
#include "cad/api_request.hpp"
#include "cad/http_backend.hpp"
#include "cad_sim/gzip.hpp"
#include "cad/sync.hpp"
#include "support/cad_fixture.hpp"

namespace telvo {
namespace {

using testing::CADFixture;
using testing::FakeAnswer;
using testing::FakeCAD;
using testing::kTestToken;
using namespace std::chrono_literals;

// Builds a GET with no headers and no body, so whatever else a fake receives was added by the
// client under test.
core::HttpRequest get(const std::string& url) {
  return {"GET", url, {}, std::nullopt};
}

// Checks the redirect rule as a pure function of two URLs, without a connection. Ports compare as
// numbers (08443 equals 8443, and a missing one equals the scheme's default), hosts without regard
// to case, and user info is ignored. A target that cannot be used, such as port 99999 or an ftp
// URL, must answer false.
TEST(HttpClient, AuthorizationFollowsRedirectsOnlyToTheSameSchemeHostAndPort) {
  struct Row {
    const char* from;
    const char* to;
    bool keeps;
  };
  const Row rows[] = {
      {"https://cad.example/api/x", "https://cad.example/other", true},
      {"https://cad.example/x", "https://CAD.example/x?y", true},
      {"HTTPS://cad.example/x", "https://user@cad.example/x", true},
      // A default port counts as written.
      {"https://cad.example/x", "https://cad.example:443/x", true},
      {"https://cad.example:443/x", "https://cad.example/x", true},
      {"http://cad.example:80/x", "http://cad.example/x", true},
      {"https://cad.example:8443/x", "https://cad.example:08443/x", true},
      {"http://[::1]:8080/x", "http://[::1]:8080/y", true},
      // Another port of the same host is another service.
      {"https://cad.example/x", "https://CAD.example:8443/x", false},
      {"https://cad.example:8443/x", "https://cad.example/x", false},
      {"http://127.0.0.1:8080/x", "http://127.0.0.1:8081/x", false},
      {"http://[::1]:8080/x", "http://[::1]:8081/x", false},
      {"https://cad.example/x", "https://cad.example:80/x", false},
      {"http://cad.example/x", "http://cad.example:443/x", false},
      // Nor is another scheme, upwards or downwards.
      {"http://cad.example/x", "https://cad.example/x", false},
      {"https://cad.example/x", "http://cad.example/x", false},
      {"https://cad.example:8443/x", "http://cad.example:8443/x", false},
      {"https://cad.example/x", "https://evil.example/x", false},
      {"https://cad.example/x", "https://sub.cad.example/x", false},
      {"https://cad.example/x", "https://cad.example.evil.example/x", false},
      {"https://cad.example/x", "not a url", false},
      {"https://cad.example/x", "ftp://cad.example/x", false},
      {"https://cad.example/x", "https://cad.example:99999/x", false},
  };
  for (const auto& r : rows)
    EXPECT_EQ(cad::authorizationSurvivesRedirect(r.from, r.to), r.keeps)
        << r.from << " -> " << r.to;
}

// Follows a chain of two redirects: a relative one within the first fake, which keeps the token,
// then one to a second fake, which must not see it.
TEST(HttpClient, RedirectToAnotherHostDropsTheToken) {
  CADFixture f;
  FakeCAD other;
  // Spelled localhost rather than taken from baseURL(), so that the host name differs from the
  // first fake's as well as the port.
  const std::string elsewhere = "http://localhost:" + std::to_string(other.port());
  f.fake.on("GET", "/v1/me/units", {302, "", {}, {{"Location", "/moved"}}});
  f.fake.on("GET", "/moved", {307, "", {}, {{"Location", elsewhere + "/v1/me/units"}}});
  other.on("GET", "/v1/me/units", {200, R"([{"id":"u9"}])"});

  std::vector<core::CADUnit> units;
  // The returned value is an optional error, hence ASSERT_FALSE for success. The units can only
  // come from the second fake, which proves that both redirects were followed.
  ASSERT_FALSE(cad::apiRequest(f.app, "GET", "/v1/me/units", std::nullopt, &units));
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].ID, "u9");

  auto first = f.fake.requests();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[1].target, "/moved");
  EXPECT_EQ(first[1].header("Authorization"), std::string("Bearer ") + kTestToken);
  auto second = other.requests();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_FALSE(second[0].has("Authorization"));
  // Accept still arrives, so the missing Authorization above is a deliberate removal and not the
  // loss of all headers on the way.
  EXPECT_EQ(second[0].header("Accept"), "application/json");
}

TEST(HttpClient, RedirectToAnotherPortOfTheSameHostDropsTheToken) {
  CADFixture f;
  FakeCAD other;  // also on 127.0.0.1
  // An absolute URL back to the same fake is the control: it shows that being absolute is not what
  // costs a redirect its token.
  const std::string samePort = f.fake.baseURL() + "/again";
  f.fake.on("GET", "/v1/me/units", {302, "", {}, {{"Location", samePort}}});
  f.fake.on("GET", "/again", {307, "", {}, {{"Location", other.baseURL() + "/v1/me/units"}}});
  other.on("GET", "/v1/me/units", {200, R"([{"id":"u9"}])"});

  std::vector<core::CADUnit> units;
  ASSERT_FALSE(cad::apiRequest(f.app, "GET", "/v1/me/units", std::nullopt, &units));
  ASSERT_EQ(units.size(), 1u);

  // The absolute redirect to the same port keeps the token; the one to the other port not.
  auto first = f.fake.requestsTo("/again");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].header("Authorization"), std::string("Bearer ") + kTestToken);
  auto second = other.requests();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_FALSE(second[0].has("Authorization"));
}

TEST(HttpClient, RedirectsStopAfterTen) {
  CADFixture f;
  f.fake.on("GET", "/loop", {302, "", {}, {{"Location", "/loop"}}});
  auto err = cad::apiRequest(f.app, "GET", "/loop");
  ASSERT_TRUE(err);
  EXPECT_NE(err->message.find("stopped after 10 redirects"), std::string::npos) << err->message;
  // Eleven requests are the original plus ten followed redirects. The eleventh answer redirects
  // too, and that one is not followed.
  EXPECT_EQ(f.fake.requests().size(), 11u);
}

TEST(HttpClient, RedirectToAnotherSchemeIsRefused) {
  CADFixture f;
  f.fake.on("GET", "/x", {302, "", {}, {{"Location", "ftp://127.0.0.1/x"}}});
  auto err = cad::apiRequest(f.app, "GET", "/x");
  ASSERT_TRUE(err);
  // The fake did answer, so the error has to come from the client refusing the Location it was
  // given.
  EXPECT_NE(err->message.find("unsupported protocol scheme"), std::string::npos) << err->message;
}

TEST(HttpClient, RequestsHoldingAControlCharacterFailUnsent) {
  FakeCAD fake;
  fake.on("GET", "/x", {200, "ok"});
  auto client = cad::makeHttpClient(5s);
  const std::string url = fake.baseURL() + "/x";
  // Each row puts the break in a different part of the request: header value, header name, URL,
  // method, and last a lone newline at the very end of a value, which no following text makes
  // conspicuous.
  const core::HttpRequest rows[] = {
      {"GET", url, {{"Authorization", "Bearer t\r\nX-Injected: yes"}}, std::nullopt},
      {"GET", url, {{"X-A\r\nX-Injected", "yes"}}, std::nullopt},
      {"GET", url + "\r\nX-Injected: yes", {}, std::nullopt},
      {"GET /y HTTP/1.1\r\nX-Injected: yes\r\n", url, {}, std::nullopt},
      {"POST", url, {{"Content-Type", "application/json\n"}}, std::string("{}")},
  };
  for (const auto& r : rows) {
    core::HttpResponse res;
    EXPECT_TRUE(client->send(r, 1024, res)) << base::quote(r.method) << " " << base::quote(r.url);
  }
  // Counts connections rather than requests, so the refusal must come before the client even
  // dials. It has to stand before the valid request below, which opens one.
  EXPECT_EQ(fake.connections(), 0u);
  // The client is no worse for it.
  core::HttpResponse res;
  ASSERT_FALSE(client->send(get(url), 1024, res));
  EXPECT_EQ(res.body, "ok");
}

// Being cut is no error at this level: send() succeeds, keeps the status and hands over the first
// bytes, for a 500 just as for a 200.
TEST(HttpClient, AnswersAreCutAtTheReadLimit) {
  FakeCAD fake;
  const std::string body = "0123456789abcdef";
  fake.on("GET", "/ok", {200, body});
  fake.on("GET", "/error", {500, body});
  auto client = cad::makeHttpClient(5s);
  for (const char* path : {"/ok", "/error"}) {
    // The limits surround the 16-byte body: 0, 1 and 10 cut it, 16 fits exactly, 17 and 1 MiB
    // leave room. substr() clamps its count, so one expectation serves them all; for limit 10 it
    // is "0123456789".
    for (size_t limit : {0, 1, 10, 16, 17, 1 << 20}) {
      core::HttpResponse res;
      ASSERT_FALSE(client->send(get(fake.baseURL() + path), limit, res)) << path << limit;
      EXPECT_EQ(res.status, path == std::string("/ok") ? 200 : 500);
      EXPECT_EQ(res.body, body.substr(0, limit)) << path << " " << limit;
    }
  }
}

// Tries three ways to overrun one second: a late answer, a late body after a prompt head, and a
// redirect chain whose hops are quick one by one.
TEST(HttpClient, TheTimeLimitCoversTheWholeExchange) {
  FakeCAD fake;
  fake.on("GET", "/slow-answer", {200, "late", 10s});
  fake.on("GET", "/slow-body", {200, "late", 0ms, {}, 10s});
  // Each hop is answered in time; the chain of them is not.
  for (int i = 0; i < 6; ++i)
    fake.on("GET", "/hop" + std::to_string(i),
            {302, "", 300ms, {{"Location", "/hop" + std::to_string(i + 1)}}});
  // The end of the chain lies behind six hops of 300 ms, 1.8 s in all. With a limit of one second
  // the client runs out during the fourth hop, so this answer must never be asked for. A limit
  // restarted at each hop would get here.
  fake.on("GET", "/hop6", {200, "end"});
  fake.on("GET", "/quick", {200, "ok"});
  auto client = cad::makeHttpClient(1s);
  for (const char* path : {"/slow-answer", "/slow-body", "/hop0"}) {
    const auto start = std::chrono::steady_clock::now();
    core::HttpResponse res;
    auto err = client->send(get(fake.baseURL() + path), 1024, res);
    // The bound checked against this is loose on purpose: far enough above the one-second limit
    // for a busy machine, yet well below the ten seconds the slow answers take.
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(err) << path;
    // The message has to name the server that was being asked, so a timeout can be traced to its
    // request.
    EXPECT_NE(err->message.find(fake.baseURL()), std::string::npos) << err->message;
    // Given up at the limit, not when the fake answers.
    EXPECT_LT(took, 5s) << path;
  }
  EXPECT_TRUE(fake.requestsTo("/hop6").empty());
  // A request given up on leaves the client usable.
  core::HttpResponse res;
  ASSERT_FALSE(client->send(get(fake.baseURL() + "/quick"), 1024, res));
  EXPECT_EQ(res.body, "ok");
}

// Compresses the text up front and labels it with Content-Encoding, the header by which the client
// knows it must decode.
FakeAnswer gzipAnswer(int status, const std::string& plain) {
  return {status, cadsim::gzipped(plain), {}, {{"Content-Encoding", "gzip"}}};
}

// Callers must not be able to tell whether an answer was compressed: the /gzip and /plain rows
// expect the same body. The 503 row shows that error bodies are decoded as well.
TEST(HttpClient, AsksForGzipAndHandsTheDecodedBodyOver) {
  FakeCAD fake;
  const std::string units = R"([{"id":"u1","callsign":"1A12"},{"id":"u2"}])";
  fake.on("GET", "/gzip", gzipAnswer(200, units));
  fake.on("GET", "/gzip-error", gzipAnswer(503, "Bad Gateway\n"));
  fake.on("GET", "/plain", {200, units});
  auto client = cad::makeHttpClient(5s);
  const struct {
    const char* path;
    int status;
    std::string body;
  } rows[] = {{"/gzip", 200, units}, {"/gzip-error", 503, "Bad Gateway\n"}, {"/plain", 200, units}};
  for (const auto& r : rows) {
    core::HttpResponse res;
    ASSERT_FALSE(client->send(get(fake.baseURL() + r.path), cad::kCADReadLimit, res)) << r.path;
    EXPECT_EQ(res.status, r.status) << r.path;
    EXPECT_EQ(res.body, r.body) << r.path;
  }
  // Runs over the requests of all rows, so gzip must be offered each time, including for the
  // answer that came back plain.
  for (const auto& req : fake.requests())
    EXPECT_NE(req.header("Accept-Encoding").find("gzip"), std::string::npos) << req.target;
}

// Takes the decoded body one step further, through apiRequest and its JSON decoding into records.
TEST(HttpClient, AGzipAnswerDecodesIntoTheCallersRecords) {
  CADFixture f;
  f.fake.on("GET", "/v1/me/units", gzipAnswer(200, R"([{"id":"u1","callsign":"1A12"}])"));
  std::vector<core::CADUnit> units;
  ASSERT_FALSE(cad::apiRequest(f.app, "GET", "/v1/me/units", std::nullopt, &units));
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].Callsign, "1A12");
}

TEST(HttpClient, AGzipBombIsCutAtTheReadLimitAndFailsAsAnOversizedAnswer) {
  // A list whose text runs past the limit: a few KiB compressed.
  const std::string huge = "[" + std::string(cad::kCADReadLimit + (1 << 20), ' ') + "]";
  // The plain text is an empty JSON list padded with spaces, so it would parse if read whole. Any
  // failure below therefore comes from the cut and not from bad JSON.
  const std::string bomb = cadsim::gzipped(huge);
  // Guards the premise: under 16 KiB travels while the text is over 1 MiB, so a limit counted on
  // compressed bytes would not cut where the test expects it.
  ASSERT_LT(bomb.size(), 16u * 1024);
  CADFixture f;
  f.fake.on("GET", "/bomb", {200, bomb, {}, {{"Content-Encoding", "gzip"}}});
  f.fake.on("GET", "/oversized", {200, huge});

  // Asked directly, the client reports no error and returns a cut body; it is apiRequest, further
  // down, that turns the cut into a failure.
  core::HttpResponse res;
  ASSERT_FALSE(f.app.httpClient->send(get(f.fake.baseURL() + "/bomb"), cad::kCADReadLimit, res));
  // What is held is the limit, no more.
  EXPECT_EQ(res.body.size(), cad::kCADReadLimit);
  EXPECT_EQ(res.body, huge.substr(0, cad::kCADReadLimit));

  std::vector<core::CADUnit> units;
  auto bombed = cad::apiRequest(f.app, "GET", "/bomb", std::nullopt, &units);
  auto oversized = cad::apiRequest(f.app, "GET", "/oversized", std::nullopt, &units);
  ASSERT_TRUE(bombed);
  ASSERT_TRUE(oversized);
  // Comparing the two messages, rather than fixing a wording, ties the compressed case to the
  // plain one: a caller sees the same error whichever way the size was reached.
  EXPECT_EQ(bombed->message, oversized->message);
}

TEST(HttpClient, ACorruptGzipAnswerIsAnError) {
  FakeCAD fake;
  // A gzip header, then bytes that are no deflate stream.
  std::string broken = cadsim::gzipped(std::string(100000, 'x')).substr(0, 10);
  // Ten bytes are the whole fixed gzip header, so the deflate data starts here. All bits set means
  // a reserved block type in the first block, which makes decoding fail at once rather than run
  // short of input.
  broken += std::string(64, '\xff');
  fake.on("GET", "/broken", {200, broken, {}, {{"Content-Encoding", "gzip"}}});
  fake.on("GET", "/quick", {200, "ok"});
  auto client = cad::makeHttpClient(5s);
  core::HttpResponse res;
  EXPECT_TRUE(client->send(get(fake.baseURL() + "/broken"), cad::kCADReadLimit, res));
  // The client is no worse for it.
  ASSERT_FALSE(client->send(get(fake.baseURL() + "/quick"), 1024, res));
  EXPECT_EQ(res.body, "ok");
}

// Scripts the answers to the four requests that one synchronisation makes, so that both tests
// below can run against the same service.
void scriptSync(FakeCAD& fake) {
  fake.onSync(R"([{"id":"u1"}])", R"([{"id":"a1"}])", R"([{"code":"busy"}])", R"({"code":"busy"})");
}

TEST(HttpClient, SynchronisationsOnDifferentThreadsReuseOneConnection) {
  CADFixture f;
  scriptSync(f.fake);
  for (int i = 0; i < 24; ++i) {
    // A new thread for each round, joined before the next starts: the calls never overlap, but
    // connections kept per thread would be opened 24 times. The join also makes lastError readable
    // here without a race.
    std::thread([&] { cad::syncState(f.app); }).join();
    ASSERT_EQ(f.app.lastError, "") << i;
  }
  // 24 rounds of four requests make 96, so the low connection count below cannot come from
  // requests that were skipped.
  EXPECT_EQ(f.fake.requests().size(), 24u * 4);
  EXPECT_LE(f.fake.connections(), 2u);
}

// Calls apiRequest directly from six threads that share one app and its client, ten times each.
// The calls do overlap here, so several connections are expected, only fewer than one per request.
TEST(HttpClient, ConcurrentSynchronisationsAllSucceed) {
  CADFixture f;
  scriptSync(f.fake);
  std::vector<std::thread> threads;
  // Atomic because all six threads may increment it.
  std::atomic<int> failures{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i)
        if (cad::apiRequest(f.app, "GET", "/v1/me/units")) ++failures;
    });
  }
  // Must come before the checks and before the locals go out of scope, since the threads hold them
  // by reference.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(f.fake.requests().size(), 60u);
  // Idle connections are kept for the next callers rather than opened afresh each time.
  EXPECT_LT(f.fake.connections(), 60u);
}

}  // namespace
}  // namespace telvo
