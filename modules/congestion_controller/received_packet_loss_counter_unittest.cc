/*
 * Checks the loss counter against a table of packet sequences. Each case reads the percentage
 * without reset, then with reset, then once more, and the last read must be 0 because the reset
 * cleared the period. A second test shows that after a reset the counter follows whichever stream
 * comes next and ignores the one it followed before.
 */
#include "modules/congestion_controller/received_packet_loss_counter.h"

#include <vector>

#include "gtest/gtest.h"

namespace vrtc {
namespace {

TEST(ReceivedPacketLossCounterTest, Cases) {
  struct Packet {
    uint32_t ssrc;
    uint16_t seq;
  };
  struct Case {
    const char* name;
    std::vector<Packet> packets;
    int percent;
  };
  // Percentages use integer division. For "half lost", 10..16 expects 7 and receives 4, so 300 / 7
  // = 42. For "across the wrap", 65534..3 unwraps to 6 expected with 4 received, which gives 33.
  const Case cases[] = {
      {"nothing received", {}, 0},
      {"no gaps", {{1, 10}, {1, 11}, {1, 12}, {1, 13}}, 0},
      {"half lost", {{1, 10}, {1, 12}, {1, 14}, {1, 16}}, 42},  // 3 of 7
      {"across the wrap", {{1, 65534}, {1, 65535}, {1, 1}, {1, 3}}, 33},  // 2 of 6
      {"reordered", {{1, 20}, {1, 18}, {1, 19}, {1, 21}}, 0},
      {"other streams ignored", {{1, 5}, {2, 900}, {2, 901}, {1, 6}}, 0},
      {"duplicates", {{1, 5}, {1, 5}, {1, 5}, {1, 6}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReceivedPacketLossCounter counter;
    for (const Packet& p : c.packets) counter.OnPacket(p.ssrc, p.seq);
    EXPECT_EQ(counter.LossPercent(false), c.percent);
    EXPECT_EQ(counter.LossPercent(true), c.percent);
    EXPECT_EQ(counter.LossPercent(false), 0);
  }
}

// After the reset, stream 2 arrives first and is the one followed. Its 7 and 8 have no gap, and
// the 111 from stream 1 is skipped.
TEST(ReceivedPacketLossCounterTest, ResetFollowsTheNextStream) {
  ReceivedPacketLossCounter counter;
  counter.OnPacket(1, 100);
  counter.OnPacket(1, 110);
  EXPECT_GT(counter.LossPercent(true), 0);
  counter.OnPacket(2, 7);
  counter.OnPacket(1, 111);  // no longer the followed stream
  counter.OnPacket(2, 8);
  EXPECT_EQ(counter.LossPercent(false), 0);
}

}  // namespace
}  // namespace vrtc
