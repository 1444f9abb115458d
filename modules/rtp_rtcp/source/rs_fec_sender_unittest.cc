/*
 * Tests RSfecSender's three grouping modes and optimize levels, and the RSfecReceiver that
 * consumes its output. Each sender test feeds frames from MakeFrame through AddPacketsAndEncode,
 * then checks TakeFecPackets, the pending count and the working rates. It parses the RS FEC header
 * with form 0 for mode 0 and form 1 for modes 1 and 2. Receiver tests check which arriving packets
 * reach the coder. The last test joins a sender to a receiver and checks that every rebuilt packet
 * equals a dropped one.
 */
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/reed_solomon/rs_fec_header.h"
#include "modules/rtp_rtcp/source/rs_fec_receiver.h"
#include "modules/rtp_rtcp/source/rs_fec_sender.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/test/fec_test_helpers.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"
#include "rtc_base/monotonic_clock.h"

namespace vrtc {
namespace {

constexpr int kFecPayloadType = 120;
constexpr uint32_t kFecSsrc = 0xFEC0;
constexpr uint32_t kMediaSsrc = 0x1234;

using Frame = std::vector<std::unique_ptr<RtpPacketToSend>>;

// `count` packets of one frame (one RTP timestamp), numbered from `*seq`.
Frame MakeFrame(uint16_t* seq, size_t count, uint32_t timestamp, size_t payload = 300) {
  Frame frame;
  for (size_t i = 0; i < count; ++i) {
    // The third argument is true only for the last packet. Each packet is parsed back from bytes
    // into an RtpPacketToSend built with a null extension map.
    const std::string bytes = fec_test::MediaPacket(kMediaSsrc, (*seq)++, i + 1 == count, payload,
                                                    timestamp, 96, timestamp);
    auto packet = std::make_unique<RtpPacketToSend>(nullptr);
    EXPECT_TRUE(packet->Parse(fec_test::Bytes(bytes), bytes.size()));
    frame.push_back(std::move(packet));
  }
  return frame;
}

// The expected counts below read fec_rate against 255, e.g. rate 26 over 36 packets gives ceil(26
// * 36 / 255) = ceil(3.67) = 4 repair packets.
FecProtectionParams Params(int rate, int burst = 0, float loss = 0) {
  FecProtectionParams params;
  params.fec_rate = rate;
  params.burst_loss_len = burst;
  params.loss = loss;
  return params;
}

class RSfecSenderTest : public ::testing::Test {
 protected:
  std::unique_ptr<RSfecSender> MakeSender(int mode, int level,
                                          const RtpState* state = nullptr) {
    RSfecSender::Settings settings;
    settings.grouping_mode = mode;
    settings.optimize_level = level;
    return std::make_unique<RSfecSender>(kFecPayloadType, kFecSsrc, kMediaSsrc, "", "",
                                         std::vector<RtpExtension>{},
                                         absl::Span<const RtpExtensionSize>(), state, &clock_,
                                         settings);
  }
  // The RS FEC header of a FEC packet.
  static std::unique_ptr<RSFEC::RSFecHeader> Header(const RtpPacketToSend& packet, int form) {
    // The form picks the header layout; a failed parse marks the test failed but the header is
    // still returned.
    auto header = RSFEC::CreateRsFecHeader(form);
    EXPECT_TRUE(header->Parse(packet.payload().data(), packet.payload_size()));
    return header;
  }

