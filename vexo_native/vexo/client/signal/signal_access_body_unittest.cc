/*
 * Tests the connect body for exact bytes under a fixed configuration, the A/B list and the sizes
 * that make it null, the defaults and the switches that are off, and the direct-SRTP form together
 * with its redacted log line. The global configuration is built through a key-lookup hook that is
 * cleared as soon as the object exists, so each test sees only its own values. The expected texts
 * rely on the JSON library writing object members in ascending key order.
 */
#include "vexo_native/vexo/client/signal/signal_access_body.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/vexo_ab_test.h"
#include "sdp_engine/parser.h"
#include "test/scoped_log_capture.h"

namespace vexo {
namespace client {
namespace signal {
namespace {

using config_manager::AbTestState;

// A DTLS offer with one fingerprint and role actpass, which the SFU extraction reports as "auto".
const char kOffer[] =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
    "m=application 9 UDP/DTLS/SCTP vrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:uf1\r\na=ice-pwd:secretpassword0123456789\r\n"
    "a=fingerprint:sha-256 AA:BB:CC\r\na=setup:actpass\r\na=mid:0\r\na=sctp-port:5000\r\n";

// An offer with an SDES crypto line, and no fingerprint line, for the direct-SRTP case.
const char kSdesOffer[] =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
    "m=application 9 UDP/DTLS/SCTP vrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:uf1\r\na=ice-pwd:secretpassword0123456789\r\n"
    "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:S3cr3tMasterKeyS3cr3tMasterKeyS3cr3tMast\r\na=mid:0\r\n";

// A global configuration built from `values` through the key-lookup hook.
std::unique_ptr<VexoGlobalConfig> GlobalWith(const std::map<std::string, std::string>& values) {
  SetConfigValueHook([values](const std::string& key) {
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
  });
  std::unique_ptr<VexoGlobalConfig> global = VexoGlobalConfig::CreateForTesting();
  // Cleared at once, so the values cannot reach any configuration created later.
  SetConfigValueHook(nullptr);
  return global;
}

std::vector<AbTestState> States(size_t n) {
  std::vector<AbTestState> states(n);
  for (size_t i = 0; i < n; ++i) {
    // Even positions are in the test, and multiples of 3 are hits; for example, position 6 has
    // both and position 5 has neither.
    states[i].inAb = i % 2 == 0;
    states[i].hitAb = i % 3 == 0;
  }
  return states;
}

SignalAccessBodyInputs Inputs(const char* offer, bool direct_srtp) {
  SignalAccessBodyInputs in;
  in.offer = sdpengine::parse(offer);
  in.sdk_version = "2.6.1";
  in.device_type = "android";
  in.qz_sctp_disabled = false;
  in.brotli_enabled = true;
  in.direct_srtp = direct_srtp;
  return in;
}

// The A/B list text written out by hand, element by element.
std::string ExpectedAbList(const std::vector<AbTestState>& states) {
  std::string text = "[";
  for (size_t i = 4; i < states.size(); ++i) {
    if (i > 4) text += ",";
    // The members appear in ascending key order (ab_element, ab_name, hit_ab, in_ab), as the
    // library writes them.
    text += "{\"ab_element\":\"ab_test" + std::to_string(i - 2) + "\",\"ab_name\":\"" + ABTestManager::ABTestName[i] +
            "\",\"hit_ab\":" + (states[i].hitAb ? "true" : "false") +
            ",\"in_ab\":" + (states[i].inAb ? "true" : "false") + "}";
  }
  return text + "]";
}

// Escapes only quotes: the embedded texts here contain no backslashes or control characters.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out;
}

TEST(SignalAccessBodyTest, ExactBytesForAFixedConfiguration) {
  auto global = GlobalWith({{"peer_priority", "-1"},
                            {"downgrade_indication", "0"},
                            {"downgrade_capability", "2"},
                            {"enable_worker_clear_pacer_que", "true"},
                            {"woker_clear_que_strategy", "5"},
                            {"enable_worker_mute_video", "true"},
                            {"enable_smart_fec", "2"},
                            {"enable_e2e_bitrate_allocate", "true"},
                            {"enable_ice_mrc", "true"}});
  const std::vector<AbTestState> states = States(ABTestManager::ABTestName.size());
  test::ScopedLogCapture log(rtc::LS_INFO);
  std::string body = BuildSignalAccessBody(Inputs(kOffer, false), *global, states).dump();

  // The expected worker text, in key order. clearPacerQueue is the strategy 5 because clearing is
  // on, enableSmartFec 2 becomes "1", and mute-screen is "0" because it was not set.
  const std::string c2w = "{\"ab_test\":" + ExpectedAbList(states) +
                          ",\"clearPacerQueue\":\"5\",\"clientSupportE2EFeedBackVersion\":\"v0\","
                          "\"downgradeCapability\":\"2\",\"downgradeIndication\":\"0\","
                          "\"enableMuteScreenStream\":\"0\",\"enableMuteVideoStream\":\"1\","
                          "\"enableSmartFec\":\"1\",\"peerPriority\":\"-1\"}";
  const std::string c2p = "{\"downgradeIndication\":\"0\",\"peerPriority\":\"-1\"}";
  const std::string expected =
      "{\"c2pData\":\"" + Escaped(c2p) + "\",\"c2wData\":\"" + Escaped(c2w) +
      "\",\"dcSignalBrotli\":1,\"deviceType\":\"android\","
      "\"dtlsParameters\":{\"fingerprints\":[{\"algorithm\":\"sha-256\",\"value\":\"AA:BB:CC\"}],\"role\":\"auto\"},"
      "\"enableMultiIce\":1,\"sctpCapabilities\":{\"numStreams\":{\"MIS\":1024,\"OS\":1024},\"qzSctp\":1},"
      "\"sdkVersion\":\"2.6.1\"}";
  EXPECT_EQ(body, expected);
  EXPECT_TRUE(log.Contains("[ABTest] " + ExpectedAbList(states)));
  EXPECT_TRUE(log.Contains("connect body {\"c2pData\""));
}

TEST(SignalAccessBodyTest, AbListElementsAndItsNullForms) {
  const size_t names = ABTestManager::ABTestName.size();
  // 20 names give 16 elements, positions 4 to 19.
  ASSERT_EQ(names, 20u);
  nlohmann::json list = BuildAbTestList(States(names));
  ASSERT_EQ(list.size(), 16u);
  EXPECT_EQ(list[0]["ab_element"], "ab_test2");
  EXPECT_EQ(list[0]["ab_name"], "enable_mas");
  EXPECT_EQ(list[13]["ab_element"], "ab_test15");
  EXPECT_EQ(list[13]["ab_name"], "ab_test15");
  EXPECT_EQ(list[15]["ab_element"], "ab_test17");
  EXPECT_EQ(list[15]["ab_name"], "ab_test17");

  auto global = GlobalWith({});
  // Too few, exactly four, one short, one over: each must give null.
  for (size_t count : {size_t{0}, size_t{4}, names - 1, names + 1}) {
    SCOPED_TRACE(count);
    EXPECT_TRUE(BuildAbTestList(States(count)).is_null());
    test::ScopedLogCapture log(rtc::LS_INFO);
    nlohmann::json body = BuildSignalAccessBody(Inputs(kOffer, false), *global, States(count));
    EXPECT_TRUE(log.Contains("[ABTest] null"));
    // A null list is still written into the worker text, as "ab_test":null.
    EXPECT_TRUE(nlohmann::json::parse(body["c2wData"].get<std::string>())["ab_test"].is_null());
  }
}

TEST(SignalAccessBodyTest, DefaultsAndSwitchesOff) {
  // A strategy is given but clearing is not switched on, so it must not be reported.
  auto global = GlobalWith({{"woker_clear_que_strategy", "7"}});
  SignalAccessBodyInputs in = Inputs(kOffer, false);
  in.qz_sctp_disabled = true;
  in.brotli_enabled = false;
  // An empty state list, so the A/B list is null.
  nlohmann::json body = BuildSignalAccessBody(in, *global, {});
  EXPECT_EQ(body["sctpCapabilities"]["qzSctp"], 0);
  EXPECT_EQ(body["dcSignalBrotli"], 0);
  EXPECT_EQ(body["enableMultiIce"], 0);
  // Switched off: the strategy is not reported, and no E2E member at all.
  EXPECT_EQ(body["c2wData"],
            "{\"ab_test\":null,\"clearPacerQueue\":\"0\",\"downgradeCapability\":\"1\","
            "\"downgradeIndication\":\"3\",\"enableMuteScreenStream\":\"0\",\"enableMuteVideoStream\":\"0\","
            "\"enableSmartFec\":\"0\",\"peerPriority\":\"3\"}");
  // Without any values, peerPriority and downgradeIndication default to 3 in both embedded texts.
  EXPECT_EQ(body["c2pData"], "{\"downgradeIndication\":\"3\",\"peerPriority\":\"3\"}");
}

TEST(SignalAccessBodyTest, DirectSrtpCarriesCryptoLinesAndTheLogHidesTheKey) {
  auto global = GlobalWith({});
  test::ScopedLogCapture log(rtc::LS_INFO);
  nlohmann::json body = BuildSignalAccessBody(Inputs(kSdesOffer, true), *global, {});
  EXPECT_FALSE(body.contains("dtlsParameters"));
  ASSERT_TRUE(body["srtpParameters"].is_array());
  EXPECT_EQ(body["srtpParameters"][0]["suite"], "AES_CM_128_HMAC_SHA1_80");
  // "srtpParameters" is the last member.
  std::string text = body.dump();
  // Keys are written in ascending order, and "sdkVersion" sorts before "srtpParameters".
  EXPECT_LT(text.find("\"sdkVersion\""), text.find("\"srtpParameters\""));
  EXPECT_FALSE(log.Contains("S3cr3tMasterKey"));
  // The redaction keeps the "inline:" marker and replaces the key material with ***.
  EXPECT_TRUE(log.Contains("inline:***"));

  // An offer without crypto lines gives null.
  nlohmann::json without = BuildSignalAccessBody(Inputs(kOffer, true), *global, {});
  EXPECT_TRUE(without.contains("srtpParameters"));
  // The member is still written, as null, so the direct-SRTP body always has it.
  EXPECT_TRUE(without["srtpParameters"].is_null());
}

}  // namespace
}  // namespace signal
}  // namespace client
}  // namespace vexo
