// The owner of a loopback connection's client socket, on Linux.
#if defined(__linux__)

#include "platform/peer_owner_linux.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/peer_endpoint.hpp"

namespace telvo::platform {

namespace linux_peer {

namespace {

using tcp_end::Endpoint;
using tcp_end::parseEnds;

base::Error systemError(const std::string& what, int err) {
  return base::Error(what + ": " + std::strerror(err));
}

// An address as /proc/net/tcp{,6} prints it: each 32-bit word of the address as it lies in
// memory, in upper-case hexadecimal; then ':' and the port.
std::string procForm(const unsigned char* addr, size_t len, uint16_t port) {
  std::string out;
  for (size_t i = 0; i < len; i += 4) {
    uint32_t word;
    std::memcpy(&word, addr + i, 4);
    out += fmt::format("{:08X}", word);
  }
  return out + fmt::format(":{:04X}", port);
}

// Searches one table for the row whose local end is `self` and remote end `other`; a row
// still held by a process wins over a closed one.
bool searchTable(const char* file, const std::string& self, const std::string& other,
                 SocketOwner& out, bool& readable) {
  std::ifstream in(file);
  if (!in) return false;
  readable = true;
  bool found = false;
  std::string line;
  std::getline(in, line);  // the column titles
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string slot, localCol, remoteCol, state, queues, timer, retransmits;
    uint32_t uid = 0;
    int timeout = 0;
    uint64_t inode = 0;
    if (!(row >> slot >> localCol >> remoteCol >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode))
      continue;
    if (localCol != self || remoteCol != other) continue;
    if (!found || out.inode == 0) out = SocketOwner{uid, inode};
    found = true;
  }
  return found;
}

}  // namespace

SockDiag::SockDiag() {
  base::MutexLock lock(mu_);
  (void)openLocked();
}

SockDiag::~SockDiag() {
  if (fd_ >= 0) ::close(fd_);
}

base::MaybeError SockDiag::openLocked() {
  if (fd_ >= 0) return std::nullopt;
  fd_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd_ < 0) return systemError("sock_diag socket", errno);
  // The kernel answers at once; the limit only keeps a broken netlink from hanging us.
  timeval limit{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return std::nullopt;
}

base::MaybeError SockDiag::owner(const TcpEndpoint& local, const TcpEndpoint& peer,
                                 SocketOwner& out) {
  Endpoint l, p;
  if (auto err = parseEnds(local, peer, l, p)) return err;
  base::MutexLock lock(mu_);
  if (auto err = openLocked()) return err;

  // An exact lookup (no dump) of the client's socket: its source is the peer end, its
  // destination our end. Each query has its own number, so that the late answer to one that
  // timed out is not taken for the next one's.
  const uint32_t seq = ++seq_;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 req;
  } msg{};
  msg.header.nlmsg_len = sizeof msg;
  msg.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.header.nlmsg_flags = NLM_F_REQUEST;
  msg.header.nlmsg_seq = seq;
  msg.req.sdiag_family = static_cast<uint8_t>(p.family);
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = ~0u;
  msg.req.id.idiag_sport = htons(p.port);
  msg.req.id.idiag_dport = htons(l.port);
  std::memcpy(msg.req.id.idiag_src, p.addr, sizeof p.addr);
  std::memcpy(msg.req.id.idiag_dst, l.addr, sizeof l.addr);
  msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd_, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return systemError("sock_diag query", errno);

  alignas(nlmsghdr) char buf[8192];
  for (;;) {
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemError("sock_diag answer", errno);
    }
    if (n == 0) return base::Error("sock_diag answer: empty");
    int len = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
      if (h->nlmsg_seq != seq) continue;
      if (h->nlmsg_type == NLMSG_ERROR) {
        const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        return systemError("sock_diag", e->error ? -e->error : EPROTO);
      }
      if (h->nlmsg_type == NLMSG_DONE) return systemError("sock_diag", ENOENT);
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return base::Error("sock_diag answer: truncated");
      const auto* r = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      out = SocketOwner{r->idiag_uid, r->idiag_inode};
      return std::nullopt;
    }
  }
}

