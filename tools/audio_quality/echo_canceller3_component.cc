/*
 * Wraps the project's EchoCanceller3 as a quality component working on 16-bit mono 10 ms blocks.
 * Each Process call copies the far-end block into a render buffer and the mic block into a capture
 * buffer. It then runs them through the canceller in the processing module's order and writes the
 * result back over the mic block.
 */
#include "tools/audio_quality/echo_canceller3_component.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "modules/audio_processing/aec3/echo_canceller3.h"
#include "modules/audio_processing/audio_buffer.h"

namespace audio_quality {
namespace {

class EchoCanceller3Component : public QualityComponent {
 public:
  // frame_ is rate / 100 samples, so 160 at 16 kHz and 480 at 48 kHz; far and mic must each hold
  // that many.
  EchoCanceller3Component(int rate, bool linear_only)
      : rate_(rate),
        linear_only_(linear_only),
        frame_(static_cast<size_t>(rate / 100)),
        aec_(SettingsFor(linear_only), rate, 1, 1),
        render_(rate, 1, rate, 1, rate, 1),
        capture_(rate, 1, rate, 1, rate, 1) {}

  std::string name() const override {
    return linear_only_ ? "echo canceller (this project), suppressor transparent: linear filter only"
                        : "echo canceller (this project)";
  }

  double ReportedErlDb() const override { return aec_.GetEchoMetrics().echo_return_loss; }
  double ReportedDelayMs() const override { return aec_.GetEchoMetrics().delay_ms; }

  void Process(const int16_t* far, int16_t* mic) override {
    std::copy(far, far + frame_, render_.channels()[0]);
    if (rate_ > 16000)
      render_.SplitIntoBands();
    aec_.BufferRenderAudio(&render_);

    std::copy(mic, mic + frame_, capture_.channels()[0]);
    aec_.InspectCapture(&capture_);
    // Capture is inspected before the split and processed after it; the MergeBands below restores
    // full-band samples before channels()[0] is read.
    if (rate_ > 16000)
      capture_.SplitIntoBands();
    aec_.RemoveEcho(&capture_, false);
    if (rate_ > 16000)
      capture_.MergeBands();
    const float* out = capture_.channels()[0];
    for (size_t i = 0; i < frame_; ++i) {
      // Rounds, then clamps to the int16 range: 40000.4 becomes 32767 and -3.6 becomes -4.
      const float v = std::min(std::max(std::round(out[i]), -32768.f), 32767.f);
      mic[i] = static_cast<int16_t>(v);
    }
  }

 private:
  static vrtc::Aec3Settings SettingsFor(bool linear_only) {
    vrtc::Aec3Settings settings;
    settings.suppressor.force_transparent_suppression = linear_only;
    return settings;
  }

  const int rate_;
  const bool linear_only_;
  const size_t frame_;
  vrtc::EchoCanceller3 aec_;
  vrtc::AudioBuffer render_;
  vrtc::AudioBuffer capture_;
};

}  // namespace

std::unique_ptr<QualityComponent> MakeEchoCanceller3(int rate, bool linear_only) {
  return std::make_unique<EchoCanceller3Component>(rate, linear_only);
}

}  // namespace audio_quality
