#pragma once
// One running copy per user session. When the listen address is taken, the holder is asked
// who it is: this user's copy of the same or a newer version keeps running (and shows its
// dashboard), an older one is asked to quit and replaced, and anything else is named in a
// notification.
#include <string>

#include "base/error.hpp"
#include "edge/server.hpp"

namespace telvo::desktop {

// Listens on `listen`; nullopt once listening. On failure the listening error (already
// logged, with what was done about the holder) for the caller to end with status 1.
base::MaybeError listenAsTheOneCopy(edge::Server& server, const std::string& listen,
                                    bool openDashboard);

}  // namespace telvo::desktop
