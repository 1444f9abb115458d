// Bounded run of the delay manager and NACK tracker fuzzing step: seeded
// random events and hand-made adversarial ones (half-range jumps, wraps,
// resets, tiny rates). CI runs it under AddressSanitizer and UBSan (label
// "fuzz").
#include <cstdint>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/neteq/test/delay_manager_nack_fuzz_target.h"

namespace vrtc {
namespace {

using Bytes = std::vector<uint8_t>;

// Packs one event in the layout the target reads: kind, 16-bit sequence number and 32-bit
// timestamp, both low byte first, then the argument.
void AddEvent(Bytes* bytes, uint8_t kind, uint16_t seq, uint32_t ts, uint8_t arg) {
  const uint8_t event[] = {kind,
                           static_cast<uint8_t>(seq),
                           static_cast<uint8_t>(seq >> 8),
                           static_cast<uint8_t>(ts),
                           static_cast<uint8_t>(ts >> 8),
                           static_cast<uint8_t>(ts >> 16),
                           static_cast<uint8_t>(ts >> 24),
                           arg};
  bytes->insert(bytes->end(), event, event + sizeof(event));
}

TEST(DelayManagerNackFuzzTest, AdversarialSequences) {
  Bytes jumps;
  uint16_t seq = 0;
  uint32_t ts = 0;
  for (int i = 0; i < 200; ++i) {
    AddEvent(&jumps, 0, seq, ts, static_cast<uint8_t>(i));  // received
    // A list request whose timestamp field is read as the RTT: -5000 + i * 50 runs from -5000 to
    // 4950, so negative RTTs are included.
    AddEvent(&jumps, 2, 0, static_cast<uint32_t>(-5000 + i * 50), 0);  // list
    // Every seventh round marks a packet three behind the current one as decoded.
    if (i % 7 == 0) AddEvent(&jumps, 1, static_cast<uint16_t>(seq - 3), ts, 0);
    // Steps of 32767 or 32768 put each new number about half the sequence space away, where newer
    // and older are hardest to tell apart.
    seq = static_cast<uint16_t>(seq + (i % 3 == 0 ? 32767 : 32768));
    // Odd rounds jump the timestamp by half its range.
    ts += i % 2 ? 0x80000000u : 960u;
  }
  EXPECT_TRUE(test::RunDelayManagerNackEvents(jumps.data(), jumps.size()));

  Bytes settings;
  for (int i = 0; i < 300; ++i) {
    // Numbers start at 65500 and step by 3, so they wrap past 65535 at i = 12.
    AddEvent(&settings, 0, static_cast<uint16_t>(65500 + i * 3), static_cast<uint32_t>(i) * 960u,
             static_cast<uint8_t>(i));
    AddEvent(&settings, 4, static_cast<uint16_t>(i * 97), static_cast<uint32_t>(i * 7919),
             static_cast<uint8_t>(i * 37));  // rates 0..63 kHz, lengths, delays
    AddEvent(&settings, 3, static_cast<uint16_t>(i), 0, 0);  // list sizes 1..300
    AddEvent(&settings, 2, 0, static_cast<uint32_t>(i), 0);
    // Each i chosen here (49, 99, …, 299) gives an odd arg byte, so these events reset only the
    // delay manager.
    if (i % 50 == 49) AddEvent(&settings, 5, 0, 0, static_cast<uint8_t>(i));  // resets
  }
  EXPECT_TRUE(test::RunDelayManagerNackEvents(settings.data(), settings.size()));
}

TEST(DelayManagerNackFuzzTest, SeededRandomEvents) {
  // The fixed seed makes every run reproducible, and a failure reports its run number.
  std::mt19937 rng(88);
  for (int run = 0; run < 300; ++run) {
    // Lengths are rarely multiples of 8, so partial trailing events get exercised.
    Bytes bytes(std::uniform_int_distribution<size_t>(0, 4000)(rng));
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    ASSERT_TRUE(test::RunDelayManagerNackEvents(bytes.data(), bytes.size())) << "run " << run;
  }
}

}  // namespace
}  // namespace vrtc
