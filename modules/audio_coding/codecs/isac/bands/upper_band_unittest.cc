/*
 * Tests the upper-band coder in both modes through a small harness holding the transform tables
 * and heap-allocated encoder and decoder states. It checks the initial encoder settings, the
 * three-call framing, a round trip judged by band powers, and that a tight payload limit is either
 * kept or reported as an error. Decoding copies the encoder's latest stream, so each frame must be
 * decoded before the next one is encoded.
 */
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/isac/bands/band_coders.h"
#include "modules/audio_coding/codecs/isac/bitstream/symbol_coding.h"
#include "modules/audio_coding/codecs/isac/parameters/lpc_coding.h"

namespace vrtc {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Coloured noise plus two tones: the upper band of a 32 kHz signal, seen at
// 16 kHz after the band split (0..8 kHz here is 8..16 kHz of the audio).
std::vector<float> UpperBandSignal(int samples, double amplitude,
                                   uint32_t seed) {
  // A first-order recursion with 0.7 colours the noise; the tones sit at 1 kHz and, at 0.6 of its
  // amplitude, 6 kHz of the 16 kHz band signal.
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<float> out(samples);
  double previous = 0.0;
  for (int n = 0; n < samples; ++n) {
    previous = 0.7 * previous + noise(rng);
    out[n] = static_cast<float>(
        amplitude * (0.3 * previous + std::sin(2 * kPi * 1000.0 * n / 16000) +
                     0.6 * std::sin(2 * kPi * 6000.0 * n / 16000)));
  }
  return out;
}

struct UpperBandCodec {
  IsacTransformTables tables;
  std::unique_ptr<IsacUpperBandEncoderState> encoder =
      std::make_unique<IsacUpperBandEncoderState>();
  std::unique_ptr<IsacUpperBandDecoderState> decoder =
      std::make_unique<IsacUpperBandDecoderState>();
  int bandwidth_khz;

