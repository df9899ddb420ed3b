// Subscribers and broadcast without sockets: tabs that nobody reads.
#include "browserlink/broadcast.hpp"

#include <gtest/gtest.h>

#include "browserlink/subscribers.hpp"
#include "support/fake_tab.hpp"

namespace telvo {
namespace {

using testing::FakeTab;

// Every command waiting for the tab, oldest first.
std::vector<std::string> takeAll(FakeTab& q) {
  std::vector<std::string> targets;
  for (const auto& c : q.take()) targets.push_back(c.Target);
  return targets;
}

core::NavCommand command(std::string target) {
  return {"navigate", std::move(target), "", "t"};
}

// The return value counts the subscribers that took the command, so 0 means no surface matched.
// "MDT", " mdt" and the empty name all miss "mdt": nothing is trimmed or case-folded at this
// level, and an empty surface does not mean every tab.
TEST(Broadcast, SurfacesMatchByteForByte) {
  core::App app;
  auto mdt = std::make_shared<FakeTab>();
  auto cad = std::make_shared<FakeTab>();
  browserlink::addSubscriber(app, "mdt", mdt);
  browserlink::addSubscriber(app, "cad", cad);
  EXPECT_EQ(browserlink::broadcast(app, "MDT", command("a")), 0);
  EXPECT_EQ(browserlink::broadcast(app, " mdt", command("b")), 0);
  EXPECT_EQ(browserlink::broadcast(app, "", command("c")), 0);
  EXPECT_EQ(browserlink::broadcast(app, "cad", command("d")), 1);
  // A miss must also leave nothing queued, so the count alone is not enough.
  EXPECT_TRUE(takeAll(*mdt).empty());
  EXPECT_EQ(takeAll(*cad), std::vector<std::string>{"d"});
}

TEST(Subscribers, IdsCountUpAndAreNeverReused) {
  core::App app;
  auto q = std::make_shared<FakeTab>();
  EXPECT_EQ(browserlink::addSubscriber(app, "mdt", q), 1);
  browserlink::removeSubscriber(app, 1);
  EXPECT_EQ(browserlink::addSubscriber(app, "cad", q), 2);
  // nextSub holds the last id handed out, not the one to come: after ids 1 and 2 it is 2, even
  // though one subscriber remains.
  EXPECT_EQ(app.nextSub, 2);
  ASSERT_EQ(app.subs.size(), 1u);
  EXPECT_EQ(app.subs.begin()->second.surface, "cad");
  EXPECT_EQ(app.publicState().Browser.CAD, 1);
}

TEST(Subscribers, EventsOnTheWire) {
  EXPECT_EQ(browserlink::readyEvent("cad"), "event: ready\ndata: {\"surface\":\"cad\"}\n\n");
  core::NavCommand c{"navigate", "dispatch", "", "2025-06-01T10:00:00Z"};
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
