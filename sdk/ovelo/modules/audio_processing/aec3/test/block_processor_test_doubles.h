// Test only: stand-ins for the block processor's three parts that record how
// they are driven. The render delay buffer forwards to a real one (so the
// aligned and decimated views exist) while letting a test script the events
// it reports and the delay it holds; the delay controller returns scripted
// estimates; the echo remover records every block it is given and halves
// the capture so that a test can tell processed blocks from skipped ones.
//
//   auto buffer = std::make_unique<ovelo_aec3_test::SpyRenderDelayBuffer>(config, 16000, 1);
//   ovelo_aec3_test::SpyRenderDelayBuffer::Record* record = &buffer->record();
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_TEST_BLOCK_PROCESSOR_TEST_DOUBLES_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_TEST_BLOCK_PROCESSOR_TEST_DOUBLES_H_

#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "api/audio/echo_canceller3_config.h"
#include "modules/audio_processing/aec3/echo_remover.h"
#include "modules/audio_processing/aec3/render_delay_buffer.h"
#include "modules/audio_processing/aec3/render_delay_controller.h"

namespace ovelo_aec3_test {

using vrtc::ovelo::Aec3Block;
using vrtc::ovelo::EchoDelayEstimate;
using vrtc::ovelo::EchoPathChange;
using vrtc::ovelo::RenderBufferEvent;

// Forwards every call to the buffer made by RenderDelayBuffer::Create, so the real buffer's state
// advances normally. Where the record holds a scripted value, that value replaces the real answer.
class SpyRenderDelayBuffer : public vrtc::ovelo::RenderDelayBuffer {
 public:
  // Held through a shared_ptr, so a test can keep reading and scripting it after the spy itself
  // has been handed to the code under test.
  struct Record {
    int resets = 0;
    int skips = 0;
    int prepares = 0;
    int inserts = 0;
    std::vector<size_t> aligned_delays;
    // Stays at -1 until ReportAudioBufferDelay is first called.
    int reported_delay_ms = -1;
    // Scripted answers; none means the real buffer's.
    absl::optional<RenderBufferEvent> insert_event;
    absl::optional<RenderBufferEvent> prepare_event;
    absl::optional<int> current_delay;
  };

  SpyRenderDelayBuffer(const vrtc::ovelo::EchoCanceller3Config& config, int rate, size_t channels)
      : real_(vrtc::ovelo::RenderDelayBuffer::Create(config, rate, channels)),
        record_(std::make_shared<Record>()) {}

  std::shared_ptr<Record> record() { return record_; }

  void Reset() override {
    ++record_->resets;
    real_->Reset();
  }
  RenderBufferEvent InsertRender(const Aec3Block& block) override {
    ++record_->inserts;
    // The real call always runs first, so the real buffer stays in step even when its event is
    // replaced.
    const RenderBufferEvent event = real_->InsertRender(block);
    return record_->insert_event ? *record_->insert_event : event;
  }
  RenderBufferEvent PrepareCaptureProcessing() override {
    ++record_->prepares;
    const RenderBufferEvent event = real_->PrepareCaptureProcessing();
    return record_->prepare_event ? *record_->prepare_event : event;
  }
  void SkipCaptureProcessing() override {
    ++record_->skips;
    real_->SkipCaptureProcessing();
  }
  bool AlignToDelay(size_t delay) override {
    record_->aligned_delays.push_back(delay);
    return real_->AlignToDelay(delay);
  }
  // Passed through without being recorded.
  void AlignToReportedDelay() override { real_->AlignToReportedDelay(); }
  int CurrentDelay() const override {
    // A scripted delay changes only the value reported here; the real buffer keeps aligning to its
    // own delay.
    return record_->current_delay ? *record_->current_delay : real_->CurrentDelay();
  }
  int MaximumDelay() const override { return real_->MaximumDelay(); }
  vrtc::ovelo::RenderHistoryView& AlignedRender() override { return real_->AlignedRender(); }
  const vrtc::ovelo::DownsampledRenderRing& DownsampledRender() const override {
    return real_->DownsampledRender();
  }
  void ReportAudioBufferDelay(int delay_ms) override {
    record_->reported_delay_ms = delay_ms;
    real_->ReportAudioBufferDelay(delay_ms);
  }
  bool HasReportedAudioBufferDelay() const override {
    return real_->HasReportedAudioBufferDelay();
  }

