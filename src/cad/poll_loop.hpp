#pragma once
// The poll loop: one synchronisation per interval for the life of the process.
#include <chrono>
#include <cstdint>
#include <stop_token>

#include "core/app.hpp"

namespace telvo::cad {

// The longest pause the loop waits: 24 days, well inside what a timer holds.
inline constexpr int64_t kMaxPollIntervalMS = int64_t{24} * 24 * 60 * 60 * 1000;

// The pause for a configured value: below the minimum the default, capped at the maximum.
std::chrono::milliseconds pollInterval(int64_t configuredMS);

// Waits for a session, then one interval, synchronises, and repeats; returns as soon as
// `stop` fires, without a further synchronisation.
void runPollLoop(core::App& app, std::stop_token stop);

}  // namespace telvo::cad
