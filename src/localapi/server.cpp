#include "localapi/server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <condition_variable>
#include <future>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "core/guarded.hpp"
#include "core/log.hpp"
#include "core/url.hpp"
#include "localapi/guards.hpp"
#include "localapi/json_reply.hpp"
#include "localapi/peer_gate.hpp"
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
// One header field, its name or its value; a longer one is answered with 431.
constexpr size_t kMaxFieldBytes = 64 << 10;
// A connection's read buffer grown past this by a large header is given back when idle.
constexpr size_t kKeptBufferBytes = 64 << 10;
// After a reply that left part of the request unread, what is still dropped before the
// close: enough for a client that sends its whole body before it reads the reply.
constexpr size_t kLingerBytes = 4 << 20;
constexpr auto kLingerTime = std::chrono::seconds(1);
// The framing of one chunked body (size lines, extensions, trailer fields) beside its data:
// as much as a header may take.
constexpr uint64_t kMaxFramingBytes = kMaxHeaderBytes;
// What one read of a body asks the socket for.
constexpr size_t kReadBytes = 64 << 10;
// Connections taken from the backlog at once, and checked together.
constexpr size_t kAcceptBatch = 64;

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
    return base::percentDecode(u.path.empty() ? "/" : u.path, path);
  }
  auto q = raw.find('?');
  if (q != std::string_view::npos) {
    rawQuery = std::string(raw.substr(q + 1));
    raw = raw.substr(0, q);
  }
  return base::percentDecode(raw, path);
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

// Parses one request straight into a Request: the head into its fields, the body into
// `body` up to the limit. Beast's own parser keeps the fields in a table that throws on a
// field over 64 KiB, out of the I/O thread; this one answers such a field with
// header_limit, and it holds no second copy of the head.
class RequestParser final : public http::basic_parser<true> {
 public:
  explicit RequestParser(Request& req) : req_(req) {
    header_limit(kMaxHeaderBytes);
    body_limit(boost::none);  // bounded in take(), without draining
  }

  unsigned version() const { return version_; }
  // The body went on past the limit; `body` holds its first MiB.
  bool bodyCut() const { return cut_; }
  // The head has a Transfer-Encoding field (chunked() tells whether it ends in chunked).
  bool transferEncoded() const { return transferEncoded_; }
  // Body bytes handed over so far, kept or not.
  uint64_t dataBytes() const { return data_; }

