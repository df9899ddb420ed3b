#pragma once
// The /v1/state reply, kept whole while nothing it shows changes: polling clients read it
// far more often than the state changes. It is rebuilt when the App's generation moves
// (every store) or when one of the snapshot's time-derived fields changes with time alone.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/state_key.hpp"

namespace telvo::core {

struct App;

class StateReplyCache {
 public:
  struct Entry {
    StateKey key;
    std::string body;   // the snapshot's compact JSON and a newline
    std::string whole;  // what `wrap` made of the body: the whole reply as it is sent
  };
  using Wrap = std::function<std::string(const std::string& body)>;

  // The kept entry when the App still shows what it was built from, else a fresh one,
  // which is kept instead. `wrap` runs only for a fresh entry.
  std::shared_ptr<const Entry> get(const App& app, const Wrap& wrap);

 private:
  std::mutex mu_;
  std::shared_ptr<const Entry> last_;
};

}  // namespace telvo::core
