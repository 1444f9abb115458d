/*
 * Tests the receive channel over the fake jitter buffer and a simulated clock: packets built by
 * Packet() go through OnRtpPacket, the fake records what reached InsertPacket, and QueueFrame or
 * PlayOut script what GetAudioFrameWithInfo reads. The fixture's recorders capture the sent RTCP
 * compounds, the observer's peer reports and the tapped packets. The dump path and first-frame
 * callback travel in the config, so tests set them before MakeChannel just like the global keys.
 * Several tests check the channel against outside readers (python models, tshark-free dump
 * readers, openssl, sox, ffmpeg) and skip when the tool cannot run.
 */
#include "audio/channel_receive.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "api/audio/audio_frame.h"
#include "api/call/transport.h"
#include "api/rtp_packet_info.h"
#include "audio/fake_jitter_buffer_for_testing.h"
#include "audio/recovery_statistics.h"
#include "call/packet_router.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/include/receive_statistics.h"
#include "modules/rtp_rtcp/source/rtcp_packet/own_packets.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "media/base/first_frame_callback.h"
#include "rtc_base/pcm_dump.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/vexo_global_config.h"
#include "test/audio/fake_channel_send.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"
#include "test/simulated_clock.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace vrtc {
namespace voe {
namespace {

constexpr uint32_t kRemoteSsrc = 0x11223344;
constexpr uint32_t kLocalSsrc = 0x55667788;
constexpr int kOpusPt = 111;
constexpr int kUnknownPt = 100;
constexpr uint32_t kPeerId = 424242;

// A mutex guards the list because the channel can send from another thread; sent() returns a copy
// taken under the lock.
class RtcpRecorder : public Transport {
 public:
  bool SendRtp(const uint8_t*, size_t, const PacketOptions&) override { return true; }
  bool SendRtcp(const uint8_t* packet, size_t length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.emplace_back(packet, packet + length);
    return true;
  }
  std::vector<std::vector<uint8_t>> sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<uint8_t>> sent_;
};

// Records each peer id and producer packet in call order.
class RecordingObserver : public AudioReceiveObserver {
 public:
  void OnRecvRtpCsrcs(uint32_t peer_id) override { peers.push_back(peer_id); }
  void OnRegisterProducerData(const std::vector<uint8_t>& packet) override {
    producer_packets.push_back(packet);
  }
  std::vector<uint32_t> peers;
  std::vector<std::vector<uint8_t>> producer_packets;
};

// Records the sequence number of every packet the channel passes to its tap.
class RecordingTap : public RtpPacketSinkInterface {
 public:
  void OnRtpPacket(const RtpPacketReceived& packet) override {
    sequence_numbers.push_back(packet.SequenceNumber());
  }
  std::vector<uint16_t> sequence_numbers;
};

class ChannelReceiveTest : public ::testing::Test {
 protected:
  // The simulated clock starts at 1,000,000 ms.
  ChannelReceiveTest() : clock_(1000000), global_(VexoGlobalConfig::CreateForTesting()) {}

  // Each test sets the keys it relies on before making the channel.
  void MakeChannel() {
    auto buffer = std::make_unique<FakeJitterBufferForTesting>();
    // buffer_ is only valid while channel_ lives; tests that reset channel_ must not touch it
    // afterwards.
    buffer_ = buffer.get();
    ChannelReceiveConfig config;
    config.clock = &clock_;
    config.rtcp_send_transport = &transport_;
    config.local_ssrc = kLocalSsrc;
    config.remote_ssrc = kRemoteSsrc;
    config.jitter_buffer = std::move(buffer);
    config.observer = &observer_;
    config.global_config = global_.get();
    config.dump_base_path = dump_base_path_;
    config.first_frame_callback = first_frame_callback_;
    channel_ = CreateChannelReceive(std::move(config));
    // Only payload type 111 is known, so kUnknownPt (100) takes the unknown-payload path.
    channel_->SetReceiveCodecs({{kOpusPt, SdpAudioFormat("opus", 48000, 2)}});
    channel_->SetRtpPacketTap(&tap_);
  }

