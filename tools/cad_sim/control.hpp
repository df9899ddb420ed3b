#pragma once
// The control endpoints under /sim/ that tests and demos use to steer the simulator
// (all but /sim/handoff, which the server runs because it waits for the companion).
#include "sim.hpp"

namespace telvo::cadsim {

Reply serveControl(Sim& sim, const Request& req);

}  // namespace telvo::cadsim
