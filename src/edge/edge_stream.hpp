#pragma once
// The edge's side of a streamed reply (see stream.hpp): the head goes with the first piece,
// and each piece is written straight to the socket when it has room. HTTP/1.1 bodies go out
// chunked; an HTTP/1.0 peer gets the bytes as they are, ended by the close.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <string>
#include <string_view>

#include "edge/http.hpp"
#include "edge/stream.hpp"

namespace telvo::edge {

class EdgeStream final : public StreamConn {
 public:
  // `head` holds the reply's status and headers and `scratch` is a buffer for its bytes;
  // both outlive the stream, and both are emptied, their memory given back, once the head
  // has gone: a stream may stay open all day. The socket must be non-blocking.
  EdgeStream(boost::asio::ip::tcp::socket& socket, boost::asio::io_context::executor_type executor,
             unsigned version, Reply& head, std::string& scratch);

  boost::asio::any_io_executor executor() override { return executor_; }
  boost::asio::ip::tcp::socket& socket() override { return socket_; }
  boost::asio::awaitable<void> write(std::string_view piece) override;

 private:
  // One write call when the socket has room, which is the usual case for a short event:
  // no wait and no resumption through the scheduler. What does not fit then goes out as
  // the peer reads.
  template <class Buffers>
  boost::asio::awaitable<void> sendNow(const Buffers& buffers);

  boost::asio::ip::tcp::socket& socket_;
  boost::asio::io_context::executor_type executor_;
  unsigned version_;
  Reply& head_;
  std::string& scratch_;
  bool headSent_ = false;
};

}  // namespace telvo::edge
