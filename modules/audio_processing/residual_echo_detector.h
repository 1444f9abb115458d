// vrtc::ResidualEchoDetector and vrtc::ResidualEchoDetectorV2: the two
// residual echo detectors behind vrtc::EchoDetector.
//
// Both correlate the power of each 10 ms capture chunk with the powers of
// earlier render chunks over a range of delays and report the best
// normalised correlation, weighted by a reliability that grows over the
// first seconds. V1 uses whole chunks over 650 delays; V2 ten render power
// streams offset by 1 ms each over 200 delays, for a finer delay grid.
//
//   auto detector = rtc::make_ref_counted<vrtc::ResidualEchoDetectorV2>();
//   detector->Initialize(48000, 1, 48000, 1);
//   std::vector<float> render;
//   vrtc::ResidualEchoDetector::PackRenderAudioBuffer(render_buffer, &render);
//   detector->AnalyzeRenderAudio(render);
#ifndef MODULES_AUDIO_PROCESSING_RESIDUAL_ECHO_DETECTOR_H_
#define MODULES_AUDIO_PROCESSING_RESIDUAL_ECHO_DETECTOR_H_

#include <array>
#include <atomic>
#include <vector>

#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/echo_detector/echo_statistics.h"
#include "modules/audio_processing/include/echo_detector.h"

namespace NORVANE_ECHO_DETECTOR_CORE_NAMESPACE {

class ResidualEchoDetector : public EchoDetector {
 public:
  static constexpr size_t kLookbackFrames = 650;
  static constexpr size_t kRenderBufferSize = 30;

  ResidualEchoDetector();

  // The render chunk the module queues for the detectors: the first channel
  // of the full band.
  static void PackRenderAudioBuffer(const AudioBuffer& audio, std::vector<float>* packed);

  void Initialize(int capture_sample_rate_hz, int num_capture_channels,
                  int render_sample_rate_hz, int num_render_channels) override;
  void AnalyzeRenderAudio(absl::Span<const float> render_audio) override;
  void AnalyzeCaptureAudio(absl::Span<const float> capture_audio) override;
  Metrics GetMetrics() const override;
  // The delay in chunks of the best correlation of the last analysed
  // capture chunk, -1 when none was positive.
  int best_delay() const { return best_delay_; }

 protected:
  ~ResidualEchoDetector() override;

 private:
  bool first_process_call_ = true;
  CircularFloatBuffer render_buffer_;
  size_t frames_since_zero_buffer_size_ = 0;
  std::vector<float> render_power_;
  std::vector<float> render_power_mean_;
  std::vector<float> render_power_std_dev_;
  std::vector<NormalizedCovarianceEstimator> covariances_;
  size_t next_insertion_index_ = 0;
  MeanVarianceEstimator render_statistics_;
  MeanVarianceEstimator capture_statistics_;
  float echo_likelihood_ = 0.f;
  float reliability_ = 0.f;
  MovingMax recent_likelihood_max_;
  int log_counter_ = 0;
  int best_delay_ = -1;
};

class ResidualEchoDetectorV2 : public EchoDetector {
 public:
  static constexpr size_t kLookbackFrames = 200;
  static constexpr size_t kNumStreams = 10;
  static constexpr size_t kRenderBufferSize = 30;
  // The newest 1 ms sub-block powers: ten make one 10 ms power, and nine
  // more give the streams that end 1 to 9 ms earlier.
  static constexpr size_t kSubBlockRing = 19;

  ResidualEchoDetectorV2();

  void Initialize(int capture_sample_rate_hz, int num_capture_channels,
                  int render_sample_rate_hz, int num_render_channels) override;
  void AnalyzeRenderAudio(absl::Span<const float> render_audio) override;
  void AnalyzeCaptureAudio(absl::Span<const float> capture_audio) override;
  Metrics GetMetrics() const override;

  size_t render_samples_per_ms() const { return render_samples_per_ms_; }
  size_t capture_samples_per_ms() const { return capture_samples_per_ms_; }
  // As ResidualEchoDetector::best_delay, over all streams.
  int best_delay() const { return best_delay_; }

 protected:
  ~ResidualEchoDetectorV2() override;

 private:
  struct Stream {
    explicit Stream(size_t lookback);
    CircularFloatBuffer render_buffer;
    std::vector<float> render_power;
    std::vector<float> render_power_mean;
    std::vector<float> render_power_std_dev;
    std::vector<NormalizedCovarianceEstimator> covariances;
    MeanVarianceEstimator render_statistics;
  };

  bool first_process_call_ = true;
  std::array<float, kSubBlockRing> sub_block_power_{};
  size_t sub_block_index_ = 0;
  std::vector<Stream> streams_;
  size_t frames_since_zero_buffer_size_ = 0;
  size_t next_insertion_index_ = 0;
  MeanVarianceEstimator capture_statistics_;
  float echo_likelihood_ = 0.f;
  float reliability_ = 0.f;
  MovingMax recent_likelihood_max_;
  int log_counter_ = 0;
  int best_delay_ = -1;
  size_t capture_samples_per_ms_ = 48;
  size_t render_samples_per_ms_ = 48;
};

}  // namespace NORVANE_ECHO_DETECTOR_CORE_NAMESPACE

#endif  // MODULES_AUDIO_PROCESSING_RESIDUAL_ECHO_DETECTOR_H_
