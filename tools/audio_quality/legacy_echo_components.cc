/*
 * Wraps two legacy echo cancellers, one float and one fixed-point, as quality components. Each one
 * owns a handle that is created in its constructor and freed in its destructor. Each 10 ms call
 * first buffers the far-end block and then cancels echo from the microphone block in place,
 * reporting the same fixed delay every time.
 */
#include "tools/audio_quality/legacy_echo_components.h"

#include <string>
#include <vector>

#include "modules/audio_processing/aec/echo_cancellation.h"
#include "modules/audio_processing/aecm/echo_control_mobile.h"

namespace audio_quality {
namespace {

// What a device with a short output buffer reports.
constexpr int kReportedDelayMs = 40;

// The float canceller takes float buffers, so each block is copied into far_ and mic_ and
// converted back afterwards.
class LegacyAec : public QualityComponent {
 public:
  explicit LegacyAec(int rate)
      : aec_(vrtc::VrtcAec_Create()), samples_(rate / 100), far_(samples_), mic_(samples_) {
    vrtc::VrtcAec_Init(aec_, rate, 48000);
  }
  ~LegacyAec() override { vrtc::VrtcAec_Free(aec_); }
  std::string name() const override { return "floating-point echo canceller (legacy)"; }
  void Process(const int16_t* far, int16_t* mic) override {
    for (size_t i = 0; i < samples_; ++i) {
      far_[i] = far[i];
      mic_[i] = mic[i];
    }
    vrtc::VrtcAec_BufferFarend(aec_, far_.data(), samples_);
    float* bands[1] = {mic_.data()};
    // One band, with the same array passed as input and output, so the result replaces mic_.
    vrtc::VrtcAec_Process(aec_, bands, 1, bands, samples_, kReportedDelayMs, 0);
    for (size_t i = 0; i < samples_; ++i) {
      const float v = mic_[i];
      // Clamps to the 16-bit range: 40000.0 becomes 32767 and -40000.0 becomes -32768.
      mic[i] = static_cast<int16_t>(v > 32767.f ? 32767 : v < -32768.f ? -32768 : v);
    }
  }

 private:
  vrtc::Aec* aec_;
  size_t samples_;
  std::vector<float> far_;
  std::vector<float> mic_;
};

// Works directly on 16-bit samples. Its output goes to out_ and is then copied over the microphone
// block.
class MobileEchoControl : public QualityComponent {
 public:
  explicit MobileEchoControl(int rate)
      : aecm_(vrtc::VrtcAecm_Create()), samples_(rate / 100), out_(samples_) {
    vrtc::VrtcAecm_Init(aecm_, rate);
  }
  ~MobileEchoControl() override { vrtc::VrtcAecm_Free(aecm_); }
  std::string name() const override { return "mobile echo controller"; }
  void Process(const int16_t* far, int16_t* mic) override {
    vrtc::VrtcAecm_BufferFarend(aecm_, far, samples_);
    vrtc::VrtcAecm_Process(aecm_, mic, nullptr, out_.data(), samples_, kReportedDelayMs);
    std::copy(out_.begin(), out_.end(), mic);
  }

 private:
  vrtc::AecMobile* aecm_;
  size_t samples_;
  std::vector<int16_t> out_;
};

}  // namespace

std::unique_ptr<QualityComponent> MakeLegacyAec(int rate) {
  return std::unique_ptr<QualityComponent>(new LegacyAec(rate));
}

std::unique_ptr<QualityComponent> MakeMobileEchoControl(int rate) {
  return std::unique_ptr<QualityComponent>(new MobileEchoControl(rate));
}

}  // namespace audio_quality
