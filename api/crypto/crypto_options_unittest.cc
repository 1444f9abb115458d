/*
 * Tests the CryptoOptions defaults, NoGcm, the profile order for each flag mix, the log lines, the
 * handling of SM4-GCM on a TLS library without it, and copying and comparison. Each test captures
 * info logs through the fixture's log_ and counts exact substrings, so the tests depend on the
 * wording of the log lines in crypto_options.cc. Expected lists go through WithGm, which appends 9
 * only when TlsLibraryHasSm4SrtpProfile is true, so the same cases hold on either library.
 */
#include "api/crypto/crypto_options.h"

#include <stdlib.h>

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "rtc_base/logging.h"
#include "rtc_base/srtp_crypto_suites.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

class CryptoOptionsTest : public ::testing::Test {
 protected:
  // The profile list as it must come out on this TLS library: suite 9 only
  // where the library can negotiate it.
  static std::vector<int> WithGm(std::vector<int> suites) {
    // Suite 9 goes last, matching the order in which GetSupportedDtlsSrtpCryptoSuites builds the
    // list.
    if (crypto_options_internal::TlsLibraryHasSm4SrtpProfile()) {
      suites.push_back(rtc::kSrtpAeadSm4128Gcm);
    }
    return suites;
  }
  // Capture starts when the fixture is built, so every line logged by CryptoOptions objects made
  // inside a test body is counted.
  test::ScopedLogCapture log_{rtc::LS_INFO};
};

TEST_F(CryptoOptionsTest, DefaultsAndTheirLogLine) {
  CryptoOptions options;
  EXPECT_TRUE(options.srtp.enable_gcm_crypto_suites);
  EXPECT_FALSE(options.srtp.enable_aes128_sha1_32_crypto_cipher);
  EXPECT_FALSE(options.srtp.enable_encrypted_rtp_header_extensions);
  EXPECT_TRUE(options.srtp.enable_gm_security);
  EXPECT_FALSE(options.sframe.require_frame_encryption);
  // Exactly one constructor line is expected, because `options` is the only CryptoOptions built in
  // this test.
  EXPECT_EQ(log_.Count("[GM_DEBUG] CryptoOptions::CryptoOptions() "
                       "enable_gcm_crypto_suites=1 enable_aes128_sha1_32=0 "
                       "enable_encrypted_rtp_header=0 enable_gm_security=1"),
            1u);
}

TEST_F(CryptoOptionsTest, NoGcmClearsOnlyTheGcmSuites) {
  CryptoOptions options = CryptoOptions::NoGcm();
  EXPECT_FALSE(options.srtp.enable_gcm_crypto_suites);
  EXPECT_TRUE(options.srtp.enable_gm_security);
  // NoGcm's internal object also logs a constructor line, but only the NoGcm line is counted here.
  EXPECT_EQ(log_.Count("[GM_DEBUG] CryptoOptions::NoGcm() "
                       "enable_gcm_crypto_suites=0 "
                       "enable_gm_security=1"),
            1u);
}

TEST_F(CryptoOptionsTest, ProfileListsFollowTheFlagsInFixedOrder) {
  struct Case {
    bool gcm, sha1_32, gm;
    std::vector<int> expected;
  };
  // Rows with gm false use literal lists because no 9 can appear. For example, {false, true,
  // false} traces to 2 and then the always-present 1.
  const Case kCases[] = {
      {true, false, true, WithGm({8, 7, 1})},  // The defaults.
      {false, false, true, WithGm({1})},       // NoGcm().
      {false, false, false, {1}},
      {true, true, false, {8, 7, 2, 1}},
      {true, true, true, WithGm({8, 7, 2, 1})},
      {false, true, false, {2, 1}},
  };
  for (const Case& c : kCases) {
    CryptoOptions options;
    options.srtp.enable_gcm_crypto_suites = c.gcm;
    options.srtp.enable_aes128_sha1_32_crypto_cipher = c.sha1_32;
    options.srtp.enable_gm_security = c.gm;
    EXPECT_THAT(options.GetSupportedDtlsSrtpCryptoSuites(),
                ElementsAreArray(c.expected))
        << c.gcm << c.sha1_32 << c.gm;
  }
}

