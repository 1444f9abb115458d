/*
 * Unit tests drive an internal AudioSendStream through a fake send channel, a recording bitrate
 * allocator and an audio state built from test fakes, then check what reaches the channel, the
 * allocator, the log and the stats. The fixture builds a base configuration with a 16000 to 64000
 * bps range, Opus payload type 111 and the transport sequence number extension. Each test edits
 * config_ or the settings before calling Make. Make gives every stream a new FakeChannelSend and
 * repoints channel_ at it. The tests call the stream's timer, feedback and bitrate callbacks
 * directly instead of waiting for them.
 */
#include "audio/audio_send_stream.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "api/audio/audio_frame.h"
#include "api/audio_codecs/builtin_audio_encoder_factory.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "modules/rtp_rtcp/test/rtp_sender_test_helpers.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"
#include "rtc_base/message_queue.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/vexo_global_config.h"
#include "test/audio/audio_pipeline_fakes.h"
#include "test/audio/fake_channel_send.h"
#include "test/scoped_log_capture.h"
#include "test/wait_until.h"

namespace vrtc {
namespace internal {
namespace {

// The stream's SSRC, which also appears in the expected log and trace text.
constexpr uint32_t kSsrc = 1234;

class AudioSendStreamTest : public ::testing::Test {
 protected:
  AudioSendStreamTest() {
    vrtc::AudioState::Config state_config;
    state_config.audio_mixer = new rtc::RefCountedObject<test::SaturatingAudioMixer>();
    state_config.audio_device_module = new rtc::RefCountedObject<test::StateTrackingDeviceModule>();
    state_ = new rtc::RefCountedObject<internal::AudioState>(
        state_config, AudioTransportSettings(), rtc::MonotonicClock::System());
    config_.rtp.ssrc = kSsrc;
    config_.min_bitrate_bps = 16000;
    config_.max_bitrate_bps = 64000;
    // This transport sequence number extension lets a started stream register with the allocator;
    // a later test clears it and the stream stays out of the allocation.
    config_.rtp.extensions.push_back(RtpExtension(RtpExtension::kTransportSequenceNumberUri, 3));
    config_.send_codec_spec =
        vrtc::AudioSendStream::Config::SendCodecSpec(111, SdpAudioFormat("opus", 48000, 2));
  }

  std::unique_ptr<AudioSendStream> Make(const AudioSendStreamSettings& settings) {
    auto channel = std::make_unique<test::FakeChannelSend>();
    // channel_ is taken before the move, because ownership passes to the stream.
    channel_ = channel.get();
    return std::make_unique<AudioSendStream>(config_, state_, std::move(channel), &allocator_,
                                             settings);
  }

  // Target and stable target are equal, with an 80 ms round trip and 2% loss, so tests can tell
  // when the stream changes either one.
  static AllocatedRateUpdate Update(int64_t target_bps) {
    AllocatedRateUpdate update;
    update.target_bitrate = DataRate::BitsPerSec(target_bps);
    update.stable_target_bitrate = DataRate::BitsPerSec(target_bps);
    update.round_trip_time = TimeDelta::Millis(80);
    update.packet_loss_ratio = 0.02;
    return update;
  }

