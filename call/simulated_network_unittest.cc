/*
 * Checks SimulatedNetwork against hand-computed numbers. The tests cover which loss and burst
 * settings Create accepts and with what messages, the two loss probabilities, arrival spacing set
 * by capacity, and the queue limit. They also cover ordering with and without reordering, where
 * lost packets are reported, the long-run loss and burst length over a million packets, and
 * repeatability for a seed. MakeNetwork fails the test when creation fails, and LossConfig sets
 * only the two loss fields.
 */
#include "call/simulated_network.h"

#include <stdint.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace vrtc {
namespace {

std::unique_ptr<SimulatedNetwork> MakeNetwork(const BuiltInNetworkBehaviorConfig& config,
                                              uint64_t seed = 1) {
  std::string error;
  std::unique_ptr<SimulatedNetwork> network = SimulatedNetwork::Create(config, seed, &error);
  EXPECT_NE(network, nullptr) << error;
  return network;
}

BuiltInNetworkBehaviorConfig LossConfig(int loss_percent, int avg_burst) {
  BuiltInNetworkBehaviorConfig config;
  config.loss_percent = loss_percent;
  config.avg_burst_loss_length = avg_burst;
  return config;
}

TEST(SimulatedNetworkTest, BurstConfigurations) {
  struct Case {
    int loss_percent;
    int avg_burst;
    const char* error;  // null: valid
  };
  // Each error names minimum + 1 from ceil(p / (1 - p)): 10% and 50% need 2, 75% needs 4, 0% needs
  // 1.
  const Case cases[] = {
      {0, -1, nullptr},
      {10, 2, nullptr},
      {10, 1, "For a total packet loss of 10%% then avg_burst_loss_length must be 2 or higher."},
      {50, 1, "For a total packet loss of 50%% then avg_burst_loss_length must be 2 or higher."},
      {50, 2, nullptr},
      {75, 3, "For a total packet loss of 75%% then avg_burst_loss_length must be 4 or higher."},
      {75, 4, nullptr},
      {0, 0, "For a total packet loss of 0%% then avg_burst_loss_length must be 1 or higher."},
      {100, -1, nullptr},
      {100, 5, "For a total packet loss of 100% avg_burst_loss_length must be -1."},
      {-1, -1, "loss_percent must lie between 0 and 100, not -1."},
      {101, -1, "loss_percent must lie between 0 and 100, not 101."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.loss_percent) + "% burst " + std::to_string(c.avg_burst));
    std::string error;
    std::unique_ptr<SimulatedNetwork> network =
        SimulatedNetwork::Create(LossConfig(c.loss_percent, c.avg_burst), 1, &error);
    if (c.error == nullptr) {
      EXPECT_NE(network, nullptr) << error;
    } else {
      EXPECT_EQ(network, nullptr);
      EXPECT_EQ(error, c.error);
    }
  }
}

TEST(SimulatedNetworkTest, LossProbabilities) {
  auto bursty = MakeNetwork(LossConfig(10, 2));
  // Length 2 continues with 1 - 1/2, and start is 0.1 / 0.9 / 2 = 1/18.
  EXPECT_DOUBLE_EQ(bursty->burst_continue_probability(), 0.5);
  EXPECT_DOUBLE_EQ(bursty->burst_start_probability(), 1.0 / 18);
  auto independent = MakeNetwork(LossConfig(10, -1));
  // Independent loss uses the loss rate for both.
  EXPECT_DOUBLE_EQ(independent->burst_continue_probability(), 0.1);
  EXPECT_DOUBLE_EQ(independent->burst_start_probability(), 0.1);
}

