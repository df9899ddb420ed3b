#pragma once
// A real server on 127.0.0.1 with a fresh App whose configuration lives in a temporary
// folder.
#include <filesystem>
#include <memory>
#include <string>

#include "core/app.hpp"
#include "edge/server.hpp"
#include "localapi/routes.hpp"

namespace telvo::testing {

// A folder removed at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// An App wired as the service wires it, with the service's own CAD client; its settings
// are saved to `configPath`.
std::unique_ptr<core::App> newTestApp(core::Config config = {}, std::string configPath = "");

class ServerFixture {
 public:
  // Starts serving the full route table of a new App on an ephemeral port.
  explicit ServerFixture(core::Config config = {}, localapi::RouteOptions routeOptions = {},
                         edge::ServerOptions serverOptions = {});
  ~ServerFixture();

  core::App& app() { return *app_; }
  unsigned short port() const { return port_; }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::unique_ptr<core::App> app_;
  std::unique_ptr<edge::Server> server_;
  unsigned short port_ = 0;
};

// A port on 127.0.0.1 that was free a moment ago.
unsigned short freePort();

// Writes a file, replacing it.
void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);
// Whether two files hold the same bytes. For whole program files: reading them into memory
// takes most of a minute under ThreadSanitizer.
bool sameFileContents(const std::string& a, const std::string& b);

}  // namespace telvo::testing
