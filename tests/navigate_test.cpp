// Navigation: which surface a target reaches, the command the tabs get, and the page the
// default browser opens when no tab takes it. A fake browser records what it was asked to
// open.
#include "browserlink/navigate.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>

#include "actions/perform.hpp"
#include "browserlink/subscribers.hpp"
#include "support/app_fixture.hpp"
#include "support/fake_browser.hpp"
#include "support/fake_tab.hpp"

namespace telvo {
namespace {

using namespace std::chrono_literals;
using testing::FakeTab;

class Navigate : public ::testing::Test {
 protected:
  void SetUp() override { app_.config.CadBaseURL = "https://cad.example"; }

  std::string opened() { return browser_.opened(); }
  bool nothingOpened() { return browser_.nothingOpened(); }

  std::shared_ptr<FakeTab> tab(const std::string& surface) {
    auto q = std::make_shared<FakeTab>();
    browserlink::addSubscriber(app_, surface, q);
    return q;
  }
  static std::vector<core::NavCommand> taken(FakeTab& q) { return q.take(); }
  base::MaybeError go(std::string action, std::string target, std::string callID = "",
                      std::string unitID = "") {
    core::ActionRequest req;
    req.Action = std::move(action);
    req.Target = std::move(target);
    req.CallID = std::move(callID);
    req.UnitID = std::move(unitID);
    // As the action executor hands it over: the action's name resolved.
    return browserlink::navigate(app_, actions::ResolvedAction::resolve(app_, req).request());
  }
  void currentAssignment(std::string id, std::string callID) {
    core::CADAssignment a;
    a.ID = std::move(id);
    a.CallID = std::move(callID);
    app_.assignments = {a};
    app_.currentAssignment = a;
  }

  testing::FakeBrowser browser_;
  core::App app_;
};

TEST_F(Navigate, WithoutTabsOpensTheMatchingPage) {
  struct Case {
    std::string action, target, callID, url;
  };
  const std::vector<Case> cases = {
      {"nav.open", "  MDT ", "", "https://cad.example/cad/mdt?module=dispatch"},
      {"nav.open", "map", "", "https://cad.example/cad/mdt?module=map"},
      {"nav.open", "Call-History", "a b&c",
       "https://cad.example/cad/mdt?module=call-history&callId=a+b%26c"},
      {"nav.open", "cad", "", "https://cad.example/cad?companionSection=Overview"},
      {"nav.open", "CAD-MAP", "", "https://cad.example/cad?companionSection=Live+map"},
      {"nav.open", "cad-fireems", "", "https://cad.example/cad?companionSection=Fire+%2F+EMS"},
      {"nav.open", "cad-bolos", "C/1",
       "https://cad.example/cad?companionSection=BOLOs&callId=C%2F1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_FALSE(go(c.action, c.target, c.callID));
    EXPECT_EQ(opened(), c.url);
  }
}

TEST_F(Navigate, TabsOfTheSurfaceTakeTheCommandAndNothingOpens) {
  auto mdt = tab("mdt");
  auto cad = tab("cad");
  EXPECT_FALSE(go("nav.open", " MDT "));
  EXPECT_FALSE(go("nav.open", "CAD-MAP", "c 1"));
  EXPECT_TRUE(nothingOpened());

  auto m = taken(*mdt);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].Type, "navigate");
  EXPECT_EQ(m[0].Target, "dispatch");
  EXPECT_EQ(m[0].CallID, "");
  // UTC, fraction without trailing zeros.
  EXPECT_TRUE(
      std::regex_match(m[0].At, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,8}[1-9])?Z)")))
      << m[0].At;

  auto c = taken(*cad);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].Target, "cad-map");
  EXPECT_EQ(c[0].CallID, "c 1");
}

TEST_F(Navigate, AFullTabCountsAsNoTaker) {
  auto cad = tab("cad");
  auto mdt = tab("mdt");
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(go("nav.open", "status"));
  EXPECT_TRUE(nothingOpened());
  EXPECT_FALSE(go("nav.open", "status"));
  EXPECT_EQ(opened(), "https://cad.example/cad/mdt?module=status");
  EXPECT_EQ(taken(*mdt).size(), 8u);
  EXPECT_TRUE(taken(*cad).empty());
}