  explicit UpperBandCodec(int bandwidth) : bandwidth_khz(bandwidth) {
    tables.Init();
    IsacUpperBand::InitEncoder(encoder.get(), bandwidth);
    IsacUpperBand::InitDecoder(decoder.get());
  }
  int Encode(const float* block, int16_t delay_flag = 0) {
    return bandwidth_khz == 16
               ? IsacUpperBand::Encode16(tables, block, encoder.get(),
                                         delay_flag)
               : IsacUpperBand::Encode12(tables, block, encoder.get(),
                                         delay_flag);
  }
  // What the codec instance does with a received layer: copy, reset, read
  // the delay flag and the bandwidth, then decode the band.
  int Decode(int bytes, float* out, int16_t* delay_flag) {
    IsacBitstream& stream = decoder->bitstream;
    // Copies from the encoder's buffer, so only the frame just encoded can be decoded; Reset then
    // puts the position back to 0.
    std::memcpy(stream.stream, encoder->bitstream.stream, bytes);
    stream.Reset();
    if (IsacDecodeDelayFlag(&stream, delay_flag) < 0)
      return -1;
    int16_t bandwidth = 0;
    // A bandwidth other than the harness's mode is reported as -2, the same as a read failure.
    if (IsacDecodeBandwidth(&stream, &bandwidth) < 0 ||
        bandwidth != bandwidth_khz) {
      return -2;
    }
    return bandwidth == 16
               ? IsacUpperBand::Decode16(tables, out, decoder.get())
               : IsacUpperBand::Decode12(tables, out, decoder.get());
  }
};

TEST(IsacUpperBandTest, InitialisesTheEncoderForItsBandwidth) {
  UpperBandCodec wide(16);
  // 48 is the 16 kHz lookahead; the 12 kHz mode starts at 0.
  EXPECT_EQ(wide.encoder->input_position, 48);
  EXPECT_EQ(wide.encoder->bottleneck, 32000.0);
  EXPECT_EQ(wide.encoder->max_payload_bytes, 400);
  EXPECT_EQ(wide.encoder->lower_band_bytes, 0);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(wide.encoder->last_lar[i], kIsacUpperBandLarMean16[i]);
  UpperBandCodec narrow(12);
  EXPECT_EQ(narrow.encoder->input_position, 0);
}

TEST(IsacUpperBandTest, SixteenKhzCodesAFrameOnEveryThirdCall) {
  UpperBandCodec codec(16);
  const std::vector<float> input = UpperBandSignal(160 * 9, 2000.0, 2);
  // 48 + 160 = 208, 208 + 160 = 368, and 368 + 160 = 528 completes the frame, after which the
  // index returns to 48.
  const int16_t expected_positions[3] = {208, 368, 48};
  for (int call = 0; call < 9; ++call) {
    const int bytes = codec.Encode(&input[call * 160]);
    EXPECT_EQ(codec.encoder->input_position, expected_positions[call % 3]);
    if (call % 3 == 2) {
      EXPECT_GT(bytes, 0) << "call " << call;
    } else {
      EXPECT_EQ(bytes, 0) << "call " << call;
    }
  }
}

TEST(IsacUpperBandTest, TwelveKhzCodesAFrameOnEveryThirdCall) {
  UpperBandCodec codec(12);
  const std::vector<float> input = UpperBandSignal(160 * 6, 2000.0, 3);
  for (int call = 0; call < 6; ++call) {
    const int bytes = codec.Encode(&input[call * 160]);
    if (call % 3 == 2) {
      EXPECT_GT(bytes, 0) << "call " << call;
      // Without lookahead the index goes 160, 320, then back to 0 once the frame is coded.
      EXPECT_EQ(codec.encoder->input_position, 0);
    } else {
      EXPECT_EQ(bytes, 0) << "call " << call;
    }
  }
}

// Power of `x` in [from_hz, to_hz) at 16 kHz, by a plain DFT.
double BandPower(const float* x, int n, double from_hz, double to_hz) {
  // Sums the squared DFT magnitude over bins whose frequency 16000 * bin / n lies in the range;
  // for n = 960, bins are 16.7 Hz apart and [0, 3500) takes bins 0 to 209.
  double power = 0.0;
  for (int bin = 0; bin <= n / 2; ++bin) {
    const double f = 16000.0 * bin / n;
    if (f < from_hz || f >= to_hz)
      continue;
    std::complex<double> sum = 0.0;
    for (int k = 0; k < n; ++k)
      sum += static_cast<double>(x[k]) *
             std::polar(1.0, -2.0 * kPi * bin * k / n);
    power += std::norm(sum);
  }
  return power;
}

TEST(IsacUpperBandTest, RoundTripResemblesTheInputAndTwelveKhzHasNothingAbove) {
  for (int bandwidth : {16, 12}) {
    UpperBandCodec codec(bandwidth);
    const int frames = 12;
    const std::vector<float> input = UpperBandSignal(480 * frames, 3000.0, 5);
    std::vector<float> output;
    for (int block = 0; block < 3 * frames; ++block) {
      const int bytes = codec.Encode(&input[block * 160], /*delay_flag=*/1);
      ASSERT_GE(bytes, 0);
      if (bytes == 0)
        continue;
      // Budget 400 - 3 = 397 bytes, checked before Terminate adds up to two closing bytes.
      EXPECT_LE(bytes, 400 - 3 + 2);
      float out[480];
      int16_t delay_flag = -1;
      ASSERT_EQ(codec.Decode(bytes, out, &delay_flag), bytes);
      EXPECT_EQ(delay_flag, 1);
      output.insert(output.end(), out, out + 480);
    }
    // Allows one frame fewer than the twelve coded.
    ASSERT_GE(output.size(), 480u * (frames - 1));
    const int n = 960;
    // Only band powers are compared, within a factor of 10 either way, so the decoded window and
    // the input window one frame before the input's end need not match sample for sample.
    const float* late = &output[output.size() - n];
    const double low = BandPower(late, n, 0.0, 3500.0);
    // 4500 to 8000 Hz here is 12.5 to 16 kHz of the audio, above what the 12 kHz mode codes.
    const double high = BandPower(late, n, 4500.0, 8000.0);
    if (bandwidth == 12) {
      // The 6 kHz tone (14 kHz of the audio) is gone.
      EXPECT_LT(high, 1e-3 * low) << "high " << high << " low " << low;
    } else {
      // The 6 kHz tone comes through, at a level near the input's.
      const double input_high =
          BandPower(&input[input.size() - n - 480], n, 4500.0, 8000.0);
      EXPECT_GT(high, 0.1 * input_high);
      EXPECT_LT(high, 10.0 * input_high);
    }
    const double input_low =
        BandPower(&input[input.size() - n - 480], n, 0.0, 3500.0);
    EXPECT_GT(low, 0.1 * input_low) << bandwidth;
    EXPECT_LT(low, 10.0 * input_low) << bandwidth;
  }
}

TEST(IsacUpperBandTest, PayloadLimitIsKeptOrTheEncoderFails) {
  for (int bandwidth : {16, 12}) {
    UpperBandCodec codec(bandwidth);
    codec.encoder->max_payload_bytes = 120;
    codec.encoder->lower_band_bytes = 70;  // 47 bytes left for the stream
    std::mt19937 rng(8);
    std::normal_distribution<float> noise(0.0f, 9000.0f);
    int packets = 0;
    int failures = 0;
    for (int block = 0; block < 30; ++block) {
      float in[160];
      for (float& x : in)
        x = noise(rng);
      const int bytes = codec.Encode(in);
      // A frame that still does not fit after the limiting passes is counted, not treated as a
      // test failure.
      if (bytes == -kIsacErrorPayloadTooLarge) {
        ++failures;
        continue;
      }
      ASSERT_GE(bytes, 0);
      // 47 bytes of budget plus at most two closing bytes stays within 50.
      EXPECT_LE(bytes, 120 - 70) << bandwidth;
      if (bytes > 0) {
        ++packets;
        float out[480];
        int16_t flag;
        EXPECT_EQ(codec.Decode(bytes, out, &flag), bytes);
      }
    }
    // 30 blocks of 160 samples make 10 frames, each ending in a packet or a reported failure.
    EXPECT_EQ(packets + failures, 10) << bandwidth;
  }
}

}  // namespace
}  // namespace vrtc
