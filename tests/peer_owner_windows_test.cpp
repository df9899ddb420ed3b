// Whose is the other end of a loopback connection, on Windows: the system's TCP table and
// the user of a process's token, with real sockets opened by this process.
#include <gtest/gtest.h>

#if defined(_WIN32)

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <memory>
#include <string>
#include <vector>

#include "platform/peer_owner_windows.hpp"
#include "platform/platform.hpp"
#include "platform/scoped_handle_windows.hpp"

namespace telvo::platform {
namespace {

namespace ip = boost::asio::ip;
using ip::tcp;

// How the two sockets meet: the listener's address and the address the client connects to.
struct Shape {
  const char* name;
  const char* listenAddress;
  const char* connectAddress;
};

const Shape kShapes[] = {
    {"IPv4", "127.0.0.1", "127.0.0.1"},
    {"IPv6", "::1", "::1"},
    // The server sees ::ffff:127.0.0.1 at both ends.
    {"IPv4 client on a dual-stack listener", "::", "127.0.0.1"},
};

TcpEndpoint endpointOf(const tcp::endpoint& e) {
  return {e.address().to_string(), e.port()};
}

// A connection from a client socket of this process, accepted.
struct Connection {
  explicit Connection(const Shape& shape) {
    boost::system::error_code ec;
    const ip::address at = ip::make_address(shape.listenAddress);
    acceptor.open(at.is_v4() ? tcp::v4() : tcp::v6(), ec);
    if (!ec && at.is_v6()) acceptor.set_option(ip::v6_only(at.is_loopback()), ec);
    if (!ec) acceptor.bind({at, 0}, ec);
    if (!ec) acceptor.listen(4, ec);
    if (!ec)
      client.connect({ip::make_address(shape.connectAddress), acceptor.local_endpoint().port()},
                     ec);
    if (!ec) acceptor.accept(accepted, ec);
    if (ec) {
      error = ec.message();
      return;
    }
    local = endpointOf(accepted.local_endpoint());
    peer = endpointOf(accepted.remote_endpoint());
  }

  boost::asio::io_context io;
  tcp::acceptor acceptor{io};
  tcp::socket client{io}, accepted{io};
  std::string error;  // empty when the connection stands
  TcpEndpoint local, peer;
};

std::string label(const Shape& shape, const Connection& c) {
  return std::string(shape.name) + ": " + c.peer.address + ":" + std::to_string(c.peer.port) +
         " -> " + c.local.address + ":" + std::to_string(c.local.port);
}

TEST(WindowsPeerOwner, TheClientSocketIsFoundInTheTable) {
  const bool wine = windows_peer::wineVersion().has_value();
  for (const auto& shape : kShapes) {
    Connection c(shape);
    ASSERT_EQ(c.error, "") << shape.name;
    uint32_t pid = 12345;
    auto err = windows_peer::connectionOwner(c.local, c.peer, pid);
    EXPECT_FALSE(err) << label(shape, c) << ": " << err->message;
    // Wine names process 0 for every loopback connection.
    if (!wine) {
      EXPECT_EQ(pid, GetCurrentProcessId()) << label(shape, c);
    }
    // The server's own end, looked up from the other side, is found too.
    err = windows_peer::connectionOwner(c.peer, c.local, pid);
    EXPECT_FALSE(err) << label(shape, c) << " (server end): " << err->message;
  }
}

TEST(WindowsPeerOwner, UnknownConnectionOrBadAddressIsAnError) {
  Connection c(kShapes[0]);
  ASSERT_EQ(c.error, "");
  const TcpEndpoint elsewhere{c.peer.address, static_cast<uint16_t>(c.peer.port ^ 1)};
  struct Case {
    const char* name;
    TcpEndpoint local, peer;
    const char* says;
    bool refusedUnderWine;  // where the check is otherwise skipped
  } cases[] = {
      {"no such connection", c.local, elsewhere, "no open connection", false},
      {"bad address", c.local, {"127.0.0.x", c.peer.port}, "invalid IP address", true},
      {"mixed families", c.local, {"::1", c.peer.port}, "different address families", false},
  };
  const bool wine = windows_peer::wineVersion().has_value();
  for (const auto& k : cases) {
    uint32_t pid = 0;
    auto err = windows_peer::connectionOwner(k.local, k.peer, pid);
    ASSERT_TRUE(err) << k.name;
    EXPECT_NE(err->message.find(k.says), std::string::npos) << k.name << ": " << err->message;
    if (!wine || k.refusedUnderWine) {
      EXPECT_TRUE(checkPeerIsSameUser(k.local, k.peer)) << k.name;
    }
  }
}

// A process of this user that does nothing until it is ended: this test program, suspended.
class SuspendedChild {
 public:
  SuspendedChild() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    std::wstring line = L"\"" + std::wstring(self) + L"\" --gtest_list_tests";
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE,
                        CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &si, &info))
      return;
    process_.reset(info.hProcess);
    thread_.reset(info.hThread);
    pid_ = info.dwProcessId;
  }
  ~SuspendedChild() {
    if (!started()) return;
    TerminateProcess(process_.get(), 0);
    WaitForSingleObject(process_.get(), 5000);
  }
  bool started() const { return static_cast<bool>(process_); }
  uint32_t pid() const { return pid_; }

 private:
  ScopedHandle process_, thread_;
  uint32_t pid_ = 0;
};

