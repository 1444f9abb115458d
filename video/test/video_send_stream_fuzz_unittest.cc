// Regression inputs of the video send stream's RTCP libFuzzer target:
// well-formed feedback that must reach the encoder, truncated and oversized
// blocks, and seeded random streams, each of which must run to its end.
#include <stdint.h>

#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtcp_packet/feedback_packets.h"
#include "video/test/video_send_stream_fuzz_target.h"

namespace test {
namespace {

using Bytes = std::vector<uint8_t>;

void AppendRtcp(Bytes* bytes, const vrtc::rtcp::RtcpPacket& packet) {
  packet.Build(vrtc::rtcp::RtcpPacket::kMaxBuildSize, [&](absl::Span<const uint8_t> built) {
    bytes->push_back(0);
    bytes->push_back(static_cast<uint8_t>(built.size() >> 8));
    bytes->push_back(static_cast<uint8_t>(built.size()));
    bytes->insert(bytes->end(), built.begin(), built.end());
  });
}

TEST(VideoSendStreamFuzzTest, FeedbackReachesTheEncoder) {
  Bytes bytes;
  vrtc::rtcp::Pli pli;
  pli.SetSenderSsrc(0x7777);
  pli.SetMediaSsrc(kFuzzedStreamSsrcs[0]);
  AppendRtcp(&bytes, pli);
  bytes.insert(bytes.end(), {2, 40});  // 400 ms later
  AppendRtcp(&bytes, pli);
  bytes.insert(bytes.end(), {1, 0x01, 0xf4, 200, 1});  // 500 kbps, 100 % loss, state 1
  vrtc::rtcp::Nack nack;
  nack.SetSenderSsrc(0x7777);
  nack.SetMediaSsrc(kFuzzedStreamSsrcs[0]);
  nack.SetPacketIds(std::vector<uint16_t>{0, 1, 2, 3, 0xffff});
  AppendRtcp(&bytes, nack);
  vrtc::rtcp::LossNotification lntf(1, 3, true);
  lntf.SetSenderSsrc(0x7777);
  lntf.SetMediaSsrc(kFuzzedStreamSsrcs[0]);
  AppendRtcp(&bytes, lntf);

  const SendStreamFuzzCounts counts = RunVideoSendStreamRtcp(bytes.data(), bytes.size());
  EXPECT_EQ(counts.rtcp_packets, 4u);
  EXPECT_EQ(counts.rate_updates, 1u);
  // Start asks for one; each PLI 400 ms apart for one more.
  EXPECT_EQ(counts.key_frame_requests, 3u);
}

TEST(VideoSendStreamFuzzTest, MalformedRecordsRunToTheirEnd) {
  const Bytes cases[] = {
      {},
      {0},
      {0, 0xff, 0xff, 0x80},                     // length beyond the input
      {0, 0, 4, 0x81, 206, 0xff, 0xff},          // PSFB claiming 256 KiB
      {0, 0, 8, 0x8f, 206, 0, 1, 0, 0, 0, 1},    // LNTF cut short
      {0, 0, 4, 0x80, 220, 0, 0},                // empty remote simulcast control
      {1, 0xff, 0xff, 0xff, 0xff},               // 65 Mbps, loss above 1
      {1, 0, 0, 0, 2, 2, 255},                   // zero rate, then time
  };
  for (const Bytes& bytes : cases) RunVideoSendStreamRtcp(bytes.data(), bytes.size());
}

TEST(VideoSendStreamFuzzTest, RandomStreams) {
  std::mt19937 random(123);
  for (int run = 0; run < 30; ++run) {
    Bytes bytes(1 + random() % 2000);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    RunVideoSendStreamRtcp(bytes.data(), bytes.size());
  }
}

}  // namespace
}  // namespace test
