/*
 * Tests how an SDP format and the global settings become an Opus encoder configuration, which
 * configurations are valid, and what the factory advertises. It also tests how the encoder answers
 * audio blocks and network reports: loss quantisation and smoothing, packet assembly, DTX,
 * overhead, rate clamping, complexity switching, the network adaptor, the event hook and field
 * trials. Encoder tests build through one helper whose manually advanced clock drives both
 * smoothers, so time-weighted results are fixed. Field trials and the event hook are process-wide,
 * so each test sets them before building its encoder and undoes them when it ends.
 */
#include "modules/audio_coding/codecs/opus/audio_encoder_opus.h"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "absl/types/span.h"
#include "api/units/data_rate.h"
#include "api/units/time_delta.h"
#include "modules/audio_coding/audio_network_adaptor/audio_network_adaptor_impl.h"
#include "modules/audio_coding/codecs/opus/test/opus_test_audio.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/field_trial.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

// Sets the process-wide field-trial string for its lifetime. The destructor writes the empty
// string rather than restoring an earlier one, so two of these must not nest.
class ScopedTrials {
 public:
  explicit ScopedTrials(const char* trials) { ReplaceFieldTrials(trials); }
  ~ScopedTrials() { ReplaceFieldTrials(""); }
};

// The global settings with the vendor bit rate switched off, so the SDP
// defaults show.
std::unique_ptr<VexoGlobalConfig> GlobalWithoutQz() {
  // Both switches are cleared because the vendor-bit-rate test shows that either one alone turns
  // the vendor rate on.
  std::unique_ptr<VexoGlobalConfig> global = VexoGlobalConfig::CreateForTesting();
  global->EnableQzopusAll = false;
  global->EnableOpusEncoderQz = false;
  return global;
}

// Stereo at 48 kHz is the only shape ConfigFromFormat accepts. The encoded channel count comes
// from the "stereo" parameter, so this format still yields a mono configuration.
SdpAudioFormat Opus(SdpAudioFormat::Parameters params = {}) {
  return SdpAudioFormat("opus", 48000, 2, std::move(params));
}

TEST(AudioEncoderOpusConfigTest, OnlyStereoOpusAt48kHzIsAccepted) {
  const auto global = GlobalWithoutQz();
  // The name matches in any case; mono, 16 kHz and other codec names are all refused.
  EXPECT_TRUE(AudioEncoderOpus::ConfigFromFormat({"OPUS", 48000, 2}, *global));
  EXPECT_FALSE(AudioEncoderOpus::ConfigFromFormat({"opus", 48000, 1}, *global));
  EXPECT_FALSE(AudioEncoderOpus::ConfigFromFormat({"opus", 16000, 2}, *global));
  EXPECT_FALSE(AudioEncoderOpus::ConfigFromFormat({"multiopus", 48000, 2}, *global));
}

