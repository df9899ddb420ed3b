#pragma once
// An easy handle's options as a list, set one by one with every result checked. A required
// option that fails fails the request. An optional one is skipped on purpose when the
// running libcurl (loaded at run time, so possibly older than these headers) predates it,
// or answers that it does not know it or was built without it.
#include <curl/curl.h>

#include <functional>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace telvo::cad {

// A size option's value (curl_off_t may be the same type as long).
struct CurlOffset {
  curl_off_t n;
};

using CurlOptionValue = std::variant<long, CurlOffset, const void*, curl_write_callback>;

// What curl_easy_setopt takes for a value: the value itself, a size unwrapped.
template <class T>
auto curlArgument(T v) {
  if constexpr (std::is_same_v<T, CurlOffset>)
    return v.n;
  else
    return v;
}

struct CurlOption {
  CURLoption id;
  const char* name;
  CurlOptionValue value;
  bool required = true;
  // The first libcurl version that has it, as CURL_VERSION_NUM counts (0x075400 for 7.84.0).
  unsigned since = 0;
};

// Sets one option on the caller's handle: curl_easy_setopt.
using CurlSetter = std::function<CURLcode(CURLoption, const CurlOptionValue&)>;

// Sets `options` in order on a libcurl of version `running`. The first required option that
// fails ends it with the error "cannot set NAME: " and `describe` of its code.
base::MaybeError setCurlOptions(const std::vector<CurlOption>& options, unsigned running,
                                const CurlSetter& set, const char* (*describe)(CURLcode));

}  // namespace telvo::cad
