#include "localapi/server.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <future>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "localapi/guards.hpp"
#include "localapi/json_io.hpp"
#include "localapi/stream.hpp"
#include "localapi/worker_pool.hpp"
#include "platform/platform.hpp"

namespace telvo::localapi {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
constexpr size_t kMaxHeaderBytes = 1 << 20;

std::string peerText(const tcp::endpoint& ep) {
  auto addr = ep.address();
  std::string host = addr.to_string();
  if (addr.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(ep.port());
}

// Splits the request target into the decoded path and the raw query; false when it is
// not a usable target.
bool splitTarget(std::string_view target, std::string& path, std::string& rawQuery) {
  std::string_view raw = target;
  if (raw.empty()) return false;
  if (raw.front() != '/') {
    core::URL u;
    if (core::parseURL(raw, u) || u.scheme.empty() || u.host.empty()) return false;
    auto q = raw.find('?');
    rawQuery = q == std::string_view::npos ? "" : std::string(raw.substr(q + 1));
    return core::percentDecode(u.path.empty() ? "/" : u.path, path);
  }
  auto q = raw.find('?');
  if (q != std::string_view::npos) {
    rawQuery = std::string(raw.substr(q + 1));
    raw = raw.substr(0, q);
  }
  return core::percentDecode(raw, path);
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string cleanPath(const std::string& p) {
  if (p.empty()) return "/";
  std::string in = p.front() == '/' ? p : "/" + p;
  std::vector<std::string_view> parts;
  std::string_view rest(in);
  while (!rest.empty()) {
    auto slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(seg);
  }
  std::string out;
  for (auto seg : parts) {
    out += '/';
    out += seg;
  }
  if (out.empty()) out = "/";
  if (in.back() == '/' && out != "/") out += '/';
  return out;
}

struct Server::Impl {
  struct Conn {
    Conn(tcp::socket s, asio::strand<asio::io_context::executor_type> st)
        : strand(st), stream(std::move(s)) {}
    asio::strand<asio::io_context::executor_type> strand;
    beast::tcp_stream stream;
    std::atomic<bool> idle{false};
  };

  RouteTable table;
  ServerOptions options;
  asio::io_context ioc;
  WorkerPool workers;
  asio::strand<asio::io_context::executor_type> acceptStrand{asio::make_strand(ioc)};
  tcp::acceptor acceptor{acceptStrand};
  std::vector<std::thread> threads;
  std::promise<void> served;
  std::atomic<bool> shuttingDown{false};
  std::mutex connsMu;
  std::list<std::weak_ptr<Conn>> conns;
  std::unique_ptr<asio::steady_timer> deadlineTimer;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;

  Impl(RouteTable t, ServerOptions o)
      : table(std::move(t)), options(o), workers(static_cast<size_t>(o.workers)) {
    work.emplace(ioc.get_executor());
  }

  ~Impl() {
    work.reset();
    ioc.stop();
    for (auto& t : threads) t.join();
  }

  void start() {
    asio::co_spawn(acceptStrand, acceptLoop(), asio::detached);
    for (int i = 0; i < options.ioThreads; ++i) threads.emplace_back([this] { ioc.run(); });
  }

  asio::awaitable<void> acceptLoop() {
    asio::steady_timer pause(acceptStrand);
    auto backoff = std::chrono::milliseconds(0);
    for (;;) {
      // Each connection lives on a strand of its own, its socket included.
      auto strand = asio::make_strand(ioc);
      auto [ec, socket] = co_await acceptor.async_accept(strand, kNoThrow);
      if (ec) {
        if (!acceptor.is_open() || shuttingDown) break;
        // A failed accept (for example too many open files) does not end serving, but the
        // pending connection stays ready: wait a growing while instead of spinning.
        backoff =
            std::clamp(backoff * 2, std::chrono::milliseconds(5), std::chrono::milliseconds(1000));
        pause.expires_after(backoff);
        co_await pause.async_wait(kNoThrow);
        continue;
      }
      backoff = std::chrono::milliseconds(0);
      auto conn = std::make_shared<Conn>(tcp::socket(std::move(socket)), strand);
      {
        std::lock_guard lock(connsMu);
        std::erase_if(conns, [](const auto& w) { return w.expired(); });
        conns.push_back(conn);
      }
      asio::co_spawn(conn->strand, session(conn), asio::detached);
    }
    served.set_value();
  }

  // Runs `fn` on a worker thread; the coroutine resumes on its own executor afterwards.
  template <class F>
  asio::awaitable<void> onWorker(F fn) {
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
        [this, &fn](auto handler) {
          auto ex = asio::get_associated_executor(handler);
          workers.post(
              std::packaged_task<void()>([&fn, ex, handler = std::move(handler)]() mutable {
                fn();
                asio::post(ex, std::move(handler));
              }));
        },
        asio::use_awaitable);
  }

  static void runHandler(const Route& route, const Request& req, Reply& reply) {
    try {
      route.handle(req, reply);
    } catch (const std::exception& e) {
      core::logLine(std::string("http: panic serving ") + req.peer + ": " + e.what());
      reply = Reply{};
      plainError(reply, 500, "internal server error");
    }
  }

  asio::awaitable<void> writeSimple(Conn& conn, http::status status, unsigned version,
                                    std::string body) {
    http::response<http::string_body> res{status, version};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.keep_alive(false);
    res.body() = std::move(body);
    res.prepare_payload();
    co_await http::async_write(conn.stream, res, kNoThrow);
  }

  // Lends the connection to a streaming body. HTTP/1.1 bodies go out chunked; an
  // HTTP/1.0 peer gets the bytes as they are, ended by the close.
  class EdgeStream final : public StreamConn {
   public:
    EdgeStream(Conn& conn, unsigned version, const Reply& head)
        : conn_(conn), version_(version), head_(head) {}

    asio::any_io_executor executor() override { return conn_.strand; }
    tcp::socket& socket() override { return conn_.stream.socket(); }

    asio::awaitable<void> write(std::string piece) override {
      auto& sock = conn_.stream.socket();
      if (!headSent_) {
        headSent_ = true;
        // Each piece is an event that the browser should see at once.
        boost::system::error_code ignored;
        sock.set_option(tcp::no_delay(true), ignored);
        http::response<http::empty_body> res{static_cast<http::status>(head_.status), version_};
        for (const auto& [k, v] : head_.headers) res.insert(k, v);
        if (version_ >= 11) res.chunked(true);
        http::response_serializer<http::empty_body> sr{res};
        co_await http::async_write_header(sock, sr, kNoThrow);
      }
      if (piece.empty()) co_return;  // an empty chunk would end the body
      if (version_ >= 11) {
        co_await asio::async_write(sock, http::make_chunk(asio::buffer(piece)), kNoThrow);
      } else {
        co_await asio::async_write(sock, asio::buffer(piece), kNoThrow);
      }
    }

   private:
    Conn& conn_;
    unsigned version_;
    const Reply& head_;
    bool headSent_ = false;
  };

  asio::awaitable<void> session(std::shared_ptr<Conn> conn) {
    beast::flat_buffer buffer;
    std::string peer;
    {
      boost::system::error_code ec;
      auto ep = conn->stream.socket().remote_endpoint(ec);
      if (!ec) peer = peerText(ep);
    }
    for (bool first = true;; first = false) {
      if (!first && buffer.size() == 0) {
        // Idle keep-alive connections wait without a time limit for the next request.
        conn->idle = true;
        if (shuttingDown) break;
        auto [ec] = co_await conn->stream.socket().async_wait(tcp::socket::wait_read, kNoThrow);
        conn->idle = false;
        if (ec || shuttingDown) break;
      }
      http::request_parser<http::buffer_body> parser;
      parser.header_limit(kMaxHeaderBytes);
      parser.body_limit(boost::none);  // bounded below, without draining
      conn->stream.expires_after(options.headerTimeout);
      auto [ec, n] = co_await http::async_read_header(conn->stream, buffer, parser, kNoThrow);
      conn->stream.expires_never();
      if (ec) {
        if (ec == http::error::header_limit) {
          co_await writeSimple(*conn, http::status::request_header_fields_too_large, 11,
                               "431 Request Header Fields Too Large");
        } else if (ec != http::error::end_of_stream && ec != beast::error::timeout &&
                   ec != asio::error::eof && ec != asio::error::connection_reset &&
                   ec != asio::error::operation_aborted) {
          co_await writeSimple(*conn, http::status::bad_request, 11, "400 Bad Request");
        }
        break;
      }
      auto& head = parser.get();
      Request req;
      req.method = std::string(head.method_string());
      req.target = std::string(head.target());
      req.peer = peer;
      for (const auto& f : head)
        req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      if (!splitTarget(req.target, req.path, req.rawQuery)) {
        co_await writeSimple(*conn, http::status::bad_request, head.version(), "400 Bad Request");
        break;
      }

      if (beast::iequals(head[http::field::expect], "100-continue") && !parser.is_done()) {
        http::response<http::empty_body> cont{http::status::continue_, head.version()};
        auto [wec, wn] = co_await http::async_write(conn->stream, cont, kNoThrow);
        if (wec) break;
      }

      // Read at most one byte more than the limit, so a longer body is known to be longer.
      bool truncated = false;
      // Allocated only while a body is read, so that the many idle and streaming connections
      // do not each carry the buffer in their coroutine frame.
      constexpr size_t kChunk = 16384;
      std::unique_ptr<char[]> chunk;
      if (!parser.is_done()) chunk = std::make_unique<char[]>(kChunk);
      while (!parser.is_done()) {
        parser.get().body().data = chunk.get();
        parser.get().body().size = kChunk;
        auto [rec, rn] = co_await http::async_read(conn->stream, buffer, parser, kNoThrow);
        if (rec == http::error::need_buffer) rec = {};
        if (rec) {
          if (rec != asio::error::eof && rec != asio::error::connection_reset &&
              rec != http::error::partial_message)
            co_await writeSimple(*conn, http::status::bad_request, head.version(),
                                 "400 Bad Request");
          co_return;
        }
        req.body.append(chunk.get(), kChunk - parser.get().body().size);
        if (req.body.size() > kMaxBodyBytes) {
          truncated = true;
          req.body.resize(kMaxBodyBytes);
          break;
        }
      }

      Reply reply;
      std::string cleaned = cleanPath(req.path);
      if (cleaned != req.path) {
        std::string location = core::pathEscape(cleaned);
        if (!req.rawQuery.empty()) location += "?" + req.rawQuery;
        reply.set("Location", location);
        if (req.method == "GET" || req.method == "HEAD") {
          reply.set("Content-Type", "text/html; charset=utf-8");
          reply.body = "<a href=\"" + htmlEscape(location) + "\">Moved Permanently</a>.\n\n";
        }
        reply.status = 301;
      } else {
        const Route& route = table.match(req.path);
        if (route.exec == Exec::Worker) {
          co_await onWorker([&] { runHandler(route, req, reply); });
        } else {
          runHandler(route, req, reply);
        }
      }

      if (reply.stream) {
        // The stream keeps the connection until the peer goes; it ends the connection.
        EdgeStream out(*conn, head.version(), reply);
        co_await reply.stream->run(out);
        break;
      }

      http::response<http::string_body> res{static_cast<http::status>(reply.status),
                                            head.version()};
      for (auto& [k, v] : reply.headers) res.insert(k, v);
      const bool keepAlive = head.keep_alive() && !truncated && !shuttingDown;
      res.keep_alive(keepAlive);
      if (req.method == "HEAD") {
        if (reply.status != 204 && reply.status != 304) res.content_length(reply.body.size());
      } else {
        res.body() = std::move(reply.body);
        res.prepare_payload();
      }
      auto [wec, wn] = co_await http::async_write(conn->stream, res, kNoThrow);
      if (wec || !keepAlive) break;
    }
    boost::system::error_code ignored;
    conn->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    conn->stream.socket().close(ignored);
  }

  void closeConnections(bool idleOnly) {
    std::lock_guard lock(connsMu);
    for (auto& w : conns) {
      auto c = w.lock();
      if (!c || (idleOnly && !c->idle)) continue;
      asio::post(c->strand, [c] {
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

core::MaybeError Server::listen(const std::string& address) {
  const auto fail = [&](const std::string& what) {
    return core::Error("listen tcp " + address + ": " + what);
  };
  std::string host, port;
  if (!address.empty() && address.front() == '[') {
    auto close = address.find("]:");
    if (close == std::string::npos)
      return core::Error("listen tcp: address " + address + ": missing port in address");
    host = address.substr(1, close - 1);
    port = address.substr(close + 2);
  } else {
    auto colon = address.rfind(':');
    if (colon == std::string::npos)
      return core::Error("listen tcp: address " + address + ": missing port in address");
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
    if (host.find(':') != std::string::npos)
      return core::Error("listen tcp: address " + address + ": too many colons in address");
  }
  boost::system::error_code ec;
  tcp::endpoint endpoint;
  if (host.empty()) {
    endpoint = tcp::endpoint(tcp::v6(), 0);
  } else {
    tcp::resolver resolver(impl_->ioc);
    auto results = resolver.resolve(host, "0", tcp::resolver::passive, ec);
    if (ec || results.empty()) return core::Error("listen tcp: lookup " + host + ": no such host");
    endpoint = results.begin()->endpoint();
  }
  unsigned long portNumber = 0;
  if (port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos ||
      (portNumber = std::stoul(port)) > 65535)
    return core::Error("listen tcp: address " + address + ": invalid port");
  endpoint.port(static_cast<unsigned short>(portNumber));

  auto& acc = impl_->acceptor;
  acc.open(endpoint.protocol(), ec);
  if (ec) return fail("socket: " + ec.message());
  if (host.empty()) acc.set_option(asio::ip::v6_only(false), ec);
  acc.set_option(platform::ListenAddressOption(), ec);
  acc.bind(endpoint, ec);
  if (ec) {
    acc.close();
    return fail("bind: " + ec.message());
  }
  acc.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    acc.close();
    return fail("listen: " + ec.message());
  }
  impl_->start();
  return std::nullopt;
}

unsigned short Server::port() const {
  return impl_->acceptor.local_endpoint().port();
}

void Server::serve() {
  impl_->served.get_future().wait();
}

void Server::shutdown(std::chrono::milliseconds deadline) {
  if (impl_->shuttingDown.exchange(true)) return;
  asio::post(impl_->acceptStrand, [this, deadline] {
    boost::system::error_code ignored;
    impl_->acceptor.close(ignored);
    impl_->closeConnections(true);
    impl_->deadlineTimer = std::make_unique<asio::steady_timer>(impl_->ioc, deadline);
    impl_->deadlineTimer->async_wait([this](boost::system::error_code ec) {
      if (!ec) impl_->closeConnections(false);
    });
  });
}

}  // namespace telvo::localapi
