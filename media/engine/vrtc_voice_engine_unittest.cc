/*
 * Tests the voice engine through its codec list builder, its encode-bitrate check, its header
 * extension list and its option handling. It uses a fake device module and a processing module
 * that record what the engine asks of them. The fixture hands the same device and processing
 * module to every engine it builds. After driving the engine, each test reads back the echo-cancel
 * requests, the registered audio callback and the last applied processing config.
 */
#include "media/engine/vrtc_voice_engine.h"

#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "api/task_queue/default_task_queue_factory.h"
#include "gtest/gtest.h"
#include "call/audio_state.h"
#include "media/engine/test/fake_audio_codec_factories.h"
#include "rtc_base/ref_counted_object.h"
#include "test/audio/audio_pipeline_fakes.h"
#include "test/scoped_log_capture.h"

namespace rtcmedia {
namespace {

// Keeps the configuration it is given.
class RecordingAudioProcessing : public vrtc::AudioProcessing {
 public:
  Config GetConfig() const override { return config; }
  void ApplyConfig(const Config& new_config) override {
    config = new_config;
    ++apply_calls;
  }
  // Last config passed to ApplyConfig. Tests read it back to see which processing stages the
  // engine turned on or off.
  Config config;
  int apply_calls = 0;
};

// A device whose platform echo canceller exists but can be refused.
class BuiltInAecDevice : public test::StateTrackingDeviceModule {
 public:
  bool BuiltInAECIsAvailable() const override { return true; }
  // Records each requested state, and fails with -1 while refuse is set. This lets a test make the
  // platform canceller fail after the engine has already found it available.
  int32_t EnableBuiltInAEC(bool enable) override {
    aec_requests.push_back(enable);
    return refuse ? -1 : 0;
  }
  int32_t RegisterAudioCallback(vrtc::AudioTransport* transport) override {
    callback = transport;
    return 0;
  }
  // Set by a test before ApplyOptions so that the following EnableBuiltInAEC calls fail.
  bool refuse = false;
  std::vector<bool> aec_requests;
  // Transport last registered. The init test expects it to match the audio state's transport after
  // Init, and to be null again once the engine is destroyed.
  vrtc::AudioTransport* callback = nullptr;
};

// A 16 kHz mono format that allows comfort noise. It is used to check that the builder adds CN and
// telephone-event entries at the codec's own clock rate.
vrtc::AudioCodecSpec WidebandCnSpec() {
  vrtc::AudioCodecInfo info(16000, 1, 32000);
  info.allow_comfort_noise = true;
  return {vrtc::SdpAudioFormat("G722x", 16000, 1), info};
}

struct ExpectedCodec {
  const char* name;
  int clockrate;
  int payload_type;
};

// Compares name, clock rate and payload type position by position. A size mismatch stops the check
// at once, so the loop never indexes past the shorter list.
void ExpectCodecs(const std::vector<AudioCodec>& codecs, const std::vector<ExpectedCodec>& want) {
  ASSERT_EQ(want.size(), codecs.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(want[i].name, codecs[i].name) << i;
    EXPECT_EQ(want[i].clockrate, codecs[i].clockrate) << i;
    EXPECT_EQ(want[i].payload_type, codecs[i].id) << codecs[i].name;
  }
}

class VoiceEngineTest : public ::testing::Test {
 protected:
  VoiceEngineTest()
      : task_queue_factory_(vrtc::CreateDefaultTaskQueueFactory()),
        adm_(new rtc::RefCountedObject<BuiltInAecDevice>()),
        apm_(new rtc::RefCountedObject<RecordingAudioProcessing>()) {}

  // Builds an engine whose encoder and decoder factories both offer the given specs and which
  // shares the fixture's device and processing module.
  std::unique_ptr<VrtcVoiceEngine> MakeEngine(std::vector<vrtc::AudioCodecSpec> specs,
                                              const VoiceEngineSettings& settings) {
    return std::make_unique<VrtcVoiceEngine>(
        task_queue_factory_.get(), adm_,
        new rtc::RefCountedObject<FakeAudioEncoderFactory>(specs),
        new rtc::RefCountedObject<FakeAudioDecoderFactory>(specs), nullptr, apm_, settings);
  }

