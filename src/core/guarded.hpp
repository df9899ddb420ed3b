#pragma once
// The root of every thread and task the service starts. An exception that escapes the
// work is logged as one line instead of ending the process.
#include <exception>
#include <string>
#include <string_view>

#include "core/log.hpp"

namespace telvo::core {

template <class F>
void runGuarded(std::string_view what, F&& work) noexcept {
  try {
    work();
  } catch (const std::exception& e) {
    try {
      logLine(std::string(what) + ": " + e.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      logLine(std::string(what) + ": unknown exception");
    } catch (...) {
    }
  }
}

}  // namespace telvo::core
