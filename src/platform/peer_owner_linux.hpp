#pragma once
// How Linux finds the owner of the client socket of a loopback connection. Two sources of
// the same facts: the kernel's socket diagnostics (one exact query, used first) and the
// /proc/net/tcp and tcp6 tables (read when the query fails, for kernels or sandboxes
// without it). Declared apart from platform.hpp so that the tests can check each source.
#include <cstdint>

#include "base/error.hpp"
#include "base/mutex.hpp"
#include "platform/platform.hpp"

namespace telvo::platform::linux_peer {

struct SocketOwner {
  uint32_t uid = 0;
  // Zero when no process holds the socket any more (closed, or in TIME_WAIT); its uid is
  // then meaningless (the kernel reports 0).
  uint64_t inode = 0;
};

// A socket-diagnostics socket, opened once and kept: exact lookups of one TCP socket each,
// one at a time. When it could not be opened, each lookup tries again.
class SockDiag {
 public:
  SockDiag();
  ~SockDiag();
  SockDiag(const SockDiag&) = delete;
  SockDiag& operator=(const SockDiag&) = delete;

  // The owner of the socket whose own end is `peer` and whose other end is `local`.
  base::MaybeError owner(const TcpEndpoint& local, const TcpEndpoint& peer, SocketOwner& out);

 private:
  base::MaybeError openLocked() REQUIRES(mu_);

  base::Mutex mu_;
  int fd_ GUARDED_BY(mu_) = -1;
  uint32_t seq_ GUARDED_BY(mu_) = 0;
};

// The owner of the socket whose own end is `peer` and whose other end is `local`.
base::MaybeError ownerFromSockDiag(const TcpEndpoint& local, const TcpEndpoint& peer,
                                   SocketOwner& out);
base::MaybeError ownerFromProcNet(const TcpEndpoint& local, const TcpEndpoint& peer,
                                  SocketOwner& out);

}  // namespace telvo::platform::linux_peer
