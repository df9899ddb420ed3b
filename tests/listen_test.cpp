// Only one program listens on a port: a second server on the same address fails to listen
// (on Windows too, where the port is held exclusively).
#include <gtest/gtest.h>

#include <string>

#include "localapi/routes.hpp"
#include "localapi/server.hpp"

namespace telvo {
namespace {

TEST(Listen, ASecondServerOnTheSamePortFails) {
  localapi::Server first{localapi::RouteTable{}};
  ASSERT_FALSE(first.listen("127.0.0.1:0"));
  const std::string address = "127.0.0.1:" + std::to_string(first.port());
  localapi::Server second{localapi::RouteTable{}};
  auto err = second.listen(address);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message.rfind("listen tcp " + address + ": bind: ", 0), 0u) << err->message;
}

}  // namespace
}  // namespace telvo