 private:
  void on_request_impl(http::verb, beast::string_view method, beast::string_view target,
                       int version, beast::error_code&) override {
    req_.method.assign(method.data(), method.size());
    req_.target.assign(target.data(), target.size());
    version_ = static_cast<unsigned>(version);
  }
  void on_response_impl(int, beast::string_view, int, beast::error_code&) override {}
  void on_field_impl(http::field field, beast::string_view name, beast::string_view value,
                     beast::error_code& ec) override {
    if (name.size() > kMaxFieldBytes || value.size() > kMaxFieldBytes) {
      ec = http::error::header_limit;
      return;
    }
    // Trailer fields are framing: read and dropped, never taken for header fields.
    if (headerDone_) return;
    if (field == http::field::transfer_encoding) transferEncoded_ = true;
    req_.headers.emplace_back(std::string(name.data(), name.size()),
                              std::string(value.data(), value.size()));
  }
  void on_header_impl(beast::error_code&) override { headerDone_ = true; }
  void on_body_init_impl(const boost::optional<std::uint64_t>& length,
                         beast::error_code&) override {
    if (length)
      req_.body.reserve(static_cast<size_t>(std::min<std::uint64_t>(*length, kMaxBodyBytes)));
  }
  size_t on_body_impl(beast::string_view piece, beast::error_code& ec) override {
    return take(piece, ec);
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
  size_t on_chunk_body_impl(std::uint64_t, beast::string_view piece,
                            beast::error_code& ec) override {
    return take(piece, ec);
  }
  void on_finish_impl(beast::error_code&) override {}

  // Keeps at most the first MiB. The string grows by doubling up to the limit and no
  // further, so a body that streams in never holds more than the limit needs.
  size_t take(beast::string_view piece, beast::error_code& ec) {
    std::string& body = req_.body;
    const size_t room = kMaxBodyBytes - body.size();
    const size_t n = std::min(piece.size(), room);
    if (body.size() + n > body.capacity())
      body.reserve(std::min(std::max(body.size() + n, 2 * body.capacity()), kMaxBodyBytes));
    body.append(piece.data(), n);
    data_ += n;
    if (piece.size() > room) {
      cut_ = true;
      ec = http::error::body_limit;
    }
    return n;
  }

  Request& req_;
  unsigned version_ = 11;
  bool cut_ = false;
  bool headerDone_ = false;
  bool transferEncoded_ = false;
  uint64_t data_ = 0;
};

// The status line and header fields of a reply, as Beast's serializer writes them: the
// reply's own fields in order, then Connection where the version needs it, then the length.
void appendHead(std::string& out, unsigned version, const Reply& reply) {
  out += version >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  out += std::to_string(reply.status);
  out += ' ';
  const auto reason = http::obsolete_reason(static_cast<http::status>(reply.status));
  out.append(reason.data(), reason.size());
  out += "\r\n";
  for (const auto& [name, value] : reply.headers) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
}

// A body is not allowed with these statuses, nor a length.
bool statusHasNoBody(int status) {
  return status / 100 == 1 || status == 204 || status == 304;
}

// The head of a reply with a known length, up to the blank line that ends it.
void appendReplyHead(std::string& out, unsigned version, bool keepAlive, const Reply& reply) {
  appendHead(out, version, reply);
  if (version >= 11 && !keepAlive) out += "Connection: close\r\n";
  if (version < 11 && keepAlive) out += "Connection: keep-alive\r\n";
  if (!statusHasNoBody(reply.status)) {
    out += "Content-Length: ";
    out += std::to_string(reply.bodyText().size());
    out += "\r\n";
  }
  out += "\r\n";
}

// The path is already in the form cleanPath gives it, checked without building it.
bool isCleanPath(std::string_view p) {
  if (p.empty() || p.front() != '/') return false;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '/') continue;
    std::string_view rest = p.substr(i + 1);
    if (rest.starts_with('/') && i + 1 < p.size()) return false;
    if (rest == "." || rest == ".." || rest.starts_with("./") || rest.starts_with("../"))
      return false;
  }
  return true;
}

// A permanent redirect to the cleaned path, keeping the query.
void redirectReply(const Request& req, const std::string& cleaned, Reply& reply) {
  std::string location = base::pathEscape(cleaned);
  if (!req.rawQuery.empty()) location += "?" + req.rawQuery;
  reply.set("Location", location);
  if (req.method == "GET" || req.method == "HEAD") {
    reply.set("Content-Type", "text/html; charset=utf-8");
    reply.body = "<a href=\"" + htmlEscape(location) + "\">Moved Permanently</a>.\n\n";
  }
  reply.status = 301;
}

// Empties a request for the next one on the same connection, keeping the peer. A body
// buffer is given back rather than kept for the connection's whole life.
void resetRequest(Request& req) {
  req.method.clear();
  req.target.clear();
  req.path.clear();
  req.rawQuery.clear();
  req.headers.clear();
  std::string().swap(req.body);
}

// What another account's connection is sent, at once and in one write, before it is closed
// unread: its client learns why.
const std::string& refusalBytes() {
  static const std::string bytes = [] {
    Reply reply;
    plainError(reply, 403, "another user's connection");
    std::string out;
    appendReplyHead(out, 11, false, reply);
    out += reply.bodyText();
    return out;
  }();
  return bytes;
}

}  // namespace

