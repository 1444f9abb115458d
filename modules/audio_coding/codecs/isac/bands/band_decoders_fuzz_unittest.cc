// Random payloads must never make the band decoders read or write out of
// bounds (run under AddressSanitizer in CI): they either decode or fail with
// a negative code.
#include <cstring>
#include <memory>
#include <random>

#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/isac/bands/band_coders.h"

namespace vrtc {
namespace {

TEST(IsacBandDecodersFuzzTest, RandomPayloadsDecodeOrFailCleanly) {
  IsacTransformTables tables;
  tables.Init();
  auto lower = std::make_unique<IsacLowerBandDecoderState>();
  auto upper16 = std::make_unique<IsacUpperBandDecoderState>();
  auto upper12 = std::make_unique<IsacUpperBandDecoderState>();
  IsacLowerBand::InitDecoder(lower.get());
  IsacUpperBand::InitDecoder(upper16.get());
  IsacUpperBand::InitDecoder(upper12.get());
  std::mt19937 rng(2024);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> length(0, 600);
  float out[960];
  for (int round = 0; round < 2000; ++round) {
    uint8_t payload[kIsacStreamBytes] = {};
    const int n = length(rng);
    for (int i = 0; i < n; ++i)
      payload[i] = static_cast<uint8_t>(byte(rng));
    // A valid frame-length symbol in front now and then, so that decoding
    // gets past the header.
    if (round % 2 == 0)
      payload[0] = static_cast<uint8_t>(0x60 + (round % 64));

    std::memcpy(lower->bitstream.stream, payload, sizeof(payload));
    int16_t frame_samples = 0;
    const int lower_result =
        IsacLowerBand::Decode(tables, out, lower.get(), &frame_samples);
    if (lower_result >= 0) {
      EXPECT_TRUE(frame_samples == 480 || frame_samples == 960);
      EXPECT_LE(lower_result, static_cast<int>(kIsacStreamBytes));
    }

    for (IsacUpperBandDecoderState* state : {upper16.get(), upper12.get()}) {
      std::memcpy(state->bitstream.stream, payload, sizeof(payload));
      state->bitstream.Reset();
      const int result = state == upper16.get()
                             ? IsacUpperBand::Decode16(tables, out, state)
                             : IsacUpperBand::Decode12(tables, out, state);
      EXPECT_LE(result, static_cast<int>(kIsacStreamBytes));
    }
  }
}

}  // namespace
}  // namespace vrtc
