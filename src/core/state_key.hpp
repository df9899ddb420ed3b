#pragma once
// What a /v1/state reply depends on, in three small values: the App's generation and the
// two fields of the snapshot that change with time alone.
#include <compare>
#include <cstdint>

namespace telvo::core {

struct StateKey {
  std::uint64_t generation = 0;
  std::int64_t sessionAgeSeconds = 0;
  bool streamDeckConnected = false;

  friend bool operator==(const StateKey&, const StateKey&) = default;
};

}  // namespace telvo::core
