// The CAD request client against a fake CAD service: request mechanics, decoding, the
// error translation, the 401 rule and the token's safety.
#include "cad/api_request.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "base/text.hpp"
#include "cad/sync.hpp"
#include "core/json_write.hpp"
#include "support/app_fixture.hpp"
#include "support/cad_fixture.hpp"
#include "support/http_client.hpp"

namespace telvo {
namespace {

using cad::apiRequest;
using testing::CADFixture;
using testing::FakeAnswer;
using testing::kTestToken;

// The names of the headers received, less those a backend adds on its own: a
// "Connection: Keep-Alive" of its transport (WinHTTP always sends one), and its request for
// gzip, the client's own like a user agent (tests/http_client_test.cpp checks it); any other
// value of either counts.
std::set<std::string> headerNames(const testing::RecordedRequest& r) {
  std::set<std::string> out;
  for (const auto& [k, v] : r.headers) {
    if (base::equalFold(k, "Connection") && base::equalFold(v, "Keep-Alive")) continue;
    if (base::equalFold(k, "Accept-Encoding") && v == "gzip") continue;
    out.insert(base::toLower(k));
  }
  return out;
}

TEST(ApiRequest, GetJoinsBasePathAndSendsExactlyItsHeaders) {
  CADFixture f("/api");
  f.fake.on("GET", "/api/v1/me/units", {200, R"([{"id":"u1"}])"});
  std::vector<core::CADUnit> units;
  ASSERT_FALSE(apiRequest(f.app, "GET", "/v1/me/units", std::nullopt, &units));
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].ID, "u1");

  auto reqs = f.fake.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/api/v1/me/units");
  EXPECT_EQ(headerNames(reqs[0]), (std::set<std::string>{"host", "authorization", "accept"}));
  EXPECT_EQ(reqs[0].header("Authorization"), std::string("Bearer ") + kTestToken);
  EXPECT_EQ(reqs[0].header("Accept"), "application/json");
  EXPECT_EQ(reqs[0].body, "");
}

TEST(ApiRequest, BodiesAreCompactSortedAndEscaped) {
  CADFixture f;
  f.fake.on("POST", "/v1/calls/c%201/self-clear", {204, ""});
  f.fake.on("POST", "/v1/me/units/u1/activity", {200, "ignored"});
  f.fake.on("DELETE", "/v1/me/units/u1/activity", {200, ""});

  cad::Body body{{"unitId", "u1"}, {"note", "<a & b>"}};
  ASSERT_FALSE(apiRequest(f.app, "POST",
                          "/v1/calls/" + base::pathSegmentEscape("c 1") + "/self-clear", body));
  ASSERT_FALSE(apiRequest(f.app, "POST", "/v1/me/units/u1/activity", cad::Body{}));
  ASSERT_FALSE(apiRequest(f.app, "DELETE", "/v1/me/units/u1/activity"));

  auto reqs = f.fake.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].body, R"({"note":"\u003ca \u0026 b\u003e","unitId":"u1"})");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(headerNames(reqs[0]), (std::set<std::string>{"host", "authorization", "accept",
                                                         "content-type", "content-length"}));
  EXPECT_EQ(reqs[1].body, "{}");
  EXPECT_EQ(reqs[1].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[2].method, "DELETE");
  EXPECT_EQ(reqs[2].body, "");
  EXPECT_EQ(headerNames(reqs[2]), (std::set<std::string>{"host", "authorization", "accept"}));
}

TEST(ApiRequest, PathIsSentAsBuiltWithoutNormalising) {
  CADFixture f("/api");
  const std::string id = base::pathSegmentEscape("a b/ü");
  ASSERT_TRUE(apiRequest(f.app, "GET", "/v1/me/units/" + id + "/activity"));
  ASSERT_TRUE(apiRequest(f.app, "GET", "/v1/me/units/../activity"));
  ASSERT_TRUE(apiRequest(f.app, "GET", "/v1/./x/%2e%2E/y?a=%41&b=c%2Fd+e"));
  auto reqs = f.fake.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].target, "/api/v1/me/units/a%20b%2F%C3%BC/activity");
  EXPECT_EQ(reqs[1].target, "/api/v1/me/units/../activity");
  EXPECT_EQ(reqs[2].target, "/api/v1/./x/%2e%2E/y?a=%41&b=c%2Fd+e");
}

