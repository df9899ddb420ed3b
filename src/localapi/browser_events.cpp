// The browser event stream: CAD and MDT tabs hold it open to receive navigation commands.
#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "base/text.hpp"
#include "browserlink/subscribers.hpp"
#include "edge/json_reply.hpp"
#include "edge/nav_queue.hpp"
#include "edge/stream.hpp"
#include "localapi/guards.hpp"
#include "localapi/handlers.hpp"

namespace telvo::localapi {

using edge::jsonError;
using edge::NavQueue;
using edge::StreamBody;
using edge::StreamConn;

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// What the stream's two long waits report to it: the peer's close and the keep-alive
// period. Both waits stay armed across commands, so that a broadcast costs each stream one
// queue offer and one write. They run on the stream's event loop and own this state, which
// therefore outlives the stream until both have finished.
struct StreamWatch : std::enable_shared_from_this<StreamWatch> {
  StreamWatch(const asio::any_io_executor& ex, std::shared_ptr<NavQueue> q,
              std::chrono::milliseconds period)
      : queue(std::move(q)), ticker(ex), keepAlive(period) {}

  std::shared_ptr<NavQueue> queue;
  asio::steady_timer ticker;
  std::chrono::milliseconds keepAlive;
  std::chrono::steady_clock::time_point due;
  bool peerGone = false;
  bool tickDue = false;
  // A browser sends nothing more on this connection; bytes that do arrive are dropped.
  std::array<char, 64> scratch;

  void start(tcp::socket& socket) {
    due = std::chrono::steady_clock::now() + keepAlive;
    armTicker();
    watchPeer(socket);
  }

  // Wakes the stream if it waits for a command; otherwise it sees the flags next.
  void wake() { queue->channel().cancel(); }

  void armTicker() {
    ticker.expires_at(due);
    ticker.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (ec || self->peerGone) return;
      self->tickDue = true;
      // Ticks that fall due while the stream is stuck in a slow write are merged into one.
      self->due += self->keepAlive;
      const auto now = std::chrono::steady_clock::now();
      if (self->due <= now) self->due = now + self->keepAlive;
      self->armTicker();
      self->wake();
    });
  }

  // End of file or an error means the tab has gone.
  void watchPeer(tcp::socket& socket) {
    socket.async_read_some(asio::buffer(scratch), [self = shared_from_this(), &socket](
                                                      boost::system::error_code ec, size_t) {
      if (!ec && !self->peerGone) return self->watchPeer(socket);
      self->peerGone = true;
      self->ticker.cancel();
      self->wake();
    });
  }
};

class BrowserStream final : public StreamBody {
 public:
  BrowserStream(core::App& app, std::string surface, std::chrono::milliseconds keepAlive)
      : app_(app), surface_(std::move(surface)), keepAlive_(keepAlive) {}

  asio::awaitable<void> run(StreamConn& conn) override {
    auto queue = std::make_shared<NavQueue>(conn.executor());
    const int64_t id = browserlink::addSubscriber(app_, surface_, queue);
    // Every way out removes the subscriber, also when the server drops the coroutine.
    struct Removal {
      core::App& app;
      int64_t id;
      ~Removal() { browserlink::removeSubscriber(app, id); }
    } removal{app_, id};

    {
      // Scoped: a local of the coroutine would stay for the stream's whole life.
      const std::string ready = browserlink::readyEvent(surface_);
      co_await conn.write(ready);
    }

    auto watch = std::make_shared<StreamWatch>(conn.executor(), queue, keepAlive_);
    // Stops the ticker on every way out; the peer watch ends when the connection closes.
    struct Stop {
      StreamWatch& watch;
      ~Stop() {
        watch.peerGone = true;
        watch.ticker.cancel();
      }
    } stop{*watch};
    watch->start(conn.socket());
    // The flags are read and the wait begun in one step on the loop, so no wake-up is
    // missed; a command that arrives with a tick stays queued for the next turn.
    while (!watch->peerGone) {
      if (watch->tickDue) {
        watch->tickDue = false;
        co_await conn.write(browserlink::kKeepAliveComment);
        continue;
      }
      auto [err, event] = co_await queue->channel().async_receive(kNoThrow);
      if (!err && event) co_await conn.write(event->wire);
    }
  }

 private:
  core::App& app_;
  std::string surface_;
  std::chrono::milliseconds keepAlive_;
};

}  // namespace

void handleBrowserEvents(core::App& app, const Request& req, Reply& reply,
                         std::chrono::milliseconds keepAlive) {
  std::string surface = base::lowerTrim(req.queryValue("surface"));
  if (surface != "mdt" && surface != "cad") {
    jsonError(reply, 422, "surface must be mdt or cad");
    return;
  }
  // The edge flushes every piece of a streamed reply, so there is no unflushable case.
  reply.set("Content-Type", "text/event-stream");
  reply.set("Cache-Control", "no-cache");
  reply.set("Connection", "keep-alive");
  reply.status = 200;
  reply.stream = std::make_shared<BrowserStream>(app, std::move(surface), keepAlive);
}

}  // namespace telvo::localapi