  // Timestamps advance 960 per sequence number (20 ms at 48 kHz), and the 20 payload bytes start
  // at the low byte of seq, so an inserted payload shows which packet it came from. The arrival
  // time is the clock's now.
  RtpPacketReceived Packet(uint16_t seq, int pt = kOpusPt, std::vector<uint32_t> csrcs = {}) {
    RtpPacketReceived packet;
    packet.SetPayloadType(static_cast<uint8_t>(pt));
    packet.SetSequenceNumber(seq);
    packet.SetTimestamp(seq * 960u);
    packet.SetSsrc(kRemoteSsrc);
    if (!csrcs.empty()) packet.SetCsrcs(csrcs);
    uint8_t* payload = packet.AllocatePayload(20);
    for (int i = 0; i < 20; ++i) payload[i] = static_cast<uint8_t>(seq + i);
    packet.set_arrival_time_ms(clock_.NowMs());
    return packet;
  }

  // One played-out frame whose first packet had `seq`.
  void PlayOut(uint16_t seq) {
    FakeJitterBufferForTesting::ScriptedFrame script;
    RtpPacketInfo info;
    info.set_sequence_number(seq);
    script.packet_infos = {info};
    script.rtp_timestamp = 1000;
    buffer_->QueueFrame(script);
    AudioFrame frame;
    ASSERT_EQ(channel_->GetAudioFrameWithInfo(48000, &frame), ChannelReceiveInterface::kNormal);
  }

  // The sequence numbers of the packets that reached the jitter buffer, in insertion order.
  std::vector<uint16_t> InsertedSequenceNumbers() const {
    std::vector<uint16_t> out;
    for (const auto& entry : buffer_->inserted()) out.push_back(entry.header.sequence_number);
    return out;
  }

