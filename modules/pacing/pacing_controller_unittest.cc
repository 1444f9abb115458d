/*
 * Tests the pacer end to end through a simulated clock and a recording sender, and tests
 * BitrateProber and IntervalBudget on their own. Each fixture test builds a PacingController with
 * Make, sets rates, enqueues packets with Enqueue, advances clock_ and calls ProcessPackets. It
 * then checks what the sender recorded. Field trials come from fixed key-value views such as
 * kNoDrain, and global switches come from GlobalConfigWith maps. seq_ gives every packet enqueued
 * in a test a new sequence number.
 */
#include "modules/pacing/pacing_controller.h"

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/pacing/bitrate_prober.h"
#include "modules/pacing/interval_budget.h"
#include "modules/pacing/test/global_config_for_test.h"
#include "modules/pacing/test/pacing_test_helpers.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using Type = RtpPacketToSend::Type;
using pacing_test::FixedTrials;
using pacing_test::GlobalConfigWith;
using pacing_test::MakePacket;
using pacing_test::RecordingPacketSender;

const FixedTrials kNoTrials{};
// Turns queue draining off. With it off, a zero pacing rate keeps media queued instead of raising
// the rate to meet a queue time limit, so the probing tests see only what the prober sends.
const FixedTrials kNoDrain{{"VRTC-Pacer-DrainQueue", "Disabled"}};

class PacingControllerTest : public ::testing::Test {
 protected:
  // Starts with an empty global config, which the tests treat as the defaults, where every packet
  // type is paced.
  PacingControllerTest() : clock_(100000), global_(GlobalConfigWith({})) {}

  // Each call builds a new pacer on the shared clock_ and sender_. Tests that loop over cases must
  // therefore clear sender_ themselves, and a null global falls back to the fixture's one.
  std::unique_ptr<PacingController> Make(const VrtcKeyValueConfig* trials = &kNoTrials,
                                         const VexoGlobalConfig* global = nullptr) {
    return std::make_unique<PacingController>(&clock_, &sender_, nullptr, trials,
                                              global ? global : global_.get());
  }
  void Enqueue(PacingController* pacer, uint32_t ssrc, Type type, size_t payload,
               uint8_t simulcast_index = 0) {
    // Takes the sequence number from the fixture counter, so packets stay distinct even across
    // streams.
    auto packet = MakePacket(ssrc, seq_++, type, payload);
    // The simulcast index changes priority: layer 0 video maps to 4 and higher layers to 5, as the
    // table below expects.
    packet->set_simulcast_index(simulcast_index);
    pacer->EnqueuePacket(std::move(packet));
  }
  // Lists SSRCs in the order the sender saw them, which is how tests check sending order.
  std::vector<uint32_t> SentSsrcs() const {
    std::vector<uint32_t> ssrcs;
    for (const auto& sent : sender_.sent()) ssrcs.push_back(sent.ssrc);
    return ssrcs;
  }

  rtp_test::SimulatedClock clock_;
  std::unique_ptr<VexoGlobalConfig> global_;
  RecordingPacketSender sender_;
  uint16_t seq_ = 0;
};

TEST(PacingPriorityTest, TypesMapToTheirQueuePriorities) {
  struct Case {
    Type type;
    uint8_t simulcast_index;
    int priority;
  };
  // A lower number is more urgent. FEC follows its media's simulcast rule, and a type value
  // outside those listed falls to the lowest priority, 7.
  const Case cases[] = {
      {Type::kAudioRetransmission, 0, 1},
      {Type::kAudio, 0, 2},
      {Type::kAudioForwardErrorCorrection, 0, 2},
      {Type::kVideoRetransmission, 0, 3},
      {Type::kVideo, 0, 4},
      {Type::kVideo, 1, 5},
      {Type::kVideoForwardErrorCorrection, 0, 4},
      {Type::kVideoForwardErrorCorrection, 2, 5},
      {Type::kPadding, 0, 6},
      {static_cast<Type>(9), 0, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PacingController::PriorityForType(c.type, c.simulcast_index), c.priority)
        << "type " << static_cast<int>(c.type) << " simulcast " << int{c.simulcast_index};
  }
}

