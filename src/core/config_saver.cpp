#include "core/config_saver.hpp"

namespace telvo::core {

base::MaybeError ConfigSaver::save(const std::string& path, const Config& copy, uint64_t ticket) {
  base::MutexLock lock(mu_);
  if (ticket <= written_) return std::nullopt;
  if (auto err = saveConfig(path, copy)) return err;
  written_ = ticket;
  return std::nullopt;
}

}  // namespace telvo::core
