// vrtc::ovelo::GainControlImpl: the capture path's first-generation gain
// control over the shared legacy fixed-point core. One core a processing
// channel analyses the low band; the gains of the channel asking for the
// most (the largest last gain) are applied in floating point to every band
// of every channel, and in the adaptive analog mode the recommended input
// volume is the lowest any channel asks for.
//
//   vrtc::ovelo::GainControlImpl agc;
//   agc.Initialize(/*num_proc_channels=*/1, 16000);
//   agc.set_mode(vrtc::ovelo::GainControl::kAdaptiveAnalog);
//   agc.set_stream_analog_level(volume);
//   agc.AnalyzeCaptureAudio(buffer);
//   agc.ProcessCaptureAudio(&buffer, /*stream_has_echo=*/false);
//   volume = agc.stream_analog_level();
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_GAIN_CONTROL_IMPL_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_GAIN_CONTROL_IMPL_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "modules/audio_processing/agc/legacy/gain_control.h"
#include "modules/audio_processing/audio_buffer.h"

namespace vrtc {
namespace ovelo {

// The settings and stream interface of the first-generation gain control.
class GainControl {
 public:
  enum Mode { kAdaptiveAnalog = 0, kAdaptiveDigital = 1, kFixedDigital = 2 };
  enum Error {
    kNoError = 0,
    kUnspecifiedError = -1,
    kBadParameterError = -6,
    kStreamParameterNotSetError = -11,
  };

  virtual int set_stream_analog_level(int level) = 0;
  virtual int stream_analog_level() const = 0;
  virtual int set_mode(int mode) = 0;
  virtual int mode() const = 0;
  virtual int set_target_level_dbfs(int level) = 0;
  virtual int target_level_dbfs() const = 0;
  virtual int set_compression_gain_db(int gain) = 0;
  virtual int compression_gain_db() const = 0;
  virtual int enable_limiter(bool enable) = 0;
  virtual bool is_limiter_enabled() const = 0;
  virtual int set_analog_level_limits(int minimum, int maximum) = 0;
  virtual int analog_level_minimum() const = 0;
  virtual int analog_level_maximum() const = 0;
  virtual bool stream_is_saturated() const = 0;
  virtual ~GainControl() = default;
};

class GainControlImpl : public GainControl {
 public:
  GainControlImpl();
  ~GainControlImpl() override;
  GainControlImpl(const GainControlImpl&) = delete;
  GainControlImpl& operator=(const GainControlImpl&) = delete;

  // `sample_rate_hz`: the processing rate, 16000, 32000 or 48000.
  void Initialize(size_t num_proc_channels, int sample_rate_hz);
  // Before echo control.
  int AnalyzeCaptureAudio(const AudioBuffer& audio);
  // After echo control and noise suppression.
  int ProcessCaptureAudio(AudioBuffer* audio, bool stream_has_echo);
  void ProcessRenderAudio(const std::vector<int16_t>& packed_render_audio);
  // Band 0 mixed to mono 16-bit samples, for the render queue.
  static void PackRenderAudioBuffer(const AudioBuffer& audio, std::vector<int16_t>* packed);

  int set_stream_analog_level(int level) override;
  int stream_analog_level() const override { return analog_capture_level_; }
  int set_mode(int mode) override;
  int mode() const override { return mode_; }
  int set_target_level_dbfs(int level) override;
  int target_level_dbfs() const override { return target_level_dbfs_; }
  int set_compression_gain_db(int gain) override;
  int compression_gain_db() const override { return compression_gain_db_; }
  int enable_limiter(bool enable) override;
  bool is_limiter_enabled() const override { return limiter_enabled_; }
  int set_analog_level_limits(int minimum, int maximum) override;
  int analog_level_minimum() const override { return minimum_capture_level_; }
  int analog_level_maximum() const override { return maximum_capture_level_; }
  bool stream_is_saturated() const override { return stream_is_saturated_; }

  // Applies 11 Q16 gain knots to 160 samples (10 sections of 16 with a linear
  // ramp between knots), clamping to the 16-bit range.
  static void ApplyGains(const std::array<int32_t, kAgcGainKnots>& gains, float* samples);

 private:
  struct MonoAgcState {
    MonoAgcState();
    ~MonoAgcState();
    std::array<int32_t, kAgcGainKnots> gains{};
    void* state;
  };
  int Configure();

  int mode_ = kAdaptiveAnalog;
  int minimum_capture_level_ = 0;
  int maximum_capture_level_ = 255;
  bool limiter_enabled_ = true;
  int target_level_dbfs_ = 3;
  int compression_gain_db_ = 9;
  int analog_capture_level_ = 0;
  bool was_analog_level_set_ = false;
  bool stream_is_saturated_ = false;
  std::vector<std::unique_ptr<MonoAgcState>> mono_agcs_;
  std::vector<int> capture_levels_;
  std::optional<size_t> num_proc_channels_;
  std::optional<int> sample_rate_hz_;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_GAIN_CONTROL_IMPL_H_