TEST(ApiRequest, WithoutASessionNothingIsSent) {
  for (bool emptyToken : {true, false}) {
    CADFixture f;
    (emptyToken ? f.app.session.AccessToken : f.app.session.APIBaseURL).clear();
    auto err = apiRequest(f.app, "GET", "/v1/me/units");
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message, cad::kNotAuthenticatedError);
    EXPECT_TRUE(f.fake.requests().empty());
  }
}

TEST(ApiRequest, ControlCharactersInTokenOrBaseURLFailUnsent) {
  const std::string bad[] = {"\r\nX-Injected: yes", std::string("\0", 1), "\x7f", "\t", "\x1f"};
  for (const auto& c : bad) {
    CADFixture f;
    const std::string token = std::string(kTestToken) + c + "tail";
    f.app.session.AccessToken = token;
    auto err = apiRequest(f.app, "GET", "/v1/me/units");
    ASSERT_TRUE(err) << base::quote(c);
    EXPECT_EQ(err->message.find(kTestToken), std::string::npos) << err->message;

    f.app.session.AccessToken = kTestToken;
    f.app.session.APIBaseURL = f.fake.baseURL() + "/api" + c;
    err = apiRequest(f.app, "GET", "/v1/me/units");
    ASSERT_TRUE(err) << base::quote(c);
    EXPECT_TRUE(f.fake.requests().empty()) << base::quote(c);
  }
}

TEST(ApiRequest, UnparsableURLFailsUnsent) {
  CADFixture f;
  f.app.session.APIBaseURL = "127.0.0.1:1";
  auto err = apiRequest(f.app, "GET", "/v1/me/units");
  ASSERT_TRUE(err);
  EXPECT_NE(err->message.find("first path segment in URL cannot contain colon"), std::string::npos);
}

TEST(ApiRequest, TransportErrorNamesTheURLNotTheToken) {
  CADFixture f;
  f.app.session.APIBaseURL = "http://127.0.0.1:1";  // nothing listens there
  auto err = apiRequest(f.app, "GET", "/v1/me/units");
  ASSERT_TRUE(err);
  EXPECT_NE(err->message.find("http://127.0.0.1:1/v1/me/units"), std::string::npos) << err->message;
  EXPECT_EQ(err->message.find(kTestToken), std::string::npos);
}

TEST(ApiRequest, EmptySuccessLeavesTheDestinationUntouched) {
  for (int status : {200, 204}) {
    CADFixture f;
    f.fake.on("GET", "/v1/me/units", {status, ""});
    std::vector<core::CADUnit> units(1);
    units[0].ID = "kept";
    ASSERT_FALSE(apiRequest(f.app, "GET", "/v1/me/units", std::nullopt, &units));
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].ID, "kept");
  }
}

TEST(ApiRequest, WhiteSpaceBodyFailsOnlyWithADestination) {
  CADFixture f;
  f.fake.on("GET", "/v1/me/units", {200, "  \n"});
  EXPECT_FALSE(apiRequest(f.app, "GET", "/v1/me/units"));
  std::vector<core::CADUnit> units;
  auto err = apiRequest(f.app, "GET", "/v1/me/units", std::nullopt, &units);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "unexpected end of JSON input");
}

TEST(ApiRequest, NullGivesAnEmptyListOrNoActivity) {
  CADFixture f;
  f.fake.on("GET", "/list", {200, "null"});
  std::vector<core::CADAssignment> list(2);
  ASSERT_FALSE(apiRequest(f.app, "GET", "/list", std::nullopt, &list));
  EXPECT_TRUE(list.empty());
  std::vector<cad::RawObject> raw(1);
  ASSERT_FALSE(apiRequest(f.app, "GET", "/list", std::nullopt, &raw));
  EXPECT_TRUE(raw.empty());
  std::optional<core::CADActivity> activity = core::CADActivity{};
  ASSERT_FALSE(apiRequest(f.app, "GET", "/list", std::nullopt, &activity));
  EXPECT_FALSE(activity.has_value());
}

