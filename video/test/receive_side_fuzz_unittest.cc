// Bounded runs of the receive statistics and lip-sync fuzzing steps:
// hand-made adversarial records and seeded random bytes. CI runs them under
// AddressSanitizer and UBSan (label "fuzz").
#include <cstdint>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "video/test/receive_side_fuzz_targets.h"

namespace test {
namespace {

using Bytes = std::vector<uint8_t>;

void Append(Bytes* bytes, std::initializer_list<uint8_t> record, size_t record_size) {
  Bytes padded(record);
  padded.resize(record_size, 0);
  bytes->insert(bytes->end(), padded.begin(), padded.end());
}

TEST(ReceiveStatisticsProxyFuzzTest, AdversarialRecords) {
  Bytes bytes;
  Append(&bytes, {0, 1, 0xff, 0xff, 0xff, 0xff, 0x3f}, 12);        // huge key frame, all content bits
  Append(&bytes, {5, 3, 1, 0xff, 0x7f, 0xff, 0x05, 0, 1}, 12);      // 1080p, QP 255, max decode time
  Append(&bytes, {5, 3, 0, 0, 0x80, 0x00, 0x00, 0, 2}, 12);         // no QP, negative decode time
  Append(&bytes, {1, 0xff, 0xff, 7}, 12);                           // unknown drop reason
  Append(&bytes, {3, 0, 1, 0xff, 0xff, 0, 0, 0x80, 255}, 12);       // invalid timing frame
  Append(&bytes, {3, 0, 2, 0xff, 0xff, 0, 0, 0x7f, 0}, 12);         // capture before epoch
  Append(&bytes, {6, 2, 0, 1, 0x80, 0, 0xff, 0xff, 0xff, 0xff}, 12);  // late, far-future NTP
  Append(&bytes, {7, 0x80, 0, 0, 0, 0xff, 0x80, 0, 0, 0}, 12);      // offset INT_MIN x 255
  Append(&bytes, {7, 0x7f, 0xff, 0xff, 0xff, 0xff, 0x7f, 0xff, 0xff, 0xff}, 12);
  Append(&bytes, {4, 1, 0x7f, 0xff}, 12);                           // VP8 QP 32767
  Append(&bytes, {11, 0xff, 0xff, 0, 0, 0xff, 0xff, 1, 0xff, 0xff}, 12);  // unique > requests
  Append(&bytes, {12, 0xff, 0xff}, 12);
  Append(&bytes, {9}, 12);
  Append(&bytes, {10, 1}, 12);
  Append(&bytes, {8}, 12);
  for (int i = 0; i < 3; ++i) Append(&bytes, {12, 0xff, 0xff}, 12);  // past every window
  Append(&bytes, {10, 0}, 12);
  RunReceiveStatisticsProxy(bytes.data(), bytes.size());
}

TEST(ReceiveStatisticsProxyFuzzTest, RandomRecords) {
  std::mt19937 rng(120);
  for (int round = 0; round < 60; ++round) {
    Bytes bytes(1 + rng() % 6000);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    RunReceiveStatisticsProxy(bytes.data(), bytes.size());
  }
}

TEST(StreamSynchronizationFuzzTest, AdversarialRecords) {
  for (uint8_t variant : {0, 1, 3, 7}) {
    Bytes bytes = {variant, 0x80, 0x80, 0xff, 0x80, 0x80, 0x80, 0x80};  // all negative settings
    // Extreme delays: INT_MIN / INT_MAX relative and current delays.
    Append(&bytes, {0, 0x80, 0, 0, 0, 0x7f, 0xff, 0xff, 0xff, 0x80, 0, 0, 0}, 16);
    Append(&bytes, {0, 0x7f, 0xff, 0xff, 0xff, 0x80, 0, 0, 0, 0x7f, 0xff, 0xff, 0xff}, 16);
    // Sender reports far apart and wrapping timestamps for both streams.
    Append(&bytes, {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0}, 16);
    Append(&bytes, {1, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 16);
    Append(&bytes, {3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}, 16);
    Append(&bytes, {3, 0, 0, 0, 2, 0, 0, 0, 0, 0xff, 0xff}, 16);
    for (int i = 0; i < 40; ++i) Append(&bytes, {0, 0, 0, 0x10, 0, 0, 0, 0, 0}, 16);
    RunStreamSynchronization(bytes.data(), bytes.size());
  }
}

TEST(StreamSynchronizationFuzzTest, RandomRecords) {
  std::mt19937 rng(142);
  for (int round = 0; round < 200; ++round) {
    Bytes bytes(1 + rng() % 4000);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    RunStreamSynchronization(bytes.data(), bytes.size());
  }
}

}  // namespace
}  // namespace test
