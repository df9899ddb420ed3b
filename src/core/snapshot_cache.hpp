#pragma once
// The encoded snapshot, kept while the snapshot stays the same: polling clients read
// /v1/state far more often than the state changes, and encoding is most of a read's cost.
#include <memory>
#include <mutex>
#include <string>

#include "core/records.hpp"

namespace telvo::core {

class SnapshotCache {
 public:
  // The compact JSON of `state` followed by a newline: the kept text when `state` encodes
  // exactly like the snapshot it was made from, else a fresh one, which is kept instead.
  std::shared_ptr<const std::string> encoded(PublicState state);

 private:
  struct Entry {
    PublicState state;
    std::shared_ptr<const std::string> text;
  };
  std::mutex mu_;
  std::shared_ptr<const Entry> last_;
};

}  // namespace telvo::core
