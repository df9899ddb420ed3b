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
#include <string>

#include "base/error.hpp"
#include "base/mutex.hpp"
#include "core/config.hpp"
#include "core/state_mutex.hpp"

namespace telvo::core {

class ConfigSaver {
 public:
  // The next ticket; the caller holds the App's lock (`appMu`) exclusively and copies the
  // config with it.
  uint64_t ticketLocked([[maybe_unused]] const StateMutex& appMu) REQUIRES(appMu) {
    return ++issued_;
  }
  // Saves the copy unless a copy with a later ticket has already been written.
  base::MaybeError save(const std::string& path, const Config& copy, uint64_t ticket);

 private:
  // Guarded by the App's lock, which this object cannot name: ticketLocked requires it.
  uint64_t issued_ = 0;
  base::Mutex mu_;
  uint64_t written_ GUARDED_BY(mu_) = 0;
};

}  // namespace telvo::core
