#pragma once
// The listening socket and its accept loop. Each connection's peer is checked as it is
// accepted, before a byte of it is read (PeerGate): another account's connection is sent a
// 403, and what it sends is dropped unread for up to a second before it is closed; the others
// are handed on. Connections accepted together are checked together.
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "edge/peer_gate.hpp"

namespace telvo::edge {

class Listener {
 public:
  // An event loop, for the acceptor and for each accepted connection.
  using Executor = boost::asio::io_context::executor_type;
  // Takes an accepted connection whose peer passed, its socket bound to `loop`.
  using Accepted = std::function<void(boost::asio::ip::tcp::socket socket, Executor loop)>;

  // The acceptor and the refusal log's timer run on `executor`. `stopping`, set once when the
  // server stops, outlives the listener.
  Listener(Executor executor, PeerCheck check, const std::atomic<bool>& stopping);

  // Binds and listens on "host:port"; the error text names the address, as in
  // "listen tcp 127.0.0.1:17891: bind: address already in use".
  base::MaybeError listen(const std::string& address);
  unsigned short port() const;
  // Accepts until close(), giving each connection to the next of `loops` in turn. Runs on
  // the listener's executor.
  boost::asio::awaitable<void> run(std::vector<Executor> loops, Accepted accepted);
  // Stops accepting, and the wait for the refusal count. On the listener's executor.
  void close();

 private:
  // Serves the connections whose peer belongs to this account and refuses the others.
  void admit(std::vector<std::pair<boost::asio::ip::tcp::socket, Executor>>& batch,
             const Accepted& accepted);
  // Sends a refused connection on its last second: see refuse() in listener.cpp.
  void refuse(boost::asio::ip::tcp::socket socket, Executor executor);
  // The count of refusals left out of the log is written when its period ends, also when no
  // refusal comes after it.
  void armRefusalCount(std::optional<RefusalLog::Clock::time_point> due);

  // Refused sockets that linger at most at once, and now (shared with each of them, which
  // may outlive the listener on its loop).
  static constexpr int kMaxLingering = 8;
  std::shared_ptr<std::atomic<int>> lingering_ = std::make_shared<std::atomic<int>>(0);
  const std::atomic<bool>& stopping_;
  boost::asio::ip::tcp::acceptor acceptor_;
  PeerGate gate_;
  // Made when a count first falls due: a listener that refuses nothing has no timer. Under
  // Wine, a server with a timer that was destroyed without ever serving could crash.
  std::optional<boost::asio::steady_timer> refusalCount_;
  bool refusalCountArmed_ = false;
};

}  // namespace telvo::edge
