/*
 * Drives one AudioReceiveStream on the test's own thread, with a simulated clock, a fake jitter
 * buffer, a recording monitor and a real receiver controller. The fixture points the thread's
 * message-queue time at the simulated clock, so the stream's posted periodic messages run only
 * when RunFor advances time and Drain dispatches them. MakeStream builds the stream, unstarted,
 * and takes a raw pointer to the buffer it hands over. Packet builds an opus packet whose
 * timestamp and arrival time follow the sequence number and the clock. Each test then feeds
 * packets or pulls frames and reads what the stream reports.
 */
#include "audio/audio_receive_stream.h"

#include <memory>
#include <string>
#include <vector>

#include "api/audio/audio_frame.h"
#include "api/rtp_packet_info.h"
#include "api/rtp_source.h"
#include "audio/fake_jitter_buffer_for_testing.h"
#include "call/rtp_stream_receiver_controller.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "rtc_base/message_queue.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/thread.h"
#include "rtc_base/vexo_global_config.h"
#include "test/scoped_log_capture.h"
#include "test/simulated_clock.h"

namespace vrtc {
namespace internal {
namespace {

constexpr uint32_t kRemoteSsrc = 0x11223344;
constexpr int kOpusPt = 111;
constexpr uint32_t kPeerId = 7001;
// Used only when MakeStream is given an RTX SSRC. kRtxPt is then mapped to kOpusPt.
constexpr uint32_t kRtxSsrc = 0x55667788;
constexpr int kRtxPt = 112;

// The message queue's time base follows the simulated clock, so periodic
// messages fall due exactly when the test advances it.
class QueueClock : public rtc::MonotonicClock {
 public:
  // Keeps a pointer only, so the simulated clock must outlive it. clock_ is declared before
  // queue_clock_ and is therefore constructed first.
  explicit QueueClock(const test::SimulatedClock* clock) : clock_(clock) {}
  int64_t NowMillis() const override { return clock_->NowMs(); }
  int64_t NowMicros() const override { return clock_->NowUs(); }

 private:
  const test::SimulatedClock* clock_;
};

class RecordingMonitor : public AudioReceiveStreamMonitor {
 public:
  // Records each peer id the stream reports, in order, so a test can compare the whole sequence.
  void OnRecvRtpPacketFromPeer(uint32_t peer_id, AudioReceiveStream*) override {
    peers.push_back(peer_id);
  }
  std::vector<uint32_t> peers;
};

class OrderRecorder : public AVSyncAudioStreamObserver {
 public:
  // Reads the SSRC inside the callback to show the stream still answers at that point of its
  // destruction.
  void OnAudioStreamDestroyed(AVSyncAudioStream* stream) override {
    // The stream must still answer when the controller is told.
    ssrc_seen = stream->RemoteSsrc();
    told = true;
  }
  bool told = false;
  uint32_t ssrc_seen = 0;
};

struct EventRecord {
  std::string type;
  std::vector<std::string> fields;
};
// A global because the event hook is a plain function with no user data. Only
// NetworkStatsOnlyWithPeer sets it, and it clears it again.
std::vector<EventRecord>* g_events = nullptr;

class AudioReceiveStreamTest : public ::testing::Test {
 protected:
  AudioReceiveStreamTest()
      : clock_(1000000), queue_clock_(&clock_), global_(VexoGlobalConfig::CreateForTesting()) {
    thread_ = rtc::Thread::Current();
    thread_->SetClockForTesting(&queue_clock_);
  }
  // The stream goes first, while the thread still uses the simulated clock, and only then is the
  // test clock removed.
  ~AudioReceiveStreamTest() override {
    stream_.reset();
    thread_->SetClockForTesting(nullptr);
  }

  // An SSRC of 0 means none. The RTX payload mapping is added only together with an RTX SSRC, and
  // a second call replaces the stream and buffer_.
  void MakeStream(uint32_t rtx_ssrc = 0, uint32_t fec_ssrc = 0) {
    AudioReceiveStream::Environment env;
    env.receiver_controller = &controller_;
    env.clock = &clock_;
    env.monitor = &monitor_;
    env.global_config = global_.get();
    env.block_stat_clock = &queue_clock_;
    auto buffer = std::make_unique<voe::FakeJitterBufferForTesting>();
    buffer_ = buffer.get();
    env.jitter_buffer = std::move(buffer);
    vrtc::AudioReceiveStream::Config config;
    config.rtp.remote_ssrc = kRemoteSsrc;
    config.decoder_map = {{kOpusPt, SdpAudioFormat("opus", 48000, 2)}};
    config.rtp.rtx_ssrc = rtx_ssrc;
    config.rtp.fec_ssrc = fec_ssrc;
    if (rtx_ssrc != 0) config.rtx_associated_payload_types = {{kRtxPt, kOpusPt}};
    stream_ = std::make_unique<AudioReceiveStream>(std::move(env), config);
  }

