#pragma once
// Registration of open event streams in the App, and their wire format.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/app.hpp"

namespace telvo::browserlink {

inline constexpr std::string_view kKeepAliveComment = ": keepalive\n\n";

// Stores a subscriber under the next id of `nextSub` and answers that id.
int64_t addSubscriber(core::App& app, std::string surface, std::shared_ptr<core::NavSink> queue);
// Deletes the subscriber; commands still in its queue go with it.
void removeSubscriber(core::App& app, int64_t id);

// "event: ready" with the surface; written once, right after registration.
std::string readyEvent(std::string_view surface);
// "event: command" with the command's compact JSON.
std::string commandEvent(const core::NavCommand& cmd);
// The command and its "event: command" text, built once for every stream.
core::SharedNavEvent makeNavEvent(core::NavCommand cmd);

}  // namespace telvo::browserlink
