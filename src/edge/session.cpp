#include "edge/session.hpp"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <cstdint>
#include <exception>
#include <tuple>
#include <utility>

#include "core/log.hpp"
#include "edge/edge_stream.hpp"
#include "edge/json_reply.hpp"
#include "edge/on_worker.hpp"
#include "edge/plain_error.hpp"
#include "edge/reply_head.hpp"
#include "edge/request_host.hpp"
#include "edge/request_parser.hpp"
#include "edge/request_target.hpp"

namespace telvo::edge {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
// A connection's read buffer grown past this by a large header is given back when idle.
constexpr size_t kKeptBufferBytes = 64 << 10;
// After a reply that left part of the request unread, what is still dropped before the
// close: enough for a client that sends its whole body before it reads the reply.
constexpr size_t kLingerBytes = 4 << 20;
constexpr auto kLingerTime = std::chrono::seconds(1);
// The framing of one chunked body (size lines, extensions, trailer fields) beside its data:
// as much as a head may take.
constexpr uint64_t kMaxFramingBytes = kMaxHeaderBytes;
// What one read of a body asks the socket for.
constexpr size_t kReadBytes = 64 << 10;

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

class Session {
 public:
  Session(Connection& conn, const SessionShared& shared) : conn_(conn), shared_(shared) {}

  // The connection's whole life, in the coroutine frame that owns the connection: an open
  // event stream keeps every frame of this chain alive for as long as it lasts.
  static asio::awaitable<void> run(std::shared_ptr<Connection> owned, const SessionShared& shared) {
    Session s(*owned, shared);
    Connection& conn = *owned;
    try {
      for (bool first = true;; first = false) {
        conn.busy = false;
        // The last request's body goes before the wait: an idle connection holds none.
        resetRequest(conn.req);
        if (!first && !co_await s.awaitNextRequest()) break;
        RequestParser parser(conn.req);
        s.unread_ = true;
        if (!co_await s.readHead(parser)) break;
        const unsigned version = parser.version();
        if (!isCleanPath(conn.req.path)) {
          if (!co_await s.redirect(parser)) break;
          continue;
        }
        Reply reply;
        // The loopback and Host checks before the body: a refused peer costs none.
        if (!shared.table.admitHead(conn.req, reply)) {
          co_await s.writeReply(reply, version, false);
          break;
        }
        if (!co_await s.sendContinue(parser)) break;
        const Body body = co_await s.readBody(parser);
        if (body == Body::Failed) break;
        s.unread_ = body == Body::Cut;
        conn.busy = true;
        if (!co_await s.dispatch(reply)) break;
        if (reply.stream) {
          co_await s.streamReply(reply, version);
          break;
        }
        const bool keepAlive = parser.keep_alive() && !s.unread_ && !s.stopping();
        if (!co_await s.writeReply(reply, version, keepAlive) || !keepAlive) break;
      }
      conn.busy = false;
      resetRequest(conn.req);
      if (s.unread_) co_await s.dropUnread();
    } catch (const std::exception& e) {
      core::logLine("http: connection from " + conn.req.peer + " dropped: " + e.what());
    } catch (...) {
      core::logLine("http: connection from " + conn.req.peer + " dropped: unknown exception");
    }
    conn.close();
  }

 private:
  // How reading a request's body ended.
  enum class Body { Complete, Cut, Failed };

  bool stopping() const { return shared_.shuttingDown; }

  // Idle keep-alive connections wait without a time limit for the next request. False when
  // the connection is to end instead.
  asio::awaitable<bool> awaitNextRequest() {
    // A large header may have grown the buffer; an idle connection need not keep it.
    if (conn_.buffer.size() == 0 && conn_.buffer.capacity() > kKeptBufferBytes)
      conn_.buffer.shrink_to_fit();
    if (conn_.buffer.size() > 0) co_return true;  // pipelined: the next request is here
    if (stopping()) co_return false;
    auto [ec] = co_await conn_.stream.socket().async_wait(tcp::socket::wait_read, kNoThrow);
    co_return !ec && !stopping();
  }

