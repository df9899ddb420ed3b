#include "browserlink/navigate.hpp"

#include <array>
#include <chrono>
#include <optional>
#include <utility>

#include "base/text.hpp"
#include "browserlink/broadcast.hpp"
#include "core/time.hpp"
#include "core/url.hpp"
#include "platform/platform.hpp"

namespace telvo::browserlink {

namespace {

constexpr std::array<std::string_view, 12> kMDTModules = {
    "mdt",      "dispatch", "person",       "vehicle", "firearm", "reports",
    "messages", "call-log", "call-history", "status",  "map",     "utilities"};

constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kCADSections = {{
    {"cad", "Overview"},
    {"cad-overview", "Overview"},
    {"cad-dispatch", "Dispatch"},
    {"cad-map", "Live map"},
    {"cad-records", "Records"},
    {"cad-bolos", "BOLOs"},
    {"cad-warrants", "Warrants"},
    {"cad-reports", "Reports"},
    {"cad-fireems", "Fire / EMS"},
    {"cad-judicial", "Judicial"},
    {"cad-parole", "Parole"},
}};

bool isMDTModule(std::string_view target) {
  for (auto m : kMDTModules)
    if (m == target) return true;
  return false;
}

std::optional<std::string_view> cadSectionLabel(std::string_view target) {
  for (const auto& [key, label] : kCADSections)
    if (key == target) return label;
  return std::nullopt;
}

std::string withCallID(std::string address, const std::string& callID) {
  if (!callID.empty()) address += "&callId=" + base::queryEscape(callID);
  return address;
}

// The fallback address comes from a handed-over or configured text; only web pages are
// opened, never a file or another program's scheme.
base::MaybeError openWebPage(const std::string& address) {
  core::URL u;
  if (core::parseURL(address, u) || (u.scheme != "http" && u.scheme != "https") || u.host.empty())
    return base::Error(std::string(kNotWebAddress));
  return platform::openBrowser(address);
}

}  // namespace

std::string fallbackBase(const core::App& app) {
  std::string base;
  {
    core::ReadLock lock(app.mu);
    base = app.session.CADURL.empty() ? app.config.CadBaseURL : app.session.CADURL;
  }
  // The suffix is tested before the slashes go, so ".../cad/" keeps its "/cad".
  if (base.size() >= 4 && base.ends_with("/cad")) base.resize(base.size() - 4);
  return base::trimTrailingSlashes(base);
}

base::MaybeError navigate(core::App& app, const core::ActionRequest& req) {
  std::string target = base::lowerTrim(req.Target);
  std::string callID = req.CallID;

  if (req.Action == "call.open" || target == "current-call") {
    // Without a unit there is still an assignment to open; that error plays no part here.
    auto sel = app.currentSelection(req.UnitID, req.CallID);
    if (callID.empty() && sel.assignment) callID = sel.assignment->resolvedCallID();
    target = "dispatch";
  }

  const std::string at = core::formatRFC3339UTC(std::chrono::system_clock::now());

  if (isMDTModule(target)) {
    if (target == "mdt") target = "dispatch";
    if (broadcast(app, "mdt", core::NavCommand{"navigate", target, callID, at}) > 0)
      return std::nullopt;
    return openWebPage(
        withCallID(fallbackBase(app) + "/cad/mdt?module=" + base::queryEscape(target), callID));
  }
  if (auto label = cadSectionLabel(target)) {
    if (broadcast(app, "cad", core::NavCommand{"navigate", target, callID, at}) > 0)
      return std::nullopt;
    return openWebPage(withCallID(
        fallbackBase(app) + "/cad?companionSection=" + base::queryEscape(*label), callID));
  }
  return base::Error(std::string(kUnknownTarget));
}

}  // namespace telvo::browserlink
