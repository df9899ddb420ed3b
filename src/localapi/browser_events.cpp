// The browser event stream: CAD and MDT tabs hold it open to receive navigation commands.
#include <algorithm>
#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "browserlink/nav_queue.hpp"
#include "browserlink/subscribers.hpp"
#include "core/text.hpp"
#include "localapi/guards.hpp"
#include "localapi/handlers.hpp"
#include "localapi/json_io.hpp"
#include "localapi/stream.hpp"

namespace telvo::localapi {

namespace asio = boost::asio;

namespace {

class BrowserStream final : public StreamBody {
 public:
  BrowserStream(core::App& app, std::string surface, std::chrono::milliseconds keepAlive)
      : app_(app), surface_(std::move(surface)), keepAlive_(keepAlive) {}

  asio::awaitable<void> run(StreamConn& conn) override {
    auto queue = std::make_shared<browserlink::NavQueue>(conn.executor());
    const int64_t id = browserlink::addSubscriber(app_, surface_, queue);
    // Every way out removes the subscriber, also when the server drops the coroutine.
    struct Removal {
      core::App& app;
      int64_t id;
      ~Removal() { browserlink::removeSubscriber(app, id); }
    } removal{app_, id};

    co_await conn.write(browserlink::readyEvent(surface_));

    // Declared after the removal, so it is stopped before the subscriber goes.
    asio::steady_timer ticker(conn.executor());
    auto due = std::chrono::steady_clock::now() + keepAlive_;
    std::array<char, 512> scratch;
    for (;;) {
      ticker.expires_at(due);
      // Whichever comes first cancels the others; all three have finished when this
      // resumes, so a command taken in the same instant as a tick is not lost.
      auto [order, takeErr, cmd, tickErr, readErr, readBytes] =
          co_await asio::experimental::make_parallel_group(
              queue->channel().async_receive(asio::deferred), ticker.async_wait(asio::deferred),
              conn.socket().async_read_some(asio::buffer(scratch), asio::deferred))
              .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
      (void)order;
      (void)readBytes;
      if (!takeErr) co_await conn.write(browserlink::commandEvent(cmd));
      if (!tickErr) {
        co_await conn.write(std::string(browserlink::kKeepAliveComment));
        // Ticks that fell due during a slow write are merged into one.
        due += keepAlive_;
        const auto now = std::chrono::steady_clock::now();
        if (due <= now) due = now + keepAlive_;
      }
      // A browser sends nothing more on this connection: end of file or an error means
      // the tab has gone. Bytes that do arrive are dropped.
      if (readErr && readErr != asio::error::operation_aborted) break;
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
  std::string surface = core::toLower(core::trimSpace(req.queryValue("surface")));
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
