// Subscribers and broadcast without sockets: queues that nobody reads.
#include "browserlink/broadcast.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <mutex>

#include "browserlink/nav_queue.hpp"
#include "browserlink/subscribers.hpp"

namespace telvo {
namespace {

using browserlink::NavQueue;

// Every command waiting in the queue, oldest first.
std::vector<std::string> takeAll(NavQueue& q) {
  std::vector<std::string> targets;
  // try_receive runs the handler at once when a command is waiting and returns false when there is
  // none, which ends the loop. The io_context therefore never has to run.
  while (q.channel().try_receive([&](boost::system::error_code, browserlink::SharedNavEvent e) {
    targets.push_back(e->command.Target);
  })) {
  }
  return targets;
}

// The call ID is empty and the time is a fixed text, since these tests tell commands apart by
// target alone.
core::NavCommand command(std::string target) {
  return {"navigate", std::move(target), "", "t"};
}

TEST(Broadcast, AFullQueueDropsTheCommandForItsSubscriberOnly) {
  boost::asio::io_context ioc;  // outlives the queues that the App holds
  core::App app;
  // The queue needs an executor, but the context is never run, so nothing takes commands out
  // behind the test's back.
  auto idle = std::make_shared<NavQueue>(ioc.get_executor());
  browserlink::addSubscriber(app, "mdt", idle);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(browserlink::broadcast(app, "mdt", command(std::to_string(i))), 1);
  // Eight commands fill the queue, so the ninth is accepted by nobody and the count is 0.
  EXPECT_EQ(browserlink::broadcast(app, "mdt", command("8")), 0);

  auto fresh = std::make_shared<NavQueue>(ioc.get_executor());
  browserlink::addSubscriber(app, "mdt", fresh);
  // Two subscribers match, but the first is still full, so only the new one counts.
  EXPECT_EQ(browserlink::broadcast(app, "mdt", command("9")), 1);

  // "8" and "9" are missing: a full queue refuses the newcomer and keeps the older commands.
  EXPECT_EQ(takeAll(*idle), (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7"}));
  EXPECT_EQ(takeAll(*fresh), std::vector<std::string>{"9"});
  // Room again once the stream has taken its commands.
  EXPECT_EQ(browserlink::broadcast(app, "mdt", command("10")), 2);
}

TEST(Broadcast, AQueueKeepsItsOrderWhenItWrapsAround) {
  boost::asio::io_context ioc;  // outlives the queues that the App holds
  core::App app;
  auto q = std::make_shared<NavQueue>(ioc.get_executor());
  browserlink::addSubscriber(app, "cad", q);
  for (int i = 0; i < 5; ++i) browserlink::broadcast(app, "cad", command(std::to_string(i)));
  std::vector<std::string> first;
  // Taking three of the five leaves "3" and "4" and frees places at the front of the ring.
  for (int i = 0; i < 3; ++i)
    q->channel().try_receive([&](boost::system::error_code, browserlink::SharedNavEvent e) {
      first.push_back(e->command.Target);
    });
  EXPECT_EQ(first, (std::vector<std::string>{"0", "1", "2"}));
  // Two waiting, six more fill the eight places across the end of the ring.
  for (int i = 5; i < 11; ++i)
    EXPECT_EQ(browserlink::broadcast(app, "cad", command(std::to_string(i))), 1);
  // Two old and six new commands make eight, so this one finds no place.
  EXPECT_EQ(browserlink::broadcast(app, "cad", command("11")), 0);
  EXPECT_EQ(takeAll(*q), (std::vector<std::string>{"3", "4", "5", "6", "7", "8", "9", "10"}));
}

TEST(Broadcast, SurfacesMatchByteForByte) {
  boost::asio::io_context ioc;  // outlives the queues that the App holds
  core::App app;
  auto mdt = std::make_shared<NavQueue>(ioc.get_executor());
  auto cad = std::make_shared<NavQueue>(ioc.get_executor());
  browserlink::addSubscriber(app, "mdt", mdt);
  browserlink::addSubscriber(app, "cad", cad);
  // Broadcast neither folds case nor trims spaces; the caller has to pass the exact name that was
  // registered.
  EXPECT_EQ(browserlink::broadcast(app, "MDT", command("a")), 0);
  EXPECT_EQ(browserlink::broadcast(app, " mdt", command("b")), 0);
  EXPECT_EQ(browserlink::broadcast(app, "", command("c")), 0);
  EXPECT_EQ(browserlink::broadcast(app, "cad", command("d")), 1);
  EXPECT_TRUE(takeAll(*mdt).empty());
  EXPECT_EQ(takeAll(*cad), std::vector<std::string>{"d"});
}

TEST(Subscribers, IdsCountUpAndAreNeverReused) {
  boost::asio::io_context ioc;  // outlives the queues that the App holds
  core::App app;
  auto q = std::make_shared<NavQueue>(ioc.get_executor());
  EXPECT_EQ(browserlink::addSubscriber(app, "mdt", q), 1);
  browserlink::removeSubscriber(app, 1);
  // The table is empty again after the removal, yet the next ID is 2, so IDs do not depend on how
  // many subscribers remain.
  EXPECT_EQ(browserlink::addSubscriber(app, "cad", q), 2);
  // The counter holds the last ID given out, not the next one.
  EXPECT_EQ(app.nextSub, 2);
  ASSERT_EQ(app.subs.size(), 1u);
  EXPECT_EQ(app.subs.begin()->second.surface, "cad");
  EXPECT_EQ(app.publicState().Browser.CAD, 1);
}

TEST(Subscribers, EventsOnTheWire) {
  // The blank line at the end is what completes an event for the reader of the stream.
  EXPECT_EQ(browserlink::readyEvent("cad"), "event: ready\ndata: {\"surface\":\"cad\"}\n\n");
  core::NavCommand c{"navigate", "dispatch", "", "2025-06-01T10:00:00Z"};
  // An empty call ID is left out of the data altogether.
  EXPECT_EQ(browserlink::commandEvent(c),
            "event: command\ndata: {\"type\":\"navigate\",\"target\":\"dispatch\","
            "\"at\":\"2025-06-01T10:00:00Z\"}\n\n");
  c.CallID = "line\nbreak \xe2\x80\xa8";
  EXPECT_EQ(browserlink::commandEvent(c),
            "event: command\ndata: {\"type\":\"navigate\",\"target\":\"dispatch\","
            "\"callId\":\"line\\nbreak \\u2028\",\"at\":\"2025-06-01T10:00:00Z\"}\n\n");
}

}  // namespace
}  // namespace telvo
