// The render queue between the render and capture threads of the engine's
// echo canceller: frames pushed on one thread while the other processes
// capture arrive whole and in order (or are dropped whole when the queue is
// full), and nothing else is shared.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "api/audio/echo_canceller3_config.h"
#include "gtest/gtest.h"
#include "modules/audio_processing/aec3/echo_canceller3.h"
#include "modules/audio_processing/audio_buffer.h"

namespace vrtc {
namespace ovelo {
namespace {

// Keeps the first sample of every render block it is given.
class RenderOrderProcessor : public BlockProcessor {
 public:
  explicit RenderOrderProcessor(std::vector<float>* first_samples)
      : first_samples_(first_samples) {}
  void ReportMetrics(EchoMetrics*) const override {}
  void ReportAudioBufferDelay(int) override {}
  void ProcessCaptureBlock(bool, bool, Aec3Block*, Aec3Block*) override {}
  void InsertRenderBlock(const Aec3Block& render) override {
    // A block holds samples of at most two consecutive frames (or of two
    // frames around a drop); each frame's samples carry its number.
    const float first = render[0][0][0];
    const float last = render[0][0][kBlockSize - 1];
    EXPECT_GE(last, first);
    for (float sample : render[0][0])
      EXPECT_TRUE(sample == first || sample == last);
    first_samples_->push_back(first);
  }
  void SetEchoLeakageDetected(bool) override {}
  void SetCaptureOutputUsed(bool) override {}

 private:
  std::vector<float>* const first_samples_;
};

TEST(OveloEchoCanceller3ThreadedTest, RenderFramesCrossTheThreadsWholeAndInOrder) {
  std::vector<float> first_samples;
  EchoCanceller3 canceller(EchoCanceller3Config(), absl::nullopt, 16000, 1, 1,
                           [&first_samples](const EchoCanceller3Config&, int, size_t, size_t) {
                             return std::make_unique<RenderOrderProcessor>(&first_samples);
                           });
  constexpr int kFrames = 3000;
  std::atomic<bool> render_done{false};
  std::thread render_thread([&] {
    AudioBuffer render(16000, 1, 16000, 1, 16000, 1);
    for (int frame = 1; frame <= kFrames; ++frame) {
      for (size_t k = 0; k < 160; ++k)
        render.split_bands(0)[0][k] = static_cast<float>(frame);
      canceller.AnalyzeRenderFrame(&render);
      if (frame % 64 == 0)
        std::this_thread::yield();
    }
    render_done.store(true);
  });
  AudioBuffer capture(16000, 1, 16000, 1, 16000, 1);
  // Until the render thread has finished, then once more to drain the queue.
  bool drained_after_done = false;
  while (!drained_after_done) {
    drained_after_done = render_done.load();
    canceller.AnalyzeCaptureFrame(&capture);
    canceller.ProcessCaptureFrame(&capture, false);
  }
  render_thread.join();
  ASSERT_FALSE(first_samples.empty());
  for (size_t i = 1; i < first_samples.size(); ++i)
    ASSERT_GE(first_samples[i], first_samples[i - 1]) << i;
  EXPECT_LE(first_samples.back(), static_cast<float>(kFrames));
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
