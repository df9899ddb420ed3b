// CAD answers as the request client decodes them. The first byte picks the destination,
// the second the status; the rest is the answer body, served by an in-memory client.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "cad/activity_definitions.hpp"
#include "cad/api_request.hpp"
#include "cad/http_backend.hpp"
#include "core/app.hpp"
#include "core/json_read.hpp"
#include "core/json_write.hpp"
#include "core/records.hpp"
#include "fuzz_check.hpp"

namespace {

using namespace telvo;

// Answers each request from memory: whatever status and body the harness has set come back, and
// they stay set until the next input replaces them.
class ScriptedClient final : public core::HttpClient {
 public:
  int status = 200;
  std::string body;
  // The body is cut to the caller's read limit, as an empty or short body passes whole. The call
  // itself reports no error, so an error seen by the harness comes from the status or the
  // decoding.
  base::MaybeError send(const core::HttpRequest&, size_t readLimit,
                        core::HttpResponse& response) override {
    response.status = status;
    response.body = body.substr(0, readLimit);
    return std::nullopt;
  }
};

constexpr int kStatuses[] = {200, 204, 299, 400, 401, 403, 404, 422, 500, 502};

// Built on the first call and reused for later inputs, so changes a request makes to the app carry
// over unless they are reset.
core::App& app() {
  static core::App* a = [] {
    // Lives as long as the process.
    core::App* made = core::newApp({}, "", std::make_shared<ScriptedClient>()).release();
    made->session.APIBaseURL = "https://cad.test/api";
    made->session.AccessToken = "fuzz-token-0123456789abcdef";
    return made;
  }();
  return *a;
}

// What decodes is written back out as JSON that parses.
template <class T>
void reencodes(const T& value) {
  const std::string text = core::json::encode(value);
  core::json::Doc doc;
  if (auto err = core::json::parseWhole(text, doc))
    fuzz::fail("decoded answer re-encodes to unparsable JSON: " + err->message, text);
}

// Whatever list of raw objects the answer held, the normalised definitions must have a code and a
// label, and no code may appear twice.
void checkDefinitions(const std::vector<cad::RawObject>& objects) {
  const auto defs = cad::normalizeActivityDefinitions(objects);
  std::set<std::string> codes;
  for (const auto& d : defs) {
    fuzz::check(!d.Code.empty() && !d.Label.empty(), "definition without code or label", d.Code);
    fuzz::check(codes.insert(d.Code).second, "code listed twice", d.Code);
  }
  reencodes(defs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Both selector bytes are required; an input of exactly two bytes is an empty answer body.
  if (size < 2) return 0;
  core::App& a = app();
  auto& client = static_cast<ScriptedClient&>(*a.httpClient);
  // The byte wraps around the ten entries: 14 gives index 4, status 401, and 20 gives index 0,
  // status 200.
  client.status = kStatuses[data[1] % std::size(kStatuses)];
  client.body.assign(reinterpret_cast<const char*>(data + 2), size - 2);
  // The app outlives one input, so a flag left false by an earlier 401 would break the last check
  // below for the next input.
  a.authenticated = true;
  a.lastError.clear();

  std::vector<core::CADUnit> units;
  std::vector<core::CADAssignment> assignments;
  std::vector<cad::RawObject> objects;
  std::optional<core::CADActivity> activity;
  base::MaybeError err;
  switch (data[0] % 5) {
    case 0:
      // A decoding error is an accepted outcome here; the round trip is checked just for answers
      // that decode.
      err = cad::apiRequest(a, "GET", "/v1/me/units", std::nullopt, &units);
      if (!err) reencodes(units);
      break;
    case 1:
      err = cad::apiRequest(a, "GET", "/v1/me/assignments", std::nullopt, &assignments);
      if (!err) reencodes(assignments);
      break;
    case 2:
      err = cad::apiRequest(a, "GET", "/v1/activity-definitions", std::nullopt, &objects);
      if (!err) checkDefinitions(objects);
      break;
    case 3:
      err = cad::apiRequest(a, "GET", "/v1/units/u1/activity", std::nullopt, &activity);
      if (!err) reencodes(activity);
      break;
    default:
      err = cad::apiRequest(a, "POST", "/v1/units/u1/status", cad::Body{{"status", "available"}});
      break;
  }

  const bool success = client.status >= 200 && client.status <= 299;
  if (!success) {
    const std::string prefix = "TELVO API " + std::to_string(client.status) + ": ";
    // A 404, for example, must give a message starting "TELVO API 404: ". The reverse is not
    // required, since a 2xx answer with a malformed body may also end in an error.
    fuzz::check(err && err->message.starts_with(prefix), "failed answer without its status",
                err ? err->message : "no error");
  }
  // Checked both ways: 401 must clear the flag, and any other status must leave it set, even when
  // the body fails to decode.
  fuzz::check(a.authenticated == (client.status != 401), "401 rule not applied exactly");
  return 0;
}