TEST(ApiRequest, DecodingMatchesKeysIgnoresExtrasAndRefusesWrongTypes) {
  CADFixture f;
  f.fake.on(
      "GET", "/ok",
      {200,
       R"([{"ID":"a1","callId":"c1","priority":2,"extra":{"x":1},"arrivedAt":{"b":1,"a":[true]}},
                      null,
                      {"id":"a2","priority":null,"Status":"open"}])"});
  std::vector<core::CADAssignment> list;
  ASSERT_FALSE(apiRequest(f.app, "GET", "/ok", std::nullopt, &list));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].ID, "a1");
  EXPECT_EQ(list[0].Priority, 2);
  EXPECT_EQ(core::json::encode(list[0].ArrivedAt), R"({"a":[true],"b":1})");
  EXPECT_EQ(list[1].ID, "");
  EXPECT_EQ(list[2].Priority, 0);
  EXPECT_EQ(list[2].Status, "open");

  // One malformed element fails the whole list, which stays as it was.
  for (const char* bad : {R"([{"id":"a"},{"priority":"1"}])", R"([{"priority":1.5}])",
                          R"([{"priority":1e2}])", R"({"id":"a"})", R"([1])"}) {
    f.fake.on("GET", "/bad", {200, bad});
    std::vector<core::CADAssignment> kept(1);
    kept[0].ID = "kept";
    auto err = apiRequest(f.app, "GET", "/bad", std::nullopt, &kept);
    ASSERT_TRUE(err) << bad;
    EXPECT_NE(err->message.find("json: cannot unmarshal"), std::string::npos) << err->message;
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].ID, "kept");
  }

  f.fake.on("GET", "/activity", {200, R"({"code":"busy","Label":"Busy","startedAt":12.5})"});
  std::optional<core::CADActivity> activity;
  ASSERT_FALSE(apiRequest(f.app, "GET", "/activity", std::nullopt, &activity));
  ASSERT_TRUE(activity);
  EXPECT_EQ(activity->Code, "busy");
  EXPECT_EQ(activity->Label, "Busy");
  EXPECT_EQ(core::json::encode(activity->StartedAt), "12.5");
}

TEST(ApiRequest, ErrorTranslation) {
  const std::string forbidden = "Your current TELVO permissions do not authorize this unit action.";
  const std::string invalidSession =
      "The TELVO session is no longer valid; sign in again and refresh Companion.";
  const std::string callControls =
      "Active CFS controls unit availability; update or clear the call before changing "
      "availability.";
  struct Row {
    int status;
    std::string body;
    std::string detail;
  };
  const Row rows[] = {
      {403, R"({"error":"forbidden"})", forbidden},
      {403, R"({"error":"forbidden","message":""})", forbidden},
      {403, R"({"error":"forbidden","message":"<nil>"})", forbidden},
      {403, R"({"error":"forbidden","message":"Not your unit"})", "Not your unit"},
      {400, R"({"error":"session_revoked","message":"gone"})", invalidSession},
      {422, R"({"error":"invalid_unit_status","message":"x"})",
       "That availability state is not enabled for this TELVO community."},
      {422, R"({"error":"feature_not_entitled","message":"x"})",
       "The required TELVO module is not enabled for this community."},
      {422, R"({"error":"invalid_activity_code","message":"x"})",
       "That unit activity is not enabled for this TELVO community."},
      {403, R"({"error":"active_leo_unit_required","message":"x"})",
       "This TELVO session is not authorized to control the selected active law-enforcement "
       "unit. Confirm the same user is on duty in TELVO and refresh Companion."},
      {409, R"({"error":"active_call_controls_status"})", callControls},
      {409, R"({"error":"active_call_controls_status","message":"On a call"})", "On a call"},
      {403, R"({"error":"Forbidden"})", "Forbidden"},
      {404, R"({"error":"not_found","message":"  "})", "not_found"},
      {404, R"({"error":404})", "404"},
      {500, R"({"message":"  boom  "})", "boom"},
      {500, R"([1,2])", "[1,2]"},
      {502, "Bad Gateway\n", "Bad Gateway"},
      {500, "", ""},
  };
  CADFixture f;
  for (const auto& row : rows) {
    f.fake.on("POST", "/x", {row.status, row.body});
    auto err = apiRequest(f.app, "POST", "/x", cad::Body{});
    ASSERT_TRUE(err) << row.body;
    EXPECT_EQ(err->message, "TELVO API " + std::to_string(row.status) + ": " + row.detail)
        << row.body;
  }
  // None of these is a 401: the App is untouched.
  EXPECT_EQ(f.app.lastError, "");
}

