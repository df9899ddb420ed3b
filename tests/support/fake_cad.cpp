#include "support/fake_cad.hpp"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace telvo::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

std::string pathOf(const std::string& target) {
  return target.substr(0, target.find('?'));
}
}  // namespace

std::string RecordedRequest::header(const std::string& name) const {
  const std::string* value = findHeader(headers, name);
  return value ? *value : std::string();
}

bool RecordedRequest::has(const std::string& name) const {
  return findHeader(headers, name) != nullptr;
}

struct FakeCAD::Impl {
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::thread thread;
  mutable std::mutex mu;
  mutable std::condition_variable arrived;
  std::map<std::pair<std::string, std::string>, FakeAnswer> answers;
  std::vector<RecordedRequest> recorded;
  bool held = false;
  std::condition_variable released;
  std::atomic<size_t> accepted{0};
  unsigned short port = 0;

  asio::awaitable<void> acceptLoop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kNoThrow);
      if (ec) {
        if (!acceptor.is_open()) co_return;
        continue;
      }
      ++accepted;
      asio::co_spawn(ioc, serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(64 << 20);
      auto [ec, n] = co_await http::async_read(socket, buffer, parser, kNoThrow);
      if (ec) break;
      auto& req = parser.get();
      RecordedRequest rec;
      rec.method = std::string(req.method_string());
      rec.target = std::string(req.target());
      for (const auto& f : req)
        rec.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      rec.body = req.body();
      FakeAnswer answer{404, "", std::chrono::milliseconds(0), {}};
      {
        std::lock_guard lock(mu);
        auto it = answers.find({rec.method, pathOf(rec.target)});
        if (it != answers.end()) answer = it->second;
        recorded.push_back(std::move(rec));
      }
      arrived.notify_all();
      // The loop's one thread waits here: nothing else is served until the release.
      {
        std::unique_lock lock(mu);
        released.wait(lock, [this] { return !held; });
      }
      if (answer.delay.count() > 0) {
        asio::steady_timer timer(ioc, answer.delay);
        co_await timer.async_wait(kNoThrow);
      }
      http::response<http::string_body> res{static_cast<http::status>(answer.status),
                                            req.version()};
      for (const auto& [k, v] : answer.headers) res.insert(k, v);
      res.keep_alive(req.keep_alive());
      res.body() = std::move(answer.body);
      res.prepare_payload();
      http::response_serializer<http::string_body> sr{res};
      if (answer.bodyDelay.count() > 0) {
        auto [hec, hn] = co_await http::async_write_header(socket, sr, kNoThrow);
        if (hec) break;
        asio::steady_timer timer(ioc, answer.bodyDelay);
        co_await timer.async_wait(kNoThrow);
      }
      auto [wec, wn] = co_await http::async_write(socket, sr, kNoThrow);
      if (wec || !res.keep_alive()) break;
    }
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
  }
};

FakeCAD::FakeCAD() : impl_(std::make_unique<Impl>()) {
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->ioc, impl_->acceptLoop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->ioc.run(); });
}

FakeCAD::~FakeCAD() {
  // Pending answers are dropped: their connections close with the io_context.
  release();
  impl_->ioc.stop();
  impl_->thread.join();
}

void FakeCAD::on(const std::string& method, const std::string& path, FakeAnswer answer) {
  std::lock_guard lock(impl_->mu);
  impl_->answers[{method, path}] = std::move(answer);
}

void FakeCAD::onSync(const std::string& units, const std::string& assignments,
                     const std::string& definitions, const std::string& activity,
                     const std::string& unitID) {
  on("GET", "/v1/me/units", {200, units});
  on("GET", "/v1/me/assignments", {200, assignments});
  on("GET", "/v1/dispatch/activity-definitions", {200, definitions});
  on("GET", "/v1/me/units/" + unitID + "/activity", {200, activity});
}

void FakeCAD::hold() {
  std::lock_guard lock(impl_->mu);
  impl_->held = true;
}

void FakeCAD::release() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->held = false;
  }
  impl_->released.notify_all();
}

std::vector<RecordedRequest> FakeCAD::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->recorded;
}

std::vector<RecordedRequest> FakeCAD::requestsTo(const std::string& path) const {
  std::vector<RecordedRequest> out;
  for (auto& r : requests())
    if (pathOf(r.target) == path) out.push_back(r);
  return out;
}

void FakeCAD::clearRequests() {
  std::lock_guard lock(impl_->mu);
  impl_->recorded.clear();
}

bool FakeCAD::waitForRequests(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  return impl_->arrived.wait_for(lock, limit, [&] { return impl_->recorded.size() >= count; });
}

size_t FakeCAD::connections() const {
  return impl_->accepted;
}

unsigned short FakeCAD::port() const {
  return impl_->port;
}

std::string FakeCAD::baseURL() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

}  // namespace telvo::testing
