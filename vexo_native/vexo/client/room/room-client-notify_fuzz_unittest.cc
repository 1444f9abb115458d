// Bounded random-input run of the notification fuzzing step: the seeds, their
// mutations and truncations, and random bytes for every handler must neither
// end the process nor leave a record claiming a consumer it lacks (the step
// traps then). CI runs it under AddressSanitizer too (label "fuzz").
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "test/seed_files.h"
#include "vexo_native/vexo/client/room/test/room_client_notify_fuzz_target.h"

namespace vexo {
namespace client {
namespace room {
namespace {

std::vector<std::string> Seeds() { return test::ReadSeedFiles(VEXO_ROOM_NOTIFY_SEEDS); }

void FuzzOne(const std::string& input) {
  room_test::FuzzRoomNotificationOnce(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

TEST(RoomClientNotifyFuzz, EveryHandlerTakesSeedsMutationsAndTruncations) {
  // The seeds' first bytes index this table.
  ASSERT_EQ(room_test::RoomNotificationNames().size(), 35u);
  const std::vector<std::string> seeds = Seeds();
  ASSERT_GE(seeds.size(), 10u);
  std::mt19937 rng(64);
  const std::string tokens[] = {"{", "}", "[", "]", "\"", ":", ",", "null", "true", "-1", "1e999", "\"streamId\"",
                                "\"consumerId\"", "\"tid\"", "\"isResub\"", "\"peerId\"", "\"ssrcs\"", "\\u0000"};
  for (const std::string& seed : seeds) {
    FuzzOne(seed);
    for (size_t cut = 1; cut < seed.size(); cut += 3) FuzzOne(seed.substr(0, cut));
    // The same text for every other handler.
    for (int h = 0; h < 35; ++h) FuzzOne(std::string(1, static_cast<char>(h)) + seed.substr(1));
  }
  for (int i = 0; i < 4000; ++i) {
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
  SUCCEED() << "no input ended the process or broke a record";
}

}  // namespace
}  // namespace room
}  // namespace client
}  // namespace vexo