TEST(SimulatedNetworkTest, NoLossAndNoCapacityDeliversAtSendTime) {
  auto network = MakeNetwork(LossConfig(0, -1));
  for (int i = 0; i < 1000; ++i) {
    const int64_t send_us = 1000000 + i * 100;
    // Unlimited capacity, no delay and no loss: each packet arrives at its send time on the first
    // poll.
    ASSERT_TRUE(network->AcceptPacket({1200, send_us, static_cast<uint64_t>(i)}));
    if (i == 0) {
      // Until a poll, only the default poll time 5 ms after the send is known.
      EXPECT_EQ(network->NextArrivalTimeUs(), send_us + 5000);
    }
    std::vector<PacketArrivalInfo> arrivals = network->TakeDeliverablePackets(send_us);
    ASSERT_EQ(arrivals.size(), 1u);
    EXPECT_EQ(arrivals[0].receive_time_us, send_us);
    EXPECT_EQ(arrivals[0].packet_id, static_cast<uint64_t>(i));
  }
  // Both queues are empty, so the model is idle.
  EXPECT_EQ(network->NextArrivalTimeUs(), absl::nullopt);
}

// A link of c kbps lets a packet of s bytes go every s * 8 / c ms.
TEST(SimulatedNetworkTest, ArrivalSpacingFollowsCapacity) {
  struct Case {
    int capacity_kbps;
    int64_t size;
    int64_t spacing_us;
  };
  // Worked: 1250 bytes are 10000 bits, 10 ms at 1000 kbps; 500 bytes at 2500 kbps take 1.6 ms; 160
  // bytes at 64 kbps take 20 ms.
  for (const Case& c : {Case{1000, 1250, 10000}, Case{800, 1000, 10000}, Case{2500, 500, 1600},
                        Case{64, 160, 20000}}) {
    SCOPED_TRACE(c.capacity_kbps);
    BuiltInNetworkBehaviorConfig config;
    config.link_capacity_kbps = c.capacity_kbps;
    auto network = MakeNetwork(config);
    for (uint64_t id = 0; id < 20; ++id) ASSERT_TRUE(network->AcceptPacket({c.size, 0, id}));
    std::vector<PacketArrivalInfo> arrivals = network->TakeDeliverablePackets(10000000);
    ASSERT_EQ(arrivals.size(), 20u);
    for (size_t i = 0; i < arrivals.size(); ++i) {
      // All 20 are sent at 0 and leave one after another, so packet i arrives after i + 1
      // transmission times.
      EXPECT_EQ(arrivals[i].receive_time_us, static_cast<int64_t>(i + 1) * c.spacing_us);
    }
  }
}

// The link keeps working between calls: a packet is out once its bits have
// been sent, however the time is sliced.
TEST(SimulatedNetworkTest, PacketLeavesLinkAfterItsTransmissionTime) {
  BuiltInNetworkBehaviorConfig config;
  config.link_capacity_kbps = 1000;
  auto network = MakeNetwork(config);
  ASSERT_TRUE(network->AcceptPacket({1250, 0, 1}));
  for (int64_t t = 1000; t < 10000; t += 1000) {
    // Each slice of 1000 us credits 1000 bits; the packet's 10000 bits are done only at 10000 us.
    EXPECT_TRUE(network->TakeDeliverablePackets(t).empty()) << t;
  }
  std::vector<PacketArrivalInfo> arrivals = network->TakeDeliverablePackets(10000);
  ASSERT_EQ(arrivals.size(), 1u);
  EXPECT_EQ(arrivals[0].receive_time_us, 10000);
}

TEST(SimulatedNetworkTest, QueueLimitRefuses) {
  BuiltInNetworkBehaviorConfig config;
  config.queue_length_packets = 1;
  config.link_capacity_kbps = 8;
  auto network = MakeNetwork(config);
  EXPECT_TRUE(network->AcceptPacket({100, 0, 1}));       // 100 ms on the link
  EXPECT_FALSE(network->AcceptPacket({100, 50000, 2}));  // still waiting
  EXPECT_TRUE(network->AcceptPacket({100, 100000, 3}));  // the first has left
}

