#include "edge/client_watch.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>

namespace telvo::edge {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// The handler may run after the watch has stopped (it was due already): it shares the state
// and then leaves the socket alone.
template <class State>
void await(tcp::socket& socket, std::shared_ptr<State> state) {
  socket.async_wait(tcp::socket::wait_read, [state, &socket](boost::system::error_code ec) {
    if (ec || state->stopped) return;
    char byte;
    boost::system::error_code peek;
    const size_t n = socket.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, peek);
    // A wake without anything to read is spurious: wait again.
    if (peek == asio::error::would_block || peek == asio::error::try_again)
      return await(socket, std::move(state));
    if (peek == asio::error::eof || peek == asio::error::connection_reset || (!peek && n == 0)) {
      state->gone = true;
      // Nothing more is read or written on it: its descriptor need not wait for the request.
      boost::system::error_code ignored;
      socket.close(ignored);
    }
  });
}

}  // namespace

ClientWatch::ClientWatch(tcp::socket& socket) : socket_(socket) {
  await(socket_, state_);
}

ClientWatch::~ClientWatch() {
  state_->stopped = true;
  boost::system::error_code ignored;
  socket_.cancel(ignored);
}

}  // namespace telvo::edge