TEST(AudioEncoderOpusConfigTest, SdpParameters) {
  struct Case {
    SdpAudioFormat::Parameters params;
    int frame_size_ms;
    int max_playback_rate_hz;
    int bitrate_bps;
    size_t channels;
  };
  // ptime picks the frame length: 25 gives 40, 5 gives 10, 150 is capped at 120, and "x" keeps 20.
  // The default rate follows maxplaybackrate and doubles for stereo (16000 gives 20000 mono and
  // 40000 stereo), while 7999 is ignored. Only "1" turns stereo on. maxaveragebitrate is clamped
  // into 6000..510000, and a non-number keeps 32000.
  const Case cases[] = {
      {{}, 20, 48000, 32000, 1},
      {{{"ptime", "25"}}, 40, 48000, 32000, 1},
      {{{"ptime", "5"}}, 10, 48000, 32000, 1},
      {{{"ptime", "150"}}, 120, 48000, 32000, 1},
      {{{"ptime", "x"}}, 20, 48000, 32000, 1},
      {{{"maxplaybackrate", "7999"}}, 20, 48000, 32000, 1},
      {{{"maxplaybackrate", "8000"}}, 20, 8000, 12000, 1},
      {{{"maxplaybackrate", "16000"}}, 20, 16000, 20000, 1},
      {{{"maxplaybackrate", "16000"}, {"stereo", "1"}}, 20, 16000, 40000, 2},
      {{{"stereo", "1"}}, 20, 48000, 64000, 2},
      {{{"stereo", "true"}}, 20, 48000, 32000, 1},
      {{{"maxaveragebitrate", "600000"}}, 20, 48000, 510000, 1},
      {{{"maxaveragebitrate", "1000"}}, 20, 48000, 6000, 1},
      {{{"maxaveragebitrate", "20000"}}, 20, 48000, 20000, 1},
      {{{"maxaveragebitrate", "abc"}}, 20, 48000, 32000, 1},
  };
  const auto global = GlobalWithoutQz();
  for (const Case& c : cases) {
    const SdpAudioFormat format = Opus(c.params);
    SCOPED_TRACE(format.ToString());
    absl::optional<AudioEncoderOpusConfig> config =
        AudioEncoderOpus::ConfigFromFormat(format, *global);
    ASSERT_TRUE(config);
    EXPECT_EQ(c.frame_size_ms, config->frame_size_ms);
    EXPECT_EQ(c.max_playback_rate_hz, config->max_playback_rate_hz);
    EXPECT_EQ(c.bitrate_bps, config->bitrate_bps);
    EXPECT_EQ(c.channels, config->num_channels);
    // Mono gets the VoIP application and stereo the audio one.
    EXPECT_EQ(c.channels == 1 ? AudioEncoderOpusConfig::ApplicationMode::kVoip
                              : AudioEncoderOpusConfig::ApplicationMode::kAudio,
              config->application);
    EXPECT_TRUE(config->IsOk());
  }
}

TEST(AudioEncoderOpusConfigTest, BitrateWarnings) {
  const auto global = GlobalWithoutQz();
  ::test::ScopedLogCapture log(rtc::LS_WARNING);
  // Too high a rate is clamped with a warning, and an unparsable one falls back to the default
  // with a different warning.
  AudioEncoderOpus::ConfigFromFormat(Opus({{"maxaveragebitrate", "600000"}}), *global);
  EXPECT_TRUE(log.Contains("Invalid maxaveragebitrate 600000 clamped to 510000"));
  AudioEncoderOpus::ConfigFromFormat(Opus({{"maxaveragebitrate", "abc"}}), *global);
  EXPECT_TRUE(
      log.Contains("Invalid maxaveragebitrate \"abc\" replaced by default bitrate 32000"));
}

TEST(AudioEncoderOpusConfigTest, VendorBitrateIsTheDefaultWhenSwitchedOn) {
  std::unique_ptr<VexoGlobalConfig> global = VexoGlobalConfig::CreateForTesting();
  global->EnableQzopusAll = true;
  global->OpusEncoderQzBitrate = 48000;
  // The vendor rate replaces the 32000 default, but an SDP maxaveragebitrate overrides it.
  EXPECT_EQ(48000, AudioEncoderOpus::ConfigFromFormat(Opus(), *global)->bitrate_bps);
  // An SDP bit rate still wins.
  EXPECT_EQ(20000,
            AudioEncoderOpus::ConfigFromFormat(Opus({{"maxaveragebitrate", "20000"}}), *global)
                ->bitrate_bps);
  global->EnableQzopusAll = false;
  global->EnableOpusEncoderQz = true;
  global->OpusEncoderQzBitrate = 900000;
  ::test::ScopedLogCapture log(rtc::LS_WARNING);
  // Above the ceiling the vendor rate is clamped to 510000. A negative value, as below, is not
  // clamped up to 6000 but replaced by the default.
  EXPECT_EQ(510000, AudioEncoderOpus::ConfigFromFormat(Opus(), *global)->bitrate_bps);
  EXPECT_TRUE(log.Contains("Invalid bitrate 900000 clamped to 510000"));
  global->OpusEncoderQzBitrate = -5;
  EXPECT_EQ(32000, AudioEncoderOpus::ConfigFromFormat(Opus(), *global)->bitrate_bps);
  EXPECT_TRUE(log.Contains("Invalid bitrate \"-5\" replaced by default bitrate 32000"));
}