  // FirstFecPacketNumbering expects this value as the FEC capture time in milliseconds and as 90 *
  // 500000 ticks in the FEC timestamp.
  rtp_test::SimulatedClock clock_{500000};
  uint16_t seq_ = 65500;  // groups cross the sequence-number wrap
  uint32_t timestamp_ = 3000;
};

TEST_F(RSfecSenderTest, PlainGroupsStartAt36PendingPackets) {
  // Mode 0, level 0: seven frames of 5 leave 35 packets pending with no FEC, and one more packet
  // releases a single group of all 36.
  auto sender = MakeSender(0, 0);
  for (int i = 0; i < 7; ++i) {
    sender->AddPacketsAndEncode(MakeFrame(&seq_, 5, timestamp_ += 3000), Params(52), Params(26),
                                false);
  }
  EXPECT_TRUE(sender->TakeFecPackets().empty());
  EXPECT_EQ(sender->NumPendingForTesting(), 35u);
  sender->AddPacketsAndEncode(MakeFrame(&seq_, 1, timestamp_ += 3000), Params(52), Params(26),
                              false);
  // m = ceil(26 * 36 / 255) = 4.
  auto fec = sender->TakeFecPackets();
  ASSERT_EQ(fec.size(), 4u);
  EXPECT_EQ(sender->NumPendingForTesting(), 0u);
  auto header = Header(*fec[0], 0);
  EXPECT_EQ(header->k, 36);
  EXPECT_EQ(header->m, 4);
  // The first repair packet's index follows the k media indices, so it equals k; base_seq is the
  // first protected sequence number.
  EXPECT_EQ(header->index, 36);
  EXPECT_EQ(header->base_seq, 65500);
  // At most 50 per group.
  sender->AddPacketsAndEncode(MakeFrame(&seq_, 60, timestamp_ += 3000), Params(52), Params(26),
                              false);
  fec = sender->TakeFecPackets();
  ASSERT_FALSE(fec.empty());
  EXPECT_EQ(Header(*fec[0], 0)->k, 50);
  // Of the 60 new packets, 50 form the capped group and 10 wait.
  EXPECT_EQ(sender->NumPendingForTesting(), 10u);
}

TEST_F(RSfecSenderTest, FirstFecPacketNumbering) {
  // At level 1 one frame of 5 already forms a group, and rate 51 gives ceil(51 * 5 / 255) = 1
  // repair packet.
  auto sender = MakeSender(0, 1);
  sender->AddPacketsAndEncode(MakeFrame(&seq_, 5, timestamp_), Params(51), Params(51), false);
  auto fec = sender->TakeFecPackets();
  ASSERT_EQ(fec.size(), 1u);
  // With no RtpState, numbering starts at 0 and the timestamp is 1000 plus 90 ticks per clock
  // millisecond.
  EXPECT_EQ(fec[0]->SequenceNumber(), 0);
  EXPECT_EQ(fec[0]->Timestamp(), 1000u + 90u * 500000u);
  EXPECT_EQ(fec[0]->Ssrc(), kFecSsrc);
  EXPECT_EQ(fec[0]->PayloadType(), kFecPayloadType);
  EXPECT_FALSE(fec[0]->Marker());
  EXPECT_EQ(fec[0]->packet_type(), RtpPacketToSend::Type::kVideoForwardErrorCorrection);
  EXPECT_EQ(fec[0]->capture_time_ms(), 500000);
  EXPECT_EQ(sender->GetFecHeaderLength(*fec[0]), 6u + 1u);
  // A media-SSRC packet is not a FEC packet, so its header length is 0.
  EXPECT_EQ(sender->GetFecHeaderLength(*MakeFrame(&seq_, 1, 0)[0]), 0u);

  // A saved state replaces both the first sequence number and the 1000 base; the clock part stays
  // the same.
  RtpState state;
  state.sequence_number = 777;
  state.start_timestamp = 5;
  auto restored = MakeSender(0, 1, &state);
  restored->AddPacketsAndEncode(MakeFrame(&seq_, 5, timestamp_), Params(51), Params(51), false);
  fec = restored->TakeFecPackets();
  ASSERT_EQ(fec.size(), 1u);
  EXPECT_EQ(fec[0]->SequenceNumber(), 777);
  EXPECT_EQ(fec[0]->Timestamp(), 5u + 90u * 500000u);
}

TEST_F(RSfecSenderTest, RepairCountAndRateZero) {
  struct Case {
    int key_rate, delta_rate;
    bool key;
    size_t packets;
    size_t expected;
  } cases[] = {
      {52, 26, false, 20, 3},   // ceil(26 * 20 / 255)
      {52, 0, false, 20, 0},    // rate 0: nothing
      {0, 26, true, 20, 0},     // key frame takes the key rate
      {255, 0, true, 20, 20},
      {1, 1, false, 20, 1},     // never below 1 when the rate is not 0
  };
  for (const Case& c : cases) {
    // Level 2 on a fresh sender: one 20-packet frame is grouped at once, so nothing is left
    // pending. In the key-frame case with rate 255, 255 * 20 / 255 = 20, and the delta rate of 0
    // is ignored.
    auto sender = MakeSender(0, 2);
    sender->AddPacketsAndEncode(MakeFrame(&seq_, c.packets, timestamp_ += 3000),
                                Params(c.key_rate), Params(c.delta_rate), c.key);
    EXPECT_EQ(sender->TakeFecPackets().size(), c.expected) << c.delta_rate << " " << c.key;
    EXPECT_EQ(sender->NumPendingForTesting(), 0u);
  }
}

TEST_F(RSfecSenderTest, HighLevelGroupsEndAtAFrameBoundary) {
  // Level 2 ends a group only at a frame boundary. Burst 10 wants 10 packets but only 8 are
  // pending. With burst 3, 12 are pending, and the first boundary at or after 5 is at 8, so the
  // third frame's 4 stay.
  auto sender = MakeSender(0, 2);
  // A long burst asks for groups of 10: two frames of 4 wait.
  sender->AddPacketsAndEncode(MakeFrame(&seq_, 4, timestamp_ += 3000), Params(52, 10),
                              Params(26, 10), false);
  sender->AddPacketsAndEncode(MakeFrame(&seq_, 4, timestamp_ += 3000), Params(52, 10),
                              Params(26, 10), false);
  EXPECT_TRUE(sender->TakeFecPackets().empty());
  // Burst 3: at least 5 packets, ending at the first boundary after that.
  sender->AddPacketsAndEncode(MakeFrame(&seq_, 4, timestamp_ += 3000), Params(52, 3),
                              Params(26, 3), false);
  auto fec = sender->TakeFecPackets();
  ASSERT_FALSE(fec.empty());
  EXPECT_EQ(Header(*fec[0], 0)->k, 8);
  EXPECT_EQ(sender->NumPendingForTesting(), 4u);
}

TEST_F(RSfecSenderTest, BurstWindowMovesAndLowersTheRate) {
  // Mode 1, level 1, burst length 4, one frame of 10.
  auto sender = MakeSender(1, 1);
  sender->AddPacketsAndEncode(MakeFrame(&seq_, 10, timestamp_ += 3000), Params(102, 4),
                              Params(51, 4), false);
  // w = 2 <= 4: the window moves by trunc((1 - 0.24 / 2) * 10) = 8.
  EXPECT_EQ(sender->working_delta_params().fec_rate, 40);
  // Both working rates shrink by the same factor: 51 to 40 and 102 to 80.
  EXPECT_EQ(sender->working_key_params().fec_rate, 80);
  auto fec = sender->TakeFecPackets();
  ASSERT_EQ(fec.size(), 2u);  // ceil(40 * 10 / 255)
  auto header = Header(*fec[0], 1);
  EXPECT_EQ(header->k, 10);
  EXPECT_EQ(header->GetKey(), 0);
  // The window advanced 8 of the 10 packets, so the last two stay pending and are covered again by
  // the next group.
  EXPECT_EQ(sender->NumPendingForTesting(), 2u);
  // The next group overlaps the last two packets.
  sender->AddPacketsAndEncode(MakeFrame(&seq_, 8, timestamp_ += 3000), Params(102, 4),
                              Params(51, 4), false);
  fec = sender->TakeFecPackets();
  ASSERT_FALSE(fec.empty());
  header = Header(*fec[0], 1);
  // The overlapping group carries header key 1 where the first carried 0. Its base_seq is 65508,
  // the first of the two packets kept back.
  EXPECT_EQ(header->GetKey(), 1);
  EXPECT_EQ(header->base_seq, static_cast<uint16_t>(65500 + 8));
  // A long burst: plain groups again.
  auto plain = MakeSender(1, 1);
  plain->AddPacketsAndEncode(MakeFrame(&seq_, 10, timestamp_ += 3000), Params(102, 1),
                             Params(51, 1), false);
  // With burst length 1 the whole frame is consumed and nothing waits.
  EXPECT_EQ(plain->NumPendingForTesting(), 0u);
}

TEST_F(RSfecSenderTest, FrameWindow) {
  // Mode 2 holds whole frames: three frames of 10 produce no FEC.
  auto sender = MakeSender(2, 0);
  for (int i = 0; i < 3; ++i) {
    sender->AddPacketsAndEncode(MakeFrame(&seq_, 10, timestamp_ += 3000), Params(200),
                                Params(100), false);
  }
  EXPECT_TRUE(sender->TakeFecPackets().empty());
  sender->AddPacketsAndEncode(MakeFrame(&seq_, 10, timestamp_ += 3000), Params(200), Params(100),
                              false);
  // K = 0.39: one frame released; N = trunc(10 * 100 / 255) = 3 over 40.
  auto fec = sender->TakeFecPackets();
  // The 3 repair packets cover all 40 pending packets (k = 40), but only the oldest frame leaves,
  // so 30 remain; the working delta rate falls from 100 to 19.
  ASSERT_EQ(fec.size(), 3u);
  EXPECT_EQ(Header(*fec[0], 1)->k, 40);
  EXPECT_EQ(sender->NumPendingForTesting(), 30u);
  EXPECT_EQ(sender->working_delta_params().fec_rate, 19);

  // Heavy loss releases every considered frame.
  auto lossy = MakeSender(2, 0);
  for (int i = 0; i < 4; ++i) {
    lossy->AddPacketsAndEncode(MakeFrame(&seq_, 10, timestamp_ += 3000), Params(200),
                               Params(100, 0, 0.5f), false);
  }
  EXPECT_EQ(lossy->NumPendingForTesting(), 0u);
  // N = trunc(40 * 100 / 255) = 15.
  EXPECT_EQ(lossy->TakeFecPackets().size(), 15u);

  // Rate 0 drops the oldest frame unprotected.
  auto off = MakeSender(2, 0);
  for (int i = 0; i < 4; ++i) {
    off->AddPacketsAndEncode(MakeFrame(&seq_, 10, timestamp_ += 3000), Params(0), Params(0),
                             false);
  }
  // With rate 0 the fourth frame still pushes the oldest out, leaving 30 pending and no FEC.
  EXPECT_EQ(off->NumPendingForTesting(), 30u);
  EXPECT_TRUE(off->TakeFecPackets().empty());
}

TEST_F(RSfecSenderTest, OversizedFrameGroupGoesUnprotected) {
  // One 300-packet frame of 20-byte payloads, then three frames of 2, all at loss 0.5; the large
  // frame is grouped alone and gets no repair packets.
  auto sender = MakeSender(2, 0);
  sender->AddPacketsAndEncode(MakeFrame(&seq_, 300, timestamp_ += 3000, 20), Params(200),
                              Params(100, 0, 0.5f), false);
  for (int i = 0; i < 3; ++i) {
    sender->AddPacketsAndEncode(MakeFrame(&seq_, 2, timestamp_ += 3000, 20), Params(200),
                                Params(100, 0, 0.5f), false);
  }
  // The 300-packet frame is a group of its own, too large for the byte-wide
  // header fields.
  EXPECT_TRUE(sender->TakeFecPackets().empty());
}

class RSfecReceiverTest : public ::testing::Test {
 protected:
  // Form selects the header layout, repost is off, and run_limit 5 caps how many rebuilt packets
  // in a row are kept, as RunLimitDropsTheSixthRebuiltPacket checks.
  RSfecReceiver::Settings Settings(int form) {
    RSfecReceiver::Settings settings;
    settings.header_form = form;
    settings.repost = false;
    settings.run_limit = 5;
    return settings;
  }
  RtpPacketReceived Received(const RtpPacketToSend& packet, bool rebuilt = false) {
    RtpPacketReceived received;
    EXPECT_TRUE(received.Parse(packet.data(), packet.size()));
    // Marks the copy as recovered by FEC, the state of a packet that the receiver's own recovery
    // delivers.
    if (rebuilt) received.set_fec_recovery_marker(RtpPacketReceived::kRecoveredByFec);
    return received;
  }
  rtc::ManualMonotonicClock clock_{1000};
  fec_test::RecordingRecoveredPacketReceiver call_;
  uint16_t seq_ = 100;
};

TEST_F(RSfecReceiverTest, PlainHeadersDoNotTakeRebuiltPacketsBack) {
  // With form 0 a packet marked rebuilt is not stored in the coder, while a normal one is.
  RSfecReceiver receiver(kFecSsrc, kMediaSsrc, &call_, Settings(0), &clock_);
  Frame frame = MakeFrame(&seq_, 3, 1);
  receiver.OnRtpPacket(Received(*frame[0], /*rebuilt=*/true));
  EXPECT_EQ(receiver.coder().NumMediaPacketsForTesting(), 0u);
  receiver.OnRtpPacket(Received(*frame[1]));
  EXPECT_EQ(receiver.coder().NumMediaPacketsForTesting(), 1u);
}

TEST_F(RSfecReceiverTest, RunLimitDropsTheSixthRebuiltPacket) {
  // Form 1 keeps rebuilt packets, but only 5 in a row: the sixth is dropped.
  RSfecReceiver receiver(kFecSsrc, kMediaSsrc, &call_, Settings(1), &clock_);
  Frame frame = MakeFrame(&seq_, 8, 1);
  for (int i = 0; i < 6; ++i) receiver.OnRtpPacket(Received(*frame[i], true));
  EXPECT_EQ(receiver.coder().NumMediaPacketsForTesting(), 5u);
  // A real packet ends the run.
  receiver.OnRtpPacket(Received(*frame[6]));
  receiver.OnRtpPacket(Received(*frame[7], true));
  // The normal packet resets the run, so the next rebuilt packet is stored too: 5 + 1 + 1 = 7.
  EXPECT_EQ(receiver.coder().NumMediaPacketsForTesting(), 7u);
}

TEST_F(RSfecReceiverTest, RebuildsWhatTheSenderProtects) {
  // One fresh sender, receiver and clock per mode; call_ is cleared so results do not carry across
  // modes.
  for (int mode : {0, 1, 2}) {
    RSfecSender::Settings settings;
    settings.grouping_mode = mode;
    settings.optimize_level = 1;
    rtp_test::SimulatedClock clock(1000);
    RSfecSender sender(kFecPayloadType, kFecSsrc, kMediaSsrc, "", "", {}, {}, nullptr, &clock,
                       settings);
    // Modes 1 and 2 send form-1 headers because their groups can overlap.
    RSfecReceiver receiver(kFecSsrc, kMediaSsrc, &call_, Settings(mode >= 1 ? 1 : 0), &clock_);
    call_.clear();
    // Recovered packets are fed back into the receiver like newly arrived ones.
    call_.set_redeliver([&](const RtpPacketReceived& p) { receiver.OnRtpPacket(p); });
    std::vector<std::string> lost;
    for (int f = 0; f < 12; ++f) {
      // Payloads grow by 10 bytes per frame, so groups mix packet lengths; timestamps step by
      // 9000.
      Frame frame = MakeFrame(&seq_, 5, 9000 * f + 1, 100 + 10 * f);
      // Burst length 1 with delta rate 128 on every frame; key rate 255 is unused as no frame is a
      // key frame.
      sender.AddPacketsAndEncode(frame, Params(255, 1), Params(128, 1), false);
      // The second packet of every fourth frame is lost: one loss in every
      // group of every mode.
      for (size_t i = 0; i < frame.size(); ++i) {
        if (i == 1 && f % 4 == 0) {
          // Lost packets are kept as raw bytes for the byte-for-byte check below.
          lost.emplace_back(reinterpret_cast<const char*>(frame[i]->data()), frame[i]->size());
        } else {
          receiver.OnRtpPacket(Received(*frame[i]));
        }
      }
      // Each frame's FEC packets arrive after its media, matching the order the sender produces
      // them.
      for (auto& fec : sender.TakeFecPackets()) receiver.OnRtpPacket(Received(*fec));
    }
    // Frames still held by the sender's window are not protected yet.
    ASSERT_GE(call_.packets().size(), 2u) << mode;
    for (const std::string& rebuilt : call_.packets()) {
      // Each delivered packet must equal one of the dropped ones exactly.
      EXPECT_NE(std::find(lost.begin(), lost.end(), rebuilt), lost.end()) << mode;
    }
    // The callback captures receiver by reference, and receiver is destroyed at the end of this
    // iteration, so the callback is cleared first.
    call_.set_redeliver(nullptr);
  }
}

}  // namespace
}  // namespace vrtc
