/*
 * Drives FakeNetworkPipe with a simulated clock, mostly over SimulatedNetwork and once over a stub
 * behaviour that only reports a next arrival time. Incoming packets land in a receiver that
 * records them in order, and outgoing ones in a transport that records RTP, RTCP and packet ids.
 * Each test queues packets, moves the clock and calls Process(), then checks what came out and
 * with which times, along with counters, log lines and the wait MsUntilNextProcess() reports.
 */
#include "call/fake_network_pipe.h"

#include <stdint.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "test/scoped_log_capture.h"
#include "test/simulated_clock.h"

namespace vrtc {
namespace {

// Copies each delivered packet into a string so tests can compare it with a literal, keeps
// deliveries in arrival order and always accepts.
class RecordingReceiver : public PacketReceiver {
 public:
  struct Delivery {
    MediaType media_type;
    std::string bytes;
    int64_t packet_time_us;
    int64_t now_us;
  };
  explicit RecordingReceiver(Clock* clock) : clock_(clock) {}
  DeliveryStatus DeliverPacket(MediaType media_type, rtc::CopyOnWriteBuffer packet,
                               int64_t packet_time_us) override {
    deliveries.push_back({media_type,
                          std::string(reinterpret_cast<const char*>(packet.cdata()), packet.size()),
                          packet_time_us, clock_->NowUs()});
    return DELIVERY_OK;
  }
  std::vector<Delivery> deliveries;

