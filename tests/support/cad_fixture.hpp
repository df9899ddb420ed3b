#pragma once
// An App whose session points at a fake CAD service, for tests of the request client and
// synchronisation without the local HTTP server.
#include <memory>
#include <string>

#include "core/app.hpp"
#include "support/fake_cad.hpp"

namespace telvo::testing {

inline constexpr const char* kTestToken = "tok-0123456789abcdefghijklmnop";

struct CadFixture {
  FakeCAD fake;
  // Destroyed before the fake: its background tasks may still talk to it.
  std::unique_ptr<core::App> ownedApp;
  core::App& app;

  // `basePath` follows the fake's origin in the session's API base URL, such as "/api".
  explicit CadFixture(const std::string& basePath = "");
};

}  // namespace telvo::testing