  test::SimulatedClock clock_;
  std::unique_ptr<VexoGlobalConfig> global_;
  RtcpRecorder transport_;
  RecordingObserver observer_;
  RecordingTap tap_;
  FakeJitterBufferForTesting* buffer_ = nullptr;
  std::unique_ptr<ChannelReceiveInterface> channel_;
  std::string dump_base_path_;
  rtcmedia::AudioFirstFrameReceivedCallback* first_frame_callback_ = nullptr;
};

// A packet with an unknown payload type is not inserted, tapped, reported or counted, but its
// receive time is still taken.
TEST_F(ChannelReceiveTest, UnknownPayloadTypeOnlyUpdatesSyncInfo) {
  MakeChannel();
  channel_->StartPlayout();
  channel_->OnRtpPacket(Packet(5, kUnknownPt, {kPeerId}));
  EXPECT_EQ(buffer_->inserted_count(), 0u);
  EXPECT_TRUE(tap_.sequence_numbers.empty());
  EXPECT_TRUE(observer_.peers.empty());
  const CallReceiveStatistics stats = channel_->GetRTCPStatistics();
  EXPECT_EQ(stats.packets_received, 0);
  EXPECT_EQ(stats.recovery.expected_packets, 0u);
  // The receive time was taken: 2.5 s later the delay estimate is stale.
  buffer_->set_filtered_current_delay_ms(60);
  // The estimate is the fake's filtered delay while a packet was received recently.
  EXPECT_EQ(channel_->GetDelayEstimate(), 60);
  clock_.AdvanceMs(2500);
  EXPECT_EQ(channel_->GetDelayEstimate(), 0);
}

// Packet 1 arrives before StartPlayout: it is tapped and counted but not inserted. Packet 2
// carries two CSRCs and only the first is reported as the peer. The payload bytes are 2 × 20 = 40.
TEST_F(ChannelReceiveTest, PacketsAreCountedTappedAndInsertedOnlyWhilePlaying) {
  MakeChannel();
  channel_->OnRtpPacket(Packet(1));
  EXPECT_EQ(buffer_->inserted_count(), 0u);
  channel_->StartPlayout();
  channel_->OnRtpPacket(Packet(2, kOpusPt, {kPeerId, 7}));
  EXPECT_THAT(InsertedSequenceNumbers(), ::testing::ElementsAre(2));
  EXPECT_THAT(tap_.sequence_numbers, ::testing::ElementsAre(1, 2));
  EXPECT_THAT(observer_.peers, ::testing::ElementsAre(kPeerId));
  EXPECT_EQ(channel_->remote_peer_id(), kPeerId);
  const auto inserted = buffer_->inserted();
  ASSERT_EQ(inserted.size(), 1u);
  EXPECT_EQ(inserted[0].payload.size(), 20u);
  EXPECT_EQ(inserted[0].payload[0], 2);
  const CallReceiveStatistics stats = channel_->GetRTCPStatistics();
  EXPECT_EQ(stats.packets_received, 2);
  EXPECT_EQ(stats.payload_bytes_received, 40);
}

// A recovered packet reaches the buffer and the tap but is left out of the received-packet count.
TEST_F(ChannelReceiveTest, RecoveredPacketIsInsertedAndTappedButNotCounted) {
  MakeChannel();
  channel_->StartPlayout();
  RtpPacketReceived packet = Packet(9);
  packet.set_recovered(true);
  packet.set_fec_recovery_marker(RecoveryStatistics::kMarkFecRecovered);
  channel_->OnRtpPacket(packet);
  EXPECT_THAT(InsertedSequenceNumbers(), ::testing::ElementsAre(9));
  EXPECT_THAT(tap_.sequence_numbers, ::testing::ElementsAre(9));
  EXPECT_EQ(channel_->GetRTCPStatistics().packets_received, 0);
}

// What the video synchroniser reads: the jitter buffer's playout timestamp
// as of the last received packet, and when; nothing before that.
TEST_F(ChannelReceiveTest, PlayoutTimestampFollowsTheJitterBuffer) {
  MakeChannel();
  channel_->StartPlayout();
  uint32_t rtp_timestamp = 0;
  int64_t time_ms = 0;
  // Nothing is reported before any packet arrives.
  EXPECT_FALSE(channel_->GetPlayoutRtpTimestamp(&rtp_timestamp, &time_ms));
  buffer_->set_playout_timestamp(96000u);
  channel_->OnRtpPacket(Packet(100));
  ASSERT_TRUE(channel_->GetPlayoutRtpTimestamp(&rtp_timestamp, &time_ms));
  EXPECT_EQ(rtp_timestamp, 96000u);
  EXPECT_EQ(time_ms, clock_.NowMs());
  clock_.AdvanceMs(20);
  buffer_->set_playout_timestamp(96960u);
  channel_->OnRtpPacket(Packet(101));
  ASSERT_TRUE(channel_->GetPlayoutRtpTimestamp(&rtp_timestamp, &time_ms));
  EXPECT_EQ(rtp_timestamp, 96960u);
  EXPECT_EQ(time_ms, clock_.NowMs());
}

// With 1000 played, 899 is 101 behind and dropped while 900, 100 behind, is inserted. The warning
// is logged on drop 1 and then every 50th drop, at 51 and 101.
TEST_F(ChannelReceiveTest, LatePacketsBehindThePlayoutAreDropped) {
  MakeChannel();
  channel_->StartPlayout();
  PlayOut(1000);
  test::ScopedLogCapture log(rtc::LS_WARNING);
  channel_->OnRtpPacket(Packet(899));
  channel_->OnRtpPacket(Packet(900));
  channel_->OnRtpPacket(Packet(1001));
  EXPECT_THAT(InsertedSequenceNumbers(), ::testing::ElementsAre(900, 1001));
  EXPECT_EQ(channel_->too_late_drop_count(), 1u);
  for (int i = 0; i < 100; ++i) channel_->OnRtpPacket(Packet(800));
  EXPECT_EQ(channel_->too_late_drop_count(), 101u);
  std::vector<std::string> warnings;
  for (const std::string& text : log.texts(rtc::LS_WARNING)) {
    if (text.find("Is Too Latter Max Out Seq:1000") != std::string::npos) warnings.push_back(text);
  }
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_NE(warnings[0].find("Packet:899 Is Too Latter Max Out Seq:1000 cnt:1"), std::string::npos);
  EXPECT_NE(warnings[1].find("cnt:51"), std::string::npos);
  EXPECT_NE(warnings[2].find("cnt:101"), std::string::npos);
  EXPECT_EQ(channel_->GetRTCPStatistics().too_late_dropped, 101);
}

// With 30 played, 65500 is 65536 - 65500 + 30 = 66 behind across the wrap and is inserted; 65460
// is 106 behind and dropped.
TEST_F(ChannelReceiveTest, LateFilterFollowsTheWrap) {
  MakeChannel();
  channel_->StartPlayout();
  PlayOut(30);
  channel_->OnRtpPacket(Packet(65500));
  channel_->OnRtpPacket(Packet(65460));
  EXPECT_THAT(InsertedSequenceNumbers(), ::testing::ElementsAre(65500));
  // An older frame does not move the reference back.
  PlayOut(20);
  // Had the reference moved to 20, 65460 would be only 96 behind and be inserted; it is dropped
  // again instead.
  channel_->OnRtpPacket(Packet(65460));
  EXPECT_EQ(channel_->too_late_drop_count(), 2u);
}

// With RtcNetEqV1Enable set when the channel is made, packet 10, far behind the played 1000, is
// still inserted.
TEST_F(ChannelReceiveTest, EngineJitterBufferTurnsTheLateFilterOff) {
  global_->RtcNetEqV1Enable.store(true);
  MakeChannel();
  channel_->StartPlayout();
  PlayOut(1000);
  channel_->OnRtpPacket(Packet(10));
  EXPECT_THAT(InsertedSequenceNumbers(), ::testing::ElementsAre(10));
}

TEST_F(ChannelReceiveTest, MinimumPlayoutDelayIsClamped) {
  MakeChannel();
  // Pairs of requested and applied delay: the value is clamped into 0 to 3000 ms.
  const std::vector<std::pair<int, int>> cases = {{5000, 3000}, {-1, 0}, {250, 250}};
  for (const auto& c : cases) {
    channel_->SetMinimumPlayoutDelay(c.first);
    EXPECT_EQ(buffer_->minimum_delay_ms(), c.second) << c.first;
  }
}

// Enabling passes the list size to the buffer; disabling leaves it with no size.
TEST_F(ChannelReceiveTest, NackStatusReachesTheJitterBuffer) {
  MakeChannel();
  channel_->SetNACKStatus(true, 25);
  EXPECT_EQ(buffer_->nack_max_packets(), absl::optional<size_t>(25));
  channel_->SetNACKStatus(false, 25);
  EXPECT_FALSE(buffer_->nack_max_packets().has_value());
}

// The summary line comes once every 1000 frames, 10 s of 10 ms frames. Its ssrc field holds
// kPeerId (424242 = 0x67932), learnt from the CSRC of the packet sent first.
TEST_F(ChannelReceiveTest, ContentCheckReportsOncePerThousandFrames) {
  global_->CheckAudioDataEnable = true;
  MakeChannel();
  channel_->StartPlayout();
  channel_->OnRtpPacket(Packet(1, kOpusPt, {kPeerId}));
  FakeJitterBufferForTesting::ScriptedFrame loud;
  loud.sample_value = 3000;
  // Queued once; the fake gives this frame on every read that follows.
  buffer_->QueueFrame(loud);
  test::ScopedLogCapture log(rtc::LS_INFO);
  AudioFrame frame;
  auto count_lines = [&] {
    int lines = 0;
    for (const std::string& text : log.texts()) {
      if (text.find("[audio stats]recv 10s ssrc:0x00067932 : L0x") != std::string::npos) ++lines;
    }
    return lines;
  };
  for (int i = 0; i < 999; ++i) channel_->GetAudioFrameWithInfo(48000, &frame);
  EXPECT_EQ(count_lines(), 0);
  channel_->GetAudioFrameWithInfo(48000, &frame);
  EXPECT_EQ(count_lines(), 1);
  for (int i = 0; i < 999; ++i) channel_->GetAudioFrameWithInfo(48000, &frame);
  EXPECT_EQ(count_lines(), 1);
  channel_->GetAudioFrameWithInfo(48000, &frame);
  EXPECT_EQ(count_lines(), 2);
}

// A gain of 1.005 leaves samples of 1000 unchanged, while 0.98 scales them to 980; gains close to
// 1 are not applied.
TEST_F(ChannelReceiveTest, GainOutsideTheDeadBandScales) {
  MakeChannel();
  struct Case {
    float gain;
    int16_t expected;
  };
  for (const Case& c : {Case{1.005f, 1000}, Case{0.98f, 980}, Case{1.0f, 1000}}) {
    channel_->SetChannelOutputVolumeScaling(c.gain);
    FakeJitterBufferForTesting::ScriptedFrame script;
    script.sample_value = 1000;
    buffer_->QueueFrame(script);
    AudioFrame frame;
    channel_->GetAudioFrameWithInfo(48000, &frame);
    EXPECT_EQ(frame.data()[0], c.expected) << c.gain;
  }
}

// A frame with timestamp zero gets elapsed time -1; the first nonzero timestamp starts the clock
// at 0.
TEST_F(ChannelReceiveTest, TimestampZeroNeverStartsTheCaptureClock) {
  MakeChannel();
  FakeJitterBufferForTesting::ScriptedFrame zero;
  zero.rtp_timestamp = 0;
  FakeJitterBufferForTesting::ScriptedFrame later;
  later.rtp_timestamp = 4800;
  buffer_->QueueFrame(zero);
  buffer_->QueueFrame(later);
  AudioFrame frame;
  channel_->GetAudioFrameWithInfo(48000, &frame);
  EXPECT_EQ(frame.elapsed_time_ms_, -1);
  AudioFrame next;
  channel_->GetAudioFrameWithInfo(48000, &next);
  EXPECT_EQ(next.elapsed_time_ms_, 0);
  AudioFrame after;
  channel_->GetAudioFrameWithInfo(48000, &after);  // repeats, 10 ms later
  EXPECT_EQ(after.elapsed_time_ms_, 10);
}

// A failed read returns kError and does not add to the output duration.
TEST_F(ChannelReceiveTest, FailedReadIsAnErrorWithoutFurtherWork) {
  MakeChannel();
  FakeJitterBufferForTesting::ScriptedFrame failing;
  failing.fail = true;
  buffer_->QueueFrame(failing);
  AudioFrame frame;
  EXPECT_EQ(channel_->GetAudioFrameWithInfo(48000, &frame), ChannelReceiveInterface::kError);
  EXPECT_EQ(channel_->GetTotalOutputDuration(), 0.0);
}

// Reads the APP packets the channel sent: each must be alone in its compound.
TEST_F(ChannelReceiveTest, OwnAppPacketsAreSentAlone) {
  // The quality stats go first (subtype 19) and the burst-loss estimate second (subtype 20).
  MakeChannel();
  rtcp::RecentRtpQualityStats quality;
  quality.value1 = kRemoteSsrc;
  quality.value3 = 12;
  channel_->SendRecentRtpQualityStats(quality);
  rtcp::BurstLossLengthEstimate estimate;
  estimate.media_ssrc = kRemoteSsrc;
  estimate.burst_loss_length_before_recovery = 3;
  channel_->SendBurstLossLengthEstimate(estimate);
  const auto sent = transport_.sent();
  ASSERT_EQ(sent.size(), 2u);
  const uint8_t subtypes[] = {19, 20};
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_EQ(sent[i].size(), 20u) << i;  // 12-byte APP header + 8 data bytes
    // Byte 0 holds the subtype in its low 5 bits, byte 1 the APP packet type 204, bytes 8 to 11
    // the name.
    EXPECT_EQ(sent[i][0] & 0x1f, subtypes[i]);
    EXPECT_EQ(sent[i][1], 204);
    EXPECT_EQ(std::string(sent[i].begin() + 8, sent[i].begin() + 12), "vexo");
  }
  // value3 = 12 is the last data byte of the quality packet; the burst length 3 sits in byte 18 of
  // the other.
  EXPECT_EQ(sent[0][19], 12);
  EXPECT_EQ(sent[1][18], 3);
}

// The call's feedback (here one burst-loss report) goes out through the
// channel's module only while it is registered; the channel leaves the router
// when it is destroyed, so the router never reaches a deleted module.
TEST_F(ChannelReceiveTest, PacketRouterFeedbackGoesOutOnlyWhileRegistered) {
  // The router returns false when no registered module takes the feedback.
  PacketRouter router;
  auto send_through_router = [&router] {
    auto report = std::make_unique<rtcp::RemoteBurstLossLengthEstimate>();
    rtcp::BurstLossLengthEstimate estimate;
    estimate.media_ssrc = kRemoteSsrc;
    estimate.burst_loss_length_before_recovery = 5;
    report->SetEstimate(estimate);
    std::vector<std::unique_ptr<rtcp::RtcpPacket>> packets;
    packets.push_back(std::move(report));
    return router.SendCombinedRtcpPacket(std::move(packets));
  };
  MakeChannel();
  EXPECT_FALSE(send_through_router());
  channel_->RegisterReceiverCongestionControlObjects(&router);
  EXPECT_TRUE(send_through_router());
  const auto sent = transport_.sent();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].size(), 20u);
  EXPECT_EQ(sent[0][0] & 0x1f, 20);  // the burst-loss sub-type
  EXPECT_EQ(sent[0][1], 204);
  EXPECT_EQ(sent[0][18], 5);

  channel_->ResetReceiverCongestionControlObjects();
  channel_->ResetReceiverCongestionControlObjects();  // idempotent
  EXPECT_FALSE(send_through_router());
  EXPECT_EQ(transport_.sent().size(), 1u);

  channel_->RegisterReceiverCongestionControlObjects(&router);
  // The channel is destroyed while still registered, and the router then finds no module.
  channel_.reset();
  EXPECT_FALSE(send_through_router());
}

