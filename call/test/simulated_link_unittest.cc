/*
 * Tests a simulated link whose two ends, kA and kB, each have a transport and a receiver slot, and
 * whose own clock moves only through RunFor(ms). A Recorder stamps each delivery with that clock
 * and can send the same bytes back as RTCP through the other end's transport, which times a round
 * trip. The tests check queue delay, capacity spacing, queue refusal and random loss as counted in
 * the trace, that equal seeds give equal trace text, and that Create returns null with an error
 * text for a refused loss setting.
 */
#include "call/test/simulated_link.h"

#include <stdint.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace vrtc {
namespace call_test {
namespace {

// Byte i holds (index + i) truncated to 8 bits, so packets with different indices differ in
// content; index 1 and size 200 give the bytes 1 through 200.
rtc::CopyOnWriteBuffer Packet(int index, size_t size) {
  rtc::CopyOnWriteBuffer packet(size);
  for (size_t i = 0; i < size; ++i) packet.MutableData()[i] = static_cast<uint8_t>(index + i);
  return packet;
}

// Keeps one entry per delivery in each of its three vectors, so entry k of each vector describes
// the k-th packet received.
class Recorder : public PacketReceiver {
 public:
  explicit Recorder(Clock* clock) : clock_(clock) {}
  DeliveryStatus DeliverPacket(MediaType, rtc::CopyOnWriteBuffer packet,
                               int64_t packet_time_us) override {
    // The link clock at delivery, next to the packet time the link passes in; DelayAndEcho expects
    // these two to be equal.
    times_us.push_back(clock_->NowUs());
    packet_times_us.push_back(packet_time_us);
    sizes.push_back(packet.size());
    // The echo leaves at delivery time, so it then pays the delay of the opposite direction before
    // it reaches the other end.
    if (echo_through != nullptr) {
      echo_through->SendRtcp(packet.cdata(), packet.size());
    }
    return DELIVERY_OK;
  }
  std::vector<int64_t> times_us;
  std::vector<int64_t> packet_times_us;
  std::vector<size_t> sizes;
  Transport* echo_through = nullptr;

