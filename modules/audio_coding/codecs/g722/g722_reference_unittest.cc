// The G.722 coder against libavcodec's g722 encoder and decoder on a
// speech-like signal, both ways.
#include <math.h>
#include <stdint.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "modules/audio_coding/codecs/g711/test/av_audio_codec.h"
#include "modules/audio_coding/codecs/g722/g722_interface.h"

namespace vrtc {
namespace {

constexpr size_t kSamples = 3 * 16000;

// Voiced stretches (a gliding pitch with falling harmonics), pauses and a
// little noise: what a talker gives a wideband codec.
std::vector<int16_t> SpeechLike() {
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 150.0);
  std::vector<int16_t> out(kSamples);
  double phase = 0;
  for (size_t i = 0; i < kSamples; ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    const double pitch = 120 + 60 * sin(2 * M_PI * 0.7 * t);
    phase += 2 * M_PI * pitch / 16000.0;
    const double syllable = fmax(0.0, sin(2 * M_PI * 2.5 * t));
    double voiced = 0;
    for (int h = 1; h <= 30; ++h) {
      const double f = h * pitch;
      if (f > 7000) break;
      // Two formant-like bumps.
      const double gain = 1.0 / h + 0.8 * exp(-pow((f - 700) / 200, 2)) +
                          0.5 * exp(-pow((f - 2300) / 400, 2));
      voiced += gain * sin(h * phase);
    }
    const double v = 5000 * syllable * voiced + noise(rng);
    out[i] = static_cast<int16_t>(fmax(-32768.0, fmin(32767.0, v)));
  }
  return out;
}

// Full-scale white noise: drives the quantisers and the limiters to their
// ends.
std::vector<int16_t> LoudNoise() {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  std::vector<int16_t> out(kSamples / 4);
  for (int16_t& s : out) s = static_cast<int16_t>(sample(rng));
  return out;
}

std::vector<uint8_t> EncodeWithCore(const std::vector<int16_t>& audio) {
  G722EncInst* encoder = nullptr;
  EXPECT_EQ(0, VrtcG722_CreateEncoder(&encoder));
  EXPECT_EQ(0, VrtcG722_EncoderInit(encoder));
  std::vector<uint8_t> codes(audio.size() / 2);
  EXPECT_EQ(codes.size(), VrtcG722_EncodeBlock(encoder, codes.data(), audio.data(), audio.size()));
  VrtcG722_Release(encoder);
  return codes;
}

std::vector<int16_t> DecodeWithCore(const std::vector<uint8_t>& codes) {
  G722DecInst* decoder = nullptr;
  EXPECT_EQ(0, VrtcG722_NewDecoder(&decoder));
  VrtcG722_ResetDecoder(decoder);
  std::vector<int16_t> out(2 * codes.size());
  int16_t type = 0;
  EXPECT_EQ(out.size(), VrtcG722_DecodeBlock(decoder, out.data(), codes.data(), codes.size(), &type));
  EXPECT_EQ(1, type);
  VrtcG722_ReleaseDecoder(decoder);
  return out;
}

// SNR of `b` against `a`, with `b` delayed by `lag` samples.
double SnrDb(const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t lag) {
  double signal = 0, noise = 0;
  for (size_t i = 0; i + lag < b.size() && i < a.size(); ++i) {
    signal += static_cast<double>(a[i]) * a[i];
    const double e = static_cast<double>(a[i]) - b[i + lag];
    noise += e * e;
  }
  return noise == 0 ? INFINITY : 10 * log10(signal / noise);
}

// The lag (0..40) at which `b` best matches `a`.
size_t BestLag(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  size_t best = 0;
  double best_snr = -INFINITY;
  for (size_t lag = 0; lag <= 40; ++lag) {
    const double snr = SnrDb(a, b, lag);
    if (snr > best_snr) {
      best_snr = snr;
      best = lag;
    }
  }
  return best;
}

TEST(G722ReferenceTest, DecoderMatchesLibavcodec) {
  const std::vector<int16_t> audio = SpeechLike();
  std::vector<uint8_t> codes = EncodeWithCore(audio);
  // Arbitrary codewords as well, as a peer may send.
  std::mt19937 rng(3);
  for (int i = 0; i < 8000; ++i) codes.push_back(static_cast<uint8_t>(rng()));
  std::vector<int16_t> ours = DecodeWithCore(codes);
  auto av = test::AvAudioCodec::OpenDecoder("g722", 16000, 1);
  ASSERT_TRUE(av) << "libavcodec has no g722 decoder";
  std::vector<int16_t> theirs;
  ASSERT_TRUE(av->Decode(codes.data(), codes.size(), &theirs));
  ASSERT_EQ(ours.size(), theirs.size());
  // Both follow the recommendation bit for bit: the same samples, in step.
  EXPECT_EQ(0u, BestLag(ours, theirs));
  size_t equal = 0;
  for (size_t i = 0; i < ours.size(); ++i) equal += ours[i] == theirs[i];
  EXPECT_EQ(ours.size(), equal);
  // And the decoded audio follows the input across the codec's 22-sample
  // QMF delay.
  ours.resize(audio.size());
  EXPECT_EQ(22u, BestLag(audio, ours));
  EXPECT_GE(SnrDb(audio, ours, 22), 20.0);
}

TEST(G722ReferenceTest, EncoderMatchesLibavcodec) {
  for (const std::vector<int16_t>& audio : {SpeechLike(), LoudNoise()}) {
  const std::vector<uint8_t> ours = EncodeWithCore(audio);
  auto av = test::AvAudioCodec::OpenEncoder("g722", 16000, 1, 320);
  ASSERT_TRUE(av) << "libavcodec has no g722 encoder";
  std::vector<uint8_t> theirs;
  ASSERT_TRUE(av->Encode(audio.data(), audio.size(), &theirs));
  ASSERT_EQ(ours.size(), theirs.size());
  size_t equal = 0;
  for (size_t i = 0; i < ours.size(); ++i) equal += ours[i] == theirs[i];
  RecordProperty("equal_codewords", static_cast<int>(equal));
  EXPECT_EQ(ours.size(), equal);
  // Both decoded by the same decoder: the two streams carry the same audio.
  const std::vector<int16_t> from_ours = DecodeWithCore(ours);
  const std::vector<int16_t> from_theirs = DecodeWithCore(theirs);
  if (equal != ours.size()) {
    EXPECT_GE(SnrDb(from_ours, from_theirs, 0), 40.0) << equal << " of " << ours.size() << " equal";
  }
  }
}

}  // namespace
}  // namespace vrtc
