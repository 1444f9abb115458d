// Test doubles of the processing module's injected components: an echo
// controller that records what the module asks of it (it changes nothing but
// can write a linear output), its factory, and a recorder that counts what it
// receives.
//
//   auto factory = std::make_unique<vrtc::ovelo::test::RecordingEchoControlFactory>();
//   auto* log = factory->log();
//   builder.echo_control_factory = std::move(factory);
//   ...
//   EXPECT_EQ(log->capture_channels_seen, 1u);
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_TEST_RECORDING_ECHO_CONTROL_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_TEST_RECORDING_ECHO_CONTROL_H_

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/include/echo_control.h"
#include "modules/audio_processing/include/processing_recorder.h"

namespace vrtc {
namespace ovelo {
namespace test {

// Shared with the test; outlives the controllers the module makes and drops.
struct EchoControlLog {
  std::atomic<int> created{0};
  std::atomic<int> render_frames{0};
  std::atomic<int> capture_analyses{0};
  std::atomic<int> capture_frames{0};
  std::atomic<size_t> capture_channels_seen{0};
  std::atomic<int> last_create_rate{0};
  std::atomic<int> last_create_render_channels{0};
  std::atomic<int> last_create_capture_channels{0};
  std::atomic<int> reported_delay_ms{-1};
  std::atomic<int> output_used_calls{0};
  std::atomic<bool> last_output_used{true};
};

class RecordingEchoControl : public EchoControl {
 public:
  explicit RecordingEchoControl(EchoControlLog* log) : log_(log) {}
  void AnalyzeRenderFrame(AudioBuffer* /*render*/) override { ++log_->render_frames; }
  void AnalyzeCaptureFrame(AudioBuffer* /*capture*/) override { ++log_->capture_analyses; }
  void ProcessCaptureFrame(AudioBuffer* capture, bool level_change) override {
    ProcessCaptureFrame(capture, nullptr, level_change);
  }
  void ProcessCaptureFrame(AudioBuffer* capture, AudioBuffer* linear_output, bool /*level_change*/) override {
    ++log_->capture_frames;
    log_->capture_channels_seen = capture->num_channels();
    if (linear_output) {
      // A recognisable linear output: 16384 on the 16-bit scale is 0.5.
      for (size_t ch = 0; ch < linear_output->num_channels(); ++ch) {
        std::fill(linear_output->channels()[ch], linear_output->channels()[ch] + linear_output->num_frames(),
                  16384.0f);
      }
    }
  }
  EchoMetrics GetEchoMetrics() const override { return {12.5, 3.25, 40}; }
  void ReportAudioBufferDelay(int delay_ms) override { log_->reported_delay_ms = delay_ms; }
  void SetCaptureOutputUsed(bool capture_output_used) override {
    ++log_->output_used_calls;
    log_->last_output_used = capture_output_used;
  }
  bool AltersSignal() const override { return true; }

 private:
  EchoControlLog* const log_;
};

class RecordingEchoControlFactory : public EchoControlFactory {
 public:
  RecordingEchoControlFactory() : log_(std::make_shared<EchoControlLog>()) {}
  std::unique_ptr<EchoControl> Create(int sample_rate_hz, int num_render_channels,
                                      int num_capture_channels) override {
    ++log_->created;
    log_->last_create_rate = sample_rate_hz;
    log_->last_create_render_channels = num_render_channels;
    log_->last_create_capture_channels = num_capture_channels;
    return std::make_unique<RecordingEchoControl>(log_.get());
  }
  std::shared_ptr<EchoControlLog> log() const { return log_; }

 private:
  std::shared_ptr<EchoControlLog> log_;
};

// Counts what a recorder receives; `destroyed` is set by its destructor.
struct RecorderLog {
  std::atomic<int> configs{0};
  std::atomic<int> init_messages{0};
  std::atomic<int> capture_inputs{0};
  std::atomic<int> capture_outputs{0};
  std::atomic<int> capture_messages{0};
  std::atomic<int> render_messages{0};
  std::atomic<int> runtime_settings{0};
  std::atomic<int> states{0};
  std::atomic<bool> destroyed{false};
  std::mutex mutex;
  RecorderConfigRecord last_config;
};

class CountingRecorder : public ProcessingRecorder {
 public:
  explicit CountingRecorder(std::shared_ptr<RecorderLog> log) : log_(std::move(log)) {}
  ~CountingRecorder() override { log_->destroyed = true; }
  void WriteInitMessage(const ProcessingConfig& /*api_format*/, int64_t /*time_now_ms*/) override {
    ++log_->init_messages;
  }
  void AddCaptureStreamInput(const float* const* /*channels*/, size_t /*num_channels*/,
                             size_t /*samples_per_channel*/) override {
    ++log_->capture_inputs;
  }
  void AddCaptureStreamOutput(const float* const* /*channels*/, size_t /*num_channels*/,
                              size_t /*samples_per_channel*/) override {
    ++log_->capture_outputs;
  }
  void AddCaptureStreamInput(const int16_t* /*data*/, size_t /*num_channels*/,
                             size_t /*samples_per_channel*/) override {
    ++log_->capture_inputs;
  }
  void AddCaptureStreamOutput(const int16_t* /*data*/, size_t /*num_channels*/,
                              size_t /*samples_per_channel*/) override {
    ++log_->capture_outputs;
  }
  void AddAudioProcessingState(const ProcessingState& /*state*/) override { ++log_->states; }
  void WriteCaptureStreamMessage() override { ++log_->capture_messages; }
  void WriteRenderStreamMessage(const int16_t* /*data*/, size_t /*samples_per_channel*/,
                                size_t /*num_channels*/) override {
    ++log_->render_messages;
  }
  void WriteRenderStreamMessage(const float* const* /*channels*/, size_t /*num_channels*/,
                                size_t /*samples_per_channel*/) override {
    ++log_->render_messages;
  }
  void WriteRuntimeSetting(const AudioProcessing::RuntimeSetting& /*setting*/) override {
    ++log_->runtime_settings;
  }
  void WriteConfig(const RecorderConfigRecord& config) override {
    ++log_->configs;
    std::lock_guard<std::mutex> lock(log_->mutex);
    log_->last_config = config;
  }

 private:
  std::shared_ptr<RecorderLog> log_;
};

}  // namespace test
}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_TEST_RECORDING_ECHO_CONTROL_H_