TEST(SimulatedNetworkTest, WithoutReorderingArrivalsNeverOvertake) {
  BuiltInNetworkBehaviorConfig config;
  config.queue_delay_ms = 100;
  config.delay_standard_deviation_ms = 50;
  // Sends 1 ms apart against 50 ms of jitter, so many packets would overtake without the
  // hold-back.
  auto network = MakeNetwork(config);
  for (uint64_t id = 0; id < 2000; ++id) {
    ASSERT_TRUE(network->AcceptPacket({100, static_cast<int64_t>(id) * 1000, id}));
  }
  std::vector<PacketArrivalInfo> arrivals = network->TakeDeliverablePackets(100000000);
  ASSERT_EQ(arrivals.size(), 2000u);
  int held_back = 0;
  for (size_t i = 1; i < arrivals.size(); ++i) {
    // Send order is kept: the index equals the id.
    EXPECT_EQ(arrivals[i].packet_id, i);
    EXPECT_GE(arrivals[i].receive_time_us, arrivals[i - 1].receive_time_us);
    held_back += arrivals[i].receive_time_us == arrivals[i - 1].receive_time_us;
  }
  // A packet whose jitter would take it past its predecessor arrives with it.
  EXPECT_GT(held_back, 100);
}

TEST(SimulatedNetworkTest, ReorderingDeliversInArrivalOrder) {
  BuiltInNetworkBehaviorConfig config;
  config.queue_delay_ms = 100;
  config.delay_standard_deviation_ms = 50;
  config.allow_reordering = true;
  auto network = MakeNetwork(config);
  for (uint64_t id = 0; id < 2000; ++id) {
    ASSERT_TRUE(network->AcceptPacket({100, static_cast<int64_t>(id) * 1000, id}));
  }
  std::vector<PacketArrivalInfo> arrivals = network->TakeDeliverablePackets(100000000);
  ASSERT_EQ(arrivals.size(), 2000u);
  int overtaken = 0;
  for (size_t i = 1; i < arrivals.size(); ++i) {
    EXPECT_GE(arrivals[i].receive_time_us, arrivals[i - 1].receive_time_us);
    overtaken += arrivals[i].packet_id < arrivals[i - 1].packet_id;
  }
  // Many of the sends 1 ms apart are overtaken once the 50 ms jitter may reorder them.
  EXPECT_GT(overtaken, 100);
}

// Without reordering the delay queue is in send order, so a packet lost on
// the link is reported only with or after the packet ahead of it.
TEST(SimulatedNetworkTest, LossIsReportedBehindThePacketAhead) {
  BuiltInNetworkBehaviorConfig config = LossConfig(30, -1);
  config.queue_delay_ms = 200;
  config.delay_standard_deviation_ms = 20;
  // Seed 7, 30% independent loss and about 200 ms of delay; with unlimited capacity each packet
  // leaves the link at its send time.
  auto network = MakeNetwork(config, 7);
  std::map<uint64_t, int64_t> reported_at;
  std::vector<uint64_t> lost;
  uint64_t next_expected = 0;
  // Sends one packet per ms for the first second, then keeps polling for another second to drain.
  for (int64_t now = 0; now < 2000000; now += 1000) {
    if (now < 1000000) {
      const uint64_t id = static_cast<uint64_t>(now / 1000);
      ASSERT_TRUE(network->AcceptPacket({200, now, id}));
    }
    for (const PacketArrivalInfo& arrival : network->TakeDeliverablePackets(now)) {
      // Reports, lost or not, come in id order.
      EXPECT_EQ(arrival.packet_id, next_expected++);
      reported_at[arrival.packet_id] = now;
      if (arrival.receive_time_us == PacketArrivalInfo::kNotReceived) {
        lost.push_back(arrival.packet_id);
      }
    }
  }
  ASSERT_EQ(next_expected, 1000u);
  int waited = 0;
  for (uint64_t id : lost) {
    if (id == 0) continue;
    EXPECT_GE(reported_at[id], reported_at[id - 1]);
    // Sent at id ms, it left the link at once but waited for the one ahead.
    waited += reported_at[id] > static_cast<int64_t>(id) * 1000;
  }
  // A lost packet carries -1 but still sits behind its delayed predecessor, so many are reported
  // well after their send time.
  EXPECT_GT(waited, 200);
}

