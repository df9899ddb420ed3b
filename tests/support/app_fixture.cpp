#include "support/app_fixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "cad/http_client.hpp"
#include "localapi/routes.hpp"

namespace telvo::testing {

TempDir::TempDir() {
  std::random_device rd;
  path_ = std::filesystem::temp_directory_path() / ("telvo-test-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ServerFixture::ServerFixture(core::Config config, localapi::RouteOptions routeOptions,
                             localapi::ServerOptions serverOptions)
    : app_(std::make_unique<core::App>()) {
  app_->config = std::move(config);
  app_->configPath = dir_.file("config.json");
  app_->httpClient = cad::makeHttpClient(std::chrono::seconds(5));
  server_ = std::make_unique<localapi::Server>(localapi::routes(*app_, routeOptions), serverOptions);
  if (auto err = server_->listen("127.0.0.1:0")) throw std::runtime_error(err->message);
  port_ = server_->port();
}

ServerFixture::~ServerFixture() { server_.reset(); }

unsigned short freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace telvo::testing
