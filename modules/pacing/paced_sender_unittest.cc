/*
 * Runs a PacedSender with no process thread on a simulated clock, and calls Process directly.
 * Checks the process schedule while paused, running and probing, the cluster tag on probe packets,
 * and order and rates within one stream.
 */
#include "modules/pacing/paced_sender.h"

#include <stdint.h>

#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "modules/pacing/test/global_config_for_test.h"
#include "modules/pacing/test/pacing_test_helpers.h"
#include "modules/pacing/test/recording_packet_router.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"

namespace vrtc {
namespace {

using Type = RtpPacketToSend::Type;
using pacing_test::MakePacket;

class PacedSenderTest : public ::testing::Test {
 protected:
  PacedSenderTest()
      : clock_(100000),
        global_(pacing_test::GlobalConfigWith({})),
        pacer_(&clock_, &router_, nullptr, nullptr, nullptr, global_.get()) {
    pacer_.SetPacingRates(DataRate::KilobitsPerSec(1000), DataRate::Zero());
  }

  rtp_test::SimulatedClock clock_;
  std::unique_ptr<VexoGlobalConfig> global_;
  pacing_test::RecordingPacketRouter router_;
  PacedSender pacer_;
};

TEST_F(PacedSenderTest, ProcessScheduleFollowsPauseAndTheFixedInterval) {
  struct Step {
    bool paused;
    int64_t since_last_process_ms;
    int64_t expected_ms;
  };
  // Each step gives the expected wait: paused 200 ms → 500−200 = 300; running 7 ms → 0 (clamped);
  // running 2 ms → 3; paused 600 ms → 0.
  const Step steps[] = {{true, 200, 300}, {false, 7, 0}, {false, 2, 3}, {true, 600, 0}};
  for (const Step& step : steps) {
    // A pass resets the time since the last process, so each step measures only its own advance.
    pacer_.Process();
    if (step.paused) {
      pacer_.Pause();
    } else {
      pacer_.Resume();
    }
    clock_.AdvanceMs(step.since_last_process_ms);
    EXPECT_EQ(pacer_.TimeUntilNextProcess(), step.expected_ms)
        << (step.paused ? "paused, " : "running, ") << step.since_last_process_ms << " ms";
  }
}

TEST_F(PacedSenderTest, DueProbeAsksForProcessingAtOnce) {
  pacer_.Process();
  // No cluster exists yet, so the wait is the full 5 ms interval.
  EXPECT_EQ(pacer_.TimeUntilNextProcess(), 5);
  pacer_.CreateProbeCluster(DataRate::KilobitsPerSec(1000), 1);
  std::vector<std::unique_ptr<RtpPacketToSend>> packets;
  packets.push_back(MakePacket(1, 1, Type::kVideo, 1000));
  pacer_.EnqueuePackets(std::move(packets));
  // The 1000-byte packet is large enough to start the waiting cluster, so its probe is due at
  // once.
  EXPECT_EQ(pacer_.TimeUntilNextProcess(), 0);
  pacer_.Process();
  ASSERT_EQ(router_.sent_count(), 1u);
  EXPECT_EQ(router_.sent()[0].info.probe_cluster_id, 1);
  // 1000 bytes at 1 Mbit/s: the next probe is 8 ms after this one.
  EXPECT_EQ(pacer_.TimeUntilNextProcess(), 8);
}

TEST_F(PacedSenderTest, EnqueuedPacketsOfOneStreamKeepTheirOrder) {
  pacer_.EnqueuePackets({});
  EXPECT_EQ(pacer_.QueueSizeData(), DataSize::Zero());
  std::vector<std::unique_ptr<RtpPacketToSend>> packets;
  for (uint16_t seq : {7, 8, 9}) packets.push_back(MakePacket(1, seq, Type::kVideo, 100));
  pacer_.EnqueuePackets(std::move(packets));
  // Three 100-byte packets count as 300 bytes.
  EXPECT_EQ(pacer_.QueueSizeData(), DataSize::Bytes(300));
  // 5 ms at 1000 kbps gives 625 bytes of budget, enough for all 300 bytes in one pass.
  clock_.AdvanceMs(5);
  pacer_.Process();
  const auto sent = router_.sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].sequence_number, 7);
  EXPECT_EQ(sent[1].sequence_number, 8);
  EXPECT_EQ(sent[2].sequence_number, 9);
  // The clock has not moved since the pass, so now is the send time.
  EXPECT_EQ(pacer_.FirstSentPacketTime(), clock_.Now());
  clock_.AdvanceMs(10);
  int64_t total_bps = 0;
  int64_t padding_bps = 0;
  pacer_.GetSendRates(&total_bps, &padding_bps);
  EXPECT_GT(total_bps, 0);
  EXPECT_EQ(padding_bps, 0);
}

}  // namespace
}  // namespace vrtc
