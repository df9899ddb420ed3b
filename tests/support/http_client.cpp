#include "support/http_client.hpp"

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <stdexcept>
#include <thread>

#include "support/system.hpp"

namespace telvo::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::string HttpReply::header(const std::string& name) const {
  const std::string* value = findHeader(headers, name);
  return value ? *value : std::string();
}

bool HttpReply::has(const std::string& name) const {
  return findHeader(headers, name) != nullptr;
}

struct Connection::Impl {
  asio::io_context ioc;
  tcp::socket socket{ioc};
  beast::flat_buffer buffer;
};

Connection::Connection(unsigned short port, int receiveBuffer) : impl_(std::make_unique<Impl>()) {
  tcp::endpoint server(asio::ip::make_address("127.0.0.1"), port);
  if (receiveBuffer > 0) {
    impl_->socket.open(server.protocol());
    impl_->socket.set_option(asio::socket_base::receive_buffer_size(receiveBuffer));
  }
  impl_->socket.connect(server);
}

Connection::~Connection() = default;

void Connection::send(const std::string& bytes) {
  asio::write(impl_->socket, asio::buffer(bytes));
}

HttpReply Connection::read(bool head) {
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 << 20);
  parser.skip(head);
  http::read(impl_->socket, impl_->buffer, parser);
  HttpReply out;
  auto& res = parser.get();
  out.status = static_cast<int>(res.result_int());
  for (const auto& f : res)
    out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  out.body = res.body();
  out.keepAlive = res.keep_alive();
  return out;
}

std::string Connection::readUntil(const std::string& until, std::chrono::milliseconds limit) {
  std::string got(static_cast<const char*>(impl_->buffer.data().data()), impl_->buffer.size());
  impl_->buffer.consume(impl_->buffer.size());
  auto deadline = std::chrono::steady_clock::now() + limit;
  impl_->socket.non_blocking(true);
  // Only the tail can hold a match that the last search missed.
  size_t from = 0;
  while (got.find(until, from) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    from = got.size() >= until.size() ? got.size() - until.size() + 1 : 0;
    char buf[65536];
    boost::system::error_code ec;
    size_t n = impl_->socket.read_some(asio::buffer(buf), ec);
    if (ec == asio::error::would_block) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      waitReadable(static_cast<std::intptr_t>(impl_->socket.native_handle()), left);
      continue;
    }
    if (ec) break;
    got.append(buf, n);
  }
  impl_->socket.non_blocking(false);
  return got;
}

std::string Connection::readSome(std::chrono::milliseconds limit) {
  if (impl_->buffer.size() > 0) {
    std::string got(static_cast<const char*>(impl_->buffer.data().data()), impl_->buffer.size());
    impl_->buffer.consume(impl_->buffer.size());
    return got;
  }
  if (!waitReadable(static_cast<std::intptr_t>(impl_->socket.native_handle()), limit)) return {};
  char buf[65536];
  boost::system::error_code ec;
  size_t n = impl_->socket.read_some(asio::buffer(buf), ec);
  if (ec) return {};
  return std::string(buf, n);
}

bool Connection::closedByPeer(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  impl_->socket.non_blocking(true);
  bool closed = false;
  while (std::chrono::steady_clock::now() < deadline) {
    char buf[4096];
    boost::system::error_code ec;
    impl_->socket.read_some(asio::buffer(buf), ec);
    if (ec == asio::error::would_block) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (ec) {
      closed = true;
      break;
    }
  }
  impl_->socket.non_blocking(false);
  return closed;
}

void Connection::close() {
  boost::system::error_code ec;
  impl_->socket.close(ec);
}

std::string request(const std::string& method, const std::string& target,
                    const std::vector<std::pair<std::string, std::string>>& headers,
                    const std::string& body, bool withBody) {
  std::string out = method + " " + target + " HTTP/1.1\r\n";
  bool hasHost = false;
  for (const auto& [k, v] : headers) hasHost |= beast::iequals(k, "Host");
  if (!hasHost) out += "Host: 127.0.0.1:17891\r\n";
  for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
  if (withBody || !body.empty()) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

bool waitForPort(unsigned short port, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    asio::io_context ioc;
    tcp::socket s(ioc);
    boost::system::error_code ec;
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (!ec) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

HttpReply fetch(unsigned short port, const std::string& method, const std::string& target,
                const std::vector<std::pair<std::string, std::string>>& headers,
                const std::string& body) {
  Connection c(port);
  c.send(request(method, target, headers, body, method == "POST"));
  return c.read(method == "HEAD");
}

HttpReply postJSON(unsigned short port, const std::string& target, const std::string& body,
                   const std::vector<std::pair<std::string, std::string>>& headers) {
  auto h = headers;
  h.emplace_back("Content-Type", "application/json");
  return fetch(port, "POST", target, h, body);
}

}  // namespace telvo::testing