// Gilbert-Elliott over 10^6 seeded packets against the closed form: the
// long-run loss is start / (start + 1 - continue) and the mean burst
// 1 / (1 - continue).
TEST(SimulatedNetworkTest, GilbertElliottMatchesClosedForm) {
  struct Case {
    int loss_percent;
    int avg_burst;
  };
  for (const Case& c : {Case{10, 2}, Case{5, 3}, Case{30, 5}, Case{20, -1}}) {
    SCOPED_TRACE(std::to_string(c.loss_percent) + "% burst " + std::to_string(c.avg_burst));
    auto network = MakeNetwork(LossConfig(c.loss_percent, c.avg_burst), 12345);
    const double p_continue = network->burst_continue_probability();
    const double p_start = network->burst_start_probability();
    // In the independent case both probabilities are 0.2: loss 0.2 / 1.0 and mean burst 1 / 0.8 =
    // 1.25.
    const double expected_loss = p_start / (p_start + 1 - p_continue);
    const double expected_burst = 1 / (1 - p_continue);
    int64_t lost = 0;
    int64_t bursts = 0;
    bool in_burst = false;
    constexpr int kPackets = 1000000;
    for (int i = 0; i < kPackets; ++i) {
      // Unlimited capacity and no delay: each packet is decided and handed out in the same step.
      ASSERT_TRUE(network->AcceptPacket({100, i, static_cast<uint64_t>(i)}));
      for (const PacketArrivalInfo& arrival : network->TakeDeliverablePackets(i)) {
        const bool is_lost = arrival.receive_time_us == PacketArrivalInfo::kNotReceived;
        lost += is_lost;
        // A burst is a run of consecutive losses, counted at its first lost packet.
        bursts += is_lost && !in_burst;
        in_burst = is_lost;
      }
    }
    EXPECT_NEAR(static_cast<double>(lost) / kPackets, expected_loss, 0.005);
    // The constructor's probabilities give back exactly the configured loss in the closed form.
    EXPECT_NEAR(expected_loss, c.loss_percent / 100.0, 1e-12);
    const double mean_burst = static_cast<double>(lost) / bursts;
    // Within 5% of the expected burst length.
    EXPECT_NEAR(mean_burst, expected_burst, 0.05 * expected_burst);
  }
}

TEST(SimulatedNetworkTest, SameSeedSameArrivals) {
  BuiltInNetworkBehaviorConfig config = LossConfig(10, 3);
  config.queue_delay_ms = 40;
  config.delay_standard_deviation_ms = 15;
  config.link_capacity_kbps = 500;
  config.allow_reordering = true;
  auto run = [&](uint64_t seed) {
    auto network = MakeNetwork(config, seed);
    std::vector<std::pair<uint64_t, int64_t>> trace;
    for (int64_t now = 0; now < 3000000; now += 500) {
      // A 700-byte packet every 7 ms needs 11.2 ms at 500 kbps, so the queue grows and capacity,
      // loss, jitter and sorting all take part.
      if (now % 7000 == 0) network->AcceptPacket({700, now, static_cast<uint64_t>(now)});
      for (const PacketArrivalInfo& a : network->TakeDeliverablePackets(now)) {
        trace.emplace_back(a.packet_id, a.receive_time_us);
      }
    }
    return trace;
  };
  EXPECT_EQ(run(3), run(3));
  // A different seed changes the trace.
  EXPECT_NE(run(3), run(4));
}

}  // namespace
}  // namespace vrtc
