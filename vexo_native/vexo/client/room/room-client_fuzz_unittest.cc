// Bounded random-input run of the room client's fuzzing step over the seeds
// and their mutations: answers and callback texts from the room service must
// never end the process. CI runs it under AddressSanitizer too (label "fuzz").
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "test/seed_files.h"
#include "vexo_native/vexo/client/room/test/room_client_fuzz_target.h"

namespace vexo {
namespace client {
namespace room {
namespace {

std::vector<std::string> Seeds() { return test::ReadSeedFiles(VEXO_ROOM_CLIENT_SEEDS); }

void FuzzOne(const std::string& input) {
  room_test::FuzzRoomClientOnce(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

TEST(RoomClientFuzz, SeedsAndMutations) {
  const std::vector<std::string> seeds = Seeds();
  ASSERT_GE(seeds.size(), 6u);
  std::mt19937 rng(62);
  const std::string tokens[] = {"{", "}", "[", "]", "\"", ":", ",", "null", "true", "-1", "1e999", "\"peerId\"",
                                "\"c2pData\"", "\"sid\"", "\"connectResult\"", "\"sRoomId\"", "\"msg\"", "\\u0000"};
  for (const std::string& seed : seeds) FuzzOne(seed);
  for (int i = 0; i < 3000; ++i) {
    std::string input = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits && input.size() > 1; ++e) {
      const size_t at = 1 + rng() % (input.size() - 1);
      switch (rng() % 4) {
        case 0:
          input[at] = static_cast<char>(rng());
          break;
        case 1:
          input.erase(at, 1 + rng() % 8);
          break;
        case 2:
          input.insert(at, tokens[rng() % (sizeof(tokens) / sizeof(tokens[0]))]);
          break;
        default:
          input[0] = static_cast<char>(rng());
          break;
      }
    }
    FuzzOne(input);
  }
  SUCCEED() << "no input ended the process";
}

}  // namespace
}  // namespace room
}  // namespace client
}  // namespace vexo
