#include "modules/audio_coding/codecs/isac/bitstream/bitstream.h"

#include <stdint.h>

#include <random>
#include <vector>

#include "gtest/gtest.h"

namespace vrtc {
namespace {

// A table of `symbols` entries whose probabilities follow `weights`; every
// symbol gets a non-empty interval.
std::vector<uint16_t> MakeCdf(const std::vector<double>& weights) {
  double total = 0;
  for (double w : weights) total += w;
  std::vector<uint16_t> cdf(weights.size() + 1);
  double sum = 0;
  cdf[0] = 0;
  for (size_t i = 0; i < weights.size(); ++i) {
    sum += weights[i];
    cdf[i + 1] = static_cast<uint16_t>(sum / total * 65535.0 + 0.5);
    if (cdf[i + 1] <= cdf[i]) cdf[i + 1] = cdf[i] + 1;
  }
  cdf.back() = 65535;
  return cdf;
}

struct TableShape {
  const char* name;
  std::vector<double> weights;
};

std::vector<TableShape> TableShapes() {
  std::vector<double> skewed;
  for (int i = 0; i < 40; ++i) skewed.push_back(1.0 / ((i + 1.0) * (i + 1.0)));
  std::vector<double> uniform(24, 1.0);
  std::vector<double> tiny_tail = {65000.0, 1.0, 1.0, 1.0, 500.0};
  std::vector<double> two = {1.0, 1.0};
  std::vector<double> peaked;
  for (int i = 0; i < 145; ++i) peaked.push_back(i == 72 ? 5000.0 : 1.0);
  return {{"skewed", skewed},
          {"uniform", uniform},
          {"tiny_tail", tiny_tail},
          {"two", two},
          {"peaked", peaked}};
}

// Round trips over random symbols drawn from each table's own distribution
// (so narrow symbols and long runs both occur), decoded both by bisection
// and by one-step search from various initial indices.
TEST(IsacBitstreamTest, RoundTripsRandomSymbolsThroughBothDecoders) {
  std::mt19937 rng(1234);
  const std::vector<TableShape> shapes = TableShapes();
  std::vector<std::vector<uint16_t>> tables;
  for (const TableShape& shape : shapes) tables.push_back(MakeCdf(shape.weights));

  for (int trial = 0; trial < 200; ++trial) {
    const int count = 1 + static_cast<int>(rng() % 300);
    std::vector<int> symbols(count);
    std::vector<const uint16_t*> cdfs(count);
    std::vector<int16_t> lengths(count);
    std::vector<int16_t> initial(count);
    for (int i = 0; i < count; ++i) {
      const size_t t = rng() % tables.size();
      const std::vector<uint16_t>& cdf = tables[t];
      cdfs[i] = cdf.data();
      lengths[i] = static_cast<int16_t>(cdf.size());
      initial[i] = static_cast<int16_t>(rng() % (cdf.size() - 1));
      // Draw from the table's distribution, but also pick rare symbols.
      if (rng() % 4 == 0) {
        symbols[i] = static_cast<int>(rng() % (cdf.size() - 1));
      } else {
        const uint32_t u = rng() % 65535;
        int s = 0;
        while (cdf[s + 1] <= u) ++s;
        symbols[i] = s;
      }
    }
    IsacBitstream encoder;
    encoder.Reset();
    encoder.EncodeSymbols(symbols.data(), cdfs.data(), count);
    const int length = encoder.Terminate();
    ASSERT_GT(length, 0);
    ASSERT_LE(length, static_cast<int>(kIsacStreamBytes));

    for (int decoder_kind = 0; decoder_kind < 2; ++decoder_kind) {
      IsacBitstream decoder;
      // Whatever follows the stream must not matter.
      for (size_t i = 0; i < kIsacStreamBytes; ++i) {
        decoder.stream[i] = static_cast<uint8_t>(rng());
      }
      std::copy(encoder.stream, encoder.stream + length, decoder.stream);
      decoder.Reset();
      std::vector<int> decoded(count, -1);
      int result = 0;
      // Decode in a few chunks, as the parameter coders do.
      for (int start = 0; start < count;) {
        const int n = std::min<int>(count - start, 1 + rng() % 20);
        result = decoder_kind == 0
                     ? decoder.DecodeBisect(&decoded[start], &cdfs[start],
                                            &lengths[start], n)
                     : decoder.DecodeOneStep(&decoded[start], &cdfs[start],
                                             &initial[start], n);
        ASSERT_GE(result, 0);
        start += n;
      }
      EXPECT_EQ(decoded, symbols) << "trial " << trial;
      EXPECT_EQ(result, length) << "trial " << trial;
    }
  }
}

TEST(IsacBitstreamTest, ResetKeepsTheStreamBytes) {
  IsacBitstream bitstream;
  bitstream.stream[0] = 0xAB;
  bitstream.stream_position = 17;
  bitstream.range_upper = 5;
  bitstream.stream_value = 9;
  bitstream.Reset();
  EXPECT_EQ(bitstream.stream[0], 0xAB);
  EXPECT_EQ(bitstream.stream_position, 0u);
  EXPECT_EQ(bitstream.range_upper, 0xFFFFFFFFu);
  EXPECT_EQ(bitstream.stream_value, 0u);
}

TEST(IsacBitstreamTest, TerminatesWithOneByteForAWideIntervalElseTwo) {
  const uint16_t half[] = {0, 32768, 65535};
  const uint16_t* cdfs[] = {half};
  {
    // One halving leaves the interval at about 2^31: wide.
    IsacBitstream bitstream;
    bitstream.Reset();
    const int symbol = 1;
    bitstream.EncodeSymbols(&symbol, cdfs, 1);
    EXPECT_GT(bitstream.range_upper, 0x01FFFFFFu);
    EXPECT_EQ(bitstream.Terminate(), 1);
  }
  {
    // Seven halvings leave about 2^25 = 0x02000000 minus a little: not wide.
    IsacBitstream bitstream;
    bitstream.Reset();
    const int symbols[7] = {1, 0, 1, 0, 1, 1, 0};
    const uint16_t* seven[7] = {half, half, half, half, half, half, half};
    bitstream.EncodeSymbols(symbols, seven, 7);
    EXPECT_EQ(bitstream.stream_position, 0u);
    EXPECT_LE(bitstream.range_upper, 0x01FFFFFFu);
    EXPECT_GE(bitstream.range_upper, 0x01000000u);
    EXPECT_EQ(bitstream.Terminate(), 2);

    IsacBitstream decoder = bitstream;
    decoder.Reset();
    int decoded[7];
    const int16_t lengths[7] = {3, 3, 3, 3, 3, 3, 3};
    EXPECT_EQ(decoder.DecodeBisect(decoded, seven, lengths, 7), 2);
    EXPECT_EQ(std::vector<int>(decoded, decoded + 7),
              std::vector<int>(symbols, symbols + 7));
  }
}

TEST(IsacBitstreamTest, CarryRunsThroughBytesOf255) {
  // Written bytes 0x12 0xFF 0xFF 0xFF with the low end about to wrap: coding
  // the top symbol of a table adds more than the remaining headroom.
  IsacBitstream bitstream;
  bitstream.Reset();
  bitstream.stream[0] = 0x12;
  bitstream.stream[1] = 0xFF;
  bitstream.stream[2] = 0xFF;
  bitstream.stream[3] = 0xFF;
  bitstream.stream_position = 4;
  bitstream.stream_value = 0xFFFF0000;
  bitstream.range_upper = 0x7FFFFFFF;
  const uint16_t half[] = {0, 32768, 65535};
  const uint16_t* cdfs[] = {half};
  const int symbol = 1;
  bitstream.EncodeSymbols(&symbol, cdfs, 1);
  EXPECT_EQ(bitstream.stream[0], 0x13);
  EXPECT_EQ(bitstream.stream[1], 0x00);
  EXPECT_EQ(bitstream.stream[2], 0x00);
  EXPECT_EQ(bitstream.stream[3], 0x00);
  // 0xFFFF0000 + 0x40000000 wrapped to 0x3FFF0000.
  EXPECT_EQ(bitstream.stream_value, 0x3FFF0000u);
  EXPECT_EQ(bitstream.stream_position, 4u);

  // The termination's own increment carries the same way.
  IsacBitstream terminating;
  terminating.Reset();
  terminating.stream[0] = 0x07;
  terminating.stream[1] = 0xFF;
  terminating.stream_position = 2;
  terminating.stream_value = 0xFFF00000;
  terminating.range_upper = 0x0FFFFFFF;
  EXPECT_EQ(terminating.Terminate(), 3);
  EXPECT_EQ(terminating.stream[0], 0x08);
  EXPECT_EQ(terminating.stream[1], 0x00);
  EXPECT_EQ(terminating.stream[2], 0x00);
}

TEST(IsacBitstreamTest, RefusesAnEmptyIntervalAndRunningOffTheTable) {
  const uint16_t cdf[] = {0, 20000, 40000, 65535};
  const uint16_t* cdfs[] = {cdf};
  const int16_t length = 4;
  const int16_t initial = 1;
  int symbol;

  IsacBitstream empty;
  empty.Reset();
  empty.range_upper = 0;
  empty.stream_position = 3;
  EXPECT_EQ(empty.DecodeBisect(&symbol, cdfs, &length, 1), -2);
  EXPECT_EQ(empty.DecodeOneStep(&symbol, cdfs, &initial, 1), -2);

  // All 0xFF: the value lies above the table's last bound.
  IsacBitstream high;
  std::fill(high.stream, high.stream + kIsacStreamBytes, 0xFF);
  high.Reset();
  EXPECT_EQ(high.DecodeOneStep(&symbol, cdfs, &initial, 1), -3);

  // All 0: the value lies at the bottom, below the first symbol.
  IsacBitstream low;
  std::fill(low.stream, low.stream + kIsacStreamBytes, 0);
  low.Reset();
  EXPECT_EQ(low.DecodeOneStep(&symbol, cdfs, &initial, 1), -3);
}

// Garbage must never make the decoders read or write outside the buffer
// (checked under the address sanitizer) or loop forever; each call ends
// with some symbols or an error.
TEST(IsacBitstreamTest, DecodesGarbageWithoutLeavingTheBuffer) {
  std::mt19937 rng(99);
  std::vector<double> weights;
  for (int i = 0; i < 30; ++i) weights.push_back(i % 7 == 0 ? 1000.0 : 1.0);
  const std::vector<uint16_t> cdf = MakeCdf(weights);
  std::vector<const uint16_t*> cdfs(700, cdf.data());
  std::vector<int16_t> lengths(700, static_cast<int16_t>(cdf.size()));
  std::vector<int16_t> initial(700, 14);
  std::vector<int> symbols(700);
  for (int trial = 0; trial < 100; ++trial) {
    IsacBitstream bitstream;
    const int fill = static_cast<int>(rng() % 3);
    for (size_t i = 0; i < kIsacStreamBytes; ++i) {
      bitstream.stream[i] = fill == 0   ? static_cast<uint8_t>(rng())
                            : fill == 1 ? 0xFF
                                        : 0x00;
    }
    bitstream.Reset();
    int result = 0;
    for (int round = 0; round < 10 && result >= 0; ++round) {
      result = (trial + round) % 2 == 0
                   ? bitstream.DecodeBisect(symbols.data(), cdfs.data(),
                                            lengths.data(), 700)
                   : bitstream.DecodeOneStep(symbols.data(), cdfs.data(),
                                             initial.data(), 700);
      EXPECT_LE(bitstream.stream_position, kIsacStreamBytes + 2);
    }
    if (result >= 0) {
      EXPECT_LE(result, static_cast<int>(kIsacStreamBytes) + 1);
    }
  }
}

}  // namespace
}  // namespace vrtc