  // Reads the request line and header fields, within the header time limit. Refuses what
  // cannot be served (431, 400); false when the connection is to end.
  asio::awaitable<bool> readHead(RequestParser& parser) {
    // A keep-alive request has usually arrived whole by now: read from what the socket
    // holds without waiting, and arm the time limit only when more is to come.
    boost::system::error_code ec;
    http::read_header(conn_.stream.socket(), conn_.buffer, parser, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      conn_.stream.expires_after(shared_.headerTimeout);
      std::tie(ec, std::ignore) =
          co_await http::async_read_header(conn_.stream, conn_.buffer, parser, kNoThrow);
      conn_.stream.expires_never();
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
    } else if (!splitTarget(conn_.req.target, conn_.req.path, conn_.req.rawQuery)) {
      plainError(refusal, 400, "400 Bad Request");
    } else if (!hostRulesKept(conn_.req, parser.version())) {
      plainError(refusal, 400, "400 Bad Request");
    } else if (parser.transferEncoded() && (!parser.chunked() || parser.version() < 11)) {
      // A transfer coding that does not end in chunked leaves the body's length unknown, and
      // HTTP/1.0 has none: either way what follows the head could be taken for a request of
      // its own.
      plainError(refusal, 400, "400 Bad Request");
    } else {
      co_return true;
    }
    co_await writeReply(refusal, ec ? 11 : parser.version(), false);
    co_return false;
  }

  // Answers a path that is not clean with a permanent redirect to its clean form. A redirect
  // needs no body: one that was announced ends the connection instead. False when the
  // connection is to end.
  asio::awaitable<bool> redirect(RequestParser& parser) {
    Reply reply;
    redirectReply(conn_.req, cleanPath(conn_.req.path), reply);
    unread_ = !parser.is_done();
    const bool keepAlive = !unread_ && parser.keep_alive() && !stopping();
    co_return co_await writeReply(reply, parser.version(), keepAlive) && keepAlive;
  }

  // Answers "Expect: 100-continue" before the body is read.
  asio::awaitable<bool> sendContinue(RequestParser& parser) {
    if (parser.is_done() || !beast::iequals(conn_.req.header("Expect"), "100-continue"))
      co_return true;
    auto [ec, n] = co_await asio::async_write(
        conn_.stream, asio::buffer(continueReply(parser.version())), kNoThrow);
    co_return !ec;
  }

  // Reads the body into the request, keeping at most the first MiB. The buffer is handed
  // to the parser here, not by Beast's read loop, so that the framing of a chunked body
  // (size lines, extensions, trailer fields) is counted after every read: what the parser
  // leaves in the buffer is a line not yet complete, framing too.
  asio::awaitable<Body> readBody(RequestParser& parser) {
    parser.eager(true);
    boost::system::error_code ec;
    for (uint64_t parsed = 0; !parser.is_done();) {
      if (conn_.buffer.size() > 0) {
        const size_t used = parser.put(conn_.buffer.data(), ec);
        conn_.buffer.consume(used);
        parsed += used;
        if (ec == http::error::need_more) ec = {};
        if (ec || parser.is_done()) break;
        if (parsed - parser.dataBytes() + conn_.buffer.size() > kMaxFramingBytes) {
          ec = http::error::buffer_overflow;
          break;
        }
      }
      size_t n = 0;
      std::tie(ec, n) =
          co_await conn_.stream.async_read_some(conn_.buffer.prepare(kReadBytes), kNoThrow);
      conn_.buffer.commit(n);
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
      co_await writeReply(refusal, parser.version(), false);
    }
    co_return Body::Failed;
  }

