// Bounded random-input run of publishing's fuzzing step over the seeds, their
// mutations and random frames: no produce answer, application data or pushed
// frame may end the process or break the fragment invariants. CI runs it
// under AddressSanitizer too (label "fuzz").
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "test/seed_files.h"
#include "vexo_native/vexo/client/room/test/publish_fuzz_target.h"

namespace vexo {
namespace client {
namespace room {
namespace {

std::vector<std::string> Seeds() { return test::ReadSeedFiles(VEXO_PUBLISH_SEEDS); }

void FuzzOne(const std::string& input) {
  room_test::FuzzPublishOnce(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

TEST(PublishFuzz, SeedsMutationsAndRandomFrames) {
  const std::vector<std::string> seeds = Seeds();
  ASSERT_GE(seeds.size(), 6u);
  std::mt19937 rng(63);
  const std::string tokens[] = {"{", "}", "\"", ":", ",", "null", "-1", "1e999", "\"producerId\"", "\"streamId\"",
                                std::string("\0\0\1", 3), std::string("\0\0\0\1", 4), "\x65", "\x67", "\x68"};
  for (const std::string& seed : seeds) FuzzOne(seed);
  for (int i = 0; i < 4000; ++i) {
    std::string input = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits && input.size() > 1; ++e) {
      const size_t at = 1 + rng() % (input.size() - 1);
      switch (rng() % 3) {
        case 0:
          input[at] = static_cast<char>(rng());
          break;
        case 1:
          input.erase(at, 1 + rng() % 8);
          break;
        default:
          input.insert(at, tokens[rng() % (sizeof(tokens) / sizeof(tokens[0]))]);
          break;
      }
    }
    FuzzOne(input);
  }
  // Random bytes as pushed frames, start codes sprinkled in.
  for (int i = 0; i < 300; ++i) {
    std::string frame(1, '\x02');
    const size_t length = rng() % 4096;
    while (frame.size() < length) {
      if (rng() % 16 == 0) {
        frame += tokens[10 + rng() % 5];
      } else {
        frame += static_cast<char>(rng());
      }
    }
    FuzzOne(frame);
  }
  SUCCEED() << "no input ended the process";
}

}  // namespace
}  // namespace room
}  // namespace client
}  // namespace vexo
