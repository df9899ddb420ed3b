// One reading of host:port for the listen setting, the peer and the Host header.
#include "edge/host_port.hpp"

#include <gtest/gtest.h>

#include <string>

namespace telvo::edge {
namespace {

TEST(HostPort, SplitsAtThePortsColon) {
  using E = HostPortError;
  struct Case {
    std::string text;
    E error;
    std::string host, port;
  } cases[] = {
      {"127.0.0.1:17891", E::None, "127.0.0.1", "17891"},
      {"[::1]:17891", E::None, "::1", "17891"},
      {"[fe80::1%eth0]:9", E::None, "fe80::1%eth0", "9"},
      {":17891", E::None, "", "17891"},
      {"[]:17891", E::None, "", "17891"},
      {"localhost:", E::None, "localhost", ""},
      {"[::1]:80:90", E::None, "::1", "80:90"},
      // Not host:port; the host is still read, as the Host check reads a header.
      {"localhost", E::MissingPort, "localhost", ""},
      {"", E::MissingPort, "", ""},
      {"[::1]", E::MissingPort, "::1", ""},
      {"[::1", E::MissingPort, "::1", ""},
      {"[::1]x:80", E::MissingPort, "::1", ""},
      {"::1", E::TooManyColons, "", ""},
      {"localhost:1:2", E::TooManyColons, "localhost", ""},
  };
  for (const auto& c : cases) {
    const HostPort got = splitHostPort(c.text);
    EXPECT_EQ(got.error, c.error) << c.text;
    EXPECT_EQ(got.host, c.host) << c.text;
    if (c.error == E::None) {
      EXPECT_EQ(got.port, c.port) << c.text;
    }
  }
}

TEST(HostPort, JoinsWithBracketsAroundIPv6) {
  EXPECT_EQ(joinHostPort("127.0.0.1", 80), "127.0.0.1:80");
  EXPECT_EQ(joinHostPort("::1", 17891), "[::1]:17891");
  EXPECT_EQ(joinHostPort("::ffff:127.0.0.1", 0), "[::ffff:127.0.0.1]:0");
}

}  // namespace
}  // namespace telvo::edge
