#include "cad/curl_api.hpp"

#include <mutex>
#include <string>

#include "platform/platform.hpp"

namespace telvo::cad {

namespace {

struct Loaded {
  CurlAPI api;
  base::MaybeError error;
};

Loaded load() {
  Loaded out;
  std::string why;
  void* lib = platform::loadLibrary("libcurl.so.4", why);
  if (!lib) {
    out.error = base::Error("load libcurl: " + why);
    return out;
  }
#define TELVO_CURL_RESOLVE(name)                                                           \
  out.api.name = reinterpret_cast<decltype(&::name)>(platform::librarySymbol(lib, #name)); \
  if (!out.api.name) {                                                                     \
    out.error = base::Error("load libcurl: no " #name);                                    \
    return out;                                                                            \
  }
  TELVO_CURL_FUNCTIONS(TELVO_CURL_RESOLVE)
#undef TELVO_CURL_RESOLVE
  if (out.api.curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    out.error = base::Error("load libcurl: initialisation failed");
    return out;
  }
  if (const curl_version_info_data* info = out.api.curl_version_info(CURLVERSION_NOW)) {
    out.api.version = info->version_num;
    out.api.gzip = (info->features & CURL_VERSION_LIBZ) != 0;
  }
  return out;
}

}  // namespace

const CurlAPI* curlAPI(base::MaybeError& error) {
  static const Loaded loaded = load();
  error = loaded.error;
  return loaded.error ? nullptr : &loaded.api;
}

}  // namespace telvo::cad
