// The event stream's own queue: eight commands at most, in order across the end of its ring,
// and a full queue refuses for its own stream only.
#include "edge/nav_queue.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "browserlink/broadcast.hpp"
#include "browserlink/subscribers.hpp"

namespace telvo {
namespace {

using edge::NavQueue;

// Every command waiting in the queue, oldest first.
std::vector<std::string> takeAll(NavQueue& q) {
  std::vector<std::string> targets;
  while (q.channel().try_receive([&](boost::system::error_code, core::SharedNavEvent e) {
    targets.push_back(e->command.Target);
  })) {
  }
  return targets;
}

core::NavCommand command(std::string target) {
  return {"navigate", std::move(target), "", "t"};
}

TEST(NavQueue, AFullQueueDropsTheCommandForItsSubscriberOnly) {
  boost::asio::io_context ioc;  // outlives the queues that the App holds
  core::App app;
  auto idle = std::make_shared<NavQueue>(ioc.get_executor());
  browserlink::addSubscriber(app, "mdt", idle);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(browserlink::broadcast(app, "mdt", command(std::to_string(i))), 1);
  EXPECT_EQ(browserlink::broadcast(app, "mdt", command("8")), 0);

  auto fresh = std::make_shared<NavQueue>(ioc.get_executor());
  browserlink::addSubscriber(app, "mdt", fresh);
  EXPECT_EQ(browserlink::broadcast(app, "mdt", command("9")), 1);

  EXPECT_EQ(takeAll(*idle), (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7"}));
  EXPECT_EQ(takeAll(*fresh), std::vector<std::string>{"9"});
  // Room again once the stream has taken its commands.
  EXPECT_EQ(browserlink::broadcast(app, "mdt", command("10")), 2);
}

TEST(NavQueue, AQueueKeepsItsOrderWhenItWrapsAround) {
  boost::asio::io_context ioc;  // outlives the queues that the App holds
  core::App app;
  auto q = std::make_shared<NavQueue>(ioc.get_executor());
  browserlink::addSubscriber(app, "cad", q);
  for (int i = 0; i < 5; ++i) browserlink::broadcast(app, "cad", command(std::to_string(i)));
  std::vector<std::string> first;
  for (int i = 0; i < 3; ++i)
    q->channel().try_receive([&](boost::system::error_code, core::SharedNavEvent e) {
      first.push_back(e->command.Target);
    });
  EXPECT_EQ(first, (std::vector<std::string>{"0", "1", "2"}));
  // Two waiting, six more fill the eight places across the end of the ring.
  for (int i = 5; i < 11; ++i)
    EXPECT_EQ(browserlink::broadcast(app, "cad", command(std::to_string(i))), 1);
  EXPECT_EQ(browserlink::broadcast(app, "cad", command("11")), 0);
  EXPECT_EQ(takeAll(*q), (std::vector<std::string>{"3", "4", "5", "6", "7", "8", "9", "10"}));
}

}  // namespace
}  // namespace telvo
