#pragma once
// How Windows finds the owner of the client socket of a loopback connection: the process
// that the system's TCP table names for it, then the user of that process's token. Declared
// apart from platform.hpp so that the tests can check each step.
#ifdef _WIN32
#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "platform/platform.hpp"

namespace telvo::platform::windows_peer {

// The id of the process holding the socket whose own end is `peer` and whose other end
// is `local`. Wine names process 0 for every loopback connection.
base::MaybeError connectionOwner(const TcpEndpoint& local, const TcpEndpoint& peer, uint32_t& pid);
// Success when process `pid` runs as the user of this process.
base::MaybeError processIsThisUser(uint32_t pid);
// Wine's version when the program runs under Wine.
std::optional<std::string> wineVersion();

}  // namespace telvo::platform::windows_peer
#endif
