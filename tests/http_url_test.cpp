// URLs as the CAD HTTP client sees them: the parts it connects with and sends, and where a
// redirect's Location leads.
#include "cad/http_url.hpp"

#include <gtest/gtest.h>

namespace telvo {
namespace {

// Scheme and host are lowered, while the target stays as written, dot segments and %41 included,
// except that the fragment goes. User info appears in neither host nor target.
TEST(HttpURL, PartsAreTakenAsWritten) {
  struct Row {
    const char* url;
    const char* scheme;
    const char* host;
    // An absent or empty port takes the scheme's default. A scheme without a known default gets 0
    // and still parses; refusing it is left to the exchange.
    unsigned port;
    const char* target;
  };
  const Row rows[] = {
      {"https://CAD.example/api", "https", "cad.example", 443, "/api"},
      {"HTTP://cad.example:8080", "http", "cad.example", 8080, "/"},
      {"http://cad.example:/x", "http", "cad.example", 80, "/x"},
      {"http://[::1]:9/x?y=1", "http", "[::1]", 9, "/x?y=1"},
      {"http://[::1]/x", "http", "[::1]", 80, "/x"},
      {"http://user:pw@cad.example/x", "http", "cad.example", 80, "/x"},
      {"http://cad.example/a/../b/./c%2F?x=%41&y#frag", "http", "cad.example", 80,
       "/a/../b/./c%2F?x=%41&y"},
      {"http://cad.example?q", "http", "cad.example", 80, "/?q"},
      {"ftp://files.example/x", "ftp", "files.example", 0, "/x"},
  };
  for (const auto& r : rows) {
    cad::HttpURL u;
    ASSERT_FALSE(cad::parseHttpURL(r.url, u)) << r.url;
    EXPECT_EQ(u.scheme, r.scheme) << r.url;
    EXPECT_EQ(u.host, r.host) << r.url;
    EXPECT_EQ(u.port, r.port) << r.url;
    EXPECT_EQ(u.target, r.target) << r.url;
  }
}

// Scheme and host are both required, and a port must be a number up to 65535. A space or line
// break would split the request line.
TEST(HttpURL, UnusableURLsAreRefused) {
  for (const char* url : {"/relative", "cad.example/x", "http:/x", "http:///x", "http://:80/x",
                          "http://cad.example:99999/", "http://cad.example:8x/",
                          "http://cad.example/a b", "http://cad.example/\r\nX: y"}) {
    cad::HttpURL u;
    auto err = cad::parseHttpURL(url, u);
    EXPECT_TRUE(err) << url;
  }
}

TEST(HttpURL, LocationsResolveAgainstTheURLTheyAnswered) {
  // The examples of RFC 3986, section 5.4, and the forms CAD services send.
  const std::string base = "http://a/b/c/d;p?q";
  // A relative path replaces what follows the last slash of the base, so "g" lands in /b/c/. "?y"
  // keeps the path d;p, and "" keeps the query too. Climbing past the root stops there:
  // "../../../g" gives /g. Fragments are dropped.
  const std::pair<const char*, const char*> rows[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q"},
      {"g#s", "http://a/b/c/g"},
      {";x", "http://a/b/c/;x"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"https://b.example:8443/x/../y", "https://b.example:8443/y"},
  };
  for (const auto& [ref, want] : rows) EXPECT_EQ(cad::resolveReference(base, ref), want) << ref;
  // A base without a path needs a slash put in, or host and reference would run together as "ag".
  EXPECT_EQ(cad::resolveReference("http://a", "g"), "http://a/g");
  // The port belongs to the host part, so an absolute path keeps it.
  EXPECT_EQ(cad::resolveReference("http://a:81/x/y", "/moved?x=1"), "http://a:81/moved?x=1");
}

}  // namespace
}  // namespace telvo
