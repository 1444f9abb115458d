// The legacy gain control behind the processing module: one fixed-point
// gain control core per capture channel, fed the channels' 16-bit bands.
//
//   vrtc::GainControlImpl gc;
//   gc.Initialize(/*num_channels=*/1, /*sample_rate_hz=*/16000);
//   gc.set_mode(vrtc::GainControl::kFixedDigital);
//   gc.Enable(true);
//   gc.AnalyzeCaptureAudio(&capture);
//   gc.ProcessCaptureAudio(&capture, /*stream_has_echo=*/false);
//
// Also `GainControlForExperimentalAgc`, the view of it that the analog gain
// control manager drives, which keeps the analog level to itself.
#ifndef MODULES_AUDIO_PROCESSING_GAIN_CONTROL_IMPL_H_
#define MODULES_AUDIO_PROCESSING_GAIN_CONTROL_IMPL_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "modules/audio_processing/gain_control.h"

namespace vrtc {

class AudioBuffer;

// Settings may be changed at any time, and Initialize gives the channel count and rate. Once
// enabled, each chunk runs ProcessRenderAudio with packed render audio, then AnalyzeCaptureAudio
// and ProcessCaptureAudio on a capture buffer with no more channels than Initialize gave.
class GainControlImpl : public GainControl {
 public:
  GainControlImpl();
  ~GainControlImpl() override;
  GainControlImpl(const GainControlImpl&) = delete;
  GainControlImpl& operator=(const GainControlImpl&) = delete;

  int Enable(bool enable) override;
  bool is_enabled() const override { return enabled_; }
  int set_stream_analog_level(int level) override;
  int stream_analog_level() const override { return analog_capture_level_; }
  int set_mode(Mode mode) override;
  Mode mode() const override { return mode_; }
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

  void Initialize(size_t num_channels, int sample_rate_hz);
  static void PackRenderAudioBuffer(const AudioBuffer& audio, std::vector<int16_t>* packed);
  void ProcessRenderAudio(const int16_t* packed, size_t count);
  int AnalyzeCaptureAudio(AudioBuffer* audio);
  int ProcessCaptureAudio(AudioBuffer* audio, bool stream_has_echo);

 private:
  // Owns one core state, created on construction and freed on destruction, together with its
  // current capture level.
  class GainController;
  int Configure();

  bool enabled_ = false;
  Mode mode_ = kAdaptiveAnalog;
  int minimum_capture_level_ = 0;
  // The accepted analog levels, inclusive. set_analog_level_limits keeps 0 <= minimum <= maximum
  // <= 65535.
  int maximum_capture_level_ = 255;
  bool limiter_enabled_ = true;
  // set_target_level_dbfs accepts 0 to 31, and set_compression_gain_db accepts 0 to 90.
  int target_level_dbfs_ = 3;
  int compression_gain_db_ = 9;
  // Holds the level the application hands in and, in analog mode, also the level
  // ProcessCaptureAudio hands back.
  int analog_capture_level_ = 0;
  // Set by set_stream_analog_level, even for a refused level, and cleared at the end of each
  // successful ProcessCaptureAudio.
  bool was_analog_level_set_ = false;
  bool stream_is_saturated_ = false;
  // One per channel, and empty until Initialize runs while enabled.
  std::vector<std::unique_ptr<GainController>> gain_controllers_;
  // Unset until Initialize. While these are empty, the setters that reset the cores skip that
  // step.
  absl::optional<size_t> num_proc_channels_;
  absl::optional<int> sample_rate_hz_;
};

// Passes Enable and the getters to real_gain_control_, which must stay valid while this is in use.
// Its other setters change nothing and return 0. The analog level and the microphone volume are a
// single value kept here.
class GainControlForExperimentalAgc : public GainControl, public VolumeCallbacks {
 public:
  explicit GainControlForExperimentalAgc(GainControl* real_gain_control);
  ~GainControlForExperimentalAgc() override;

  int Enable(bool enable) override { return real_gain_control_->Enable(enable); }
  bool is_enabled() const override { return real_gain_control_->is_enabled(); }
  int set_stream_analog_level(int level) override;
  int stream_analog_level() const override;
  int set_mode(Mode) override { return 0; }
  Mode mode() const override { return GainControl::kAdaptiveAnalog; }
  int set_target_level_dbfs(int) override { return 0; }
  int target_level_dbfs() const override { return real_gain_control_->target_level_dbfs(); }
  int set_compression_gain_db(int) override { return 0; }
  int compression_gain_db() const override { return real_gain_control_->compression_gain_db(); }
  int enable_limiter(bool) override { return 0; }
  bool is_limiter_enabled() const override { return real_gain_control_->is_limiter_enabled(); }
  int set_analog_level_limits(int, int) override { return 0; }
  int analog_level_minimum() const override { return real_gain_control_->analog_level_minimum(); }
  int analog_level_maximum() const override { return real_gain_control_->analog_level_maximum(); }
  bool stream_is_saturated() const override { return real_gain_control_->stream_is_saturated(); }

  void SetMicVolume(int volume) override { volume_ = volume; }
  int GetMicVolume() override { return volume_; }

 private:
  GainControl* real_gain_control_;
  int volume_ = 0;
  // Set by set_stream_analog_level and cleared by the const stream_analog_level.
  mutable bool volume_set_ = false;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_GAIN_CONTROL_IMPL_H_