std::string wholeReply(const Reply& reply) {
  std::string out;
  appendReplyHead(out, 11, true, reply);
  if (!statusHasNoBody(reply.status)) out += reply.bodyText();
  return out;
}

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
  // Where a connection runs: the event loop of one I/O thread.
  using Executor = asio::io_context::executor_type;

  // One accepted connection. Its coroutine owns it; the server keeps a weak reference.
  struct Connection {
    Connection(tcp::socket s, Executor ex) : executor(ex), stream(std::move(s)) {}
    Executor executor;
    beast::tcp_stream stream;
    // A request is in flight: its handler has started (it may have acted, on the CAD service
    // for one) and its reply is not yet written. A stop lets it be answered; any other
    // connection, a request still being read included, it closes at once. Used on the
    // connection's own loop only.
    bool busy = false;
    // Reused by every request on the connection.
    beast::flat_buffer buffer;
    Request req;
    std::string head;

    void close() {
      boost::system::error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      stream.socket().close(ignored);
    }
  };

  // How reading a request's body ended.
  enum class Body { Complete, Cut, Failed };

  RouteTable table;
  ServerOptions options;
  // One event loop per I/O thread, each run by its thread alone, so that it takes no locks
  // for its own work; a connection stays on the loop it was accepted for. Declared before
  // everything that uses them, so that they are destroyed last.
  std::vector<std::unique_ptr<asio::io_context>> loops = makeLoops(options.ioThreads);
  asio::io_context& ioc = *loops.front();
  WorkerPool workers;
  Executor acceptExecutor = ioc.get_executor();
  tcp::acceptor acceptor{acceptExecutor};
  // The loops that have a thread; accepted connections go to them in turn.
  size_t runningLoops = 0;
  size_t nextLoop_ = 0;
  std::vector<std::thread> threads;
  std::promise<void> served;
  std::atomic<bool> shuttingDown{false};
  std::mutex connsMu;
  std::list<std::weak_ptr<Connection>> conns;
  std::unique_ptr<asio::steady_timer> deadlineTimer;
  std::vector<asio::executor_work_guard<Executor>> work;
  // Used by the accept loop alone.
  PeerGate gate;
  asio::steady_timer refusalCount{acceptExecutor};
  bool refusalCountArmed = false;
  // Connections whose coroutine has not ended; serve() waits for none left after a stop,
  // or for the deadline.
  std::mutex drainMu;
  std::condition_variable drained;
  size_t live = 0;
  bool deadlinePassed = false;

  Impl(RouteTable t, ServerOptions o)
      : table(std::move(t)),
        options(std::move(o)),
        workers(static_cast<size_t>(options.workers), options.startThread),
        gate(options.peerCheck) {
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
    // Set before accepting begins; the accept loop only reads it.
    runningLoops = threads.size();
    asio::co_spawn(acceptExecutor, acceptLoop(), asio::detached);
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

  asio::awaitable<void> acceptLoop() {
    asio::steady_timer pause(acceptExecutor);
    auto backoff = std::chrono::milliseconds(0);
    std::vector<std::pair<tcp::socket, Executor>> batch;
    for (;;) {
      // The connection, its socket included, lives on the next loop in turn.
      Executor executor = nextLoop();
      auto [ec, socket] = co_await acceptor.async_accept(executor, kNoThrow);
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
      batch.emplace_back(std::move(socket), executor);
      // The rest of a burst joins it, so that one lookup of owners serves them all.
      while (batch.size() < kAcceptBatch) {
        executor = nextLoop();
        boost::system::error_code more;
        tcp::socket next(acceptor.accept(executor, more));
        if (more) break;
        batch.emplace_back(std::move(next), executor);
      }
      core::runGuarded("http: accept", [&] { admit(batch); });
      batch.clear();
    }
    served.set_value();
  }

  Executor nextLoop() { return loops[nextLoop_++ % runningLoops]->get_executor(); }

  // Serves the connections whose peer belongs to this account and refuses the others, which
  // are closed before anything of them is read.
  void admit(std::vector<std::pair<tcp::socket, Executor>>& batch) {
    std::vector<ConnectionEnds> ends;
    std::vector<size_t> asked;  // the batch's index of each entry of `ends`
    for (size_t i = 0; i < batch.size(); ++i) {
      boost::system::error_code localError, peerError;
      const auto local = batch[i].first.local_endpoint(localError);
      const auto peer = batch[i].first.remote_endpoint(peerError);
      // A peer that has already reset its connection is dropped without a word.
      if (localError || peerError) continue;
      ends.push_back(
          {local.address().to_string(), local.port(), peer.address().to_string(), peer.port()});
      asked.push_back(i);
    }
    const std::vector<bool> allowed = gate.admit(ends);
    for (size_t k = 0; k < asked.size(); ++k) {
      auto& [socket, executor] = batch[asked[k]];
      if (allowed[k]) {
        startConnection(std::move(socket), executor);
        continue;
      }
      boost::system::error_code ignored;
      socket.non_blocking(true, ignored);
      // A new connection's send buffer has room for these few bytes: this never waits.
      socket.write_some(asio::buffer(refusalBytes()), ignored);
      socket.close(ignored);
    }
    if (!refusalCountArmed) armRefusalCount(gate.flushLog());
  }

  // The count of refusals left out of the log is written when its period ends, also when no
  // refusal comes after it.
  void armRefusalCount(std::optional<RefusalLog::Clock::time_point> due) {
    if (!due) return;
    refusalCountArmed = true;
    refusalCount.expires_at(*due);
    refusalCount.async_wait([this](boost::system::error_code ec) {
      refusalCountArmed = false;
      if (!ec) core::runGuarded("http: refusal log", [&] { armRefusalCount(gate.flushLog()); });
    });
  }

  void startConnection(tcp::socket socket, Executor executor) {
    auto conn = std::make_shared<Connection>(std::move(socket), executor);
    boost::system::error_code ec;
    // Reads may first take what the socket already holds (readHead), and stream writes go
    // straight to it when it has room (sendNow): neither may ever block.
    conn->stream.socket().non_blocking(true, ec);
    auto ep = conn->stream.socket().remote_endpoint(ec);
    if (!ec) conn->req.peer = peerText(ep);
    {
      std::lock_guard lock(connsMu);
      std::erase_if(conns, [](const auto& w) { return w.expired(); });
      conns.push_back(conn);
    }
    {
      std::lock_guard lock(drainMu);
      ++live;
    }
    asio::co_spawn(conn->executor, serveConnection(conn), [this](std::exception_ptr) {
      std::lock_guard lock(drainMu);
      if (--live == 0) drained.notify_all();
    });
  }

  // One connection, request after request, until either side ends it.
  asio::awaitable<void> serveConnection(std::shared_ptr<Connection> owned) {
    Connection& conn = *owned;
    bool unread = false;  // the connection ends with part of a request not read
    try {
      for (bool first = true;; first = false) {
        conn.busy = false;
        // The last request's body goes before the wait: an idle connection holds none.
        resetRequest(conn.req);
        if (!first && !co_await awaitNextRequest(conn)) break;
        RequestParser parser(conn.req);
        unread = true;
        if (!co_await readHead(conn, parser)) break;
        const unsigned version = parser.version();
        Reply reply;
        if (!isCleanPath(conn.req.path)) {
          // A redirect needs no body: one that was announced ends the connection instead.
          redirectReply(conn.req, cleanPath(conn.req.path), reply);
          unread = !parser.is_done();
          const bool keepAlive = !unread && parser.keep_alive() && !shuttingDown;
          if (!co_await writeReply(conn, reply, version, keepAlive) || !keepAlive) break;
          continue;
        }
        // The loopback and Host checks before the body: a refused peer costs none.
        if (!admitHead(*table.app, conn.req, reply)) {
          co_await writeReply(conn, reply, version, false);
          break;
        }
        if (!co_await sendContinue(conn, parser)) break;
        const Body body = co_await readBody(conn, parser);
        if (body == Body::Failed) break;
        unread = body == Body::Cut;
        conn.busy = true;
        co_await dispatch(conn, reply);
        if (reply.stream) {
          conn.busy = false;
          // A stop closes event streams: one that would start after it does not.
          if (shuttingDown) break;
          // The stream keeps the connection until the peer goes; it ends the connection.
          co_await streamReply(conn, reply, version);
          break;
        }
        const bool keepAlive = parser.keep_alive() && !unread && !shuttingDown;
        if (!co_await writeReply(conn, reply, version, keepAlive) || !keepAlive) break;
      }
      conn.busy = false;
      resetRequest(conn.req);
      if (unread) co_await dropUnread(conn);
    } catch (const std::exception& e) {
      core::logLine("http: connection from " + conn.req.peer + " dropped: " + e.what());
    } catch (...) {
      core::logLine("http: connection from " + conn.req.peer + " dropped: unknown exception");
    }
    conn.close();
  }

  // Closing with request bytes still unread would reset the connection, and the peer could
  // lose the reply: the sending side is shut first, and what still comes is dropped for a
  // short while and up to a bounded amount, never kept.
  asio::awaitable<void> dropUnread(Connection& conn) {
    boost::system::error_code ignored;
    conn.stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    conn.buffer.clear();
    conn.stream.expires_after(kLingerTime);
    for (size_t dropped = 0; dropped < kLingerBytes;) {
      auto space = conn.buffer.prepare(16384);
      auto [ec, n] = co_await conn.stream.async_read_some(space, kNoThrow);
      if (ec) break;
      dropped += n;
    }
    conn.stream.expires_never();
  }

  // Idle keep-alive connections wait without a time limit for the next request. False when
  // the connection is to end instead.
  asio::awaitable<bool> awaitNextRequest(Connection& conn) {
    // A large header may have grown the buffer; an idle connection need not keep it.
    if (conn.buffer.size() == 0 && conn.buffer.capacity() > kKeptBufferBytes)
      conn.buffer.shrink_to_fit();
    if (conn.buffer.size() > 0) co_return true;  // pipelined: the next request is here
    if (shuttingDown) co_return false;
    auto [ec] = co_await conn.stream.socket().async_wait(tcp::socket::wait_read, kNoThrow);
    co_return !ec && !shuttingDown;
  }

  // Reads the request line and header fields, within the header time limit. Refuses what
  // cannot be served (431, 400); false when the connection is to end.
  asio::awaitable<bool> readHead(Connection& conn, RequestParser& parser) {
    // A keep-alive request has usually arrived whole by now: read from what the socket
    // holds without waiting, and arm the time limit only when more is to come.
    boost::system::error_code ec;
    http::read_header(conn.stream.socket(), conn.buffer, parser, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      conn.stream.expires_after(options.headerTimeout);
      std::tie(ec, std::ignore) =
          co_await http::async_read_header(conn.stream, conn.buffer, parser, kNoThrow);
      conn.stream.expires_never();
    }
    Reply refusal;
    if (ec == http::error::header_limit) {
      plainError(refusal, 431, "431 Request Header Fields Too Large");
    } else if (ec) {
      if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
          ec == asio::error::eof || ec == asio::error::connection_reset ||
          ec == asio::error::operation_aborted)
        co_return false;
      plainError(refusal, 400, "400 Bad Request");
    } else if (!splitTarget(conn.req.target, conn.req.path, conn.req.rawQuery)) {
      plainError(refusal, 400, "400 Bad Request");
    } else if (parser.transferEncoded() && (!parser.chunked() || parser.version() < 11)) {
      // A transfer coding that does not end in chunked leaves the body's length unknown, and
      // HTTP/1.0 has none: either way what follows the head could be taken for a request of
      // its own.
      plainError(refusal, 400, "400 Bad Request");
    } else {
      co_return true;
    }
    co_await writeReply(conn, refusal, ec ? 11 : parser.version(), false);
    co_return false;
  }

  // Answers "Expect: 100-continue" before the body is read.
  asio::awaitable<bool> sendContinue(Connection& conn, RequestParser& parser) {
    if (parser.is_done() || !beast::iequals(conn.req.header("Expect"), "100-continue"))
      co_return true;
    conn.head.assign(parser.version() >= 11 ? "HTTP/1.1" : "HTTP/1.0");
    conn.head += " 100 Continue\r\n\r\n";
    auto [ec, n] = co_await asio::async_write(conn.stream, asio::buffer(conn.head), kNoThrow);
    co_return !ec;
  }

  // Reads the body into the request, keeping at most the first MiB. The buffer is handed
  // to the parser here, not by Beast's read loop, so that the framing of a chunked body
  // (size lines, extensions, trailer fields) is counted after every read: what the parser
  // leaves in the buffer is a line not yet complete, framing too.
  asio::awaitable<Body> readBody(Connection& conn, RequestParser& parser) {
    parser.eager(true);
    boost::system::error_code ec;
    for (uint64_t parsed = 0; !parser.is_done();) {
      if (conn.buffer.size() > 0) {
        const size_t used = parser.put(conn.buffer.data(), ec);
        conn.buffer.consume(used);
        parsed += used;
        if (ec == http::error::need_more) ec = {};
        if (ec || parser.is_done()) break;
        if (parsed - parser.dataBytes() + conn.buffer.size() > kMaxFramingBytes) {
          ec = http::error::buffer_overflow;
          break;
        }
      }
      size_t n = 0;
      std::tie(ec, n) =
          co_await conn.stream.async_read_some(conn.buffer.prepare(kReadBytes), kNoThrow);
      conn.buffer.commit(n);
      if (ec == asio::error::eof) {
        // The parser tells whether the body was complete (for a request it never is).
        ec = {};
        parser.put_eof(ec);
        break;
      }
      if (ec) break;
    }
    if (!ec) co_return Body::Complete;
    if (ec == http::error::body_limit && parser.bodyCut()) co_return Body::Cut;
    if (ec != asio::error::eof && ec != asio::error::connection_reset &&
        ec != http::error::partial_message) {
      Reply refusal;
      plainError(refusal, 400, "400 Bad Request");
      co_await writeReply(conn, refusal, parser.version(), false);
    }
    co_return Body::Failed;
  }

  // Applies the rest of the route's guards, then runs its handler, on a worker thread when
  // it may block. A worker that cannot be had answers this request with 503; the service
  // goes on.
  asio::awaitable<void> dispatch(Connection& conn, Reply& reply) {
    const Route& route = table.match(conn.req.path);
    if (!admitRoute(*table.app, route, conn.req, reply)) co_return;
    if (route.exec == Exec::Inline) {
      runHandler(route, conn.req, reply);
      co_return;
    }
    if (auto err = co_await onWorker([&] { runHandler(route, conn.req, reply); })) {
      core::logLine("http: " + err->message);
      reply = Reply{};
      jsonError(reply, 503, err->message);
    }
  }

  static void runHandler(const Route& route, const Request& req, Reply& reply) {
    try {
      route.handle(req, reply);
    } catch (const std::exception& e) {
      failed(req, reply, e.what());
    } catch (...) {
      // Anything else too: on a worker, an exception left to the task would leave the
      // connection waiting for a reply that never comes.
      failed(req, reply, "unknown exception");
    }
  }

  static void failed(const Request& req, Reply& reply, std::string_view what) {
    core::logLine("http: panic serving " + req.peer + ": " + std::string(what));
    reply = Reply{};
    plainError(reply, 500, "internal server error");
  }

  // Runs `fn` on a worker thread; the coroutine resumes on its own executor afterwards.
  // An error, and `fn` not run, when no worker thread could be started.
  template <class F>
  asio::awaitable<base::MaybeError> onWorker(F fn) {
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(base::MaybeError)>(
        [this, &fn](auto handler) {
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

  // Writes a reply with a known length; false when the write failed. A reply kept whole
  // goes out as it stands where it was made for.
  asio::awaitable<bool> writeReply(Connection& conn, const Reply& reply, unsigned version,
                                   bool keepAlive) {
    const bool head = conn.req.method == "HEAD";
    if (reply.whole && version >= 11 && keepAlive && !head) {
      auto [ec, n] = co_await asio::async_write(conn.stream, asio::buffer(*reply.whole), kNoThrow);
      co_return !ec;
    }
    conn.head.clear();
    appendReplyHead(conn.head, version, keepAlive, reply);
    const std::string_view body = reply.bodyText();
    const bool withBody = !statusHasNoBody(reply.status) && !head;
    const std::array<asio::const_buffer, 2> pieces{
        asio::buffer(conn.head), asio::buffer(body.data(), withBody ? body.size() : 0)};
    auto [ec, n] = co_await asio::async_write(conn.stream, pieces, kNoThrow);
    co_return !ec;
  }

  // Lends the connection to a streaming body. HTTP/1.1 bodies go out chunked; an
  // HTTP/1.0 peer gets the bytes as they are, ended by the close.
  class EdgeStream final : public StreamConn {
   public:
    EdgeStream(Connection& conn, unsigned version, Reply& head)
        : conn_(conn), version_(version), head_(head) {}

    asio::any_io_executor executor() override { return conn_.executor; }
    tcp::socket& socket() override { return conn_.stream.socket(); }

    asio::awaitable<void> write(std::string_view piece) override {
      auto& sock = conn_.stream.socket();
      if (!headSent_) {
        headSent_ = true;
        boost::system::error_code ignored;
        // Each piece is an event that the browser should see at once.
        sock.set_option(tcp::no_delay(true), ignored);
        conn_.head.clear();
        appendHead(conn_.head, version_, head_);
        if (version_ >= 11) conn_.head += "Transfer-Encoding: chunked\r\n";
        conn_.head += "\r\n";
        co_await sendNow(asio::buffer(conn_.head));
        // A stream may stay open all day: what only the head needed goes now.
        std::string().swap(conn_.head);
        Headers().swap(head_.headers);
        std::string().swap(head_.body);
      }
      if (piece.empty()) co_return;  // an empty chunk would end the body
      const auto bytes = asio::buffer(piece.data(), piece.size());
      if (version_ < 11) {
        co_await sendNow(bytes);
        co_return;
      }
      // The chunk framing around the piece, without an allocation per write.
      std::array<char, 20> size{};
      const auto end = std::to_chars(size.data(), size.data() + size.size() - 2, piece.size(), 16);
      end.ptr[0] = '\r';
      end.ptr[1] = '\n';
      const std::array<asio::const_buffer, 3> chunk{
          asio::buffer(size.data(), static_cast<size_t>(end.ptr + 2 - size.data())), bytes,
          asio::buffer("\r\n", 2)};
      co_await sendNow(chunk);
    }

   private:
    // One write call when the socket has room, which is the usual case for a short event:
    // no wait and no resumption through the scheduler. What does not fit then goes out as
    // the peer reads.
    template <class Buffers>
    asio::awaitable<void> sendNow(const Buffers& buffers) {
      auto& sock = conn_.stream.socket();
      boost::system::error_code ec;
      const size_t n = sock.write_some(buffers, ec);
      if (ec && ec != asio::error::would_block) co_return;
      if (n == asio::buffer_size(buffers)) co_return;
      beast::buffers_suffix<Buffers> rest(buffers);
      rest.consume(n);
      co_await asio::async_write(sock, rest, kNoThrow);
    }

    Connection& conn_;
    unsigned version_;
    Reply& head_;
    bool headSent_ = false;
  };

  asio::awaitable<void> streamReply(Connection& conn, Reply& reply, unsigned version) {
    // The request is answered; an open stream keeps none of it (clearing would keep the
    // capacity).
    Request spent = std::exchange(conn.req, Request{});
    conn.req.peer = std::move(spent.peer);
    conn.buffer.clear();
    conn.buffer.shrink_to_fit();
    EdgeStream out(conn, version, reply);
    co_await reply.stream->run(out);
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
  const auto fail = [&](const std::string& what) {
    return base::Error("listen tcp " + address + ": " + what);
  };
  std::string host, port;
  if (!address.empty() && address.front() == '[') {
    auto close = address.find("]:");
    if (close == std::string::npos)
      return base::Error("listen tcp: address " + address + ": missing port in address");
    host = address.substr(1, close - 1);
    port = address.substr(close + 2);
  } else {
    auto colon = address.rfind(':');
    if (colon == std::string::npos)
      return base::Error("listen tcp: address " + address + ": missing port in address");
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
    if (host.find(':') != std::string::npos)
      return base::Error("listen tcp: address " + address + ": too many colons in address");
  }
  boost::system::error_code ec;
  tcp::endpoint endpoint;
  if (host.empty()) {
    endpoint = tcp::endpoint(tcp::v6(), 0);
  } else {
    tcp::resolver resolver(impl_->ioc);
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

  auto& acc = impl_->acceptor;
  acc.open(endpoint.protocol(), ec);
  if (ec) return fail("socket: " + ec.message());
  if (host.empty()) acc.set_option(asio::ip::v6_only(false), ec);
  acc.set_option(platform::ListenAddressOption(), ec);
  acc.bind(endpoint, ec);
  if (ec) {
    acc.close();
    // Said the same on every system (Wine's words for it are "Unknown error (10048)").
    return fail("bind: " + (ec == asio::error::address_in_use
                                ? std::string("address already in use")
                                : ec.message()));
  }
  acc.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    acc.close();
    return fail("listen: " + ec.message());
  }
  // The accept loop takes the rest of a burst without waiting (acceptLoop).
  acc.non_blocking(true, ec);
  if (auto err = impl_->start()) {
    acc.close();
    return fail(err->message);
  }
  return std::nullopt;
}

unsigned short Server::port() const {
  return impl_->acceptor.local_endpoint().port();
}

void Server::serve() {
  impl_->served.get_future().wait();
  std::unique_lock lock(impl_->drainMu);
  impl_->drained.wait(lock, [this] { return impl_->live == 0 || impl_->deadlinePassed; });
}

void Server::shutdown(std::chrono::milliseconds deadline) {
  if (impl_->shuttingDown.exchange(true)) return;
  asio::post(impl_->acceptExecutor, [this, deadline] {
    boost::system::error_code ignored;
    impl_->acceptor.close(ignored);
    impl_->refusalCount.cancel();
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

}  // namespace telvo::localapi
