#pragma once
// The hand-off of a handler that may block from a connection's coroutine to the worker pool,
// and back: the coroutine waits without holding its I/O thread.
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <future>
#include <memory>
#include <utility>

#include "base/error.hpp"
#include "edge/worker_pool.hpp"

namespace telvo::edge {

// Runs `fn` on a worker thread; the coroutine resumes on its own executor afterwards. An
// error, and `fn` not run, when no worker thread could be started.
template <class F>
boost::asio::awaitable<base::MaybeError> onWorker(WorkerPool& workers, F fn) {
  namespace asio = boost::asio;
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(base::MaybeError)>(
      [&workers, &fn](auto handler) {
        auto ex = asio::get_associated_executor(handler);
        using Handler = decltype(handler);
        auto owner = std::make_shared<Handler>(std::move(handler));
        const auto resume = [ex, owner](base::MaybeError outcome) {
          asio::post(ex, [owner, outcome = std::move(outcome)]() mutable {
            std::move (*owner)(std::move(outcome));
          });
        };
        auto err = workers.post(std::packaged_task<void()>([&fn, resume] {
          fn();
          resume(std::nullopt);
        }));
        if (err) resume(std::move(err));
      },
      asio::use_awaitable);
}

}  // namespace telvo::edge
