#include "edge/listener.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <memory>
#include <utility>

#include "core/guarded.hpp"
#include "edge/host_port.hpp"
#include "edge/plain_error.hpp"
#include "edge/reply_head.hpp"
#include "platform/platform.hpp"

namespace telvo::edge {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
// Connections taken from the backlog at once, and checked together.
constexpr size_t kAcceptBatch = 64;

// What another account's connection is sent, at once and in one write, before it is closed
// unread: its client learns why.
const std::string& refusalBytes() {
  static const std::string bytes = [] {
    Reply reply;
    plainError(reply, 403, "another user's connection");
    return closingReply(reply);
  }();
  return bytes;
}

// Input discarded from a refused connection before it is closed, at most.
constexpr size_t kLingerBytes = 8 << 10;
constexpr auto kLingerTime = std::chrono::seconds(1);

// Takes what the socket holds, without waiting, into a buffer on the stack: a lingering
// socket keeps none. The count read; 0 at the end of input or on an error.
size_t discardReady(tcp::socket& socket) {
  std::array<char, 2048> scratch;
  boost::system::error_code ec;
  const size_t n = socket.read_some(asio::buffer(scratch), ec);
  return ec ? 0 : n;
}

// A refused socket's last second: its sending side shut, what comes in dropped, then closed.
struct Lingering {
  explicit Lingering(tcp::socket s) : socket(std::move(s)), timer(socket.get_executor()) {}
  tcp::socket socket;
  asio::steady_timer timer;
  bool expired = false;
};

asio::awaitable<void> dropInput(tcp::socket socket, std::shared_ptr<std::atomic<int>> count) {
  auto state = std::make_shared<Lingering>(std::move(socket));
  boost::system::error_code ignored;
  state->socket.shutdown(tcp::socket::shutdown_send, ignored);
  state->timer.expires_after(kLingerTime);
  // The timer's handler may come after this coroutine has ended: it shares the state.
  state->timer.async_wait([state](boost::system::error_code ec) {
    if (ec) return;
    state->expired = true;
    boost::system::error_code none;
    state->socket.cancel(none);
  });
  for (size_t dropped = 0; dropped < kLingerBytes && !state->expired;) {
    auto [ec] = co_await state->socket.async_wait(tcp::socket::wait_read, kNoThrow);
    if (ec) break;
    const size_t n = discardReady(state->socket);
    if (n == 0) break;
    dropped += n;
  }
  state->timer.cancel();
  state->socket.close(ignored);
  --*count;
}

}  // namespace

Listener::Listener(Executor executor, PeerCheck check, const std::atomic<bool>& stopping)
    : stopping_(stopping), acceptor_(executor), gate_(std::move(check)) {}

base::MaybeError Listener::listen(const std::string& address) {
  const auto fail = [&](const std::string& what) {
    return base::Error("listen tcp " + address + ": " + what);
  };
  const HostPort split = splitHostPort(address);
  if (split.error == HostPortError::MissingPort)
    return base::Error("listen tcp: address " + address + ": missing port in address");
  if (split.error == HostPortError::TooManyColons)
    return base::Error("listen tcp: address " + address + ": too many colons in address");
  const std::string host(split.host), port(split.port);
  boost::system::error_code ec;
  tcp::endpoint endpoint;
  if (host.empty()) {
    endpoint = tcp::endpoint(tcp::v6(), 0);
  } else {
    tcp::resolver resolver(acceptor_.get_executor());
    auto results = resolver.resolve(host, "0", tcp::resolver::passive, ec);
    if (ec || results.empty()) return base::Error("listen tcp: lookup " + host + ": no such host");
    endpoint = results.begin()->endpoint();
  }
  unsigned long portNumber = 0;
  if (port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos ||
      (portNumber = std::stoul(port)) > 65535)
    return base::Error("listen tcp: address " + address + ": invalid port");
  endpoint.port(static_cast<unsigned short>(portNumber));

  acceptor_.open(endpoint.protocol(), ec);
  if (ec) return fail("socket: " + ec.message());
  if (host.empty()) acceptor_.set_option(asio::ip::v6_only(false), ec);
  acceptor_.set_option(platform::ListenAddressOption(), ec);
  acceptor_.bind(endpoint, ec);
  if (ec) {
    acceptor_.close();
    // Said the same on every system (Wine's words for it are "Unknown error (10048)").
    return fail("bind: " + (ec == asio::error::address_in_use
                                ? std::string("address already in use")
                                : ec.message()));
  }
  acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    acceptor_.close();
    return fail("listen: " + ec.message());
  }
  // The accept loop takes the rest of a burst without waiting (run).
  acceptor_.non_blocking(true, ec);
  return std::nullopt;
}

