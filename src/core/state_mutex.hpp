#pragma once
// The App's reader/writer lock, counting its exclusive sections: each one may store, so
// each one advances the generation. A reader holding the lock shared sees a generation
// that names exactly the state it reads, which lets a reply built from that state be kept
// until the generation moves. Take it through ReadLock and WriteLock, which the compiler's
// thread-safety analysis follows (the standard locks carry no annotations).
#include <atomic>
#include <cstdint>
#include <shared_mutex>

#include "base/thread_annotations.hpp"

namespace telvo::core {

class CAPABILITY("mutex") StateMutex {
 public:
  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() {
    generation_.fetch_add(1, std::memory_order_relaxed);
    mu_.unlock();
  }
  void lock_shared() ACQUIRE_SHARED() { mu_.lock_shared(); }
  void unlock_shared() RELEASE_SHARED() { mu_.unlock_shared(); }

  // Read with the lock held, shared or exclusive; the lock orders it.
  std::uint64_t generation() const REQUIRES_SHARED(this) {
    return generation_.load(std::memory_order_relaxed);
  }

 private:
  std::shared_mutex mu_;
  std::atomic<std::uint64_t> generation_{0};
};

// Holds the App's lock shared for its lifetime: reading only.
class SCOPED_CAPABILITY ReadLock {
 public:
  explicit ReadLock(StateMutex& mu) ACQUIRE_SHARED(mu) : mu_(mu) { mu_.lock_shared(); }
  ~ReadLock() RELEASE() { mu_.unlock_shared(); }
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;

 private:
  StateMutex& mu_;
};

// Holds the App's lock exclusively, from construction to destruction or unlock(): storing.
class SCOPED_CAPABILITY WriteLock {
 public:
  explicit WriteLock(StateMutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~WriteLock() RELEASE() {
    if (held_) mu_.unlock();
  }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

  // Ends the section early, before work that must not hold the lock.
  void unlock() RELEASE() {
    held_ = false;
    mu_.unlock();
  }

 private:
  StateMutex& mu_;
  bool held_ = true;
};

}  // namespace telvo::core
