// Resamples one block of a fixed length into one block of another fixed
// length, for float and 16-bit audio: 10 ms at one rate to 10 ms at another.
//
//   vrtc::PushSincResampler resampler(/*source_frames=*/480, /*destination_frames=*/160);
//   resampler.Resample(in480, 480, out160, 160);   // returns 160
//
// The output lags the input by the filter's half length. The first block
// comes from a zero history; later blocks continue it seamlessly. Passing any
// other source length, or less destination room, is a fatal error.
#ifndef COMMON_AUDIO_RESAMPLER_PUSH_SINC_RESAMPLER_H_
#define COMMON_AUDIO_RESAMPLER_PUSH_SINC_RESAMPLER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common_audio/resampler/sinc_resampler.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

class PushSincResampler : public SincResamplerCallback {
 public:
  PushSincResampler(size_t source_frames, size_t destination_frames);
  PushSincResampler(const PushSincResampler&) = delete;
  PushSincResampler& operator=(const PushSincResampler&) = delete;
  ~PushSincResampler() override;

  // Both return the destination frames written (always the configured count).
  size_t Resample(const int16_t* source, size_t source_length, int16_t* destination,
                  size_t destination_capacity);
  size_t Resample(const float* source, size_t source_length, float* destination,
                  size_t destination_capacity);

  // SincResamplerCallback: hands over the pushed block.
  void Run(size_t frames, float* destination) override;

 private:
  std::unique_ptr<SincResampler> resampler_;
  // The float output of a 16-bit call, made on the first such call.
  std::unique_ptr<float[]> float_buffer_;
  const float* source_ptr_ = nullptr;
  const int16_t* source_ptr_int_ = nullptr;
  const size_t destination_frames_;
  bool first_pass_ = true;
  size_t source_available_ = 0;
};

}  // namespace vrtc

#endif  // COMMON_AUDIO_RESAMPLER_PUSH_SINC_RESAMPLER_H_
