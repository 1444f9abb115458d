// This project's noise suppressor and gain controls as quality components:
// each 10 ms block goes through an AudioBuffer (split into bands above
// 16 kHz) as on the capture path.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/gain_control_impl.h"
#include "modules/audio_processing/gain_controller2.h"
#include "modules/audio_processing/include/stream_config.h"
#include "modules/audio_processing/noise_suppression.h"
#include "tools/audio_quality/quality_component.h"

namespace audio_quality {
namespace {

// Base for components that work on an AudioBuffer rather than 16-bit blocks. Process scales each
// 10 ms block to floats, splits it into bands when the rate is above 16 kHz, hands the buffer to
// the subclass's ProcessBuffer, merges the bands again and writes the result back over the
// microphone block with clamping. Subclasses only supply ProcessBuffer; the far-end block is
// ignored.
class BufferedComponent : public QualityComponent {
 public:
  BufferedComponent(int rate, std::string name)
      : rate_(rate), name_(std::move(name)), buffer_(rate, 1, rate, 1, rate, 1), samples_(rate / 100) {}
  std::string name() const override { return name_; }
  void Process(const int16_t*, int16_t* mic) override {
    // Scales to the float range by 1/32768: -32768 becomes -1.0 and 16384 becomes 0.5.
    for (size_t i = 0; i < samples_.size(); ++i) samples_[i] = mic[i] / 32768.0f;
    const float* in[] = {samples_.data()};
    buffer_.CopyFromFloat(in, vrtc::StreamConfig(rate_, 1));
    // Only rates above 16 kHz are split, so at 16000 ProcessBuffer sees the full band.
    const bool split = rate_ > 16000;
    if (split) buffer_.SplitIntoBands();
    ProcessBuffer(&buffer_);
    if (split) buffer_.MergeBands();
    float* out[] = {samples_.data()};
    buffer_.CopyToFloat(vrtc::StreamConfig(rate_, 1), out);
    for (size_t i = 0; i < samples_.size(); ++i) {
      // Clamps because processing may push a sample past full scale: a float of 1.0 gives 32768,
      // which is stored as 32767.
      mic[i] = static_cast<int16_t>(std::clamp(samples_[i] * 32768.0f, -32768.0f, 32767.0f));
    }
  }

 protected:
  // Gets the buffer already split into bands when rate_ is above 16000. It must hand it back in
  // the same state, because Process merges the bands afterwards.
  virtual void ProcessBuffer(vrtc::AudioBuffer* buffer) = 0;
  // Protected so that a subclass can tell whether the buffer it receives is split.
  const int rate_;

 private:
  const std::string name_;
  vrtc::AudioBuffer buffer_;
  std::vector<float> samples_;
};

class FixedNoiseSuppression : public BufferedComponent {
 public:
  // The policy is passed unchanged to the suppressor and shown in the component name.
  FixedNoiseSuppression(int rate, int policy)
      : BufferedComponent(rate, "fixed-point NS, policy " + std::to_string(policy)), ns_(1, rate, policy) {}

 private:
  void ProcessBuffer(vrtc::AudioBuffer* buffer) override { ns_.ProcessCaptureAudio(buffer); }
  vrtc::NoiseSuppression ns_;
};

class LegacyFixedDigital : public BufferedComponent {
 public:
  explicit LegacyFixedDigital(int rate)
      : BufferedComponent(rate, "legacy gain control, fixed digital (15, 6, limiter)") {
    gc_.Initialize(1, rate);
    gc_.set_mode(vrtc::GainControl::kFixedDigital);
    gc_.set_target_level_dbfs(15);
    gc_.set_compression_gain_db(6);
    gc_.enable_limiter(true);
    gc_.Enable(true);
  }

 private:
  void ProcessBuffer(vrtc::AudioBuffer* buffer) override {
    // Analysis runs before processing on the same block, on the same buffer.
    gc_.AnalyzeCaptureAudio(buffer);
    gc_.ProcessCaptureAudio(buffer, false);
  }
  vrtc::GainControlImpl gc_;
};

class Agc2Adaptive : public BufferedComponent {
 public:
  explicit Agc2Adaptive(int rate) : BufferedComponent(rate, "AGC2 adaptive digital") {
    agc2_.Initialize(rate);
    vrtc::GainController2::Config config;
    config.enabled = true;
    config.adaptive_digital.enabled = true;
    agc2_.ApplyConfig(config);
  }

 private:
  void ProcessBuffer(vrtc::AudioBuffer* buffer) override {
    // The second-generation controller works on the full band.
    if (rate_ > 16000) buffer->MergeBands();
    agc2_.Process(buffer);
    if (rate_ > 16000) buffer->SplitIntoBands();
  }
  vrtc::GainController2 agc2_;
};

}  // namespace

std::unique_ptr<QualityComponent> MakeFixedNoiseSuppression(int rate, int policy) {
  return std::make_unique<FixedNoiseSuppression>(rate, policy);
}
std::unique_ptr<QualityComponent> MakeLegacyFixedDigitalAgc(int rate) {
  return std::make_unique<LegacyFixedDigital>(rate);
}
std::unique_ptr<QualityComponent> MakeAgc2Adaptive(int rate) { return std::make_unique<Agc2Adaptive>(rate); }

}  // namespace audio_quality
