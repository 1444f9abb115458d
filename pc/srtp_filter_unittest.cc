/*
 * Exercises SrtpFilter's offer/answer handling: key derivation and repeated-parameter no-ops after
 * a local offer and remote answer, provisional and empty answers, answers refused without a state
 * change, and the refusal of SM4. Several tests capture the log to check both the expected
 * messages and that no key text reaches it.
 */
#include "pc/srtp_filter.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/base64.h"
#include "test/scoped_log_capture.h"

namespace rtcmedia {
namespace {

// Builds an SDES key parameter from the "inline:" prefix and the base64 of `len` copies of `fill`,
// so each key's bytes are recognisable once decoded.
std::string InlineKey(size_t len, char fill) {
  return "inline:" + rtc::Base64Encode(std::string(len, fill));
}

const CryptoAttribute kOffer80(1, "AES_CM_128_HMAC_SHA1_80", InlineKey(30, 'a'), "");
const CryptoAttribute kOffer32(2, "AES_CM_128_HMAC_SHA1_32", InlineKey(30, 'b'), "");
const CryptoAttribute kAnswer80(1, "AES_CM_128_HMAC_SHA1_80", InlineKey(30, 'c'), "");
// kAnswerGcm names a suite that neither offer lists, so selecting it fails.
const CryptoAttribute kAnswerGcm(1, "AEAD_AES_128_GCM", InlineKey(28, 'd'), "");

TEST(SrtpFilterTest, LocalOfferRemoteAnswerDerivesKeys) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  SrtpFilter filter;
  ASSERT_TRUE(filter.ApplyCryptos({kOffer80, kOffer32}, vrtc::SdpType::kOffer, CS_LOCAL));
  EXPECT_EQ(SrtpFilter::ST_SENTOFFER, filter.state());
  ASSERT_TRUE(filter.ApplyCryptos({kAnswer80}, vrtc::SdpType::kAnswer, CS_REMOTE));
  EXPECT_EQ(SrtpFilter::ST_ACTIVE, filter.state());
  EXPECT_EQ(1, *filter.send_cipher_suite());
  EXPECT_EQ(1, *filter.recv_cipher_suite());
  // Ours sends with the offered key, receives with the answerer's.
  EXPECT_EQ(std::string(30, 'a'),
            std::string(filter.send_key().data(), filter.send_key().data() + 30));
  EXPECT_EQ(std::string(30, 'c'),
            std::string(filter.recv_key().data(), filter.recv_key().data() + 30));
  EXPECT_TRUE(log.Contains("selected_params success: suite: AES_CM_128_HMAC_SHA1_80"));
  EXPECT_TRUE(log.Contains("SRTP Send:AES_CM_128_HMAC_SHA1_80"));
  for (const std::string& line : log.texts()) {
    EXPECT_EQ(std::string::npos, line.find("inline:")) << line;
    // substr(7, 10) skips the 7-character "inline:" prefix and takes ten characters of the
    // answer's base64, so no fragment of the encoded key may show up in any log line.
    EXPECT_EQ(std::string::npos, line.find(kAnswer80.key_params.substr(7, 10))) << line;
  }
  // Updated offer and the same answer again: the keys stay.
  ASSERT_TRUE(filter.TakeOffer({kOffer80}, CS_REMOTE));
  EXPECT_EQ(SrtpFilter::ST_RECEIVEDUPDATEDOFFER, filter.state());
  // From here on both sides carry kOffer80, so the last offer/answer round applies send and
  // receive parameters equal to those already applied, and both no-op messages appear.
  ASSERT_TRUE(filter.TakeAnswer({kOffer80}, CS_LOCAL));
  ASSERT_TRUE(filter.TakeOffer({kOffer80}, CS_LOCAL));
  ASSERT_TRUE(filter.TakeAnswer({kOffer80}, CS_REMOTE));
  EXPECT_TRUE(log.Contains("Applying the same SRTP send parameters again. No-op."));
  EXPECT_TRUE(log.Contains("Applying the same SRTP recv parameters again. No-op."));
}

TEST(SrtpFilterTest, ProvisionalAnswersAndEmptyFinalAnswer) {
  SrtpFilter filter;
  ASSERT_TRUE(filter.TakeOffer({kOffer80}, CS_REMOTE));
  EXPECT_EQ(SrtpFilter::ST_RECEIVEDOFFER, filter.state());
  // An empty provisional answer is accepted and leaves SRTP off, which the NO_CRYPTO state
  // records.
  ASSERT_TRUE(filter.TakeProvisionalAnswer({}, CS_LOCAL));
  EXPECT_EQ(SrtpFilter::ST_SENTPRANSWER_NO_CRYPTO, filter.state());
  ASSERT_TRUE(filter.TakeProvisionalAnswer({kAnswer80}, CS_LOCAL));
  EXPECT_EQ(SrtpFilter::ST_SENTPRANSWER, filter.state());
  // Local answer: send with ours (the answer), receive with theirs.
  EXPECT_EQ('c', static_cast<char>(filter.send_key().data()[0]));
  EXPECT_EQ('a', static_cast<char>(filter.recv_key().data()[0]));
  // An empty final answer turns SRTP off: the state returns to ST_INIT, the suite is cleared and
  // the key buffer is emptied.
  ASSERT_TRUE(filter.TakeAnswer({}, CS_LOCAL));
  EXPECT_EQ(SrtpFilter::ST_INIT, filter.state());
  EXPECT_FALSE(filter.send_cipher_suite());
  EXPECT_EQ(0u, filter.send_key().size());
}

TEST(SrtpFilterTest, RefusedAnswersKeepTheState) {
  // Each case is a remote answer to a local two-suite offer that must fail with its log line: a
  // duplicated answer, a suite not offered, a 29-byte key where the suite takes 30, and a key
  // without the inline: prefix.
  struct Case {
    std::vector<CryptoAttribute> answer;
    const char* log;
  } cases[] = {
      {{kAnswer80, kAnswer80}, "Invalid parameters in SRTP answer"},
      {{kAnswerGcm}, "selected_params failed: suite"},
      {{CryptoAttribute(1, "AES_CM_128_HMAC_SHA1_80", "inline:" + rtc::Base64Encode(std::string(29, 'x')), "")},
       "Failed to decode the SDES inline key: expected 30 bytes"},
      {{CryptoAttribute(1, "AES_CM_128_HMAC_SHA1_80", "plain:abc", "")}, "missing inline:"},
  };
  for (const Case& c : cases) {
    test::ScopedLogCapture log(rtc::LS_INFO);
    SrtpFilter filter;
    ASSERT_TRUE(filter.TakeOffer({kOffer80, kOffer32}, CS_LOCAL));
    EXPECT_FALSE(filter.TakeAnswer(c.answer, CS_REMOTE));
    EXPECT_TRUE(log.Contains(c.log)) << c.log;
    // A refused answer leaves the filter waiting for an answer to its offer.
    EXPECT_EQ(SrtpFilter::ST_SENTOFFER, filter.state());
  }
  test::ScopedLogCapture log(rtc::LS_INFO);
  SrtpFilter filter;
  // With no offer taken, an answer is out of order.
  EXPECT_FALSE(filter.TakeAnswer({kAnswer80}, CS_REMOTE));
  EXPECT_TRUE(log.Contains("Invalid state for SRTP answer"));
  ASSERT_TRUE(filter.TakeOffer({kOffer80}, CS_LOCAL));
  // A remote offer is refused while our own offer still waits for its answer.
  EXPECT_FALSE(filter.TakeOffer({kOffer80}, CS_REMOTE));
  EXPECT_TRUE(log.Contains("Wrong state to update SRTP offer"));
  // Rollback is not one of the three types that ApplyCryptos accepts.
  EXPECT_FALSE(filter.ApplyCryptos({kOffer80}, vrtc::SdpType::kRollback, CS_LOCAL));
}

TEST(SrtpFilterTest, Sm4SuiteIsNeverAccepted) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  const CryptoAttribute sm4(1, "AEAD_SM4_128_GCM", InlineKey(28, 'e'), "");
  SrtpFilter filter;
  ASSERT_TRUE(filter.TakeOffer({sm4}, CS_REMOTE));
  // The SM4 offer is stored, but taking it in the answer fails, so the filter never becomes
  // active.
  EXPECT_FALSE(filter.TakeAnswer({sm4}, CS_LOCAL));
  EXPECT_FALSE(filter.IsActive());
  EXPECT_TRUE(log.Contains("Refusing SDES crypto suite AEAD_SM4_128_GCM"));
}

}  // namespace
}  // namespace rtcmedia