TEST(WindowsPeerOwner, ProcessesOfThisUserAreAcceptedOthersAreNot) {
  EXPECT_FALSE(windows_peer::processIsThisUser(GetCurrentProcessId()));
  SuspendedChild child;
  ASSERT_TRUE(child.started());
  auto err = windows_peer::processIsThisUser(child.pid());
  EXPECT_FALSE(err) << err->message;

  // No owner, and a process that does not exist (ids are multiples of 4).
  err = windows_peer::processIsThisUser(0);
  ASSERT_TRUE(err);
  EXPECT_NE(err->message.find("no owning process"), std::string::npos) << err->message;
  EXPECT_TRUE(windows_peer::processIsThisUser(0xFFFFFFF1u));
}

TEST(WindowsPeerOwner, UnderWineConnectionsAreServedUncheckedElsewhereChecked) {
  const auto wine = windows_peer::wineVersion();
  const auto why = peerOwnerCheckUnavailable();
  ASSERT_EQ(why.has_value(), wine.has_value());
  if (why) {
    EXPECT_NE(why->find("Wine " + *wine), std::string::npos) << *why;
  }
  // Either way, this process's own connection is accepted: checked on Windows, allowed
  // unchecked under Wine.
  for (const auto& shape : kShapes) {
    Connection c(shape);
    ASSERT_EQ(c.error, "") << shape.name;
    auto err = checkPeerIsSameUser(c.local, c.peer);
    EXPECT_FALSE(err) << label(shape, c) << ": " << err->message;
  }
}

// A burst of connections checked together (one read of the tables for all of them) gets the
// answers each would get alone, in its place.
TEST(WindowsPeerOwner, ABurstIsCheckedTogetherEachInItsPlace) {
  std::vector<std::unique_ptr<Connection>> held;
  std::vector<TcpConnection> ends;
  for (int round = 0; round < 10; ++round) {
    for (const auto& shape : kShapes) {
      held.push_back(std::make_unique<Connection>(shape));
      ASSERT_EQ(held.back()->error, "") << shape.name;
      ends.push_back({held.back()->local, held.back()->peer});
    }
  }
  // One that does not exist, in the middle.
  const TcpEndpoint nowhere{ends[0].peer.address, static_cast<uint16_t>(ends[0].peer.port ^ 1)};
  ends.insert(ends.begin() + 5, TcpConnection{ends[0].local, nowhere});
  PeerOwnerCheck check;
  const auto answers = check.check(ends);
  ASSERT_EQ(answers.size(), ends.size());
  for (size_t i = 0; i < ends.size(); ++i) {
    const auto alone = checkPeerIsSameUser(ends[i].local, ends[i].peer);
    EXPECT_EQ(answers[i].error.has_value(), alone.has_value()) << i;
    if (alone && answers[i].error) {
      EXPECT_EQ(answers[i].error->message, alone->message);
    }
  }
  const bool wine = windows_peer::wineVersion().has_value();
  EXPECT_EQ(answers[5].error.has_value(), !wine);
  EXPECT_FALSE(answers[4].error);
}

}  // namespace
}  // namespace telvo::platform

#endif  // _WIN32
