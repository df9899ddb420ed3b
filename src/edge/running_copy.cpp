/*
 * Probes a listen address with one HTTP GET and classifies whatever answers, and compares dotted
 * version strings. The address is split first, then a chain of asynchronous steps (resolve,
 * connect, write, read) runs on a private event loop inside the call, so the caller blocks until
 * it ends. The steps share the locals of the probe: the first error ends the chain and is kept,
 * and the result is judged only after the loop has run dry.
 */
#include "edge/running_copy.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <vector>

#include "core/json_read.hpp"
#include "core/json_schema.hpp"

namespace telvo::edge {

namespace {

// The part of another copy's /v1/health reply that tells whose it is.
struct HealthAnswer {
  std::string status;
  std::string version;
};
constexpr auto jsonSchema(const HealthAnswer*) {
  return core::json::schema("Health", core::json::field("status", &HealthAnswer::status),
                            core::json::field("version", &HealthAnswer::version));
}

}  // namespace

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// The refusal a companion gives a client of another account (see the edge's owner check).
constexpr std::string_view kOtherUserRefusal = "another user's connection";

// Brackets set off an IPv6 host whose own colons would confuse the split: "[::1]:80" gives host
// "::1" and port "80". The port is only checked for being non-empty.
bool splitAddress(const std::string& address, std::string& host, std::string& port) {
  if (!address.empty() && address.front() == '[') {
    const auto close = address.find("]:");
    if (close == std::string::npos) return false;
    host = address.substr(1, close - 1);
    port = address.substr(close + 2);
  } else {
    const auto colon = address.rfind(':');
    if (colon == std::string::npos) return false;
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
  }
  // An empty host listens everywhere: the holder answers on loopback.
  if (host.empty()) host = "127.0.0.1";
  return !port.empty();
}

// Returns the numbers between the dots, or an empty vector for anything malformed: "0.1.10" gives
// {0, 1, 10}, while "1.2-rc", "1." and a number too large for int give nothing.
std::vector<int> versionParts(const std::string& v) {
  std::vector<int> parts;
  const char* p = v.data();
  const char* end = v.data() + v.size();
  while (p < end) {
    int n = 0;
    auto [next, ec] = std::from_chars(p, end, n);
    if (ec != std::errc() || next == p) return {};
    parts.push_back(n);
    p = next;
    if (p == end) break;
    if (*p != '.') return {};
    ++p;
    if (p == end) return {};
  }
  return parts;
}

}  // namespace

bool olderVersion(const std::string& a, const std::string& b) {
  const auto x = versionParts(a), y = versionParts(b);
  if (x.empty() || y.empty()) return false;
  // Vectors compare number by number and a prefix sorts first, so "1.2" counts as older than
  // "1.2.0".
  return x < y;
}

RunningCopy probeRunningCopy(const std::string& address, std::chrono::milliseconds limit) {
  RunningCopy out;
  std::string host, port;
  if (!splitAddress(address, host, port)) return out;
  try {
    asio::io_context ioc;
    tcp::resolver resolver(ioc);
    beast::tcp_stream stream(ioc);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    beast::error_code failure;
    bool connected = false;
    // Set once and not renewed, so connect, write and read share a single deadline.
    stream.expires_after(limit);
    resolver.async_resolve(host, port, [&](beast::error_code ec, tcp::resolver::results_type r) {
      if (ec) return void(failure = ec);
      stream.async_connect(r, [&](beast::error_code ec, const tcp::endpoint&) {
        if (ec) return void(failure = ec);
        connected = true;
        auto req =
            std::make_shared<http::request<http::empty_body>>(http::verb::get, "/v1/health", 11);
        req->set(http::field::host, address);
        req->set(http::field::connection, "close");
        // The lambda holds a copy of req because async_write only refers to the message, which
        // must live until the write completes.
        http::async_write(stream, *req, [&, req](beast::error_code ec, size_t) {
          if (ec) return void(failure = ec);
          http::async_read(stream, buffer, res, [&](beast::error_code ec, size_t) {
            if (ec) failure = ec;
          });
        });
      });
    });
    ioc.run();
    if (!connected) return out;  // nobody listens (any more)
    // From here something accepted the connection, so a timeout, a broken reply or an unexpected
    // status still reports Other.
    out.holder = RunningCopy::Holder::Other;
    if (failure) return out;
    if (res.result_int() == 403 && res.body().find(kOtherUserRefusal) != std::string::npos) {
      out.holder = RunningCopy::Holder::OtherUser;
      return out;
    }
    if (res.result_int() != 200) return out;
    core::json::Doc doc;
    HealthAnswer health;
    // Both calls yield an error when they fail, so decode runs only on a parsed document.
    if (core::json::parseWhole(res.body(), doc) ||
        core::json::decode(doc, health, core::json::UnknownKeys::Ignore) ||
        health.status != "ready" || health.version.empty())
      return out;
    out.holder = RunningCopy::Holder::Ours;
    out.version = health.version;
  } catch (const std::exception&) {
    // Resources of the system ran out: nothing can be said of the holder.
  }
  return out;
}

}  // namespace telvo::edge
