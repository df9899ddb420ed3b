#include "support/system.hpp"

#include "platform/platform.hpp"

namespace telvo::testing {

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), old_(platform::getEnv(name_)) {
  setEnv(name_, value);
}

ScopedEnv::~ScopedEnv() {
  setEnv(name_, old_);
}

}  // namespace telvo::testing