TEST_F(PacingControllerTest, PacketsLeaveInPriorityOrder) {
  auto pacer = Make();
  // 10 Mbit/s over 5 ms is 6250 bytes, enough for all five 100-byte packets in one pass, so only
  // priority decides the order.
  pacer->SetPacingRates(DataRate::KilobitsPerSec(10000), DataRate::Zero());
  // Queued from the least to the most urgent, one stream each.
  Enqueue(pacer.get(), 6, Type::kVideo, 100, /*simulcast_index=*/1);
  Enqueue(pacer.get(), 5, Type::kVideo, 100, /*simulcast_index=*/0);
  Enqueue(pacer.get(), 4, Type::kVideoRetransmission, 100);
  Enqueue(pacer.get(), 3, Type::kAudio, 100);
  Enqueue(pacer.get(), 2, Type::kAudioRetransmission, 100);
  clock_.AdvanceMs(5);
  pacer->ProcessPackets();
  // Audio retransmission (1), audio (2), video retransmission (3), layer-0 video (4), then layer-1
  // video (5).
  EXPECT_EQ(SentSsrcs(), (std::vector<uint32_t>{2, 3, 4, 5, 6}));
}

// The window is full, with 1000 of 1000 bytes outstanding, so every paced packet is held back. The
// switches decide which types get past it.
TEST_F(PacingControllerTest, GlobalSwitchesDecideWhatTheCongestionWindowHoldsBack) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> answers;
    std::vector<uint32_t> sent;  // of audio (1) and video (2)
  };
  const Case cases[] = {
      {"defaults: everything paced", {}, {}},
      {"audio not paced", {{"pacing_audio_packet", "false"}}, {1}},
      {"nothing paced", {{"pacing_rtp_packet", "false"}}, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case shares sender_, so earlier cases' sends must be cleared.
    sender_.Clear();
    auto global = GlobalConfigWith(c.answers);
    auto pacer = Make(&kNoTrials, global.get());
    pacer->SetPacingRates(DataRate::KilobitsPerSec(10000), DataRate::Zero());
    pacer->SetCongestionWindow(DataSize::Bytes(1000));
    pacer->UpdateOutstandingData(DataSize::Bytes(1000));
    Enqueue(pacer.get(), 1, Type::kAudio, 100);
    Enqueue(pacer.get(), 2, Type::kVideo, 100);
    clock_.AdvanceMs(5);
    pacer->ProcessPackets();
    EXPECT_EQ(SentSsrcs(), c.sent);
  }
}

TEST_F(PacingControllerTest, AudioUsesTheBudgetLikeVideoByDefault) {
  auto pacer = Make(&kNoDrain);
  // A zero rate with draining off leaves no budget, and audio gets no exemption from that.
  pacer->SetPacingRates(DataRate::Zero(), DataRate::Zero());
  Enqueue(pacer.get(), 1, Type::kAudio, 100);
  clock_.AdvanceMs(5);
  pacer->ProcessPackets();
  EXPECT_TRUE(sender_.sent().empty()) << "no budget, no audio";
}

TEST_F(PacingControllerTest, LongGapRefillsOnly30MsAndWarns) {
  auto pacer = Make();
  pacer->SetPacingRates(DataRate::KilobitsPerSec(800), DataRate::Zero());
  clock_.AdvanceMs(5000);
  for (int i = 0; i < 10; ++i) Enqueue(pacer.get(), 1, Type::kVideo, 1000);
  test::ScopedLogCapture log(rtc::LS_WARNING);
  pacer->ProcessPackets();
  // The log reports a 2000 ms limit, yet only three 1000-byte packets leave, which is 30 ms of
  // budget.
  EXPECT_TRUE(log.Contains("Elapsed time (5000 ms) longer than expected, limiting to 2000"));
  // 30 ms at 800 kbps is 3000 bytes.
  EXPECT_EQ(sender_.sent().size(), 3u);
}