TEST(ApiRequest, Status401MarksTheAppUnauthenticatedAndKeepsTheSession) {
  CADFixture f;
  f.app.authenticated = true;
  f.app.cadConnected = true;
  f.fake.on("GET", "/v1/me/units", {401, R"({"error":"unauthorized","message":"expired"})"});
  auto err = apiRequest(f.app, "GET", "/v1/me/units");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message,
            "TELVO API 401: The TELVO session is no longer valid; sign in again and refresh "
            "Companion.");
  EXPECT_FALSE(f.app.authenticated);
  EXPECT_TRUE(f.app.cadConnected);
  EXPECT_EQ(f.app.lastError, cad::kSessionExpiredError);
  EXPECT_EQ(f.app.session.AccessToken, kTestToken);

  // Whatever the code, a 401 applies the rule.
  f.app.authenticated = true;
  f.app.lastError.clear();
  f.fake.on("GET", "/v1/me/units", {401, "nope"});
  err = apiRequest(f.app, "GET", "/v1/me/units");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "TELVO API 401: nope");
  EXPECT_FALSE(f.app.authenticated);
  EXPECT_EQ(f.app.lastError, cad::kSessionExpiredError);
}

TEST(ApiRequest, AnswersAreCutAtTheReadLimit) {
  CADFixture f;
  // A success answer beyond the limit is cut, then fails to decode.
  f.fake.on("GET", "/big", {200, "[" + std::string(cad::kCADReadLimit, ' ') + "]"});
  std::vector<core::CADUnit> units;
  auto err = apiRequest(f.app, "GET", "/big", std::nullopt, &units);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "unexpected end of JSON input");
  // Exactly at the limit it is whole.
  f.fake.on("GET", "/exact", {200, "[" + std::string(cad::kCADReadLimit - 2, ' ') + "]"});
  EXPECT_FALSE(apiRequest(f.app, "GET", "/exact", std::nullopt, &units));
  // The cut body of a failure is its detail, itself cut for the user.
  f.fake.on("GET", "/bigerror", {500, std::string(cad::kCADReadLimit, 'x') + "TAIL"});
  err = apiRequest(f.app, "GET", "/bigerror");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "TELVO API 500: " + std::string(1024, 'x') + "\u2026");
}

TEST(ApiRequest, LongErrorDetailIsCutAt1024BytesOnACharacterBoundary) {
  const std::string ellipsis = "\u2026";
  const std::string e = "\u00e9";         // two bytes
  const std::string face = "\U0001F600";  // four bytes
  struct Row {
    const char* name;
    std::string body;
    std::string detail;
  };
  const Row rows[] = {
      {"1024 bytes stay whole", std::string(1024, 'b'), std::string(1024, 'b')},
      {"1025 bytes", std::string(1025, 'b'), std::string(1024, 'b') + ellipsis},
      {"two-byte character across the cut", std::string(1023, 'a') + e + "tail",
       std::string(1023, 'a') + ellipsis},
      {"four-byte character across the cut", std::string(1021, 'a') + face + "tail",
       std::string(1021, 'a') + ellipsis},
      {"character ending at the cut", std::string(1022, 'a') + e + "tail",
       std::string(1022, 'a') + e + ellipsis},
      {"message of a JSON answer", R"({"error":"x","message":")" + std::string(2000, 'm') + "\"}",
       std::string(1024, 'm') + ellipsis},
      {"unknown code", R"({"error":")" + std::string(1500, 'c') + "\"}",
       std::string(1024, 'c') + ellipsis},
  };
  CADFixture f;
  for (const auto& row : rows) {
    f.fake.on("POST", "/x", {502, row.body});
    auto err = apiRequest(f.app, "POST", "/x", cad::Body{});
    ASSERT_TRUE(err) << row.name;
    EXPECT_EQ(err->message, "TELVO API 502: " + row.detail) << row.name;
  }
}

// A CAD service that answers with a 3 MiB error page: the snapshot carries a short
// lastError, not the page.
TEST(ApiRequest, HugeErrorAnswerLeavesTheStateReplySmall) {
  testing::FakeCAD fake;
  fake.on("GET", "/v1/me/units", {500, std::string(3 << 20, 'x')});
  testing::ServerFixture server;
  testing::signIn(server.app(), fake);
  cad::syncState(server.app());
  auto reply = testing::fetch(server.port(), "GET", "/v1/state");
  ASSERT_EQ(reply.status, 200);
  auto state = nlohmann::json::parse(reply.body);
  EXPECT_EQ(state["lastError"], "TELVO API 500: " + std::string(1024, 'x') + "\u2026");
  EXPECT_LT(reply.body.size(), 8u << 10);
}

}  // namespace
}  // namespace telvo