  // The default CSRC list carries kPeerId. Passing {} skips SetCsrcs, so the packet names no peer.
  RtpPacketReceived Packet(uint16_t seq, std::vector<uint32_t> csrcs = {kPeerId}) {
    RtpPacketReceived packet;
    packet.SetPayloadType(kOpusPt);
    packet.SetSequenceNumber(seq);
    // 960 ticks per packet is 20 ms at 48 kHz.
    packet.SetTimestamp(seq * 960u);
    packet.SetSsrc(kRemoteSsrc);
    if (!csrcs.empty()) packet.SetCsrcs(csrcs);
    packet.AllocatePayload(20);
    packet.set_arrival_time_ms(clock_.NowMs());
    return packet;
  }

  // Advances the clock in 1 ms steps, running what falls due.
  void RunFor(int64_t ms) {
    // One-millisecond steps make each message run at its due time, not all at once after a jump.
    for (int64_t i = 0; i < ms; ++i) {
      clock_.AdvanceMs(1);
      Drain();
    }
  }
  void Drain() {
    // A zero wait returns at once. Looping until nothing is due also runs messages that were
    // re-posted for the same instant.
    rtc::Message msg;
    while (thread_->Get(&msg, 0, false)) thread_->Dispatch(&msg);
  }

  RtpStreamReceiverController controller_;
  test::SimulatedClock clock_;
  QueueClock queue_clock_;
  std::unique_ptr<VexoGlobalConfig> global_;
  rtc::Thread* thread_ = nullptr;
  RecordingMonitor monitor_;
  voe::FakeJitterBufferForTesting* buffer_ = nullptr;
  std::unique_ptr<AudioReceiveStream> stream_;
};

TEST_F(AudioReceiveStreamTest, StartTwicePostsOnceAndStopIsIdempotent) {
  global_->EnableRecentAudioQualityFeedback = true;
  global_->EnableAudioReportNetworkStats = true;
  global_->EnableNeteqV2DynamicQuantile = true;
  MakeStream();
  stream_->Start();
  const size_t queued = thread_->size();
  // With these three features on, Start posts four messages; the second Start adds none.
  EXPECT_EQ(queued, 4u);
  stream_->Start();
  EXPECT_EQ(thread_->size(), queued);
  EXPECT_TRUE(stream_->IsPlaying());
  stream_->Stop();
  // Stop removes every message the stream had queued.
  EXPECT_EQ(thread_->size(), 0u);
  stream_->Stop();
  EXPECT_FALSE(stream_->IsPlaying());
}

TEST_F(AudioReceiveStreamTest, ConfigurationLoggedAtCreation) {
  test::ScopedLogCapture logs;
  MakeStream();
  EXPECT_TRUE(logs.Contains("AudioReceiveStream::ConfigureStream: {rtp: {remote_ssrc: " +
                            std::to_string(kRemoteSsrc) + ", remote_rtx_ssrc: 0"));
  EXPECT_TRUE(logs.Contains("rtcp_send_transport: null, media_transport_config: "));
  EXPECT_TRUE(logs.Contains(", 111->"));
}

TEST_F(AudioReceiveStreamTest, UnchangedPeerIdIsSilent) {
  MakeStream();
  test::ScopedLogCapture logs;
  stream_->channel()->OnRtpPacket(Packet(1));
  stream_->channel()->OnRtpPacket(Packet(2));
  stream_->channel()->OnRtpPacket(Packet(3, {kPeerId + 1}));
  // The repeated peer id of packet 2 produces no callback.
  EXPECT_EQ(monitor_.peers, (std::vector<uint32_t>{kPeerId, kPeerId + 1}));
  size_t announced = 0;
  for (const std::string& line : logs.texts(rtc::LS_WARNING)) {
    if (line.find("Recv Audio From Peer") != std::string::npos) ++announced;
  }
  // One warning per change of peer, so two in all.
  EXPECT_EQ(announced, 2u);
  EXPECT_EQ(stream_->remote_peer_id(), kPeerId + 1);
}

TEST_F(AudioReceiveStreamTest, TimeoutNackRunsOnlyAfterPacketsStop) {
  global_->AudioTimeOutSendNack = true;
  MakeStream();
  auto pending_nack = [&] {
    // The timer is armed exactly once while packets flow.
    return thread_->size();
  };
  // Each packet re-arms the single timer instead of adding one, so the queue holds exactly one
  // message.
  for (uint16_t seq = 1; seq <= 20; ++seq) {
    stream_->channel()->OnRtpPacket(Packet(seq));
    EXPECT_EQ(pending_nack(), 1u);
    RunFor(20);
  }
  // Packets every 20 ms: the 40 ms timer kept moving, never firing. The
  // last packet came 20 ms ago; 19 ms more and it still has not run.
  RunFor(19);
  EXPECT_EQ(thread_->size(), 1u);
  const int before = buffer_->nack_list_requests();
  RunFor(1);
  EXPECT_EQ(buffer_->nack_list_requests(), before + 1);
  RunFor(40);
  EXPECT_EQ(buffer_->nack_list_requests(), before + 2);
  RunFor(39);
  EXPECT_EQ(buffer_->nack_list_requests(), before + 2);
}

TEST_F(AudioReceiveStreamTest, NoDecodedPacketMeansNoCodecOrAverages) {
  MakeStream();
  stream_->Start();
  // No decoder has been reported yet, so the codec fields stay empty and the averages stay zero.
  RunFor(3000);
  AudioReceiveStream::Stats stats = stream_->GetStats(true);
  EXPECT_TRUE(stats.codec_name.empty());
  EXPECT_FALSE(stats.codec_payload_type);
  EXPECT_EQ(stats.jitterBufferAvgMs, 0);
  EXPECT_EQ(stats.fec_type, "nofec");

  // Once a last decoder and a filtered delay exist, the next 2000 ms produce a codec and a
  // positive average.
  buffer_->set_last_decoder(std::make_pair(kOpusPt, SdpAudioFormat("opus", 48000, 2)));
  buffer_->set_filtered_current_delay_ms(60);
  RunFor(2000);
  stats = stream_->GetStats(true);
  EXPECT_EQ(stats.codec_name, "opus");
  EXPECT_EQ(stats.codec_payload_type, kOpusPt);
  EXPECT_GT(stats.jitterBufferAvgMs, 0);
}

TEST_F(AudioReceiveStreamTest, JitterBufferFiguresReachStatsAndQoeText) {
  MakeStream();
  voe::ChannelNetworkStatistics figures;
  figures.network.expand_rate = 8192;  // Q14: 0.5
  figures.network.current_buffer_size_ms = 80;
  figures.lifetime.jitter_buffer_delay_ms = 2500;
  figures.lifetime.interruption_count = 3;
  figures.packet_buffer_flushes = 4;
  buffer_->set_network_statistics(figures);
  const AudioReceiveStream::Stats stats = stream_->GetStats(false);
  EXPECT_FLOAT_EQ(stats.expand_rate, 0.5f);
  EXPECT_EQ(stats.current_buffer_size_ms, 80u);
  // 2500 ms is reported in seconds.
  EXPECT_DOUBLE_EQ(stats.jitter_buffer_delay_seconds, 2.5);
  EXPECT_EQ(stats.interruption_count, 3);
  EXPECT_EQ(stats.jitter_buffer_flushes, 4u);
  // The first entry of expand_rates carries the same Q14 value, converted to 0.5.
  EXPECT_FLOAT_EQ(stream_->expand_rates()[0], 0.5f);
  const std::string qoe = stream_->QoeString();
  EXPECT_NE(qoe.find(" NetStat: currentBufferSize: 80 preferredBufferSize: 0"), std::string::npos);
  EXPECT_NE(qoe.find(" currentExpandRate: 8192 "), std::string::npos);
  EXPECT_NE(qoe.find(" totalInterruptionDurationMs: 0 DecodeStat: calls_to_silence_generator: "),
            std::string::npos);
}

TEST_F(AudioReceiveStreamTest, PullsAndPacketDelaysAreAveragedAndCleared) {
  MakeStream();
  voe::FakeJitterBufferForTesting::ScriptedFrame script;
  RtpPacketInfo info;
  info.set_receive_time_ms(clock_.NowMs());
  script.packet_infos = {info};
  buffer_->QueueFrame(script);
  stream_->Start();
  for (int i = 0; i < 10; ++i) {
    AudioFrame frame;
    ASSERT_EQ(stream_->GetAudioFrameWithInfo(48000, &frame),
              AudioMixer::Source::AudioFrameInfo::kNormal);
    // Pulls 22 ms apart, so the averaged interval is 22.
    clock_.AdvanceMs(22);
  }
  AudioReceiveStream::Stats stats = stream_->GetStats(true);
  EXPECT_EQ(stats.avg_audio_sample_interval, 22);
  EXPECT_GT(stats.packet_delay_avg_ms, 0);
  EXPECT_NE(stream_->QoeString().find("AudioReceive: SSRC:" + std::to_string(kRemoteSsrc)),
            std::string::npos);
  // The read just above took and reset the averages, and nothing has been pulled since, so both
  // read zero.
  stats = stream_->GetStats(true);
  EXPECT_EQ(stats.avg_audio_sample_interval, 0);
  EXPECT_EQ(stats.packet_delay_avg_ms, 0);
}

TEST_F(AudioReceiveStreamTest, E2eAveragedFromStampedPacketsAndStaleAfterThreeSeconds) {
  MakeStream();
  voe::FakeJitterBufferForTesting::ScriptedFrame script;
  RtpPacketInfo info;
  info.set_receive_time_ms(clock_.NowMs());
  RtpPacketSideInfo side;
  side.value0 = 123456;
  side.bytes[0] = 10;  // encode
  side.bytes[1] = 4;   // pacing
  side.bytes[2] = 3;   // first server
  side.value1 = 2;     // decode
  info.set_side_info(side);
  script.packet_infos = {info};
  buffer_->QueueFrame(script);
  AudioFrame frame;
  clock_.AdvanceMs(30);
  stream_->GetAudioFrameWithInfo(48000, &frame);
  E2eDelayInfo e2e = stream_->GetE2EDelay();
  EXPECT_EQ(e2e.encode_elapsed_ms, 10);
  // The 30 ms between the packet's receive time and the pull count as jitter-buffer time.
  EXPECT_EQ(e2e.jitter_buffer_elapsed_ms, 30);
  // The total is the parts added: encode, pacing, first server, jitter buffer and decode, 10 + 4 +
  // 3 + 30 + 2 = 49.
  EXPECT_EQ(e2e.e2e_delay_ms, 10 + 4 + 3 + 30 + 2);
  // 3001 ms without a new sample is past the 3000 ms limit, so the average reads as zero.
  clock_.AdvanceMs(3001);
  e2e = stream_->GetE2EDelay();
  EXPECT_EQ(e2e.e2e_delay_ms, 0);
  EXPECT_EQ(e2e.encode_elapsed_ms, 0);
  EXPECT_FALSE(stream_->GetStats(true).E2E);
}

// Matches the hook's signature and records only while g_events is set.
void RecordEvent(const std::string& type, int32_t, std::vector<std::string>& fields) {
  if (g_events != nullptr) g_events->push_back({type, fields});
}

// What a receiver's GetSources() reads: the sources of the delivered frames,
// CSRCs before their SSRC, with level and RTP timestamp intact.
TEST_F(AudioReceiveStreamTest, DeliveredFrameSourcesReachGetSources) {
  MakeStream();
  voe::FakeJitterBufferForTesting::ScriptedFrame script;
  // The packet info carries the SSRC, one CSRC, RTP timestamp 48000, level 42, no absolute capture
  // time, and the current time as receive time.
  script.packet_infos = {RtpPacketInfo(kRemoteSsrc, {kPeerId}, /*rtp_timestamp=*/48000,
                                       uint8_t{42}, absl::nullopt, clock_.NowMs())};
  buffer_->QueueFrame(script);
  stream_->Start();
  AudioFrame frame;
  ASSERT_EQ(stream_->GetAudioFrameWithInfo(48000, &frame),
            AudioMixer::Source::AudioFrameInfo::kNormal);

  const std::vector<RtpSource> sources = stream_->GetSources();
  // One SSRC and one CSRC give two sources; the checks expect the SSRC at index 0 and the CSRC at
  // index 1.
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].source_id, kRemoteSsrc);
  EXPECT_EQ(sources[0].source_type, RtpSource::SourceType::kSsrc);
  EXPECT_EQ(sources[1].source_id, kPeerId);
  EXPECT_EQ(sources[1].source_type, RtpSource::SourceType::kCsrc);
  for (const RtpSource& source : sources) {
    EXPECT_EQ(source.audio_level, absl::optional<uint8_t>(42));
    EXPECT_EQ(source.rtp_timestamp, 48000u);
    EXPECT_EQ(source.timestamp_ms, clock_.NowMs());
  }
}

TEST_F(AudioReceiveStreamTest, NetworkStatsOnlyWithPeer) {
  global_->EnableAudioReportNetworkStats = true;
  global_->AudioReportNetworkStatsIntervalMs = 2000;
  global_->AudioTimeOutSendNack = false;
  std::vector<EventRecord> events;
  g_events = &events;
  SetRtcEventHook(&RecordEvent);
  MakeStream();
  stream_->SetStreamId("stream-a");
  stream_->Start();
  // Packets without CSRCs: no peer, no event.
  for (uint16_t seq = 1; seq <= 150; ++seq) {
    stream_->channel()->OnRtpPacket(Packet(seq, {}));
    RunFor(20);
  }
  EXPECT_TRUE(events.empty());
  for (uint16_t seq = 151; seq <= 300; ++seq) {
    stream_->channel()->OnRtpPacket(Packet(seq));
    RunFor(20);
  }
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].type, "netStats");
  ASSERT_GE(events[0].fields.size(), 3u);
  EXPECT_EQ(events[0].fields[0], "stream-a");
  EXPECT_EQ(events[0].fields[1], std::to_string(kPeerId));
  EXPECT_EQ(events[0].fields[2], "audio");
  // The hook is removed before g_events is cleared and before events goes out of scope.
  SetRtcEventHook(nullptr);
  g_events = nullptr;
}