// After the observer is reset, a packet with a CSRC produces no report and the peer id stays 0.
TEST_F(ChannelReceiveTest, ObserverResetStopsPeerReports) {
  MakeChannel();
  channel_->ResetAudioReceiveObserver();
  channel_->OnRtpPacket(Packet(3, kOpusPt, {kPeerId}));
  EXPECT_TRUE(observer_.peers.empty());
  EXPECT_EQ(channel_->remote_peer_id(), 0u);
}

}  // namespace
}  // namespace voe
}  // namespace vrtc

namespace vrtc {
namespace voe {
namespace {

// Seeded streams that wrap several times, with reordering far beyond the
// filter's 100-packet window; the decisions must match a model that counts
// sequence cycles instead of comparing modulo 2^16.
TEST_F(ChannelReceiveTest, LateFilterMatchesTheCycleCountingModel) {
  // Each step moves head 1 to 40 ahead; every third step plays a frame up to 149 behind head, and
  // each step receives a packet up to 399 behind. head starts at 65000 and so wraps the 16-bit
  // space more than once. The events go to the model as "P seq" and "R seq" lines, and each
  // decision is '1' when the packet was inserted.
  MakeChannel();
  channel_->StartPlayout();
  std::mt19937 random(20261215);
  std::string events;
  std::vector<char> decisions;
  uint32_t head = 65000;
  for (int step = 0; step < 4000; ++step) {
    head += 1 + random() % 40;
    if (step % 3 == 0) {
      const uint16_t played = static_cast<uint16_t>(head - random() % 150);
      PlayOut(played);
      events += "P " + std::to_string(played) + "\n";
    }
    const uint16_t seq = static_cast<uint16_t>(head - random() % 400);
    const size_t before = buffer_->inserted_count();
    channel_->OnRtpPacket(Packet(seq));
    decisions.push_back(buffer_->inserted_count() > before ? '1' : '0');
    events += "R " + std::to_string(seq) + "\n";
  }
  // The model reads the events on stdin; only its '0' and '1' characters are compared.
  const test::CommandResult model = test::RunPythonScript(
      "import runpy, sys\n"
      "runpy.run_path('" NORVANE_LATE_FILTER_MODEL "', run_name='__main__')\n",
      events);
  if (model.exit_status != 0) {
    NORVANE_SKIP_WITHOUT_TOOL("python3 late-filter model: " + model.output);
  }
  std::string expected;
  for (char c : model.output) {
    if (c == '0' || c == '1') expected.push_back(c);
  }
  EXPECT_EQ(std::string(decisions.begin(), decisions.end()), expected);
  // More than 100 drops, so the comparison covers many drops.
  EXPECT_GT(channel_->too_late_drop_count(), 100u);
}

}  // namespace
}  // namespace voe
}  // namespace vrtc

