/*
 * Checks the decisions about who may talk to the service by calling the guard functions directly,
 * without sockets. Most tests walk a table of inputs and expected answers, printing the failing
 * input. Requests are built by hand with just the fields a guard reads, and the origin checks take
 * their settings from an App's configuration. The dashboard address and the decoding of query
 * values are covered the same way.
 */
#include <gtest/gtest.h>

#include "core/app.hpp"
#include "localapi/guards.hpp"
#include "localapi/own_origins.hpp"

namespace telvo::localapi {
namespace {

// Leaves the headers empty, so a test adds just the one it is about; the HostAllowed test also
// uses the result as a request without a Host header.
Request from(std::string peer) {
  Request r;
  r.method = "GET";
  r.peer = std::move(peer);
  return r;
}

TEST(LocalRequest, OnlyLoopbackPeers) {
  struct Case {
    std::string peer;
    bool local;
  } cases[] = {
      {"127.0.0.1:5000", true},     {"127.0.0.2:1", true},          {"127.255.255.254:1", true},
      {"[::1]:5000", true},         {"[::ffff:127.0.0.1]:9", true}, {"192.168.1.5:5000", false},
      {"[::ffff:10.0.0.1]:9", false}, {"[fe80::1]:9", false},       {"128.0.0.1:1", false},
      {"127.0.0.1", false},         {"localhost:80", false},        {"", false},
      // A zone id is set aside; the address decides. Shorthand IPv4 forms are not addresses.
      {"[::1%lo]:5000", true},      {"[fe80::1%eth0]:9", false},    {"127.1:80", false},
      {"[::ffff:127.0.0.1%1]:9", true}, {"[::2]:9", false},          {"0.0.0.0:1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(localRequest(from(c.peer)), c.local) << c.peer;
}

// The whole host name is compared, without regard to case, so "127.0.0.1.evil.example" gains
// nothing from how it begins. A port may be there or not.
TEST(HostAllowed, RefusesNamesOtherThanThisMachine) {
  struct Case {
    std::string host;
    bool allowed;
  } cases[] = {
      {"localhost:17891", true}, {"LOCALHOST", true},       {"127.0.0.1:17891", true},
      {"127.9.9.9", true},       {"[::1]:17891", true},     {"[::1]", true},
      {"evil.example:17891", false}, {"127.0.0.1.evil.example", false},
      {"localhost.evil.example", false}, {"", false},
      {"myhost:17891", true},    // the host of `listen`
  };
  for (const auto& c : cases) {
    Request r = from("127.0.0.1:1");
    r.headers.emplace_back("Host", c.host);
    EXPECT_EQ(hostAllowed(r, "MyHost:17891"), c.allowed) << c.host;
  }
  // A missing header is accepted, while the table above refuses one that is present but empty.
  EXPECT_TRUE(hostAllowed(from("127.0.0.1:1"), "127.0.0.1:17891"));  // no Host header at all
}

// Spaces around the value, user info, path, query and fragment are dropped, and scheme and host
// are lowercased. An explicit port stays even when it is the scheme's default: ":443" is kept on
// https. Whatever lacks a scheme and host, or has a malformed host or port, gives the empty
// string.
TEST(NormalizeOrigin, CanonicalOriginOrEmpty) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"http://127.0.0.1:17891", "http://127.0.0.1:17891"},
      {"  HTTPS://CAD.Example.com/path?q#f ", "https://cad.example.com"},
      {"https://user:pw@cad.example.com:443", "https://cad.example.com:443"},
      {"http://[::1]:17891", "http://[::1]:17891"},
      {"cad.example.com", ""},
      {"cad.example.com/path", ""},
      {"localhost:17891", ""},
      {"null", ""},
      {"*", ""},
      {"", ""},
      {"mailto:someone@example.com", ""},
      {"ftp://files.example", "ftp://files.example"},
      {"http://bad host", ""},
      {"http://host:port", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeOrigin(c.in), c.out) << c.in;
}

TEST(OriginAllowed, FixedLoopbackOriginsAndTheConfiguredList) {
  core::App app;
  app.config.AllowedOrigins = {"HTTPS://CAD.Example.com/some/path", "https://explicit.example:443",
                               "*", ""};
  struct Case {
    std::string origin;
    bool allowed;
  } cases[] = {
      {"", true},
      {"HTTP://LOCALHOST:17891", true},
      {"http://127.0.0.1:17891", true},
      {"http://127.0.0.1:8080", false},
      {"http://[::1]:17891", false},
      {"null", false},
      {"https://cad.example.com", true},
      {"https://explicit.example", false},
      {"https://explicit.example:443", true},
      {"https://other.example", false},
  };
  for (const auto& c : cases) EXPECT_EQ(originAllowed(app, c.origin), c.allowed) << c.origin;
}

// The service's own page on a moved port is allowed; [::1] only where the service may listen
// on IPv6; the two fixed origins stay allowed whatever the port.
TEST(OriginAllowed, TheServicesOwnOriginsFollowTheListenPort) {
  // In the last row `listen` has no port, so no origin is derived from it and just the fixed ones
  // on 17891 remain.
  struct Case {
    std::string listen;
    std::vector<std::string> allowed, refused;
  } cases[] = {
      {"127.0.0.1:18000",
       {"http://127.0.0.1:18000", "http://LOCALHOST:18000", "http://127.0.0.1:17891",
        "http://localhost:17891"},
       {"http://[::1]:18000", "http://127.0.0.1:18001", "https://127.0.0.1:18000",
        "http://127.0.0.2:18000"}},
      {"[::1]:18000",
       {"http://[::1]:18000", "http://127.0.0.1:18000", "http://localhost:18000"},
       {"http://[::1]:17891"}},
      {":18000", {"http://[::1]:18000", "http://localhost:18000"}, {}},
      {"localhost:18000", {"http://[::1]:18000"}, {}},
      {"0.0.0.0:18000", {"http://127.0.0.1:18000"}, {"http://[::1]:18000", "http://0.0.0.0:18000"}},
      {"127.0.0.1", {"http://127.0.0.1:17891"}, {"http://127.0.0.1", "http://127.0.0.1:0"}},
  };
  for (const auto& c : cases) {
    // A new App for each row, so that nothing but the listen address differs between rows.
    core::App app;
    app.config.Listen = c.listen;
    for (const auto& o : c.allowed) EXPECT_TRUE(originAllowed(app, o)) << c.listen << " " << o;
    for (const auto& o : c.refused) EXPECT_FALSE(originAllowed(app, o)) << c.listen << " " << o;
  }
}

TEST(DashboardURL, LoopbackAddressOfTheListenPort) {
  struct Case {
    std::string listen, url;
  } cases[] = {
      {"127.0.0.1:17891", "http://127.0.0.1:17891/"},
      {"127.0.0.1:18000", "http://127.0.0.1:18000/"},
      {"0.0.0.0:18000", "http://127.0.0.1:18000/"},
      {":18000", "http://127.0.0.1:18000/"},
      {"localhost:18000", "http://127.0.0.1:18000/"},
      {"[::1]:18000", "http://[::1]:18000/"},
      {"[::]:18000", "http://[::1]:18000/"},
      {"no port", "http://127.0.0.1:17891/"},
      {"127.0.0.1:99999", "http://127.0.0.1:17891/"},
  };
  for (const auto& c : cases) EXPECT_EQ(dashboardURL(c.listen), c.url) << c.listen;
}

}  // namespace
}  // namespace telvo::localapi

namespace telvo::localapi {
namespace {

// The pair "surface=%zz" is skipped because "zz" is not hexadecimal, so the next one wins, with
// its "+" read as a space. The later "cad" is ignored.
TEST(QueryValue, FirstDecodablePairWins) {
  Request r;
  r.rawQuery = "x=1&surface=%zz&surface=MDT+a&surface=cad";
  EXPECT_EQ(r.queryValue("surface"), "MDT a");
  // A key without "=" and a key that is absent both give the empty string, so a caller cannot tell
  // them apart by this method.
  r.rawQuery = "surface";
  EXPECT_EQ(r.queryValue("surface"), "");
  EXPECT_EQ(r.queryValue("other"), "");
}

}  // namespace
}  // namespace telvo::localapi