base::MaybeError ownerFromSockDiag(const TcpEndpoint& local, const TcpEndpoint& peer,
                                   SocketOwner& out) {
  return SockDiag().owner(local, peer, out);
}

base::MaybeError ownerFromProcNet(const TcpEndpoint& local, const TcpEndpoint& peer,
                                  SocketOwner& out) {
  Endpoint l, p;
  if (auto err = parseEnds(local, peer, l, p)) return err;
  bool readable = false;
  if (p.family == AF_INET) {
    if (searchTable("/proc/net/tcp", procForm(p.addr, 4, p.port), procForm(l.addr, 4, l.port), out,
                    readable))
      return std::nullopt;
  }
  // IPv6 sockets, and IPv6 sockets speaking IPv4 through mapped addresses.
  const Endpoint l6 = p.family == AF_INET ? tcp_end::mappedToV6(l) : l;
  const Endpoint p6 = p.family == AF_INET ? tcp_end::mappedToV6(p) : p;
  if (searchTable("/proc/net/tcp6", procForm(p6.addr, 16, p6.port), procForm(l6.addr, 16, l6.port),
                  out, readable))
    return std::nullopt;
  if (!readable) return base::Error("/proc/net/tcp: not readable");
  return base::Error("/proc/net/tcp: no such connection");
}

}  // namespace linux_peer

namespace {

PeerOwnerAnswer checkWith(linux_peer::SockDiag& diag, const TcpEndpoint& local,
                          const TcpEndpoint& peer) {
  linux_peer::SocketOwner owner;
  if (auto diagErr = diag.owner(local, peer, owner)) {
    if (auto procErr = linux_peer::ownerFromProcNet(local, peer, owner))
      return {base::Error("owner of the connection unknown: " + diagErr->message + "; " +
                          procErr->message)};
  }
  if (owner.inode == 0)
    return {base::Error("owner of the connection unknown: its socket is closed"), true};
  const uid_t self = ::geteuid();
  if (owner.uid != self)
    return {
        base::Error(fmt::format("the connection belongs to user id {}, not {}", owner.uid, self))};
  return {};
}

}  // namespace

base::MaybeError checkPeerIsSameUser(const TcpEndpoint& local, const TcpEndpoint& peer) {
  linux_peer::SockDiag diag;
  return checkWith(diag, local, peer).error;
}

struct PeerOwnerCheck::Impl {
  linux_peer::SockDiag diag;
};

PeerOwnerCheck::PeerOwnerCheck() : impl_(std::make_unique<Impl>()) {}
PeerOwnerCheck::~PeerOwnerCheck() = default;

std::vector<PeerOwnerAnswer> PeerOwnerCheck::check(const std::vector<TcpConnection>& connections) {
  std::vector<PeerOwnerAnswer> out;
  out.reserve(connections.size());
  for (const auto& c : connections) out.push_back(checkWith(impl_->diag, c.local, c.peer));
  return out;
}

std::optional<std::string> peerOwnerCheckUnavailable() {
  return std::nullopt;
}

}  // namespace telvo::platform

#elif !defined(_WIN32)  // Windows has its own: peer_owner_windows.cpp

#include "platform/platform.hpp"

namespace telvo::platform {

base::MaybeError checkPeerIsSameUser(const TcpEndpoint&, const TcpEndpoint&) {
  return base::Error("owner of the connection unknown: not supported on this system");
}

struct PeerOwnerCheck::Impl {};
PeerOwnerCheck::PeerOwnerCheck() = default;
PeerOwnerCheck::~PeerOwnerCheck() = default;

std::vector<PeerOwnerAnswer> PeerOwnerCheck::check(const std::vector<TcpConnection>& connections) {
  std::vector<PeerOwnerAnswer> out;
  for (const auto& c : connections) out.push_back({checkPeerIsSameUser(c.local, c.peer)});
  return out;
}

// Every connection is refused here, which is no reason to serve unchecked.
std::optional<std::string> peerOwnerCheckUnavailable() {
  return std::nullopt;
}

}  // namespace telvo::platform

#endif
