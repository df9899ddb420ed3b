// The edge under hostile requests, over real sockets against the real server: no request
// ends the process, refused peers cost no body, and a thread that cannot start costs one
// request.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "edge/server.hpp"
#include "localapi/guards.hpp"
#include "localapi/routes.hpp"
#include "support/app_fixture.hpp"
#include "support/http_client.hpp"

namespace telvo::edge {
namespace {

using namespace std::chrono_literals;
using testing::Connection;
using testing::fetch;
using testing::request;

const std::string kHealth = "{\"loopback\":true,\"status\":\"ready\",\"version\":\"0.1.2\"}\n";

TEST(EdgeHardening, HeaderFieldsOver64KiBGet431AndTheServiceGoesOn) {
  testing::ServerFixture s;
  std::string cookies;
  for (int i = 0; i < 17; ++i) {
    // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "c" + std::string.
    cookies.append("c").append(std::to_string(i)).append("=");
    cookies.append(4000, 'v').append("; ");
  }
  struct Case {
    std::string name, value;
  } cases[] = {
      {"Cookie", cookies},                           // 17 cookies of 4,000 bytes
      {"X-Long", std::string((64 << 10) + 1, 'x')},  // one byte over
      {std::string(70000, 'N'), "v"},                // a name over the limit
  };
  for (const auto& c : cases) {
    Connection conn(s.port());
    conn.send(request("GET", "/v1/health", {{c.name, c.value}}));
    auto r = conn.read();
    EXPECT_EQ(r.status, 431) << c.name.substr(0, 10);
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.body, "431 Request Header Fields Too Large\n");
    EXPECT_FALSE(r.keepAlive);
    EXPECT_TRUE(conn.closedByPeer(5s));
    EXPECT_EQ(fetch(s.port(), "GET", "/v1/health").body, kHealth);
  }
  // A field of exactly 64 KiB is served.
  auto fits = fetch(s.port(), "GET", "/v1/health", {{"X-Long", std::string(64 << 10, 'x')}});
  EXPECT_EQ(fits.status, 200);
  EXPECT_EQ(fits.body, kHealth);
}

std::thread refuseThread(std::function<void()>) {
  throw std::system_error(EAGAIN, std::generic_category(), "thread creation refused");
}

TEST(EdgeHardening, AWorkerThatCannotStartAnswers503AndTheServiceGoesOn) {
  ServerOptions options;
  options.startThread = refuseThread;
  testing::ServerFixture s({}, {}, options);
  // /v1/config runs on a worker thread.
  for (int i = 0; i < 3; ++i) {
    auto r = fetch(s.port(), "GET", "/v1/config");
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.body.rfind("{\"error\":\"cannot start a worker thread: ", 0), 0u) << r.body;
  }
  // Inline routes do not need one.
  EXPECT_EQ(fetch(s.port(), "GET", "/v1/health").body, kHealth);
}

TEST(EdgeHardening, AnotherUsersConnectionIsRefusedAsAcceptedAndCheckedOnce) {
  std::atomic<int> checks{0};
  std::atomic<bool> sameUser{false};
  ServerOptions options;
  options.peerCheck = [&](const platform::TcpConnection& ends) -> base::MaybeError {
    EXPECT_EQ(ends.local.address, "127.0.0.1");
    EXPECT_NE(ends.local.port, 0);
    EXPECT_EQ(ends.peer.address, "127.0.0.1");
    EXPECT_NE(ends.peer.port, 0);
    ++checks;
    if (sameUser) return std::nullopt;
    return base::Error("the connection belongs to user id 1001, not 1000");
  };
  testing::ServerFixture s({}, {}, options);

  // Refused before it has sent a byte: the reply is there without a request.
  Connection other(s.port());
  auto refused = other.read();
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "another user's connection\n");
  EXPECT_EQ(refused.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_FALSE(refused.keepAlive);
  EXPECT_TRUE(other.closedByPeer(5s));
  EXPECT_EQ(checks, 1);

  // A keep-alive reader of this user is checked once, however many requests it sends.
  sameUser = true;
  Connection own(s.port());
  for (int i = 0; i < 5; ++i) {
    own.send(request("GET", "/v1/state"));
    EXPECT_EQ(own.read().status, 200);
  }
  EXPECT_EQ(checks, 2);
}

TEST(EdgeHardening, APeerCheckThatCannotDecideRefuses) {
  ServerOptions options;
  options.peerCheck = [](const platform::TcpConnection&) -> base::MaybeError {
    throw std::runtime_error("no owner found");
  };
  testing::ServerFixture s({}, {}, options);
  auto r = Connection(s.port()).read();
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "another user's connection\n");
}

// A table whose guard steps were never filled in lets no request reach a handler.
TEST(EdgeHardening, ATableWithoutItsGuardStepsRefusesEveryRequest) {
  bool reached = false;
  const Handler reach = [&reached](const Request&, Reply& reply) {
    reached = true;
    reply.status = 200;
  };
  RouteTable t;
  t.routes.push_back({"/v1/health", reach});
  t.fallback = {"/", reach, Guard::Page};
  const auto status = [&t](std::string path) {
    Request req;
    req.method = "GET";
    req.path = std::move(path);
    req.target = req.path;
    req.peer = "127.0.0.1:5000";
    Reply reply;
    serveRoute(t, req, reply);
    return reply.status;
  };
  EXPECT_EQ(status("/v1/health"), 500);
  EXPECT_EQ(status("/"), 500);
  // With the head step alone, the route step still refuses.
  t.guards.head = [](const Request&, Reply&) { return true; };
  EXPECT_EQ(status("/v1/health"), 500);
  EXPECT_FALSE(reached);
}

// A handler that throws, inline or on a worker, whatever it throws, answers 500 to that
// request alone.
TEST(EdgeHardening, AHandlerThatThrowsAnswers500AndTheServiceGoesOn) {
  core::App app;
  RouteTable t;
  t.guards = localapi::routeGuards(app);
  const auto throwsStd = [](const Request&, Reply&) { throw std::runtime_error("broken"); };
  const auto throwsOther = [](const Request&, Reply&) { throw 7; };
  t.routes.push_back({"/inline-std", throwsStd});
  t.routes.push_back({"/inline-other", throwsOther});
  t.routes.push_back({"/worker-std", throwsStd, Guard::Api, {}, Exec::Worker});
  t.routes.push_back({"/worker-other", throwsOther, Guard::Api, {}, Exec::Worker});
  t.routes.push_back({"/ok", [](const Request&, Reply& reply) {
                        reply.status = 200;
                        reply.body = "1\n";
                      }});
  t.fallback = {"/", [](const Request&, Reply& reply) { plainError(reply, 404, "none"); }};
  Server server(std::move(t));
  ASSERT_FALSE(server.listen("127.0.0.1:0"));
  Connection conn(server.port());
  for (const char* path : {"/inline-std", "/inline-other", "/worker-std", "/worker-other"}) {
    conn.send(request("GET", path));
    auto r = conn.read();
    EXPECT_EQ(r.status, 500) << path;
    EXPECT_EQ(r.body, "internal server error\n") << path;
    conn.send(request("GET", "/ok"));
    EXPECT_EQ(conn.read().body, "1\n") << path;
  }
}

}  // namespace
}  // namespace telvo::edge
