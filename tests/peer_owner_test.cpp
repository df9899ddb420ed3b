// Whose is the other end of a loopback connection: real sockets, with the client opened by
// this process or by a child running as another user.
#include <gtest/gtest.h>

#if defined(__linux__)

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/peer_owner_linux.hpp"
#include "platform/platform.hpp"

namespace telvo::platform {
namespace {

// The forked client switches to this id. The expected messages below spell it out as 65534, so the
// constant and those texts have to change together.
constexpr uid_t kNobody = 65534;

// How the two sockets meet: the listener's family and address, the client's family and the
// address it connects to.
struct Shape {
  const char* name;
  int listenFamily;
  const char* listenAddress;
  int clientFamily;
  const char* connectAddress;
};

// The burst test picks shapes by position (0 for the client that leaves, 1 for the other user's, 2
// for the one after it), so reordering this table changes what that test covers.
const Shape kShapes[] = {
    {"IPv4", AF_INET, "127.0.0.1", AF_INET, "127.0.0.1"},
    {"IPv6", AF_INET6, "::1", AF_INET6, "::1"},
    // The server sees ::ffff:127.0.0.1 at both ends.
    {"IPv4 client on a dual-stack listener", AF_INET6, "::", AF_INET, "127.0.0.1"},
    // The client's socket is IPv6 but the connection is IPv4.
    {"IPv6 client socket to an IPv4 listener", AF_INET, "127.0.0.1", AF_INET6, "::ffff:127.0.0.1"},
};

// Builds the address for bind or connect. The size of the family's own structure goes out through
// len, because those calls take that size and not the size of sockaddr_storage. Port 0 leaves the
// choice to the kernel at bind.
sockaddr_storage socketAddress(int family, const char* address, uint16_t port, socklen_t& len) {
  sockaddr_storage ss{};
  if (family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    inet_pton(AF_INET, address, &a->sin_addr);
    len = sizeof(sockaddr_in);
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    inet_pton(AF_INET6, address, &a->sin6_addr);
    len = sizeof(sockaddr_in6);
  }
  return ss;
}

// Turns what the kernel reported into the text and host-order port that the checks take. The
// family comes from the structure itself, so an IPv4 client on a dual-stack listener comes out as
// an IPv6 text, ::ffff:127.0.0.1.
TcpEndpoint endpointOf(const sockaddr_storage& ss) {
  char text[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    return {text, ntohs(a->sin_port)};
  }
  const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
  inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
  return {text, ntohs(a->sin6_port)};
}

// A connection accepted from a client that this process, or a child of it running as
// another user, opened. The client sends one byte and holds its socket open until the
// accepted end closes.
class Connection {
 public:
  // Listens, connects a client, accepts it and reads its byte. A failure is kept in error_ and
  // ends the constructor early, leaving local and peer empty, so a test must check error() before
  // it uses them.
  Connection(const Shape& shape, std::optional<uid_t> clientUser = std::nullopt) {
    listener_ = ::socket(shape.listenFamily, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (shape.listenFamily == AF_INET6) {
      // Only "::" turns the option off, which lets IPv4 clients in as mapped addresses; "::1"
      // stays IPv6 alone. It has to be set before bind.
      int v6only = std::strcmp(shape.listenAddress, "::") == 0 ? 0 : 1;
      ::setsockopt(listener_, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
    }
    socklen_t len = 0;
    sockaddr_storage at = socketAddress(shape.listenFamily, shape.listenAddress, 0, len);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&at), len) != 0 ||
        ::listen(listener_, 4) != 0) {
      error_ = std::string("listen: ") + std::strerror(errno);
      return;
    }
    // The bind asked for port 0, so the port the client must use is known only by asking the
    // socket.
    sockaddr_storage bound{};
    socklen_t boundLen = sizeof bound;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &boundLen);
    const uint16_t port = endpointOf(bound).port;

    socklen_t targetLen = 0;
    sockaddr_storage target =
        socketAddress(shape.clientFamily, shape.connectAddress, port, targetLen);
    // The listener is already listening here, so the kernel can complete the client's connect from
    // the backlog before accept4 runs. That is why one thread can play both ends.
    if (clientUser) {
      child_ = ::fork();
      if (child_ == 0) {
        // Groups and group id go first: after setuid the process no longer has the privilege to
        // change them. The exit codes 2, 3 and 4 tell which step failed and reach the test through
        // childStatus(). _exit keeps the child from running the test program's exit handlers or
        // flushing its copied output buffers.
        if (::setgroups(0, nullptr) != 0 || ::setgid(*clientUser) != 0 ||
            ::setuid(*clientUser) != 0)
          ::_exit(2);
        int c = ::socket(shape.clientFamily, SOCK_STREAM, 0);
        if (::connect(c, reinterpret_cast<sockaddr*>(&target), targetLen) != 0) ::_exit(3);
        char b = 'x';
        if (::write(c, &b, 1) != 1) ::_exit(4);
        // Blocks until the accepted end closes, so the socket still has a living owner while the
        // test looks it up.
        while (::read(c, &b, 1) > 0) {
        }
        ::_exit(0);
      }
    } else {
      client_ = ::socket(shape.clientFamily, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(client_, reinterpret_cast<sockaddr*>(&target), targetLen) != 0) {
        error_ = std::string("connect: ") + std::strerror(errno);
        return;
      }
      char b = 'x';
      (void)::write(client_, &b, 1);
    }

