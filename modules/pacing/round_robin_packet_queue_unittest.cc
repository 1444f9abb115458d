#include "modules/pacing/round_robin_packet_queue.h"

#include <stdint.h>

#include <cstdlib>
#include <map>
#include <string>

#include "gtest/gtest.h"
#include "modules/pacing/test/global_config_for_test.h"
#include "modules/pacing/test/pacing_test_helpers.h"

namespace vrtc {
namespace {

using Type = RtpPacketToSend::Type;
using pacing_test::FixedTrials;
using pacing_test::MakePacket;

constexpr int kVideoPriority = 4;
constexpr int kAudioPriority = 2;
const Timestamp kStart = Timestamp::Millis(100000);

class RoundRobinPacketQueueTest : public ::testing::Test {
 protected:
  void Push(uint32_t ssrc, Type type, size_t payload, int priority, Timestamp at) {
    queue_.Push(priority, at, order_++, MakePacket(ssrc, seq_++, type, payload));
  }
  // Pops one packet; returns its SSRC and adds its size to `bytes`.
  uint32_t Pop(std::map<uint32_t, int64_t>* bytes = nullptr) {
    RoundRobinPacketQueue::QueuedPacket* packet = queue_.BeginPop();
    const uint32_t ssrc = packet->ssrc();
    if (bytes) (*bytes)[ssrc] += packet->size().bytes();
    EXPECT_TRUE(packet->ReleasePacket() != nullptr);
    queue_.FinalizePop();
    return ssrc;
  }

