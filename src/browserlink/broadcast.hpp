#pragma once
// Hands a navigation command to the open event streams of one surface.
#include <string_view>

#include "core/app.hpp"

namespace telvo::browserlink {

// Offers the command to every subscriber whose surface equals `surface` byte for byte,
// without waiting, and answers how many queues took it. A full queue drops the command
// for its subscriber only.
int broadcast(core::App& app, std::string_view surface, core::NavCommand cmd);

}  // namespace telvo::browserlink
