#pragma once
// An App whose session points at a fake CAD service, for tests of the request client and
// synchronisation without the local HTTP server.
#include <memory>
#include <string>

#include "core/app.hpp"
#include "support/fake_cad.hpp"

namespace telvo::testing {

inline constexpr const char* kTestToken = "tok-0123456789abcdefghijklmnop";

// Gives the App a session with the fake CAD service, as a handoff would, without one.
// `basePath` follows the fake's origin in the API base URL, such as "/api".
void signIn(core::App& app, const FakeCAD& fake, const std::string& basePath = "");
// Makes the App know one unit by that id and act for it.
void selectUnit(core::App& app, const std::string& id);

struct CADFixture {
  FakeCAD fake;
  // Destroyed before the fake: its background tasks may still talk to it.
  std::unique_ptr<core::App> ownedApp;
  core::App& app;

  // `basePath` follows the fake's origin in the session's API base URL, such as "/api".
  explicit CADFixture(const std::string& basePath = "");
};

}  // namespace telvo::testing
