// The guard sequence, applied by the route table to every route: no handler is reached by
// a peer off loopback, a foreign Host, a refused Origin or a cross-site page.
#include <gtest/gtest.h>

#include "core/app.hpp"
#include "localapi/guards.hpp"
#include "localapi/routes.hpp"
#include "support/app_fixture.hpp"
#include "support/http_client.hpp"

namespace telvo::localapi {
namespace {

using namespace std::chrono_literals;
using edge::Headers;
using edge::Route;
using edge::RouteTable;
using testing::Connection;
using testing::fetch;

// Sends refused and accepted requests to the routes in two ways: as hand-built Request objects
// passed straight to serveRoute, which can claim a peer no local socket could have, and over real
// sockets against a ServerFixture. Both sweeps take their routes from this function, so the
// fallback is tested beside the listed ones. What is expected depends on a route's guard: a Page
// route answers a foreign Origin or a cross-site request with 200, the others with 403. The
// returned pointers lead into the table, which must therefore outlive them.
std::vector<const Route*> allRoutes(const RouteTable& table) {
  std::vector<const Route*> all;
  for (const auto& r : table.routes) all.push_back(&r);
  all.push_back(&table.fallback);
  return all;
}

// One request that some guard must stop. An empty body text, not the status, marks a request that
// is let through, so a row can refuse on most routes and still pass on a Page route.
struct Refusal {
  std::string what, peer;
  Headers headers;
  int status;  // 0: not refused (the page route takes no CORS step)
  std::string body, pageBody;
};

// Each row breaks one rule and keeps the others, so the reply text tells which guard answered. The
// cross-site row comes from [::1], which is loopback: only its header can get it refused.
const Refusal kRefusals[] = {
    {"peer off loopback", "192.168.1.5:5000", {}, 403, "loopback only\n", "loopback only\n"},
    {"IPv6 peer off loopback", "[fe80::1]:5000", {}, 403, "loopback only\n", "loopback only\n"},
    {"foreign Host",
     "127.0.0.1:5000",
     {{"Host", "rebound.evil.example:17891"}},
     403,
     "host not allowed\n",
     "host not allowed\n"},
    {"foreign Origin",
     "127.0.0.1:5000",
     {{"Origin", "https://evil.example"}},
     403,
     "origin not allowed\n",
     ""},
    {"cross-site page",
     "[::1]:5000",
     {{"Sec-Fetch-Site", "cross-site"}},
     403,
     "cross-site request refused\n",
     ""},
};

TEST(RouteGuards, EveryRouteOfTheTableRefusesForeignPeersHostsOriginsAndSites) {
  core::App app;
  const RouteTable table = routes(app);
  const auto all = allRoutes(table);
  // Nine listed routes and the fallback. Adding a route to the table breaks this count on purpose,
  // while the loop below covers the new route without further change.
  EXPECT_EQ(all.size(), 10u);
  for (const Route* route : all) {
    for (const auto& c : kRefusals) {
      // OPTIONS is among the methods because a preflight must be refused like the request it
      // announces.
      for (std::string method : {"GET", "POST", "OPTIONS"}) {
        Request req;
        req.method = method;
        req.target = req.path = route->path;
        req.peer = c.peer;
        req.headers = c.headers;
        Reply reply;
        serveRoute(table, req, reply);
        const bool page = route->guard == Guard::Page;
        const std::string& body = page ? c.pageBody : c.body;
        if (body.empty()) {
          EXPECT_EQ(reply.status, 200) << route->path << " " << c.what << " " << method;
          continue;
        }
        EXPECT_EQ(reply.status, c.status) << route->path << " " << c.what << " " << method;
        EXPECT_EQ(reply.body, body) << route->path << " " << c.what << " " << method;
        // A refusal must not leave a stream in the reply, or the connection would be kept for
        // events.
        EXPECT_FALSE(reply.stream) << route->path;
      }
    }
  }
  // The sweep included the event route, so a guard that ran too late would show here. An empty
  // subs alone could also mean a subscription was added and removed again, hence the counter.
  core::ReadLock lock(app.mu);
  EXPECT_TRUE(app.subs.empty());
  EXPECT_EQ(app.nextSub, 0);
}

// Over real sockets: refused at the header, before any body is read, and closed.
TEST(RouteGuards, ForeignHostsAndOriginsAreRefusedOnEveryRouteWithoutReadingTheBody) {
  testing::ServerFixture s;
  core::App app;
  const RouteTable table = routes(app);  // only its paths and guards are used
  for (const Route* route : allRoutes(table)) {
    // A new connection for each route, since the refusal closes the one it was sent on.
    Connection host(s.port());
    // The body is announced and never sent: an answer shows it was not waited for.
    host.send("POST " + route->path +
              " HTTP/1.1\r\nHost: rebound.evil.example\r\nContent-Type: application/json\r\n"
              "Content-Length: 1000000\r\n\r\n");
    auto r = host.read();
    EXPECT_EQ(r.status, 403) << route->path;
    EXPECT_EQ(r.body, "host not allowed\n") << route->path;
    EXPECT_FALSE(r.keepAlive);
    EXPECT_TRUE(host.closedByPeer(5s)) << route->path;

    // Page routes do not check Origin, so only the Host refusal applies to them.
    if (route->guard == Guard::Page) continue;
    auto origin = fetch(s.port(), "GET", route->path, {{"Origin", "https://evil.example"}});
    EXPECT_EQ(origin.status, 403) << route->path;
    EXPECT_EQ(origin.body, "origin not allowed\n") << route->path;
  }
}

TEST(RouteGuards, CrossSiteRequestsNeedAnAllowedOrigin) {
  core::Config cfg;
  cfg.AllowedOrigins = {"https://cad.example.com"};
  testing::ServerFixture s(cfg);
  const std::string events = "/v1/browser/events?surface=mdt";
  struct Case {
    std::string what;
    Headers headers;
    int status;
    std::string body;  // of a refusal
  } cases[] = {
      {"cross-site without Origin",
       {{"Sec-Fetch-Site", "cross-site"}},
       403,
       "cross-site request refused\n"},
      {"written in capitals",
       {{"Sec-Fetch-Site", "Cross-Site"}},
       403,
       "cross-site request refused\n"},
      {"cross-site with a refused Origin",
       {{"Sec-Fetch-Site", "cross-site"}, {"Origin", "https://evil.example"}},
       403,
       "origin not allowed\n"},
      {"cross-site with an allowed Origin",
       {{"Sec-Fetch-Site", "cross-site"}, {"Origin", "https://cad.example.com"}},
       200,
       ""},
      {"same-origin", {{"Sec-Fetch-Site", "same-origin"}}, 200, ""},
      {"no Fetch Metadata", {}, 200, ""},
  };
  // Each case goes to a plain route and to the event route. The row with both a cross-site header
  // and a refused Origin expects the Origin text, which fixes the order: Origin is judged first,
  // and an allowed one lifts the cross-site refusal.
  for (const auto& c : cases) {
    auto state = fetch(s.port(), "GET", "/v1/state", c.headers);
    EXPECT_EQ(state.status, c.status) << c.what;
    if (c.status == 403) {
      EXPECT_EQ(state.body, c.body) << c.what;
      EXPECT_EQ(state.header("Content-Type"), "text/plain; charset=utf-8");
    }
    // A foreign page's frame or link must not register an event stream.
    Connection stream(s.port());
    // Read by hand up to the blank line, because an accepted event stream has no end to wait for.
    stream.send(testing::request("GET", events, c.headers));
    std::string got = stream.readUntil("\r\n\r\n", 5s);
    // "HTTP/1.1 " is 9 characters and the status 3, so the first 12 hold both.
    EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status)) << c.what;
  }
  // The page itself may be opened from a link on any site.
  EXPECT_EQ(fetch(s.port(), "GET", "/", {{"Sec-Fetch-Site", "cross-site"}}).status, 200);
}

TEST(RouteGuards, TheDashboardCannotBeFramedAndRunsOnlyItsOwnCode) {
  testing::ServerFixture s;
  auto page = fetch(s.port(), "GET", "/");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.header("X-Frame-Options"), "DENY");
  EXPECT_EQ(page.header("X-Content-Type-Options"), "nosniff");
  const std::string policy = page.header("Content-Security-Policy");
  // Equality shows that the header is what dashboardPolicy() returns; the parts checked next keep
  // that function itself from being loosened unnoticed.
  EXPECT_EQ(policy, std::string(dashboardPolicy()));
  for (std::string part : {"default-src 'none'", "frame-ancestors 'none'", "connect-src 'self'",
                           "script-src 'sha256-", "style-src 'sha256-"})
    EXPECT_NE(policy.find(part), std::string::npos) << part << " in " << policy;
  // One search covers both 'unsafe-inline' and 'unsafe-eval'.
  EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;
  // Other paths get the plain 404, without the page's headers.
  EXPECT_FALSE(fetch(s.port(), "GET", "/index.html").has("Content-Security-Policy"));
}

}  // namespace
}  // namespace telvo::localapi
