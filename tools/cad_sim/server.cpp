#include "server.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>

#include "cad_api.hpp"
#include "control.hpp"
#include "gzip.hpp"

namespace telvo::cadsim {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
constexpr auto kIdleLimit = std::chrono::seconds(60);
constexpr size_t kBodyLimit = 1 << 20;

asio::awaitable<Reply> handoffNow(Sim& sim, Handoff& handoff) {
  sim.token = newAccessToken();
  sim.revoked = false;
  if (auto err = co_await handoff.once())
    co_return errorReply(502, "handoff_failed", "The companion did not accept the session.");
  co_return jsonReply(200, R"({"ok":true})");
}

asio::awaitable<Reply> dispatch(Sim& sim, Handoff& handoff, const Request& req) {
  if (req.path.starts_with("/v1/")) co_return serveCadApi(sim, req);
  // Any page in the user's browser can send a simple cross-site POST to loopback; the
  // control endpoints are for tests and scripts only.
  if (req.path.starts_with("/sim/") && req.fromWebPage)
    co_return errorReply(403, "forbidden", "Control endpoints do not answer web pages.");
  if (req.path == "/sim/handoff") {
    if (req.method != "POST")
      co_return errorReply(405, "method_not_allowed", "Method not allowed.");
    co_return co_await handoffNow(sim, handoff);
  }
  if (req.path.starts_with("/sim/")) co_return serveControl(sim, req);
  // The companion opens CAD pages here when no tab listens for navigation.
  if (req.method == "GET")
    co_return Reply{200,
                    "TELVO CAD simulator\n\nThe companion opened " + req.path +
                        ".\nThis simulator has no web pages; the dashboard is the companion's.\n",
                    "text/plain; charset=utf-8"};
  co_return errorReply(404, "not_found", "No such endpoint.");
}

asio::awaitable<void> serve(tcp::socket socket, Sim& sim, Handoff& handoff) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  boost::system::error_code peerError;
  const auto peer = stream.socket().remote_endpoint(peerError);
  const bool loopback = !peerError && peer.address().is_loopback();
  for (;;) {
    stream.expires_after(kIdleLimit);
    http::request_parser<http::string_body> parser;
    parser.body_limit(kBodyLimit);
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, kNoThrow);
    if (ec) break;
    const auto& in = parser.get();
    Request req;
    req.method = std::string(in.method_string());
    const std::string_view target = in.target();
    req.path = std::string(target.substr(0, target.find('?')));
    req.authorization = std::string(in[http::field::authorization]);
    req.body = in.body();
    req.fromWebPage = in.find(http::field::origin) != in.end();

    Reply reply = errorReply(403, "forbidden", "Loopback only.");
    if (loopback) reply = co_await dispatch(sim, handoff, req);
    http::response<http::string_body> res{static_cast<http::status>(reply.status), in.version()};
    res.set(http::field::content_type, reply.contentType);
    res.set(http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    res.keep_alive(in.keep_alive());
    res.set(http::field::vary, "Accept-Encoding");
    // Compressed when the client asks, as a CAD service behind a common web server answers.
    if (!reply.body.empty() && acceptsGzip(in[http::field::accept_encoding])) {
      res.set(http::field::content_encoding, "gzip");
      reply.body = gzipped(reply.body);
    }
    res.body() = std::move(reply.body);
    res.prepare_payload();
    auto [wec, wn] = co_await http::async_write(stream, res, kNoThrow);
    if (wec || !res.keep_alive()) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

asio::awaitable<void> acceptLoop(tcp::acceptor& acceptor, Sim& sim, Handoff& handoff) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(kNoThrow);
    if (ec) {
      if (!acceptor.is_open()) co_return;
      // Out of descriptors or a similar passing fault: pause rather than spin.
      asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(50));
      co_await pause.async_wait(kNoThrow);
      continue;
    }
    asio::co_spawn(acceptor.get_executor(), serve(std::move(socket), sim, handoff), asio::detached);
  }
}

}  // namespace

void startServing(asio::io_context& ioc, tcp::acceptor& acceptor, Sim& sim, Handoff& handoff) {
  asio::co_spawn(ioc, acceptLoop(acceptor, sim, handoff), asio::detached);
}

}  // namespace telvo::cadsim
