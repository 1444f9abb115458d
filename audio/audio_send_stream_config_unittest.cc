// What a send stream's configuration sets up on its channel: comfort noise
// around the encoder it already has, the stream's identity on the wire (CNAME,
// MID, RID, encryptor), the allocation field trial, its congestion control
// with the call's transport controller, and the media server's end-to-end
// feedback.
#include <stdint.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/audio_codecs/builtin_audio_encoder_factory.h"
#include "api/crypto/frame_encryptor_interface.h"
#include "api/task_queue/default_task_queue_factory.h"
#include "api/rtc_event_log/rtc_event_log.h"
#include "audio/audio_send_stream.h"
#include "call/peer_network_feedback.h"
#include "call/rtp_transport_controller_send.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/rtc_event_log/media_events.h"
#include "modules/utility/include/process_thread.h"
#include "rtc_base/copy_on_write_buffer.h"
#include "rtc_base/ref_counted_object.h"
#include "system_wrappers/include/clock.h"
#include "test/audio/audio_pipeline_fakes.h"
#include "test/audio/fake_channel_send.h"
#include "test/scoped_log_capture.h"
#include "test/wait_until.h"

namespace vrtc {
namespace internal {
namespace {

// Every fixture configuration sends on this SSRC; the event-log test checks that the logged
// configuration carries it as `local_ssrc`.
constexpr uint32_t kStreamSsrc = 4321;

// Copies each frame through unchanged. The tests only compare this object's pointer with what the
// channel records, so its output never matters.
class NullFrameEncryptor : public FrameEncryptorInterface {
 public:
  int Encrypt(rtcmedia::MediaType, uint32_t, const std::vector<uint8_t>&, const uint8_t* frame,
              size_t frame_size, uint8_t* encrypted_frame, size_t encrypted_capacity,
              size_t* bytes_written) override {
    // The failure path only triggers when the caller's buffer is smaller than the frame. A caller
    // that sizes the buffer with `GetMaxCiphertextByteSize` (frame size in, frame size out) never
    // hits it.
    if (encrypted_capacity < frame_size) return -1;
    std::copy(frame, frame + frame_size, encrypted_frame);
    *bytes_written = frame_size;
    return 0;
  }
  size_t GetMaxCiphertextByteSize(rtcmedia::MediaType, size_t frame_size) override {
    return frame_size;
  }
};

// Keeps only the configurations from `AudioSendStreamConfig` events and drops every other event,
// so a test can count how many times the stream logged its configuration.
class RecordingEventLog : public RtcEventLog {
 public:
  using RtcEventLog::StopLogging;
  bool StartLogging(std::unique_ptr<RtcEventLogOutput>, int64_t) override { return true; }
  void StopLogging() override {}
  void Log(std::unique_ptr<RtcEvent> event) override {
    // The type check comes first, so the `static_cast` below only runs on events whose type says
    // they are stream-config events.
    if (event->GetType() == RtcEvent::Type::AudioSendStreamConfig) {
      configs.push_back(static_cast<RtcEventAudioSendStreamConfig*>(event.get())->config());
    }
  }
  std::vector<rtclog::StreamConfig> configs;
};

// Builds one shared `AudioState` from the test mixer and device module. The base configuration
// sends PCMU at 8 kHz mono on payload type 0, with limits of 16 to 64 kbps.
class AudioSendStreamConfigTest : public ::testing::Test {
 protected:
  AudioSendStreamConfigTest() {
    vrtc::AudioState::Config state_config;
    state_config.audio_mixer = new rtc::RefCountedObject<test::SaturatingAudioMixer>();
    state_config.audio_device_module = new rtc::RefCountedObject<test::StateTrackingDeviceModule>();
    state_ = new rtc::RefCountedObject<internal::AudioState>(
        state_config, AudioTransportSettings(), rtc::MonotonicClock::System());
    config_.rtp.ssrc = kStreamSsrc;
    config_.min_bitrate_bps = 16000;
    config_.max_bitrate_bps = 64000;
    config_.encoder_factory = CreateBuiltinAudioEncoderFactory();
    config_.send_codec_spec =
        vrtc::AudioSendStream::Config::SendCodecSpec(0, SdpAudioFormat("PCMU", 8000, 1));
  }

