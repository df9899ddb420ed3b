// The browser event stream over real sockets: head, wire format, refusals, subscriber
// bookkeeping and the bounded queue.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "browserlink/broadcast.hpp"
#include "localapi/guards.hpp"
#include "localapi/routes.hpp"
#include "support/app_fixture.hpp"
#include "support/event_stream_client.hpp"
#include "support/http_client.hpp"

namespace telvo {
namespace {

using namespace std::chrono_literals;
using testing::EventStreamClient;
using testing::ServerFixture;

// The blank line is part of the event: it is what ends an event on the wire.
const std::string kReadyMDT = "event: ready\ndata: {\"surface\":\"mdt\"}\n\n";
const std::string kReadyCAD = "event: ready\ndata: {\"surface\":\"cad\"}\n\n";
// A line that starts with a colon is a comment in the event stream format, so browsers raise no
// event for it.
const std::string kKeepAlive = ": keepalive\n\n";

// The end of a stream is noticed by the server on its own time: poll the snapshot.
bool countsBecome(core::App& app, int64_t mdt, int64_t cad) {
  auto deadline = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    auto b = app.publicState().Browser;
    // Both counts must match in the same snapshot; two separate reads could mix states from before
    // and after a change.
    if (b.MDT == mdt && b.CAD == cad) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

std::vector<int64_t> subscriberIds(core::App& app) {
  // Server threads add and remove subscribers while the test runs, so the ids are copied out under
  // the read lock.
  core::ReadLock lock(app.mu);
  std::vector<int64_t> ids;
  for (const auto& [id, sub] : app.subs) ids.push_back(id);
  return ids;
}

// The fixed timestamp is the one commandEvent spells out below; change both together.
core::NavCommand command(std::string target, std::string callID = "") {
  return {"navigate", std::move(target), std::move(callID), "2025-01-02T03:04:05.5Z"};
}

std::string commandEvent(const std::string& target, const std::string& callID = "") {
  std::string data = "{\"type\":\"navigate\",\"target\":\"" + target + "\"";
  if (!callID.empty()) data += ",\"callId\":\"" + callID + "\"";
  data += ",\"at\":\"2025-01-02T03:04:05.5Z\"}";
  return "event: command\ndata: " + data + "\n\n";
}

TEST(BrowserEvents, OpensWithTheStreamHeadAndTheReadyEvent) {
  ServerFixture f;
  // The first of two surface parameters counts, and it is decoded, trimmed and lowercased before
  // use: "%20MDT%20" becomes "mdt", so the ready event names mdt although cad follows. The
  // broadcast call itself does none of this.
  EventStreamClient s(f.port(), "/v1/browser/events?surface=%20MDT%20&surface=cad",
                      {{"Origin", "http://LOCALHOST:17891"}});
  EXPECT_EQ(s.status(), 200);
  EXPECT_EQ(s.header("Content-Type"), "text/event-stream");
  EXPECT_EQ(s.header("Cache-Control"), "no-cache");
  EXPECT_EQ(s.header("Connection"), "keep-alive");
  // The origin comes back exactly as sent, capitals included, although it is matched without
  // regard to case. Browsers compare this header with their own origin string.
  EXPECT_EQ(s.header("Access-Control-Allow-Origin"), "http://LOCALHOST:17891");
  EXPECT_EQ(s.header("Vary"), "Origin");
  EXPECT_EQ(s.header("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
  // No length: the body is streamed in chunks.
  EXPECT_FALSE(s.has("Content-Length"));
  EXPECT_EQ(s.header("Transfer-Encoding"), "chunked");
  ASSERT_TRUE(s.waitFor("\n\n", 5s));
  EXPECT_EQ(s.body(), kReadyMDT);

  // %09 is a tab, which is trimmed like a space. This request sends no Origin and is still
  // accepted, but gets no allow-origin header.
  EventStreamClient c(f.port(), "/v1/browser/events?surface=%09Cad");
  ASSERT_TRUE(c.waitFor("\n\n", 5s));
  EXPECT_EQ(c.body(), kReadyCAD);
  EXPECT_FALSE(c.has("Access-Control-Allow-Origin"));
}

// HTTP/1.0 has no chunked coding, so the body goes out raw and, with no length given either, its
// end is the close of the connection.
TEST(BrowserEvents, AnHTTP10PeerGetsTheBodyUnframed) {
  ServerFixture f;
  testing::Connection c(f.port());
  c.send("GET /v1/browser/events?surface=mdt HTTP/1.0\r\n\r\n");
  std::string got = c.readUntil(kReadyMDT, 5s);
  ASSERT_TRUE(got.starts_with("HTTP/1.0 200 OK\r\n")) << got;
  EXPECT_EQ(got.find("Transfer-Encoding"), std::string::npos);
  EXPECT_EQ(got.find("Content-Length"), std::string::npos);
  // The ready event must follow the blank line of the head directly; a chunk size line between
  // them would break this match.
  EXPECT_TRUE(got.ends_with("\r\n\r\n" + kReadyMDT)) << got;
}

TEST(BrowserEvents, RefusalsAnswerAndRegisterNothing) {
  ServerFixture f;
  const std::string path = "/v1/browser/events";
  const std::string surfaceJSON = "{\"error\":\"surface must be mdt or cad\"}\n";
  struct Case {
    std::string method, target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string body;
  };
  // Each row is sent over its own fetch to the same server. The lowercase "get" is refused because
  // HTTP method names are case-sensitive, and "?mode=mdt" shows that the value counts only under
  // the name surface.
  const std::vector<Case> cases = {
      {"GET", path, {}, 422, surfaceJSON},
      {"GET", path + "?surface=map", {}, 422, surfaceJSON},
      {"GET", path + "?surface=", {}, 422, surfaceJSON},
      {"GET", path + "?mode=mdt", {}, 422, surfaceJSON},
      {"POST", path + "?surface=mdt", {}, 405, "method not allowed\n"},
      {"get", path + "?surface=mdt", {}, 405, "method not allowed\n"},
      // The origin is checked before the method.
      {"POST",
       path + "?surface=mdt",
       {{"Origin", "http://evil.example"}},
       403,
       "origin not allowed\n"},
      {"GET", path + "?surface=mdt", {{"Origin", "null"}}, 403, "origin not allowed\n"},
      {"GET", path + "?surface=mdt", {{"Host", "evil.example:17891"}}, 403, "host not allowed\n"},
      {"OPTIONS", path + "?surface=mdt", {{"Origin", "http://127.0.0.1:17891"}}, 204, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto r = testing::fetch(f.port(), c.method, c.target, c.headers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    // A 204 has no body, so its content type is left unchecked.
    if (c.status == 422) {
      EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
    } else if (c.status != 204) {
      EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    }
    if (c.status == 405) {
      EXPECT_EQ(r.header("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
    }
  }
  // nextSub still at 0 shows that no refused request used up an id, not even one that was removed
  // again. The lock is taken after the last fetch, so it cannot hold up a handler that needs to
  // write.
  core::ReadLock lock(f.app().mu);
  EXPECT_TRUE(f.app().subs.empty());
  EXPECT_EQ(f.app().nextSub, 0);
}

// The route table is called directly because a real socket in this test would come from loopback.
// The request also has a foreign origin and a wrong method, so "loopback only" proves that the
// peer is checked before both.
TEST(BrowserEvents, APeerOffLoopbackIsRefusedFirst) {
  core::App app;
  edge::Request req;
  req.method = "POST";
  req.path = "/v1/browser/events";
  req.peer = "192.168.1.5:50000";
  req.headers = {{"Origin", "http://evil.example"}};
  edge::Reply reply;
  edge::serveRoute(localapi::routes(app), req, reply);
  EXPECT_EQ(reply.status, 403);
  EXPECT_EQ(reply.body, "loopback only\n");
  EXPECT_FALSE(reply.stream);
}

TEST(BrowserEvents, KeepAliveCommentsFollowThePeriod) {
  ServerFixture f({}, localapi::RouteOptions{.keepAlive = 2s});
  EventStreamClient s(f.port(), "/v1/browser/events?surface=mdt");
  ASSERT_TRUE(s.waitFor(kReadyMDT, 5s));
  s.drain(500ms);
  EXPECT_EQ(s.body(), kReadyMDT) << "nothing comes before the first period ends";
  // Waits for two keep-alives. The comparison below takes just the prefix, since a third may
  // already have arrived by then.
  ASSERT_TRUE(s.waitFor(kKeepAlive, 2, 15s));
  EXPECT_EQ(s.body().substr(0, kReadyMDT.size() + 2 * kKeepAlive.size()),
            kReadyMDT + kKeepAlive + kKeepAlive);
}

TEST(BrowserEvents, CommandsReachOnlyTheStreamsOfTheirSurface) {
  ServerFixture f;
  EventStreamClient mdt1(f.port(), "/v1/browser/events?surface=mdt");
  EventStreamClient mdt2(f.port(), "/v1/browser/events?surface=MDT");
  EventStreamClient cad(f.port(), "/v1/browser/events?surface=cad");
  // The ready event is written after registration.
  ASSERT_TRUE(mdt1.waitFor(kReadyMDT, 5s));
  ASSERT_TRUE(mdt2.waitFor(kReadyMDT, 5s));
  ASSERT_TRUE(cad.waitFor(kReadyCAD, 5s));
  auto b = f.app().publicState().Browser;
  EXPECT_EQ(b.MDT, 2);
  EXPECT_EQ(b.CAD, 1);

  // Both streams are counted although one asked for "MDT": the request's surface was lowercased
  // when it registered. The next call, with "MDT" as the broadcast surface, finds nobody.
  EXPECT_EQ(browserlink::broadcast(f.app(), "mdt", command("a<b>&c")), 2);
  EXPECT_EQ(browserlink::broadcast(f.app(), "MDT", command("ignored")), 0);
  const std::string event = commandEvent("a\\u003cb\\u003e\\u0026c");
  for (auto* s : {&mdt1, &mdt2}) {
    ASSERT_TRUE(s->waitFor(event, 5s));
    EXPECT_EQ(s->body(), kReadyMDT + event);
  }

  // Whatever the CAD stream receives arrives in order, so once this marker is there any
  // MDT command would be too.
  EXPECT_EQ(browserlink::broadcast(f.app(), "cad", command("cad-map", "call 7")), 1);
  const std::string marker = commandEvent("cad-map", "call 7");
  ASSERT_TRUE(cad.waitFor(marker, 5s));
  EXPECT_EQ(cad.body(), kReadyCAD + marker);
}

TEST(BrowserEvents, ClosingAStreamRemovesItsSubscriberAtOnce) {
  ServerFixture f;  // keep-alive at its 15 s: removal must not wait for a write to fail
  auto first = std::make_unique<EventStreamClient>(f.port(), "/v1/browser/events?surface=mdt");
  ASSERT_TRUE(first->waitFor(kReadyMDT, 5s));
  EXPECT_EQ(subscriberIds(f.app()), std::vector<int64_t>{1});
  EventStreamClient cad(f.port(), "/v1/browser/events?surface=cad");
  ASSERT_TRUE(cad.waitFor(kReadyCAD, 5s));
  EXPECT_TRUE(countsBecome(f.app(), 1, 1));

  // Destroying the client ends its connection, and the server has to notice that without having
  // anything to write.
  first.reset();
  EXPECT_TRUE(countsBecome(f.app(), 0, 1));

  // Ids are never handed out twice.
  EventStreamClient third(f.port(), "/v1/browser/events?surface=mdt");
  ASSERT_TRUE(third.waitFor(kReadyMDT, 5s));
  // Id 1 left with the first stream; cad holds 2 and the new mdt stream gets 3 instead of the
  // freed 1.
  EXPECT_EQ(subscriberIds(f.app()), (std::vector<int64_t>{2, 3}));
  auto state = testing::fetch(f.port(), "GET", "/v1/state");
  EXPECT_NE(state.body.find("\"browser\":{\"cad\":1,\"mdt\":1}"), std::string::npos);

  cad.close();
  third.close();
  EXPECT_TRUE(countsBecome(f.app(), 0, 0));
}

TEST(BrowserEvents, AStreamThatDoesNotReadKeepsEightCommands) {
  // No keep-alive comment may join the body, however slowly the 12 MiB go through (under
  // ThreadSanitizer it takes longer than the usual period).
  ServerFixture f({}, localapi::RouteOptions{std::chrono::hours(1)});
  // A small receive buffer and one command larger than every buffer on the way keep the
  // server's write to this stream pending while the client reads nothing more.
  EventStreamClient slow(f.port(), "/v1/browser/events?surface=cad", {}, 4096);
  ASSERT_TRUE(slow.waitFor(kReadyCAD, 5s));
  // 12 << 20 is 12,582,912 bytes.
  const std::string big(12 << 20, 'x');
  EXPECT_EQ(browserlink::broadcast(f.app(), "cad", command(big)), 1);
  // Seeing the start of the big command means it has left the queue and is being written. Without
  // this wait it could still occupy one of the eight places, and cad-8 would be refused.
  ASSERT_TRUE(slow.waitFor("event: command", 10s));

  for (int i = 1; i <= 8; ++i)
    EXPECT_EQ(browserlink::broadcast(f.app(), "cad", command("cad-" + std::to_string(i))), 1);
  // The ninth command finds the queue full and is dropped for this stream; 0 tells the caller that
  // nobody took it.
  EXPECT_EQ(browserlink::broadcast(f.app(), "cad", command("cad-9")), 0);

  // A stream that reads still gets what the full one loses.
  EventStreamClient fast(f.port(), "/v1/browser/events?surface=cad");
  ASSERT_TRUE(fast.waitFor(kReadyCAD, 5s));
  // Two cad streams are registered now, but the count is 1: the fast one takes cad-10 while the
  // slow one is still full.
  EXPECT_EQ(browserlink::broadcast(f.app(), "cad", command("cad-10")), 1);
  ASSERT_TRUE(fast.waitFor(commandEvent("cad-10"), 5s));
  EXPECT_EQ(fast.body(), kReadyCAD + commandEvent("cad-10"));

  // Once the slow client reads again, the eight queued commands follow the big one.
  ASSERT_TRUE(slow.waitFor(commandEvent("cad-8"), 60s));
  // Gives a stray cad-9 or cad-10 time to show up after cad-8, which the comparison below would
  // then catch.
  slow.drain(200ms);
  std::string expected = kReadyCAD + commandEvent(big);
  for (int i = 1; i <= 8; ++i) expected += commandEvent("cad-" + std::to_string(i));
  EXPECT_EQ(slow.body().size(), expected.size());
  // EXPECT_EQ on the strings would print more than 12 MiB on a mismatch, so the sizes are compared
  // first and the text as a plain bool.
  EXPECT_TRUE(slow.body() == expected);
}

}  // namespace
}  // namespace telvo