namespace vrtc {
namespace voe {
namespace {

// The ".rtp" dump as an independent reader sees it: every packet, in order,
// with its offset; a packet beyond the record's capacity is cut but keeps its
// own length.
TEST_F(ChannelReceiveTest, RtpDumpGivesBackTheFedPackets) {
  // Three packets 20 ms apart; the third has a 5000-byte payload, larger than the 3504 bytes a
  // record stores.
  test::TempDir dir;
  global_->DumpAudioRtp = true;
  dump_base_path_ = dir.path() + "/" + std::to_string(kRemoteSsrc) + "-audio";
  MakeChannel();
  std::vector<std::string> expected;
  for (int i = 0; i < 3; ++i) {
    // Capacity 6000 makes room for the 5000-byte payload.
    RtpPacketReceived packet(nullptr, 6000);
    packet.SetPayloadType(kOpusPt);
    packet.SetSequenceNumber(static_cast<uint16_t>(70 + i));
    packet.SetSsrc(kRemoteSsrc);
    const size_t payload_size = i == 2 ? 5000 : 30 + i;
    uint8_t* payload = packet.AllocatePayload(payload_size);
    for (size_t k = 0; k < payload_size; ++k) payload[k] = static_cast<uint8_t>(k * 7 + i);
    channel_->OnRtpPacket(packet);
    // A record keeps at most 3504 bytes, but the length beside it is the packet's full size.
    const size_t stored = std::min<size_t>(packet.size(), 3504);
    std::string hex;
    char byte[3];
    for (size_t k = 0; k < stored; ++k) {
      std::snprintf(byte, sizeof(byte), "%02x", packet.data()[k]);
      hex += byte;
    }
    // Each expected line is the offset in ms since the first packet, the full length and the
    // stored bytes in hex.
    expected.push_back(std::to_string(i * 20) + " " + std::to_string(packet.size()) + " " + hex);
    clock_.AdvanceMs(20);
  }
  channel_.reset();  // drains the writer
  const test::CommandResult read = test::RunCommand(
      "/usr/bin/python3 " + test::ShellQuoted(NORVANE_RTPDUMP_READER) + " " +
      test::ShellQuoted(dump_base_path_ + ".rtp_0"));
  if (read.exit_status != 0) NORVANE_SKIP_WITHOUT_TOOL("python3 rtpdump reader: " + read.output);
  std::vector<std::string> lines;
  std::string line;
  for (char c : read.output) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace voe
}  // namespace vrtc

namespace vrtc {
namespace voe {
namespace {

// Records the SSRC of each first-packet report.
class FirstPacketWatcher : public rtcmedia::AudioFirstFrameReceivedCallback {
 public:
  void OnAudioFirstPacketReceived(void*, uint32_t ssrc, int64_t) override {
    ssrcs.push_back(ssrc);
  }
  std::vector<uint32_t> ssrcs;
};

// The first packet of a known payload type is reported once, both to the callback and as one
// event; the unknown-type packet 1 does not count as first.
TEST_F(ChannelReceiveTest, FirstPacketIsReportedOnce) {
  global_->SupportFirstFrameCallback = true;
  FirstPacketWatcher watcher;
  first_frame_callback_ = &watcher;
  std::vector<std::vector<std::string>> events;
  SetRtcEventHook([&](const std::string& type, int32_t, std::vector<std::string>& fields) {
    if (type == "rtcEvent") events.push_back(fields);
  });
  MakeChannel();
  channel_->OnRtpPacket(Packet(1, kUnknownPt));  // not a packet of this stream's codecs
  channel_->OnRtpPacket(Packet(2));
  channel_->OnRtpPacket(Packet(3));
  SetRtcEventHook(nullptr);
  EXPECT_THAT(watcher.ssrcs, ::testing::ElementsAre(kRemoteSsrc));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0][0], "310011");
  EXPECT_EQ(events[0][2], "FirstFrame");
}

}  // namespace
}  // namespace voe
}  // namespace vrtc

namespace vrtc {
namespace voe {
namespace {

// No statistics before any packet. Then 200 packets every 20 ms with every fifth 30 ms late, so
// the largest jitter is at least 30 ms.
TEST_F(ChannelReceiveTest, JitterStatisticsFollowTheArrivals) {
  MakeChannel();
  ReceiveJitterStats stats;
  EXPECT_FALSE(channel_->ComputeJitterStatistics(&stats));
  // 20 ms packets (960 ticks at 48 kHz); every fifth arrives 30 ms late.
  for (int i = 0; i < 200; ++i) {
    RtpPacketReceived packet = Packet(static_cast<uint16_t>(i));
    packet.set_arrival_time_ms(1000000 + i * 20 + (i % 5 == 4 ? 30 : 0));
    channel_->OnRtpPacket(packet);
  }
  clock_.AdvanceMs(200 * 20 + 5000);
  ASSERT_TRUE(channel_->ComputeJitterStatistics(&stats));
  EXPECT_GE(stats.jitter100, 30);
  // The P95 maximum is given once and then reset to 0.
  EXPECT_EQ(channel_->TakeMaxJitterP95Ms(), stats.jitter95);
  EXPECT_EQ(channel_->TakeMaxJitterP95Ms(), 0);
  channel_->StopPlayout();
  // After StopPlayout there are no statistics again.
  EXPECT_FALSE(channel_->ComputeJitterStatistics(&stats));
}

}  // namespace
}  // namespace voe
}  // namespace vrtc

namespace vrtc {
namespace voe {
namespace {

// Lowercase hex, the form openssl takes for -K and -iv.
std::string HexBytes(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

// The enciphered ".pcm" dump of the decoded frames, deciphered with openssl
// and converted by sox and by ffmpeg, gives back exactly what the jitter
// buffer produced.
TEST_F(ChannelReceiveTest, PcmDumpHoldsTheDecodedFrames) {
  // 40 frames of different constant values, i * 613 - 12000, so any lost, repeated or reordered
  // frame changes the bytes.
  for (const char* tool : {"openssl", "sox", "ffmpeg"}) {
    if (test::FindTool(tool).empty()) {
      NORVANE_SKIP_WITHOUT_TOOL(std::string(tool) + " is not installed (scripts/install-deps.sh)");
    }
  }
  test::TempDir dir;
  global_->DumpAudioNetEqPCM = true;
  dump_base_path_ = dir.path() + "/" + std::to_string(kRemoteSsrc) + "-audio";
  MakeChannel();
  std::string produced;
  for (int i = 0; i < 40; ++i) {
    FakeJitterBufferForTesting::ScriptedFrame script;
    script.sample_value = static_cast<int16_t>(i * 613 - 12000);
    script.rtp_timestamp = 480u * static_cast<uint32_t>(i + 1);
    buffer_->QueueFrame(script);
    AudioFrame frame;
    ASSERT_EQ(channel_->GetAudioFrameWithInfo(48000, &frame), ChannelReceiveInterface::kNormal);
    produced.append(reinterpret_cast<const char*>(frame.data()), 480 * sizeof(int16_t));
  }
  channel_.reset();  // closes the dump

  // The dump is named after the base path plus rate and channel count.
  const std::string file = dump_base_path_ + "48000_1.pcms";
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), rtc::PcmDumpFile::kHeaderSize) << file;
  const rtc::DumpCipherKey key = rtc::GetDumpCipherKey();
  // The IV is the block after the first 8 header bytes, and the cipher text starts after byte 24,
  // which tail -c +25 skips.
  const std::string iv =
      HexBytes(reinterpret_cast<const uint8_t*>(bytes.data()) + 8, rtc::kDumpCipherBlockSize);
  const std::string raw = dir.path() + "/plain.raw";
  ASSERT_EQ(test::RunCommand("tail -c +25 " + test::ShellQuoted(file) +
                             " | openssl enc -d -aes-128-cbc -K " + HexBytes(key.data(), key.size()) +
                             " -iv " + iv + " > " + test::ShellQuoted(raw))
                .exit_status,
            0);
  const std::string via_sox = dir.path() + "/sox.raw";
  const std::string via_ffmpeg = dir.path() + "/ffmpeg.raw";
  // sox and ffmpeg both convert raw 48 kHz mono s16 to the same format, so their output must equal
  // the decoded frames byte for byte.
  ASSERT_EQ(test::RunCommand("sox -t raw -r 48000 -e signed -b 16 -c 1 " + test::ShellQuoted(raw) +
                             " -t raw -e signed -b 16 " + test::ShellQuoted(via_sox))
                .exit_status,
            0);
  ASSERT_EQ(test::RunCommand("ffmpeg -loglevel error -f s16le -ar 48000 -ac 1 -i " +
                             test::ShellQuoted(raw) + " -f s16le " + test::ShellQuoted(via_ffmpeg))
                .exit_status,
            0);
  for (const std::string& path : {raw, via_sox, via_ffmpeg}) {
    std::ifstream f(path, std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got.size(), produced.size()) << path;
    EXPECT_TRUE(got == produced) << path;
  }
}

}  // namespace
}  // namespace voe
}  // namespace vrtc

