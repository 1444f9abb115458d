/*
 * Checks the rate and feedback functions on hand-traced numbers, each case reading an exact value
 * off one path through the code. The split cases count controller calls and check the encoder
 * target and the protection remainder. The limit, bandwidth-state and stability cases sit on each
 * boundary and just past it. The feedback case mixes a media and an RTX SSRC to show which packets
 * are acknowledged, re-sent and masked.
 */
#include "call/rtp_video_sender_rates.h"

#include <vector>

#include "gtest/gtest.h"

namespace vrtc {
namespace {

TEST(RtpVideoSenderRatesTest, SplitsTheTargetBetweenEncoderAndProtection) {
  struct Case {
    const char* name;
    uint32_t controller_bps;
    bool fec_allowed;
    uint32_t packetization_bps;
    uint32_t encoder_bps;
    uint32_t protection_bps;
  };
  // With FEC allowed, protection is 1,000,000 less the controller's 900,000. Without FEC, the
  // controller's 500,000 is ignored and the whole payload rate goes to the encoder.
  const Case cases[] = {
      {"controller share less packetization", 900000, true, 50000, 850000, 100000},
      // Only half the encoder target goes to packetization overhead.
      {"packetization capped at half", 900000, true, 600000, 450000, 100000},
      {"FEC not allowed: payload rate", 500000, false, 0, 1000000, 0},
  };
  for (const Case& c : cases) {
    VideoBitrateSplitInput in;
    in.target_bps = 1000000;
    in.fec_allowed = c.fec_allowed;
    in.packetization_overhead_bps = c.packetization_bps;
    // The controller must be asked exactly once per split, including when FEC is not allowed.
    int controller_calls = 0;
    in.fec_controller = [&](uint32_t payload_bps) {
      ++controller_calls;
      EXPECT_EQ(payload_bps, 1000000u);
      return c.controller_bps;
    };
    const VideoBitrateSplit split = SplitVideoBitrate(in);
    EXPECT_EQ(controller_calls, 1) << c.name;
    EXPECT_EQ(split.encoder_target_bps, c.encoder_bps) << c.name;
    EXPECT_EQ(split.protection_bps, c.protection_bps) << c.name;
  }
}

TEST(RtpVideoSenderRatesTest, OverheadIsTakenFromThePayloadWithTheTrial) {
  VideoBitrateSplitInput in;
  in.target_bps = 1000000;
  in.send_side_bwe_with_overhead = true;
  // 40 transport bytes on a 1200-byte maximum make 1240-byte packets, each with 60 bytes of
  // overhead.
  in.transport_overhead_bytes = 40;
  in.rtp_overhead_bytes = 20;
  in.max_packet_size_bytes = 1200;
  in.fec_controller = [](uint32_t payload_bps) { return payload_bps; };
  const VideoBitrateSplit split = SplitVideoBitrate(in);
  // 1,000,000 / (8 * 1240) -> 101 packets/s; 101 * 60 * 8 = 48,480.
  EXPECT_EQ(PacketOverheadRateBps(1000000, 1240, 60), 48480u);
  EXPECT_EQ(split.payload_bps, 1000000u - 48480u);
  // The encoder's 951,520 bps in 1220-byte packets is 98 packets/s, or 47,040 bps, which is under
  // the 48,480 headroom.
  EXPECT_GT(split.encoder_overhead_bps, 0u);
  // The remaining 1,440 goes to protection, so the three shares add back up to the target.
  EXPECT_EQ(split.encoder_target_bps + split.encoder_overhead_bps + split.protection_bps,
            1000000u);
  // A target below the overhead leaves no payload rather than wrapping.
  in.target_bps = 100;
  EXPECT_EQ(SplitVideoBitrate(in).payload_bps, 0u);
}

TEST(RtpVideoSenderRatesTest, RedundancyLimit) {
  EXPECT_EQ(RedundancyLimitBps(10.0f, 20.0f, 1000000), 2000000u);
  // At 100 percent the limit is gone; at 0 percent nothing is allowed.
  EXPECT_EQ(RedundancyLimitBps(10.0f, 100.0f, 1000000), 4294967295u);
  EXPECT_EQ(RedundancyLimitBps(10.0f, 0.0f, 1000000), 0u);
  // 10 * 99 * 4e9 / 100 does not fit: saturated, not undefined.
  EXPECT_EQ(RedundancyLimitBps(10.0f, 99.0f, 4000000000u), 4294967295u);
}

TEST(RtpVideoSenderRatesTest, LayerBandwidthState) {
  struct Case {
    uint32_t allocated;
    uint8_t bs;
  };
  for (const Case& c : {Case{1600000, 3}, Case{1500000, 3}, Case{1300000, 2}, Case{400000, 1},
                        Case{345000, 1}, Case{300000, 0}, Case{0, 0}}) {
    // 1,500,000 equals the maximum (3) and 1,300,000 passes the 1,200,000 target (2). 345,000
    // equals 1.15 × 300,000 and still gives 1, while 300,000 gives 0.
    EXPECT_EQ(LayerBandwidthState(c.allocated, 1500000, 1200000, 300000, 0.15f), c.bs)
        << c.allocated;
  }
  // An infinite critical rate is never reached.
  EXPECT_EQ(LayerBandwidthState(4000000000u, 4294967295u, 4294967295u, 4000000000u, 1e38f), 0);
}

TEST(RtpVideoSenderRatesTest, LayerBecomesStableAfterPushingForTheReferenceTime) {
  VideoLayerState layer;
  layer.OnAllocation(true, 1000);
  EXPECT_TRUE(layer.pushing);
  EXPECT_FALSE(layer.UpdateStability(4000, 3000));  // exactly 3 s: not yet
  EXPECT_TRUE(layer.UpdateStability(4001, 3000));
  EXPECT_FALSE(layer.UpdateStability(5000, 3000));  // reported once
  EXPECT_TRUE(layer.stable);
  // Rate gone: neither pushing nor stable at once; the push start stays.
  layer.OnAllocation(false, 6000);
  EXPECT_FALSE(layer.pushing);
  EXPECT_FALSE(layer.stable);
  EXPECT_EQ(layer.push_start_ms, 1000);
  // Back: a new push; stable again only 3 s later.
  layer.OnAllocation(true, 7000);
  layer.OnAllocation(true, 8000);  // still pushing: start kept
  EXPECT_EQ(layer.push_start_ms, 7000);
  EXPECT_FALSE(layer.UpdateStability(9000, 3000));
  EXPECT_TRUE(layer.UpdateStability(10001, 3000));
}

// Every packet has a send time; received ones arrive 50 ms later and lost ones carry -1.
PacketFeedback Feedback(uint32_t ssrc, uint16_t seq, bool received) {
  PacketFeedback packet;
  packet.ssrc = ssrc;
  packet.rtp_sequence_number = seq;
  packet.send_time_ms = 100;
  packet.arrival_time_ms = received ? 150 : -1;
  return packet;
}

TEST(RtpVideoSenderRatesTest, FeedbackAcknowledgesAndResendsOnlyTrailingLosses) {
  constexpr uint32_t kMedia = 1111;
  constexpr uint32_t kRtx = 2222;
  const std::vector<PacketFeedback> feedback = {
      Feedback(kMedia, 10, false), Feedback(kMedia, 11, true), Feedback(kMedia, 12, false),
      Feedback(kRtx, 500, true), Feedback(kRtx, 501, false)};
  // Only 1111 is media, so the RTX packets are never acknowledged, re-sent or masked. Packet 10 is
  // not re-sent early because 11 arrived after it.
  VideoFeedbackActions actions = ClassifyPacketFeedback(feedback, {kMedia}, true);
  EXPECT_EQ(actions.acknowledged.at(kMedia), std::vector<uint16_t>{11});
  EXPECT_EQ(actions.acknowledged.count(kRtx), 0u);
  EXPECT_EQ(actions.early_retransmissions.at(kMedia), std::vector<uint16_t>{12});
  EXPECT_EQ(actions.early_retransmissions.count(kRtx), 0u);
  EXPECT_EQ(actions.loss_mask, (std::vector<bool>{true, false, true}));

  // Without early loss detection, the same vector yields only acknowledgements and a mask.
  actions = ClassifyPacketFeedback(feedback, {kMedia}, false);
  EXPECT_TRUE(actions.early_retransmissions.empty());
}

}  // namespace
}  // namespace vrtc
