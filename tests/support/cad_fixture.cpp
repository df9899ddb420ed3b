#include "support/cad_fixture.hpp"

#include "support/app_fixture.hpp"

namespace telvo::testing {

CadFixture::CadFixture(const std::string& basePath) : ownedApp(newTestApp()), app(*ownedApp) {
  app.session.APIBaseURL = fake.baseURL() + basePath;
  app.session.AccessToken = kTestToken;
  app.session.LastHandoff = core::Time::now();
}

}  // namespace telvo::testing
