// Bounded runs of the video receive stream's fuzz target: seeded random
// records and hand-made shapes (RTP headers with every extension byte set,
// RTCP fragments) through a call's real video receive stream.
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "video/test/video_receive_stream_fuzz_target.h"

namespace test {
namespace {

TEST(VideoReceiveStreamFuzzTest, SeededRandomRecords) {
  std::mt19937 random(125);
  for (int run = 0; run < 200; ++run) {
    std::vector<uint8_t> input(1 + random() % 2048);
    for (uint8_t& byte : input) byte = static_cast<uint8_t>(random());
    const VideoReceiveStreamFuzzCounts counts = RunVideoReceiveStream(input.data(), input.size());
    EXPECT_LE(counts.rtp_packets + counts.rtcp_packets, input.size() / 2);
  }
}

TEST(VideoReceiveStreamFuzzTest, HeaderExtensionsAndFrameShapes) {
  std::vector<uint8_t> input;
  for (uint16_t seq = 0; seq < 300; ++seq) {
    // RTP with a one-byte extension block carrying ids 1..4 of all 0xFF.
    std::vector<uint8_t> rtp = {0x90, static_cast<uint8_t>(seq % 7 == 0 ? 0x80 : 0x00),
                                static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq),
                                0, 0, static_cast<uint8_t>(seq / 3), 0, 0, 0, 0, 0,
                                0xBE, 0xDE, 0x00, 0x06};
    for (uint8_t id = 1; id <= 4; ++id) {
      rtp.push_back(static_cast<uint8_t>((id << 4) | 3));
      for (int i = 0; i < 4; ++i) rtp.push_back(0xFF);
    }
    while (rtp.size() < 16 + 24) rtp.push_back(0);
    for (int i = 0; i < 40; ++i) rtp.push_back(static_cast<uint8_t>(seq % 5 == 0 ? 0xEE : 0xEF));
    input.push_back(static_cast<uint8_t>((seq % 4) << 1));
    input.push_back(static_cast<uint8_t>(rtp.size()));
    input.insert(input.end(), rtp.begin(), rtp.end());
    // An RTCP fragment after each.
    input.push_back(1);
    input.push_back(8);
    for (int i = 0; i < 8; ++i) input.push_back(static_cast<uint8_t>(0x80 + i));
  }
  const VideoReceiveStreamFuzzCounts counts = RunVideoReceiveStream(input.data(), input.size());
  EXPECT_EQ(counts.rtp_packets, 300u);
  EXPECT_EQ(counts.rtcp_packets, 300u);
}

// Inputs the long fuzz runs reported, replayed. The "slow" one was the first
// input of a fork job, which pays for making the call and stream (about a
// second under AddressSanitizer on a loaded machine); on its own after that
// it costs what its two packets cost.
TEST(VideoReceiveStreamFuzzTest, ReportedInputs) {
  const std::vector<std::vector<uint8_t>> inputs = {
      {0x00, 0xff, 0x00, 0xfe, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0x01,
       0x3e, 0xdf},
  };
  for (const std::vector<uint8_t>& input : inputs) {
    const VideoReceiveStreamFuzzCounts counts = RunVideoReceiveStream(input.data(), input.size());
    EXPECT_EQ(counts.rtp_packets, 1u);
    EXPECT_EQ(counts.rtcp_packets, 0u);
  }
}

}  // namespace
}  // namespace test
