// Regression inputs of the RTP video stream receiver's libFuzzer target:
// hand-made adversarial records and seeded random streams, each of which
// must run to its end.
#include <stdint.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "test/seed_files.h"
#include "video/test/rtp_video_stream_receiver_fuzz_target.h"

namespace test {
namespace {

using Bytes = std::vector<uint8_t>;

void Append(Bytes* bytes, std::initializer_list<uint8_t> record) {
  bytes->insert(bytes->end(), record.begin(), record.end());
}

TEST(RtpVideoStreamReceiverFuzzTest, AdversarialRecords) {
  for (uint8_t features = 0; features < 16; ++features) {
    Bytes bytes = {features};
    // Key VP8 packet, then both descriptor versions with CSRCs and PTP values.
    Append(&bytes, {0, 0, 1, 0, 0, 0x01, 0, 20, 0x10, 0x50, 0x01, 0x00, 0x9d, 0x01, 0x2a, 0x40,
                    0x01, 0xb4, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    Append(&bytes, {0, 0, 1, 0x0b, 0xb8, 0xff, 1, 2, 3, 4, 5, 6, 7, 8, 2, 0x80, 1, 0, 2, 0xc0,
                    0, 9, 0, 0, 0, 1, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0, 3, 1, 2,
                    3});
    // RED carrying ULPFEC, RED carrying RED, an empty payload, an unknown type.
    Append(&bytes, {0, 6, 1, 0, 0, 0, 0, 14, 117, 0x80, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    Append(&bytes, {0, 6, 1, 0, 0, 0, 0, 3, 116, 116, 116});
    Append(&bytes, {0, 0, 1, 0, 0, 1, 0, 0});
    Append(&bytes, {0, 8, 1, 0, 0, 1, 0, 2, 1, 2});
    // H.264 / H.265: STAP-A and AP with lengths beyond the payload; FU-A.
    Append(&bytes, {0, 2, 1, 0, 0, 1, 0, 6, 24, 0xff, 0xff, 0x67, 0x42, 0x00});
    Append(&bytes, {0, 4, 1, 0, 0, 1, 0, 6, 0x60, 0x01, 0xff, 0xff, 0x40, 0x01});
    Append(&bytes, {0, 2, 1, 0, 0, 1, 0, 3, 28, 0x85, 0x00});
    // A recovered RED packet and a garbage one; RTCP garbage and a bare SR.
    Append(&bytes, {3, 0, 13, 0x80, 116, 0, 1, 0, 0, 0, 1, 0x11, 0x22, 0x33, 0x44, 96});
    Append(&bytes, {3, 0, 3, 0xff, 0xff, 0xff});
    Append(&bytes, {2, 0, 4, 0x80, 200, 0xff, 0xff});
    Append(&bytes, {2, 0, 28, 0x80, 200, 0, 6, 0x11, 0x22, 0x33, 0x44, 1, 2, 3, 4, 5, 6, 7, 8, 0,
                    0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 1});
    // Time, then decode everything seen so far.
    Append(&bytes, {4, 0xff, 5, 0, 4, 200, 5, 1});
    const ReceiverFuzzCounts counts = RunRtpVideoStreamReceiver(bytes.data(), bytes.size());
    EXPECT_GE(counts.rtp_packets, 9u) << static_cast<int>(features);
    EXPECT_EQ(counts.rtcp_packets, 2u);
  }
}

// The checked-in corpus, with what long runs found slow (construction cost
// under the sanitizers, not input cost).
TEST(RtpVideoStreamReceiverFuzzTest, CheckedInSeedsRunToTheEnd) {
  const std::vector<std::string> seeds = ReadSeedFiles(RTP_VIDEO_STREAM_RECEIVER_SEEDS_DIR);
  ASSERT_GE(seeds.size(), 10u);
  for (const std::string& seed : seeds) {
    RunRtpVideoStreamReceiver(reinterpret_cast<const uint8_t*>(seed.data()), seed.size());
  }
}

// The seeds made from ffmpeg's RTP (make_rtp_video_stream_receiver_seeds.py)
// carry real streams: each gives frames, so fuzzing starts from the frame
// path rather than from the packet parsers alone.
TEST(RtpVideoStreamReceiverFuzzTest, FfmpegSeedsAssembleFrames) {
  size_t ffmpeg_seeds = 0;
  for (const char* name : {"ffmpeg_vp8_in_order", "ffmpeg_vp8_reordered_lossy",
                           "ffmpeg_h264_in_order", "ffmpeg_h264_reordered_lossy"}) {
    std::ifstream in(std::string(RTP_VIDEO_STREAM_RECEIVER_SEEDS_DIR) + "/" + name,
                     std::ios::binary);
    ASSERT_TRUE(in.good()) << name;
    const std::string seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const ReceiverFuzzCounts counts =
        RunRtpVideoStreamReceiver(reinterpret_cast<const uint8_t*>(seed.data()), seed.size());
    EXPECT_GE(counts.rtp_packets, 8u) << name;
    EXPECT_GE(counts.rtcp_packets, 1u) << name;
    EXPECT_GE(counts.frames, 2u) << name;
    ++ffmpeg_seeds;
  }
  EXPECT_EQ(ffmpeg_seeds, 4u);
}

TEST(RtpVideoStreamReceiverFuzzTest, SeededRandomStreamsRunToTheEnd) {
  std::mt19937 random(124);
  for (int run = 0; run < 40; ++run) {
    Bytes bytes(1 + random() % 20000);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    RunRtpVideoStreamReceiver(bytes.data(), bytes.size());
  }
}

// A long stream of well-formed multi-packet VP8 frames with loss and no
// retransmission: each key frame restarts the output, so frames keep coming
// until the end (without picture ids a loss stops the rest of its group).
TEST(RtpVideoStreamReceiverFuzzTest, LongLossyStreamKeepsProducingFrames) {
  std::mt19937 random(7);
  Bytes bytes = {0x01};
  int skipped = 0;
  for (int frame = 0; frame < 3000; ++frame) {
    const int packets = 1 + random() % 4;
    for (int p = 0; p < packets; ++p) {
      if (p > 0 && random() % 50 == 0) {  // lost (the first packet carries the timestamp step)
        ++skipped;
        continue;
      }
      const bool first = p == 0;
      const bool last = p == packets - 1;
      const bool key = frame % 300 == 0;
      const int16_t ts_delta = first ? 3000 : 0;
      Append(&bytes, {0, 0, static_cast<uint8_t>(1 + skipped), static_cast<uint8_t>(ts_delta >> 8),
                      static_cast<uint8_t>(ts_delta & 0xff), static_cast<uint8_t>(last ? 1 : 0),
                      0, 12});
      skipped = 0;
      Append(&bytes, {static_cast<uint8_t>(first ? 0x10 : 0x00),
                      static_cast<uint8_t>(key && first ? 0x50 : 0x51), 0x01, 0x00, 0x9d, 0x01,
                      0x2a, 0x40, 0x01, 0xb4, 0x00, static_cast<uint8_t>(frame)});
    }
    Append(&bytes, {4, 8});
    if (frame % 30 == 0) Append(&bytes, {5, 0xff});
  }
  const ReceiverFuzzCounts counts = RunRtpVideoStreamReceiver(bytes.data(), bytes.size());
  EXPECT_GT(counts.frames, 100u);
}

}  // namespace
}  // namespace test