TEST_F(CryptoOptionsTest, DefaultListUsesTheSuiteNumbers) {
  // Pins the constants so the literal lists in the other tests keep their meaning.
  EXPECT_EQ(rtc::kSrtpAes128CmSha1_80, 1);
  EXPECT_EQ(rtc::kSrtpAes128CmSha1_32, 2);
  EXPECT_EQ(rtc::kSrtpAeadAes128Gcm, 7);
  EXPECT_EQ(rtc::kSrtpAeadAes256Gcm, 8);
  EXPECT_EQ(rtc::kSrtpAeadSm4128Gcm, 9);
  EXPECT_THAT(CryptoOptions().GetSupportedDtlsSrtpCryptoSuites(),
              ElementsAreArray(WithGm({rtc::kSrtpAeadAes256Gcm,
                                       rtc::kSrtpAeadAes128Gcm,
                                       rtc::kSrtpAes128CmSha1_80})));
}

TEST_F(CryptoOptionsTest, ListIsLoggedBeforeAndAfter) {
  CryptoOptions options;
  options.srtp.enable_aes128_sha1_32_crypto_cipher = true;
  options.srtp.enable_gm_security = false;
  options.GetSupportedDtlsSrtpCryptoSuites();
  EXPECT_EQ(log_.Count("[GM_DEBUG] GetSupportedDtlsSrtpCryptoSuites() enable_gcm=1 "
                       "enable_aes128_sha1_32=1 enable_gm_security=0"),
            1u);
  EXPECT_EQ(log_.Count("[GM_DEBUG] GetSupportedDtlsSrtpCryptoSuites() result: "
                       "[8,7,2,1]"),
            1u);
}

// BoringSSL cannot negotiate the SM4-GCM profile: offering it would make
// every DTLS start fail, so it stays an option but is not offered.
TEST_F(CryptoOptionsTest, Sm4SuiteLeftOutWhereUnsupported) {
  if (crypto_options_internal::TlsLibraryHasSm4SrtpProfile()) {
    GTEST_SKIP() << "this TLS library implements the SM4-GCM profile";
  }
  CryptoOptions options;
  EXPECT_TRUE(options.srtp.enable_gm_security);
  // An earlier test may already have used up the once-per-process warning, so only the result
  // lines are counted, one per call.
  for (int i = 0; i < 3; ++i) {
    EXPECT_THAT(options.GetSupportedDtlsSrtpCryptoSuites(),
                ElementsAre(8, 7, 1));
  }
  EXPECT_EQ(log_.Count("result: [8,7,1]"), 3u);
}

TEST_F(CryptoOptionsTest, Sm4SuiteIsReportedOncePerProcess) {
  if (crypto_options_internal::TlsLibraryHasSm4SrtpProfile()) {
    GTEST_SKIP() << "this TLS library implements the SM4-GCM profile";
  }
  // "Once per process" needs a fresh process: earlier tests of this binary
  // may already have said it. The child re-runs only this test, and nothing
  // in it asks for the list before the child's own calls.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child's exit code is the number of warnings seen across three calls, and ExitedWithCode(1)
  // demands exactly one.
  EXPECT_EXIT(
      {
        size_t reported = 0;
        {
          test::ScopedLogCapture child_log(rtc::LS_INFO);
          CryptoOptions child_options;
          for (int i = 0; i < 3; ++i) {
            child_options.GetSupportedDtlsSrtpCryptoSuites();
          }
          reported = child_log.Count(
              "[GM_DEBUG] GetSupportedDtlsSrtpCryptoSuites() "
              "SRTP_AEAD_SM4_128_GCM left out: the TLS library does not "
              "implement it");
        }
        exit(static_cast<int>(reported));
      },
      ::testing::ExitedWithCode(1), "");
}

TEST_F(CryptoOptionsTest, CopiesAndComparesAllFiveFlags) {
  CryptoOptions base;
  CryptoOptions copy = base;
  EXPECT_TRUE(copy == base);
  EXPECT_FALSE(copy != base);

  // Pointers to members let one loop flip each Srtp flag in turn. The SFrame flag lives in another
  // struct, so it is checked after the loop.
  bool CryptoOptions::Srtp::*srtp_flags[] = {
      &CryptoOptions::Srtp::enable_gcm_crypto_suites,
      &CryptoOptions::Srtp::enable_aes128_sha1_32_crypto_cipher,
      &CryptoOptions::Srtp::enable_encrypted_rtp_header_extensions,
      &CryptoOptions::Srtp::enable_gm_security};
  for (auto flag : srtp_flags) {
    CryptoOptions changed = base;
    changed.srtp.*flag = !(changed.srtp.*flag);
    EXPECT_TRUE(changed != base);
    CryptoOptions assigned;
    // Assigning into a default-built object exercises operator= rather than the copy constructor.
    assigned = changed;
    EXPECT_TRUE(assigned == changed);
  }
  CryptoOptions changed = base;
  changed.sframe.require_frame_encryption = true;
  EXPECT_TRUE(changed != base);
}

}  // namespace
}  // namespace vrtc
