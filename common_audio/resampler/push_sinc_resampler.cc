#include "common_audio/resampler/push_sinc_resampler.h"

#include <cmath>
#include <cstring>

#include "rtc_base/checks.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace {

// Clamped to the 16-bit range and rounded half away from zero.
int16_t FloatS16ToInt16(float v) {
  if (v >= 32767.0f)
    return 32767;
  if (v <= -32768.0f)
    return -32768;
  return static_cast<int16_t>(v + std::copysign(0.5f, v));
}

}  // namespace

PushSincResampler::PushSincResampler(size_t source_frames, size_t destination_frames)
    : resampler_(new SincResampler(source_frames,
                                   static_cast<double>(source_frames) / destination_frames,
                                   this)),
      destination_frames_(destination_frames) {}

PushSincResampler::~PushSincResampler() = default;

size_t PushSincResampler::Resample(const int16_t* source, size_t source_length,
                                   int16_t* destination, size_t destination_capacity) {
  if (!float_buffer_)
    float_buffer_.reset(new float[destination_frames_]);

  RTC_CHECK(destination_capacity >= destination_frames_);
  source_ptr_int_ = source;
  // The float path checks the sizes; its source pointer stays null so that Run
  // converts from the 16-bit block.
  Resample(static_cast<const float*>(nullptr), source_length, float_buffer_.get(),
           destination_frames_);
  for (size_t i = 0; i < destination_frames_; ++i)
    destination[i] = FloatS16ToInt16(float_buffer_[i]);
  source_ptr_int_ = nullptr;
  return destination_frames_;
}

size_t PushSincResampler::Resample(const float* source, size_t source_length,
                                   float* destination, size_t destination_capacity) {
  RTC_CHECK(source_length == resampler_->request_frames());
  RTC_CHECK(destination_capacity >= destination_frames_);
  source_ptr_ = source;
  source_available_ = source_length;

  // The sinc resampler's output lags by its block alignment. One extra chunk,
  // answered with zeros by Run, primes it so that every block we are given
  // lands whole in the block we return; that chunk's output is overwritten.
  if (first_pass_)
    resampler_->Resample(resampler_->ChunkSize(), destination);

  resampler_->Resample(destination_frames_, destination);
  source_ptr_ = nullptr;
  return destination_frames_;
}

void PushSincResampler::Run(size_t frames, float* destination) {
  RTC_CHECK(source_available_ == frames);

  if (first_pass_) {
    std::memset(destination, 0, frames * sizeof(float));
    first_pass_ = false;
    return;
  }

  if (source_ptr_) {
    std::memcpy(destination, source_ptr_, frames * sizeof(float));
  } else {
    for (size_t i = 0; i < frames; ++i)
      destination[i] = static_cast<float>(source_ptr_int_[i]);
  }
  source_available_ -= frames;
}

}  // namespace vrtc