TEST(AudioEncoderOpusConfigTest, CarriedSettingsAndFrameLengths) {
  std::unique_ptr<VexoGlobalConfig> global = VexoGlobalConfig::CreateForTesting();
  // The global configuration is left at its test defaults here, so the DTX and redundancy values
  // below come from it.
  absl::optional<AudioEncoderOpusConfig> config = AudioEncoderOpus::ConfigFromFormat(
      Opus({{"useinbandfec", "1"}, {"usedtx", "1"}, {"cbr", "1"}, {"minptime", "30"}}), *global);
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->fec_enabled && config->dtx_enabled && config->cbr_enabled);
  // minptime 30 keeps the lengths from 40 ms up, and maxptime 60 below keeps 20, 40 and 60.
  EXPECT_THAT(config->supported_frame_lengths_ms, testing::ElementsAre(40, 60, 120));
  // Defaults from the global configuration.
  EXPECT_EQ(2, config->dtx_max_consecutive);
  EXPECT_EQ("auto", config->dred_preset.value_or(""));
  EXPECT_EQ(100, config->dred_duration);
  config = AudioEncoderOpus::ConfigFromFormat(
      Opus({{"dtxmaxconsecutive", "7"}, {"dred", "30"}, {"dred_preset", "low"},
            {"maxptime", "60"}, {"useinbandfec", "true"}}),
      *global);
  ASSERT_TRUE(config);
  // "true" does not enable FEC; only "1" does.
  EXPECT_FALSE(config->fec_enabled);
  EXPECT_EQ(7, config->dtx_max_consecutive);
  EXPECT_EQ(30, config->dred_duration);
  EXPECT_EQ("low", config->dred_preset.value_or(""));
  EXPECT_THAT(config->supported_frame_lengths_ms, testing::ElementsAre(20, 40, 60));
}

TEST(AudioEncoderOpusConfigTest, AdvertisedEncoder) {
  std::vector<AudioCodecSpec> specs;
  AudioEncoderOpus::AddSupportedEncoders(&specs);
  ASSERT_EQ(1u, specs.size());
  // The advertised format says two channels and minptime 10, while the info reports mono; comfort
  // noise is off and network adaption is on.
  EXPECT_EQ(SdpAudioFormat("opus", 48000, 2, {{"minptime", "10"}, {"useinbandfec", "1"}}),
            specs[0].format);
  EXPECT_EQ(48000, specs[0].info.sample_rate_hz);
  EXPECT_EQ(1u, specs[0].info.num_channels);
  EXPECT_EQ(6000, specs[0].info.min_bitrate_bps);
  EXPECT_EQ(510000, specs[0].info.max_bitrate_bps);
  EXPECT_FALSE(specs[0].info.allow_comfort_noise);
  EXPECT_TRUE(specs[0].info.supports_network_adaption);
}

TEST(AudioEncoderOpusConfigTest, ValidityRule) {
  AudioEncoderOpusConfig config;
  EXPECT_TRUE(config.IsOk());
  // Builds a default configuration, applies one change and reports whether IsOk then rejects it.
  auto invalid = [](auto change) {
    AudioEncoderOpusConfig c;
    change(c);
    return !c.IsOk();
  };
  EXPECT_TRUE(invalid([](AudioEncoderOpusConfig& c) { c.frame_size_ms = 25; }));
  EXPECT_TRUE(invalid([](AudioEncoderOpusConfig& c) { c.frame_size_ms = 0; }));
  EXPECT_TRUE(invalid([](AudioEncoderOpusConfig& c) { c.sample_rate_hz = 32000; }));
  EXPECT_TRUE(invalid([](AudioEncoderOpusConfig& c) { c.num_channels = 255; }));
  EXPECT_TRUE(invalid([](AudioEncoderOpusConfig& c) { c.bitrate_bps = absl::nullopt; }));
  EXPECT_TRUE(invalid([](AudioEncoderOpusConfig& c) { c.bitrate_bps = 5999; }));
  EXPECT_TRUE(invalid([](AudioEncoderOpusConfig& c) { c.complexity = 11; }));
  EXPECT_TRUE(invalid([](AudioEncoderOpusConfig& c) { c.dred_duration = 101; }));
  EXPECT_TRUE(invalid([](AudioEncoderOpusConfig& c) { c.dtx_max_consecutive = -1; }));
  // The factory returns null for a configuration IsOk rejects, here a 15 ms frame.
  EXPECT_EQ(nullptr, AudioEncoderOpus::MakeAudioEncoder(AudioEncoderOpusConfig{[] {
                                                          AudioEncoderOpusConfig c;
                                                          c.frame_size_ms = 15;
                                                          return c;
                                                        }()},
                                                        111));
}

