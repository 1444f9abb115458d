/*
 * Tracks the background noise energy of 10 ms capture frames and reports it as a per-sample RMS
 * level in dBFS. NoiseLevelEstimator::Analyze takes the loudest channel's energy and moves its
 * estimate according to Agc2SignalClassifier. The classifier down-samples channel 0 to 8 kHz,
 * joins it to the previous 48 samples to make 128 FFT points, and compares the bin powers with a
 * slowly tracked noise spectrum kept by Agc2NoiseSpectrumEstimator. Every stage keeps state across
 * calls (filter history, sample tail, noise spectrum, counters), so frames must arrive in order. A
 * frame whose length implies a new rate re-initialises the estimator and its classifier.
 */
#include "modules/audio_processing/agc2/noise_level_estimator.h"

#include "modules/audio_processing/agc2/agc2_common.h"

#include <algorithm>
#include <cmath>

#include "modules/audio_processing/utility/fft128.h"
#include "rtc_base/checks.h"

namespace vrtc {
namespace {

// Samples kept from the previous frame; with the 80 new ones they fill the 128 points the FFT
// takes.
constexpr size_t kExtension = 48;
// 10 ms at 8 kHz.
constexpr size_t kFrame8k = 80;

}  // namespace

float Agc2LinearToDbfs(float value) {
  return FloatS16ToDbfs(value);
}

Agc2DownSampler::Agc2DownSampler() { Initialize(48000); }

void Agc2DownSampler::Initialize(int sample_rate_hz) {
  // Only multiples of 8000 give a whole decimation factor, e.g. 48000 gives factor_ 6 and 16000
  // gives 2.
  RTC_CHECK_EQ(sample_rate_hz % 8000, 0);
  sample_rate_hz_ = sample_rate_hz;
  factor_ = sample_rate_hz / 8000;
  struct Coefficients {
    int rate;
    float b0, b1, b2, a1, a2;
  };
  static constexpr Coefficients kTable[] = {{16000, 0.1455f, 0.2911f, 0.1455f, -0.6698f, 0.252f},
                                            {32000, 0.0462f, 0.0924f, 0.0462f, -1.3066f, 0.4915f},
                                            {48000, 0.0226f, 0.0452f, 0.0226f, -1.532f, 0.6224f}};
  // Coefficients are picked by exact rate match; 8000 needs no row because DownSample copies that
  // rate through unfiltered.
  for (const Coefficients& c : kTable) {
    if (c.rate == sample_rate_hz) {
      low_pass_.b0 = c.b0;
      low_pass_.b1 = c.b1;
      low_pass_.b2 = c.b2;
      low_pass_.a1 = c.a1;
      low_pass_.a2 = c.a2;
    }
  }
}

void Agc2DownSampler::DownSample(const float* in, size_t in_length, float* out80) {
  if (sample_rate_hz_ == 8000) {
    std::copy(in, in + std::min(in_length, kFrame8k), out80);
    return;
  }
  // 480 is 10 ms at 48 kHz, the largest rate in the table; longer input is cut to 480 samples.
  std::array<float, 480> filtered;
  const size_t n = std::min(in_length, filtered.size());
  // Every sample goes through the filter, not just the kept ones, so the filter history stays
  // continuous across calls.
  for (size_t i = 0; i < n; ++i) filtered[i] = low_pass_.Step(in[i]);
  for (size_t k = 0; k < kFrame8k; ++k) {
    // Every factor_-th filtered sample is kept: at 48 kHz, k = 79 reads index 474. Indexes past
    // the input give 0.
    const size_t index = k * static_cast<size_t>(factor_);
    out80[k] = index < n ? filtered[index] : 0.0f;
  }
}

void Agc2NoiseSpectrumEstimator::Initialize() { noise_.fill(100.0f); }

// The first updates take the spectrum as is. Afterwards each bin moves 5% of the way toward the
// new power, limited to a 1% change per call either way, e.g. noise 1000 and spectrum 3000 give
// step 1100, capped at 1010.
void Agc2NoiseSpectrumEstimator::Update(const float* spectrum, bool first_update) {
  if (first_update) {
    std::copy(spectrum, spectrum + kBins, noise_.begin());
  } else {
    for (int k = 0; k < kBins; ++k) {
      const float step = noise_[k] + 0.05f * (spectrum[k] - noise_[k]);
      noise_[k] = noise_[k] < spectrum[k] ? std::min(1.01f * noise_[k], step)
                                          : std::max(0.99f * noise_[k], step);
    }
  }
  // Every bin stays at least 100, so the classifier's ratio test never compares against zero.
  for (float& v : noise_) v = std::max(v, 100.0f);
}

Agc2SignalClassifier::Agc2SignalClassifier() { Initialize(48000); }

void Agc2SignalClassifier::Initialize(int sample_rate_hz) {
  down_sampler_.Initialize(sample_rate_hz);
  noise_spectrum_.Initialize();
  frame_extender_.assign(kExtension, 0.0f);
  sample_rate_hz_ = sample_rate_hz;
  // The first two analysed frames seed the noise spectrum directly.
  initialization_frames_left_ = 2;
  consistent_classification_counter_ = 3;
  last_signal_type_ = SignalType::kNonStationary;
}

Agc2SignalClassifier::SignalType Agc2SignalClassifier::Analyze(const float* signal, size_t length) {
  std::array<float, kExtension + kFrame8k> extended;
  // The previous 48 samples come first, then the 80 new ones; the last 48 of the result are kept
  // for the next call.
  std::copy(frame_extender_.begin(), frame_extender_.end(), extended.begin());
  down_sampler_.DownSample(signal, length, extended.data() + kExtension);
  std::copy(extended.end() - kExtension, extended.end(), frame_extender_.begin());

  float mean = 0;
  for (float v : extended) mean += v;
  // The mean over all 128 points is subtracted before the FFT.
  mean *= 1.0f / 128.0f;
  for (float& v : extended) v -= mean;
  Fft128Forward(extended.data());
  std::array<float, Agc2NoiseSpectrumEstimator::kBins> spectrum;
  // The packed output is read as index 0 for the DC term, index 1 for the bin-64 term, and pairs
  // 2k, 2k+1 for the real and imaginary parts of bin k.
  spectrum[0] = extended[0] * extended[0];
  spectrum[64] = extended[1] * extended[1];
  for (int k = 1; k < 64; ++k) {
    spectrum[k] = extended[2 * k] * extended[2 * k] + extended[2 * k + 1] * extended[2 * k + 1];
  }
  const float* noise = noise_spectrum_.GetNoiseSpectrum();
  int close = 0;
  // Bins 1 to 39 count as close when their power is within a factor of 3 of the noise estimate
  // either way; more than 15 of these 39 marks the frame stationary.
  for (int k = 1; k < 40; ++k) {
    if (spectrum[k] < 3 * noise[k] && 3 * spectrum[k] > noise[k]) ++close;
  }
  const SignalType type = close > 15 ? SignalType::kStationary : SignalType::kNonStationary;
  // The noise spectrum is updated after the test, so each frame is judged only against the noise
  // of earlier frames.
  noise_spectrum_.Update(spectrum.data(), initialization_frames_left_ > 0);
  initialization_frames_left_ = std::max(initialization_frames_left_ - 1, 0);
  // A change of type restarts the counter at 3, and each repeat lowers it; while it is above 0 the
  // result is kNonStationary. A switch to stationary is therefore first reported on its fourth
  // consecutive stationary frame.
  if (type == last_signal_type_) {
    consistent_classification_counter_ = std::max(consistent_classification_counter_ - 1, 0);
  } else {
    last_signal_type_ = type;
    consistent_classification_counter_ = 3;
  }
  return consistent_classification_counter_ > 0 ? SignalType::kNonStationary : type;
}

NoiseLevelEstimator::NoiseLevelEstimator() { Initialize(48000); }

void NoiseLevelEstimator::Initialize(int sample_rate_hz) {
  sample_rate_hz_ = sample_rate_hz;
  // Floor on the estimate, 4 per sample over 10 ms: 48000 Hz gives 1920 for 480 samples, so the
  // RMS behind the result is at least 2.
  min_noise_energy_ = static_cast<float>(sample_rate_hz) * 2.0f * 2.0f / 100.0f;
  first_update_ = true;
  noise_energy_ = 1.0f;
  noise_energy_hold_counter_ = 0;
  signal_classifier_.Initialize(sample_rate_hz);
}

float NoiseLevelEstimator::Analyze(const AudioFrameView<const float>& frame) {
  // Frames are taken as 10 ms, so 480 samples per channel means 48000 Hz; any change of length
  // re-initialises everything.
  const int rate = static_cast<int>(frame.samples_per_channel()) * 100;
  if (rate != sample_rate_hz_) Initialize(rate);
  float frame_energy = 0;
  // Frame energy is the largest per-channel sum of squares; the classifier looks only at channel
  // 0.
  for (size_t c = 0; c < frame.num_channels(); ++c) {
    float energy = 0;
    for (size_t i = 0; i < frame.samples_per_channel(); ++i) energy += frame.channel(c)[i] * frame.channel(c)[i];
    frame_energy = std::max(frame_energy, energy);
  }
  // An all-zero frame leaves the estimate and the classifier untouched.
  if (frame_energy > 0) {
    if (first_update_) {
      first_update_ = false;
      // The first non-silent frame sets the estimate directly and is not passed to the classifier.
      noise_energy_ = std::max(frame_energy, min_noise_energy_);
    } else {
      const auto type = signal_classifier_.Analyze(frame.channel(0).data(), frame.samples_per_channel());
      if (type == Agc2SignalClassifier::SignalType::kStationary) {
        // In a stationary frame, louder energy raises the estimate only once the hold counter is
        // 0, and then by at most 1% per frame.
        if (frame_energy > noise_energy_) {
          noise_energy_hold_counter_ = std::max(noise_energy_hold_counter_ - 1, 0);
          if (noise_energy_hold_counter_ == 0) noise_energy_ = std::min(frame_energy, 1.01f * noise_energy_);
        } else {
          // A quieter frame re-arms the hold, so 1000 louder stationary frames must pass before
          // the estimate may rise again. The estimate moves 5% of the way down toward the frame
          // energy.
          noise_energy_hold_counter_ = 1000;
          noise_energy_ = std::max(0.9f * noise_energy_, noise_energy_ + 0.05f * (frame_energy - noise_energy_));
        }
      } else {
        // Non-stationary frames make the estimate decay by 1% each.
        noise_energy_ *= 0.99f;
      }
    }
    noise_energy_ = std::max(noise_energy_, min_noise_energy_);
  }
  // Per-sample RMS of the estimate.
  return Agc2LinearToDbfs(std::sqrt(noise_energy_ / frame.samples_per_channel()));
}

}  // namespace vrtc
