// The request target as routing sees it. A path that isCleanPath passes must be the one
// cleanPath gives, else a redirect would point at a path that redirects again.
#include "edge/request_target.hpp"

#include <gtest/gtest.h>

#include <string>

namespace telvo::edge {
namespace {

TEST(RequestTarget, CleanPathAndItsCheckAgree) {
  struct Case {
    std::string path, cleaned;
  } cases[] = {
      {"/", "/"},
      {"", "/"},
      {"v1/state", "/v1/state"},
      {"/v1/state", "/v1/state"},
      {"/v1/state/", "/v1/state/"},
      {"//v1//state", "/v1/state"},
      {"/v1//", "/v1/"},
      {"//", "/"},
      {"/v1/./state", "/v1/state"},
      {"/v1/.", "/v1"},
      {"/v1/x/../state/", "/v1/state/"},
      {"/v1/..", "/"},
      {"/..", "/"},
      {"/../../v1", "/v1"},
      {"/v1/.hidden", "/v1/.hidden"},
      {"/v1/..state", "/v1/..state"},
      {"/v1/state.", "/v1/state."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cleanPath(c.path), c.cleaned) << c.path;
    EXPECT_EQ(isCleanPath(c.path), c.path == c.cleaned) << c.path;
  }
}

TEST(RequestTarget, SplitsIntoTheDecodedPathAndTheRawQuery) {
  struct Case {
    std::string target;
    bool usable;
    std::string path, rawQuery;
  } cases[] = {
      {"/v1/state", true, "/v1/state", ""},
      {"/v1/browser/events?surface=mdt&x=%41", true, "/v1/browser/events", "surface=mdt&x=%41"},
      {"/a?b?c", true, "/a", "b?c"},
      {"/v1/%2e%2e/state", true, "/v1/../state", ""},
      {"/a%20b", true, "/a b", ""},
      {"http://127.0.0.1:17891/v1/state?x=1", true, "/v1/state", "x=1"},
      {"http://127.0.0.1:17891", true, "/", ""},
      {"/%zz", false, "", ""},
      {"", false, "", ""},
      {"*", false, "", ""},
      {"v1/state", false, "", ""},
  };
  for (const auto& c : cases) {
    std::string path, rawQuery;
    EXPECT_EQ(splitTarget(c.target, path, rawQuery), c.usable) << c.target;
    if (!c.usable) continue;
    EXPECT_EQ(path, c.path) << c.target;
    EXPECT_EQ(rawQuery, c.rawQuery) << c.target;
  }
}

// The Location is escaped as a path and the link in the body as HTML: a query cannot write
// markup into the page.
TEST(RequestTarget, RedirectsKeepTheQueryAndEscapeTheLink) {
  Request get;
  get.method = "GET";
  get.rawQuery = "q=\"<b>\"&x='1'";
  Reply reply;
  redirectReply(get, "/v1/a b", reply);
  EXPECT_EQ(reply.status, 301);
  EXPECT_EQ(reply.header("Location"), "/v1/a%20b?q=\"<b>\"&x='1'");
  EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(reply.body,
            "<a href=\"/v1/a%20b?q=&#34;&lt;b&gt;&#34;&amp;x=&#39;1&#39;\">Moved "
            "Permanently</a>.\n\n");

  Request post;
  post.method = "POST";
  Reply bare;
  redirectReply(post, "/v1/state", bare);
  EXPECT_EQ(bare.status, 301);
  EXPECT_EQ(bare.header("Location"), "/v1/state");
  EXPECT_EQ(bare.body, "");
  EXPECT_EQ(bare.header("Content-Type"), "");
}

}  // namespace
}  // namespace telvo::edge
