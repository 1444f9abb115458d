/*
 * Exercises the audio Reed-Solomon FEC path with a manual clock. The sender tests set network
 * figures, gain, explicit levels and burst reports, then check the resulting level, m, move,
 * monitor ratio and repair packets. The receiver tests feed media, recovered and repair packets
 * and check the burst-length report, the cap on burst records, and that rebuilt packets match the
 * lost ones. The last test pairs a real sender with a receiver, so repair packets made by one are
 * decoded by the other.
 */
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/audio_fec_receiver.h"
#include "modules/rtp_rtcp/source/audio_fec_sender.h"
#include "modules/rtp_rtcp/source/reed_solomon/rs_fec_header.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/test/fec_test_helpers.h"
#include "rtc_base/monotonic_clock.h"

namespace vrtc {
namespace {

constexpr int kPayloadType = 107;
constexpr uint32_t kFecSsrc = 0xAF0;
constexpr uint32_t kMediaSsrc = 0xA0;

// Keeps every redundancy ratio the sender reports, so tests can check the latest one with
// ratios.back().
class RecordingMonitor : public FecRedundantRateMonitor {
 public:
  void OnFecRedundantRate(float ratio) override { ratios.push_back(ratio); }
  std::vector<float> ratios;
};

// Stands in for the channel that forwards burst reports to the peer; it only stores the packed
// 64-bit values.
class RecordingChannel : public AudioFecBurstReportSink {
 public:
  void OnBurstLossLengthReport(uint64_t report) override { reports.push_back(report); }
  std::vector<uint64_t> reports;
};

// Builds a parsed media packet of the media SSRC whose RTP timestamp grows by 960 per sequence
// number; parsing needs no extension map, hence the null.
RtpPacketToSend AudioPacket(uint16_t seq, size_t payload = 80) {
  const std::string bytes =
      fec_test::MediaPacket(kMediaSsrc, seq, false, payload, seq, 111, 960u * seq);
  RtpPacketToSend packet(nullptr);
  EXPECT_TRUE(packet.Parse(fec_test::Bytes(bytes), bytes.size()));
  return packet;
}

// Re-parses the outgoing bytes as a received packet, so the receiver sees exactly what would go on
// the wire.
RtpPacketReceived Received(const RtpPacket& packet) {
  RtpPacketReceived received;
  EXPECT_TRUE(received.Parse(packet.data(), packet.size()));
  return received;
}

class AudioFECSenderTest : public ::testing::Test {
 protected:
  std::unique_ptr<AudioFECSender> MakeSender(bool burst_fec = false, bool allocate = false) {
    AudioFECSender::Settings settings;
    settings.burst_loss_fec = burst_fec;
    settings.allocate_bitrate = allocate;
    return std::make_unique<AudioFECSender>(kPayloadType, kFecSsrc, kMediaSsrc, &monitor_,
                                            settings, &clock_);
  }
  // Starts at 100000 ms and moves only through AdvanceMs, so the hold and report-gap timers are
  // fully controlled by each test.
  rtc::ManualMonotonicClock clock_{100000};
  RecordingMonitor monitor_;
  // Starts six below the 16-bit wrap, so the sender tests cross from 65535 to 0 within their first
  // packets.
  uint16_t seq_ = 65530;
};

TEST_F(AudioFECSenderTest, LevelZeroSlidesWithoutFec) {
  auto sender = MakeSender();
  // With level 0, m stays 0, so the window slides one packet at a time and never yields a repair
  // packet, even across the sequence wrap.
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(sender->AddPacketAndGenerateFec(AudioPacket(seq_++)).empty());
  EXPECT_EQ(sender->m(), 0);
  EXPECT_EQ(sender->move(), 1);
}

TEST_F(AudioFECSenderTest, LevelFiftyGivesOneRepairEverySecondPacket) {
  auto sender = MakeSender();
  sender->OnNetWorkQuality(100, 20);  // r = 16: the first step >= 32 is 50
  ASSERT_EQ(sender->level(), 50);
  // The reported ratio is m / move = 1 / 2.
  EXPECT_EQ(monitor_.ratios.back(), 0.5f);
  std::vector<size_t> counts;
  for (int i = 0; i < 10; ++i) {
    auto fec = sender->AddPacketAndGenerateFec(AudioPacket(seq_++));
    counts.push_back(fec.size());
    for (const auto& packet : fec) {
      EXPECT_EQ(packet->Ssrc(), kFecSsrc);
      EXPECT_EQ(packet->PayloadType(), kPayloadType);
      // Repairs carry the FEC SSRC and payload type, and a timestamp expected as 48 per ms of the
      // 100000 ms clock plus 2022, not the timestamp of any media packet.
      EXPECT_EQ(packet->Timestamp(), 2022u + 48u * 100000u);
      EXPECT_EQ(packet->packet_type(), RtpPacketToSend::Type::kAudioForwardErrorCorrection);
      RSFEC::RSFecHeaderEx header;
      ASSERT_TRUE(header.Parse(packet->payload().data(), packet->payload_size()));
      // k is the group size of four and m the single repair per group.
      EXPECT_EQ(header.k, 4);
      EXPECT_EQ(header.m, 1);
    }
  }
  // The first group fills only on the fourth packet. After that, move 2 starts a new group every
  // second packet, so repairs come out on calls 4, 6, 8 and 10.
  EXPECT_EQ(counts, (std::vector<size_t>{0, 0, 0, 1, 0, 1, 0, 1, 0, 1}));
}

TEST_F(AudioFECSenderTest, LevelsFromTheNetwork) {
  struct Case {
    int64_t rtt;
    int loss;
    int level;
    int m;
    int move;
  } cases[] = {
      {100, 20, 50, 1, 2},
      {450, 20, 100, 1, 1},   // two RTT steps up
      {100, 150, 400, 4, 1},  // beyond the loss table
      {250, 100, 300, 3, 1},
      {100, 0, 0, 0, 1},
      {6000, 0, 300, 3, 1},   // a very long RTT alone asks for FEC
  };
  // Each row gets a fresh sender, so the 30 s hold on decreases never carries over between rows;
  // every expected pair keeps level = 100 * m / move, e.g. 50 gives (1, 2).
  for (const Case& c : cases) {
    auto sender = MakeSender();
    sender->OnNetWorkQuality(c.rtt, c.loss);
    EXPECT_EQ(sender->level(), c.level) << c.rtt << " " << c.loss;
    EXPECT_EQ(sender->m(), c.m) << c.rtt << " " << c.loss;
    EXPECT_EQ(sender->move(), c.move) << c.rtt << " " << c.loss;
  }
}

TEST_F(AudioFECSenderTest, GainIsCappedAt700) {
  auto sender = MakeSender();
  sender->OnNetWorkQuality(250, 100);
  ASSERT_EQ(sender->level(), 300);
  // With the gain added, the level reaches the 700 cap: m 7 over move 1, which the monitor reports
  // as 7.
  sender->SetFecGain(5);
  EXPECT_EQ(sender->GetFecGain(), 5);
  EXPECT_EQ(sender->m(), 7);
  EXPECT_EQ(sender->move(), 1);
  EXPECT_EQ(monitor_.ratios.back(), 7.0f);
  // An explicit level is refused outside allocate-bitrate mode.
  EXPECT_FALSE(sender->SetAudioFecLevel(100));
  auto allocating = MakeSender(false, true);
  // 150 is a table level, so it maps to m 3 over move 2.
  EXPECT_TRUE(allocating->SetAudioFecLevel(150));
  EXPECT_EQ(allocating->m(), 3);
  EXPECT_EQ(allocating->move(), 2);
  // 123 is not a table level, so it is refused and m stays 3.
  EXPECT_FALSE(allocating->SetAudioFecLevel(123));
  allocating->OnNetWorkQuality(100, 150);  // ignored in that mode
  EXPECT_EQ(allocating->m(), 3);
}

TEST_F(AudioFECSenderTest, DecreasesWaitThirtySeconds) {
  auto sender = MakeSender();
  // Level 100 is set at 100000 ms; a lower target takes effect only once kLevelHoldMs has passed
  // since then.
  sender->OnNetWorkQuality(450, 20);
  ASSERT_EQ(sender->level(), 100);
  clock_.AdvanceMs(29000);
  sender->OnNetWorkQuality(100, 5);  // target 25
  EXPECT_EQ(sender->level(), 100);
  clock_.AdvanceMs(2000);  // 31 s since the level was set
  sender->OnNetWorkQuality(100, 5);
  EXPECT_EQ(sender->level(), 25);

  // A slightly lower target postpones the decrease.
  auto held = MakeSender();
  held->OnNetWorkQuality(450, 20);
  clock_.AdvanceMs(29000);
  held->OnNetWorkQuality(100, 40);  // r = 31: target 75
  ASSERT_EQ(AudioFECSender::TargetLevel(100, 40), 75);
  clock_.AdvanceMs(2000);
  // The level is still 100 here, 31 s after it was set, so after the lower target at 29 s the wait
  // is no longer measured from that first setting.
  held->OnNetWorkQuality(100, 5);
  EXPECT_EQ(held->level(), 100);
}

TEST_F(AudioFECSenderTest, BurstReportsRaiseTheDelta) {
  // Burst handling needs the burst_loss_fec setting.
  auto sender = MakeSender(/*burst_fec=*/true);
  sender->OnNetWorkQuality(450, 20);
  ASSERT_EQ(sender->level(), 100);
  // Each pair is a (before, after) burst length from the peer, packed with the media SSRC and a
  // rising id.
  const std::pair<int, int> reports[] = {{3, 1}, {2, 0}, {4, 2}, {1, 2}};
  uint16_t id = 0;
  for (const auto& r : reports) {
    clock_.AdvanceMs(1000);
    sender->OnBurstLossLength(PackBurstLossReport(kMediaSsrc, r.first, r.second, id++));
  }
  // (1, 2) is dropped: fewer before than after.
  clock_.AdvanceMs(11000);
  sender->OnNetWorkQuality(450, 20);
  EXPECT_EQ(sender->burst_delta(), 25);
  EXPECT_EQ(sender->m(), 5);
  EXPECT_EQ(sender->move(), 4);
  // 45 s without reports: back to no delta.
  clock_.AdvanceMs(46000);
  sender->OnNetWorkQuality(450, 20);
  EXPECT_EQ(sender->burst_delta(), 0);
  EXPECT_EQ(sender->m(), 1);
}

class AudioFECReceiverTest : public ::testing::Test {
 protected:
  std::unique_ptr<AudioFECReceiver> MakeReceiver(bool measure = true) {
    AudioFECReceiver::Settings settings;
    settings.measure_bursts = measure;
    return std::make_unique<AudioFECReceiver>(&call_, kFecSsrc, kMediaSsrc, &channel_, nullptr,
                                              settings, &clock_);
  }
  rtc::ManualMonotonicClock clock_{100000};
  fec_test::RecordingRecoveredPacketReceiver call_;
  RecordingChannel channel_;
};

TEST_F(AudioFECReceiverTest, BurstLengthsBeforeAndAfterRecovery) {
  auto receiver = MakeReceiver();
  for (uint16_t seq = 0; seq < 250; ++seq) {
    // Packets 10 and 12 never arrive, and 11 arrives only as a recovered packet.
    if (seq == 10 || seq == 12) continue;
    // The measurement runs on the first packet 5 s after the last one.
    if (seq == 249) clock_.AdvanceMs(5001);
    RtpPacketToSend packet = AudioPacket(seq);
    if (seq == 11) {
      receiver->OnRecoveredPacket(packet.data(), packet.size());
      continue;
    }
    receiver->OnRtpPacket(Received(packet));
  }
  // Before recovery the gap 10..12 is a burst of 3; with 11 recovered, the longest burst is 1. The
  // report packs the SSRC in the low 32 bits and these two lengths in the next two bytes; the top
  // 16 bits are expected to be zero.
  ASSERT_EQ(channel_.reports.size(), 1u);
  const uint64_t report = channel_.reports[0];
  EXPECT_EQ(static_cast<uint32_t>(report), kMediaSsrc);
  EXPECT_EQ((report >> 32) & 0xFF, 3u);
  EXPECT_EQ((report >> 40) & 0xFF, 1u);
  EXPECT_EQ(report >> 48, 0u);
}

TEST_F(AudioFECReceiverTest, RecordsStayBoundedWhenTimestampsStandStill) {
  auto receiver = MakeReceiver();
  // Holding the timestamp at 7 for 3000 packets checks that burst records stop at kMaxRecords.
  for (int i = 0; i < 3000; ++i) {
    const std::string bytes = fec_test::MediaPacket(kMediaSsrc, static_cast<uint16_t>(i), false,
                                                    40, 1, 111, /*timestamp=*/7);
    RtpPacketReceived packet;
    ASSERT_TRUE(packet.Parse(fec_test::Bytes(bytes), bytes.size()));
    receiver->OnRtpPacket(packet);
  }
  EXPECT_EQ(receiver->NumBurstRecordsForTesting(), AudioFECReceiver::kMaxRecords);
}

TEST_F(AudioFECReceiverTest, RecoversFromTheSendersGroups) {
  AudioFECSender::Settings sender_settings;
  AudioFECSender sender(kPayloadType, kFecSsrc, kMediaSsrc, nullptr, sender_settings, &clock_);
  // Every run of four consecutive packets holds exactly one packet with seq % 4 == 1, so each
  // group has a single loss that its one repair can rebuild.
  sender.OnNetWorkQuality(100, 20);  // level 50: m = 1, move = 2
  auto receiver = MakeReceiver(false);
  std::vector<std::string> lost;
  for (uint16_t seq = 1000; seq < 1040; ++seq) {
    // The payload sizes vary from 60 to 66 bytes, so the packets in a group differ in length.
    RtpPacketToSend packet = AudioPacket(seq, 60 + seq % 7);
    auto fec = sender.AddPacketAndGenerateFec(packet);
    // Every fourth packet is lost.
    if (seq % 4 == 1) {
      lost.emplace_back(reinterpret_cast<const char*>(packet.data()), packet.size());
    } else {
      receiver->OnRtpPacket(Received(packet));
    }
    for (const auto& repair : fec) receiver->OnRtpPacket(Received(*repair));
  }
  // The last loss may still wait for its group.
  ASSERT_GE(call_.packets().size(), lost.size() - 1);
  // Each rebuilt packet must equal, byte for byte, one of the lost packets.
  for (const std::string& rebuilt : call_.packets()) {
    EXPECT_NE(std::find(lost.begin(), lost.end(), rebuilt), lost.end());
  }
  // Other SSRCs are ignored.
  const std::string other = fec_test::MediaPacket(0x999, 1, false, 10, 1);
  RtpPacketReceived packet;
  ASSERT_TRUE(packet.Parse(fec_test::Bytes(other), other.size()));
  // No expectation follows; the call only has to return.
  receiver->OnRtpPacket(packet);
}

}  // namespace
}  // namespace vrtc