// The adaptor the encoder factory makes: no controllers.
std::unique_ptr<AudioNetworkAdaptor> CreateAdaptor(const std::string& /*text*/, RtcEventLog* log) {
  // The configuration text is ignored, so any string enables this adaptor.
  AudioNetworkAdaptorImpl::Config config;
  config.event_log = log;
  return std::make_unique<AudioNetworkAdaptorImpl>(config, nullptr, nullptr);
}

// An encoder with a clock the test moves.
struct EncoderUnderTest {
  // Both the bit-rate smoother, with a 5000 time constant, and the encoder read the same clock,
  // which starts at 100000. Payload type 111 shows up in every packet's info.
  explicit EncoderUnderTest(AudioEncoderOpusConfig config = AudioEncoderOpusConfig())
      : clock(100000),
        encoder(config, 111, &CreateAdaptor, std::make_unique<SmoothingFilterImpl>(5000, &clock),
                &clock) {}

  // Declared before the encoder, so it is built first and destroyed last; reversing the members
  // would hand the encoder a clock not yet constructed.
  rtc::ManualMonotonicClock clock;
  AudioEncoderOpusImpl encoder;
};

TEST(AudioEncoderOpusTest, LossIsQuantisedWithHysteresis) {
  EncoderUnderTest t;
  struct Step {
    float loss;
    float expected;
  };
  // Each sample is far apart in time, so the smoother follows it.
  const Step steps[] = {{0.0f, 0.0f},  {0.19f, 0.10f}, {0.19f, 0.10f}, {0.085f, 0.05f},
                        {0.23f, 0.20f}, {0.19f, 0.20f}, {0.17f, 0.10f}, {0.005f, 0.0f},
                        {0.02f, 0.01f}};
  // Traced: 0.19 gives 0.10 coming from below but holds 0.20 coming from 0.23, and 0.17 drops it
  // back to 0.10. So each level is left only past a margin, and 0.005 reads as 0 while 0.02 reads
  // as 0.01.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.loss);
    t.clock.AdvanceMs(200000);
    t.encoder.OnReceivedUplinkPacketLossFraction(step.loss);
    EXPECT_FLOAT_EQ(step.expected, t.encoder.packet_loss_rate());
  }
}

TEST(AudioEncoderOpusTest, LossSmootherWeighsByElapsedTime) {
  EncoderUnderTest t;
  t.encoder.OnReceivedUplinkPacketLossFraction(0.0f);
  // 1 ms later a burst hardly moves the smoothed loss.
  t.clock.AdvanceMs(1);
  t.encoder.OnReceivedUplinkPacketLossFraction(1.0f);
  // The smoothed value stays below the first non-zero level, so the quantised rate still reads 0.
  EXPECT_FLOAT_EQ(0.0f, t.encoder.packet_loss_rate());
}

TEST(AudioEncoderOpusTest, TwentyMsPacketFromTwoBlocksCarriesTheFirstTimestamp) {
  EncoderUnderTest t;
  const std::vector<int16_t> pcm = opus_test::SpeechLike(48000, 1, 40);
  rtc::Buffer out;
  // 480 samples at 48 kHz are one 10 ms block, and the default 20 ms packet needs two. The first
  // call only buffers and returns no bytes.
  AudioEncoder::EncodedInfo info =
      t.encoder.Encode(1000, absl::MakeConstSpan(pcm.data(), 480), &out);
  EXPECT_EQ(0u, info.encoded_bytes);
  EXPECT_EQ(0u, out.size());
  info = t.encoder.Encode(1480, absl::MakeConstSpan(pcm.data() + 480, 480), &out);
  EXPECT_GT(info.encoded_bytes, 2u);
  EXPECT_EQ(out.size(), info.encoded_bytes);
  // The packet carries the first block's timestamp, not 1480, which is 1000 plus one block.
  EXPECT_EQ(1000u, info.encoded_timestamp);
  EXPECT_EQ(111, info.payload_type);
  EXPECT_TRUE(info.send_even_if_empty);
  EXPECT_TRUE(info.speech);
  EXPECT_EQ(AudioEncoder::CodecType::kOpus, info.encoder_type);
  EXPECT_EQ(48000, t.encoder.RtpTimestampRateHz());
  EXPECT_EQ(2u, t.encoder.Num10MsFramesInNextPacket());
}

