/*
 * Checks the constraint lookup and the three copy functions only through their results: lookup
 * order and the mandatory count, how text parses as bool and int, and which configuration,
 * offer/answer and audio fields each key sets. Each test builds MediaConstraints from literal
 * lists and compares the changed object with a hand-filled expected one. A new key therefore needs
 * a line in both the constraints and the expectation.
 */
#include "jni/pc/media_constraints.h"

#include <string>

#include "gtest/gtest.h"

namespace vrtc {
namespace {

using Config = PeerConnectionInterface::RTCConfiguration;
using OfferAnswerOptions = PeerConnectionInterface::RTCOfferAnswerOptions;

TEST(MediaConstraintsTest, FindConstraintPrefersMandatoryAndCountsMandatoryHits) {
  // "k" appears three times, but the first mandatory pair ends the search. So "true" wins, the
  // later mandatory and optional "false" values are never read, and the call counts one mandatory
  // hit.
  const MediaConstraints constraints({{"k", "true"}, {"n", "x"}, {"k", "false"}},
                                     {{"k", "false"}, {"o", "17"}});
  bool flag = false;
  size_t mandatory = 0;
  EXPECT_TRUE(FindConstraint(&constraints, "k", &flag, &mandatory));
  EXPECT_TRUE(flag);
  EXPECT_EQ(mandatory, 1u);
  int number = 0;
  // "o" is only in the optional list, so it is found and parsed as 17 while the count stays at 1.
  EXPECT_TRUE(FindConstraint(&constraints, "o", &number, &mandatory));
  EXPECT_EQ(number, 17);
  EXPECT_EQ(mandatory, 1u);  // optional hits do not count
  // A mandatory value that does not parse still counts.
  flag = true;
  // "n" is mandatory with value "x": the bool parse fails and flag keeps the true set just before,
  // yet the count goes from 1 to 2.
  EXPECT_FALSE(FindConstraint(&constraints, "n", &flag, &mandatory));
  EXPECT_TRUE(flag);
  EXPECT_EQ(mandatory, 2u);
  // A key in neither list is no hit, so the count stays at 2.
  EXPECT_FALSE(FindConstraint(&constraints, "absent", &flag, &mandatory));
  EXPECT_EQ(mandatory, 2u);
  // Null constraints answer false before any lookup.
  EXPECT_FALSE(FindConstraint(nullptr, "k", &flag, &mandatory));
}

TEST(MediaConstraintsTest, ValueParsing) {
  struct Case {
    const char* text;
    bool bool_parses;
    bool bool_value;
    bool int_parses;
    int int_value;
  };
  // "True" fails because only the exact lower-case words parse. "12x" fails on its trailing text,
  // "" because it has no digits, and "99999999999" because it lies outside int range.
  const Case cases[] = {
      {"true", true, true, false, 0},   {"false", true, false, false, 0},
      {"True", false, false, false, 0}, {"1", false, false, true, 1},
      {"-42", false, false, true, -42}, {"12x", false, false, false, 0},
      {"", false, false, false, 0},     {"99999999999", false, false, false, 0},
      {" 5", false, false, true, 5},  // strtol skips leading blanks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The text goes in the optional list, so no mandatory count is needed and nullptr is passed.
    const MediaConstraints constraints({}, {{"key", c.text}});
    // Flag starts at the opposite of the expected bool, so a parse that succeeds must have written
    // it. Number starts at -7, which no row expects, so a failed parse is seen to leave it
    // untouched.
    bool flag = !c.bool_value;
    EXPECT_EQ(FindConstraint(&constraints, "key", &flag, nullptr), c.bool_parses);
    if (c.bool_parses) {
      EXPECT_EQ(flag, c.bool_value);
    }
    int number = -7;
    EXPECT_EQ(FindConstraint(&constraints, "key", &number, nullptr), c.int_parses);
    EXPECT_EQ(number, c.int_parses ? c.int_value : -7);
  }
}

TEST(MediaConstraintsTest, RtcConfiguration) {
  Config unchanged(PeerConnectionInterface::RTCConfigurationType::kAggressive);
  // Config starts as a copy of the baseline, so every step can be compared with the untouched
  // value.
  Config config = unchanged;
  CopyConstraintsIntoRtcConfiguration(nullptr, &config);
  EXPECT_EQ(config, unchanged);

  // "no" is not a boolean: nothing changes.
  const MediaConstraints not_bool({{"vrtcIPv6", "no"}}, {});
  CopyConstraintsIntoRtcConfiguration(&not_bool, &config);
  // After the rejected "no" the config still equals the baseline, so the next step starts from a
  // known state.
  EXPECT_EQ(config, unchanged);

  const MediaConstraints all(
      {{"vrtcIPv6", "false"}, {"vrtcDscp", "true"}, {"vrtcCpuOveruseDetection", "false"}},
      {{"RtpDataChannels", "true"},
       {"vrtcSuspendBelowMinBitrate", "true"},
       {"vrtcScreencastMinBitrate", "300"},
       {"vrtcCombinedAudioVideoBwe", "true"},
       {"DtlsSrtpKeyAgreement", "false"}});
  CopyConstraintsIntoRtcConfiguration(&all, &config);
  Config expected = unchanged;
  // The IPv6 key is inverted: "false" in the constraint sets disable_ipv6 to true.
  expected.disable_ipv6 = true;
  expected.media_config.enable_dscp = true;
  expected.media_config.enable_cpu_adaptation = false;
  expected.enable_rtp_data_channel = true;
  expected.media_config.suspend_below_min_bitrate = true;
  expected.screencast_min_bitrate = 300;
  expected.combined_audio_video_bwe = true;
  expected.enable_dtls_srtp = false;
  EXPECT_EQ(config, expected);
}

TEST(MediaConstraintsTest, OfferAnswerOptions) {
  OfferAnswerOptions options;
  EXPECT_TRUE(CopyConstraintsIntoOfferAnswerOptions(nullptr, &options));

  // One mandatory hit for one entry: true, although "maybe" changes nothing.
  const MediaConstraints maybe({{"OfferToReceiveAudio", "maybe"}}, {});
  // Options is reused by the next step, so the unchanged undefined audio value also shows that the
  // later checks start from defaults.
  EXPECT_TRUE(CopyConstraintsIntoOfferAnswerOptions(&maybe, &options));
  EXPECT_EQ(options.offer_to_receive_audio, OfferAnswerOptions::kUndefined);

  // An unknown mandatory key makes the answer false.
  const MediaConstraints unknown({{"OfferToReceiveVideo", "true"}, {"Bogus", "1"}}, {});
  EXPECT_FALSE(CopyConstraintsIntoOfferAnswerOptions(&unknown, &options));
  // The video key was still copied although the answer is false: a false answer does not undo the
  // fields already set.
  EXPECT_EQ(options.offer_to_receive_video, 1);

  const MediaConstraints all({{"OfferToReceiveAudio", "false"},
                              {"VoiceActivityDetection", "false"},
                              {"vrtcUseRtpMUX", "false"}},
                             {{"IceRestart", "true"},
                              {"vrtcRawPacketizationForVideoEnabled", "true"},
                              {"vrtcNumSimulcastLayers", "3"},
                              {"OfferToReceiveAudio", "true"}});
  // A fresh object, so fields set by the earlier calls cannot leak into these checks.
  OfferAnswerOptions filled;
  EXPECT_TRUE(CopyConstraintsIntoOfferAnswerOptions(&all, &filled));
  // The mandatory "false" gives 0; the optional "true" for the same key is never read.
  EXPECT_EQ(filled.offer_to_receive_audio, 0);  // mandatory wins over optional
  EXPECT_EQ(filled.offer_to_receive_video, OfferAnswerOptions::kUndefined);
  EXPECT_FALSE(filled.voice_activity_detection);
  EXPECT_FALSE(filled.use_rtp_mux);
  EXPECT_TRUE(filled.ice_restart);
  EXPECT_TRUE(filled.raw_packetization_for_video);
  EXPECT_EQ(filled.num_simulcast_layers, 3);
}

TEST(MediaConstraintsTest, AudioOptions) {
  rtcmedia::AudioOptions options;
  CopyConstraintsIntoAudioOptions(nullptr, &options);
  EXPECT_EQ(options, rtcmedia::AudioOptions());

  // Only the adaptor text: it and "audio_network_adaptor" are all that is set.
  const MediaConstraints adaptor({}, {{"vrtcAudioNetworkAdaptorConfig", "cfg bytes"}});
  // The adaptor text comes from the optional list and sets both the config string and the adaptor
  // flag.
  CopyConstraintsIntoAudioOptions(&adaptor, &options);
  rtcmedia::AudioOptions expected;
  expected.audio_network_adaptor_config = std::string("cfg bytes");
  expected.audio_network_adaptor = true;
  EXPECT_EQ(options, expected);

  const MediaConstraints all({{"vrtcEchoCancellation", "true"},
                              {"vrtcAutoGainControl", "false"},
                              {"vrtcAutoGainControl2", "true"},
                              {"vrtcNoiseSuppression", "true"},
                              {"vrtcNoiseSuppressionEx", "false"}},
                             {{"vrtcNoiseSuppression2", "true"},
                              {"vrtcHighpassFilter", "false"},
                              {"vrtcTypingNoiseDetection", "true"},
                              {"vrtcAudioMirroring", "true"},
                              {"vrtcEchoCancellation", "false"}});
  rtcmedia::AudioOptions filled;
  CopyConstraintsIntoAudioOptions(&all, &filled);
  // Comparing the ToString text checks all listed fields at once. For example, aec is 1 because
  // the mandatory echo-cancellation "true" is found before the optional "false".
  EXPECT_EQ(filled.ToString(),
            "AudioOptions {aec: 1, agc: 0, ns: 1, ns ex: 0, hf: 0, swap: 1, typing: 1, "
            "experimental_agc: 1, experimental_ns: 1, }");
  // Without the adaptor key the flag stays unset rather than being set to false.
  EXPECT_FALSE(filled.audio_network_adaptor.has_value());
}

}  // namespace
}  // namespace vrtc
