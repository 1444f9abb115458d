/*
 * Tests the lower-band coder through a helper that pairs an encoder with a decoder and copies each
 * packet across. A synthetic voiced signal drives the tests, which check the initial state, the
 * layout of a 60 ms packet, the byte limits for 30 ms and 60 ms packets, the adaptive choice of
 * packet length and that the decoded signal follows the input.
 */
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/isac/bands/band_coders.h"
#include "modules/audio_coding/codecs/isac/bitstream/coefficient_coding.h"
#include "modules/audio_coding/codecs/isac/bitstream/symbol_coding.h"
#include "modules/audio_coding/codecs/isac/parameters/lpc_coding.h"
#include "modules/audio_coding/codecs/isac/parameters/pitch_coding.h"

namespace vrtc {
namespace {

constexpr double kLowerBandPi = 3.14159265358979323846;

// A vowel-like signal at 16 kHz: harmonics of a slowly gliding fundamental
// shaped by two formants, plus a little noise.
std::vector<float> VoicedSignal(int samples, double amplitude, uint32_t seed) {
  // Fixed seeds make every run produce the same signal and so the same packets.
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 0.01);
  std::vector<float> out(samples);
  double phase = 0.0;
  for (int n = 0; n < samples; ++n) {
    // The fundamental glides between 115 and 165 Hz at a 1.3 Hz rate.
    const double f0 = 140.0 + 25.0 * std::sin(2.0 * kLowerBandPi * n / 16000.0 * 1.3);
    phase += 2.0 * kLowerBandPi * f0 / 16000.0;
    double x = 0.0;
    // Only harmonics below 7500 Hz are added, so all lie under the 8 kHz Nyquist limit.
    for (int h = 1; h * f0 < 7500.0; ++h) {
      const double f = h * f0;
      // Weights peak near 700 and 1800 Hz, with a floor of 0.05 for the other harmonics.
      const double formants = 1.0 / (1.0 + std::pow((f - 700.0) / 250.0, 2)) +
                              0.5 / (1.0 + std::pow((f - 1800.0) / 300.0, 2)) +
                              0.05;
      // Harmonic amplitudes fall as 1/sqrt(h).
      x += formants * std::sin(h * phase) / std::sqrt(h);
    }
    out[n] = static_cast<float>(amplitude * (0.5 * x + noise(rng)));
  }
  return out;
}

// The coder states live on the heap.
struct LowerBandCodec {
  IsacTransformTables tables;
  std::unique_ptr<IsacLowerBandEncoderState> encoder =
      std::make_unique<IsacLowerBandEncoderState>();
  std::unique_ptr<IsacLowerBandDecoderState> decoder =
      std::make_unique<IsacLowerBandDecoderState>();