TEST(AudioEncoderOpusTest, DtxPacketsAreNotSpeech) {
  AudioEncoderOpusConfig config;
  config.dtx_enabled = true;
  // With 10 ms frames every call yields a packet, so each of the 100 calls can be checked.
  config.frame_size_ms = 10;
  EncoderUnderTest t(config);
  const std::vector<int16_t> silence(480, 0);
  rtc::Buffer out;
  int non_speech = 0;
  int refreshes = 0;
  int dtx_run = 0;
  for (int i = 0; i < 100; ++i) {
    out.Clear();
    const AudioEncoder::EncodedInfo info = t.encoder.Encode(i * 480, silence, &out);
    if (!info.speech) {
      ++non_speech;
      // libopus's periodic refresh frame after 20 DTX frames is no speech
      // either, whatever its size.
      if (info.encoded_bytes > 2) {
        EXPECT_EQ(20, dtx_run);
        ++refreshes;
      }
    }
    // Any packet larger than 2 bytes ends the run, whether it is speech or a refresh.
    dtx_run = info.encoded_bytes > 2 ? 0 : dtx_run + 1;
  }
  // Of 100 silent blocks, more than 40 must be marked non-speech and at least two refreshes must
  // appear.
  EXPECT_GT(non_speech, 40);
  EXPECT_GE(refreshes, 2);
}

TEST(AudioEncoderOpusTest, OverheadIsTakenFromTheTargetWithTheTrial) {
  ScopedTrials trials("VRTC-SendSideBwe-WithOverhead/Enabled/");
  EncoderUnderTest t;
  ::test::ScopedLogCapture log(rtc::LS_INFO);
  t.encoder.OnReceivedUplinkBandwidth(60000, absl::nullopt);
  EXPECT_TRUE(log.Contains(
      "AudioEncoderOpusImpl: Overhead unknown, target audio bitrate 60000 bps is ignored."));
  // Without a known overhead the 60000 target is dropped and the 32000 default stays.
  EXPECT_EQ(32000, t.encoder.GetTargetBitrate());
  t.encoder.OnReceivedOverhead(50);
  // At 20 ms frames there are 50 packets a second, so the overhead is 50 × 50 × 8 = 20000 bps and
  // 60000 leaves 40000.
  t.encoder.OnReceivedUplinkBandwidth(60000, absl::nullopt);
  // 50 bytes in each of 50 packets a second.
  EXPECT_EQ(40000, t.encoder.GetTargetBitrate());
  // 20000 minus 20000 leaves 0, which is raised to the 6000 minimum.
  t.encoder.OnReceivedUplinkBandwidth(20000, absl::nullopt);
  EXPECT_EQ(6000, t.encoder.GetTargetBitrate());
}

TEST(AudioEncoderOpusTest, TargetRateIsClampedAndLogged) {
  EncoderUnderTest t;
  ::test::ScopedLogCapture log(rtc::LS_INFO);
  // The log line appears only when the rate changes the encoder.
  t.encoder.OnReceivedTargetAudioBitrate(24000);
  EXPECT_EQ(24000, t.encoder.GetTargetBitrate());
  EXPECT_TRUE(log.Contains("[AudioGCC] Set Opus bitrate to 24000 bps."));
  // A target of one megabit is capped at 510000.
  t.encoder.OnReceivedUplinkBandwidth(1000000, absl::nullopt);
  EXPECT_EQ(510000, t.encoder.GetTargetBitrate());
  BitrateAllocationUpdate update;
  update.target_bitrate = DataRate::BitsPerSec(1000);
  update.bwe_period = TimeDelta::Micros(2500);
  // A 1000 bps allocation is raised to the 6000 floor.
  t.encoder.OnReceivedUplinkAllocation(update);
  EXPECT_EQ(6000, t.encoder.GetTargetBitrate());
}