  // Applies the rest of the route's guards, then runs its handler, inline or on the worker
  // lane the route picks. A full lane answers 503 at once; a worker that cannot be had answers
  // 503 too, and is logged; the service goes on. False when the client had gone before a
  // worker took the request up: nothing is to be written then.
  asio::awaitable<bool> dispatch(Reply& reply) {
    const Route& route = shared_.table.match(conn_.req.path);
    if (!shared_.table.admitRoute(route, conn_.req, reply)) co_return true;
    const Exec exec = route.lane ? route.lane(conn_.req) : route.exec;
    if (exec == Exec::Inline) {
      runHandler(route, conn_.req, reply);
      co_return true;
    }
    WorkerPool& lane = exec == Exec::Urgent ? shared_.urgent : shared_.workers;
    const Handoff done = co_await onWorker(
        lane, conn_.stream.socket(), [&] { runHandler(route, conn_.req, reply); },
        [&] { runAbandon(route, conn_.req); });
    if (done.refusal) {
      if (done.refusal->kind == PostRefusal::NoThread)
        core::logLine("http: " + done.refusal->message);
      reply = Reply{};
      jsonError(reply, 503, done.refusal->message);
    }
    co_return !done.abandoned;
  }

  static void runAbandon(const Route& route, const Request& req) {
    if (!route.abandon) return;
    Reply unused;
    runHandler(Route{.path = route.path, .handle = route.abandon}, req, unused);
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

  // Writes a reply with a known length; false when the write failed. A reply kept whole
  // goes out as it stands where it was made for.
  asio::awaitable<bool> writeReply(const Reply& reply, unsigned version, bool keepAlive) {
    const bool head = conn_.req.method == "HEAD";
    if (reply.whole && version >= 11 && keepAlive && !head) {
      auto [ec, n] = co_await asio::async_write(conn_.stream, asio::buffer(*reply.whole), kNoThrow);
      co_return !ec;
    }
    conn_.head.clear();
    appendReplyHead(conn_.head, version, keepAlive, reply);
    const std::string_view body = reply.bodyText();
    const bool withBody = !statusHasNoBody(reply.status) && !head;
    const std::array<asio::const_buffer, 2> pieces{
        asio::buffer(conn_.head), asio::buffer(body.data(), withBody ? body.size() : 0)};
    auto [ec, n] = co_await asio::async_write(conn_.stream, pieces, kNoThrow);
    co_return !ec;
  }

  // Lends the connection to a streaming body until it returns; the connection ends then.
  asio::awaitable<void> streamReply(Reply& reply, unsigned version) {
    conn_.busy = false;
    // A stop closes event streams: one that would start after it does not.
    if (stopping()) co_return;
    // The request is answered; an open stream keeps none of it (clearing would keep the
    // capacity).
    Request spent = std::exchange(conn_.req, Request{});
    conn_.req.peer = std::move(spent.peer);
    conn_.buffer.clear();
    conn_.buffer.shrink_to_fit();
    EdgeStream out(conn_.stream.socket(), conn_.executor, version, reply, conn_.head);
    co_await reply.stream->run(out);
  }

  // Closing with request bytes still unread would reset the connection, and the peer could
  // lose the reply: the sending side is shut first, and what still comes is dropped for a
  // short while and up to a bounded amount, never kept.
  asio::awaitable<void> dropUnread() {
    boost::system::error_code ignored;
    conn_.stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    conn_.buffer.clear();
    conn_.stream.expires_after(kLingerTime);
    for (size_t dropped = 0; dropped < kLingerBytes;) {
      auto space = conn_.buffer.prepare(16384);
      auto [ec, n] = co_await conn_.stream.async_read_some(space, kNoThrow);
      if (ec) break;
      dropped += n;
    }
    conn_.stream.expires_never();
  }

  Connection& conn_;
  const SessionShared& shared_;
  // The connection ends with part of a request not read.
  bool unread_ = false;
};

}  // namespace

asio::awaitable<void> serveConnection(std::shared_ptr<Connection> conn,
                                      const SessionShared& shared) {
  return Session::run(std::move(conn), shared);
}

}  // namespace telvo::edge
