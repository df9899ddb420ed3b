// One host per request, over real sockets against the real server: an absolute-form target
// names the host and meets the same Host check, and a head that breaks the Host rules gets 400
// and its connection closed.
#include <gtest/gtest.h>

#include <string>

#include "edge/request_host.hpp"
#include "support/app_fixture.hpp"
#include "support/http_client.hpp"

namespace telvo::edge {
namespace {

using namespace std::chrono_literals;
using testing::Connection;

// What came back for one request, paired with whether the server then hung up, so a test can check
// the refusal and the closing together.
struct Exchange {
  testing::HttpReply reply;
  // True only if the reply gives up keep-alive and the peer then closes within five seconds. False
  // therefore also covers a connection the server kept open.
  bool closed = false;
};

// Opens a connection of its own for each call, so a row that gets its connection closed cannot
// disturb the next one. The bytes go out as given, which lets a test send heads that a proper
// client would not build.
Exchange exchange(unsigned short port, const std::string& bytes) {
  Connection c(port);
  c.send(bytes);
  Exchange out;
  out.reply = c.read();
  // The order matters: a reply that keeps the connection alive skips the wait, which would
  // otherwise run for its full five seconds.
  out.closed = !out.reply.keepAlive && c.closedByPeer(5s);
  return out;
}

TEST(HostRules, AbsoluteFormTargetsMeetTheHostCheck) {
  testing::ServerFixture s;
  struct Case {
    std::string target, host;
    int status;
    std::string body;  // empty: not checked
  } cases[] = {
      {"http://evil.example/v1/state", "127.0.0.1", 403, "host not allowed\n"},
      {"http://evil.example/", "127.0.0.1", 403, "host not allowed\n"},
      {"HTTP://evil.example:17891/v1/health", "localhost", 403, "host not allowed\n"},
      {"http://127.0.0.1.evil.example/v1/state", "127.0.0.1", 403, "host not allowed\n"},
      // The target's host decides, whatever the Host field says.
      {"http://127.0.0.1:17891/v1/health", "evil.example", 200, ""},
      {"http://localhost/v1/health?x=1", "localhost", 200, ""},
      {"http://[::1]:17891/v1/health", "127.0.0.1", 200, ""},
      // Malformed targets.
      {"http://user@127.0.0.1/v1/state", "127.0.0.1", 400, "400 Bad Request\n"},
      {"http://127.0.0.1@evil.example/v1/state", "127.0.0.1", 400, "400 Bad Request\n"},
      {"http:///v1/state", "127.0.0.1", 400, "400 Bad Request\n"},
      {"http://127.0.0.1:abc/v1/state", "127.0.0.1", 400, "400 Bad Request\n"},
      {"http://127.0.0.1:/v1/state", "127.0.0.1", 400, "400 Bad Request\n"},
      {"https://127.0.0.1/v1/state", "127.0.0.1", 400, "400 Bad Request\n"},
      {"ftp://127.0.0.1/v1/state", "127.0.0.1", 400, "400 Bad Request\n"},
      {"file:///v1/state", "127.0.0.1", 400, "400 Bad Request\n"},
  };
  for (const auto& c : cases) {
    const auto got =
        exchange(s.port(), "GET " + c.target + " HTTP/1.1\r\nHost: " + c.host + "\r\n\r\n");
    EXPECT_EQ(got.reply.status, c.status) << c.target;
    if (!c.body.empty()) {
      EXPECT_EQ(got.reply.body, c.body) << c.target;
    }
    // Closing is asked of the 400 rows alone; for 403 and 200 this test leaves the connection's
    // fate open.
    if (c.status == 400) {
      EXPECT_TRUE(got.closed) << c.target;
    }
  }
}

TEST(HostRules, AMissingRepeatedOrMalformedHostGets400AndTheConnectionCloses) {
  testing::ServerFixture s;
  const std::string get = "GET /v1/state HTTP/1.1\r\n";
  for (const std::string& fields : {
           std::string("Host: 127.0.0.1\r\nHost: evil.example\r\n"),
           std::string("Host: 127.0.0.1\r\nhost: 127.0.0.1\r\n"),
           std::string("Host: 127.0.0.1:abc\r\n"),
           std::string("Host: 127.0.0.1:1@evil.example\r\n"),
           std::string("Host: localhost:80:80\r\n"), std::string("Host: [::1]evil.example\r\n"),
           std::string("Host: 127.0.0.1:\r\n"), std::string("Host: [::1\r\n"),
           std::string("Host: local host\r\n"), std::string("Host: localhost/v1\r\n"),
           std::string(""),  // HTTP/1.1 without Host
       }) {
    // The added CRLF ends the head, so the empty element sends a request line followed directly by
    // the blank line.
    const auto got = exchange(s.port(), get + fields + "\r\n");
    EXPECT_EQ(got.reply.status, 400) << fields;
    EXPECT_EQ(got.reply.body, "400 Bad Request\n") << fields;
    EXPECT_TRUE(got.closed) << fields;
  }
  // Each of these is well formed and served.
  for (const std::string& head : {
           // The request line belongs to each element here, not prepended as above, because the
           // last one speaks HTTP/1.0.
           get + "Host: 127.0.0.1\r\n", get + "Host: localhost:17891\r\n",
           get + "Host: [::1]:17891\r\n", get + "Host: LOCALHOST\r\n",
           std::string("GET /v1/state HTTP/1.0\r\n"),  // HTTP/1.0 may leave Host out
       }) {
    EXPECT_EQ(exchange(s.port(), head + "\r\n").reply.status, 200) << head;
  }
  // A well-formed foreign host is still refused by the Host check.
  EXPECT_EQ(exchange(s.port(), get + "Host: evil.example:80\r\n\r\n").reply.status, 403);
}

TEST(HostRules, TheHostOfARequestIsItsTargetsWhenAbsolute) {
  Request r;
  EXPECT_FALSE(requestHost(r));
  r.target = "/v1/state";
  // With a path-only target the Host field supplies the answer, port included.
  r.headers = {{"Host", "localhost:1"}};
  EXPECT_EQ(requestHost(r), "localhost:1");
  r.target = "http://evil.example:9/v1/state?x";
  EXPECT_EQ(requestHost(r), "evil.example:9");
  // Taking the field away must change nothing: an absolute target is enough by itself.
  r.headers.clear();
  EXPECT_EQ(requestHost(r), "evil.example:9");
}

}  // namespace
}  // namespace telvo::edge