TEST(AudioEncoderOpusTest, ComplexityFollowsTheRateOutsideTheWindow) {
  AudioEncoderOpusConfig config;
  config.complexity = 9;
  config.low_rate_complexity = 3;
  EncoderUnderTest t(config);
  // The default 32000 lies above the window, so the high complexity is used from the start.
  EXPECT_EQ(9, t.encoder.complexity());
  struct Step {
    int bps;
    int complexity;
  };
  // Threshold 12500 with a window of 1500 each way.
  for (const Step& step : {Step{10000, 3}, Step{13500, 3}, Step{14001, 9}, Step{11000, 9},
                           Step{10999, 3}}) {
    SCOPED_TRACE(step.bps);
    // The switch happens only outside 11000..14000. 13500 and 11000 lie inside and keep the
    // current value, 14001 switches up to 9, and 10999 switches down to 3.
    t.encoder.OnReceivedTargetAudioBitrate(step.bps);
    EXPECT_EQ(step.complexity, t.encoder.complexity());
  }
}

TEST(AudioEncoderOpusTest, AdaptorWithoutControllersNeverChangesTheEncoder) {
  EncoderUnderTest t;
  ASSERT_TRUE(t.encoder.EnableAudioNetworkAdaptor("any text", nullptr));
  // Every kind of network report goes in while the adaptor is on, yet none changes rate, loss,
  // frame length or the action counters.
  t.encoder.OnReceivedUplinkBandwidth(12000, 100);
  t.encoder.OnReceivedUplinkPacketLossFraction(0.3f);
  t.encoder.OnReceivedUplinkRecoverablePacketLossFraction(0.2f);
  t.encoder.OnReceivedRtt(300);
  t.encoder.OnReceivedOverhead(60);
  const std::vector<int16_t> pcm = opus_test::SpeechLike(48000, 1, 100);
  rtc::Buffer out;
  for (int i = 0; i < 10; ++i) {
    t.clock.AdvanceMs(10);
    t.encoder.Encode(i * 480, absl::MakeConstSpan(pcm.data() + i * 480, 480), &out);
  }
  EXPECT_EQ(32000, t.encoder.GetTargetBitrate());
  // The reported 0.3 loss leaves the rate at 0.
  EXPECT_FLOAT_EQ(0.0f, t.encoder.packet_loss_rate());
  EXPECT_EQ(20, t.encoder.next_frame_length_ms());
  const ANAStats stats = t.encoder.GetANAStats();
  EXPECT_FALSE(stats.bitrate_action_counter || stats.frame_length_increase_counter);
  // The frame-length range is the adaptor's list while it is enabled.
  t.encoder.SetReceiverFrameLengthRange(20, 60);
  // The range is in microseconds: 20 and 60 ms become 20000 and 60000.
  EXPECT_EQ(std::make_pair(int64_t{20000}, int64_t{60000}), *t.encoder.GetFrameLengthRange());
  t.encoder.DisableAudioNetworkAdaptor();
  // With the adaptor off, both ends are the fixed 20 ms frame length.
  EXPECT_EQ(std::make_pair(int64_t{20000}, int64_t{20000}), *t.encoder.GetFrameLengthRange());
  // A receiver range that excludes the 20 ms frame gives no range at all.
  t.encoder.SetReceiverFrameLengthRange(200, 300);
  EXPECT_FALSE(t.encoder.GetFrameLengthRange());
}