  // The configuration starts with a null send transport; these streams only reach the fake
  // channel.
  vrtc::AudioSendStream::Config config_{nullptr};
  rtc::scoped_refptr<internal::AudioState> state_;
  test::RecordingBitrateAllocator allocator_;
  // Not owned: it points at the channel of the stream from the last Make call and is valid only
  // while that stream lives.
  test::FakeChannelSend* channel_ = nullptr;
};

TEST_F(AudioSendStreamTest, AllocatorModeCapsWhatFecAndChannelSee) {
  AudioSendStreamSettings settings;
  settings.allow_max_bitrate_bps = 260000;
  // The configured 510000 maximum is above the 260000 allow cap, so the cap must win both in the
  // registration and in later updates.
  config_.max_bitrate_bps = 510000;
  auto stream = Make(settings);
  stream->Start();
  ASSERT_EQ(allocator_.registrations.size(), 1u);
  EXPECT_LE(allocator_.registrations[0].config.max_bitrate_bps, 260000u);

  channel_->media_bps = 200000;
  // A 400000 bps update exceeds the cap: the channel receives at most 260000 with the stable
  // target equal to the target, and the stats report exactly the cap.
  stream->OnBitrateUpdated(Update(400000));
  ASSERT_FALSE(channel_->allocations.empty());
  EXPECT_LE(channel_->allocations.back().target_bitrate.bps(), 260000);
  EXPECT_EQ(channel_->allocations.back().target_bitrate, channel_->allocations.back().stable_target_bitrate);
  EXPECT_EQ(stream->GetStats().target_bitrate_bps, 260000);
  stream->Stop();
}

TEST_F(AudioSendStreamTest, WithoutAllocatorTheRedundancyRateDrivesTheEncoder) {
  test::ScopedLogCapture log;
  AudioSendStreamSettings settings;
  // With allocation disabled the stream does not register even after Start, and OnFecRateChange
  // sets the encoder's rate directly.
  settings.enable_allocate_bitrate = false;
  settings.allow_max_bitrate_bps = 100000;
  config_.max_bitrate_bps = 128000;
  auto stream = Make(settings);
  stream->Start();
  EXPECT_TRUE(allocator_.registrations.empty());  // kept out of the allocation
  EXPECT_FALSE(stream->registered_with_allocator());

  // The expected 80000 equals the 100000 cap divided by 1 + 0.25; the round trip is passed as
  // unknown (plus infinity) and the estimate period as 500 ms.
  stream->OnFecRateChange(0.25f);
  ASSERT_EQ(channel_->allocations.size(), 1u);
  EXPECT_EQ(channel_->allocations[0].target_bitrate.bps(), 80000);
  EXPECT_EQ(channel_->allocations[0].stable_target_bitrate.bps(), 120000);
  EXPECT_TRUE(channel_->allocations[0].round_trip_time.IsPlusInfinity());
  EXPECT_EQ(channel_->allocations[0].bwe_period.ms(), 500);
  EXPECT_TRUE(log.Contains("[AudioGCC] AudioSendStream::OnFecRateChange RedundantRate:0.25 "
                           "Min:16000 Max:128000 Target:80000"))
      << log.text();

  // The target is clamped to the constraints; the update as a whole too in
  // OnBitrateUpdated.
  stream->OnFecRateChange(0.0f);
  // A zero redundancy rate gives the full 100000 cap.
  EXPECT_EQ(channel_->allocations.back().target_bitrate.bps(), 100000);
  // The stream keeps its own configuration, so lowering config_ here does not reach it, and the
  // 400000 update is clamped to the stream's 128000 maximum.
  config_.max_bitrate_bps = 64000;
  stream->OnBitrateUpdated(Update(400000));
  EXPECT_EQ(channel_->allocations.back().target_bitrate.bps(), 128000);
  stream->Stop();

  // Equal constraints, or no cap: the rate is not followed.
  for (const std::pair<int, uint32_t>& c : {std::pair<int, uint32_t>{16000, 100000u},
                                            std::pair<int, uint32_t>{64000, 0u}}) {
    config_.max_bitrate_bps = c.first;
    settings.allow_max_bitrate_bps = c.second;
    auto other = Make(settings);
    other->OnFecRateChange(0.5f);
    EXPECT_TRUE(channel_->allocations.empty());
  }
}

TEST_F(AudioSendStreamTest, AllocationLimitsFollowTheOptimisationLevel) {
  constexpr int kRealFecParam = 2;
  constexpr uint32_t kRetransmissionBps = 8000;
  for (int level : {3, 2, 1, 0}) {
    SCOPED_TRACE(level);
    AudioSendStreamSettings settings;
    settings.fec_optimize_level = level;
    settings.allow_max_bitrate_bps = 0;
    auto stream = Make(settings);
    // A controller built with the same level is the reference for the expected protected bitrates.
    AudioFecController reference(level, false);
    const AudioSendStream::Limits limits =
        stream->CalculateAllocationLimits(kRealFecParam, kRetransmissionBps);
    const uint32_t protected_max = reference.GetProtectedBitrate(64000, kRealFecParam);
    EXPECT_GT(protected_max, 64000u);
    // Retransmission bandwidth is added to the maximum from level 1 up. The minimum gets FEC
    // protection plus retransmission only from level 2; below that it uses FEC parameter 0.
    EXPECT_EQ(limits.max_bps, protected_max + (level >= 1 ? kRetransmissionBps : 0));
    EXPECT_EQ(limits.min_bps, level >= 2 ? reference.GetProtectedBitrate(16000, kRealFecParam) +
                                               kRetransmissionBps
                                         : reference.GetProtectedBitrate(16000, 0));
    // The cap bounds the maximum, never below the minimum.
    settings.allow_max_bitrate_bps = 10000;
    // A 10000 cap lies below the computed minimum, so the maximum is raised to equal the minimum.
    auto capped = Make(settings);
    const AudioSendStream::Limits capped_limits =
        capped->CalculateAllocationLimits(kRealFecParam, kRetransmissionBps);
    EXPECT_EQ(capped_limits.max_bps, capped_limits.min_bps);
  }

  // The priority bitrate is the maximum with any optimisation, else the
  // computed one (0 here).
  for (int level : {1, 0}) {
    // Registrations are cleared for each level but removals are not, so level 1's Stop gives 1 and
    // level 0's brings the total to 2.
    allocator_.registrations.clear();
    AudioSendStreamSettings settings;
    settings.fec_optimize_level = level;
    auto stream = Make(settings);
    stream->Start();
    ASSERT_EQ(allocator_.registrations.size(), 1u);
    const MediaStreamAllocationConfig& config = allocator_.registrations[0].config;
    // With any optimisation level the priority bitrate is the registered maximum; at level 0 it is
    // the computed value, which is 0 here.
    EXPECT_EQ(config.priority_bitrate_bps, level > 0 ? int64_t{config.max_bitrate_bps} : 0);
    EXPECT_TRUE(config.enforce_min_bitrate);
    EXPECT_FALSE(config.pause_eligible);
    stream->Stop();
    EXPECT_EQ(allocator_.removals, level == 1 ? 1 : 2);
  }
}

TEST_F(AudioSendStreamTest, StartWithoutTransportFeedbackStaysOutOfTheAllocation) {
  config_.rtp.extensions.clear();
  auto stream = Make(AudioSendStreamSettings());
  stream->Start();
  EXPECT_TRUE(allocator_.registrations.empty());
  // Start still starts the channel with the 64000 maximum and adds the stream to the audio state's
  // senders.
  EXPECT_TRUE(channel_->sending);
  EXPECT_EQ(channel_->start_max_bitrate_bps, 64000);
  EXPECT_EQ(state_->GetAudioSenders().size(), 1u);
  // A second Start adds no second sender, and a second Stop is harmless.
  stream->Start();  // already sending
  EXPECT_EQ(state_->GetAudioSenders().size(), 1u);
  stream->Stop();
  stream->Stop();
  EXPECT_FALSE(channel_->sending);
  EXPECT_TRUE(state_->GetAudioSenders().empty());
}

TEST_F(AudioSendStreamTest, SecondGetStatsReportsZeroAverages) {
  auto stream = Make(AudioSendStreamSettings());
  stream->Start();
  channel_->send_level = 30;
  channel_->rtt_ms = 80;
  RTCPReportBlock block;
  block.source_ssrc = kSsrc;
  // fraction_lost is the RTCP 8-bit fraction, so 64 means 64 / 256 = 0.25.
  block.fraction_lost = 64;
  block.jitter = 960;  // 20 ms at 48 kHz
  block.packets_lost = 7;
  RTCPReportBlock other = block;
  other.source_ssrc = kSsrc + 1;
  other.fraction_lost = 255;
  // The block for another SSRC, with fraction 255, comes first and must be ignored; only the block
  // for kSsrc counts.
  channel_->report_blocks = {other, block};
  // A null message is handled as a statistics tick that samples the level, the RTT and the report
  // blocks.
  stream->OnMessage(nullptr);
  channel_->rtt_ms = 0;  // unknown: not counted
  channel_->send_level = 20;
  // Levels 30 and 20 average to 25, the RTT average stays 80 because the zero sample is skipped,
  // and both ticks see a loss of 0.25.
  stream->OnMessage(nullptr);

  const vrtc::AudioSendStream::Stats first = stream->GetStats();
  EXPECT_EQ(first.averages.rttAvgMs, 80);
  EXPECT_EQ(first.averages.audioLevelAvgDb, 25);
  EXPECT_FLOAT_EQ(first.averages.lossAvg, 0.25f);
  EXPECT_EQ(first.averages.jitterAvgMs, 20);
  EXPECT_EQ(first.packets_lost, 7);
  EXPECT_EQ(first.jitter_ms, 20);
  EXPECT_EQ(first.codec_name, "opus");
  EXPECT_EQ(first.fec_type, "nofec");

  // Reading the stats resets the averages, so a second read with no new ticks gives zeros.
  const vrtc::AudioSendStream::Stats second = stream->GetStats();
  EXPECT_EQ(second.averages.rttAvgMs, 0);
  EXPECT_EQ(second.averages.audioLevelAvgDb, 0);
  EXPECT_FLOAT_EQ(second.averages.lossAvg, 0.0f);
  EXPECT_EQ(second.averages.jitterAvgMs, 0);
  stream->Stop();
}

TEST_F(AudioSendStreamTest, UnknownTimerMessageIsLoggedAndIgnored) {
  test::ScopedLogCapture log;
  auto stream = Make(AudioSendStreamSettings());
  stream->Start();
  channel_->rtt_ms = 50;
  rtc::Message msg;
  // An id the stream does not handle is only logged as "Unknow" and no sample is taken, so the RTT
  // average stays 0.
  msg.message_id = 7;
  stream->OnMessage(&msg);
  EXPECT_TRUE(log.Contains("AudioSendStream: 1234 OnMessage Unknow:7"));
  EXPECT_EQ(stream->GetStats().averages.rttAvgMs, 0);
  stream->Stop();
}

TEST_F(AudioSendStreamTest, SendDelayWarningFromTwentyMilliseconds) {
  test::ScopedLogCapture log;
  auto stream = Make(AudioSendStreamSettings());
  // The stats carry the delay for both averages, but the warning is logged only when the average
  // reaches 20 ms, so only the second pass logs.
  for (int avg : {19, 20}) {
    channel_->delay_samples = 50;
    channel_->delay_min_ms = 5;
    channel_->delay_max_ms = 40;
    channel_->delay_avg_ms = avg;
    const vrtc::AudioSendStream::Stats stats = stream->GetStats();
    EXPECT_EQ(stats.send_delay.avg_ms, avg);
    EXPECT_EQ(stats.send_delay.samples, 50);
  }
  EXPECT_EQ(log.Count("[SendDelayStats] audio"), 1u);
  EXPECT_TRUE(log.Contains("[SendDelayStats] audio min:5, max:40, avg:20, samples:50",
                           rtc::LS_WARNING));
}

TEST_F(AudioSendStreamTest, AudioLevelWhileStoppedAndSending) {
  auto stream = Make(AudioSendStreamSettings());
  channel_->send_level = 35;
  // While not sending, the volume reads -127 whatever the channel's level; peer_id is 100.
  EXPECT_EQ(stream->GetAudioLevel().volume, -127);
  EXPECT_EQ(stream->GetAudioLevel().peer_id, 100u);
  stream->Start();
  // While sending, the volume is the channel's send level negated.
  EXPECT_EQ(stream->GetAudioLevel().volume, -35);
  stream->Stop();
  EXPECT_EQ(stream->GetAudioLevel().volume, -127);
}

TEST_F(AudioSendStreamTest, SendAudioDataMeasuresTheLevelAndQueuesTheFrame) {
  auto stream = Make(AudioSendStreamSettings());
  for (int i = 0; i < 11; ++i) {
    auto frame = std::make_unique<AudioFrame>();
    // Each frame is 480 mono samples at 48 kHz (10 ms); the fourth frame (i == 3) holds full-scale
    // negative samples.
    std::vector<int16_t> samples(480, static_cast<int16_t>(i == 3 ? -32768 : 1000));
    frame->UpdateFrame(0, samples.data(), 480, 48000, AudioFrame::kNormalSpeech,
                       AudioFrame::kVadActive, 1);
    stream->SendAudioData(std::move(frame));
  }
  EXPECT_EQ(channel_->frames.load(), 11);
  const vrtc::AudioSendStream::Stats stats = stream->GetStats();
  // The 11th frame publishes the peak of the eleven; -32768 counts as 32767.
  EXPECT_EQ(stats.audio_level, 32767);
  // Eleven frames of 10 ms give 0.11 s.
  EXPECT_NEAR(stats.total_input_duration, 0.11, 1e-9);
  // The expected 0.01 equals one 10 ms frame at full-scale level: 1.0 squared times 0.01 s.
  EXPECT_NEAR(stats.total_input_energy, 0.01, 1e-9);
  // Muting is passed straight to the channel's input.
  stream->SetMuted(true);
  EXPECT_TRUE(channel_->input_muted);
}

TEST_F(AudioSendStreamTest, EncodedDataTakesTheSendCodecPayloadType) {
  auto stream = Make(AudioSendStreamSettings());
  const uint8_t bytes[] = {1, 2, 3, 4};
  AudioEncoder::EncodedInfo info;
  info.encoded_bytes = 4;
  info.payload_type = 96;
  // The info's payload type 96 is replaced by the send codec's 111.
  stream->SendEncodedData(bytes, sizeof(bytes), info);
  stream->SendEncodedData(bytes, 0, info);       // empty buffer
  info.encoded_bytes = 0;
  stream->SendEncodedData(bytes, sizeof(bytes), info);  // nothing encoded
  // Only the first call reaches the channel; an empty buffer or zero encoded bytes is dropped.
  ASSERT_EQ(channel_->encoded.size(), 1u);
  EXPECT_EQ(channel_->encoded[0].payload_type, 111);
  EXPECT_EQ(channel_->encoded[0].bytes, std::vector<uint8_t>(bytes, bytes + 4));

  channel_->telephone_event_result = false;
  // The channel's false result is returned unchanged, and the payload type, clock rate, event and
  // duration are passed through.
  EXPECT_FALSE(stream->SendTelephoneEvent(101, 8000, 5, 160));
  EXPECT_EQ(channel_->telephone_event_payload_type, 101);
  EXPECT_EQ(channel_->telephone_event_frequency, 8000);
  EXPECT_EQ(channel_->telephone_events, (std::vector<std::pair<int, int>>{{5, 160}}));
}

TEST_F(AudioSendStreamTest, TraceTextAveragesAndClearsItsOwnSums) {
  AudioSendStreamSettings settings;
  settings.qoe_trace = true;
  auto stream = Make(settings);
  stream->Start();
  channel_->send_level = 40;
  channel_->rtt_ms = 90;
  channel_->encoder_bps = 32000;
  // Each tick feeds both the trace sums and the statistics sums.
  stream->OnMessage(nullptr);
  channel_->rtt_ms = 110;
  stream->OnMessage(nullptr);
  // The RTT is (90 + 110) / 2 = 100. MediaBitRate is the channel's current encoder rate, not an
  // average, so it survives the reset in the second call.
  EXPECT_EQ(stream->TraceText(),
            "AudioSend: 1234 Rtt:100Ms Jitter:0 Loss:0.000000 AudioLevel:40 MediaBitRate:32000");
  EXPECT_EQ(stream->TraceText(),
            "AudioSend: 1234 Rtt:0Ms Jitter:0 Loss:0.000000 AudioLevel:0 MediaBitRate:32000");
  // The statistics sums are separate and still hold their samples.
  EXPECT_EQ(stream->GetStats().averages.rttAvgMs, 100);
  stream->Stop();
}

TEST_F(AudioSendStreamTest, EncoderFromTheConfigurationSetsTheCaptureFormat) {
  test::ScopedLogCapture log;
  config_.encoder_factory = CreateBuiltinAudioEncoderFactory();
  config_.send_codec_spec = vrtc::AudioSendStream::Config::SendCodecSpec(
      111, SdpAudioFormat("opus", 48000, 2, {{"stereo", "1"}}));
  config_.send_codec_spec->target_bitrate_bps = 32000;
  auto stream = Make(AudioSendStreamSettings());
  ASSERT_NE(channel_->encoder, nullptr);
  // The stream builds the encoder from the factory and installs it on the channel under payload
  // type 111 with the 32000 target.
  EXPECT_EQ(channel_->encoder_payload_type, 111);
  EXPECT_EQ(channel_->encoder->NumChannels(), 2u);
  EXPECT_EQ(channel_->encoder->GetTargetBitrate(), 32000);
  stream->Start();

  // The audio state sends stereo 48 kHz to the stream.
  test::RecordingAudioSendStream other;
  // Though this sender asks for only 16000 Hz mono, it receives the 48 kHz stereo that the
  // stream's encoder calls for.
  state_->AddSendingStream(&other, 16000, 1);
  std::vector<int16_t> block(960, 100);
  uint32_t level = 0;
  state_->audio_transport()->RecordedDataIsAvailable(block.data(), 480, 2, 2, 48000, 0, 0, 0,
                                                     false, level);
  ASSERT_EQ(other.received().size(), 1u);
  EXPECT_EQ(other.received()[0].num_channels, 2u);
  EXPECT_EQ(other.received()[0].sample_rate_hz, 48000);
  state_->RemoveSendingStream(&other);

  // Same format, new target: the encoder stays and takes the target.
  vrtc::AudioSendStream::Config next = config_;
  next.send_codec_spec->target_bitrate_bps = 48000;
  stream->Reconfigure(next);
  // encoders_set stays 1: no new encoder was installed, only the target changed.
  EXPECT_EQ(channel_->encoders_set, 1);
  EXPECT_EQ(channel_->encoder->GetTargetBitrate(), 48000);

  // A format no factory knows: logged, the previous encoder stays.
  next.send_codec_spec->format = SdpAudioFormat("no-such-codec", 8000, 1);
  stream->Reconfigure(next);
  EXPECT_TRUE(log.Contains("Failed to set up send codec state.", rtc::LS_ERROR));
  EXPECT_EQ(channel_->encoders_set, 1);
  ASSERT_NE(channel_->encoder, nullptr);
  stream->Stop();
}

TEST_F(AudioSendStreamTest, PacketOverheadWidensTheConstraints) {
  config_.encoder_factory = CreateBuiltinAudioEncoderFactory();
  AudioSendStreamSettings settings;
  // Overhead enters the constraints only with send-side overhead enabled; turning legacy off
  // selects the per-packet calculation.
  settings.send_side_bwe_with_overhead = true;
  settings.legacy_overhead = false;
  auto stream = Make(settings);
  stream->Start();
  ASSERT_EQ(allocator_.registrations.size(), 1u);
  EXPECT_EQ(stream->GetMinMaxBitrateConstraints(), (std::pair<int, int>{16000, 64000}));

  // 28 + 12 bytes per 20 ms packet: 16000 bps more at both ends.
  stream->SetTransportOverhead(28);
  // Each of the two overhead calls changes the total and re-registers, adding to the registration
  // from Start.
  stream->OnOverheadChanged(12);
  EXPECT_EQ(stream->GetMinMaxBitrateConstraints(), (std::pair<int, int>{32000, 80000}));
  // A changed total re-registers a registered stream.
  EXPECT_EQ(allocator_.registrations.size(), 3u);
  stream->OnOverheadChanged(12);  // unchanged
  EXPECT_EQ(allocator_.registrations.size(), 3u);
  stream->Stop();

  // The legacy calculation adds a flat 20000 bps.
  settings.legacy_overhead = true;
  auto legacy = Make(settings);
  // The legacy stream is neither started nor given overhead: 16000 + 20000 and 64000 + 20000.
  EXPECT_EQ(legacy->GetMinMaxBitrateConstraints(), (std::pair<int, int>{36000, 84000}));
}

// A real RTP/RTCP module that keeps the header extension changes it is asked
// for, in order: "+uri:id" for a registration, "-uri" for a removal.
class ExtensionRecordingRtpModule : public ModuleRtpRtcpImpl {
 public:
  explicit ExtensionRecordingRtpModule(const RtpRtcp::Configuration& config)
      : ModuleRtpRtcpImpl(config) {}
  // Type-based calls are recorded as "type" plus the enum number, which is how the test spells the
  // absolute send time entries.
  int32_t RegisterSendRtpHeaderExtension(RtpExtensionType type, uint8_t id) override {
    changes.push_back("+type" + std::to_string(type) + ":" + std::to_string(id));
    return ModuleRtpRtcpImpl::RegisterSendRtpHeaderExtension(type, id);
  }
  void RegisterRtpHeaderExtension(absl::string_view uri, int id) override {
    changes.push_back("+" + std::string(uri) + ":" + std::to_string(id));
    ModuleRtpRtcpImpl::RegisterRtpHeaderExtension(uri, id);
  }
  int32_t DeregisterSendRtpHeaderExtension(RtpExtensionType type) override {
    changes.push_back("-type" + std::to_string(type));
    return ModuleRtpRtcpImpl::DeregisterSendRtpHeaderExtension(type);
  }
  void DeregisterSendRtpHeaderExtension(absl::string_view uri) override {
    changes.push_back("-" + std::string(uri));
    ModuleRtpRtcpImpl::DeregisterSendRtpHeaderExtension(uri);
  }
  // Kept in call order; the test clears it between steps.
  std::vector<std::string> changes;
};

TEST_F(AudioSendStreamTest, HeaderExtensionChangesReachTheRtpModule) {
  rtp_test::SimulatedClock clock(100000);
  rtp_test::RecordingTransport transport;
  std::unique_ptr<VexoGlobalConfig> global = VexoGlobalConfig::CreateForTesting();
  RtpRtcp::Configuration module_config;
  module_config.clock = &clock;
  module_config.outgoing_transport = &transport;
  module_config.local_media_ssrc = kSsrc;
  module_config.global_config = global.get();
  ExtensionRecordingRtpModule module(module_config);

  const std::string ptp = RtpExtension::kPtpTimeStampUri;
  const std::string abs_send_time = "type" + std::to_string(kRtpExtensionAbsoluteSendTime);
  config_.rtp.extensions = {RtpExtension(RtpExtension::kPtpTimeStampUri, 5),
                            RtpExtension(RtpExtension::kAudioLevelUri, 1)};
  auto channel = std::make_unique<test::FakeChannelSend>();
  // The fake channel hands the stream this real module, so the stream's extension calls land on
  // it.
  channel->rtp_rtcp = &module;
  channel_ = channel.get();
  AudioSendStream stream(config_, state_, std::move(channel), &allocator_, AudioSendStreamSettings());
  // The first configuration sets everything, absent extensions removed.
  EXPECT_EQ(module.changes, (std::vector<std::string>{"-" + abs_send_time, "+" + ptp + ":5"}));
  // The audio level extension goes to the channel as an id, not to the module.
  EXPECT_EQ(channel_->audio_level_indications, std::vector<int>{1});

  // 5 -> 7: the old id is removed before the new one is registered.
  module.changes.clear();
  vrtc::AudioSendStream::Config next = config_;
  next.rtp.extensions = {RtpExtension(RtpExtension::kPtpTimeStampUri, 7),
                         RtpExtension(RtpExtension::kAudioLevelUri, 1)};
  stream.Reconfigure(next);
  EXPECT_EQ(module.changes, (std::vector<std::string>{"-" + ptp, "+" + ptp + ":7"}));
  EXPECT_EQ(channel_->audio_level_indications, std::vector<int>{1});  // unchanged

  // -> 0 (absent): removed, nothing registered; the audio level goes off.
  module.changes.clear();
  next.rtp.extensions = {RtpExtension(RtpExtension::kAbsSendTimeUri, 9)};
  stream.Reconfigure(next);
  // Absolute send time is removed before it is registered with id 9; PTP, now absent, is removed
  // last.
  EXPECT_EQ(module.changes,
            (std::vector<std::string>{"-" + abs_send_time, "+" + abs_send_time + ":9", "-" + ptp}));
  // With no audio level extension the channel is told id 0, which turns the indication off.
  EXPECT_EQ(channel_->audio_level_indications, (std::vector<int>{1, 0}));
  // The stored configuration reflects the new extension list.
  EXPECT_EQ(stream.GetConfig().rtp.extensions.size(), 1u);
}

TEST_F(AudioSendStreamTest, ReconfigureWhileSendingFollowsNewLimits) {
  AudioSendStreamSettings settings;
  auto stream = Make(settings);
  stream->Start();
  ASSERT_EQ(allocator_.registrations.size(), 1u);
  vrtc::AudioSendStream::Config next = config_;
  // An identical configuration causes no re-registration.
  stream->Reconfigure(next);  // nothing changed
  EXPECT_EQ(allocator_.registrations.size(), 1u);
  next.max_bitrate_bps = 96000;
  stream->Reconfigure(next);
  // A higher maximum re-registers with the larger limit.
  ASSERT_EQ(allocator_.registrations.size(), 2u);
  EXPECT_GT(allocator_.registrations[1].config.max_bitrate_bps,
            allocator_.registrations[0].config.max_bitrate_bps);
  next.min_bitrate_bps = -1;  // unbounded: leaves the allocation
  stream->Reconfigure(next);
  EXPECT_EQ(allocator_.removals, 1);
  EXPECT_FALSE(stream->registered_with_allocator());
  stream->Stop();
}

// Two capture threads inside SendAudioData at once.
void SendFromTwoThreads(AudioSendStream* stream, test::FakeChannelSend* channel) {
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  // The first call blocks inside the channel until released, so it is still inside SendAudioData
  // when the second call starts.
  channel->on_frame = [&] {
    inside = true;
    while (!release.load()) std::this_thread::yield();
  };
  std::thread first([&] { stream->SendAudioData(std::make_unique<AudioFrame>()); });
  while (!inside.load()) std::this_thread::yield();
  // The hook is cleared so the second call goes through the channel without blocking while the
  // first is still inside.
  channel->on_frame = nullptr;
  stream->SendAudioData(std::make_unique<AudioFrame>());
  // Releasing the first thread and joining it lets the helper return if the race check does not
  // fire.
  release = true;
  first.join();
}

TEST_F(AudioSendStreamTest, ConcurrentSendAudioDataIsFatal) {
  // The threadsafe style re-runs the test binary for the child process, which a test that starts
  // threads needs.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto stream = Make(AudioSendStreamSettings());
  // The pattern matches the text of the failed race-check assertion.
  EXPECT_DEATH(SendFromTwoThreads(stream.get(), channel_), "!race_checker.RaceDetected\\(\\)");
}

TEST_F(AudioSendStreamTest, TransportFeedbackGivesTheChannelUplinkLoss) {
  std::unique_ptr<AudioSendStream> stream = Make(AudioSendStreamSettings());
  std::vector<PacketFeedback> feedbacks;
  for (uint16_t seq = 0; seq < 100; ++seq) {
    // Every other transport number belongs to another stream.
    const bool own = seq % 2 == 0;
    // OnPacketAdded records which SSRC each transport number carries, so feedback for the other
    // stream's packets is skipped.
    stream->OnPacketAdded(own ? kSsrc : kSsrc + 1, seq);
    PacketFeedback feedback;
    feedback.sequence_number = seq;
    // Own packets 0, 20, 40, 60, 80 lost: 5 of 50.
    feedback.arrival_time_ms = own && seq % 20 == 0 ? -1 : 1000 + seq;
    feedbacks.push_back(feedback);
    if (seq == 49) {
      // The first batch holds only 25 of the stream's own packets.
      stream->OnPacketFeedbackVector(feedbacks);
      feedbacks.clear();
      // Fewer than 50 of its own acknowledged: nothing yet.
      EXPECT_TRUE(channel_->twcc_loss_rates.empty());
    }
  }
  // After the second batch, 5 of the 50 own packets are lost: 0.1.
  stream->OnPacketFeedbackVector(feedbacks);
  ASSERT_EQ(channel_->twcc_loss_rates.size(), 1u);
  EXPECT_FLOAT_EQ(channel_->twcc_loss_rates[0], 0.1f);
  // 49 pairs of its own packets, each loss followed by a received one.
  ASSERT_FALSE(channel_->recoverable_loss_rates.empty());
  EXPECT_FLOAT_EQ(channel_->recoverable_loss_rates.back(), 5.0f / 49.0f);
}

}  // namespace
}  // namespace internal
}  // namespace vrtc
