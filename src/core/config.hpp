#pragma once
// The configuration record and its file.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/json_schema.hpp"

namespace telvo::core {

inline constexpr std::string_view kDefaultListen = "127.0.0.1:17891";
inline constexpr std::string_view kDefaultCADOrigin = TELVO_DEFAULT_CAD_ORIGIN;
inline constexpr int64_t kDefaultPollIntervalMS = 1500;
inline constexpr int64_t kMinPollIntervalMS = 500;

struct Config {
  std::string Listen{kDefaultListen};
  std::string CadBaseURL{kDefaultCADOrigin};
  std::vector<std::string> AllowedOrigins{std::string(kDefaultCADOrigin)};
  std::string SelectedUnitID;
  int64_t PollIntervalMS = kDefaultPollIntervalMS;
};
constexpr auto jsonSchema(const Config*) {
  using C = Config;
  return json::schema("Config", json::field("listen", &C::Listen),
                      json::field("cadBaseUrl", &C::CadBaseURL),
                      json::field("allowedOrigins", &C::AllowedOrigins),
                      json::field("selectedUnitId", &C::SelectedUnitID, json::Omit::Empty),
                      json::field("pollIntervalMs", &C::PollIntervalMS));
}

// Below the minimum, the default interval applies.
inline int64_t effectivePollInterval(int64_t ms) {
  return ms < kMinPollIntervalMS ? kDefaultPollIntervalMS : ms;
}

// $HOME/.telvo-companion/config.json, or a file in the working directory without a home.
std::string configFilePath();
// Never fails: an absent or unreadable file gives the defaults silently; a malformed one
// is logged and gives the defaults.
Config loadConfig(const std::string& path);
// Writes a temporary file beside the path and renames it over the path.
base::MaybeError saveConfig(const std::string& path, const Config& config);

}  // namespace telvo::core
