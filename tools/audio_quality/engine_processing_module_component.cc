// Compiled against the engine's headers, as the other engine components:
// only the component interface crosses into the report.
#include "tools/audio_quality/engine_processing_module_component.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "engine/include/ovelo_audio_process_module.h"

namespace audio_quality {
namespace {

// The module's queue returns a frame in well under a millisecond; a loaded
// machine may take far longer, and a lost frame must not hang the run.
constexpr std::chrono::seconds kFrameDeadline(10);

class CollectingTransport : public OveloEngine::OveloAudioProcessTransport {
 public:
  void OnProcessedCapture(uint64_t /*source*/, const int16_t* audio, int samples_per_channel,
                          int /*bytes_per_frame*/, int channels, int /*sample_rate_hz*/) override {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.emplace_back(audio, audio + samples_per_channel * channels);
    arrived_.notify_all();
  }
  void SetVoiceCaptureVolume(double) override {}
  void SetMusicPublishVolume(int, double) override {}
  void SetEarMonitorVolume(double) override {}

  // The oldest frame not yet taken; false at the deadline.
  bool Take(std::vector<int16_t>* frame) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!arrived_.wait_for(lock, kFrameDeadline, [&] { return !frames_.empty(); }))
      return false;
    *frame = std::move(frames_.front());
    frames_.pop_front();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::vector<int16_t>> frames_;
};

class EngineProcessingModuleComponent : public QualityComponent {
 public:
  explicit EngineProcessingModuleComponent(int rate)
      : format_{rate, 1, rate / 100}, module_(OveloEngine::CreateOveloAudioProcessModule()) {
    const OveloEngine::OveloAudioProcessingConfig defaults;
    module_->SetProcessId(0);
    module_->ApplyConfig(&defaults);
    module_->SetProcessTransport(&transport_);
  }
  ~EngineProcessingModuleComponent() override {
    // Frames still on the queue are dropped, not delivered to a dead transport.
    module_->SetProcessTransport(nullptr);
  }

  std::string name() const override { return "engine processing module (production defaults)"; }

  void Process(const int16_t* far, int16_t* mic) override {
    module_->ProcessRender(far, &format_);
    module_->ProcessCapture(mic, &format_);
    std::vector<int16_t> out;
    if (!transport_.Take(&out) || out.size() != static_cast<size_t>(format_.samples_per_channel)) {
      ++lost_frames_;
      std::fill(mic, mic + format_.samples_per_channel, 0);
      return;
    }
    std::copy(out.begin(), out.end(), mic);
  }

  int lost_frames() const { return lost_frames_; }

 private:
  const OveloEngine::OveloStreamFormat format_;
  CollectingTransport transport_;
  std::unique_ptr<OveloEngine::OveloAudioProcessModule> module_;
  int lost_frames_ = 0;
};

}  // namespace

std::unique_ptr<QualityComponent> MakeEngineProcessingModule(int rate) {
  return std::make_unique<EngineProcessingModuleComponent>(rate);
}

int LostFrames(const QualityComponent& component) {
  const auto* module = dynamic_cast<const EngineProcessingModuleComponent*>(&component);
  return module ? module->lost_frames() : 0;
}

}  // namespace audio_quality
