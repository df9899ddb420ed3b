/*
 * Runs the HTTP server over real sockets and checks status, headers, body and connection handling;
 * the loopback peer test instead calls serveRoute directly. ServerFixture serves the application's
 * own routes, while EchoServer puts one body-reading route behind the same guards. fetch covers a
 * single exchange, and Connection is used where a test needs control of the socket: raw bytes,
 * several requests on one connection, or waiting for a close. Each test builds its own server or
 * App, so no state carries over between them.
 */
#include <gtest/gtest.h>

#include "core/records.hpp"
#include "core/version.hpp"
#include "edge/json_body.hpp"
#include "edge/json_reply.hpp"
#include "edge/server.hpp"
#include "localapi/guards.hpp"
#include "localapi/routes.hpp"
#include "support/app_fixture.hpp"
#include "support/http_client.hpp"

namespace telvo::edge {
namespace {

using testing::Connection;
using testing::fetch;
using testing::request;

// The exact bytes of the health reply: keys in alphabetical order and a closing newline, 53 bytes
// in all. The HEAD test takes its expected Content-Length from this string, and the version in it
// is a literal that has to change with core::kVersion.
const std::string kHealth = "{\"loopback\":true,\"status\":\"ready\",\"version\":\"0.1.2\"}\n";

TEST(HttpFront, HealthRepliesWithSortedKeysAndNoStore) {
  testing::ServerFixture s;
  for (std::string method : {"GET", "POST"}) {
    auto r = fetch(s.port(), method, "/v1/health");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, kHealth);
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
    EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
  }
  auto state = fetch(s.port(), "POST", "/v1/state");
  EXPECT_EQ(state.status, 200);
  // Unlike the health reply, the state keeps its fields in declared order, so version comes before
  // running. The 30 characters end on the t of true, which pins the value without fixing the rest
  // of the reply.
  EXPECT_EQ(state.body.substr(0, 30), "{\"version\":\"0.1.2\",\"running\":t");
  EXPECT_EQ(state.body.back(), '\n');
}

// /v1/state keeps its encoded text between reads; every change must still show at once.
TEST(HttpFront, StateShowsEachChangeBetweenReads) {
  testing::ServerFixture s;
  const auto state = [&] { return fetch(s.port(), "GET", "/v1/state").body; };
  const std::string first = state();
  EXPECT_EQ(state(), first);
  {
    // The server answers from this same App on its own side, so the test changes it under the
    // write lock. The inner block releases the lock before state() sends the next request.
    core::WriteLock lock(s.app().mu);
    core::CADUnit u;
    u.ID = "u1";
    u.Callsign = "1A";
    s.app().units.push_back(u);
  }
  const std::string withUnit = state();
  EXPECT_NE(withUnit.find("\"callsign\":\"1A\""), std::string::npos) << withUnit;
  {
    core::WriteLock lock(s.app().mu);
    // Edits a unit in place: the list keeps its length, so a check on the number of units would
    // miss this change.
    s.app().units.front().Callsign = "1B";
  }
  EXPECT_NE(state().find("\"callsign\":\"1B\""), std::string::npos);
  {
    core::WriteLock lock(s.app().mu);
    s.app().streamDeckLastSeen = core::Time::now();
  }
  EXPECT_NE(state().find("\"streamDeckConnected\":true"), std::string::npos);
  {
    // Only time passes: the same heartbeat, now 6 seconds old.
    core::WriteLock lock(s.app().mu);
    // Moves the monotonic reading and leaves the wall time alone, so the connected flag has to be
    // worked out from the monotonic clock. No field was assigned a new heartbeat, yet the kept
    // text must still give way once the heartbeat is too old.
    s.app().streamDeckLastSeen->mono -= std::chrono::seconds(6);
  }
  EXPECT_NE(state().find("\"streamDeckConnected\":false"), std::string::npos);
}

TEST(HttpFront, CorsHeadersForAllowedAndRefusedOrigins) {
  core::Config cfg;
  cfg.AllowedOrigins = {"https://cad.example.com"};
  testing::ServerFixture s(cfg);

  // This origin is not in AllowedOrigins, which holds just the cad address, so the local origin is
  // accepted apart from the configured list. It is matched without regard to case, but sent back
  // exactly as the client spelled it.
  auto ok = fetch(s.port(), "GET", "/v1/state", {{"Origin", "HTTP://LOCALHOST:17891"}});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.header("Access-Control-Allow-Origin"), "HTTP://LOCALHOST:17891");
  EXPECT_EQ(ok.header("Vary"), "Origin");
  EXPECT_EQ(ok.header("Access-Control-Allow-Credentials"), "false");
  EXPECT_EQ(ok.header("Access-Control-Allow-Headers"), "Content-Type, X-Telvo-Companion");
  EXPECT_EQ(ok.header("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
  EXPECT_FALSE(ok.has("Access-Control-Allow-Private-Network"));

  // Near misses of the accepted local origin: another port, the IPv6 loopback address, and the
  // literal text null that browsers send for opaque origins. Refusal comes before the method and
  // header lists are added, so a 403 carries neither.
  for (std::string origin : {"http://127.0.0.1:8080", "http://[::1]:17891", "null"}) {
    auto refused = fetch(s.port(), "GET", "/v1/health", {{"Origin", origin}});
    EXPECT_EQ(refused.status, 403) << origin;
    EXPECT_EQ(refused.body, "origin not allowed\n");
    EXPECT_EQ(refused.header("X-Content-Type-Options"), "nosniff");
    EXPECT_FALSE(refused.has("Access-Control-Allow-Headers"));
    EXPECT_FALSE(refused.has("Access-Control-Allow-Methods"));
  }

  // The private network request header is matched without case, so TRUE counts, and the answer is
  // the lowercase true. The ordinary GET above did not ask for it and therefore must not receive
  // that header.
  auto preflight = fetch(
      s.port(), "OPTIONS", "/v1/state",
      {{"Origin", "https://cad.example.com"}, {"Access-Control-Request-Private-Network", "TRUE"}});
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.body, "");
  EXPECT_EQ(preflight.header("Access-Control-Allow-Origin"), "https://cad.example.com");
  EXPECT_EQ(preflight.header("Access-Control-Allow-Private-Network"), "true");
  EXPECT_TRUE(preflight.has("Vary"));
  EXPECT_TRUE(preflight.has("Access-Control-Allow-Credentials"));

  // With no Origin there is nothing to echo, so Access-Control-Allow-Origin is absent, but OPTIONS
  // still gets 204 and the method list.
  auto bare = fetch(s.port(), "OPTIONS", "/v1/health");
  EXPECT_EQ(bare.status, 204);
  EXPECT_FALSE(bare.has("Access-Control-Allow-Origin"));
  EXPECT_EQ(bare.header("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
}

TEST(HttpFront, RootServesThePageOnlyAtSlashWithoutCors) {
  testing::ServerFixture s;
  // The page does not depend on the method, so even OPTIONS yields 200 with the page and not an
  // empty 204. A foreign Origin is not refused here; the reply merely lacks the CORS headers.
  for (std::string method : {"GET", "POST", "PUT", "DELETE", "OPTIONS"}) {
    auto page = fetch(s.port(), method, "/", {{"Origin", "https://evil.example"}});
    EXPECT_EQ(page.status, 200) << method;
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(page.header("Cache-Control"), "no-store");
    EXPECT_NE(page.body.find("<title>TELVO Companion</title>"), std::string::npos);
    // The page names the version in its header; it is static text, so keep it in step.
    EXPECT_NE(page.body.find("COMPANION v" + std::string(core::kVersion) + "<"), std::string::npos);
    EXPECT_FALSE(page.has("Access-Control-Allow-Origin"));
    EXPECT_FALSE(page.has("Access-Control-Allow-Methods"));
  }
  // Routes match the whole path, so /v1/state/ with its final slash is not /v1/state. The origin
  // sent is a local one, which shows that the missing CORS headers come from the path and not from
  // a refused origin.
  for (std::string path : {"/v1/state/", "/index.html", "/v1/unknown"}) {
    auto missing = fetch(s.port(), "GET", path, {{"Origin", "http://127.0.0.1:17891"}});
    EXPECT_EQ(missing.status, 404) << path;
    EXPECT_EQ(missing.body, "404 page not found\n");
    EXPECT_FALSE(missing.has("Access-Control-Allow-Origin"));
    EXPECT_FALSE(missing.has("Access-Control-Allow-Methods"));
  }
}

TEST(HttpFront, RootAnswersOnlyLoopbackPeers) {
  core::App app;
  struct Case {
    std::string peer;
    int status;
  } cases[] = {{"192.168.1.5:5000", 403}, {"[::1]:5000", 200}, {"127.0.0.2:1", 200}};
  for (const auto& c : cases) {
    Request req;
    req.method = "GET";
    req.target = req.path = "/";
    req.peer = c.peer;
    Reply reply;
    serveRoute(localapi::routes(app), req, reply);
    EXPECT_EQ(reply.status, c.status) << c.peer;
    if (c.status == 403) {
      EXPECT_EQ(reply.body, "loopback only\n");
    }
  }
}

TEST(HttpFront, ForeignHostNamesAreRefusedOnEveryRoute) {
  testing::ServerFixture s;
  for (std::string path : {"/", "/v1/state", "/v1/health"}) {
    auto r = fetch(s.port(), "GET", path, {{"Host", "rebound.evil.example:17891"}});
    EXPECT_EQ(r.status, 403) << path;
    EXPECT_EQ(r.body, "host not allowed\n");
  }
  // The host name is compared without case and with its port allowed, so LocalHost:17891 passes.
  EXPECT_EQ(fetch(s.port(), "GET", "/v1/state", {{"Host", "LocalHost:17891"}}).status, 200);
  // HTTP/1.0 without a Host header is served.
  Connection c(s.port());
  c.send("GET /v1/health HTTP/1.0\r\n\r\n");
  auto r = c.read();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, kHealth);
}

// The foreign Host would earn a 403 on a canonical path, so a 301 here proves that the path is
// cleaned before the host is checked. Escapes are decoded first: /v1/%2e%2e/v1/state becomes
// /v1/../v1/state and then /v1/state. A final slash survives, and /.. stops at the root. The query
// is copied as written, including a bare y.
TEST(HttpFront, NonCanonicalPathsRedirectPermanentlyKeepingTheQuery) {
  testing::ServerFixture s;
  struct Case {
    std::string target, location;
  } cases[] = {
      {"//v1//state?x=1&y", "/v1/state?x=1&y"}, {"/v1/./health", "/v1/health"},
      {"/v1/x/../state/", "/v1/state/"},        {"/..", "/"},
      {"/v1/%2e%2e/v1/state", "/v1/state"},
  };
  for (const auto& c : cases) {
    auto r = fetch(s.port(), "GET", c.target, {{"Host", "evil.example"}});
    EXPECT_EQ(r.status, 301) << c.target;
    EXPECT_EQ(r.header("Location"), c.location) << c.target;
  }
}

TEST(HttpFront, KeepAliveAndHeadWithoutBody) {
  testing::ServerFixture s;
  Connection c(s.port());
  c.send(request("HEAD", "/v1/health"));
  // The true argument tells the reader that this is a reply to HEAD: Content-Length gives the size
  // a GET would have, but no body follows, and waiting for one would stall.
  auto head = c.read(true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), std::to_string(kHealth.size()));
  EXPECT_EQ(head.body, "");
  // The same connection serves the next request: no body bytes were left over.
  c.send(request("GET", "/v1/health"));
  auto get = c.read();
  EXPECT_EQ(get.body, kHealth);
  EXPECT_TRUE(get.keepAlive);
}

// A route that reads an ActionRequest, to exercise the request body rules end to end.
struct EchoServer {
  // Declared before server, so it is destroyed after it; the guards in the server's route table
  // are built from this App.
  core::App app;
  std::unique_ptr<Server> server;