unsigned short Listener::port() const {
  return acceptor_.local_endpoint().port();
}

void Listener::close() {
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  if (refusalCount_) refusalCount_->cancel();
}

asio::awaitable<void> Listener::run(std::vector<Executor> loops, Accepted accepted) {
  asio::steady_timer pause(acceptor_.get_executor());
  auto backoff = std::chrono::milliseconds(0);
  size_t next = 0;
  // The connection, its socket included, lives on the next loop in turn.
  const auto nextLoop = [&] { return loops[next++ % loops.size()]; };
  std::vector<std::pair<tcp::socket, Executor>> batch;
  for (;;) {
    Executor executor = nextLoop();
    auto [ec, socket] = co_await acceptor_.async_accept(executor, kNoThrow);
    if (ec) {
      if (!acceptor_.is_open() || stopping_) break;
      // A failed accept (for example too many open files) does not end serving, but the
      // pending connection stays ready: wait a growing while instead of spinning.
      backoff =
          std::clamp(backoff * 2, std::chrono::milliseconds(5), std::chrono::milliseconds(1000));
      pause.expires_after(backoff);
      co_await pause.async_wait(kNoThrow);
      continue;
    }
    backoff = std::chrono::milliseconds(0);
    batch.emplace_back(std::move(socket), executor);
    // The rest of a burst joins it, so that one lookup of owners serves them all.
    while (batch.size() < kAcceptBatch) {
      executor = nextLoop();
      boost::system::error_code more;
      tcp::socket following(acceptor_.accept(executor, more));
      if (more) break;
      batch.emplace_back(std::move(following), executor);
    }
    core::runGuarded("http: accept", [&] { admit(batch, accepted); });
    batch.clear();
  }
}

void Listener::admit(std::vector<std::pair<tcp::socket, Executor>>& batch,
                     const Accepted& accepted) {
  std::vector<platform::TcpConnection> ends;
  std::vector<size_t> asked;  // the batch's index of each entry of `ends`
  for (size_t i = 0; i < batch.size(); ++i) {
    boost::system::error_code localError, peerError;
    const auto local = batch[i].first.local_endpoint(localError);
    const auto peer = batch[i].first.remote_endpoint(peerError);
    // A peer that has already reset its connection is dropped without a word.
    if (localError || peerError) continue;
    ends.push_back(
        {{local.address().to_string(), local.port()}, {peer.address().to_string(), peer.port()}});
    asked.push_back(i);
  }
  const std::vector<bool> allowed = gate_.admit(ends);
  for (size_t k = 0; k < asked.size(); ++k) {
    auto& [socket, executor] = batch[asked[k]];
    if (allowed[k]) {
      accepted(std::move(socket), executor);
      continue;
    }
    boost::system::error_code ignored;
    socket.non_blocking(true, ignored);
    // A new connection's send buffer has room for these few bytes: this never waits.
    socket.write_some(asio::buffer(refusalBytes()), ignored);
    refuse(std::move(socket), executor);
  }
  if (!refusalCountArmed_) armRefusalCount(gate_.flushLog());
}

void Listener::refuse(tcp::socket socket, Executor executor) {
  // Closed with the client's request unread, the socket would be reset, and the reset can
  // overtake the refusal: its sending side is shut instead, and what the client still sends is
  // dropped for a short while. Only a few sockets at a time, so that a flood costs at most as
  // many descriptors for that long.
  if (lingering_->load() >= kMaxLingering) {
    boost::system::error_code ignored;
    socket.close(ignored);
    return;
  }
  ++*lingering_;
  asio::co_spawn(executor, dropInput(std::move(socket), lingering_), asio::detached);
}

void Listener::armRefusalCount(std::optional<RefusalLog::Clock::time_point> due) {
  if (!due) return;
  refusalCountArmed_ = true;
  if (!refusalCount_) refusalCount_.emplace(acceptor_.get_executor());
  refusalCount_->expires_at(*due);
  refusalCount_->async_wait([this](boost::system::error_code ec) {
    refusalCountArmed_ = false;
    if (!ec) core::runGuarded("http: refusal log", [&] { armRefusalCount(gate_.flushLog()); });
  });
}

}  // namespace telvo::edge