 private:
  const std::unique_ptr<vrtc::ovelo::RenderDelayBuffer> real_;
  const std::shared_ptr<Record> record_;
};

// Never looks at render or capture. EstimateBufferDelay returns the record's estimate, which is
// nullopt until a test sets one, and ClockDriftDetected returns the scripted flag.
class ScriptedDelayController : public vrtc::ovelo::RenderDelayController {
 public:
  struct Record {
    std::vector<bool> resets;  // forget_confidence of each reset
    int render_calls = 0;
    int estimates = 0;
    int drift_queries = 0;
    absl::optional<EchoDelayEstimate> estimate;
    bool clock_drift = false;
  };

  ScriptedDelayController() : record_(std::make_shared<Record>()) {}
  std::shared_ptr<Record> record() { return record_; }

  void Reset(bool forget_confidence) override { record_->resets.push_back(forget_confidence); }
  void NoteRenderCall() override { ++record_->render_calls; }
  absl::optional<EchoDelayEstimate> EstimateBufferDelay(
      const vrtc::ovelo::DownsampledRenderRing& /*render*/, int /*render_buffer_delay_blocks*/,
      const Aec3Block& /*capture*/) override {
    ++record_->estimates;
    return record_->estimate;
  }
  bool ClockDriftDetected() const override {
    // Counting inside a const method works because only the pointed-to Record changes, not the
    // pointer member.
    ++record_->drift_queries;
    return record_->clock_drift;
  }

 private:
  const std::shared_ptr<Record> record_;
};

class RecordingEchoRemover : public vrtc::ovelo::EchoRemover {
 public:
  struct Call {
    EchoPathChange change;
    bool saturation;
    absl::optional<EchoDelayEstimate> delay;
    // Records only whether a linear output block was passed, not its contents.
    bool linear_output_given;
  };
  struct Record {
    std::vector<Call> calls;
    // Stays empty until the setter is called, so a test can tell "never set" from false.
    absl::optional<bool> leakage;
    absl::optional<bool> output_used;
  };

  RecordingEchoRemover() : record_(std::make_shared<Record>()) {}
  std::shared_ptr<Record> record() { return record_; }

  // Always writes ERL 12.5 dB and ERLE 7.25 dB, fixed values a test can look for in reported
  // metrics.
  void ReportMetrics(vrtc::ovelo::EchoMetrics* metrics) const override {
    metrics->erl_db = 12.5;
    metrics->erle_db = 7.25;
  }
  void ProcessCaptureBlock(const EchoPathChange& change, bool saturation,
                           const absl::optional<EchoDelayEstimate>& delay,
                           const vrtc::ovelo::RenderHistoryView& /*aligned_render*/,
                           Aec3Block* linear_output, Aec3Block* capture) override {
    // The aligned render is ignored, and linear_output is never written.
    record_->calls.push_back({change, saturation, delay, linear_output != nullptr});
    for (auto& band : *capture) {
      for (auto& channel : band) {
        for (float& sample : channel)
          sample *= 0.5f;
      }
    }
  }
  void SetEchoLeakageDetected(bool leakage) override { record_->leakage = leakage; }
  void SetCaptureOutputUsed(bool used) override { record_->output_used = used; }

 private:
  const std::shared_ptr<Record> record_;
};

}  // namespace ovelo_aec3_test

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_TEST_BLOCK_PROCESSOR_TEST_DOUBLES_H_
