#pragma once
// The App's reader/writer lock, counting its exclusive sections: each one may store, so
// each one advances the generation. A reader holding the lock shared sees a generation
// that names exactly the state it reads, which lets a reply built from that state be kept
// until the generation moves. Take it through ReadLock and WriteLock, which the compiler's
// thread-safety analysis follows (the standard locks carry no annotations).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <stop_token>

#include "base/thread_annotations.hpp"

namespace telvo::core {

class CAPABILITY("mutex") StateMutex {
 public:
  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() {
    generation_.fetch_add(1, std::memory_order_seq_cst);
    mu_.unlock();
    // Only a thread that waits for a change costs the writer anything more.
    if (waiters_.load(std::memory_order_seq_cst) > 0) {
      std::lock_guard lock(waitMu_);
      changed_.notify_all();
    }
  }
  void lock_shared() ACQUIRE_SHARED() { mu_.lock_shared(); }
  void unlock_shared() RELEASE_SHARED() { mu_.unlock_shared(); }

  // Read with the lock held, shared or exclusive; the lock orders it.
  std::uint64_t generation() const REQUIRES_SHARED(this) {
    return generation_.load(std::memory_order_relaxed);
  }

  // Sleeps, without the lock, until an exclusive section ends after the one that left
  // generation `seen`, or `stop` fires; returns the generation then. Nothing wakes it
  // otherwise: a waiter that has nothing to do costs no wakeups.
  std::uint64_t waitForChange(std::uint64_t seen, std::stop_token stop) const {
    std::unique_lock lock(waitMu_);
    waiters_.fetch_add(1, std::memory_order_seq_cst);
    changed_.wait(lock, stop,
                  [&] { return generation_.load(std::memory_order_seq_cst) != seen; });
    waiters_.fetch_sub(1, std::memory_order_seq_cst);
    return generation_.load(std::memory_order_seq_cst);
  }

 private:
  std::shared_mutex mu_;
  std::atomic<std::uint64_t> generation_{0};
  // For waitForChange: the writer, having seen a waiter, notifies under waitMu_, so that a
  // waiter between its test and its sleep cannot miss the change.
  mutable std::atomic<int> waiters_{0};
  mutable std::mutex waitMu_;
  mutable std::condition_variable_any changed_;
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
