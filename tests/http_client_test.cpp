// The shared CAD HTTP client: redirects keep the token with its host, connections are
// reused across threads, and concurrent callers are safe.
#include "cad/http_client.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "cad/api_request.hpp"
#include "cad/sync.hpp"
#include "support/cad_fixture.hpp"

namespace telvo {
namespace {

using testing::CadFixture;
using testing::FakeAnswer;
using testing::FakeCAD;
using testing::kTestToken;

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

TEST(HttpClient, RedirectToAnotherHostDropsTheToken) {
  CadFixture f;
  FakeCAD other;
  const std::string elsewhere = "http://localhost:" + std::to_string(other.port());
  f.fake.on("GET", "/v1/me/units", {302, "", {}, {{"Location", "/moved"}}});
  f.fake.on("GET", "/moved", {307, "", {}, {{"Location", elsewhere + "/v1/me/units"}}});
  other.on("GET", "/v1/me/units", {200, R"([{"id":"u9"}])"});

  std::vector<core::CADUnit> units;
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
  EXPECT_EQ(second[0].header("Accept"), "application/json");
}

TEST(HttpClient, RedirectToAnotherPortOfTheSameHostDropsTheToken) {
  CadFixture f;
  FakeCAD other;  // also on 127.0.0.1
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
  CadFixture f;
  f.fake.on("GET", "/loop", {302, "", {}, {{"Location", "/loop"}}});
  auto err = cad::apiRequest(f.app, "GET", "/loop");
  ASSERT_TRUE(err);
  EXPECT_NE(err->message.find("stopped after 10 redirects"), std::string::npos) << err->message;
  EXPECT_EQ(f.fake.requests().size(), 11u);
}

TEST(HttpClient, RedirectToAnotherSchemeIsRefused) {
  CadFixture f;
  f.fake.on("GET", "/x", {302, "", {}, {{"Location", "ftp://127.0.0.1/x"}}});
  auto err = cad::apiRequest(f.app, "GET", "/x");
  ASSERT_TRUE(err);
  EXPECT_NE(err->message.find("unsupported protocol scheme"), std::string::npos) << err->message;
}

void scriptSync(FakeCAD& fake) {
  fake.onSync(R"([{"id":"u1"}])", R"([{"id":"a1"}])", R"([{"code":"busy"}])", R"({"code":"busy"})");
}

TEST(HttpClient, SynchronisationsOnDifferentThreadsReuseOneConnection) {
  CadFixture f;
  scriptSync(f.fake);
  for (int i = 0; i < 24; ++i) {
    std::thread([&] { cad::syncState(f.app); }).join();
    ASSERT_EQ(f.app.lastError, "") << i;
  }
  EXPECT_EQ(f.fake.requests().size(), 24u * 4);
  EXPECT_LE(f.fake.connections(), 2u);
}

TEST(HttpClient, ConcurrentSynchronisationsAllSucceed) {
  CadFixture f;
  scriptSync(f.fake);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i)
        if (cad::apiRequest(f.app, "GET", "/v1/me/units")) ++failures;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(f.fake.requests().size(), 60u);
  // Idle connections are kept for the next callers rather than opened afresh each time.
  EXPECT_LT(f.fake.connections(), 60u);
}

}  // namespace
}  // namespace telvo
