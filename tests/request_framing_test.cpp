// How a request's body is delimited, over raw sockets against the real server: the framing
// of a chunked body is bounded, and a transfer coding that does not end in chunked is refused
// before what follows the head can pass for a request of its own.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "support/app_fixture.hpp"
#include "support/http_client.hpp"

namespace telvo::edge {
namespace {

using namespace std::chrono_literals;
using testing::Connection;

const std::string kChunkedHead =
    "POST /v1/auth/handoff HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
    "Transfer-Encoding: chunked\r\n\r\n";

// Sends everything from a thread of its own: the server stops reading once it has refused,
// and the test reads the refusal meanwhile.
class Sender {
 public:
  Sender(Connection& c, std::string bytes)
      : thread_([&c, b = std::move(bytes)] {
          try {
            c.send(b);
          } catch (const std::exception&) {
            // The server closed first: what it had to say is already on its way.
          }
        }) {}
  ~Sender() { thread_.join(); }

 private:
  std::thread thread_;
};

std::string repeat(const std::string& piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(RequestFraming, ChunkFramingPastItsLimitGets400AndTheConnectionCloses) {
  testing::ServerFixture s;
  const size_t over = (1 << 20) + (200 << 10);  // the limit is 1 MiB
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"one chunk extension, never ended", "2;x=" + std::string(over, 'a')},
      {"one chunk extension, ended", "2;x=" + std::string(over, 'a') + "\r\n{}\r\n0\r\n\r\n"},
      {"small extensions adding up", repeat("1;e=" + std::string(500, 'e') + "\r\n \r\n", 2600)},
      {"trailer fields",
       "2\r\n{}\r\n0\r\n" + repeat("X-T: " + std::string(60, 't') + "\r\n", 20000)},
      {"a chunk-size line of zeros", std::string(over, '0')},
  };
  for (const auto& c : cases) {
    Connection conn(s.port());
    Sender sender(conn, kChunkedHead + c.body);
    auto r = conn.read();
    EXPECT_EQ(r.status, 400) << c.name;
    EXPECT_EQ(r.body, "400 Bad Request\n") << c.name;
    EXPECT_FALSE(r.keepAlive) << c.name;
    EXPECT_TRUE(conn.closedByPeer(5s)) << c.name;
  }
  EXPECT_EQ(testing::fetch(s.port(), "GET", "/v1/health").status, 200);
}

TEST(RequestFraming, FramingWithinItsLimitIsReadAndTrailersAreNotHeaders) {
  testing::ServerFixture s;
  // Extensions and trailer fields are read past; the body is what the chunks hold.
  Connection c(s.port());
  c.send(kChunkedHead + "1;a=b\r\n{\r\n1;" + std::string(1000, 'c') + "\r\n}\r\n0;end\r\n" +
         "X-Trailer: 1\r\nX-Other: 2\r\n\r\n");
  auto read = c.read();
  EXPECT_EQ(read.status, 422);
  EXPECT_EQ(read.body, "{\"error\":\"accessToken is required\"}\n");
  EXPECT_TRUE(read.keepAlive);

  // A Content-Type sent as a trailer does not stand in for the header field.
  c.send(
      "POST /v1/auth/handoff HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
      "2\r\n{}\r\n0\r\nContent-Type: application/json\r\n\r\n");
  auto trailer = c.read();
  EXPECT_EQ(trailer.status, 400);
  EXPECT_EQ(trailer.body, "{\"error\":\"content-type must be application/json\"}\n");
}

TEST(RequestFraming, ATransferCodingNotEndingInChunkedGets400AndNothingAfterItIsServed) {
  testing::ServerFixture s;
  const std::string hidden =
      "POST /v1/streamdeck/heartbeat HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
  struct Case {
    const char* version;
    const char* codings;
  } cases[] = {
      {"HTTP/1.1", "gzip"},    {"HTTP/1.1", "identity"},         {"HTTP/1.1", "chunked, gzip"},
      {"HTTP/1.1", ""},        {"HTTP/1.1", "x-unknown-coding"}, {"HTTP/1.1", "chunked, chunked"},
      {"HTTP/1.0", "chunked"},  // HTTP/1.0 has no transfer codings at all
  };
  for (const auto& c : cases) {
    Connection conn(s.port());
    conn.send(std::string("POST /v1/state ") + c.version +
              "\r\nHost: 127.0.0.1\r\nTransfer-Encoding: " + c.codings +
              "\r\nContent-Length: 0\r\n\r\n" + hidden);
    auto r = conn.read();
    EXPECT_EQ(r.status, 400) << c.version << " " << c.codings;
    EXPECT_EQ(r.body, "400 Bad Request\n") << c.codings;
    EXPECT_TRUE(conn.closedByPeer(5s)) << c.codings;
  }
  core::ReadLock lock(s.app().mu);
  EXPECT_FALSE(s.app().streamDeckLastSeen.has_value()) << "a hidden heartbeat was served";
}

}  // namespace
}  // namespace telvo::edge
