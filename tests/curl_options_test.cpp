// The libcurl backend's options: every result checked, a required option that fails fails
// the request, an optional one that the running libcurl lacks is skipped on purpose.
#include "cad/curl_options.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace telvo {
namespace {

using cad::CurlOption;
using cad::CurlOptionValue;

const char* describe(CURLcode rc) {
  return rc == CURLE_UNKNOWN_OPTION ? "unknown option" : "some failure";
}

// A libcurl stand-in: answers each option with the code scripted for it (OK otherwise)
// and records what it was asked to set.
struct FakeSetter {
  std::map<CURLoption, CURLcode> answers;
  std::vector<CURLoption> asked;

  cad::CurlSetter setter() {
    return [this](CURLoption id, const CurlOptionValue&) {
      asked.push_back(id);
      auto it = answers.find(id);
      return it == answers.end() ? CURLE_OK : it->second;
    };
  }
};

const std::vector<CurlOption> kOptions = {
    {CURLOPT_URL, "CURLOPT_URL", static_cast<const void*>("http://x")},
    {CURLOPT_TCP_KEEPALIVE, "CURLOPT_TCP_KEEPALIVE", 1L, false, 0x071900},
    {CURLOPT_CA_CACHE_TIMEOUT, "CURLOPT_CA_CACHE_TIMEOUT", 86400L, false, 0x075700},
    {CURLOPT_TIMEOUT_MS, "CURLOPT_TIMEOUT_MS", 5000L},
};

TEST(CurlOptions, AllAreSetInOrderOnALibcurlThatHasThem) {
  FakeSetter fake;
  EXPECT_FALSE(cad::setCurlOptions(kOptions, 0x075801, fake.setter(), describe));
  EXPECT_EQ(fake.asked, (std::vector<CURLoption>{CURLOPT_URL, CURLOPT_TCP_KEEPALIVE,
                                                 CURLOPT_CA_CACHE_TIMEOUT, CURLOPT_TIMEOUT_MS}));
}

TEST(CurlOptions, AnOptionalOneNewerThanTheRunningLibcurlIsNotTried) {
  FakeSetter fake;
  EXPECT_FALSE(cad::setCurlOptions(kOptions, 0x074c00, fake.setter(), describe));  // 7.76.0
  EXPECT_EQ(fake.asked,
            (std::vector<CURLoption>{CURLOPT_URL, CURLOPT_TCP_KEEPALIVE, CURLOPT_TIMEOUT_MS}));
}

TEST(CurlOptions, AnOptionalOneTheLibcurlLacksIsSkippedAndTheRestAreSet) {
  for (CURLcode lacks : {CURLE_UNKNOWN_OPTION, CURLE_NOT_BUILT_IN}) {
    FakeSetter fake;
    fake.answers[CURLOPT_CA_CACHE_TIMEOUT] = lacks;
    EXPECT_FALSE(cad::setCurlOptions(kOptions, 0x075801, fake.setter(), describe)) << lacks;
    EXPECT_EQ(fake.asked.back(), CURLOPT_TIMEOUT_MS);
  }
}

TEST(CurlOptions, AnOptionalOneThatFailsOtherwiseIsAnError) {
  FakeSetter fake;
  fake.answers[CURLOPT_TCP_KEEPALIVE] = CURLE_OUT_OF_MEMORY;
  auto err = cad::setCurlOptions(kOptions, 0x075801, fake.setter(), describe);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "cannot set CURLOPT_TCP_KEEPALIVE: some failure");
}

TEST(CurlOptions, ARequiredOneThatFailsEndsItWithItsName) {
  for (CURLcode rc : {CURLE_UNKNOWN_OPTION, CURLE_BAD_FUNCTION_ARGUMENT}) {
    FakeSetter fake;
    fake.answers[CURLOPT_URL] = rc;
    auto err = cad::setCurlOptions(kOptions, 0x075801, fake.setter(), describe);
    ASSERT_TRUE(err) << rc;
    EXPECT_EQ(err->message, std::string("cannot set CURLOPT_URL: ") + describe(rc));
    // Nothing after it is set: the request is not sent half-configured.
    EXPECT_EQ(fake.asked, std::vector<CURLoption>{CURLOPT_URL});
  }
}

}  // namespace
}  // namespace telvo
