#include "edge/edge_stream.hpp"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>

#include "edge/reply_head.hpp"

namespace telvo::edge {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

EdgeStream::EdgeStream(tcp::socket& socket, asio::io_context::executor_type executor,
                       unsigned version, Reply& head, std::string& scratch)
    : socket_(socket), executor_(executor), version_(version), head_(head), scratch_(scratch) {}

asio::awaitable<void> EdgeStream::write(std::string_view piece) {
  if (!headSent_) {
    headSent_ = true;
    boost::system::error_code ignored;
    // Each piece is an event that the browser should see at once.
    socket_.set_option(tcp::no_delay(true), ignored);
    scratch_.clear();
    appendStreamHead(scratch_, version_, head_);
    co_await sendNow(asio::buffer(scratch_));
    std::string().swap(scratch_);
    Headers().swap(head_.headers);
    std::string().swap(head_.body);
  }
  if (piece.empty()) co_return;  // an empty chunk would end the body
  const auto bytes = asio::buffer(piece.data(), piece.size());
  if (version_ < 11) {
    co_await sendNow(bytes);
    co_return;
  }
  const ChunkFrame frame = chunkFrame(piece.size());
  const std::array<asio::const_buffer, 3> chunk{asio::buffer(frame.sizeLine()), bytes,
                                                asio::buffer(ChunkFrame::kEnd)};
  co_await sendNow(chunk);
}

template <class Buffers>
asio::awaitable<void> EdgeStream::sendNow(const Buffers& buffers) {
  boost::system::error_code ec;
  const size_t n = socket_.write_some(buffers, ec);
  if (ec && ec != asio::error::would_block) co_return;
  if (n == asio::buffer_size(buffers)) co_return;
  boost::beast::buffers_suffix<Buffers> rest(buffers);
  rest.consume(n);
  co_await asio::async_write(socket_, rest, asio::as_tuple(asio::use_awaitable));
}

}  // namespace telvo::edge
