/*
 * Wraps the C detector in the Vad interface. Each VadImpl owns one handle, which Reset creates,
 * initialises and sets to the stored aggressiveness; the constructor calls Reset too.
 * VoiceActivity passes each frame to VrtcVad_Process and maps the integer result to Activity, and
 * the destructor frees the handle.
 */
#include "common_audio/vad/include/vad.h"

#include <memory>

#include "common_audio/vad/include/vrtc_vad.h"
#include "rtc_base/checks.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace {

class VadImpl final : public Vad {
 public:
  explicit VadImpl(Aggressiveness aggressiveness) : aggressiveness_(aggressiveness) { Reset(); }
  ~VadImpl() override { VrtcVad_Free(handle_); }

  Activity VoiceActivity(const int16_t* audio, size_t num_samples, int sample_rate_hz) override {
    const int result = VrtcVad_Process(handle_, sample_rate_hz, audio, num_samples);
    // Only 0 and 1 map to an activity; -1 and any other value are returned as kError.
    switch (result) {
      case 0:
        return kPassive;
      case 1:
        return kActive;
      default:
        return kError;
    }
  }

  void Reset() override {
    // The old handle is freed and a new one made, so all adaptation is dropped.
    if (handle_)
      VrtcVad_Free(handle_);
    handle_ = VrtcVad_Create();
    RTC_CHECK(handle_);
    RTC_CHECK(VrtcVad_Init(handle_) == 0);
    // The mode is set after Init; a failure in any of these three steps stops the process.
    RTC_CHECK(VrtcVad_set_mode(handle_, aggressiveness_) == 0);
  }

 private:
  VadInst* handle_ = nullptr;
  const Aggressiveness aggressiveness_;
};

}  // namespace

std::unique_ptr<Vad> CreateVad(Vad::Aggressiveness aggressiveness) {
  return std::make_unique<VadImpl>(aggressiveness);
}

}  // namespace vrtc