TEST_F(Navigate, OpeningTheCurrentCall) {
  struct Case {
    std::string action, target, callID, assignmentID, assignmentCall, url;
  };
  const std::string mdt = "https://cad.example/cad/mdt?module=dispatch";
  const std::vector<Case> cases = {
      {"call.open", "", "", "a1", "C-1", mdt + "&callId=C-1"},
      {" CALL.Open ", "map", "", "a1", "C-1", mdt + "&callId=C-1"},
      {"nav.open", " Current-Call ", "", "a1", "C-1", mdt + "&callId=C-1"},
      // An assignment without a call id is opened by its id.
      {"call.open", "", "", "A-9", "", mdt + "&callId=A-9"},
      // A call id in the request wins, known or not.
      {"call.open", "", "other call", "a1", "C-1", mdt + "&callId=other+call"},
      {"call.open", "", "", "", "", mdt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action + "/" + c.target + "/" + c.assignmentID);
    app_.assignments.clear();
    app_.currentAssignment.reset();
    if (!c.assignmentID.empty()) currentAssignment(c.assignmentID, c.assignmentCall);
    EXPECT_FALSE(go(c.action, c.target, c.callID));
    EXPECT_EQ(opened(), c.url);
  }

  // The same reaches an MDT tab as a command; no call, no call id.
  auto mdtTab = tab("mdt");
  currentAssignment("a1", "C-1");
  EXPECT_FALSE(go("call.open", ""));
  app_.currentAssignment.reset();
  EXPECT_FALSE(go("call.open", ""));
  auto got = taken(*mdtTab);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Target, "dispatch");
  EXPECT_EQ(got[0].CallID, "C-1");
  EXPECT_EQ(got[1].CallID, "");
}

TEST_F(Navigate, TheBaseAddress) {
  struct Case {
    std::string session, config, url;
  };
  const std::vector<Case> cases = {
      {"", "https://c.example", "https://c.example/cad/mdt?module=map"},
      {"https://s.example", "https://c.example", "https://s.example/cad/mdt?module=map"},
      {"", "https://c.example/cad", "https://c.example/cad/mdt?module=map"},
      {"", "https://c.example///", "https://c.example/cad/mdt?module=map"},
      // The suffix is tested before the slashes go.
      {"", "https://c.example/cad/", "https://c.example/cad/cad/mdt?module=map"},
      {"https://s.example/app/cad", "", "https://s.example/app/cad/mdt?module=map"},
      {"HTTP://s.example", "", "HTTP://s.example/cad/mdt?module=map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.session + " | " + c.config);
    app_.session.CADURL = c.session;
    app_.config.CadBaseURL = c.config;
    EXPECT_FALSE(go("nav.open", "map"));
    EXPECT_EQ(opened(), c.url);
  }
}

TEST_F(Navigate, OnlyWebAddressesAreOpened) {
  // A handed-over address could otherwise make the opener start a file or another program.
  for (std::string base : {"", "/cad", "file:///C:/Users/x/evil.exe?", "--help http://x.example",
                           "javascript:alert(1)", "http:///nohost"}) {
    SCOPED_TRACE(base);
    app_.session.CADURL = base;
    app_.config.CadBaseURL = base;
    auto err = go("nav.open", "map");
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message,
              "the CAD address is not an http or https address; no browser page was opened");
  }
  EXPECT_TRUE(nothingOpened());
}

TEST_F(Navigate, UnknownTargetsSendAndOpenNothing) {
  auto mdt = tab("mdt");
  auto cad = tab("cad");
  for (const std::string target : {"", "  ", "nowhere", "cad-", "mdt-dispatch"}) {
    auto err = go("nav.open", target);
    ASSERT_TRUE(err) << target;
    EXPECT_EQ(err->message, "unknown navigation target");
  }
  EXPECT_TRUE(taken(*mdt).empty());
  EXPECT_TRUE(taken(*cad).empty());
  EXPECT_TRUE(nothingOpened());
}

TEST_F(Navigate, ABrowserThatCannotStartIsTheResult) {
  const std::string expected = browser_.breakIt();
  auto err = go("nav.open", "cad");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, expected);
}

}  // namespace
}  // namespace telvo
