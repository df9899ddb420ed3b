#pragma once
// Who holds a listen address that this copy could not take: asked over HTTP, as any
// client would, at the holder's /v1/health.
#include <chrono>
#include <string>

namespace telvo::edge {

struct RunningCopy {
  enum class Holder {
    Nobody,     // nothing answers there (the address is free again, or cannot be reached)
    Ours,       // a TELVO Companion of this user; `version` says which
    OtherUser,  // a TELVO Companion that refuses us as another user's connection
    Other,      // something else
  };
  Holder holder = Holder::Nobody;
  std::string version;
};

// Asks GET /v1/health at `address` ("host:port", as in the configuration), within `limit`.
RunningCopy probeRunningCopy(const std::string& address, std::chrono::milliseconds limit);

// Whether dotted version `a` is older than `b` ("0.1.2" < "0.1.10"); a text that is not a
// dotted version is never older.
bool olderVersion(const std::string& a, const std::string& b);

}  // namespace telvo::edge
