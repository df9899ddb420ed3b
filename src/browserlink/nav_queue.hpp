#pragma once
// The bounded queue of navigation commands of one open event stream. Any thread may
// offer to it without waiting; only the stream's own coroutine takes from it. It is
// never closed: it lives as long as the stream or a broadcast still holds it.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <cstddef>
#include <memory>
#include <string>

#include "core/records.hpp"

namespace telvo::browserlink {

inline constexpr std::size_t kQueueCapacity = 8;

// A command with its event text, encoded once however many streams it goes to.
struct NavEvent {
  core::NavCommand command;
  std::string wire;
};
using SharedNavEvent = std::shared_ptr<const NavEvent>;

// The command and its "event: command" text, built once for every stream.
SharedNavEvent makeNavEvent(core::NavCommand cmd);

class NavQueue {
 public:
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code,
                                                                     SharedNavEvent)>;

  // `executor` is where a waiting reader is resumed: the stream's own strand.
  explicit NavQueue(const boost::asio::any_io_executor& executor)
      : channel_(executor, kQueueCapacity) {}

  // Takes the event unless the queue already holds its capacity; never waits.
  bool offer(SharedNavEvent event) {
    return channel_.try_send(boost::system::error_code{}, std::move(event));
  }

  Channel& channel() { return channel_; }

 private:
  Channel channel_;
};

}  // namespace telvo::browserlink
