#include "modules/audio_coding/codecs/opus/test/opus_test_audio.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "modules/audio_coding/codecs/opus/opus_interface.h"

namespace opus_test {

namespace {
constexpr double kPi = 3.14159265358979323846;
}  // namespace

std::vector<int16_t> SpeechLike(int sample_rate_hz, size_t channels, int duration_ms,
                                uint32_t seed) {
  const size_t frames = static_cast<size_t>(sample_rate_hz) * duration_ms / 1000;
  std::vector<int16_t> out(frames * channels);
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  for (size_t ch = 0; ch < channels; ++ch) {
    double phase = 0.0;
    const double base_f0 = 110.0 + 45.0 * static_cast<double>(ch) + (seed % 7) * 5.0;
    for (size_t n = 0; n < frames; ++n) {
      const double t = static_cast<double>(n) / sample_rate_hz;
      // Syllables about 4 per second with a pause every 1.5 s.
      const double syllable = std::max(0.0, std::sin(2 * kPi * 4.0 * t));
      const double pause = std::fmod(t, 1.5) < 1.2 ? 1.0 : 0.0;
      const double envelope = syllable * syllable * pause;
      const double f0 = base_f0 * (1.0 + 0.15 * std::sin(2 * kPi * 0.7 * t + ch));
      phase += 2 * kPi * f0 / sample_rate_hz;
      double voiced = 0.0;
      for (int h = 1; h * f0 < std::min(4000.0, sample_rate_hz / 2.0); ++h) {
        const double f = h * f0;
        // Two formants, around 500 Hz and 1500 Hz.
        const double weight = std::exp(-std::pow((f - 500.0) / 300.0, 2)) +
                              0.5 * std::exp(-std::pow((f - 1500.0) / 400.0, 2)) + 0.05;
        voiced += weight * std::sin(h * phase);
      }
      const double sample = 6000.0 * envelope * voiced + 30.0 * noise(random);
      out[n * channels + ch] =
          static_cast<int16_t>(std::clamp(sample, -32768.0, 32767.0));
    }
  }
  return out;
}

double SnrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& test,
             size_t delay) {
  // Callers search over many delays of seconds of multichannel audio, so
  // this loop runs a billion times in one test: the bound is worked out
  // once and the samples are read through plain pointers. The sums are kept
  // in integers: every term is below 2^33 and the totals stay far below
  // 2^53, so they equal sums kept in doubles exactly.
  const size_t count =
      delay < test.size() ? std::min(reference.size(), test.size() - delay) : 0;
  const int16_t* r = reference.data();
  const int16_t* t = test.data() + std::min(delay, test.size());
  // Four samples a turn: this file is built unoptimised in the sanitizer
  // build, where the loop's own bookkeeping cost as much as its arithmetic.
  int64_t signal = 0;
  int64_t error = 0;
  size_t i = 0;
  for (; i + 4 <= count; i += 4, r += 4, t += 4) {
    const int64_t r0 = r[0], r1 = r[1], r2 = r[2], r3 = r[3];
    const int64_t d0 = r0 - t[0], d1 = r1 - t[1], d2 = r2 - t[2], d3 = r3 - t[3];
    signal += r0 * r0 + r1 * r1 + r2 * r2 + r3 * r3;
    error += d0 * d0 + d1 * d1 + d2 * d2 + d3 * d3;
  }
  for (; i < count; ++i, ++r, ++t) {
    const int64_t value = *r;
    const int64_t difference = value - *t;
    signal += value * value;
    error += difference * difference;
  }
  if (error == 0) return 200.0;
  return 10.0 * std::log10(static_cast<double>(signal) / static_cast<double>(error));
}

std::vector<std::string> EncodeSpeechPackets(int bitrate_bps, int frame_ms, bool fec,
                                             size_t count, size_t channels) {
  VrtcOpusEncInst* enc = nullptr;
  std::vector<std::string> packets;
  if (VrtcOpus_EncoderCreate(&enc, channels, 0, 48000) != 0) return packets;
  VrtcOpus_SetBitRate(enc, bitrate_bps);
  if (fec) {
    VrtcOpus_EnableFec(enc);
    VrtcOpus_SetPacketLossRate(enc, 20);
  }
  const size_t frame = static_cast<size_t>(48 * frame_ms);
  const std::vector<int16_t> pcm =
      SpeechLike(48000, channels, static_cast<int>(frame_ms * count + 10));
  uint8_t buffer[4000];
  for (size_t i = 0; i < count; ++i) {
    const int bytes =
        VrtcOpus_Encode(enc, pcm.data() + i * frame * channels, frame, sizeof(buffer), buffer);
    if (bytes > 0) packets.emplace_back(reinterpret_cast<const char*>(buffer), bytes);
  }
  VrtcOpus_EncoderFree(enc);
  return packets;
}

}  // namespace opus_test
