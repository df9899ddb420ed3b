#include "support/cad_fixture.hpp"

#include "cad/http_client.hpp"

namespace telvo::testing {

CadFixture::CadFixture(const std::string& basePath) {
  app.httpClient = cad::makeHttpClient(std::chrono::seconds(5));
  app.session.APIBaseURL = fake.baseURL() + basePath;
  app.session.AccessToken = kTestToken;
  app.session.LastHandoff = core::Time::now();
}

}  // namespace telvo::testing
