#include "support/app_fixture.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "cad/api_request.hpp"
#include "cad/http_backend.hpp"
#include "localapi/routes.hpp"

namespace telvo::testing {

TempDir::TempDir() {
  std::random_device rd;
  path_ = std::filesystem::temp_directory_path() /
          ("telvo-test-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::unique_ptr<core::App> newTestApp(core::Config config, std::string configPath) {
  return core::newApp(std::move(config), std::move(configPath),
                      cad::makeHttpClient(cad::kCADTimeLimit));
}

ServerFixture::ServerFixture(core::Config config, localapi::RouteOptions routeOptions,
                             edge::ServerOptions serverOptions)
    : app_(newTestApp(std::move(config), dir_.file("config.json"))) {
  server_ = std::make_unique<edge::Server>(localapi::routes(*app_, routeOptions), serverOptions);
  if (auto err = server_->listen("127.0.0.1:0")) throw std::runtime_error(err->message);
  port_ = server_->port();
}

ServerFixture::~ServerFixture() {
  server_.reset();
}

unsigned short freePort() {
  // Below the kernel's ephemeral range, so that no outgoing connection of a concurrent test
  // takes the port between this check and the program's own bind.
  static std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> pick(20000, 32000);
  boost::asio::io_context ioc;
  for (;;) {
    const auto port = static_cast<unsigned short>(pick(rng));
    boost::asio::ip::tcp::acceptor probe(ioc);
    boost::system::error_code ec;
    probe.open(boost::asio::ip::tcp::v4(), ec);
    probe.bind({boost::asio::ip::address_v4::loopback(), port}, ec);
    if (!ec) return port;
  }
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

bool sameFileContents(const std::string& a, const std::string& b) {
  std::ifstream in[2] = {std::ifstream(a, std::ios::binary), std::ifstream(b, std::ios::binary)};
  if (!in[0] || !in[1]) return false;
  static constexpr size_t kChunk = 1 << 16;
  std::vector<char> buf[2] = {std::vector<char>(kChunk), std::vector<char>(kChunk)};
  for (;;) {
    in[0].read(buf[0].data(), kChunk);
    in[1].read(buf[1].data(), kChunk);
    const auto n = in[0].gcount();
    if (n != in[1].gcount() || std::memcmp(buf[0].data(), buf[1].data(), n) != 0) return false;
    if (n == 0) return true;
  }
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace telvo::testing