namespace vrtc {
namespace voe {
namespace {

// The buffer gets network info only with an RTP packet, an RTT and a delay estimate that is still
// fresh; 2.5 s without packets stops the updates.
TEST_F(ChannelReceiveTest, NetworkInfoNeedsFreshRtpDelayAndRtt) {
  MakeChannel();
  buffer_->set_filtered_current_delay_ms(80);
  channel_->UpdateJitterBufferNetworkInfo();  // no RTP yet
  channel_->OnRtpPacket(Packet(1));
  channel_->UpdateJitterBufferNetworkInfo();  // no RTT yet
  EXPECT_EQ(buffer_->network_info_updates(), 0);
  channel_->SetRttForStats(40);
  channel_->UpdateJitterBufferNetworkInfo();
  EXPECT_EQ(buffer_->network_info_updates(), 1);
  clock_.AdvanceMs(2500);
  EXPECT_EQ(channel_->GetDelayEstimate(), 0);
  channel_->UpdateJitterBufferNetworkInfo();
  EXPECT_EQ(buffer_->network_info_updates(), 1);
}

}  // namespace
}  // namespace voe
}  // namespace vrtc

namespace vrtc {
namespace voe {
namespace {

// With no report blocks the RTT comes from the associated send channel, and returns to 0 once that
// channel is cleared.
TEST_F(ChannelReceiveTest, WithoutReportBlocksTheSendChannelGivesTheRtt) {
  MakeChannel();
  EXPECT_EQ(channel_->GetRTCPStatistics().rtt_ms, 0);
  test::FakeChannelSend send;
  send.rtt_ms = 55;
  channel_->SetAssociatedSendChannel(&send);
  EXPECT_EQ(channel_->GetRTCPStatistics().rtt_ms, 55);
  channel_->SetAssociatedSendChannel(nullptr);
  EXPECT_EQ(channel_->GetRTCPStatistics().rtt_ms, 0);
}

}  // namespace
}  // namespace voe
}  // namespace vrtc
