// Bounded random-input run of the flat interface's fuzz target over its
// checked-in seeds and their mutations (label "fuzz": CI runs it under
// AddressSanitizer and UndefinedBehaviorSanitizer).
#include <random>
#include <string>
#include <vector>

#include "engine/neteq/test/flat_interface_fuzz_target.h"
#include "gtest/gtest.h"
#include "test/seed_files.h"

namespace ovelo {
namespace {

TEST(FlatInterfaceFuzzTest, ExportCallSequences) {
  const std::vector<std::string> seeds = ::test::ReadSeedFiles(FLAT_INTERFACE_SEEDS);
  ASSERT_FALSE(seeds.empty());
  for (const std::string& seed : seeds) {
    EXPECT_GT(test::FuzzFlatInterfaceOnce(reinterpret_cast<const uint8_t*>(seed.data()),
                                          seed.size()),
              0);
  }
  std::mt19937 random(137);
  for (int i = 0; i < 300; ++i) {
    std::string input;
    if (random() % 4 == 0) {
      input.resize(random() % 3000);
      for (char& c : input) c = static_cast<char>(random());
    } else {
      input = seeds[random() % seeds.size()];
      for (int flips = 1 + random() % 8; flips > 0; --flips) {
        input[random() % input.size()] ^= static_cast<char>(1u << (random() % 8));
      }
    }
    test::FuzzFlatInterfaceOnce(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  }
}

}  // namespace
}  // namespace ovelo
