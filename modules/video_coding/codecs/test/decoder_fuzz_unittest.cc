// Bounded runs of the decoder fuzzing steps: the checked-in seeds (libx264
// and libx265 clips, 10-bit, 4:4:4, odd sizes, a picture above the size
// limit), seeded mutations of them and hand-made adversarial frames. CI runs
// them under AddressSanitizer and UBSan (label "fuzz").
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "modules/video_coding/codecs/h264/h264_decoder_impl.h"
#include "modules/video_coding/codecs/h265/h265_decoder_impl.h"
#include "modules/video_coding/codecs/test/codec_test_helpers.h"
#include "modules/video_coding/codecs/test/decoder_fuzz_targets.h"
#include "test/seed_files.h"

namespace test {
namespace {

using Bytes = std::vector<uint8_t>;
using FuzzStep = bool (*)(const uint8_t*, size_t);

void RunSeedsAndMutations(const std::string& folder, FuzzStep step, uint32_t rng_seed) {
  const std::vector<std::string> seeds = ReadSeedFiles(folder);
  ASSERT_GE(seeds.size(), 7u) << folder;
  std::mt19937 rng(rng_seed);
  for (const std::string& seed : seeds) {
    Bytes bytes(seed.begin(), seed.end());
    EXPECT_TRUE(step(bytes.data(), bytes.size()));
    for (int round = 0; round < 12; ++round) {
      Bytes mutated = bytes;
      const int flips = 1 + rng() % 8;
      for (int i = 0; i < flips && mutated.size() > 2; ++i) {
        // Leave the first record's length alone so the mutation reaches the
        // decoder rather than the framing.
        mutated[2 + rng() % (mutated.size() - 2)] ^= static_cast<uint8_t>(1 + rng() % 255);
      }
      if (rng() % 4 == 0) mutated.resize(rng() % (mutated.size() + 1));
      EXPECT_TRUE(step(mutated.data(), mutated.size())) << round;
    }
  }
}

TEST(DecoderFuzzTest, SeedsAndTheirMutations) {
  RunSeedsAndMutations(NORVANE_DECODER_SEEDS "/h264_decoder", FuzzH264Decoder, 264);
  RunSeedsAndMutations(NORVANE_DECODER_SEEDS "/h265_decoder", FuzzH265Decoder, 265);
}

TEST(DecoderFuzzTest, AdversarialFrames) {
  const std::vector<Bytes> frames = {
      {},                                                      // empty
      {0, 0, 1},                                               // a start code alone
      Bytes(5000, 0),                                          // zeros
      Bytes(5000, 0xFF),                                       // no start code at all
      {0, 0, 0, 1, 0x67, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // SPS of ones
      {0, 0, 0, 1, 0x40, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // VPS of ones
  };
  Bytes many_start_codes;
  for (int i = 0; i < 4000; ++i) many_start_codes.insert(many_start_codes.end(), {0, 0, 1, 0x65});
  std::vector<Bytes> all = frames;
  all.push_back(many_start_codes);
  const Bytes input = FramesToFuzzInput(all);
  EXPECT_TRUE(FuzzH264Decoder(input.data(), input.size()));
  EXPECT_TRUE(FuzzH265Decoder(input.data(), input.size()));
}

// Parameter sets asking for 4352 x 2448 are refused before any picture of
// that size is allocated.
TEST(DecoderFuzzTest, PicturesAboveTheSizeLimitAreRefused) {
  for (const char* folder : {NORVANE_DECODER_SEEDS "/h264_decoder/oversized_picture",
                             NORVANE_DECODER_SEEDS "/h265_decoder/oversized_picture"}) {
    SCOPED_TRACE(folder);
    const Bytes seed = ReadFile(folder);
    ASSERT_GT(seed.size(), 2u);
    const Bytes frame(seed.begin() + 2, seed.end());
    std::unique_ptr<vrtc::VideoDecoder> decoder;
    if (std::string(folder).find("h265") != std::string::npos) {
      decoder = std::make_unique<vrtc::H265DecoderImpl>();
    } else {
      decoder = std::make_unique<vrtc::H264DecoderImpl>();
    }
    DecodedSink sink;
    decoder->RegisterDecodeCompleteCallback(&sink);
    ASSERT_EQ(decoder->InitDecode(nullptr, 1), VRTC_VIDEO_CODEC_OK);
    EXPECT_EQ(decoder->Decode(MakeEncodedImage(frame, 90), false, 0), VRTC_VIDEO_CODEC_ERROR);
    EXPECT_TRUE(sink.pictures.empty());
  }
}

}  // namespace
}  // namespace test
