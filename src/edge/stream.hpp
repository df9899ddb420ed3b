#pragma once
// Replies whose body is streamed. A handler that wants to stream sets `Reply::stream`;
// the edge then sends the head without a length, together with the first piece the body
// writes, and lends the connection to the body until it returns.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <string>
#include <string_view>

namespace telvo::edge {

// What the edge lends a streaming body.
class StreamConn {
 public:
  virtual ~StreamConn() = default;
  // The connection's event loop; the body runs on it, on one thread.
  virtual boost::asio::any_io_executor executor() = 0;
  // Writes one piece of the body and flushes it; the first piece carries the head. The
  // outcome is not reported: a peer that has gone shows when its socket is read. The
  // caller keeps the bytes alive until the write has finished.
  virtual boost::asio::awaitable<void> write(std::string_view piece) = 0;
  // The connection's socket, for noticing the peer close. The body only reads from it.
  virtual boost::asio::ip::tcp::socket& socket() = 0;
};

class StreamBody {
 public:
  virtual ~StreamBody() = default;
  // Produces the body; the connection is closed when it returns.
  virtual boost::asio::awaitable<void> run(StreamConn& conn) = 0;
};

}  // namespace telvo::edge
