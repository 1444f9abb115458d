// vrtc::ThreeBandFilterBank: splits a 48 kHz chunk into three critically
// sampled 16 kHz bands (0-8, 8-16, 16-24 kHz) and joins them again.
//
// A polyphase bank of 12 four-tap sparse filters and a cosine modulation:
// cheap enough to run on every capture chunk, with a round trip that
// reconstructs the input delayed by a fixed number of samples.
//
//   vrtc::ThreeBandFilterBank bank(480);
//   float* bands[3] = {low, mid, high};           // 160 floats each
//   bank.Analysis(full_band, 480, bands);
//   bank.Synthesis(bands, 160, full_band);
#ifndef MODULES_AUDIO_PROCESSING_THREE_BAND_FILTER_BANK_H_
#define MODULES_AUDIO_PROCESSING_THREE_BAND_FILTER_BANK_H_

#include <cstddef>
#include <memory>
#include <vector>

#include "common_audio/sparse_fir_filter.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

class ThreeBandFilterBank final {
 public:
  static constexpr size_t kNumBands = 3;

  // `length`: the full-band chunk, a multiple of 3 (fatal check).
  explicit ThreeBandFilterBank(size_t length);
  ~ThreeBandFilterBank();
  ThreeBandFilterBank(const ThreeBandFilterBank&) = delete;
  ThreeBandFilterBank& operator=(const ThreeBandFilterBank&) = delete;

  // `length` must be the constructed length; each out[k] takes length / 3.
  void Analysis(const float* in, size_t length, float* const* out);
  // `split_length` must be the constructed length / 3; `out` takes three
  // times that.
  void Synthesis(const float* const* in, size_t split_length, float* out);

 private:
  std::vector<float> in_buffer_;
  std::vector<float> out_buffer_;
  std::vector<std::unique_ptr<SparseFIRFilter>> analysis_filters_;
  std::vector<std::unique_ptr<SparseFIRFilter>> synthesis_filters_;
  std::vector<std::vector<float>> dct_modulation_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_THREE_BAND_FILTER_BANK_H_
