// Bounded runs of the VP8 decoder's fuzzing step: the checked-in seeds and
// seeded mutations of them, hand-made hostile frames and random bytes. CI
// runs them under AddressSanitizer and UBSan (label "fuzz").
#include <stdint.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/video_coding/codecs/vp8/libvpx_vp8_decoder.h"
#include "modules/video_coding/codecs/vp8/test/vp8_decoder_fuzz_target.h"
#include "test/seed_files.h"

namespace test {
namespace {

using Bytes = std::vector<uint8_t>;

bool RunOps(const Bytes& bytes) { return RunVp8DecoderOps(bytes.data(), bytes.size()); }

TEST(Vp8DecoderFuzzTest, SeedsAndTheirMutations) {
  const std::vector<std::string> seeds = ReadSeedFiles(VP8_DECODER_SEEDS_DIR);
  ASSERT_GE(seeds.size(), 7u);
  std::mt19937 rng(117);
  for (const std::string& seed : seeds) {
    Bytes bytes(seed.begin(), seed.end());
    EXPECT_TRUE(RunOps(bytes));
    for (int round = 0; round < 20; ++round) {
      Bytes mutated = bytes;
      const int flips = 1 + static_cast<int>(rng() % 8);
      for (int i = 0; i < flips; ++i) mutated[rng() % mutated.size()] ^= 1u << (rng() % 8);
      if (round % 5 == 4) mutated.resize(rng() % mutated.size());
      EXPECT_TRUE(RunOps(mutated));
    }
  }
}

TEST(Vp8DecoderFuzzTest, HostileFrames) {
  // A key frame header naming 16383x16383 and one naming the largest
  // accepted size, each with no picture data; empty frames; one byte.
  const Bytes oversized = {0x10, 0x02, 0x00, 0x9d, 0x01, 0x2a, 0xff, 0x3f, 0xff, 0x3f};
  const Bytes largest = {0x10, 0x02, 0x00, 0x9d, 0x01, 0x2a, 0x00, 0x0f, 0x70, 0x08};
  const std::vector<std::vector<Vp8FuzzRecord>> cases = {
      {{3, oversized}, {2, oversized}}, {{3, largest}, {6, largest}}, {{3, {}}, {0, {}}, {7, {}}},
      {{3, {0x00}}, {2, {0x01}}},       {{11, oversized}, {8, {}}},
  };
  for (const auto& records : cases) EXPECT_TRUE(RunOps(Vp8FuzzInput(records)));
}

TEST(Vp8DecoderFuzzTest, OversizedKeyFrameIsRefusedBeforeLibvpx) {
  std::unique_ptr<vrtc::VideoDecoder> decoder = vrtc::CreateLibvpxVp8Decoder();
  ASSERT_EQ(decoder->InitDecode(nullptr, 1), VRTC_VIDEO_CODEC_OK);
  struct Sink : vrtc::DecodedImageCallback {
    int32_t Decoded(vrtc::VideoFrame&) override { return ++count; }
    int count = 0;
  } sink;
  decoder->RegisterDecodeCompleteCallback(&sink);
  const Bytes oversized = {0x10, 0x02, 0x00, 0x9d, 0x01,
                           0x2a, 0x01, 0x0f, 0x70, 0x08};  // 3841x2160
  vrtc::EncodedImage image;
  image.SetEncodedData(vrtc::EncodedImageBuffer::Create(oversized.data(), oversized.size()));
  image._frameType = vrtc::VideoFrameType::kVideoFrameKey;
  image._completeFrame = true;
  EXPECT_EQ(decoder->Decode(image, false, 0), VRTC_VIDEO_CODEC_ERROR);
  EXPECT_EQ(sink.count, 0);
}

TEST(Vp8DecoderFuzzTest, RandomBytes) {
  std::mt19937 rng(4117);
  for (int round = 0; round < 200; ++round) {
    Bytes bytes(rng() % 4096);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    EXPECT_TRUE(RunOps(bytes));
  }
}

}  // namespace
}  // namespace test
