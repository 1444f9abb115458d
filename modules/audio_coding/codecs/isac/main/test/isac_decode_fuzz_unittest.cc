// Bounded random-input run of iSAC payload decoding: random bytes and
// mutated payloads of the real encoder at both rates. CI runs it under
// AddressSanitizer and UndefinedBehaviorSanitizer (label "fuzz").
#include <cmath>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/isac/main/isac_float.h"
#include "modules/audio_coding/codecs/isac/main/test/isac_decode_fuzz_target.h"

namespace vrtc {
namespace {

// Payloads of the real encoder over a tone sweep with noise.
std::vector<std::vector<uint8_t>> EncodedSeeds(uint16_t rate_hz, int32_t bit_rate) {
  // Encodes 30 blocks of 10 ms each and checks every call's status, but only calls that return
  // payload bytes add a seed, so the list can hold fewer than 30 payloads.
  IsacFloatInstance* isac = nullptr;
  EXPECT_EQ(0, IsacFloat::Create(&isac));
  EXPECT_EQ(0, IsacFloat::SetEncSampRate(isac, rate_hz));
  EXPECT_EQ(0, IsacFloat::EncoderInit(isac, 1));
  EXPECT_EQ(0, IsacFloat::Control(isac, bit_rate, 30));
  std::mt19937 random(5);
  std::normal_distribution<double> noise(0.0, 300.0);
  // Samples per 10 ms block: 160 at 16000 Hz and 320 at 32000 Hz.
  const size_t block = rate_hz / 100;
  std::vector<int16_t> audio(block);
  std::vector<std::vector<uint8_t>> payloads;
  uint8_t out[kIsacMaxPayloadBytes];
  double phase = 0.0;
  for (int call = 0; call < 30; ++call) {
    for (size_t n = 0; n < block; ++n) {
      // The tone steps up 30 Hz per block, from 200 Hz at call 0 to 1070 Hz at call 29;
      // accumulating the phase keeps it continuous across blocks.
      phase += 2.0 * M_PI * (200.0 + 30.0 * call) / rate_hz;
      audio[n] = static_cast<int16_t>(6000.0 * std::sin(phase) + noise(random));
    }
    const int bytes = IsacFloat::EncodeBlock(isac, audio.data(), out);
    EXPECT_GE(bytes, 0);
    if (bytes > 0)
      payloads.emplace_back(out, out + bytes);
  }
  IsacFloat::Free(isac);
  return payloads;
}

// Builds the target's input: the mode byte, then for each payload its size, high byte first,
// followed by its bytes. A 300-byte payload is preceded by 0x01 0x2C.
std::vector<uint8_t> Frame(uint8_t mode, const std::vector<std::vector<uint8_t>>& payloads) {
  std::vector<uint8_t> input = {mode};
  for (const std::vector<uint8_t>& payload : payloads) {
    input.push_back(static_cast<uint8_t>(payload.size() >> 8));
    input.push_back(static_cast<uint8_t>(payload.size()));
    input.insert(input.end(), payload.begin(), payload.end());
  }
  return input;
}

TEST(IsacDecodeFuzzTest, RandomAndMutatedPayloads) {
  const std::vector<std::vector<uint8_t>> wideband = EncodedSeeds(16000, 32000);
  const std::vector<std::vector<uint8_t>> super_wideband = EncodedSeeds(32000, 56000);
  // The picks below take random() % seeds.size(), which needs at least one seed.
  ASSERT_FALSE(wideband.empty());
  ASSERT_FALSE(super_wideband.empty());
  // The unmutated streams decode cleanly.
  const std::vector<uint8_t> intact_wideband = Frame(0, wideband);
  test::FuzzIsacDecodeOnce(intact_wideband.data(), intact_wideband.size());
  // Mode 3 sets both bits, matching the 32 kHz encoder that made these seeds.
  const std::vector<uint8_t> intact_super_wideband = Frame(3, super_wideband);
  test::FuzzIsacDecodeOnce(intact_super_wideband.data(), intact_super_wideband.size());

  // A fixed seed draws the same 4000 inputs on each run, so a failure repeats.
  std::mt19937 random(20261214);
  for (int i = 0; i < 4000; ++i) {
    const std::vector<std::vector<uint8_t>>& seeds = i % 2 ? super_wideband : wideband;
    std::vector<std::vector<uint8_t>> payloads;
    for (int p = 0; p < 3; ++p) {
      std::vector<uint8_t> payload = seeds[random() % seeds.size()];
      switch (random() % 5) {
        case 0:  // Flip a few bits.
          for (int flips = 1 + random() % 4; flips > 0; --flips)
            payload[random() % payload.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
          break;
        case 1:  // Truncate.
          // Seeds are never empty, so the modulo is defined; the result keeps 0 to size - 1 bytes,
          // always fewer than before.
          payload.resize(random() % payload.size());
          break;
        case 2:  // Append layers or garbage.
          for (int extra = 1 + random() % 12; extra > 0; --extra)
            payload.push_back(static_cast<uint8_t>(random() % 4 == 0 ? random() : 1 + random() % 8));
          break;
        case 3:  // Random bytes of a random length.
          payload.resize(random() % 700);
          for (uint8_t& byte : payload)
            byte = static_cast<uint8_t>(random());
          break;
        default:  // Leave one intact between damaged ones.
          break;
      }
      payloads.push_back(payload);
    }
    // The mode is drawn independently of the seed set, so payloads also reach a decoder set to the
    // other rate.
    const std::vector<uint8_t> input = Frame(static_cast<uint8_t>(random() % 4), payloads);
    test::FuzzIsacDecodeOnce(input.data(), input.size());
  }
}

}  // namespace
}  // namespace vrtc
