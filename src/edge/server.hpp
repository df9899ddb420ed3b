#pragma once
// The HTTP/1.1 server edge. Boost.Beast and Asio stay inside edge/ (and the event stream
// endpoint that writes through it); this header names neither. The listener (listener.hpp)
// accepts and checks each peer, a session (session.hpp) serves each connection.
//
// Lifetimes, which the server relies on:
// - Whatever the routes' handlers use (the App above all) outlives the Server. Destroying
//   the Server stops its I/O threads, joins its worker threads, and then destroys the
//   connections still open; an open event stream removes its subscriber from the App
//   as it goes.
// - Inside, the event loops (one io_context per I/O thread) outlive everything that uses
//   them: the listener (its acceptor and timer), the shutdown timer and every connection's
//   socket are declared after them, so they die first, and coroutines still suspended on a
//   loop are destroyed with it. A connection stays on one loop, so its handlers never run at
//   the same time.
// - A connection's coroutine owns the connection (a shared_ptr); the server keeps only
//   weak references, to close idle and remaining connections at shutdown.
#include <chrono>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "edge/peer_gate.hpp"
#include "edge/route.hpp"
#include "edge/worker_pool.hpp"

namespace telvo::edge {

struct ServerOptions {
  std::chrono::milliseconds headerTimeout{5000};
  int ioThreads = 2;
  int workers = 32;
  // Threads of the urgent lane (an emergency), which no other request takes.
  int urgentWorkers = 4;
  // Requests that may wait for a thread, in each lane; past that they get 503 at once.
  int maxWaiting = 64;
  // Starts the worker threads; empty: std::thread.
  ThreadStarter startThread;
  // Empty: the platform's check of the peer's owner (see PeerCheck).
  PeerCheck peerCheck;
};

class Server {
 public:
  explicit Server(RouteTable routes, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens on "host:port"; the error text names the address, as in
  // "listen tcp 127.0.0.1:17891: bind: address already in use".
  base::MaybeError listen(const std::string& address);
  unsigned short port() const;
  // Accepts and serves until shutdown(); then returns once every request in flight has been
  // answered and its connection closed, or at the shutdown's deadline.
  void serve();
  // Stops accepting; closes at once the connections that wait for a request (or for the rest
  // of one: nothing has been done for it yet) and the event streams; lets each request whose
  // handler has started be answered, its connection closed after the reply; closes whatever
  // is left at the deadline.
  void shutdown(std::chrono::milliseconds deadline);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace telvo::edge