TEST_F(PacingControllerTest, CongestedSendsOnlyOneByteKeepAlivesEvery500Ms) {
  auto pacer = Make();
  pacer->SetPacingRates(DataRate::KilobitsPerSec(800), DataRate::Zero());
  pacer->SetCongestionWindow(DataSize::Bytes(1000));
  pacer->UpdateOutstandingData(DataSize::Bytes(1000));
  clock_.AdvanceMs(600);
  // At 600 ms nothing goes out, not even a keep-alive, because no packet was ever enqueued.
  pacer->ProcessPackets();
  EXPECT_TRUE(sender_.padding_requests().empty()) << "nothing was ever enqueued";

  Enqueue(pacer.get(), 1, Type::kVideo, 500);
  std::vector<int64_t> keep_alive_times;
  // t counts milliseconds since the pacer was made, so the expected keep-alive times read
  // directly: 605, then every 500 ms.
  for (int64_t t = 605; t <= 2600; t += 5) {
    clock_.AdvanceMs(5);
    const size_t before = sender_.sent().size();
    pacer->ProcessPackets();
    if (sender_.sent().size() > before) keep_alive_times.push_back(t);
  }
  EXPECT_EQ(keep_alive_times, (std::vector<int64_t>{605, 1105, 1605, 2105}));
  for (const auto& sent : sender_.sent()) {
    EXPECT_EQ(sent.type, Type::kPadding);
    EXPECT_EQ(sent.size, 1u);
    // Keep-alives carry an empty PacedPacketInfo, with no probe cluster.
    EXPECT_EQ(sent.info, PacedPacketInfo());
  }
  EXPECT_EQ(pacer->QueueSizeData(), DataSize::Bytes(500)) << "the media stays queued";
}

TEST_F(PacingControllerTest, PausedSendsOnlyKeepAlivesAndLogsTheChange) {
  auto pacer = Make();
  pacer->SetPacingRates(DataRate::KilobitsPerSec(800), DataRate::Zero());
  Enqueue(pacer.get(), 1, Type::kVideo, 500);
  test::ScopedLogCapture log(rtc::LS_INFO);
  pacer->Pause();
  // The second Pause changes nothing, so the message is logged once.
  pacer->Pause();
  EXPECT_EQ(log.Count("PacedSender paused."), 1u);
  clock_.AdvanceMs(500);
  // After 500 ms paused, one padding keep-alive goes out and the 500-byte video stays queued.
  pacer->ProcessPackets();
  ASSERT_EQ(sender_.sent().size(), 1u);
  EXPECT_EQ(sender_.sent()[0].type, Type::kPadding);
  pacer->Resume();
  EXPECT_TRUE(log.Contains("PacedSender resumed."));
  clock_.AdvanceMs(5);
  // 5 ms after Resume, the queued video leaves as the second send.
  pacer->ProcessPackets();
  ASSERT_EQ(sender_.sent().size(), 2u);
  EXPECT_EQ(sender_.sent()[1].ssrc, 1u);
}

TEST_F(PacingControllerTest, PaddingFillsThePaddingRateOnlyAfterMediaWasEnqueued) {
  auto pacer = Make();
  pacer->SetPacingRates(DataRate::KilobitsPerSec(800), DataRate::KilobitsPerSec(160));
  clock_.AdvanceMs(5);
  pacer->ProcessPackets();
  // The padding rate alone requests no padding while nothing has been enqueued.
  EXPECT_TRUE(sender_.padding_requests().empty());
  Enqueue(pacer.get(), 1, Type::kVideo, 10);
  clock_.AdvanceMs(5);
  pacer->ProcessPackets();
  // 5 ms at 160 kbps is 100 bytes of padding budget; the media packet used 10.
  ASSERT_FALSE(sender_.padding_requests().empty());
  EXPECT_EQ(sender_.padding_requests()[0], 90);
}

TEST_F(PacingControllerTest, LargeQueueIsDrainedWithinTheQueueTimeLimit) {
  auto pacer = Make();
  pacer->SetPacingRates(DataRate::Zero(), DataRate::Zero());
  // A zero rate but a 2000 ms queue limit makes the pacer raise its media rate so that the queue
  // empties in time.
  pacer->SetQueueTimeLimit(TimeDelta::Millis(2000));
  pacer->ProcessPackets();
  // Four SSRCs, 1 to 4, so the 100 packets spread over several streams.
  for (int i = 0; i < 100; ++i) Enqueue(pacer.get(), 1 + i % 4, Type::kVideo, 1000);
  clock_.AdvanceMs(1500);
  pacer->ProcessPackets();
  // 100,000 bytes in the 500 ms left: at least 1.6 Mbit/s.
  EXPECT_GE(pacer->media_budget_kbps(), 1600);
  EXPECT_GE(sender_.sent().size(), 6u);  // 30 ms of budget at 1.6 Mbit/s
}

