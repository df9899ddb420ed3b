#pragma once
// Serialises saves of the configuration file so that concurrent changes end with the
// newest one on disk.
//
// Each change copies the configuration and takes a ticket in the same exclusive section
// of App::mu, so ticket order is the order of the copies, and a copy with a higher ticket
// holds every change made before it. Saves run after the lock is released, one at a time;
// a save whose ticket is older than the last one written is skipped: the file already
// holds its change, superseded only by later ones.
#include <cstdint>
#include <mutex>
#include <string>

#include "base/error.hpp"
#include "core/config.hpp"

namespace telvo::core {

class ConfigSaver {
 public:
  // The next ticket; the caller holds App::mu exclusively and copies the config with it.
  uint64_t ticketLocked() { return ++issued_; }
  // Saves the copy unless a copy with a later ticket has already been written.
  base::MaybeError save(const std::string& path, const Config& copy, uint64_t ticket);

 private:
  uint64_t issued_ = 0;  // guarded by App::mu
  std::mutex mu_;
  uint64_t written_ = 0;  // guarded by mu_
};

}  // namespace telvo::core
