#pragma once
// The hand-off of a handler that may block from a connection's coroutine to a worker pool,
// and back: the coroutine waits without holding its I/O thread.
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <future>
#include <memory>
#include <optional>
#include <utility>

#include "edge/client_watch.hpp"
#include "edge/worker_pool.hpp"

namespace telvo::edge {

// How a hand-off ended: `fn` ran; `abandon` ran instead, since the client had gone before a
// thread took the task up; or the pool refused the task and neither ran.
struct Handoff {
  bool abandoned = false;
  std::optional<PostRefusal> refusal;
};

// Runs `fn` on a worker thread, or `abandon` when the client of `socket` closed its
// connection while the task waited; the coroutine resumes on its own executor afterwards.
template <class F, class G>
boost::asio::awaitable<Handoff> onWorker(WorkerPool& workers, boost::asio::ip::tcp::socket& socket,
                                         F fn, G abandon) {
  namespace asio = boost::asio;
  ClientWatch watch(socket);
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Handoff)>(
      [&workers, &fn, &abandon, &watch](auto handler) {
        auto ex = asio::get_associated_executor(handler);
        using Handler = decltype(handler);
        auto owner = std::make_shared<Handler>(std::move(handler));
        const auto resume = [ex, owner](Handoff outcome) {
          asio::post(ex, [owner, outcome = std::move(outcome)]() mutable {
            std::move (*owner)(std::move(outcome));
          });
        };
        auto refusal = workers.post(std::packaged_task<void()>([&fn, &abandon, &watch, resume] {
          // Once started, an action is carried out whatever its client does.
          const bool gone = watch.gone();
          if (gone) {
            abandon();
          } else {
            fn();
          }
          resume(Handoff{gone, std::nullopt});
        }));
        if (refusal) resume(Handoff{false, std::move(refusal)});
      },
      asio::use_awaitable);
}

}  // namespace telvo::edge