 private:
  Clock* const clock_;
};

// Gives both directions the same behaviour, so an echo meets the same delay, capacity and loss as
// the packet that caused it.
SimulatedLink::Config Symmetric(const BuiltInNetworkBehaviorConfig& direction) {
  SimulatedLink::Config config;
  config.a_to_b = direction;
  config.b_to_a = direction;
  return config;
}

// Trace: the packet leaves A at start and, with 40 ms of queue delay, is not at B after 39 ms but
// is at 40 ms; B's echo then reaches A at 80 ms. The clock has moved 39 + 1 + 100 = 140 ms in
// total.
TEST(SimulatedLinkTest, DelayAndEcho) {
  BuiltInNetworkBehaviorConfig direction;
  direction.queue_delay_ms = 40;
  auto link = SimulatedLink::Create(Symmetric(direction));
  ASSERT_NE(link, nullptr);
  Recorder at_a(&link->clock()), at_b(&link->clock());
  at_b.echo_through = link->transport(SimulatedLink::kB);
  link->SetReceiver(SimulatedLink::kA, &at_a);
  link->SetReceiver(SimulatedLink::kB, &at_b);
  const int64_t start_us = link->clock().NowUs();
  PacketOptions options;
  const rtc::CopyOnWriteBuffer packet = Packet(1, 200);
  link->transport(SimulatedLink::kA)->SendRtp(packet.cdata(), packet.size(), options);
  link->RunFor(39);
  EXPECT_TRUE(at_b.times_us.empty());
  link->RunFor(1);
  ASSERT_EQ(at_b.times_us.size(), 1u);
  EXPECT_EQ(at_b.times_us[0], start_us + 40000);
  EXPECT_EQ(at_b.packet_times_us[0], start_us + 40000);
  link->RunFor(100);
  ASSERT_EQ(at_a.times_us.size(), 1u);
  EXPECT_EQ(at_a.times_us[0], start_us + 80000);
  EXPECT_EQ(link->clock().NowUs(), start_us + 140000);
}

// Each packet is 1250 bytes, or 10000 bits, which take 10 ms at 1000 kbps. All ten are queued at
// once, so each arrival comes exactly 10000 us after the one before, and all ten arrive within 100
// ms of the 500 ms run.
TEST(SimulatedLinkTest, CapacitySpacesArrivals) {
  BuiltInNetworkBehaviorConfig direction;
  direction.link_capacity_kbps = 1000;
  auto link = SimulatedLink::Create(Symmetric(direction));
  ASSERT_NE(link, nullptr);
  Recorder at_b(&link->clock());
  link->SetReceiver(SimulatedLink::kB, &at_b);
  for (int i = 0; i < 10; ++i) link->Send(SimulatedLink::kA, Packet(i, 1250));
  link->RunFor(500);
  ASSERT_EQ(at_b.times_us.size(), 10u);
  for (size_t i = 1; i < at_b.times_us.size(); ++i) {
    EXPECT_EQ(at_b.times_us[i] - at_b.times_us[i - 1], 10000) << i;
  }
}

// The link drains one 10 ms packet while two are offered, so the five-packet queue fills and about
// half of the 1000 offers are refused. Of the packets the queue accepts, 20% are lost, giving
// about 0.8 of sent delivered, within 6% of sent.
TEST(SimulatedLinkTest, QueueLimitAndLossShowInTheTrace) {
  BuiltInNetworkBehaviorConfig direction;
  direction.link_capacity_kbps = 100;
  direction.queue_length_packets = 5;
  direction.loss_percent = 20;
  auto link = SimulatedLink::Create(Symmetric(direction));
  ASSERT_NE(link, nullptr);
  for (int i = 0; i < 1000; ++i) {
    link->Send(SimulatedLink::kA, Packet(i, 125));  // 10 ms each on the link
    link->RunFor(5);
  }
  link->RunFor(10000);
  int sent = 0, refused = 0, delivered = 0;
  for (const SimulatedLink::TraceEntry& entry : link->trace()) {
    sent += entry.event == SimulatedLink::TraceEntry::kSent;
    refused += entry.event == SimulatedLink::TraceEntry::kRefused;
    delivered += entry.event == SimulatedLink::TraceEntry::kDelivered;
  }
  EXPECT_EQ(sent + refused, 1000);
  EXPECT_GT(refused, 300);  // the link takes one packet every 10 ms, twice that is offered
  EXPECT_NEAR(delivered, sent * 0.8, sent * 0.06);
  // The pipe's drop count covers both queue refusals and packets lost after being sent.
  EXPECT_EQ(link->pipe(SimulatedLink::kA)->dropped_packets(),
            static_cast<size_t>(sent + refused - delivered));
}

// Sizes run from 100 to 1199 bytes; for i = 30, (30 * 37) % 1100 is 10, giving 110. Offers come
// every 7 ms, or 2100 ms in all, and the final 2000 ms lets the queues and B's echoes drain. The
// result depends only on the seed.
std::string RunScenario(uint64_t seed) {
  BuiltInNetworkBehaviorConfig direction;
  direction.queue_delay_ms = 30;
  direction.delay_standard_deviation_ms = 10;
  direction.link_capacity_kbps = 800;
  direction.loss_percent = 10;
  direction.avg_burst_loss_length = 3;
  direction.allow_reordering = true;
  SimulatedLink::Config config = Symmetric(direction);
  config.seed = seed;
  auto link = SimulatedLink::Create(config);
  Recorder at_b(&link->clock());
  at_b.echo_through = link->transport(SimulatedLink::kB);
  link->SetReceiver(SimulatedLink::kB, &at_b);
  for (int i = 0; i < 300; ++i) {
    link->Send(SimulatedLink::kA, Packet(i, 100 + (i * 37) % 1100));
    link->RunFor(7);
  }
  link->RunFor(2000);
  return link->TraceText();
}

TEST(SimulatedLinkTest, SameSeedSameTrace) {
  const std::string first = RunScenario(5);
  EXPECT_EQ(first, RunScenario(5));
  EXPECT_NE(first, RunScenario(6));
  // A trace of more than 600 lines keeps the equality checks from passing on a nearly empty run.
  EXPECT_GT(std::count(first.begin(), first.end(), '\n'), 600);
}

// Create refuses 50% loss with an average burst length of 1, returns null and writes the reason
// into `error`.
TEST(SimulatedLinkTest, RefusedConfiguration) {
  SimulatedLink::Config config;
  config.b_to_a.loss_percent = 50;
  config.b_to_a.avg_burst_loss_length = 1;
  std::string error;
  EXPECT_EQ(SimulatedLink::Create(config, &error), nullptr);
  EXPECT_EQ(error,
            "For a total packet loss of 50%% then avg_burst_loss_length must be 2 or higher.");
}

}  // namespace
}  // namespace call_test
}  // namespace vrtc
