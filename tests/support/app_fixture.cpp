#include "support/app_fixture.hpp"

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

ServerFixture::ServerFixture(core::Config config) : app_(std::make_unique<core::App>()) {
  app_->config = std::move(config);
  app_->configPath = dir_.file("config.json");
  app_->httpClient = cad::makeHttpClient(std::chrono::seconds(5));
  server_ = std::make_unique<localapi::Server>(localapi::routes(*app_));
  if (auto err = server_->listen("127.0.0.1:0")) throw std::runtime_error(err->message);
  port_ = server_->port();
}

ServerFixture::~ServerFixture() { server_.reset(); }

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
