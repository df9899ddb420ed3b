#include "cad/api_request.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.hpp"
#include "cad/http_backend.hpp"
#include "core/json_read.hpp"
#include "core/json_write.hpp"
#include "core/records.hpp"
#include "core/url.hpp"
#include "core/value_text.hpp"

namespace telvo::cad {

namespace {

struct Translation {
  std::string_view code;
  bool onlyWhenEmpty;
  std::string_view message;
};

constexpr std::string_view kSessionInvalid =
    "The TELVO session is no longer valid; sign in again and refresh Companion.";

constexpr Translation kTranslations[] = {
    {"forbidden", true, "Your current TELVO permissions do not authorize this unit action."},
    {"unauthorized", false, kSessionInvalid},
    {"session_revoked", false, kSessionInvalid},
    {"invalid_unit_status", false,
     "That availability state is not enabled for this TELVO community."},
    {"feature_not_entitled", false, "The required TELVO module is not enabled for this community."},
    {"invalid_activity_code", false, "That unit activity is not enabled for this TELVO community."},
    {"active_leo_unit_required", false,
     "This TELVO session is not authorized to control the selected active law-enforcement unit. "
     "Confirm the same user is on duty in TELVO and refresh Companion."},
    {"active_call_controls_status", true,
     "Active CFS controls unit availability; update or clear the call before changing "
     "availability."},
};

bool hasControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

template <class List>
base::MaybeError decodeList(const core::json::Doc& doc, List& out) {
  // A null answer is an empty list.
  if (doc.is_null()) {
    out.clear();
    return std::nullopt;
  }
  return core::json::decode(doc, out, core::json::UnknownKeys::Ignore);
}

base::MaybeError decodeInto(const std::string& body, Destination& out) {
  core::json::Doc doc;
  if (auto err = core::json::parseWhole(body, doc)) return err;
  return std::visit(
      [&](auto dst) -> base::MaybeError {
        using D = std::remove_pointer_t<decltype(dst)>;
        if constexpr (std::is_same_v<decltype(dst), std::nullptr_t>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<D, std::optional<core::CADActivity>>) {
          // Decoded aside, so that a failure leaves the destination as it was.
          std::optional<core::CADActivity> fresh;
          if (auto err = core::json::decode(doc, fresh, core::json::UnknownKeys::Ignore))
            return err;
          *dst = std::move(fresh);
          return std::nullopt;
        } else {
          return decodeList(doc, *dst);
        }
      },
      out);
}

// The detail of a failed answer: the translated or sent message, else the code, else the
// trimmed body.
std::string errorDetail(std::string_view body) {
  std::string code, message;
  core::json::Doc doc;
  if (!core::json::parseWhole(body, doc) && doc.is_object()) {
    core::json::Any obj = core::json::toAny(doc);
    if (auto it = obj.find("error"); it != obj.end()) code = core::json::valueText(*it);
    if (auto it = obj.find("message"); it != obj.end()) message = core::json::valueText(*it);
  }
  for (const auto& t : kTranslations) {
    if (t.code != code) continue;
    if (!t.onlyWhenEmpty || message.empty()) message = std::string(t.message);
    break;
  }
  if (!message.empty()) return message;
  if (!code.empty()) return code;
  return base::trimSpace(body);
}

// An error page can run to megabytes, and the detail is repeated in every snapshot.
std::string shortened(std::string detail) {
  constexpr size_t kMaxDetailBytes = 1024;
  if (detail.size() <= kMaxDetailBytes) return detail;
  detail.resize(base::utf8PrefixLength(detail, kMaxDetailBytes));
  return detail + "\u2026";  // …
}

}  // namespace

RequestSession requestSession(const core::App& app) {
  core::ReadLock lock(app.mu);
  return {app.session.APIBaseURL, app.session.AccessToken};
}

base::MaybeError apiRequest(core::App& app, const std::string& method, const std::string& path,
                            const std::optional<Body>& body, Destination out) {
  return apiRequest(app, requestSession(app), method, path, body, out);
}

base::MaybeError apiRequest(core::App& app, const RequestSession& session,
                            const std::string& method, const std::string& path,
                            const std::optional<Body>& body, Destination out) {
  const std::string& base = session.base;
  const std::string& token = session.token;
  if (base.empty() || token.empty()) return base::Error(std::string(kNotAuthenticatedError));
  // A line break in the token would forge headers; its text is never repeated.
  if (hasControl(token))
    return base::Error(
        "the CAD access token holds a control character; hand over the session again");

  std::string payload;
  if (body) payload = core::json::encode(*body);

  const std::string url = base + path;
  core::URL parsed;
  if (auto err = core::parseURL(url, parsed)) return err;

  core::HttpRequest req;
  req.method = method;
  req.url = url;
  req.headers.emplace_back("Authorization", "Bearer " + token);
  req.headers.emplace_back("Accept", "application/json");
  if (body) {
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = std::move(payload);
  }

  core::HttpResponse res;
  if (auto err = app.httpClient->send(req, kCADReadLimit, res)) return err;

  if (res.status >= 200 && res.status <= 299) {
    if (std::holds_alternative<std::nullptr_t>(out) || res.body.empty()) return std::nullopt;
    return decodeInto(res.body, out);
  }

  std::string detail = shortened(errorDetail(res.body));
  if (res.status == 401) {
    core::WriteLock lock(app.mu);
    if (app.session.AccessToken == token) {
      app.authenticated = false;
      app.lastError = std::string(kSessionExpiredError);
    }
  }
  return base::Error(fmt::format("TELVO API {}: {}", res.status, detail));
}

}  // namespace telvo::cad
