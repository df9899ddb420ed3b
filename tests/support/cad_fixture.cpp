#include "support/cad_fixture.hpp"

#include "support/app_fixture.hpp"

namespace telvo::testing {

void signIn(core::App& app, const FakeCAD& fake, const std::string& basePath) {
  core::WriteLock lock(app.mu);
  app.session.APIBaseURL = fake.baseURL() + basePath;
  app.session.AccessToken = kTestToken;
}

void selectUnit(core::App& app, const std::string& id) {
  core::CADUnit u;
  u.ID = id;
  core::WriteLock lock(app.mu);
  app.units = {u};
  app.selectedUnit = u;
}

CADFixture::CADFixture(const std::string& basePath) : ownedApp(newTestApp()), app(*ownedApp) {
  signIn(app, fake, basePath);
  app.session.LastHandoff = core::Time::now();
}

}  // namespace telvo::testing
