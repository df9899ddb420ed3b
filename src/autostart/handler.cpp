#include "autostart/handler.hpp"

#include "autostart/autostart.hpp"
#include "localapi/guards.hpp"
#include "localapi/json_io.hpp"

namespace telvo::autostart {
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
}  // namespace telvo::autostart

template <>
struct telvo::core::json::Schema<telvo::autostart::AutostartRequest> {
  using T = telvo::autostart::AutostartRequest;
  static constexpr std::string_view name = "AutostartRequest";
  static constexpr auto fields = std::make_tuple(field("enabled", &T::enabled));
};
template <>
struct telvo::core::json::Schema<telvo::autostart::AutostartDone> {
  using T = telvo::autostart::AutostartDone;
  static constexpr std::string_view name = "AutostartDone";
  static constexpr auto fields =
      std::make_tuple(field("enabled", &T::enabled), field("ok", &T::ok));
};
template <>
struct telvo::core::json::Schema<telvo::autostart::AutostartFailed> {
  using T = telvo::autostart::AutostartFailed;
  static constexpr std::string_view name = "AutostartFailed";
  static constexpr auto fields = std::make_tuple(field("error", &T::error), field("ok", &T::ok));
};

namespace telvo::autostart {

void handleAutostart(core::App&, const localapi::Request& req, localapi::Reply& reply) {
  AutostartRequest body;
  if (auto err = localapi::readJSON(req, body)) {
    localapi::jsonError(reply, 400, err->message);
    return;
  }
  core::MaybeError err = body.enabled ? installWindowsAutostart() : removeWindowsAutostart();
  if (err) {
    localapi::writeJSON(reply, 422, AutostartFailed{err->message, false});
    return;
  }
  localapi::writeJSON(reply, 200, AutostartDone{body.enabled, true});
}

}  // namespace telvo::autostart