  // Each call gives the new stream a fresh fake channel, and `channel_` is repointed to it. The
  // raw pointer stays valid only while the returned stream, which owns the channel, is alive.
  std::unique_ptr<AudioSendStream> Make(const AudioSendStreamSettings& settings,
                                        RtpTransportControllerSendInterface* transport = nullptr) {
    auto channel = std::make_unique<test::FakeChannelSend>();
    channel_ = channel.get();
    return std::make_unique<AudioSendStream>(config_, state_, std::move(channel), &allocator_,
                                             settings, transport);
  }

  vrtc::AudioSendStream::Config config_{nullptr};
  rtc::scoped_refptr<internal::AudioState> state_;
  // Records every allocator registration; tests read the last one's `config` after `Start`.
  test::RecordingBitrateAllocator allocator_;
  test::FakeChannelSend* channel_ = nullptr;
};

// The speech encoder inside the channel's current encoder (itself when bare).
AudioEncoder* SpeechEncoder(AudioEncoder* encoder) {
  // A comfort-noise wrapper hands back the encoder it holds, and a bare encoder hands back none.
  // So an empty result means `encoder` is itself the speech encoder.
  std::vector<AudioEncoder*> inner = encoder->ReclaimContainedEncoders();
  return inner.empty() ? encoder : inner.front();
}

TEST_F(AudioSendStreamConfigTest, ComfortNoiseIsWrappedAndUnwrappedAroundTheSameEncoder) {
  std::unique_ptr<AudioSendStream> stream = Make(AudioSendStreamSettings());
  ASSERT_TRUE(channel_->encoder);
  AudioEncoder* const speech = channel_->encoder.get();
  // The base configuration has no comfort-noise payload type, so the first encoder starts bare.
  EXPECT_TRUE(speech->ReclaimContainedEncoders().empty());

  vrtc::AudioSendStream::Config next = config_;
  next.send_codec_spec->cng_payload_type = 13;
  stream->Reconfigure(next);
  // Wrapping puts a new outer encoder into the channel, while the speech encoder underneath is the
  // very same object.
  EXPECT_NE(channel_->encoder.get(), speech);
  EXPECT_EQ(SpeechEncoder(channel_->encoder.get()), speech);
  // The channel records (payload type, clock rate) pairs; 8000 is PCMU's clock rate, since comfort
  // noise follows the speech encoder's rate.
  EXPECT_EQ(channel_->cng_payload_types, (std::vector<std::pair<int, int>>{{13, 8000}}));

  // Another comfort-noise type: a new wrapper, still the same speech encoder.
  next.send_codec_spec->cng_payload_type = 98;
  stream->Reconfigure(next);
  EXPECT_EQ(SpeechEncoder(channel_->encoder.get()), speech);
  EXPECT_EQ(channel_->cng_payload_types.back(), (std::pair<int, int>{98, 8000}));

  next.send_codec_spec->cng_payload_type.reset();
  stream->Reconfigure(next);
  // Removing the comfort-noise type restores the original pointer. `encoders_set` is still 1, so
  // wrapping and unwrapping never went through the path that counts new encoders; only the first
  // codec setup did.
  EXPECT_EQ(channel_->encoder.get(), speech);
  EXPECT_EQ(channel_->encoders_set, 1);

  // A new payload type makes a new encoder, wrapped from the start.
  next.send_codec_spec->payload_type = 8;
  next.send_codec_spec->format = SdpAudioFormat("PCMA", 8000, 1);
  next.send_codec_spec->cng_payload_type = 13;
  // A different payload type forces a full codec setup: a second encoder is set (count 2), and it
  // is wrapped right away with exactly one contained speech encoder.
  stream->Reconfigure(next);
  EXPECT_EQ(channel_->encoders_set, 2);
  EXPECT_EQ(channel_->encoder_payload_type, 8);
  EXPECT_EQ(channel_->encoder->ReclaimContainedEncoders().size(), 1u);
}

// G722 with two channels and a comfort-noise type. The stream logs the refusal and keeps the
// encoder bare, and `NumChannels()` of 2 shows that the format's channel count reached the
// encoder.
TEST_F(AudioSendStreamConfigTest, EncoderThatCannotCarryComfortNoiseStaysBare) {
  config_.send_codec_spec =
      vrtc::AudioSendStream::Config::SendCodecSpec(9, SdpAudioFormat("G722", 8000, 2));
  config_.send_codec_spec->cng_payload_type = 13;
  test::ScopedLogCapture log;
  std::unique_ptr<AudioSendStream> stream = Make(AudioSendStreamSettings());
  ASSERT_TRUE(channel_->encoder);
  EXPECT_EQ(channel_->encoder->NumChannels(), 2u);
  EXPECT_TRUE(channel_->encoder->ReclaimContainedEncoders().empty());
  EXPECT_TRUE(log.Contains("no comfort noise for this encoder"));
}

TEST_F(AudioSendStreamConfigTest, StreamIdentityReachesTheChannelWhenItChanges) {
  auto encryptor = rtc::scoped_refptr<FrameEncryptorInterface>(
      new rtc::RefCountedObject<NullFrameEncryptor>());
  config_.rtp.c_name = "alice";
  config_.rtp.mid = "audio0";
  config_.rtp.rid = "r0";
  config_.rtp.extensions = {RtpExtension(RtpExtension::kMidUri, 4),
                            RtpExtension(RtpExtension::kRidUri, 6),
                            RtpExtension(RtpExtension::kRepairedRidUri, 7)};
  std::unique_ptr<AudioSendStream> stream = Make(AudioSendStreamSettings());
  EXPECT_EQ(channel_->cname, "alice");
  // `cnames_set` counts calls, not values, so the later checks can prove that an unchanged CNAME
  // is not pushed again.
  EXPECT_EQ(channel_->cnames_set, 1);
  EXPECT_EQ(channel_->mid, "audio0");
  EXPECT_EQ(channel_->mid_ids, std::vector<int>{4});
  EXPECT_EQ(channel_->rid, "r0");
  // The pair is (RID extension id, repaired-RID extension id), taken from ids 6 and 7 in the
  // extension list.
  EXPECT_EQ(channel_->rid_ids, (std::vector<std::pair<int, int>>{{6, 7}}));
  EXPECT_EQ(channel_->extmap_allow_mixed, std::vector<bool>{false});
  ASSERT_EQ(channel_->frame_encryptors.size(), 1u);
  // The first configuration always sets an encryptor, even a null one, so exactly one `nullptr`
  // entry is recorded.
  EXPECT_EQ(channel_->frame_encryptors[0], nullptr);

  // Unchanged: nothing set again.
  stream->Reconfigure(config_);
  // Reconfiguring with an identical config leaves every counter where it was: only fields that
  // differ from the current configuration reach the channel.
  EXPECT_EQ(channel_->cnames_set, 1);
  EXPECT_EQ(channel_->mid_ids.size(), 1u);
  EXPECT_EQ(channel_->rid_ids.size(), 1u);
  EXPECT_EQ(channel_->frame_encryptors.size(), 1u);

  vrtc::AudioSendStream::Config next = config_;
  next.rtp.c_name = "bob";
  next.rtp.mid = "audio1";
  next.rtp.extmap_allow_mixed = true;
  next.frame_encryptor = encryptor;
  next.rtp.extensions = {RtpExtension(RtpExtension::kMidUri, 4),
                         RtpExtension(RtpExtension::kRidUri, 6)};
  stream->Reconfigure(next);
  EXPECT_EQ(channel_->cname, "bob");
  EXPECT_EQ(channel_->mid, "audio1");
  // With the repaired-RID extension removed, the second id of the pair becomes 0.
  EXPECT_EQ(channel_->rid_ids.back(), (std::pair<int, int>{6, 0}));
  EXPECT_EQ(channel_->extmap_allow_mixed, (std::vector<bool>{false, true}));
  EXPECT_EQ(channel_->frame_encryptors.back(), encryptor);

  // A MID without its extension, or an empty one, is not set.
  next.rtp.mid = "audio2";
  next.rtp.extensions = {};
  stream->Reconfigure(next);
  next.rtp.mid = "";
  next.rtp.extensions = {RtpExtension(RtpExtension::kMidUri, 4)};
  stream->Reconfigure(next);
  EXPECT_EQ(channel_->mid, "audio1");
  EXPECT_EQ(channel_->mid_ids.size(), 2u);
}

TEST_F(AudioSendStreamConfigTest, StatsCarryTheChannelsRtcpCounters) {
  std::unique_ptr<AudioSendStream> stream = Make(AudioSendStreamSettings());
  // A round-trip time of 0 is reported as is; the stream does not substitute another value.
  channel_->rtt_ms = 0;
  channel_->rtcp_statistics.bytes_sent = 12000;
  channel_->rtcp_statistics.header_and_padding_bytes_sent = 1200;
  channel_->rtcp_statistics.retransmitted_bytes_sent = 300;
  channel_->rtcp_statistics.packets_sent = 100;
  channel_->rtcp_statistics.retransmitted_packets_sent = 3;
  channel_->rtcp_statistics.report_block_datas.resize(2);
  vrtc::AudioSendStream::Stats stats = stream->GetStats();
  // The counters come straight from the channel's RTCP statistics: payload, header/padding and
  // retransmitted bytes, packet counts, and the report blocks.
  EXPECT_EQ(stats.payload_bytes_sent, 12000);
  EXPECT_EQ(stats.header_and_padding_bytes_sent, 1200);
  EXPECT_EQ(stats.retransmitted_bytes_sent, 300u);
  EXPECT_EQ(stats.packets_sent, 100);
  EXPECT_EQ(stats.retransmitted_packets_sent, 3u);
  EXPECT_EQ(stats.report_block_datas.size(), 2u);
  EXPECT_EQ(stats.rtt_ms, 0);  // no round trip yet
  // With default settings and no FEC rate reported by the channel, the stats name the FEC type
  // "nofec".
  EXPECT_EQ(stats.fec_type, "nofec");
  channel_->rtt_ms = 45;
  // The round-trip time is read from the channel on every `GetStats` call, not cached from the
  // first one.
  EXPECT_EQ(stream->GetStats().rtt_ms, 45);
}

TEST_F(AudioSendStreamConfigTest, EventLogGetsTheConfigurationWhenWhatIsSentChanges) {
  RecordingEventLog log;
  config_.rtp.extensions = {RtpExtension(RtpExtension::kAudioLevelUri, 1)};
  auto channel = std::make_unique<test::FakeChannelSend>();
  // Built directly rather than through `Make` so the event log can be passed as the last argument;
  // transport and suspended RTP state are null.
  AudioSendStream stream(config_, state_, std::move(channel), &allocator_, AudioSendStreamSettings(),
                         nullptr, nullptr, &log);
  // The constructor's first configuration logs exactly one entry, with the SSRC, the audio-level
  // extension and the PCMU codec.
  ASSERT_EQ(log.configs.size(), 1u);
  EXPECT_EQ(log.configs[0].local_ssrc, kStreamSsrc);
  ASSERT_EQ(log.configs[0].rtp_extensions.size(), 1u);
  EXPECT_EQ(log.configs[0].rtp_extensions[0].uri, RtpExtension::kAudioLevelUri);
  ASSERT_EQ(log.configs[0].codecs.size(), 1u);
  EXPECT_EQ(log.configs[0].codecs[0].payload_name, "PCMU");
  EXPECT_EQ(log.configs[0].codecs[0].payload_type, 0);

  // Limits and names are not part of it.
  vrtc::AudioSendStream::Config next = config_;
  next.max_bitrate_bps = 32000;
  next.rtp.c_name = "other";
  stream.Reconfigure(next);
  // Changing the bitrate limit or the CNAME does not log again; only what goes on the wire counts.
  EXPECT_EQ(log.configs.size(), 1u);

  next.send_codec_spec->payload_type = 8;
  next.send_codec_spec->format = SdpAudioFormat("PCMA", 8000, 1);
  stream.Reconfigure(next);
  next.rtp.extensions = {};
  stream.Reconfigure(next);
  // The codec change and the extension removal each log one configuration, so there are three in
  // all.
  ASSERT_EQ(log.configs.size(), 3u);
  EXPECT_EQ(log.configs[1].codecs[0].payload_name, "PCMA");
  EXPECT_TRUE(log.configs[2].rtp_extensions.empty());
}

TEST(AudioSendStreamSettingsTest, AllocationTrialKeys) {
  struct Case {
    std::string trial;
    absl::optional<int> min_bps, max_bps;
    int64_t priority_bps;
    absl::optional<int64_t> priority_raw_bps;
    absl::optional<double> rate_priority;
    bool warns;
  };
  // Rates without a unit are kbps ("prio_rate:12" gives 12000), and rates with a unit are taken as
  // given ("40000bps" gives 40000). The last case sets both priority keys: both values are kept,
  // and a warning is logged.
  const std::vector<Case> cases = {
      {"", absl::nullopt, absl::nullopt, 0, absl::nullopt, absl::nullopt, false},
      {"min:20kbps,max:40000bps", 20000, 40000, 0, absl::nullopt, absl::nullopt, false},
      {"prio_rate:12,rate_prio:2.5", absl::nullopt, absl::nullopt, 12000, absl::nullopt, 2.5, false},
      {"prio_rate_raw:30kbps", absl::nullopt, absl::nullopt, 0, 30000, absl::nullopt, false},
      {"prio_rate:10kbps,prio_rate_raw:30kbps", absl::nullopt, absl::nullopt, 10000, 30000,
       absl::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trial);
    test::ScopedLogCapture log;
    // Fresh settings for each case, so optionals parsed in one case cannot leak into the next.
    AudioSendStreamSettings settings;
    settings.ParseAllocationTrial(c.trial);
    EXPECT_EQ(settings.allocation_min_bps, c.min_bps);
    EXPECT_EQ(settings.allocation_max_bps, c.max_bps);
    EXPECT_EQ(settings.allocation_priority_bps, c.priority_bps);
    EXPECT_EQ(settings.allocation_priority_raw_bps, c.priority_raw_bps);
    EXPECT_EQ(settings.allocation_rate_priority, c.rate_priority);
    EXPECT_EQ(log.Contains("'priority_bitrate' and '_raw' are mutually exclusive but both were configured."),
              c.warns);
  }
}

TEST_F(AudioSendStreamConfigTest, AllocationTrialShapesConstraintsAndRegistration) {
  AudioSendStreamSettings settings;
  // With FEC optimisation level 0, no maximum-bitrate cap and no overhead setting, the constraints
  // equal the trial's values: "20kbps" gives 20000 and "40kbps" gives 40000.
  settings.fec_optimize_level = 0;
  settings.allow_max_bitrate_bps = 0;
  settings.allocation_without_feedback = true;
  settings.ParseAllocationTrial("min:20kbps,max:40kbps,prio_rate:10kbps,rate_prio:2.5");
  std::unique_ptr<AudioSendStream> stream = Make(settings);
  EXPECT_EQ(stream->GetMinMaxBitrateConstraints(), (std::pair<int, int>{20000, 40000}));
  // `Start` registers with the allocator here even without a transport controller; the
  // registration carries the trial's priority bitrate (10000) and bitrate priority (2.5).
  stream->Start();
  ASSERT_FALSE(allocator_.registrations.empty());
  const MediaStreamAllocationConfig& registered = allocator_.registrations.back().config;
  EXPECT_EQ(registered.priority_bitrate_bps, 10000);
  EXPECT_DOUBLE_EQ(registered.bitrate_priority, 2.5);
  stream->Stop();

  // The raw priority replaces the computed one, overhead and all.
  settings.send_side_bwe_with_overhead = true;
  // Parsing into the same settings rewrites the priority keys. Since "rate_prio" is absent this
  // time, the registered bitrate priority drops back to 1.0.
  settings.ParseAllocationTrial("prio_rate:10kbps,prio_rate_raw:30kbps");
  // Replacing `stream` destroys the stopped stream and repoints `channel_` to the new stream's
  // channel.
  stream = Make(settings);
  stream->Start();
  // The raw priority bitrate (30000) wins over the computed one from "prio_rate", even with
  // send-side overhead turned on.
  EXPECT_EQ(allocator_.registrations.back().config.priority_bitrate_bps, 30000);
  EXPECT_DOUBLE_EQ(allocator_.registrations.back().config.bitrate_priority, 1.0);
  stream->Stop();
}

// Uses a real transport controller with its own pacer thread, and by default gives the
// configuration a transport-wide sequence number extension with id 3.
class AudioSendStreamTransportTest : public AudioSendStreamConfigTest {
 protected:
  AudioSendStreamTransportTest()
      : task_queues_(CreateDefaultTaskQueueFactory()),
        transport_(Clock::SystemInstance(), nullptr, nullptr, nullptr, BitrateConstraints(),
                   ProcessThread::Create("PacerThread"), task_queues_.get()) {
    config_.rtp.extensions = {RtpExtension(RtpExtension::kTransportSequenceNumberUri, 3)};
  }

