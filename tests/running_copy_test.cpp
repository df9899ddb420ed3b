// Who holds a listen address: asked at its /v1/health, as a new start asks.
#include "edge/running_copy.hpp"

#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include "support/app_fixture.hpp"

namespace telvo {
namespace {

using namespace std::chrono_literals;
using Holder = edge::RunningCopy::Holder;

// Probes loopback ports in different states and checks which Holder probeRunningCopy reports: a
// running server, a server that refuses the peer, a free port and a listener that stays silent.
// The version comparison is tested apart from that, on plain texts.
std::string address(unsigned short port) {
  return "127.0.0.1:" + std::to_string(port);
}

TEST(RunningCopy, OlderVersionComparesNumbersNotTexts) {
  struct Case {
    std::string a, b;
    bool older;
  };
  // As texts "0.1.10" would sort before "0.1.2"; as numbers 10 is above 2. A missing part counts
  // as lower, so "0.1" is older than "0.1.2". A text that is not numbers joined by single dots is
  // never reported as older.
  for (const auto& c : std::vector<Case>{{"0.1.1", "0.1.2", true},
                                         {"0.1.2", "0.1.2", false},
                                         {"0.1.10", "0.1.2", false},
                                         {"0.1.2", "0.1.10", true},
                                         {"0.1", "0.1.2", true},
                                         {"1.0.0", "0.9.9", false},
                                         {"", "0.1.2", false},
                                         {"dev", "0.1.2", false},
                                         {"0.1.", "0.1.2", false},
                                         {"0..1", "0.1.2", false}})
    EXPECT_EQ(edge::olderVersion(c.a, c.b), c.older) << c.a << " < " << c.b;
}

TEST(RunningCopy, OurCompanionAnswersWithItsVersion) {
  testing::ServerFixture server;
  const auto copy = edge::probeRunningCopy(address(server.port()), 2s);
  EXPECT_EQ(copy.holder, Holder::Ours);
  EXPECT_EQ(copy.version, "0.1.2");
}

TEST(RunningCopy, AnotherUsersCompanionRefusesUs) {
  edge::ServerOptions options;
  // An error from this check makes the server turn the peer away, which the probe must tell apart
  // from a foreign program.
  options.peerCheck = [](const platform::TcpConnection&) -> base::MaybeError {
    return base::Error("connection owned by uid 1001");
  };
  testing::ServerFixture server({}, {}, options);
  EXPECT_EQ(edge::probeRunningCopy(address(server.port()), 2s).holder, Holder::OtherUser);
}

TEST(RunningCopy, NothingThereOrSomethingElse) {
  EXPECT_EQ(edge::probeRunningCopy(address(testing::freePort()), 2s).holder, Holder::Nobody);
  EXPECT_EQ(edge::probeRunningCopy("no port", 2s).holder, Holder::Nobody);

  // A listener that never answers: something else, found out within the limit.
  boost::asio::io_context ioc;
  // Port 0 lets the system choose. Nothing calls accept, yet the system completes the connection,
  // so the probe connects and then waits for an answer in vain.
  boost::asio::ip::tcp::acceptor silent(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(edge::probeRunningCopy(address(silent.local_endpoint().port()), 500ms).holder,
            Holder::Other);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

}  // namespace
}  // namespace telvo
