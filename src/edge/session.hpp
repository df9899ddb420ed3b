#pragma once
// One connection, request after request, until either side ends it: wait for a request,
// read its head, check it, read its body, run its route, write the reply or lend the
// connection to a streamed body. The steps are in session.cpp.
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "edge/http.hpp"
#include "edge/route.hpp"
#include "edge/worker_pool.hpp"

namespace telvo::edge {

// One accepted connection. Its coroutine owns it; the server keeps a weak reference.
struct Connection {
  // Where a connection runs: the event loop of one I/O thread.
  using Executor = boost::asio::io_context::executor_type;

  Connection(boost::asio::ip::tcp::socket s, Executor ex) : executor(ex), stream(std::move(s)) {}

  Executor executor;
  boost::beast::tcp_stream stream;
  // A request is in flight: its handler has started (it may have acted, on the CAD service
  // for one) and its reply is not yet written. A stop lets it be answered; any other
  // connection, a request still being read included, it closes at once. Used on the
  // connection's own loop only.
  bool busy = false;
  // Reused by every request on the connection.
  boost::beast::flat_buffer buffer;
  Request req;
  std::string head;

  void close() {
    boost::system::error_code ignored;
    stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    stream.socket().close(ignored);
  }
};

// What the connections of one server share. The server outlives them.
struct SessionShared {
  const RouteTable& table;
  WorkerPool& workers;
  // The lane of requests that never wait behind the others (Exec::Urgent).
  WorkerPool& urgent;
  // A request's head must arrive within this.
  std::chrono::milliseconds headerTimeout;
  // Set once, by the server's shutdown.
  const std::atomic<bool>& shuttingDown;
};

// Serves the connection, whose socket is non-blocking, until either side ends it, then
// closes it. Runs on the connection's executor.
boost::asio::awaitable<void> serveConnection(std::shared_ptr<Connection> conn,
                                             const SessionShared& shared);

}  // namespace telvo::edge
