/*
 * Suppresses keyboard clicks in multichannel audio by repairing the spectrum of overlapping
 * windows, and delays the output by the buffer delay. Initialize sizes every buffer for the sample
 * rate and must succeed before Suppress does any work. Each Suppress call updates the keypress
 * state and slides the new chunk into each channel's analysis buffer. Once a key press has enabled
 * detection, the call runs the transient detector, smooths its result, and repairs each channel's
 * windowed spectrum, overlap-adding the inverse transform into the output buffer. The oldest
 * chunk, from either the repaired output or the raw input, is copied back into data.
 */
#include "modules/audio_processing/transient/transient_suppressor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common_audio/rdft.h"
#include "rtc_base/logging.h"

namespace NORVANE_TRANSIENT_CORE_NAMESPACE {
namespace {

constexpr float kTwoPi = 6.28318530717959f;
// A voice decision must hold for more than this many chunks before the mode changes: 3 to leave
// hard restoration, 80 to enter it.
constexpr int kHardRestorationOffsetDelay = 3;
constexpr int kHardRestorationOnsetDelay = 80;
// Each press adds 100 and every chunk takes 1 off, so presses at chunks 0 and k reach 199 - k,
// which is above the threshold of 100 only when k is at most 98.
constexpr int kKeypressPenalty = 100;
constexpr int kIsTypingThreshold = 100;
constexpr int kChunksUntilNotTyping = 400;  // 4 s
// The voice band's bins, where soft restoration compares with the block.
constexpr size_t kMinVoiceBin = 3;
constexpr size_t kMaxVoiceBin = 60;

// The FFT length for each rate is a power of two no shorter than the 10 ms chunk, for example 256
// for 160 samples at 16 kHz.
size_t AnalysisLength(int sample_rate_hz) {
  switch (sample_rate_hz) {
    case 8000:
      return 128;
    case 16000:
      return 256;
    case 32000:
      return 512;
    case 48000:
      return 1024;
  }
  return 0;
}

bool SupportedRate(int rate) {
  return AnalysisLength(rate) != 0;
}

// A flat top with sine ramps of the buffer delay at both ends; at 48 kHz a
// single sine lobe of 960 samples centred in the 1024-point window.
std::vector<float> AnalysisWindow(int sample_rate_hz, size_t n) {
  std::vector<float> w(n, 1.f);
  if (sample_rate_hz == 48000) {
    for (size_t i = 0; i < n; ++i) {
      w[i] = (i <= 32 || i >= 992)
                 ? 0.f
                 : static_cast<float>(std::sin(M_PI * (static_cast<double>(i) - 32) / 960));
    }
    return w;
  }
  // The ramp is as long as the buffer delay: at 16 kHz, 256 - 160 = 96 samples rise at the start
  // and are mirrored at the end.
  const size_t ramp = n - static_cast<size_t>(sample_rate_hz / 100);
  for (size_t i = 0; i < ramp; ++i) {
    w[i] = static_cast<float>(std::sin(M_PI * i / (2.0 * ramp)));
    // Above n - R the ramp falls again: w[n - i] = sin(pi i / 2R).
    if (i > 0)
      w[n - i] = w[i];
  }
  return w;
}

float ComplexMagnitude(float a, float b) {
  // |a| + |b| is used instead of the Euclidean modulus; it is never less than the modulus and at
  // most sqrt(2) times it.
  return std::fabs(a) + std::fabs(b);
}

}  // namespace

TransientSuppressor::TransientSuppressor() = default;
TransientSuppressor::~TransientSuppressor() = default;

// Bad rates or fewer than one channel return -1 and leave the existing state as it was; success
// resets all state, so calling it again restarts suppression from scratch.
int TransientSuppressor::Initialize(int sample_rate_hz, int detection_rate_hz, int num_channels) {
  if (!SupportedRate(sample_rate_hz) || !SupportedRate(detection_rate_hz) || num_channels < 1)
    return -1;
  const size_t analysis_length = AnalysisLength(sample_rate_hz);
  const size_t data_length = static_cast<size_t>(sample_rate_hz / 100);
  if (data_length > analysis_length)
    return -1;

  detector_.reset(new TransientDetector(detection_rate_hz));
  data_length_ = data_length;
  detection_length_ = static_cast<size_t>(detection_rate_hz / 100);
  analysis_length_ = analysis_length;
  // At 16 kHz this is 256 - 160 = 96 samples, the delay between a sample arriving and leaving.
  buffer_delay_ = analysis_length_ - data_length_;
  complex_analysis_length_ = analysis_length_ / 2 + 1;
  num_channels_ = num_channels;

  in_buffer_.assign(analysis_length_ * num_channels_, 0.f);
  detection_buffer_.assign(detection_length_, 0.f);
  out_buffer_.assign(analysis_length_ * num_channels_, 0.f);
  ip_.assign(2 + static_cast<size_t>(std::ceil(std::sqrt(analysis_length_))), 0);
  wfft_.assign(complex_analysis_length_ - 1, 0.f);
  spectral_mean_.assign(complex_analysis_length_ * num_channels_, 0.f);
  fft_buffer_.assign(analysis_length_ + 2, 0.f);
  magnitudes_.assign(complex_analysis_length_, 0.f);
  window_ = AnalysisWindow(sample_rate_hz, analysis_length_);
  mean_factor_.resize(complex_analysis_length_);
  // The factor is near 10 at both ends of the spectrum and near 0 in the middle: bin 0 gives about
  // 9.5, bin 30 about 0.001, and bin 60 gives 5.
  for (size_t i = 0; i < complex_analysis_length_; ++i) {
    const double bin = static_cast<double>(i);
    mean_factor_[i] = static_cast<float>(10.0 / (1.0 + std::exp(bin - kMinVoiceBin)) +
                                         10.0 / (1.0 + std::exp(0.3 * (kMaxVoiceBin - bin))));
  }

  // Detection and suppression start off; only key presses turn them on.
  detection_result_ = 0.f;
  keypress_counter_ = 0;
  chunks_since_keypress_ = 0;
  detection_enabled_ = false;
  suppression_enabled_ = false;
  use_hard_restoration_ = false;
  chunks_since_voice_change_ = 0;
  seed_ = 182;
  using_reference_ = false;
  return 0;
}

int TransientSuppressor::Suppress(float* data, size_t data_length, int num_channels,
                                  const float* detection_data, size_t detection_length,
                                  const float* reference_data, size_t reference_length,
                                  float voice_probability, bool key_pressed) {
  // A NaN voice probability also fails the range test, because both comparisons are false.
  if (!data || !detector_ || data_length != data_length_ || num_channels != num_channels_ ||
      (detection_data && detection_length != detection_length_) ||
      !(voice_probability >= 0.f && voice_probability <= 1.f)) {
    return -1;
  }

  // The keypress state is updated before the buffers, so a press in this chunk already shifts the
  // output buffer and runs detection.
  UpdateKeypress(key_pressed);
  UpdateBuffers(data);

  int result = 0;
  if (detection_enabled_) {
    UpdateRestoration(voice_probability);
    if (!detection_data) {
      // The first channel's newest samples; a full band faster than the
      // detection rate gives its first detection-length samples.
      if (data_length_ < detection_length_)
        return -1;
      detection_data = &in_buffer_[buffer_delay_];
    }
    const float detector_result =
        detector_->Detect(detection_data, detection_length_, reference_data, reference_length);
    // A negative detector result means the detector rejected the chunk length.
    if (detector_result < 0)
      return -1;
    using_reference_ = detector_->using_reference();

    // Rise at once, fall slowly (faster with a reference, which tells
    // clicks apart from speech better).
    const float smooth_factor = using_reference_ ? 0.6f : 0.1f;
    // A drop from 1 to a new 0 keeps 0.1 without a reference and 0.6 with one; rises are taken as
    // they are.
    detection_result_ = detector_result < detection_result_
                            ? smooth_factor * detection_result_ +
                                  (1.f - smooth_factor) * detector_result
                            : detector_result;

    for (int c = 0; c < num_channels_; ++c) {
      // Each channel has its own slice: analysis_length_ floats in the input and output buffers,
      // and complex_analysis_length_ in spectral_mean_.
      Suppress(&in_buffer_[c * analysis_length_], &spectral_mean_[c * complex_analysis_length_],
               &out_buffer_[c * analysis_length_]);
    }
  }

  // The delayed chunk: repaired while suppressing, else as it came in.
  for (int c = 0; c < num_channels_; ++c) {
    // Both buffers share one layout, so the first data_length_ samples of either form the chunk
    // that leaves buffer_delay_ samples late.
    const float* source = suppression_enabled_ ? &out_buffer_[c * analysis_length_]
                                               : &in_buffer_[c * analysis_length_];
    std::memcpy(&data[c * data_length_], source, data_length_ * sizeof(float));
  }
  return result;
}

// Works in place on fft_buffer_: bin i is the pair (re, im) at 2i and 2i + 1, and analysis_length_
// + 2 floats hold the real DC and Nyquist bins in that layout.
void TransientSuppressor::Suppress(float* in_ptr, float* spectral_mean, float* out_ptr) {
  for (size_t i = 0; i < analysis_length_; ++i)
    fft_buffer_[i] = in_ptr[i] * window_[i];
  Vrtc_rdft(analysis_length_, 1, fft_buffer_.data(), ip_.data(), wfft_.data());
  // The packed Nyquist value moves to its own slot.
  fft_buffer_[analysis_length_] = fft_buffer_[1];
  fft_buffer_[analysis_length_ + 1] = 0.f;
  fft_buffer_[1] = 0.f;

  for (size_t i = 0; i < complex_analysis_length_; ++i)
    magnitudes_[i] = ComplexMagnitude(fft_buffer_[i * 2], fft_buffer_[i * 2 + 1]);
  if (suppression_enabled_) {
    if (use_hard_restoration_)
      HardRestoration(spectral_mean);
    else
      SoftRestoration(spectral_mean);
  }
  // The mean is updated from the magnitudes after restoration, averaging the repaired frame with
  // the history half and half.
  for (size_t i = 0; i < complex_analysis_length_; ++i)
    spectral_mean[i] = 0.5f * spectral_mean[i] + 0.5f * magnitudes_[i];

  // Putting the Nyquist value back into slot 1 restores the packed layout the inverse transform
  // takes.
  fft_buffer_[1] = fft_buffer_[analysis_length_];
  Vrtc_rdft(analysis_length_, -1, fft_buffer_.data(), ip_.data(), wfft_.data());
  const float scale = 2.f / analysis_length_;
  for (size_t i = 0; i < analysis_length_; ++i)
    out_ptr[i] += fft_buffer_[i] * window_[i] * scale;
}

void TransientSuppressor::UpdateKeypress(bool key_pressed) {
  if (key_pressed) {
    keypress_counter_ += kKeypressPenalty;
    chunks_since_keypress_ = 0;
    detection_enabled_ = true;
  }
  keypress_counter_ = std::max(0, keypress_counter_ - 1);
  if (keypress_counter_ > kIsTypingThreshold) {
    if (!suppression_enabled_)
      RTC_LOG(LS_INFO) << "[ts] Transient suppression is now enabled.";
    suppression_enabled_ = true;
    // The counter is reset after enabling; suppression then stays on without further presses until
    // the timeout below.
    keypress_counter_ = 0;
  }
  // chunks_since_keypress_ counts only while detection is on and reaches 401 on the 400th chunk
  // after the last press, turning both states off.
  if (detection_enabled_ && ++chunks_since_keypress_ > kChunksUntilNotTyping) {
    if (suppression_enabled_)
      RTC_LOG(LS_INFO) << "[ts] Transient suppression is now disabled.";
    detection_enabled_ = false;
    suppression_enabled_ = false;
    keypress_counter_ = 0;
  }
}

// Switches to hard restoration after more than 80 unvoiced chunks in a row, and back after more
// than 3 voiced ones; any chunk that agrees with the current mode resets the count.
void TransientSuppressor::UpdateRestoration(float voice_probability) {
  const bool not_voiced = voice_probability < unvoiced_below_;
  if (not_voiced == use_hard_restoration_) {
    chunks_since_voice_change_ = 0;
  } else {
    ++chunks_since_voice_change_;
    if ((use_hard_restoration_ && chunks_since_voice_change_ > kHardRestorationOffsetDelay) ||
        (!use_hard_restoration_ && chunks_since_voice_change_ > kHardRestorationOnsetDelay)) {
      use_hard_restoration_ = not_voiced;
      chunks_since_voice_change_ = 0;
    }
  }
}

void TransientSuppressor::UpdateBuffers(const float* data) {
  // Shift by one chunk and append the new chunk at the buffer delay.
  for (int c = 0; c < num_channels_; ++c) {
    float* in = &in_buffer_[c * analysis_length_];
    // Source and destination overlap when buffer_delay_ exceeds data_length_, as at 48 kHz (544 >
    // 480).
    std::memmove(in, in + data_length_, buffer_delay_ * sizeof(float));
    std::memcpy(in + buffer_delay_, &data[c * data_length_], data_length_ * sizeof(float));
  }
  if (detection_enabled_) {
    for (int c = 0; c < num_channels_; ++c) {
      float* out = &out_buffer_[c * analysis_length_];
      std::memmove(out, out + data_length_, buffer_delay_ * sizeof(float));
      // The tail is zeroed so that Suppress can overlap-add the new frame into it.
      std::fill(out + buffer_delay_, out + analysis_length_, 0.f);
    }
  }
}

// Without voice, a click is replaced by the spectral mean at a random phase,
// as far as the detector is sure.
void TransientSuppressor::HardRestoration(float* spectral_mean) {
  // This sharpens the detection: 1 - (1 - 0.1)^50 is about 0.995, so even a weak detection almost
  // fully replaces the bin.
  const float detector_result =
      1.f - std::pow(1.f - detection_result_, using_reference_ ? 200.f : 50.f);
  for (size_t i = 0; i < complex_analysis_length_; ++i) {
    if (magnitudes_[i] > spectral_mean[i] && magnitudes_[i] > 0) {
      // A linear congruential step kept to 31 bits; its top 15 bits give r in [0, 32767], so the
      // phase spans [0, 2 pi].
      seed_ = (seed_ * 69069u + 1u) & 0x7fffffffu;
      const int r = static_cast<int>(seed_ >> 16);
      const float phase = kTwoPi * r / 32767.f;
      const float scaled_mean = detector_result * spectral_mean[i];
      fft_buffer_[i * 2] = (1 - detector_result) * fft_buffer_[i * 2] + scaled_mean * std::cos(phase);
      fft_buffer_[i * 2 + 1] =
          (1 - detector_result) * fft_buffer_[i * 2 + 1] + scaled_mean * std::sin(phase);
      // magnitudes_ takes the target magnitude, which then feeds the spectral mean update.
      magnitudes_[i] = magnitudes_[i] - detector_result * (magnitudes_[i] - spectral_mean[i]);
    }
  }
}

// With voice, only peaks are pulled down toward the mean, keeping phase;
// inside the voice band only those well above the block's mean (the speech
// itself stays).
void TransientSuppressor::SoftRestoration(float* spectral_mean) {
  float block_frequency_mean = 0;
  for (size_t i = kMinVoiceBin; i < kMaxVoiceBin; ++i)
    block_frequency_mean += magnitudes_[i];
  // The block mean covers the 57 bins from 3 to 59.
  block_frequency_mean /= (kMaxVoiceBin - kMinVoiceBin);

  for (size_t i = 0; i < complex_analysis_length_; ++i) {
    // Without a reference, a bin is pulled down only while its magnitude is below the block mean
    // times mean_factor_, so mid-band bins, where the factor is near 0, are almost never changed.
    // The check that the magnitude is positive keeps the ratio below defined.
    if (magnitudes_[i] > spectral_mean[i] && magnitudes_[i] > 0 &&
        (using_reference_ || magnitudes_[i] < block_frequency_mean * mean_factor_[i])) {
      const float new_magnitude =
          magnitudes_[i] - detection_result_ * (magnitudes_[i] - spectral_mean[i]);
      // Scaling both parts by the same ratio keeps the phase: with detection_result_ 0.5,
      // magnitude 4 and mean 2, the new magnitude is 3 and the ratio is 0.75.
      const float ratio = new_magnitude / magnitudes_[i];
      fft_buffer_[i * 2] *= ratio;
      fft_buffer_[i * 2 + 1] *= ratio;
      magnitudes_[i] = new_magnitude;
    }
  }
}

}  // namespace vrtc