  std::unique_ptr<vrtc::TaskQueueFactory> task_queue_factory_;
  rtc::scoped_refptr<BuiltInAecDevice> adm_;
  rtc::scoped_refptr<RecordingAudioProcessing> apm_;
};

TEST(VoiceEngineCodecs, OpusOnlyFactoryGetsDtmfRsFecAndRtxButNoComfortNoise) {
  std::vector<AudioCodec> codecs = VrtcVoiceEngine::CollectCodecs({OpusSpec()});
  // The voice codec comes first, followed by the entries the builder generates for a 48 kHz codec
  // with the payload types it assigns. Here rs-fec and rtx carry clock rate 0.
  ExpectCodecs(codecs, {{"opus", 48000, 111},
                        {"telephone-event", 48000, 110},
                        {"rs-fec", 0, 107},
                        {"rtx", 0, 114}});
  // The Opus entry keeps transport-cc and nack feedback and stays stereo.
  EXPECT_TRUE(codecs[0].HasFeedbackParam(FeedbackParam("transport-cc", "")));
  EXPECT_TRUE(codecs[0].HasFeedbackParam(FeedbackParam("nack", "")));
  EXPECT_EQ(2u, codecs[0].channels);
}

TEST(VoiceEngineCodecs, WidebandComfortNoiseCodecAddsCnAndDtmfAt16k) {
  std::vector<AudioCodec> codecs = VrtcVoiceEngine::CollectCodecs({WidebandCnSpec()});
  // Five entries: the voice codec, its CN and telephone-event at 16 kHz, and two more that this
  // test leaves unchecked.
  ASSERT_EQ(5u, codecs.size());
  EXPECT_EQ("G722x", codecs[0].name);
  // Unlike Opus, this codec is given nack feedback but no transport-cc.
  EXPECT_FALSE(codecs[0].HasFeedbackParam(FeedbackParam("transport-cc", "")));
  EXPECT_TRUE(codecs[0].HasFeedbackParam(FeedbackParam("nack", "")));
  ExpectCodecs({codecs[1], codecs[2]}, {{"CN", 16000, 105}, {"telephone-event", 16000, 113}});
}

TEST(VoiceEngineCodecs, FormatsBeyondThePayloadTypeRangeAreLeftOut) {
  std::vector<vrtc::AudioCodecSpec> specs;
  // With forty formats the builder runs out of payload types. The test expects an error log for a
  // format left without one, and every id that was assigned must stay within 0..127.
  for (int i = 0; i < 40; ++i) {
    specs.push_back({vrtc::SdpAudioFormat("x" + std::to_string(i), 8000, 1),
                     vrtc::AudioCodecInfo(8000, 1, 64000)});
  }
  test::ScopedLogCapture log(rtc::LS_ERROR);
  std::vector<AudioCodec> codecs = VrtcVoiceEngine::CollectCodecs(specs);
  EXPECT_TRUE(log.Contains("Unable to assign payload type to format: "));
  for (const AudioCodec& codec : codecs) {
    EXPECT_GE(codec.id, 0);
    EXPECT_LE(codec.id, 127);
  }
}

TEST(VoiceEngineSettingsTest, InvertedEncodeBitratePairIsIgnored) {
  // The capture starts before the usable pairs, so an empty log shows that they raised no warning.
  test::ScopedLogCapture log(rtc::LS_WARNING);
  EXPECT_TRUE(VoiceEngineSettings::EncodeBitratePairUsable(16000, 64000));
  EXPECT_TRUE(VoiceEngineSettings::EncodeBitratePairUsable(32000, 32000));
  // As these cases show, a zero on either side is accepted. Only a min above the max or a negative
  // min is refused, and each refusal logs one warning (two in all below).
  EXPECT_TRUE(VoiceEngineSettings::EncodeBitratePairUsable(0, 8000));
  EXPECT_TRUE(VoiceEngineSettings::EncodeBitratePairUsable(48000, 0));
  EXPECT_TRUE(log.texts().empty());
  EXPECT_FALSE(VoiceEngineSettings::EncodeBitratePairUsable(64000, 16000));
  EXPECT_FALSE(VoiceEngineSettings::EncodeBitratePairUsable(-1, 16000));
  EXPECT_EQ(2u, log.Count("Ignoring audio_encode_min_bitrate "));
}

TEST_F(VoiceEngineTest, HeaderExtensionIds) {
  // Each case lists the expected preferred ids in order, plus the ids of the transport sequence
  // number and PTP extensions (-1 when absent). For example, with receive-side sequence numbers
  // and PTP both on, the five base ids are followed by transport-cc at 6 and PTP at 7.
  struct Case {
    bool send_seq, recv_seq, ptp;
    std::vector<int> ids;
    int tcc_id, ptp_id;
  } cases[] = {
      {false, false, false, {1, 2, 3, 4, 5}, -1, -1},
      {false, false, true, {1, 2, 3, 4, 5, 6}, -1, 6},
      {false, true, true, {1, 2, 3, 4, 5, 6, 7}, 6, 7},
      {true, false, false, {1, 2, 3, 4, 5, 6}, 6, -1},
  };
  for (const Case& c : cases) {
    VoiceEngineSettings settings;
    settings.audio_send_transport_seq = c.send_seq;
    settings.audio_recv_transport_seq = c.recv_seq;
    settings.enable_ptp_time_rtp_ext = c.ptp;
    std::vector<vrtc::RtpHeaderExtensionCapability> extensions =
        MakeEngine({OpusSpec()}, settings)->GetRtpHeaderExtensions();
    std::vector<int> ids;
    int tcc_id = -1, ptp_id = -1;
    for (const auto& extension : extensions) {
      // preferred_id is dereferenced unchecked, so the test requires every listed extension to
      // carry one.
      ids.push_back(*extension.preferred_id);
      if (extension.uri == vrtc::RtpExtension::kTransportSequenceNumberUri) {
        tcc_id = *extension.preferred_id;
      }
      if (extension.uri == vrtc::RtpExtension::kPtpTimeStampUri) ptp_id = *extension.preferred_id;
    }
    EXPECT_EQ(c.ids, ids);
    EXPECT_EQ(c.tcc_id, tcc_id);
    EXPECT_EQ(c.ptp_id, ptp_id);
    // In every case audio level stays first and MID third, whatever is appended after the base
    // five.
    EXPECT_EQ(vrtc::RtpExtension::kAudioLevelUri, extensions[0].uri);
    EXPECT_EQ(vrtc::RtpExtension::kMidUri, extensions[2].uri);
  }
}

TEST_F(VoiceEngineTest, InitPublishesCodecsRegistersTransportAndAppliesDefaults) {
  std::unique_ptr<VrtcVoiceEngine> engine = MakeEngine({OpusSpec()}, VoiceEngineSettings());
  engine->Init();
  EXPECT_TRUE(engine->initialized());
  // Four send and four receive codecs: Opus plus the three entries the builder adds for it, as in
  // the Opus-only list test.
  EXPECT_EQ(4u, engine->send_codecs().size());
  EXPECT_EQ(4u, engine->recv_codecs().size());
  ASSERT_TRUE(engine->GetAudioState());
  EXPECT_EQ(engine->GetAudioState()->audio_transport(), adm_->callback);
  // Defaults: software echo control, gain control, high-pass and noise
  // suppression on; typing detection forced off.
  EXPECT_TRUE(apm_->config.gain_controller1.enabled);
  EXPECT_TRUE(apm_->config.high_pass_filter.enabled);
  EXPECT_TRUE(apm_->config.noise_suppression.enabled);
  EXPECT_EQ(vrtc::AudioProcessing::Config::NoiseSuppression::kHigh,
            apm_->config.noise_suppression.level);
  EXPECT_FALSE(apm_->config.voice_detection.enabled);
  EXPECT_TRUE(apm_->config.residual_echo_detector.enabled);
  EXPECT_EQ(200u, engine->audio_jitter_buffer_max_packets());
  // Destroying the engine must unregister its transport from the device, which the next line
  // checks.
  engine.reset();
  EXPECT_EQ(nullptr, adm_->callback);
}

TEST_F(VoiceEngineTest, JitterBufferCapacityHasAFloorOfTwenty) {
  std::unique_ptr<VrtcVoiceEngine> engine = MakeEngine({OpusSpec()}, VoiceEngineSettings());
  // Pairs of requested and resulting capacity: 10 and -5 are raised to 20, while 50 is kept.
  for (auto c : {std::make_pair(10, 20u), std::make_pair(50, 50u), std::make_pair(-5, 20u)}) {
    AudioOptions options;
    options.audio_jitter_buffer_max_packets = c.first;
    engine->ApplyOptions(options);
    EXPECT_EQ(c.second, engine->audio_jitter_buffer_max_packets()) << c.first;
  }
}

TEST_F(VoiceEngineTest, BuiltInEchoCancellerStates) {
  std::unique_ptr<VrtcVoiceEngine> engine = MakeEngine({OpusSpec()}, VoiceEngineSettings());
  AudioOptions options;
  options.echo_cancellation = true;

  // First pass: the device refuses the built-in canceller. The engine records state -1 and keeps
  // software echo cancellation on, in mobile mode.
  adm_->refuse = true;
  engine->ApplyOptions(options);
  EXPECT_EQ(-1, apm_->config.echo_canceller.built_in_aec_state);
  EXPECT_TRUE(apm_->config.echo_canceller.enabled);
  EXPECT_TRUE(apm_->config.echo_canceller.mobile_mode);

  // Second pass: the device accepts. The state becomes 1, software echo cancellation is turned off
  // and an info log says so.
  adm_->refuse = false;
  test::ScopedLogCapture log(rtc::LS_INFO);
  engine->ApplyOptions(options);
  EXPECT_EQ(1, apm_->config.echo_canceller.built_in_aec_state);
  EXPECT_FALSE(apm_->config.echo_canceller.enabled);
  EXPECT_TRUE(log.Contains("Disabling EC since built-in EC will be used instead"));
}

TEST_F(VoiceEngineTest, TypingDetectionAndExperimentalNsStayOff) {
  std::unique_ptr<VrtcVoiceEngine> engine = MakeEngine({OpusSpec()}, VoiceEngineSettings());
  AudioOptions options;
  // Both options are requested on. The engine still keeps voice detection off and reports
  // experimental noise suppression as set but false.
  options.typing_detection = true;
  options.experimental_ns = true;
  engine->ApplyOptions(options);
  EXPECT_FALSE(apm_->config.voice_detection.enabled);
  ASSERT_TRUE(engine->experimental_ns());
  EXPECT_FALSE(*engine->experimental_ns());
}

TEST_F(VoiceEngineTest, AecDumpIsRefusedAndTheFileClosed) {
  std::unique_ptr<VrtcVoiceEngine> engine = MakeEngine({OpusSpec()}, VoiceEngineSettings());
  int fds[2];
  // The pipe shows whether StartAecDump closed the file. Once the only write end is closed, a read
  // on the other end returns 0.
  ASSERT_EQ(0, pipe(fds));
  FILE* file = fdopen(fds[1], "w");
  ASSERT_NE(nullptr, file);
  EXPECT_FALSE(engine->StartAecDump(file, 1000));
  // The write end is closed: the reader sees end of file at once.
  char byte;
  EXPECT_EQ(0, read(fds[0], &byte, 1));
  close(fds[0]);
  engine->StopAecDump();
}

}  // namespace
}  // namespace rtcmedia
