#pragma once
// libcurl, loaded at the first CAD request instead of at start-up: the library and what it
// pulls in (two TLS stacks, Kerberos, LDAP) take more memory than the rest of the program,
// and a service that never receives a session never needs them.
#include <curl/curl.h>

#include "base/error.hpp"

namespace telvo::cad {

#define TELVO_CURL_FUNCTIONS(X) \
  X(curl_global_init)           \
  X(curl_easy_init)             \
  X(curl_easy_setopt)           \
  X(curl_easy_perform)          \
  X(curl_easy_getinfo)          \
  X(curl_easy_header)           \
  X(curl_easy_reset)            \
  X(curl_easy_cleanup)          \
  X(curl_easy_strerror)         \
  X(curl_share_init)            \
  X(curl_share_setopt)          \
  X(curl_share_cleanup)         \
  X(curl_slist_append)          \
  X(curl_slist_free_all)         \
  X(curl_version_info)

struct CurlAPI {
#define TELVO_CURL_MEMBER(name) decltype(&::name) name = nullptr;
  TELVO_CURL_FUNCTIONS(TELVO_CURL_MEMBER)
#undef TELVO_CURL_MEMBER
  // The running library's version, as CURL_VERSION_NUM gives it (0x075801 for 7.88.1).
  unsigned version = 0;
  // Whether it decodes gzip.
  bool gzip = false;
};

// The loaded and initialised library, or null with the reason in `error`; loaded once,
// whichever thread asks first.
const CurlAPI* curlAPI(base::MaybeError& error);

}  // namespace telvo::cad