TEST_F(PacingControllerTest, WithoutDrainingTheQueueWaitsAndTheChoiceIsLogged) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  auto pacer = Make(&kNoDrain);
  // The warning is logged when the pacer is constructed, not on first use.
  EXPECT_TRUE(log.Contains("Pacer queues will not be drained,pushback experiment must be enabled."));
  pacer->SetPacingRates(DataRate::Zero(), DataRate::Zero());
  for (int i = 0; i < 100; ++i) Enqueue(pacer.get(), 1, Type::kVideo, 1000);
  clock_.AdvanceMs(1500);
  pacer->ProcessPackets();
  EXPECT_TRUE(sender_.sent().empty());
  EXPECT_EQ(pacer->ExpectedQueueTime(), TimeDelta::Zero()) << "no rate: no estimate";
}

TEST(BitrateProberTest, ClusterSizesAtOneMegabit) {
  BitrateProber prober(kNoTrials);
  EXPECT_EQ(prober.state(), BitrateProber::ProbingState::kInactive);
  // 1875 bytes is what 1 Mbit/s carries in 15 ms, and 250 bytes is what it carries in 2 ms.
  prober.CreateProbeCluster(1000000, 0, 1);
  const PacedPacketInfo info = prober.CurrentCluster();
  EXPECT_EQ(info.probe_cluster_min_bytes, 1875);
  EXPECT_EQ(info.probe_cluster_min_probes, 5);
  EXPECT_EQ(prober.RecommendedMinProbeSize(), 250u);
}

TEST(BitrateProberTest, OnlyAPacketOfAtLeast200BytesStartsProbing) {
  struct Case {
    size_t payload;
    bool probing;
  };
  // 199 bytes leaves the prober waiting, while 200 bytes starts probing.
  for (const Case& c : {Case{199, false}, Case{200, true}}) {
    BitrateProber prober(kNoTrials);
    prober.CreateProbeCluster(1000000, 0, 1);
    prober.OnIncomingPacket(c.payload);
    EXPECT_EQ(prober.IsProbing(), c.probing) << c.payload << " bytes";
  }
}

TEST(BitrateProberTest, UnfinishedClusterIsDroppedAfter5000Ms) {
  BitrateProber prober(kNoTrials);
  prober.CreateProbeCluster(1000000, 1000, 1);
  // Exactly 5000 ms old is not yet a timeout.
  prober.CreateProbeCluster(1000000, 6000, 2);  // 5000 ms: still waiting
  EXPECT_EQ(prober.cluster_count(), 2u);
  prober.CreateProbeCluster(1000000, 6001, 3);  // the first is 5001 ms old
  EXPECT_EQ(prober.cluster_count(), 2u);
  // The dropped cluster counts as failed but stays in the requested total of 3.
  EXPECT_EQ(prober.total_clusters_failed(), 1);
  EXPECT_EQ(prober.total_clusters_requested(), 3);
  EXPECT_EQ(prober.CurrentCluster().probe_cluster_id, 2);
}

TEST(BitrateProberTest, ProbesAreSpacedByTheClusterRateAndTheClusterEnds) {
  BitrateProber prober(kNoTrials);
  prober.CreateProbeCluster(1000000, 0, 1);
  prober.OnIncomingPacket(1000);
  // The first probe is due at once.
  EXPECT_EQ(prober.TimeUntilNextProbe(0), 0);
  prober.ProbeSent(10, 500);
  // (8000 * 500 + 500000) / 1000000 = 4 ms after the start.
  EXPECT_EQ(prober.TimeUntilNextProbe(10), 4);
  EXPECT_EQ(prober.TimeUntilNextProbe(17), 0) << "3 ms late is still due";
  EXPECT_EQ(prober.TimeUntilNextProbe(18), -1) << "4 ms late is too late";
  // Four more 500-byte probes make five probes and 2500 bytes, meeting the 5-probe, 1875-byte
  // minimum. The cluster ends and the prober suspends.
  for (int i = 0; i < 4; ++i) prober.ProbeSent(20 + i, 500);
  EXPECT_EQ(prober.state(), BitrateProber::ProbingState::kSuspended);
  prober.CreateProbeCluster(2000000, 30, 2);
  EXPECT_TRUE(prober.IsProbing()) << "a new cluster resumes a suspended prober";
}

