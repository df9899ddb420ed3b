#pragma once
// The App's reader/writer lock, counting its exclusive sections: each one may store, so
// each one advances the generation. A reader holding the lock shared sees a generation
// that names exactly the state it reads, which lets a reply built from that state be kept
// until the generation moves.
#include <atomic>
#include <cstdint>
#include <shared_mutex>

namespace telvo::core {

class StateMutex {
 public:
  void lock() { mu_.lock(); }
  bool try_lock() { return mu_.try_lock(); }
  void unlock() {
    generation_.fetch_add(1, std::memory_order_relaxed);
    mu_.unlock();
  }
  void lock_shared() { mu_.lock_shared(); }
  bool try_lock_shared() { return mu_.try_lock_shared(); }
  void unlock_shared() { mu_.unlock_shared(); }

  // Read with the lock held, shared or exclusive; the lock orders it.
  std::uint64_t generation() const { return generation_.load(std::memory_order_relaxed); }

 private:
  std::shared_mutex mu_;
  std::atomic<std::uint64_t> generation_{0};
};

}  // namespace telvo::core