    // A child that failed before connecting would leave accept4 waiting forever; after 10 seconds
    // this reports its exit status instead.
    pollfd ready{listener_, POLLIN, 0};
    if (::poll(&ready, 1, 10'000) != 1) {
      error_ = "no client connected" + childStatus();
      return;
    }
    accepted_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    char b = 0;
    // Receiving the byte shows that the client got past connect and write, so the lookups that
    // follow examine an established connection.
    if (accepted_ < 0 || ::read(accepted_, &b, 1) != 1) {
      error_ = "the client sent nothing" + childStatus();
      return;
    }
    sockaddr_storage mine{}, theirs{};
    socklen_t mineLen = sizeof mine, theirsLen = sizeof theirs;
    ::getsockname(accepted_, reinterpret_cast<sockaddr*>(&mine), &mineLen);
    ::getpeername(accepted_, reinterpret_cast<sockaddr*>(&theirs), &theirsLen);
    // Both ends are taken from the accepted socket, so they are written as a server sees them:
    // local is the listener's side, peer the client's.
    local = endpointOf(mine);
    peer = endpointOf(theirs);
  }

  // The accepted end must close before waitpid: the child sits in read until it sees that close,
  // and waiting first would never return.
  ~Connection() {
    closeAccepted();
    if (client_ >= 0) ::close(client_);
    if (listener_ >= 0) ::close(listener_);
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
  }

  // Empty when the connection stands.
  const std::string& error() const { return error_; }

  // Closes the client's socket (own clients only) and waits until the server has seen it.
  void closeClient() {
    ::close(client_);
    // Keeps the destructor from closing the same number again, which by then could belong to
    // another descriptor.
    client_ = -1;
    char b;
    // A read of 0 is the end of stream sent by the client's close. The accepted end itself stays
    // open.
    while (::read(accepted_, &b, 1) > 0) {
    }
  }

  TcpEndpoint local, peer;

 private:
  // Resetting to -1 makes a second call harmless, as happens when childStatus() has run before the
  // destructor.
  void closeAccepted() {
    if (accepted_ >= 0) ::close(accepted_);
    accepted_ = -1;
  }
  // Adds the child's exit code to an error, or nothing when this process was the client. It closes
  // the accepted end first so that a child still reading can finish, and clears child_ so that the
  // destructor does not wait for it again.
  std::string childStatus() {
    if (child_ <= 0) return "";
    closeAccepted();
    int status = 0;
    ::waitpid(child_, &status, 0);
    child_ = -1;
    return " (client process exit status " + std::to_string(WEXITSTATUS(status)) + ")";
  }