TEST(AudioEncoderOpusTest, EveryEncoderInstanceReportsItsVersionAndRate) {
  std::vector<std::vector<std::string>> events;
  // The hook collects only "profileEvent" records.
  SetRtcEventHook([&](const std::string& type, int32_t, std::vector<std::string>& fields) {
    if (type == "profileEvent") events.push_back(fields);
  });
  {
    // Construction, SetMaxPlaybackRate and SetApplication each add one event, which makes the
    // three counted below.
    EncoderUnderTest t;
    t.encoder.SetMaxPlaybackRate(16000);
    EXPECT_EQ(16000, t.encoder.config().max_playback_rate_hz);
    EXPECT_TRUE(t.encoder.SetApplication(AudioEncoder::Application::kAudio));
  }
  // The hook captures `events` by reference, so it is cleared before the vector is read and before
  // it goes out of scope.
  SetRtcEventHook(nullptr);
  ASSERT_EQ(3u, events.size());
  // The last field is the encoder's 32000 bit rate.
  EXPECT_THAT(events[0], testing::ElementsAre("1004", "opus_encoder_ver", "120", "32000"));
}

TEST(AudioEncoderOpusTest, FecAndDtxSwitches) {
  EncoderUnderTest t;
  EXPECT_TRUE(t.encoder.SetFec(true));
  EXPECT_TRUE(t.encoder.config().fec_enabled);
  EXPECT_TRUE(t.encoder.SetDtx(true));
  EXPECT_TRUE(t.encoder.GetDtx());
  EXPECT_TRUE(t.encoder.SetDtx(false));
  EXPECT_FALSE(t.encoder.GetDtx());
  // Reset keeps FEC as it was set.
  t.encoder.Reset();
  EXPECT_TRUE(t.encoder.config().fec_enabled);
}

TEST(AudioEncoderOpusTest, MinimumLossRateTrialAppliesItsDefault) {
  ScopedTrials trials("VRTC-Audio-OpusMinPacketLossRate/Enabled/");
  // The 1% floor applies from construction, before any loss report arrives.
  EncoderUnderTest t;
  // The trial store holds only "Enabled": the default minimum of 1 %.
  EXPECT_FLOAT_EQ(0.01f, t.encoder.packet_loss_rate());
}

TEST(AudioEncoderOpusTest, LossOptimizerTrialUsesItsDefaultsLinearly) {
  ScopedTrials trials("VRTC-Audio-NewOpusPacketLossRateOptimization/Enabled/");
  ::test::ScopedLogCapture log(rtc::LS_WARNING);
  // The warning is logged while the encoder is built, so the log capture starts first.
  EncoderUnderTest t;
  EXPECT_TRUE(log.Contains("Invalid parameters for VRTC-Audio-NewOpusPacketLossRateOptimization, "
                           "using default values."));
  // Between 1 % and 20 %, slope 1, no quantisation.
  EXPECT_FLOAT_EQ(0.01f, t.encoder.packet_loss_rate());
  t.clock.AdvanceMs(200000);
  t.encoder.OnReceivedUplinkPacketLossFraction(0.07f);
  // A tolerance is used because the value passes through the smoother rather than straight
  // through.
  EXPECT_NEAR(0.07f, t.encoder.packet_loss_rate(), 1e-4);
  t.clock.AdvanceMs(200000);
  // 0.5 is capped at the 20% maximum.
  t.encoder.OnReceivedUplinkPacketLossFraction(0.5f);
  EXPECT_FLOAT_EQ(0.2f, t.encoder.packet_loss_rate());
}

TEST(AudioEncoderOpusConfigTest, OutOfRangeIntegersKeepTheirSign) {
  const auto global = GlobalWithoutQz();
  absl::optional<AudioEncoderOpusConfig> config = AudioEncoderOpus::ConfigFromFormat(
      Opus({{"dtxmaxconsecutive", "4294967297"}, {"dred", "-4294967295"}}), *global);
  ASSERT_TRUE(config);
  // Values too large for int saturate and keep their sign. Wrapping to 32 bits would have turned
  // both 4294967297 and -4294967295 into 1, a valid value.
  EXPECT_EQ(INT32_MAX, config->dtx_max_consecutive);
  EXPECT_EQ(INT32_MIN, config->dred_duration);
  // INT32_MIN fails the non-negative redundancy check, while INT32_MAX passes the DTX check, so
  // the configuration is rejected for the redundancy length alone.
  EXPECT_FALSE(config->IsOk());
  EXPECT_EQ(nullptr, AudioEncoderOpus::MakeAudioEncoder(*config, 111));
}

}  // namespace
}  // namespace vrtc
