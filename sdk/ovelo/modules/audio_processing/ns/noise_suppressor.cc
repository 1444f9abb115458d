/*
 * Implements the suppressor's two passes over band 0 of every channel. Analyze builds a 256-sample
 * frame from the kNsOverlapSize carried samples and the new 160, windows it, takes the magnitude
 * spectrum and drives each channel's noise and speech estimators. Process builds the same kind of
 * frame with its own carried samples and updates each channel's Wiener gains from those estimates.
 * It then applies the per-bin minimum gain over channels, inverse-transforms, rewindows and
 * overlap-adds. Output leaves kNsOverlapSize samples late, so upper bands are delayed to match and
 * scaled by one shared gain, and every sample ends clamped to the int16 range.
 */
#include "modules/audio_processing/ns/noise_suppressor.h"

#include <algorithm>
#include <cmath>

#include "rtc_base/logging.h"

namespace vrtc {
namespace ovelo {
namespace {

using ExtendedFrame = std::array<float, kNsFftSize>;

// sin(pi i / 192): the rising half of the 192-sample overlap window.
const std::array<float, kNsOverlapSize>& Window() {
  static const std::array<float, kNsOverlapSize> window = [] {
    std::array<float, kNsOverlapSize> w{};
    for (size_t i = 0; i < kNsOverlapSize; ++i)
      w[i] = static_cast<float>(std::sin(M_PI * static_cast<double>(i) / 192.0));
    return w;
  }();
  return window;
}

// x gets the carried samples first and the new frame after them; memory then takes x's last
// kNsOverlapSize samples. The copies fill x exactly because kNsOverlapSize + kNsFrameSize ==
// kNsFftSize (96 + 160 = 256).
void FormExtendedFrame(const float* frame, std::array<float, kNsOverlapSize>& memory,
                       ExtendedFrame& x) {
  std::copy(memory.begin(), memory.end(), x.begin());
  std::copy(frame, frame + kNsFrameSize, x.begin() + kNsOverlapSize);
  std::copy(x.begin() + kNsFrameSize, x.end(), memory.begin());
}

// Rises over x[0..95], leaves x[96..160] at full scale and falls over x[161..255], where x[160 +
// i] gets w[96 - i] = cos(pi i / 192). Process applies it before the FFT and after the inverse, so
// in overlap-add sample i sums sin² from the new frame and cos² from the old, which is 1; sample 0
// comes whole from the old frame's unwindowed x[160].
void ApplyWindow(ExtendedFrame& x) {
  const auto& w = Window();
  for (size_t i = 0; i < kNsOverlapSize; ++i)
    x[i] *= w[i];
  for (size_t m = 0; m < kNsOverlapSize - 1; ++m)
    x[kNsFrameSize + 1 + m] *= w[kNsOverlapSize - 1 - m];
}

// DC and Nyquist use the real part alone; the +1 keeps every magnitude at least 1, so sums of
// these spectra used as divisors, like last_sum in UpperBandGain, are never zero.
void MagnitudeSpectrum(const ExtendedFrame& real, const ExtendedFrame& imag, NsSpectrum& s) {
  s[0] = std::fabs(real[0]) + 1.f;
  s[kNsFftSizeBy2Plus1 - 1] = std::fabs(real[kNsFftSizeBy2Plus1 - 1]) + 1.f;
  for (size_t k = 1; k < kNsFftSizeBy2Plus1 - 1; ++k)
    s[k] = std::sqrt(real[k] * real[k] + imag[k] * imag[k]) + 1.f;
}

// The decision-directed SNRs of every bin.
void ComputeSnrs(const NsSpectrum& gains, const NsSpectrum& last_spectrum,
                 const NsSpectrum& previous_noise, const NsSpectrum& noise,
                 const NsSpectrum& spectrum, NsSpectrum& prior_snr, NsSpectrum& post_snr) {
  // Ratios of magnitudes, with 0.0001 keeping divisors off zero; post is 0 when the bin is at or
  // below the noise. Example: spectrum 30 over noise 10 gives post ≈ 2; last gain 0.5, last
  // spectrum 100 and previous noise 10 give prior ≈ 0.98 × 5 + 0.02 × 2 ≈ 4.94.
  for (size_t k = 0; k < kNsFftSizeBy2Plus1; ++k) {
    post_snr[k] = spectrum[k] > noise[k] ? spectrum[k] / (noise[k] + 0.0001f) - 1.f : 0.f;
    prior_snr[k] = 0.98f * gains[k] * last_spectrum[k] / (previous_noise[k] + 0.0001f) +
                   (1.f - 0.98f) * post_snr[k];
  }
}

// One gain for the upper bands from the speech probability and the Wiener
// gains of the lowest band's top quarter.
float UpperBandGain(const NsSuppressionParams& params, const NsSpectrum& gains,
                    const NsSpectrum& speech_probability, const NsSpectrum& last_spectrum,
                    const NsSpectrum& spectrum) {
  constexpr size_t kFirst = 96, kLast = 127, kCount = kLast - kFirst + 1;
  float p = 0.f, g = 0.f;
  for (size_t k = kFirst; k <= kLast; ++k) {
    p += speech_probability[k];
    g += gains[k];
  }
  p /= kCount;
  g /= kCount;
  float sum = 0.f, last_sum = 0.f;
  for (size_t k = 0; k < kNsFftSizeBy2Plus1; ++k) {
    sum += spectrum[k];
    last_sum += last_spectrum[k];
  }
  // The mean probability is scaled by this frame's spectral sum over the last analysed one, so it
  // can pass 1; the tanh map gives t = 0.5 at p = 0.5. Example: p = 0.8, g = 0.6 gives t ≈ 0.77
  // and, as p >= 0.5, gain ≈ 0.25 × 0.77 + 0.75 × 0.6 ≈ 0.64.
  p *= sum / last_sum;
  const float t = 0.5f * (1.f + std::tanh(2.f * p - 1.f));
  const float gain = p >= 0.5f ? 0.25f * t + 0.75f * g : 0.5f * t + 0.5f * g;
  return std::min(std::max(gain, params.gain_floor), 1.f);
}

int ValidLevel(int level) {
  if (level >= 0 && level <= 3)
    return level;
  RTC_LOG(LS_ERROR) << "Noise suppression level " << level << " is outside 0..3; clamped.";
  return std::min(std::max(level, 0), 3);
}

}  // namespace

NsWienerFilter::NsWienerFilter(const NsSuppressionParams& params) : params_(params) {
  gains_.fill(1.f);
}

void NsWienerFilter::Update(int32_t analyzed_frames, const NsSpectrum& noise,
                            const NsSpectrum& previous_noise, const NsSpectrum& model_noise,
                            const NsSpectrum& spectrum) {
  // Same decision-directed SNRs as ComputeSnrs, but from this filter's own last processed
  // spectrum, which starts at zero, so the first prior rests on the post term alone. With
  // over_subtraction 1 and prior 4 the gain is 0.8 before the clamp.
  for (size_t k = 0; k < kNsFftSizeBy2Plus1; ++k) {
    const float post =
        spectrum[k] > noise[k] ? spectrum[k] / (noise[k] + 0.0001f) - 1.f : 0.f;
    const float prior =
        0.98f * gains_[k] * last_processed_spectrum_[k] / (previous_noise[k] + 0.0001f) +
        (1.f - 0.98f) * post;
    gains_[k] = prior / (params_.over_subtraction + prior);
    gains_[k] = std::min(std::max(gains_[k], params_.gain_floor), 1.f);
    if (analyzed_frames < kNsShortStartupPhaseBlocks) {
      // Early on, lean on the gain the parametric noise model gives.
      startup_spectrum_sum_[k] += spectrum[k];
      float model_gain = (startup_spectrum_sum_[k] - params_.over_subtraction * model_noise[k]) /
                         (startup_spectrum_sum_[k] + 0.0001f);
      model_gain = std::min(std::max(model_gain, params_.gain_floor), 1.f);
      gains_[k] = (gains_[k] * analyzed_frames +
                   model_gain * (kNsShortStartupPhaseBlocks - analyzed_frames)) *
                  0.02f;
    }
  }
  last_processed_spectrum_ = spectrum;
}

float NsWienerFilter::ComputeOverallScalingFactor(int32_t analyzed_frames,
                                                  float prior_speech_probability,
                                                  float energy_before_filtering,
                                                  float energy_after_filtering) const {
  if (!params_.attenuation_adjustment || analyzed_frames <= kNsLongStartupPhaseBlocks)
    return 1.f;
  // The +1 keeps an all-zero frame from dividing by zero.
  const float gain = std::sqrt(energy_after_filtering / (energy_before_filtering + 1.f));
  // Speech frames win back some of what the filter took; noise frames lose
  // a little more.
  float speech_factor = 1.f;
  // Example: gain 0.7 gives 1.26 and 0.7 × 1.26 ≈ 0.88 stands; gain 0.9 gives 1.52, which would
  // make the frame louder than its input, so the factor becomes 1/0.9 and gain × factor is 1.
  if (gain > 0.5f) {
    speech_factor = 1.f + 1.3f * (gain - 0.5f);
    if (gain * speech_factor > 1.f)
      speech_factor = 1.f / gain;
  }
  float noise_factor = 1.f;
  // The cut is at most 0.3 × (0.5 − gain_floor); gain 0.2 above the floor gives 0.91.
  if (gain < 0.5f)
    noise_factor = 1.f - 0.3f * (0.5f - std::max(gain, params_.gain_floor));
  return prior_speech_probability * speech_factor +
         (1.f - prior_speech_probability) * noise_factor;
}

NoiseSuppressor::ChannelData::ChannelData(const NsSuppressionParams& params)
    : gain_filter(params), noise_estimator(params) {
  last_analyzed_spectrum.fill(1.f);
}

NoiseSuppressor::NoiseSuppressor(int suppression_level, int sample_rate_hz,
                                 size_t num_channels)
    : num_bands_(static_cast<size_t>(std::max(sample_rate_hz / 16000, 1))),
      num_channels_(num_channels),
      params_(NsSuppressionParamsForLevel(ValidLevel(suppression_level))),
      filter_bank_states_(num_channels),
      upper_band_gains_(num_channels),
      energies_before_filtering_(num_channels),
      gain_adjustments_(num_channels) {
  for (size_t ch = 0; ch < num_channels_; ++ch) {
    channels_.push_back(std::make_unique<ChannelData>(params_));
    channels_.back()->upper_band_delay.assign(num_bands_ - 1, {});
  }
}

NoiseSuppressor::~NoiseSuppressor() = default;

void NoiseSuppressor::Analyze(const AudioBuffer& audio) {
  // Runs before the silence check, so every call rolls previous_noise forward.
  for (auto& channel : channels_)
    channel->noise_estimator.BeginFrame();

  // A silent frame (all channels zero, overlap included) teaches nothing.
  bool has_energy = false;
  // Stops at the first channel with energy; the carried overlap counts, so the frame after a loud
  // one is still analysed.
  for (size_t ch = 0; ch < num_channels_ && !has_energy; ++ch) {
    const float* band0 = audio.split_bands_const(0)[ch];
    float energy = 0.f;
    for (float v : channels_[ch]->analysis_overlap)
      energy += v * v;
    for (size_t i = 0; i < kNsFrameSize; ++i)
      energy += band0[i] * band0[i];
    has_energy = energy > 0.f;
  }
  if (!has_energy)
    return;

  // Increments through uint32 so the wrap at INT32_MAX is defined, then resets a wrapped negative
  // count to 0; from the initial -1 the first frame with energy becomes frame 0.
  analyzed_frames_ = static_cast<int32_t>(static_cast<uint32_t>(analyzed_frames_) + 1u);
  if (analyzed_frames_ < 0)
    analyzed_frames_ = 0;

  for (size_t ch = 0; ch < num_channels_; ++ch) {
    ChannelData& c = *channels_[ch];
    ExtendedFrame x, real, imag;
    // analysis_overlap is kept apart from process_overlap, so Analyze can be fed a different
    // buffer than Process.
    FormExtendedFrame(audio.split_bands_const(0)[ch], c.analysis_overlap, x);
    ApplyWindow(x);
    fft_.Fft(x, real, imag);
    NsSpectrum spectrum;
    MagnitudeSpectrum(real, imag, spectrum);

    float energy = 0.f, spectral_sum = 0.f;
    for (size_t k = 0; k < kNsFftSizeBy2Plus1; ++k) {
      energy += real[k] * real[k] + imag[k] * imag[k];
      spectral_sum += spectrum[k];
    }
    energy /= kNsFftSizeBy2Plus1;

    // Order matters: the noise update comes first so the SNRs use it, ComputeSnrs uses last
    // frame's gains and spectrum, and UpdateAfterSpeech needs this frame's speech probability.
    c.noise_estimator.UpdateBeforeSpeech(analyzed_frames_, spectrum, spectral_sum);
    NsSpectrum prior_snr, post_snr;
    ComputeSnrs(c.gain_filter.gains(), c.last_analyzed_spectrum,
                c.noise_estimator.previous_noise(), c.noise_estimator.noise(), spectrum,
                prior_snr, post_snr);
    c.speech_estimator.Update(analyzed_frames_, prior_snr, post_snr,
                              c.noise_estimator.pause_noise(), spectrum, spectral_sum, energy);
    c.noise_estimator.UpdateAfterSpeech(c.speech_estimator.bin_speech_probability(), spectrum);
    c.last_analyzed_spectrum = spectrum;
  }
}

void NoiseSuppressor::Process(AudioBuffer* audio) {
  for (size_t ch = 0; ch < num_channels_; ++ch) {
    ChannelData& c = *channels_[ch];
    FilterBankState& state = filter_bank_states_[ch];
    FormExtendedFrame(audio->split_bands(0)[ch], c.process_overlap, state.extended_frame);
    ApplyWindow(state.extended_frame);
    // Energy of the windowed frame; the energy after filtering is taken before the synthesis
    // window, so both sides carry one window.
    float energy = 0.f;
    for (float v : state.extended_frame)
      energy += v * v;
    energies_before_filtering_[ch] = energy;
    fft_.Fft(state.extended_frame, state.real, state.imag);
    NsSpectrum spectrum;
    MagnitudeSpectrum(state.real, state.imag, spectrum);
    c.gain_filter.Update(analyzed_frames_, c.noise_estimator.noise(),
                         c.noise_estimator.previous_noise(), c.noise_estimator.model_noise(),
                         spectrum);
    if (num_bands_ > 1) {
      // last_analyzed_spectrum holds this frame's analysed spectrum when Analyze ran on it and
      // found energy.
      upper_band_gains_[ch] =
          UpperBandGain(params_, c.gain_filter.gains(), c.speech_estimator.bin_speech_probability(),
                        c.last_analyzed_spectrum, spectrum);
    }
  }
  if (!output_used_)
    return;

  // All channels take the strongest suppression any of them asks for, so
  // the spatial image stays.
  NsSpectrum filter = channels_[0]->gain_filter.gains();
  for (size_t ch = 1; ch < num_channels_; ++ch) {
    const NsSpectrum& gains = channels_[ch]->gain_filter.gains();
    for (size_t k = 0; k < kNsFftSizeBy2Plus1; ++k)
      filter[k] = std::min(filter[k], gains[k]);
  }

  for (size_t ch = 0; ch < num_channels_; ++ch) {
    FilterBankState& state = filter_bank_states_[ch];
    for (size_t k = 0; k < kNsFftSizeBy2Plus1; ++k) {
      state.real[k] *= filter[k];
      state.imag[k] *= filter[k];
    }
    fft_.Ifft(state.real, state.imag, state.extended_frame);
    float energy_after = 0.f;
    for (float v : state.extended_frame)
      energy_after += v * v;
    ApplyWindow(state.extended_frame);
    gain_adjustments_[ch] = channels_[ch]->gain_filter.ComputeOverallScalingFactor(
        analyzed_frames_, channels_[ch]->speech_estimator.prior_speech_probability(),
        energies_before_filtering_[ch], energy_after);
  }
  const float gain_adjustment =
      *std::min_element(gain_adjustments_.begin(), gain_adjustments_.end());

  for (size_t ch = 0; ch < num_channels_; ++ch) {
    ChannelData& c = *channels_[ch];
    ExtendedFrame& x = filter_bank_states_[ch].extended_frame;
    for (float& v : x)
      v *= gain_adjustment;
    float* band0 = audio->split_bands(0)[ch];
    // Overlap-add: the first kNsOverlapSize samples join the previous frame's tail, the next 64
    // are copied, and x's last 96 become the new tail, so output lags input by 96 samples.
    for (size_t i = 0; i < kNsOverlapSize; ++i)
      band0[i] = x[i] + c.synthesis_overlap[i];
    std::copy(x.begin() + kNsOverlapSize, x.begin() + kNsFrameSize, band0 + kNsOverlapSize);
    std::copy(x.begin() + kNsFrameSize, x.end(), c.synthesis_overlap.begin());
  }

  if (num_bands_ > 1) {
    // The upper bands wait for the lowest band's overlap.
    const float gain = *std::min_element(upper_band_gains_.begin(), upper_band_gains_.end());
    for (size_t ch = 0; ch < num_channels_; ++ch) {
      ChannelData& c = *channels_[ch];
      for (size_t b = 1; b < num_bands_; ++b) {
        float* band = audio->split_bands(b)[ch];
        // Each band's output is its 96 stored samples then its first 64 new ones, and its last 96
        // are stored, matching band 0's 96-sample lag.
        std::array<float, kNsFrameSize> delayed;
        std::copy(c.upper_band_delay[b - 1].begin(), c.upper_band_delay[b - 1].end(),
                  delayed.begin());
        std::copy(band, band + kNsFrameSize - kNsOverlapSize, delayed.begin() + kNsOverlapSize);
        std::copy(band + kNsFrameSize - kNsOverlapSize, band + kNsFrameSize,
                  c.upper_band_delay[b - 1].begin());
        for (size_t i = 0; i < kNsFrameSize; ++i)
          band[i] = gain * delayed[i];
      }
    }
  }

  for (size_t ch = 0; ch < num_channels_; ++ch) {
    for (size_t b = 0; b < num_bands_; ++b) {
      float* band = audio->split_bands(b)[ch];
      for (size_t i = 0; i < kNsFrameSize; ++i)
        band[i] = std::min(std::max(band[i], -32768.f), 32767.f);
    }
  }
}

}  // namespace ovelo
}  // namespace vrtc
