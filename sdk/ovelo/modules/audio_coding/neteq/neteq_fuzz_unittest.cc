// Bounded random-input runs of the engine jitter buffer's fuzz targets, and
// their checked-in seeds and finds. CI runs them under AddressSanitizer and
// UndefinedBehaviorSanitizer (label "fuzz").
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/neteq/test/neteq_fuzz_targets.h"
#include "test/seed_files.h"

namespace vrtc {
namespace ovelo {
namespace {

using FuzzTarget = std::function<void(const uint8_t*, size_t)>;

// Each seed runs once unchanged, then 20000 inputs come from a fixed-seed generator so any failure
// reproduces. One input in four is random bytes shorter than max_size. The rest are seeds with one
// to eight single-bit flips and, one time in three, a prefix of themselves appended.
void RunSeedsAndMutations(const char* seeds_folder, const FuzzTarget& target, size_t max_size) {
  const std::vector<std::string> seeds = ::test::ReadSeedFiles(seeds_folder);
  // An empty folder would make the seed pick below divide by zero, so the test stops here.
  ASSERT_FALSE(seeds.empty()) << seeds_folder;
  for (const std::string& seed : seeds) {
    target(reinterpret_cast<const uint8_t*>(seed.data()), seed.size());
  }
  std::mt19937 random(134);
  for (int i = 0; i < 20000; ++i) {
    std::string input;
    if (random() % 4 == 0) {
      input.resize(random() % max_size);
      for (char& c : input) c = static_cast<char>(random());
    } else {
      input = seeds[random() % seeds.size()];
      // The emptiness check keeps the flip index from taking a modulus by zero on an empty seed
      // file.
      for (int flips = 1 + random() % 8; flips > 0 && !input.empty(); --flips) {
        input[random() % input.size()] ^= static_cast<char>(1u << (random() % 8));
      }
      // Using size + 1 lets the appended prefix range from empty to the whole input.
      if (random() % 3 == 0) input += input.substr(0, random() % (input.size() + 1));
    }
    target(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  }
}

TEST(NetEqFuzzTest, RedSplitter) {
  RunSeedsAndMutations(NETEQ_RED_SEEDS, test::FuzzSplitRedOnce, 600);
}

TEST(NetEqFuzzTest, PacketBufferOperations) {
  RunSeedsAndMutations(NETEQ_PACKET_BUFFER_SEEDS, test::FuzzPacketBufferOnce, 2000);
}

TEST(NetEqFuzzTest, ComfortNoiseDecoder) {
  RunSeedsAndMutations(NETEQ_CNG_SEEDS, test::FuzzComfortNoiseOnce, 600);
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