  int listener_ = -1, client_ = -1, accepted_ = -1;
  pid_t child_ = -1;
  std::string error_;
};

using Source = std::function<base::MaybeError(const TcpEndpoint&, const TcpEndpoint&,
                                              linux_peer::SocketOwner&)>;
struct NamedSource {
  const char* name;
  Source find;
};
const NamedSource kSources[] = {
    {"sock_diag", linux_peer::ownerFromSockDiag},
    {"/proc/net", linux_peer::ownerFromProcNet},
};

std::string label(const Shape& shape, const TcpEndpoint& local, const TcpEndpoint& peer) {
  return std::string(shape.name) + ": " + peer.address + ":" + std::to_string(peer.port) + " -> " +
         local.address + ":" + std::to_string(local.port);
}

TEST(PeerOwner, ClientOfThisUserIsAccepted) {
  for (const auto& shape : kShapes) {
    Connection c(shape);
    ASSERT_EQ(c.error(), "") << shape.name;
    const std::string where = label(shape, c.local, c.peer);
    // An empty result means accepted; a value is the reason for refusal.
    EXPECT_FALSE(checkPeerIsSameUser(c.local, c.peer)) << where;
    for (const auto& source : kSources) {
      linux_peer::SocketOwner owner;
      auto err = source.find(c.local, c.peer, owner);
      ASSERT_FALSE(err) << source.name << ", " << where << ": " << err->message;
      EXPECT_EQ(owner.uid, ::geteuid()) << source.name << ", " << where;
      // A nonzero inode means that a process still holds the socket. The closed-client test below
      // relies on the opposite.
      EXPECT_NE(owner.inode, 0u) << source.name << ", " << where;
    }
  }
}

TEST(PeerOwner, ClientOfAnotherUserIsRefused) {
  // Only root can switch the child to another user, and the expected "not 0" is root's own id.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as user id 65534 (nobody)";
  for (const auto& shape : kShapes) {
    Connection c(shape, kNobody);
    ASSERT_EQ(c.error(), "") << shape.name;
    const std::string where = label(shape, c.local, c.peer);
    auto err = checkPeerIsSameUser(c.local, c.peer);
    ASSERT_TRUE(err) << where;
    EXPECT_NE(err->message.find("belongs to user id 65534, not 0"), std::string::npos)
        << where << ": " << err->message;
    for (const auto& source : kSources) {
      linux_peer::SocketOwner owner;
      // A source reports the owner without judging it: finding user 65534 is a success here, and
      // the refusal comes from checkPeerIsSameUser.
      auto found = source.find(c.local, c.peer, owner);
      ASSERT_FALSE(found) << source.name << ", " << where << ": " << found->message;
      EXPECT_EQ(owner.uid, kNobody) << source.name << ", " << where;
    }
  }
}

// A client that sends and closes at once leaves a socket that no process holds (no inode;
// in TIME_WAIT the kernel even reports user id 0, which must not pass for root's own).
TEST(PeerOwner, ClosedClientSocketIsRefused) {
  for (const auto& shape : kShapes) {
    Connection c(shape);
    ASSERT_EQ(c.error(), "") << shape.name;
    c.closeClient();
    const std::string where = label(shape, c.local, c.peer);
    for (const auto& source : kSources) {
      linux_peer::SocketOwner owner;
      // Either outcome is allowed for a source: an error, or success with inode 0. The combined
      // check has to refuse in both cases.
      if (!source.find(c.local, c.peer, owner)) {
        EXPECT_EQ(owner.inode, 0u) << source.name << ", " << where;
      }
    }
    auto err = checkPeerIsSameUser(c.local, c.peer);
    ASSERT_TRUE(err) << where;
    EXPECT_NE(err->message.find("unknown"), std::string::npos) << err->message;
  }
}

// What a server asks right after accepting: the connections of a burst, checked together,
// each answered in its place; a client already gone is told apart, for it needs no log line.
TEST(PeerOwner, OneCheckAnswersEachConnectionOfABurstInItsPlace) {
  // Held by pointer because a Connection owns descriptors: if the growing vector copied one, the
  // destroyed original would close sockets the copy still uses.
  struct Entry {
    std::unique_ptr<Connection> c;
    enum { Own, Gone, Other } kind;
  };
  // Positions 0 to 3 are own clients and 4 is the one that left. As root, 5 belongs to the other
  // user and 6 is own again, so an answer shifted by a refusal before it would show.
  std::vector<Entry> entries;
  for (const auto& shape : kShapes)
    entries.push_back({std::make_unique<Connection>(shape), Entry::Own});
  entries.push_back({std::make_unique<Connection>(kShapes[0]), Entry::Gone});
  entries.back().c->closeClient();
  if (::geteuid() == 0) {
    entries.push_back({std::make_unique<Connection>(kShapes[1], kNobody), Entry::Other});
    entries.push_back({std::make_unique<Connection>(kShapes[2]), Entry::Own});
  }
  // Filled in the order of entries, so answers[i] can be held against entries[i].
  std::vector<TcpConnection> ends;
  for (const auto& e : entries) {
    ASSERT_EQ(e.c->error(), "");
    ends.push_back({e.c->local, e.c->peer});
  }
  PeerOwnerCheck check;
  // Twice: the check keeps what it needs between bursts.
  for (int round = 0; round < 2; ++round) {
    const auto answers = check.check(ends);
    ASSERT_EQ(answers.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      const auto& a = answers[i];
      switch (entries[i].kind) {
        case Entry::Own:
          EXPECT_FALSE(a.error) << i << ": " << a.error->message;
          break;
        case Entry::Gone:
          ASSERT_TRUE(a.error) << i;
          EXPECT_TRUE(a.clientGone) << a.error->message;
          break;
        case Entry::Other:
          ASSERT_TRUE(a.error) << i;
          // A live client of another user must not be marked as gone, or its refusal would be
          // missing from the log.
          EXPECT_FALSE(a.clientGone);
          EXPECT_EQ(a.error->message, "the connection belongs to user id 65534, not 0");
          break;
      }
    }
  }
}

// The first two rows are well formed but match no connection; the last two fail on the addresses
// themselves. Each must give an error, since an empty result would mean accepted.
TEST(PeerOwner, UnknownConnectionOrBadAddressIsRefused) {
  struct Row {
    TcpEndpoint local, peer;
    const char* says;
  } rows[] = {
      // Nothing listens or connects on port 1 of 127.0.0.9.
      {{"127.0.0.1", 17891}, {"127.0.0.9", 1}, "unknown"},
      {{"::1", 17891}, {"::1", 1}, "unknown"},
      {{"not an address", 1}, {"127.0.0.1", 2}, "invalid IP address"},
      {{"127.0.0.1", 1}, {"::1", 2}, "different address families"},
  };
  for (const auto& r : rows) {
    auto err = checkPeerIsSameUser(r.local, r.peer);
    ASSERT_TRUE(err) << r.peer.address;
    EXPECT_NE(err->message.find(r.says), std::string::npos) << err->message;
  }
}

}  // namespace
}  // namespace telvo::platform

#endif  // __linux__