  // Declared before `transport_`, so it is constructed first and destroyed last, and the
  // controller never outlives its task-queue factory.
  std::unique_ptr<TaskQueueFactory> task_queues_;
  RtpTransportControllerSend transport_;
};

TEST_F(AudioSendStreamTransportTest, CongestionControlFollowsTheTransportSequenceNumber) {
  AudioSendStreamSettings settings;
  settings.send_side_bwe = true;
  std::unique_ptr<AudioSendStream> stream = Make(settings, &transport_);
  // With send-side BWE on, the channel joins congestion control once, with the controller's
  // bandwidth observer and sequence-number id 3, and without any reset.
  ASSERT_EQ(channel_->congestion_control.size(), 1u);
  EXPECT_EQ(channel_->congestion_control[0].transport, &transport_);
  EXPECT_EQ(channel_->congestion_control[0].bandwidth_observer, transport_.GetBandwidthObserver());
  EXPECT_EQ(channel_->transport_sequence_number_id, 3);
  EXPECT_EQ(channel_->congestion_control_resets, 0);

  // Another id: the channel leaves and joins again with it.
  vrtc::AudioSendStream::Config next = config_;
  next.rtp.extensions = {RtpExtension(RtpExtension::kTransportSequenceNumberUri, 5)};
  stream->Reconfigure(next);
  // Changing the id to 5 resets the channel's congestion control once and registers it again,
  // giving two registrations.
  EXPECT_EQ(channel_->congestion_control_resets, 1);
  ASSERT_EQ(channel_->congestion_control.size(), 2u);
  EXPECT_EQ(channel_->transport_sequence_number_id, 5);

  // No id: still through the pacer, but without a bandwidth observer.
  next.rtp.extensions = {};
  stream->Reconfigure(next);
  ASSERT_EQ(channel_->congestion_control.size(), 3u);
  // Without the extension the channel registers a third time with a null bandwidth observer, after
  // a second reset.
  EXPECT_EQ(channel_->congestion_control[2].bandwidth_observer, nullptr);
  EXPECT_EQ(channel_->congestion_control_resets, 2);
}

TEST_F(AudioSendStreamTransportTest, WithoutSendSideBweOrFeedbackTheChannelOnlyJoinsThePacer) {
  struct Case {
    bool send_side_bwe;
    bool allocation_without_feedback;
    size_t registrations_after_id_change;
  };
  // In both cases the channel joins with no bandwidth observer and id 0, even though the extension
  // carries id 3. A later id change registers again in the first case but not in the second. Each
  // iteration's stream is destroyed at the end of its loop body.
  for (const Case& c : {Case{false, false, 2}, Case{true, true, 1}}) {
    AudioSendStreamSettings settings;
    settings.send_side_bwe = c.send_side_bwe;
    settings.allocation_without_feedback = c.allocation_without_feedback;
    std::unique_ptr<AudioSendStream> stream = Make(settings, &transport_);
    ASSERT_EQ(channel_->congestion_control.size(), 1u);
    EXPECT_EQ(channel_->congestion_control[0].bandwidth_observer, nullptr);
    EXPECT_EQ(channel_->transport_sequence_number_id, 0);
    vrtc::AudioSendStream::Config next = config_;
    next.rtp.extensions = {RtpExtension(RtpExtension::kTransportSequenceNumberUri, 5)};
    stream->Reconfigure(next);
    EXPECT_EQ(channel_->congestion_control.size(), c.registrations_after_id_change);
  }
}

// One consumer entry of the media server's network report.
std::vector<uint8_t> NetworkReport(uint32_t peer_id, uint16_t rtt_ms) {
  std::vector<uint8_t> out = {0, 0, 0xAB, 23};
  const auto put16 = [&out](uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
  };
  put16(static_cast<uint16_t>(peer_id >> 16));
  put16(static_cast<uint16_t>(peer_id));
  put16(0);
  // 50000 fits in the 16-bit field (the maximum is 65535), and the test expects it back unchanged
  // as the consumer's bitrate.
  put16(50000);  // bitrate
  put16(rtt_ms);
  for (int i = 0; i < 13; ++i) out.push_back(0);
  out[1] = static_cast<uint8_t>(out.size());
  return out;
}

TEST_F(AudioSendStreamTransportTest, NetworkFeedbackGoesToThePeerFeedbackOnTheWorkerQueue) {
  std::unique_ptr<AudioSendStream> stream = Make(AudioSendStreamSettings(), &transport_);
  // The stream subscribes to exactly one reliable RTCP type.
  EXPECT_EQ(stream->ReliableTypes(), std::vector<uint8_t>{2});
  // Peer feedback files records under the stream's address as a `BitrateAllocatorObserver`. With
  // multiple inheritance, that base-class address can differ from `stream.get()`, so the cast must
  // come first.
  const uint64_t key = static_cast<uint64_t>(
      reinterpret_cast<uintptr_t>(static_cast<BitrateAllocatorObserver*>(stream.get())));
  PeerNetworkFeedback* feedback = transport_.peer_network_feedback();

  // Other reliable messages are not the stream's business.
  const std::vector<uint8_t> report = NetworkReport(77, 40);
  // The channel-content message is ignored. Only the network-feedback message below is parsed and
  // forwarded.
  stream->OnReliableRTCP(rtcp::RTCPReliableType::kAudioChannelContent,
                         rtc::CopyOnWriteBuffer(report.data(), report.size()));
  stream->OnReliableRTCP(rtcp::RTCPReliableType::kRemoteNetworkFeedback,
                         rtc::CopyOnWriteBuffer(report.data(), report.size()));
  // Forwarding happens on the worker queue, not inside `OnReliableRTCP`, so the test polls until
  // the record shows up.
  ASSERT_TRUE(test::WaitUntil([&] { return !feedback->GetNetworkInfos(key).empty(); }));
  const std::vector<PeerNetworkFeedback::ConsumerRecord> records = feedback->GetNetworkInfos(key);
  ASSERT_EQ(records.size(), 1u);
  // The peer id, round-trip time and bitrate read back match what `NetworkReport` wrote: 77, 40
  // and 50000.
  EXPECT_EQ(records[0].report.peerId, 77u);
  EXPECT_EQ(records[0].report.rtt, 40);
  EXPECT_EQ(records[0].report.bitrate, 50000u);
  EXPECT_EQ(feedback->GetNetworkInfos(0).size(), 1u);  // nothing from the other type
}

}  // namespace
}  // namespace internal
}  // namespace vrtc