// The rate window follows the time between statistics reads. A gap longer
// than the kept rate history must still move the window (to the longest one)
// rather than leave the previous, short window in place.
TEST_F(AudioReceiveStreamTest, RateWindowClampedToKeptHistory) {
  MakeStream(kRtxSsrc);
  auto rtx_packet = [&](uint16_t seq) {
    RtpPacketReceived packet;
    packet.SetPayloadType(kRtxPt);
    packet.SetSequenceNumber(seq);
    packet.SetTimestamp(seq * 960u);
    packet.SetSsrc(kRtxSsrc);
    uint8_t* payload = packet.AllocatePayload(22);
    // Following RFC 4588, the first two payload bytes carry the original sequence number,
    // big-endian.
    payload[0] = static_cast<uint8_t>(seq >> 8);  // original sequence number
    payload[1] = static_cast<uint8_t>(seq);
    packet.set_arrival_time_ms(clock_.NowMs());
    return packet;
  };
  uint16_t seq = 1;
  auto send_for = [&](int64_t ms, bool with_rtx) {
    for (int64_t t = 0; t < ms; t += 20) {
      // The controller returns true only when a registered stream takes the SSRC.
      ASSERT_TRUE(controller_.OnRtpPacket(Packet(seq, {})));
      if (with_rtx) {
        ASSERT_TRUE(controller_.OnRtpPacket(rtx_packet(seq)));
      }
      ++seq;
      clock_.AdvanceMs(20);
    }
  };
  // There is no earlier read yet, so there is no window to rate.
  EXPECT_EQ(stream_->GetStats(false).recovery.rtx_bitrate_bps, 0);  // first read: no window
  send_for(100, true);
  EXPECT_GT(stream_->GetStats(false).recovery.rtx_bitrate_bps, 0);  // window 100 ms
  // This call and the next cover 2600 + 2400 = 5000 ms. The last 2400 ms carry no RTX, so the RTX
  // rate stays positive only if the window reaches back far enough.
  send_for(2600, true);
  send_for(2400, false);                                            // 5000 ms since the last read
  const AudioReceiveStream::Stats stats = stream_->GetStats(false);
  EXPECT_GT(stats.recovery.rtx_bitrate_bps, 0);
  EXPECT_GT(stats.recovery.rtx_red_ratio, 0.0f);
  EXPECT_GT(stats.recovery.media_bitrate_bps, 0);
  // The total is exactly media plus RTX.
  EXPECT_EQ(stats.recovery.total_bitrate_bps,
            stats.recovery.media_bitrate_bps + stats.recovery.rtx_bitrate_bps);

  // Once a recovery window with packets has closed, the QoE line carries it
  // (the lines need a decoded packet's codec).
  buffer_->set_last_decoder(std::make_pair(kOpusPt, SdpAudioFormat("opus", 48000, 2)));
  test::ScopedLogCapture log(rtc::LS_INFO);
  // The read at the next line opens a 400 ms window, and the read after the following send_for
  // closes it with packets in it.
  send_for(400, true);
  stream_->GetStats(false);
  send_for(400, true);
  const AudioReceiveStream::Stats windowed = stream_->GetStats(false);
  ASSERT_NE(windowed.recovery.expected_packets, 0u);
  // PeerId is 0 because these packets carry no CSRCs.
  EXPECT_TRUE(log.Contains("[QOE] Audio Recv PeerId:0 Ssrc:" + std::to_string(kRemoteSsrc) +
                           " Expected:" + std::to_string(windowed.recovery.expected_packets) +
                           " rtpLossBeforeRecover:",
                           rtc::LS_INFO));
  EXPECT_TRUE(log.Contains(" media_bitrate_bps:" +
                           std::to_string(windowed.recovery.media_bitrate_bps) + " rtx_bitrate_bps:"));
}

