#include "edge/server.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <exception>
#include <future>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/guarded.hpp"
#include "edge/host_port.hpp"
#include "edge/listener.hpp"
#include "edge/session.hpp"

namespace telvo::edge {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct Server::Impl {
  using Executor = asio::io_context::executor_type;

  RouteTable table;
  ServerOptions options;
  // One event loop per I/O thread, each run by its thread alone, so that it takes no locks
  // for its own work; a connection stays on the loop it was accepted for. Declared before
  // everything that uses them, so that they are destroyed last.
  std::vector<std::unique_ptr<asio::io_context>> loops = makeLoops(options.ioThreads);
  asio::io_context& ioc = *loops.front();
  WorkerPool workers;
  WorkerPool urgent;
  std::atomic<bool> shuttingDown{false};
  SessionShared shared{table, workers, urgent, options.headerTimeout, shuttingDown};
  Executor acceptExecutor = ioc.get_executor();
  Listener listener;
  std::vector<std::thread> threads;
  std::promise<void> served;
  std::mutex connsMu;
  std::list<std::weak_ptr<Connection>> conns;
  std::unique_ptr<asio::steady_timer> deadlineTimer;
  std::vector<asio::executor_work_guard<Executor>> work;
  // Connections whose coroutine has not ended; serve() waits for none left after a stop,
  // or for the deadline.
  std::mutex drainMu;
  std::condition_variable drained;
  size_t live = 0;
  bool deadlinePassed = false;

  Impl(RouteTable t, ServerOptions o)
      : table(std::move(t)),
        options(std::move(o)),
        workers(static_cast<size_t>(options.workers), options.startThread,
                static_cast<size_t>(options.maxWaiting)),
        urgent(static_cast<size_t>(options.urgentWorkers), options.startThread,
               static_cast<size_t>(options.maxWaiting)),
        listener(acceptExecutor, options.peerCheck, shuttingDown) {
    for (auto& loop : loops) work.emplace_back(loop->get_executor());
  }

  ~Impl() {
    work.clear();
    for (auto& loop : loops) loop->stop();
    for (auto& t : threads) t.join();
  }

  static std::vector<std::unique_ptr<asio::io_context>> makeLoops(int count) {
    std::vector<std::unique_ptr<asio::io_context>> out;
    for (int i = 0; i < std::max(count, 1); ++i)
      out.push_back(std::make_unique<asio::io_context>(1));
    return out;
  }

  // An error when no I/O thread could be started; the threads started stay until the end,
  // and only their loops get connections.
  base::MaybeError start() {
    try {
      for (auto& loop : loops) threads.emplace_back([&loop = *loop] { runIo(loop); });
    } catch (const std::system_error& e) {
      if (threads.empty()) return base::Error(std::string("cannot start a thread: ") + e.what());
    }
    std::vector<Executor> running;
    for (size_t i = 0; i < threads.size(); ++i) running.push_back(loops[i]->get_executor());
    asio::co_spawn(acceptExecutor,
                   listener.run(std::move(running),
                                [this](tcp::socket socket, Executor loop) {
                                  startConnection(std::move(socket), loop);
                                }),
                   [this](std::exception_ptr e) {
                     if (!e) served.set_value();
                   });
    return std::nullopt;
  }

  // An exception out of a handler that the I/O thread runs (an operation of one
  // connection) is logged, and that connection's coroutine is dropped with it: the thread
  // goes on serving the others.
  static void runIo(asio::io_context& loop) {
    for (bool done = false; !done;)
      core::runGuarded("http: I/O thread", [&] {
        loop.run();
        done = true;
      });
  }

  void startConnection(tcp::socket socket, Executor executor) {
    auto conn = std::make_shared<Connection>(std::move(socket), executor);
    boost::system::error_code ec;
    // Reads may first take what the socket already holds (readHead), and stream writes go
    // straight to it when it has room (EdgeStream): neither may ever block.
    conn->stream.socket().non_blocking(true, ec);
    auto ep = conn->stream.socket().remote_endpoint(ec);
    if (!ec) conn->req.peer = joinHostPort(ep.address().to_string(), ep.port());
    {
      std::lock_guard lock(connsMu);
      std::erase_if(conns, [](const auto& w) { return w.expired(); });
      conns.push_back(conn);
    }
    {
      std::lock_guard lock(drainMu);
      ++live;
    }
    asio::co_spawn(conn->executor, serveConnection(conn, shared), [this](std::exception_ptr) {
      std::lock_guard lock(drainMu);
      if (--live == 0) drained.notify_all();
    });
  }

  // Closes the connections, or only those without a request in flight (decided on each
  // connection's own loop, where that changes).
  void closeConnections(bool idleOnly) {
    std::lock_guard lock(connsMu);
    for (auto& w : conns) {
      auto c = w.lock();
      if (!c) continue;
      asio::post(c->executor, [c, idleOnly] {
        if (idleOnly && c->busy) return;
        boost::system::error_code ignored;
        c->stream.socket().cancel(ignored);
        c->stream.socket().close(ignored);
      });
    }
  }
};

Server::Server(RouteTable routes, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(routes), options)) {}

Server::~Server() = default;

base::MaybeError Server::listen(const std::string& address) {
  if (auto err = impl_->listener.listen(address)) return err;
  if (auto err = impl_->start()) {
    impl_->listener.close();
    return base::Error("listen tcp " + address + ": " + err->message);
  }
  return std::nullopt;
}

unsigned short Server::port() const {
  return impl_->listener.port();
}

void Server::serve() {
  impl_->served.get_future().wait();
  std::unique_lock lock(impl_->drainMu);
  impl_->drained.wait(lock, [this] { return impl_->live == 0 || impl_->deadlinePassed; });
}

void Server::shutdown(std::chrono::milliseconds deadline) {
  if (impl_->shuttingDown.exchange(true)) return;
  asio::post(impl_->acceptExecutor, [this, deadline] {
    impl_->listener.close();
    impl_->closeConnections(true);
    impl_->deadlineTimer = std::make_unique<asio::steady_timer>(impl_->ioc, deadline);
    impl_->deadlineTimer->async_wait([this](boost::system::error_code ec) {
      if (ec) return;
      impl_->closeConnections(false);
      std::lock_guard lock(impl_->drainMu);
      impl_->deadlinePassed = true;
      impl_->drained.notify_all();
    });
  });
}

}  // namespace telvo::edge