  explicit EchoServer(ServerOptions options = {}) {
    // The table is complete before it is moved into the Server: guards, the /echo route, and a
    // fallback that turns other paths into a 404. The handler stops at a read error with a 400
    // carrying its message; otherwise it writes the decoded request back, so a test sees which
    // fields arrived.
    RouteTable t;
    t.guards = localapi::routeGuards(app);
    t.routes.push_back({"/echo", [](const Request& req, Reply& reply) {
                          core::ActionRequest a;
                          if (auto err = readJSON(req, a))
                            return jsonError(reply, 400, err->message);
                          writeJSON(reply, 200, a);
                        }});
    t.fallback = {
        "/", [](const Request&, Reply& reply) { plainError(reply, 404, "404 page not found"); }};
    server = std::make_unique<Server>(std::move(t), options);
    // listen returns an error or nothing, so false means success. Port 0 lets the system pick a
    // free port, which port() then reports.
    EXPECT_FALSE(server->listen("127.0.0.1:0"));
  }
  unsigned short port() { return server->port(); }
};

// The content type is compared without case and without its parameters. In the first case Action
// matches action, the reply uses the declared spelling, and the broken text after the first value
// is ignored. An empty body gives EOF, whereas a value that has begun and then stops gives
// unexpected EOF.
TEST(HttpFront, RequestBodyRules) {
  EchoServer s;
  struct Case {
    std::string contentType, body;
    int status;
    std::string reply;
  } cases[] = {
      {"Application/JSON; charset=utf-8", "{\"Action\":\"a\"} {\"more\"", 200,
       "{\"action\":\"a\"}\n"},
      {"text/plain", "{\"action\":\"a\"}", 400,
       "{\"error\":\"content-type must be application/json\"}\n"},
      {"application/json", "", 400, "{\"error\":\"EOF\"}\n"},
      {"application/json", "{\"action\":", 400, "{\"error\":\"unexpected EOF\"}\n"},
      {"application/json", "{\"actions\":\"a\"}", 400,
       "{\"error\":\"json: unknown field \\\"actions\\\"\"}\n"},
  };
  for (const auto& c : cases) {
    auto r = fetch(s.port(), "POST", "/echo", {{"Content-Type", c.contentType}}, c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.reply) << c.body;
  }
}

TEST(HttpFront, ChunkedBodiesAndExpectContinue) {
  EchoServer s;
  Connection c(s.port());
  // Chunk sizes are hexadecimal: 5 covers {"act and a, meaning 10, covers the rest. The key action
  // is split across the two chunks, so decoding has to work on the joined body. The second request
  // below reuses this connection, which needs the closing zero chunk to be consumed.
  c.send(
      "POST /echo HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
      "Transfer-Encoding: chunked\r\n\r\n5\r\n{\"act\r\na\r\nion\":\"ch\"}\r\n0\r\n\r\n");
  auto chunked = c.read();
  EXPECT_EQ(chunked.status, 200);
  EXPECT_EQ(chunked.body, "{\"action\":\"ch\"}\n");

  const std::string body = "{\"action\":\"go\"}";
  c.send(
      "POST /echo HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
      "Expect: 100-continue\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n");
  // The body is held back until the interim reply arrives, so a server that waited for the body
  // before sending 100 Continue would leave this read without its answer. The 25 characters are
  // the status line and the blank line, with no headers between.
  std::string interim = c.readUntil("\r\n\r\n", std::chrono::seconds(5));
  EXPECT_EQ(interim.substr(0, 25), "HTTP/1.1 100 Continue\r\n\r\n");
  c.send(body);
  auto final = c.read();
  EXPECT_EQ(final.status, 200);
  EXPECT_EQ(final.body, "{\"action\":\"go\"}\n");
}

TEST(HttpFront, BodiesBeyondOneMiBAreCutAndTheConnectionClosed) {
  EchoServer s;
  // A value that ends inside the first MiB is accepted, whatever follows.
  std::string big = "{\"action\":\"early\"}" + std::string(3 << 20, ' ');
  Connection c1(s.port());
  c1.send(request("POST", "/echo", {{"Content-Type", "application/json"}}, big));
  auto r1 = c1.read();
  EXPECT_EQ(r1.status, 200);
  EXPECT_EQ(r1.body, "{\"action\":\"early\"}\n");
  // More than 2 MiB of the body lies beyond the limit. Those bytes cannot be allowed to pass for
  // the next request, so the connection ends after the reply.
  EXPECT_FALSE(r1.keepAlive);
  EXPECT_TRUE(c1.closedByPeer(std::chrono::seconds(5)));

  // One value longer than the limit is cut short.
  std::string huge = "{\"action\":\"" + std::string((1 << 20) + 10, 'x') + "\"}";
  // 11 bytes before the text, 1048586 of text and 2 after make 1048599, which is 23 over the
  // limit. The cut falls inside the string, so the error is that of an unfinished value.
  auto r2 = fetch(s.port(), "POST", "/echo", {{"Content-Type", "application/json"}}, huge);
  EXPECT_EQ(r2.status, 400);
  EXPECT_EQ(r2.body, "{\"error\":\"unexpected EOF\"}\n");

  // Exactly one MiB is not cut, and the connection stays open.
  std::string exact = "{\"action\":\"" + std::string((1 << 20) - 13, 'y') + "\"}";
  // The wrapping {"action":" and "} take 11 + 2 = 13 bytes, hence the 13 subtracted above. An
  // assertion guards the sum, since one byte more or less would no longer test the boundary
  // itself.
  ASSERT_EQ(exact.size(), 1u << 20);
  Connection c3(s.port());
  c3.send(request("POST", "/echo", {{"Content-Type", "application/json"}}, exact));
  auto r3 = c3.read();
  EXPECT_EQ(r3.status, 200);
  EXPECT_TRUE(r3.keepAlive);
}

TEST(HttpFront, HeaderReadLimitDoesNotApplyToIdleConnections) {
  ServerOptions options;
  options.headerTimeout = std::chrono::milliseconds(300);
  EchoServer s(options);

  Connection slow(s.port());
  // Stops in the middle of the Host header and sends nothing more, so the 300 ms limit on reading
  // headers runs out.
  slow.send("GET /x HTTP/1.1\r\nHost: local");
  EXPECT_TRUE(slow.closedByPeer(std::chrono::seconds(5)));

  Connection idle(s.port());
  idle.send(request("GET", "/x"));
  EXPECT_EQ(idle.read().status, 404);
  // 700 ms is more than twice the header limit. The pause falls between two complete requests,
  // where that limit must not be running; the 404 is just the fallback's answer to /x.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  idle.send(request("GET", "/x"));
  EXPECT_EQ(idle.read().status, 404);
}

TEST(HttpFront, MalformedRequestsGetBadRequest) {
  EchoServer s;
  Connection c(s.port());
  // %zz is not a valid percent escape, so the target itself is refused. The second case uses a new
  // connection and fails on the request line.
  c.send("GET /a%zz HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(c.read().status, 400);
  Connection d(s.port());
  d.send("NOT HTTP\r\n\r\n");
  EXPECT_EQ(d.read().status, 400);
}

}  // namespace
}  // namespace telvo::edge
