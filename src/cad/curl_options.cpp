/*
 * Applies options through the caller's setter until one fails that may not be skipped; those set
 * before it stay set.
 */
#include "cad/curl_options.hpp"

#include <string>

namespace telvo::cad {

base::MaybeError setCurlOptions(const std::vector<CurlOption>& options, unsigned running,
                                const CurlSetter& set, const char* (*describe)(CURLcode)) {
  for (const auto& option : options) {
    if (!option.required && option.since > running) continue;
    const CURLcode rc = set(option.id, option.value);
    if (rc == CURLE_OK) continue;
    // Other codes fail even for an optional option, an out-of-memory answer for instance.
    if (!option.required && (rc == CURLE_UNKNOWN_OPTION || rc == CURLE_NOT_BUILT_IN)) continue;
    return base::Error(std::string("cannot set ") + option.name + ": " + describe(rc));
  }
  return std::nullopt;
}

}  // namespace telvo::cad
