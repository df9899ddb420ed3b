#pragma once
// The bounded queue of navigation commands of one open event stream, on an Asio channel.
// Any thread may offer to it without waiting; only the stream's own coroutine takes from it,
// on its event loop. It is never closed: it lives as long as the stream or a broadcast still
// holds it.
#include <array>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <cstddef>
#include <memory>
#include <optional>

#include "core/records.hpp"

namespace telvo::edge {

inline constexpr std::size_t kQueueCapacity = 8;

// The channel's buffer, held in place: the standard deque would allocate a map and a
// 512-byte block for every open stream. The channel never holds more than its capacity.
template <class T>
class InPlaceRing {
 public:
  std::size_t size() const { return count_; }
  void push_back(T value) {
    slots_[(head_ + count_) % slots_.size()].emplace(std::move(value));
    ++count_;
  }
  T& front() { return *slots_[head_]; }
  void pop_front() {
    slots_[head_].reset();
    head_ = (head_ + 1) % slots_.size();
    --count_;
  }
  void clear() {
    while (count_ > 0) pop_front();
  }

 private:
  std::array<std::optional<T>, kQueueCapacity> slots_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

template <class... Signatures>
struct NavQueueTraits : boost::asio::experimental::channel_traits<Signatures...> {
  template <class... Others>
  struct rebind {
    using other = NavQueueTraits<Others...>;
  };
  template <class Element>
  struct container {
    using type = InPlaceRing<Element>;
  };
};

class NavQueue final : public core::NavSink {
 public:
  using Channel = boost::asio::experimental::basic_concurrent_channel<
      boost::asio::any_io_executor, NavQueueTraits<>,
      void(boost::system::error_code, core::SharedNavEvent)>;

  // `executor` is where a waiting reader is resumed: the stream's own event loop.
  explicit NavQueue(const boost::asio::any_io_executor& executor)
      : channel_(executor, kQueueCapacity) {}

  // Takes the event unless the queue already holds its capacity; never waits.
  bool offer(core::SharedNavEvent event) override {
    return channel_.try_send(boost::system::error_code{}, std::move(event));
  }

  Channel& channel() { return channel_; }

 private:
  Channel channel_;
};

}  // namespace telvo::edge