// Pulls slower than every 11 ms starve the device even when every frame held
// speech: the excess of each interval counts as stalled.
TEST_F(AudioReceiveStreamTest, SlowPullsRaiseTheBlockRatio) {
  struct Case {
    int64_t pull_interval_ms;
    float ratio;
  };
  // At 11 ms the ratio is 0; at 22 ms it is 1000 * 11 / 22 of each 1000 ms, i.e. 50 percent,
  // within the 0.5 tolerance.
  for (const Case& c : {Case{11, 0.0f}, Case{22, 50.0f}}) {
    MakeStream();
    voe::FakeJitterBufferForTesting::ScriptedFrame script;
    buffer_->QueueFrame(script);
    for (int i = 0; i < 100; ++i) {
      AudioFrame frame;
      stream_->GetAudioFrameWithInfo(48000, &frame);
      clock_.AdvanceMs(c.pull_interval_ms);
    }
    EXPECT_NEAR(stream_->GetBlockRatio(false), c.ratio, 0.5f) << c.pull_interval_ms;
    // The stream is destroyed before the next case builds its own stream and buffer.
    stream_.reset();
  }
}

TEST_F(AudioReceiveStreamTest, RegistersMediaAndFecStreamsUntilDestroyed) {
  constexpr uint32_t kFecSsrc = 0x99aabbcc;
  MakeStream(0, kFecSsrc);
  RtpPacketReceived fec = Packet(1, {});
  fec.SetSsrc(kFecSsrc);
  EXPECT_TRUE(controller_.OnRtpPacket(Packet(1, {})));
  EXPECT_TRUE(controller_.OnRtpPacket(fec));
  // A packet on the FEC SSRC makes the stream report "rsfec".
  EXPECT_EQ(stream_->GetStats(false).fec_type, "rsfec");
  stream_.reset();
  // After destruction neither SSRC is registered, so the controller refuses both packets.
  EXPECT_FALSE(controller_.OnRtpPacket(Packet(2, {})));
  EXPECT_FALSE(controller_.OnRtpPacket(fec));
}

TEST_F(AudioReceiveStreamTest, SyncPartnerToldFirstAtDestruction) {
  MakeStream();
  OrderRecorder partner;
  stream_->SetAVSyncObserver(&partner);
  stream_->Start();
  stream_.reset();
  EXPECT_TRUE(partner.told);
  EXPECT_EQ(partner.ssrc_seen, kRemoteSsrc);
  // Destruction leaves none of the stream's periodic messages queued.
  EXPECT_EQ(thread_->size(), 0u);
}

TEST_F(AudioReceiveStreamTest, ProducerRegistrationFlag) {
  MakeStream();
  stream_->OnRegisterProducerData({1});
  EXPECT_TRUE(stream_->GetStats(false).is_register_produce);
  // {1} sets the flag and {0, 1, 2} clears it again.
  stream_->OnRegisterProducerData({0, 1, 2});
  EXPECT_FALSE(stream_->GetStats(false).is_register_produce);
}

}  // namespace
}  // namespace internal
}  // namespace vrtc
