// Only one program listens on a port: a second server on the same address fails to listen
// (on Windows too, where the port is held exclusively).
#include <gtest/gtest.h>

#include <string>

#include "edge/server.hpp"
#include "localapi/routes.hpp"

namespace telvo {
namespace {

TEST(Listen, ASecondServerOnTheSamePortFails) {
  edge::Server first{edge::RouteTable{}};
  ASSERT_FALSE(first.listen("127.0.0.1:0"));
  const std::string address = "127.0.0.1:" + std::to_string(first.port());
  edge::Server second{edge::RouteTable{}};
  auto err = second.listen(address);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message.rfind("listen tcp " + address + ": bind: ", 0), 0u) << err->message;
}

// The address is read before anything is opened; the text says what is wrong with it.
TEST(Listen, AnAddressThatIsNotHostAndPortSaysWhy) {
  struct Case {
    std::string address, error;
  } cases[] = {
      {"127.0.0.1", "listen tcp: address 127.0.0.1: missing port in address"},
      {"", "listen tcp: address : missing port in address"},
      {"[::1]", "listen tcp: address [::1]: missing port in address"},
      {"::1:80", "listen tcp: address ::1:80: too many colons in address"},
      {"127.0.0.1:", "listen tcp: address 127.0.0.1:: invalid port"},
      {"127.0.0.1:http", "listen tcp: address 127.0.0.1:http: invalid port"},
      {"127.0.0.1:65536", "listen tcp: address 127.0.0.1:65536: invalid port"},
      {"[::1]:80:90", "listen tcp: address [::1]:80:90: invalid port"},
  };
  for (const auto& c : cases) {
    edge::Server server{edge::RouteTable{}};
    auto err = server.listen(c.address);
    ASSERT_TRUE(err) << c.address;
    EXPECT_EQ(err->message, c.error);
  }
}

}  // namespace
}  // namespace telvo
