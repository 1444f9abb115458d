// Bounded runs of the receive path's fuzzing step: the checked-in seeds (and
// seeded mutations of them), hand-made hostile sequences and random bytes.
// CI runs them under AddressSanitizer and UBSan (label "fuzz").
#include <stdint.h>

#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/video_coding/test/receive_path_fuzz_targets.h"
#include "test/seed_files.h"

namespace test {
namespace {

using Bytes = std::vector<uint8_t>;

bool RunOps(const Bytes& bytes) { return RunVideoReceivePathOps(bytes.data(), bytes.size()); }

FuzzPacketRecord Packet(int16_t seq_delta, int16_t ts_delta, uint8_t flags, uint8_t codec,
                        uint16_t size, std::vector<uint8_t> nals = {}) {
  FuzzPacketRecord record;
  record.seq_delta = seq_delta;
  record.timestamp_delta = ts_delta;
  record.flags = flags;
  record.codec = codec;
  record.payload_size = size;
  record.nal_types = std::move(nals);
  return record;
}

TEST(VideoReceivePathFuzzTest, Seeds) {
  const std::vector<std::string> seeds = ReadSeedFiles(VIDEO_RECEIVE_PATH_SEEDS_DIR);
  ASSERT_GE(seeds.size(), 4u);
  std::mt19937 rng(111);
  for (const std::string& seed : seeds) {
    Bytes bytes(seed.begin(), seed.end());
    EXPECT_TRUE(RunOps(bytes));
    for (int round = 0; round < 5; ++round) {
      Bytes mutated = bytes;
      for (int flips = 0; flips < 8 && !mutated.empty(); ++flips)
        mutated[rng() % mutated.size()] = static_cast<uint8_t>(rng());
      EXPECT_TRUE(RunOps(mutated)) << round;
    }
  }
}

TEST(VideoReceivePathFuzzTest, HostileSequences) {
  Bytes bytes;
  // An H.264 delta frame held behind a hole, re-walked by padding.
  AppendPacketRecord(Packet(1, 0, kFuzzFirst | kFuzzLast | kFuzzKey, 4, 20, {7, 8, 5}), &bytes);
  AppendPacketRecord(Packet(3, 3000, kFuzzFirst, 4, 1200, {1}), &bytes);
  for (int i = 0; i < 300; ++i) AppendPacketRecord(Packet(1, 0, 0, 4, 1200, {1}), &bytes);
  AppendPacketRecord(Packet(1, 0, kFuzzLast, 4, 1200, {1}), &bytes);
  for (int i = 0; i < 200; ++i) {
    bytes.push_back(kPadding);
    bytes.push_back(1);
    bytes.push_back(0);
  }
  // Descending fragments of one frame, then the same numbers a lap later.
  for (int i = 0; i < 400; ++i) AppendPacketRecord(Packet(-1, 0, 0, 1, 100), &bytes);
  AppendPacketRecord(Packet(0x7FFE, 0, kFuzzFirst | kFuzzLast, 2, 100), &bytes);
  // Jumps of half the number space, timestamps running backwards.
  for (int i = 0; i < 50; ++i) AppendPacketRecord(Packet(-32768, -30000, kFuzzLast, 5, 10, {19, 33, 34}), &bytes);
  // Too many NAL units, no codec header, huge payloads.
  AppendPacketRecord(Packet(1, 9000, kFuzzFirst | kFuzzLast, 4, 3999, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}), &bytes);
  for (int i = 0; i < 40; ++i) AppendPacketRecord(Packet(997, 90, kFuzzFirst | kFuzzLast | kFuzzFec, 0, 3), &bytes);
  bytes.insert(bytes.end(), {kClearTo, 200, kAdvance, 250, kProcess, kRtt, 255, 255, kClear});
  // Numbers given up ahead of the newest packet and behind it, overlapping,
  // in more spans than the buffer keeps, then IDR-only frames passing them.
  for (int i = 0; i < 200; ++i) {
    bytes.insert(bytes.end(), {kGiveUp, static_cast<uint8_t>(1 + 3 * i),
                               static_cast<uint8_t>(i % 5 == 0 ? 0x80 : 0), static_cast<uint8_t>(i)});
  }
  for (int i = 0; i < 60; ++i) AppendPacketRecord(Packet(11, 3000, kFuzzFirst | kFuzzLast, 4, 10, {5}), &bytes);
  EXPECT_TRUE(RunOps(bytes));
}

TEST(VideoReceivePathFuzzTest, GenericDescriptorsWithDependencies) {
  Bytes bytes;
  for (int frame = 0; frame < 200; ++frame) {
    FuzzPacketRecord record = Packet(frame % 17 == 5 ? 3 : 1, 3000,
                                     kFuzzFirst | kFuzzLast | kFuzzDescriptor |
                                         (frame % 30 == 0 ? kFuzzKey : 0),
                                     1, 50);
    record.frame_id = static_cast<uint16_t>(65500 + frame);
    if (frame % 30 != 0) record.dependency_diffs = {1, static_cast<uint8_t>(frame % 3 + 1)};
    AppendPacketRecord(record, &bytes);
    if (frame % 10 == 0) bytes.insert(bytes.end(), {kAdvance, 40, kProcess});
  }
  EXPECT_TRUE(RunOps(bytes));
}

TEST(VideoReceivePathFuzzTest, RandomBytes) {
  std::mt19937 rng(2026);
  for (int round = 0; round < 100; ++round) {
    Bytes bytes(1 + rng() % 6000);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    EXPECT_TRUE(RunOps(bytes)) << round;
  }
}

}  // namespace
}  // namespace test