  explicit LowerBandCodec(int frame_samples) {
    tables.Init();
    // Set before InitEncoder, which keeps next_frame_samples across its clear.
    encoder->next_frame_samples = static_cast<int16_t>(frame_samples);
    IsacLowerBand::InitEncoder(encoder.get());
    IsacLowerBand::InitDecoder(decoder.get());
  }
  int Encode(const float* block, int16_t bandwidth_index = 7) {
    // Coding mode 1 is not adaptive, so the packet length stays as set.
    return IsacLowerBand::Encode(tables, block, encoder.get(), 1,
                                 bandwidth_index);
  }
  // Copies the last packet into the decoder and decodes it.
  int Decode(int bytes, float* out, int16_t* frame_samples) {
    // The decoder reads from its own bitstream, so the packet bytes are copied into it first.
    std::memcpy(decoder->bitstream.stream, encoder->bitstream.stream, bytes);
    return IsacLowerBand::Decode(tables, out, decoder.get(), frame_samples);
  }
};

TEST(IsacLowerBandTest, InitialisesTheEncoderButKeepsTheNextFrameLength) {
  LowerBandCodec codec(960);
  const IsacLowerBandEncoderState& e = *codec.encoder;
  EXPECT_EQ(e.next_frame_samples, 960);
  EXPECT_EQ(e.input_position, 0);
  EXPECT_EQ(e.frame_counter, 0);
  EXPECT_EQ(e.bottleneck, 32000.0);
  EXPECT_EQ(e.payload_limit_30, 200);
  EXPECT_EQ(e.payload_limit_60, 400);
  EXPECT_EQ(e.max_payload_bytes, 400);
  EXPECT_EQ(e.max_rate_bytes, 200);
  EXPECT_EQ(e.last_bandwidth_index, -1);
  EXPECT_EQ(e.masking.previous_energy, 10.0);
  EXPECT_EQ(e.pitch_filter.oldlag, 50.0);
}

// Six 160-sample calls: calls 0 and 1 buffer, call 2 codes the first half and sets frame_counter
// to 1, calls 3 and 4 buffer and call 5 codes the second half and returns the packet.
TEST(IsacLowerBandTest, SixtyMsPacketCodesHeaderOnceThenTwoFrames) {
  LowerBandCodec codec(960);
  const std::vector<float> input = VoicedSignal(960 * 2, 4000.0, 1);
  int bytes = 0;
  for (int call = 0; call < 6; ++call) {
    bytes = codec.Encode(&input[call * 160], /*bandwidth_index=*/5);
    if (call < 5) {
      EXPECT_EQ(bytes, 0) << "call " << call;
      EXPECT_EQ(codec.encoder->frame_counter, call >= 2 ? 1 : 0);
    }
  }
  ASSERT_GT(bytes, 0);
  // The second-half budget is 397 bytes; the extra 2 bytes leave room for the stream's
  // termination.
  EXPECT_LE(bytes, 400 - 3 + 2);
  EXPECT_EQ(codec.encoder->frame_counter, 0);
  EXPECT_EQ(codec.encoder->last_bandwidth_index, 5);

  // Walk the stream with the parameter decoders: one header, two frames.
  IsacBitstream stream;
  // Walks the packet with the parameter decoders, independently of IsacLowerBand::Decode.
  std::memcpy(stream.stream, codec.encoder->bitstream.stream, bytes);
  stream.Reset();
  int16_t frame_samples = 0;
  ASSERT_GE(IsacDecodeFrameLength(&stream, &frame_samples), 0);
  EXPECT_EQ(frame_samples, 960);
  int16_t bandwidth_index = -1;
  ASSERT_GE(IsacDecodeBandwidthIndex(&stream, &bandwidth_index), 0);
  EXPECT_EQ(bandwidth_index, 5);
  int consumed = 0;
  for (int frame = 0; frame < 2; ++frame) {
    int16_t gains[4];
    double lags[4];
    double lo[6 * 13];
    double hi[6 * 7];
    double re[240];
    double im[240];
    ASSERT_GE(IsacDecodePitchGains(&stream, gains), 0) << frame;
    ASSERT_GE(IsacDecodePitchLags(&stream, gains, lags), 0) << frame;
    ASSERT_GE(IsacDecodeLpcLb(&stream, lo, hi), 0) << frame;
    const int16_t average = static_cast<int16_t>(
        (gains[0] + gains[1] + gains[2] + gains[3]) >> 2);
    consumed = IsacDecodeSpectrum(&stream, average, IsacSpectrumBand::kLower,
                                  re, im);
    ASSERT_GE(consumed, 0) << frame;
    for (double lag : lags) {
      EXPECT_GE(lag, 19.0);
      EXPECT_LE(lag, 141.0);
    }
  }
  // The last spectrum decode reports the bytes read so far, which must equal the packet length.
  EXPECT_EQ(consumed, bytes);

  float out[960];
  EXPECT_EQ(codec.Decode(bytes, out, &frame_samples), bytes);
  EXPECT_EQ(frame_samples, 960);
}

TEST(IsacLowerBandTest, ThirtyMsLimitIsNeverExceeded) {
  // A loud voiced signal with noise needs more than 120 bytes per 30 ms at
  // the 32 kbit/s target.
  std::mt19937 rng(9);
  std::normal_distribution<float> noise(0.0f, 2000.0f);
  std::vector<float> input = VoicedSignal(480 * 20, 8000.0, 6);
  for (float& x : input)
    x += noise(rng);
  LowerBandCodec unlimited(480);
  // A high limit shows how many bytes the frames need without limiting.
  unlimited.encoder->payload_limit_30 = 400;
  int unlimited_largest = 0;
  for (size_t block = 0; block * 160 < input.size(); ++block) {
    const int reference = unlimited.Encode(&input[block * 160]);
    if (reference > unlimited_largest)
      unlimited_largest = reference;
  }
  // Makes sure the limited runs below really have to cut the payload.
  ASSERT_GT(unlimited_largest, 120);

  struct Case {
    int16_t limit;
    bool some_fit;  // 20 bytes cannot even hold the parameters
  };
  for (const Case& c : {Case{120, true}, Case{60, true}, Case{20, false}}) {
    LowerBandCodec limited(480);
    limited.encoder->payload_limit_30 = c.limit;
    int packets = 0;
    int failures = 0;
    for (size_t block = 0; block * 160 < input.size(); ++block) {
      const int bytes = limited.Encode(&input[block * 160]);
      if (bytes == -kIsacErrorPayloadTooLarge) {
        ++failures;
        continue;
      }
      ASSERT_GE(bytes, 0) << c.limit;
      EXPECT_LE(bytes, c.limit);
      if (bytes > 0) {
        ++packets;
        float out[960];
        int16_t frame_samples;
        EXPECT_EQ(limited.Decode(bytes, out, &frame_samples), bytes);
        EXPECT_EQ(frame_samples, 480);
      }
    }
    // 9600 samples make 20 frames of 480, and each frame ends either as a packet or as a dropped
    // frame.
    EXPECT_EQ(packets + failures, 20) << c.limit;
    if (c.some_fit) {
      EXPECT_GT(packets, 0) << c.limit;
    } else {
      EXPECT_EQ(failures, 20);
    }
  }
}

TEST(IsacLowerBandTest, SixtyMsLimitIsNeverExceeded) {
  const std::vector<float> input = VoicedSignal(960 * 8, 9000.0, 12);
  for (int16_t limit : {160, 240}) {
    LowerBandCodec codec(960);
    codec.encoder->payload_limit_60 = limit;
    int packets = 0;
    for (size_t block = 0; block * 160 < input.size(); ++block) {
      const int bytes = codec.Encode(&input[block * 160]);
      if (bytes == -kIsacErrorPayloadTooLarge)
        continue;
      ASSERT_GE(bytes, 0);
      EXPECT_LE(bytes, limit);
      if (bytes > 0) {
        ++packets;
        float out[960];
        int16_t frame_samples;
        EXPECT_EQ(codec.Decode(bytes, out, &frame_samples), bytes);
      }
    }
    EXPECT_GT(packets, 0) << limit;
    // 7680 samples make 16 frames, that is eight whole 60 ms packets, so the run ends with no
    // half-finished packet.
    EXPECT_EQ(codec.encoder->frame_counter, 0);
  }
}

TEST(IsacLowerBandTest, AdaptiveModeChoosesTheNextFrameLength) {
  struct Case {
    double bottleneck;
    int16_t enforce_frame_size;
    int16_t first_frame;
    int16_t expected_next;
  };
  // The third case checks that a 60 ms packet picks the next length after its second half.
  const Case cases[] = {
      {10000.0, 0, 480, 960},  // low rate: longer packets
      {10000.0, 1, 480, 480},  // unless the frame size is enforced
      {30000.0, 0, 960, 480},  // high rate after a 60 ms packet: shorter
      {30000.0, 0, 480, 480},
  };
  const std::vector<float> input = VoicedSignal(960, 3000.0, 2);
  for (const Case& c : cases) {
    LowerBandCodec codec(c.first_frame);
    codec.encoder->bottleneck = c.bottleneck;
    codec.encoder->enforce_frame_size = c.enforce_frame_size;
    int bytes = 0;
    // Exactly one packet is encoded; bytes keeps the value from its final call.
    for (int block = 0; block < c.first_frame / 160; ++block) {
      bytes = IsacLowerBand::Encode(codec.tables, &input[block * 160],
                                    codec.encoder.get(), /*coding_mode=*/0, 3);
    }
    EXPECT_GT(bytes, 0);
    EXPECT_EQ(codec.encoder->next_frame_samples, c.expected_next)
        << c.bottleneck << " " << c.first_frame;
  }
}

TEST(IsacLowerBandTest, DecodedVoicedSignalResemblesTheInput) {
  for (int frame_samples : {480, 960}) {
    LowerBandCodec codec(frame_samples);
    const int total = 480 * 24;
    const std::vector<float> input = VoicedSignal(total, 3000.0, 4);
    std::vector<float> output;
    for (int block = 0; block * 160 < total; ++block) {
      const int bytes = codec.Encode(&input[block * 160]);
      ASSERT_GE(bytes, 0);
      if (bytes == 0)
        continue;
      float out[960];
      int16_t decoded_samples;
      ASSERT_EQ(codec.Decode(bytes, out, &decoded_samples), bytes);
      ASSERT_EQ(decoded_samples, frame_samples);
      output.insert(output.end(), out, out + decoded_samples);
    }
    ASSERT_EQ(output.size(), input.size());
    // Best normalised correlation over the codec delay, skipping start-up.
    const int skip = 960;
    const int length = total - skip - 400;
    double best = -1.0;
    int best_delay = 0;
    for (int delay = 0; delay < 400; ++delay) {
      double xy = 0.0, xx = 0.0, yy = 0.0;
      for (int n = skip; n < skip + length; ++n) {
        const double x = input[n];
        const double y = output[n + delay];
        xy += x * y;
        xx += x * x;
        yy += y * y;
      }
      // The small constant keeps a silent output from dividing by zero.
      const double c = xy / std::sqrt(xx * yy + 1e-9);
      if (c > best) {
        best = c;
        best_delay = delay;
      }
    }
    EXPECT_GT(best, 0.8) << frame_samples << " delay " << best_delay;
  }
}

}  // namespace
}  // namespace vrtc
