#include "handoff.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>

#include "core/json_schema.hpp"
#include "core/json_write.hpp"
#include "core/log.hpp"

namespace telvo::cadsim {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

namespace json = core::json;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
constexpr auto kExchangeLimit = std::chrono::seconds(5);
constexpr size_t kReplyLimit = 64 * 1024;

struct HandoffBody {
  std::string apiBaseUrl;
  std::string cadUrl;
  std::string accessToken;
  std::string tenantId;
  std::string userId;
  std::string displayName;
};
constexpr auto jsonSchema(const HandoffBody*) {
  using T = HandoffBody;
  return json::schema(
      "HandoffBody", json::field("apiBaseUrl", &T::apiBaseUrl), json::field("cadUrl", &T::cadUrl),
      json::field("accessToken", &T::accessToken), json::field("tenantId", &T::tenantId),
      json::field("userId", &T::userId), json::field("displayName", &T::displayName));
}

}  // namespace

Handoff::Handoff(asio::io_context& ioc, Sim& sim, const Options& options, std::string selfURL)
    : ioc_(ioc), sim_(sim), options_(options), selfURL_(std::move(selfURL)) {}

asio::awaitable<base::MaybeError> Handoff::once() {
  HandoffBody body{selfURL_, selfURL_, sim_.token, "demo", "demo-user", "Demo Dispatcher"};
  auto err = co_await post(core::json::encode(body));
  logOutcome(err);
  co_return err;
}

asio::awaitable<base::MaybeError> Handoff::post(std::string body) {
  beast::tcp_stream stream(ioc_);
  stream.expires_after(kExchangeLimit);
  tcp::endpoint peer(asio::ip::make_address(options_.companion.host), options_.companion.port);
  if (auto [ec] = co_await stream.async_connect(peer, kNoThrow); ec)
    co_return base::Error(ec.message());

  // No Origin header: the companion compares it with the API origin only when present.
  http::request<http::string_body> req{http::verb::post,
                                       options_.companionPath + "/v1/auth/handoff", 11};
  req.set(http::field::host, baseURL(options_.companion.host, options_.companion.port).substr(7));
  req.set(http::field::content_type, "application/json");
  req.set(http::field::user_agent, "telvo-cad-sim");
  req.keep_alive(false);
  req.body() = std::move(body);
  req.prepare_payload();
  if (auto [ec, n] = co_await http::async_write(stream, req, kNoThrow); ec)
    co_return base::Error(ec.message());

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(kReplyLimit);
  if (auto [ec, n] = co_await http::async_read(stream, buffer, parser, kNoThrow); ec)
    co_return base::Error(ec.message());
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);

  const auto& res = parser.get();
  if (res.result_int() != 200) {
    std::string reply = res.body();
    while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.pop_back();
    co_return base::Error("status " + std::to_string(res.result_int()) + ": " + reply);
  }
  co_return std::nullopt;
}

void Handoff::logOutcome(const base::MaybeError& err) {
  std::string outcome = err ? "handoff to " + options_.companionURL + " failed: " + err->message
                            : "handed the session to " + options_.companionURL;
  // Whatever the peer answered, the token is not written to the log.
  for (size_t at; !sim_.token.empty() && (at = outcome.find(sim_.token)) != std::string::npos;)
    outcome.replace(at, sim_.token.size(), "[token]");
  if (outcome == lastOutcome_) return;
  lastOutcome_ = std::move(outcome);
  core::logLine(lastOutcome_);
}

asio::awaitable<void> Handoff::keepHandingOff() {
  asio::steady_timer timer(ioc_);
  for (;;) {
    auto err = co_await once();
    timer.expires_after(err ? std::chrono::seconds(1) : std::chrono::seconds(60));
    co_await timer.async_wait(kNoThrow);
  }
}

}  // namespace telvo::cadsim
