#pragma once
// Whether a request's client is still there while its handler waits for a worker thread: a
// client that has closed its connection (or reset it) has given up, and an action it asked for
// is not to be carried out late.
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <memory>

namespace telvo::edge {

class ClientWatch {
 public:
  // Watches `socket`, which has no other operation pending and outlives the watch, and closes
  // it once its client has gone. On the socket's own event loop, as is the destructor.
  explicit ClientWatch(boost::asio::ip::tcp::socket& socket);
  // Stops watching.
  ~ClientWatch();
  ClientWatch(const ClientWatch&) = delete;
  ClientWatch& operator=(const ClientWatch&) = delete;

  // Read from any thread: the client has ended its side of the connection. Data that arrives
  // instead (a pipelined request) says nothing, and ends the watch.
  bool gone() const { return state_->gone.load(); }

 private:
  struct State {
    std::atomic<bool> gone{false};
    bool stopped = false;  // on the socket's loop only
  };
  boost::asio::ip::tcp::socket& socket_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace telvo::edge
