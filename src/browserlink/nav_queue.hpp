#pragma once
// The bounded queue of navigation commands of one open event stream. Any thread may
// offer to it without waiting; only the stream's own coroutine takes from it. It is
// never closed: it lives as long as the stream or a broadcast still holds it.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <cstddef>

#include "core/records.hpp"

namespace telvo::browserlink {

inline constexpr std::size_t kQueueCapacity = 8;

class NavQueue {
 public:
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code,
                                                                     core::NavCommand)>;

  // `executor` is where a waiting reader is resumed: the stream's own strand.
  explicit NavQueue(const boost::asio::any_io_executor& executor)
      : channel_(executor, kQueueCapacity) {}

  // Takes the command unless the queue already holds its capacity; never waits.
  bool offer(core::NavCommand cmd) {
    return channel_.try_send(boost::system::error_code{}, std::move(cmd));
  }

  Channel& channel() { return channel_; }

 private:
  Channel channel_;
};

}  // namespace telvo::browserlink