  RoundRobinPacketQueue queue_{kStart, nullptr};
  uint64_t order_ = 0;
  uint16_t seq_ = 0;
};

TEST_F(RoundRobinPacketQueueTest, EqualPriorityStreamsTakeTurnsByBytesNotByCount) {
  // Stream 1 sends 1200-byte packets at twice the packet rate of stream 2's
  // 300-byte packets; both have plenty queued.
  for (int i = 0; i < 40; ++i) {
    Push(1, Type::kVideo, 1200, kVideoPriority, kStart);
    if (i % 2 == 0) Push(2, Type::kVideo, 300, kVideoPriority, kStart);
  }
  std::map<uint32_t, int64_t> bytes;
  std::map<uint32_t, int> count;
  for (int i = 0; i < 25; ++i) {
    ++count[Pop(&bytes)];
    // Neither stream gets more than one packet ahead of the other in bytes.
    EXPECT_LE(std::llabs(bytes[1] - bytes[2]), 1200) << "after pop " << i;
  }
  // Equal bytes means four small packets for each large one.
  EXPECT_EQ(count[1], 5);
  EXPECT_EQ(count[2], 20);
}

TEST_F(RoundRobinPacketQueueTest, IdleStreamRejoinsAtMost1400BytesBehind) {
  for (int i = 0; i < 20; ++i) Push(1, Type::kVideo, 1000, kVideoPriority, kStart);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Pop(), 1u);
  // Stream 1 has sent 20000 bytes; stream 2 shows up now with small packets.
  for (int i = 0; i < 30; ++i) Push(2, Type::kVideo, 100, kVideoPriority, kStart);
  for (int i = 0; i < 10; ++i) Push(1, Type::kVideo, 1000, kVideoPriority, kStart);
  int64_t head_start = 0;
  while (Pop() == 2u) head_start += 100;
  // 1400 bytes of lead, plus the packet that crosses it; without the limit
  // stream 2 would have sent all 3000 bytes first.
  EXPECT_GE(head_start, 1400);
  EXPECT_LE(head_start, 1500);
}

TEST_F(RoundRobinPacketQueueTest, PausedTimeIsNotCountedInTheAverageQueueTime) {
  Push(1, Type::kVideo, 100, kVideoPriority, kStart);
  queue_.SetPauseState(true, kStart + TimeDelta::Millis(100));
  Push(1, Type::kVideo, 100, kVideoPriority, kStart + TimeDelta::Millis(1100));
  queue_.SetPauseState(false, kStart + TimeDelta::Millis(1200));
  queue_.UpdateQueueTime(kStart + TimeDelta::Millis(1300));
  // First packet: 100 ms before the pause and 100 ms after it; the second
  // arrived while paused and has waited 100 ms since.
  EXPECT_EQ(queue_.AverageQueueTime(), TimeDelta::Millis(150));
  Pop();
  EXPECT_EQ(queue_.AverageQueueTime(), TimeDelta::Millis(100));
  Pop();
  EXPECT_EQ(queue_.AverageQueueTime(), TimeDelta::Zero());
}

TEST_F(RoundRobinPacketQueueTest, CancelledPopYieldsToAHigherPriorityPushedMeanwhile) {
  Push(1, Type::kVideo, 500, kVideoPriority, kStart);
  EXPECT_EQ(queue_.BeginPop()->ssrc(), 1u);
  Push(2, Type::kAudio, 50, kAudioPriority, kStart);
  queue_.CancelPop();
  EXPECT_EQ(queue_.BeginPop()->ssrc(), 2u);
  queue_.FinalizePop();
  EXPECT_EQ(queue_.SizeInPackets(), 1u);
  EXPECT_EQ(queue_.Size(), DataSize::Bytes(500));
}

TEST_F(RoundRobinPacketQueueTest, PushDuringAPopLeavesThePopAlone) {
  Push(1, Type::kVideo, 500, kVideoPriority, kStart);
  RoundRobinPacketQueue::QueuedPacket* popping = queue_.BeginPop();
  for (int i = 0; i < 10; ++i) Push(1 + i % 3, Type::kVideo, 200, kVideoPriority, kStart);
  EXPECT_EQ(popping->size(), DataSize::Bytes(500));
  queue_.FinalizePop();
  EXPECT_EQ(queue_.SizeInPackets(), 10u);
  EXPECT_EQ(queue_.Size(), DataSize::Bytes(2000));
}

TEST_F(RoundRobinPacketQueueTest, WithinAStreamPriorityThenRetransmissionThenArrival) {
  Push(1, Type::kVideo, 10, kVideoPriority, kStart);               // order 0
  Push(1, Type::kVideoRetransmission, 10, kVideoPriority, kStart);  // order 1
  Push(1, Type::kVideo, 10, kVideoPriority, kStart);               // order 2
  Push(1, Type::kAudio, 10, kAudioPriority, kStart);               // order 3
  std::vector<uint64_t> orders;
  while (!queue_.Empty()) {
    orders.push_back(queue_.BeginPop()->enqueue_order());
    queue_.FinalizePop();
  }
  EXPECT_EQ(orders, (std::vector<uint64_t>{3, 1, 0, 2}));
}

TEST_F(RoundRobinPacketQueueTest, EmptyQueueReportsZeroAndMinusInfinity) {
  EXPECT_TRUE(queue_.Empty());
  EXPECT_EQ(queue_.AverageQueueTime(), TimeDelta::Zero());
  EXPECT_EQ(queue_.OldestEnqueueTime(), Timestamp::MinusInfinity());
  Push(1, Type::kVideo, 10, kVideoPriority, kStart + TimeDelta::Millis(5));
  EXPECT_EQ(queue_.OldestEnqueueTime(), kStart + TimeDelta::Millis(5));
  Pop();
  EXPECT_EQ(queue_.OldestEnqueueTime(), Timestamp::MinusInfinity());
}

TEST(RoundRobinPacketQueueOverheadTest, HeaderBytesCountOnlyWithTheTrialView) {
  const FixedTrials with_overhead{{"VRTC-SendSideBwe-WithOverhead", "Enabled"}};
  RoundRobinPacketQueue counting(kStart, &with_overhead);
  RoundRobinPacketQueue plain(kStart, nullptr);
  counting.Push(4, kStart, 0, MakePacket(1, 1, Type::kVideo, 100));
  plain.Push(4, kStart, 0, MakePacket(1, 1, Type::kVideo, 100));
  EXPECT_EQ(counting.Size(), DataSize::Bytes(112));  // 12-byte RTP header
  EXPECT_EQ(plain.Size(), DataSize::Bytes(100));
}

TEST(RoundRobinPacketQueueDeathTest, BeginningTwiceIsAProgrammingError) {
  RoundRobinPacketQueue queue(kStart, nullptr);
  queue.Push(4, kStart, 0, MakePacket(1, 1, Type::kVideo, 100));
  queue.BeginPop();
  EXPECT_DEATH(queue.BeginPop(), "!pop_packet_ && !pop_stream_");
}

}  // namespace
}  // namespace vrtc
