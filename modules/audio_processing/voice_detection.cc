#include "modules/audio_processing/voice_detection.h"

#include <algorithm>
#include <cstdint>

#include "common_audio/vad/include/vrtc_vad.h"
#include "modules/audio_processing/float_s16.h"
#include "rtc_base/checks.h"

namespace vrtc {
namespace {

int ModeFor(VoiceDetection::Likelihood likelihood) {
  switch (likelihood) {
    case VoiceDetection::kVeryLowLikelihood:
      return 3;
    case VoiceDetection::kLowLikelihood:
      return 2;
    case VoiceDetection::kModerateLikelihood:
      return 1;
    case VoiceDetection::kHighLikelihood:
      return 0;
  }
  return 2;
}

}  // namespace

void VoiceDetection::VadDeleter::operator()(VadInstT_* vad) const {
  VrtcVad_Free(vad);
}

VoiceDetection::VoiceDetection(int sample_rate_hz, Likelihood likelihood)
    : sample_rate_hz_(sample_rate_hz),
      frame_size_samples_(static_cast<size_t>(sample_rate_hz / 100)),
      likelihood_(likelihood),
      vad_(VrtcVad_Create()) {
  RTC_CHECK(vad_);
  VrtcVad_Init(vad_.get());
  VrtcVad_set_mode(vad_.get(), ModeFor(likelihood));
}

VoiceDetection::~VoiceDetection() = default;

bool VoiceDetection::ProcessCaptureAudio(const AudioBuffer& audio) {
  const size_t n = std::min(audio.num_frames_per_band(), frame_size_samples_);
  if (frame_size_samples_ > AudioBuffer::kMaxSamplesPerChannel)
    return true;  // no rate the detector takes
  // A band shorter than the configured frame is padded with silence rather
  // than handing the detector samples nobody wrote.
  int16_t mixed[AudioBuffer::kMaxSamplesPerChannel] = {};
  const float* const* low_band = audio.split_bands_const(0);
  const size_t channels = audio.num_channels();
  if (channels == 1) {
    for (size_t i = 0; i < n; ++i)
      mixed[i] = FloatS16ToS16(low_band[0][i]);
  } else {
    for (size_t i = 0; i < n; ++i) {
      int32_t sum = 0;
      for (size_t c = 0; c < channels; ++c)
        sum += FloatS16ToS16(low_band[c][i]);
      mixed[i] = static_cast<int16_t>(sum / static_cast<int32_t>(channels));
    }
  }
  // The detector's -1 (a frame it cannot classify) counts as voice, so that
  // nothing downstream mutes on a misconfiguration.
  return VrtcVad_Process(vad_.get(), sample_rate_hz_, mixed, frame_size_samples_) != 0;
}

}  // namespace vrtc