 private:
  Clock* const clock_;
};

// Records what the pipe forwards, RTP and RTCP apart, with the packet id of each RTP packet in the
// same order; every send reports success.
class PipeOutputTransport : public Transport {
 public:
  bool SendRtp(const uint8_t* packet, size_t length, const PacketOptions& options) override {
    rtp.emplace_back(reinterpret_cast<const char*>(packet), length);
    packet_ids.push_back(options.packet_id);
    return true;
  }
  bool SendRtcp(const uint8_t* packet, size_t length) override {
    rtcp.emplace_back(reinterpret_cast<const char*>(packet), length);
    return true;
  }
  std::vector<std::string> rtp;
  std::vector<std::string> rtcp;
  std::vector<int> packet_ids;
};

rtc::CopyOnWriteBuffer Bytes(const std::string& text) {
  return rtc::CopyOnWriteBuffer(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::unique_ptr<FakeNetworkPipe> MakePipe(Clock* clock,
                                          const BuiltInNetworkBehaviorConfig& config) {
  return std::make_unique<FakeNetworkPipe>(clock, SimulatedNetwork::Create(config, 1));
}

// With the default configuration DeliverPacket accepts at once, yet nothing reaches the receiver
// until Process() runs; both packets then arrive in the order given, with packet times unchanged
// and an average delay of 0.
TEST(FakeNetworkPipeTest, WithoutDelayDeliversOnNextProcessUnchanged) {
  test::SimulatedClock clock(1000);
  auto pipe = MakePipe(&clock, BuiltInNetworkBehaviorConfig());
  RecordingReceiver receiver(&clock);
  pipe->SetPacketReceiver(&receiver);
  EXPECT_EQ(pipe->DeliverPacket(MediaType::AUDIO, Bytes("abc"), 777), PacketReceiver::DELIVERY_OK);
  EXPECT_EQ(pipe->DeliverPacket(MediaType::VIDEO, Bytes("defg"), 778), PacketReceiver::DELIVERY_OK);
  EXPECT_TRUE(receiver.deliveries.empty());
  pipe->Process();
  ASSERT_EQ(receiver.deliveries.size(), 2u);
  EXPECT_EQ(receiver.deliveries[0].media_type, MediaType::AUDIO);
  EXPECT_EQ(receiver.deliveries[0].bytes, "abc");
  EXPECT_EQ(receiver.deliveries[0].packet_time_us, 777);
  EXPECT_EQ(receiver.deliveries[1].packet_time_us, 778);
  EXPECT_EQ(pipe->AverageDelayMs(), 0);
}

// A 50 ms queue delay, traced: at 49 ms both packets are still in flight and the next arrival is 1
// ms away; at 50 ms both arrive, the packet time 5000 us moves by 50000 us to 55000, and -1 passes
// through as unknown.
TEST(FakeNetworkPipeTest, DelayMovesPacketTimeUnlessUnknown) {
  test::SimulatedClock clock(1000);
  BuiltInNetworkBehaviorConfig config;
  config.queue_delay_ms = 50;
  auto pipe = MakePipe(&clock, config);
  RecordingReceiver receiver(&clock);
  pipe->SetPacketReceiver(&receiver);
  pipe->DeliverPacket(MediaType::VIDEO, Bytes("x"), 5000);
  pipe->DeliverPacket(MediaType::VIDEO, Bytes("y"), -1);
  clock.AdvanceMs(49);
  pipe->Process();
  EXPECT_TRUE(receiver.deliveries.empty());
  EXPECT_EQ(pipe->MsUntilNextProcess(), 1);
  clock.AdvanceMs(1);
  pipe->Process();
  ASSERT_EQ(receiver.deliveries.size(), 2u);
  EXPECT_EQ(receiver.deliveries[0].packet_time_us, 5000 + 50000);
  EXPECT_EQ(receiver.deliveries[1].packet_time_us, -1);
  EXPECT_EQ(pipe->AverageDelayMs(), 50);
  EXPECT_EQ(pipe->MsUntilNextProcess(), absl::nullopt);
}

// Both transports hold a reference when their packets are sent, but one loses it before Process(),
// so its accepted packet is never handed over.
TEST(FakeNetworkPipeTest, OutgoingPacketsNeedALiveTransport) {
  test::SimulatedClock clock(1000);
  auto pipe = MakePipe(&clock, BuiltInNetworkBehaviorConfig());
  PipeOutputTransport kept, removed;
  pipe->AddTransportRef(&kept);
  pipe->AddTransportRef(&removed);
  PacketOptions options;
  options.packet_id = 42;
  EXPECT_TRUE(pipe->SendRtp(reinterpret_cast<const uint8_t*>("rtp"), 3, options, &kept));
  EXPECT_TRUE(pipe->SendRtcp(reinterpret_cast<const uint8_t*>("rtcp"), 4, &kept));
  EXPECT_TRUE(pipe->SendRtp(reinterpret_cast<const uint8_t*>("gone"), 4, options, &removed));
  pipe->RemoveTransportRef(&removed);
  pipe->Process();
  EXPECT_EQ(kept.rtp, std::vector<std::string>{"rtp"});
  EXPECT_EQ(kept.packet_ids, std::vector<int>{42});
  EXPECT_EQ(kept.rtcp, std::vector<std::string>{"rtcp"});
  EXPECT_TRUE(removed.rtp.empty());
}

// A packet processed while no receiver is set is gone; a receiver set later does not get it.
TEST(FakeNetworkPipeTest, IncomingPacketsWithoutReceiverAreDiscarded) {
  test::SimulatedClock clock(1000);
  auto pipe = MakePipe(&clock, BuiltInNetworkBehaviorConfig());
  pipe->DeliverPacket(MediaType::ANY, Bytes("lost"), 1);
  pipe->Process();
  RecordingReceiver receiver(&clock);
  pipe->SetPacketReceiver(&receiver);
  pipe->Process();
  EXPECT_TRUE(receiver.deliveries.empty());
}

// Both packets come at the same clock time; with an 8 kbps link and room for one packet the second
// is refused, reported as a delivery error and counted as dropped.
TEST(FakeNetworkPipeTest, QueueLimitRefusesAndCounts) {
  test::SimulatedClock clock(1000);
  BuiltInNetworkBehaviorConfig config;
  config.queue_length_packets = 1;
  config.link_capacity_kbps = 8;
  auto pipe = MakePipe(&clock, config);
  EXPECT_EQ(pipe->DeliverPacket(MediaType::AUDIO, Bytes("first"), 1), PacketReceiver::DELIVERY_OK);
  EXPECT_EQ(pipe->DeliverPacket(MediaType::AUDIO, Bytes("second"), 2),
            PacketReceiver::DELIVERY_PACKET_ERROR);
  EXPECT_EQ(pipe->dropped_packets(), 1u);
}

// The first line comes from an empty pipe, so 0 ms; the 8000 ms delay then keeps the packet in
// flight past the next Process(), whose line reports the 5001 ms it has waited.
TEST(FakeNetworkPipeTest, QueueLogLine) {
  test::SimulatedClock clock(1000);
  BuiltInNetworkBehaviorConfig config;
  config.queue_delay_ms = 8000;
  auto pipe = MakePipe(&clock, config);
  test::ScopedLogCapture log(rtc::LS_INFO);
  clock.AdvanceMs(5001);
  pipe->Process();
  EXPECT_TRUE(log.Contains("Network queue: 0 ms.", rtc::LS_INFO));
  pipe->DeliverPacket(MediaType::AUDIO, Bytes("slow"), 1);
  clock.AdvanceMs(5001);
  pipe->Process();
  EXPECT_TRUE(log.Contains("Network queue: 5001 ms.", rtc::LS_INFO));
}

// A behaviour that only answers when its next arrival is.
class FixedNextArrival : public NetworkBehaviorInterface {
 public:
  explicit FixedNextArrival(int64_t next_us) : next_us_(next_us) {}
  bool AcceptPacket(const PacketSendInfo&) override { return true; }
  std::vector<PacketArrivalInfo> TakeDeliverablePackets(int64_t) override { return {}; }
  // Accepting every packet and never releasing one, the stub makes MsUntilNextProcess() depend on
  // next_us_ alone, even though no packet was sent.
  absl::optional<int64_t> NextArrivalTimeUs() override { return next_us_; }

 private:
  const int64_t next_us_;
};

// Microseconds ahead are rounded to the nearest millisecond, half up: 499 us gives 0, 500 us gives
// 1, 1700 us gives 2; an arrival 3000 us in the past gives 0, not a negative wait.
TEST(FakeNetworkPipeTest, MsUntilNextProcessRoundsToNearest) {
  struct Case {
    int64_t ahead_us;
    int64_t ms;
  };
  for (const Case& c : {Case{300, 0}, Case{499, 0}, Case{500, 1}, Case{1700, 2}, Case{-3000, 0}}) {
    SCOPED_TRACE(c.ahead_us);
    test::SimulatedClock clock(1000);
    FakeNetworkPipe pipe(&clock, std::make_unique<FixedNextArrival>(clock.NowUs() + c.ahead_us));
    EXPECT_EQ(pipe.MsUntilNextProcess(), c.ms);
  }
}

// A delivery callback may send again through the same pipe.
TEST(FakeNetworkPipeTest, ReceiverMayEnqueueFromItsCallback) {
  test::SimulatedClock clock(1000);
  auto pipe = MakePipe(&clock, BuiltInNetworkBehaviorConfig());
  struct Echo : PacketReceiver {
    DeliveryStatus DeliverPacket(MediaType type, rtc::CopyOnWriteBuffer packet,
                                 int64_t time_us) override {
      ++count;
      // Only the first delivery echoes, so the chain ends; the echo enters DeliverPacket while the
      // pipe is still delivering, which the recursive locks allow.
      if (count == 1) pipe->DeliverPacket(type, packet, time_us);
      return DELIVERY_OK;
    }
    FakeNetworkPipe* pipe = nullptr;
    int count = 0;
  } echo;
  echo.pipe = pipe.get();
  pipe->SetPacketReceiver(&echo);
  pipe->DeliverPacket(MediaType::AUDIO, Bytes("ping"), 1);
  pipe->Process();
  pipe->Process();
  // After two Process() calls the original and its echo have both arrived, and nothing more.
  EXPECT_EQ(echo.count, 2);
}

}  // namespace
}  // namespace vrtc
