#include "modules/audio_coding/neteq/post_decode_vad.h"

namespace vrtc {

namespace {

// Output periods without comfort noise after which the detector restarts.
constexpr int kVadAutoEnable = 3000;

}  // namespace

PostDecodeVad::PostDecodeVad() = default;

PostDecodeVad::~PostDecodeVad() {
  if (vad_instance_ != nullptr) VrtcVad_Free(vad_instance_);
}

void PostDecodeVad::Enable() {
  if (vad_instance_ == nullptr) {
    vad_instance_ = VrtcVad_Create();
    if (vad_instance_ == nullptr) {
      enabled_ = false;
      running_ = false;
      return;
    }
  }
  Init();
  enabled_ = true;
}

void PostDecodeVad::Disable() {
  enabled_ = false;
  running_ = false;
}

void PostDecodeVad::Init() {
  running_ = false;
  if (vad_instance_ != nullptr) {
    VrtcVad_Init(vad_instance_);
    VrtcVad_set_mode(vad_instance_, 0);  // normal aggressiveness
    running_ = true;
  }
}

void PostDecodeVad::Update(const int16_t* signal, size_t length, int speech_type, bool sid_frame,
                           int fs_hz) {
  if (vad_instance_ == nullptr || !enabled_) return;

  if (speech_type == kComfortNoise || sid_frame || fs_hz > 16000) {
    // The detector has no models for these; treat the output as speech so
    // the noise model does not learn from it.
    running_ = false;
    active_speech_ = true;
    sid_interval_counter_ = 0;
  } else if (!running_) {
    ++sid_interval_counter_;
  }

  if (sid_interval_counter_ >= kVadAutoEnable) {
    Init();
    // Restarted once; counting again from zero lets the detector adapt
    // instead of being re-initialised on every later period.
    sid_interval_counter_ = 0;
  }

  if (length > 0 && running_) {
    size_t vad_sample_index = 0;
    active_speech_ = false;
    // Largest frames first: 30, 20 then 10 ms.
    for (int vad_frame_size_ms = 30; vad_frame_size_ms >= 10; vad_frame_size_ms -= 10) {
      const size_t vad_frame_size_samples = static_cast<size_t>(vad_frame_size_ms * fs_hz / 1000);
      if (vad_frame_size_samples == 0) continue;
      while (length - vad_sample_index >= vad_frame_size_samples) {
        const int vad_return = VrtcVad_Process(vad_instance_, fs_hz, &signal[vad_sample_index],
                                               vad_frame_size_samples);
        active_speech_ |= (vad_return == 1);
        vad_sample_index += vad_frame_size_samples;
      }
    }
  }
}

}  // namespace vrtc
