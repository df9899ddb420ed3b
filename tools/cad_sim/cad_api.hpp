#pragma once
// The CAD REST API served from the simulator's world: the reads a synchronisation makes and
// the field actions, behind the bearer-token check.
#include "sim.hpp"

namespace telvo::cadsim {

// Serves one request whose path begins with /v1/.
Reply serveCadApi(Sim& sim, const Request& req);

}  // namespace telvo::cadsim
