/*
 * Runs one fixed-point suppressor instance per capture channel over the split bands of an
 * AudioBuffer. The nested Suppressor creates one VrtcNsx instance, initialises it for the rate and
 * policy, and frees it on destruction. For each chunk, NoiseSuppression copies a channel's bands
 * out as 16-bit samples, processes them in place and copies them back.
 */
#include "modules/audio_processing/noise_suppression.h"

#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/ns/noise_suppression_x.h"
#include "rtc_base/checks.h"

namespace vrtc {
namespace {

constexpr size_t kNsMaxBands = 3;
constexpr size_t kNsMaxFramesPerBand = 160;

}  // namespace

class NoiseSuppression::Suppressor {
 public:
  // VrtcNsx_Init accepts only 8, 16, 32 or 48 kHz. For any other rate the instance keeps initFlag
  // 0, so set_policy and Process have no effect.
  Suppressor(int sample_rate_hz, int policy) : state_(VrtcNsx_Create()) {
    RTC_CHECK(state_);
    VrtcNsx_Init(state_, static_cast<uint32_t>(sample_rate_hz));
    VrtcNsx_set_policy(state_, policy);
  }
  ~Suppressor() { VrtcNsx_Free(state_); }
  // Copying is deleted so each instance is freed by exactly one Suppressor.
  Suppressor(const Suppressor&) = delete;
  Suppressor& operator=(const Suppressor&) = delete;
  void* state() { return state_; }

 private:
  void* state_;
};

// Levels outside 0..3, negative ones included, fall back to policy 1: level 7 or -1 gives 1, while
// level 2 stays 2.
NoiseSuppression::NoiseSuppression(size_t num_channels, int sample_rate_hz, int level)
    : policy_(level > 3 || level < 0 ? 1 : level) {
  for (size_t i = 0; i < num_channels; ++i) {
    suppressors_.push_back(std::make_unique<Suppressor>(sample_rate_hz, policy_));
  }
}

NoiseSuppression::~NoiseSuppression() = default;

void NoiseSuppression::ProcessCaptureAudio(AudioBuffer* audio) {
  // These limits match the stack scratch below. A channel without its own suppressor would index
  // past suppressors_.
  RTC_CHECK_LE(audio->num_bands(), kNsMaxBands);
  RTC_CHECK_LE(audio->num_frames_per_band(), kNsMaxFramesPerBand);
  RTC_CHECK_GE(suppressors_.size(), audio->num_channels());
  int16_t data[kNsMaxBands][kNsMaxFramesPerBand];
  int16_t* bands[kNsMaxBands] = {data[0], data[1], data[2]};
  for (size_t ch = 0; ch < audio->num_channels(); ++ch) {
    audio->ExportSplitChannel(ch, bands);
    // Input and output are the same arrays. This works because VrtcNsx_Process copies band 0 into
    // its analysis buffer, and each upper band into its delay line, before writing that band's
    // output.
    VrtcNsx_Process(suppressors_[ch]->state(), bands, static_cast<int>(audio->num_bands()), bands);
    audio->ImportSplitChannel(ch, bands);
  }
}

}  // namespace vrtc