TEST_F(PacingControllerTest, StreamProbeSendsOnlyMediaOverTheBudget) {
  auto pacer = Make(&kNoDrain);
  pacer->SetPacingRates(DataRate::Zero(), DataRate::Zero());
  // Cluster id 0 is treated as a stream probe: the media packet leaves over a zero budget, tagged
  // with cluster 0, and no padding is requested.
  pacer->CreateProbeCluster(DataRate::BitsPerSec(1000000), /*cluster_id=*/0);
  Enqueue(pacer.get(), 1, Type::kVideo, 200);
  clock_.AdvanceMs(5);
  pacer->ProcessPackets();
  ASSERT_EQ(sender_.sent().size(), 1u);
  EXPECT_EQ(sender_.sent()[0].info.probe_cluster_id, 0);
  EXPECT_TRUE(sender_.padding_requests().empty()) << "the stream probe never pads";
  // The cluster rate reaches the padding budget in kbps.
  EXPECT_EQ(pacer->padding_budget_kbps(), 1000);
}

TEST_F(PacingControllerTest, ProbeClusterPadsUpToTheProbeSize) {
  auto pacer = Make(&kNoDrain);
  pacer->SetPacingRates(DataRate::Zero(), DataRate::Zero());
  // A nonzero cluster id pads the 200-byte media up to the 250-byte recommended probe size.
  pacer->CreateProbeCluster(DataRate::BitsPerSec(1000000), /*cluster_id=*/3);
  Enqueue(pacer.get(), 1, Type::kVideo, 200);
  clock_.AdvanceMs(5);
  pacer->ProcessPackets();
  ASSERT_EQ(sender_.padding_requests().size(), 1u);
  EXPECT_EQ(sender_.padding_requests()[0], 50);  // 250 - 200
  ASSERT_EQ(sender_.sent().size(), 2u);
  EXPECT_EQ(sender_.sent()[1].type, Type::kPadding);
  EXPECT_EQ(sender_.sent()[1].info.probe_cluster_id, 3);
  EXPECT_EQ(pacer->TimeUntilNextProbe(), TimeDelta::Millis(2));  // 250 bytes at 1 Mbit/s
}

TEST_F(PacingControllerTest, ProbePassThatSendsNothingIsNotRetriedAtOnce) {
  auto pacer = Make(&kNoDrain);
  // With padding disabled and a zero window below, the probe pass can send nothing.
  sender_.set_padding_enabled(false);
  pacer->CreateProbeCluster(DataRate::BitsPerSec(1000000), 3);
  Enqueue(pacer.get(), 1, Type::kVideo, 200);
  pacer->SetCongestionWindow(DataSize::Zero());  // congested: nothing leaves
  EXPECT_EQ(pacer->TimeUntilNextProbe(), TimeDelta::Zero());
  clock_.AdvanceMs(5);
  pacer->ProcessPackets();
  // After a pass that sent nothing, no next probe time is given, instead of zero, so the pacer
  // does not try again at once.
  EXPECT_EQ(pacer->TimeUntilNextProbe(), absl::nullopt);
}

TEST(IntervalBudgetTest, RefillsCapsAndCarriesOnlyADeficit) {
  // At 800 kbps, 10 ms adds 1000 bytes.
  IntervalBudget budget(800);  // 100 bytes per ms, at most 50000
  budget.IncreaseBudget(10);
  EXPECT_EQ(budget.bytes_remaining(), 1000);
  budget.IncreaseBudget(10);
  EXPECT_EQ(budget.bytes_remaining(), 1000) << "unused budget is lost";
  budget.UseBudget(3000);
  EXPECT_EQ(budget.bytes_remaining(), -2000);
  budget.IncreaseBudget(10);
  EXPECT_EQ(budget.bytes_remaining(), -1000) << "a deficit is paid back";
  // A huge use is floored at minus the window, 50000 bytes.
  budget.UseBudget(100000);
  EXPECT_EQ(budget.bytes_remaining(), -50000);
  budget.set_target_rate_kbps(80);
  // At 80 kbps the window is 5000 bytes, so -50000 clamps to -5000, a ratio of -1.
  EXPECT_EQ(budget.bytes_remaining(), -5000) << "clamped into the new window";
  EXPECT_DOUBLE_EQ(budget.budget_ratio(), -1.0);
}

}  // namespace
}  // namespace vrtc
