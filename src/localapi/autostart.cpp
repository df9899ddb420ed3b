// POST /v1/system/autostart: the dashboard's switch for the auto-start.
#include "autostart/autostart.hpp"

#include "localapi/guards.hpp"
#include "localapi/handlers.hpp"
#include "localapi/json_io.hpp"

namespace telvo::localapi {
namespace {

struct AutostartRequest {
  bool enabled = false;
};
// Reply keys in sorted order.
struct AutostartDone {
  bool enabled = false;
  bool ok = true;
};
struct AutostartFailed {
  std::string error;
  bool ok = false;
};

}  // namespace
}  // namespace telvo::localapi

template <>
struct telvo::core::json::Schema<telvo::localapi::AutostartRequest> {
  using T = telvo::localapi::AutostartRequest;
  static constexpr std::string_view name = "AutostartRequest";
  static constexpr auto fields = std::make_tuple(field("enabled", &T::enabled));
};
template <>
struct telvo::core::json::Schema<telvo::localapi::AutostartDone> {
  using T = telvo::localapi::AutostartDone;
  static constexpr std::string_view name = "AutostartDone";
  static constexpr auto fields =
      std::make_tuple(field("enabled", &T::enabled), field("ok", &T::ok));
};
template <>
struct telvo::core::json::Schema<telvo::localapi::AutostartFailed> {
  using T = telvo::localapi::AutostartFailed;
  static constexpr std::string_view name = "AutostartFailed";
  static constexpr auto fields = std::make_tuple(field("error", &T::error), field("ok", &T::ok));
};

namespace telvo::localapi {

void handleAutostart(core::App&, const Request& req, Reply& reply) {
  AutostartRequest body;
  if (auto err = readJSON(req, body)) {
    jsonError(reply, 400, err->message);
    return;
  }
  base::MaybeError err =
      body.enabled ? autostart::installWindowsAutostart() : autostart::removeWindowsAutostart();
  if (err) {
    writeJSON(reply, 422, AutostartFailed{err->message, false});
    return;
  }
  writeJSON(reply, 200, AutostartDone{body.enabled, true});
}

}  // namespace telvo::localapi
