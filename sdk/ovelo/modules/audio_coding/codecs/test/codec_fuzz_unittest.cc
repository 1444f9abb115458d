// Bounded runs of the engine's codec fuzz targets in every build: the
// checked-in seeds and finds, and random and mutated inputs on every
// decoder and SDP reader. CI runs them under the sanitizers (label "fuzz").
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/test/codec_fuzz_targets.h"
#include "test/seed_files.h"

namespace {

void Feed(void (*target)(const uint8_t*, size_t), const std::string& input) {
  target(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

// Among the finds: a 180 ms Opus packet (over the 120 ms bound), an iLBC
// payload at the size limit and one of no whole frames, odd-length G.722
// stereo and L16, and a multi-channel layout whose mapping would wrap past
// a byte.
TEST(OveloCodecFuzzTest, CheckedInSeedsAndFinds) {
  const std::vector<std::string> payloads = test::ReadSeedFiles(OVELO_DECODER_SEEDS);
  ASSERT_GE(payloads.size(), 20u);
  for (const std::string& seed : payloads) Feed(&ovelo_codec_test::FuzzDecoderOnce, seed);
  const std::vector<std::string> formats = test::ReadSeedFiles(OVELO_SDP_SEEDS);
  ASSERT_GE(formats.size(), 9u);
  for (const std::string& seed : formats) Feed(&ovelo_codec_test::FuzzSdpOnce, seed);
}

TEST(OveloCodecFuzzTest, RandomAndMutatedPayloads) {
  const std::vector<std::string> seeds = test::ReadSeedFiles(OVELO_DECODER_SEEDS);
  std::mt19937 rng(1234);
  std::uniform_int_distribution<int> byte(0, 255);
  for (const std::string& seed : seeds) {
    for (int decoder = 0; decoder < 8; ++decoder) {
      std::string input = seed;
      if (input.empty()) continue;
      input[0] = static_cast<char>(decoder);
      Feed(&ovelo_codec_test::FuzzDecoderOnce, input);
      for (int round = 0; round < 8; ++round) {
        std::string mutated = input;
        for (int flips = 0; flips < 3 && mutated.size() > 1; ++flips) {
          mutated[1 + static_cast<size_t>(byte(rng)) % (mutated.size() - 1)] =
              static_cast<char>(byte(rng));
        }
        Feed(&ovelo_codec_test::FuzzDecoderOnce, mutated);
      }
    }
  }
  for (int i = 0; i < 2000; ++i) {
    std::string input(static_cast<size_t>(byte(rng)) % 200, '\0');
    for (char& c : input) c = static_cast<char>(byte(rng));
    Feed(&ovelo_codec_test::FuzzDecoderOnce, input);
  }
}

TEST(OveloCodecFuzzTest, RandomAndMutatedFormats) {
  const std::vector<std::string> seeds = test::ReadSeedFiles(OVELO_SDP_SEEDS);
  std::mt19937 rng(99);
  std::uniform_int_distribution<int> byte(0, 255);
  const std::string alphabet = "0123456789,;=-x ";
  for (const std::string& seed : seeds) {
    for (int round = 0; round < 200; ++round) {
      std::string mutated = seed;
      mutated[0] = static_cast<char>(byte(rng));
      if (round % 2) mutated[1] = static_cast<char>(byte(rng) % 9);
      for (int flips = 0; flips < 2 && mutated.size() > 2; ++flips) {
        mutated[2 + static_cast<size_t>(byte(rng)) % (mutated.size() - 2)] =
            alphabet[static_cast<size_t>(byte(rng)) % alphabet.size()];
      }
      Feed(&ovelo_codec_test::FuzzSdpOnce, mutated);
    }
  }
}

}  // namespace
