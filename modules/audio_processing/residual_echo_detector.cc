/*
 * Two detectors estimate from powers alone how likely the capture signal holds an echo of the
 * render signal. Render calls push one power per 10 ms chunk (V2: one per stream) into a bounded
 * queue. Each capture call pops one, writes it with the running render mean and deviation into a
 * ring of lookback slots, updates one covariance estimator per delay against the capture power,
 * and keeps the largest positive normalised correlation. That value is weighted by a reliability
 * rising from 0, capped at 1, and sent to a histogram and a moving max. A capture with no queued
 * render changes no likelihood.
 */
#include "modules/audio_processing/residual_echo_detector.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "rtc_base/logging.h"
#include "system_wrappers/include/metrics.h"

namespace NORVANE_ECHO_DETECTOR_CORE_NAMESPACE {
namespace {

// Window given to the moving max behind echo_likelihood_recent_max.
constexpr size_t kRecentMaxWindow = 1000;
// Reliability follows r = 0.999 r + 0.001 per analysed capture chunk from 0, so r = 1 - 0.999^n:
// about 0.095 after 100 chunks, 0.632 after 1000 and 0.95 after 3000.
constexpr float kReliabilityForget = 0.999f;
// The raw, unweighted likelihood must exceed this for the internal state to be logged, and each
// detector logs at most kMaxLogs times.
constexpr float kLoggedLikelihood = 1.1f;
constexpr int kMaxLogs = 5;
// The frames-since rule drops one render value every this many render
// chunks while capture does not drain them, keeping the two aligned.
constexpr size_t kRenderDropPeriod = 30;

// Looked up once: with metrics off the lookup answers null, and asking
// again would build the name on every capture chunk.
struct LikelihoodHistogram {
  std::once_flag looked_up;
  MetricsHistogram* histogram = nullptr;
};

// call_once makes the name lookup happen once per cache even with detectors on several threads; a
// likelihood in [0, 1] becomes a count of 0 to 100 by truncation, so 0.987 adds 98.
void AddLikelihoodSample(LikelihoodHistogram* cache, const char* name, float likelihood) {
  std::call_once(cache->looked_up, [cache, name] { cache->histogram = GetCountsHistogram(name, 0, 100, 100); });
  if (cache->histogram != nullptr)
    cache->histogram->Add(static_cast<int>(likelihood * 100));
}

// One cache per detector version, shared by all instances of it for the life of the process.
LikelihoodHistogram g_v1_histogram;
LikelihoodHistogram g_v2_histogram;

}  // namespace

// The three render vectors form a ring of kLookbackFrames slots and covariances_ holds one
// estimator per delay, so delay d is read d slots behind the newest.
ResidualEchoDetector::ResidualEchoDetector()
    : render_buffer_(kRenderBufferSize),
      render_power_(kLookbackFrames),
      render_power_mean_(kLookbackFrames),
      render_power_std_dev_(kLookbackFrames),
      covariances_(kLookbackFrames),
      recent_likelihood_max_(kRecentMaxWindow) {}

ResidualEchoDetector::~ResidualEchoDetector() = default;

void ResidualEchoDetector::PackRenderAudioBuffer(const AudioBuffer& audio,
                                                 std::vector<float>* packed) {
  // Only the first channel is kept; packed is resized to the chunk's frame count.
  const float* channel = audio.channels_const()[0];
  packed->assign(channel, channel + audio.num_frames());
}

void ResidualEchoDetector::AnalyzeRenderAudio(absl::Span<const float> render_audio) {
  // The counter counts render pushes since the queue was last seen empty or last thinned; reaching
  // 30 without capture emptying it drops the oldest value.
  if (render_buffer_.empty()) {
    frames_since_zero_buffer_size_ = 0;
  } else if (frames_since_zero_buffer_size_ >= kRenderDropPeriod) {
    render_buffer_.Pop();
    frames_since_zero_buffer_size_ = 0;
  }
  ++frames_since_zero_buffer_size_;
  render_buffer_.Push(SamplesPower(render_audio));
}

void ResidualEchoDetector::AnalyzeCaptureAudio(absl::Span<const float> capture_audio) {
  if (first_process_call_) {
    // Render chunks queued before the first capture chunk say nothing about
    // its delay.
    render_buffer_.Clear();
    first_process_call_ = false;
  }
  // One render power per capture chunk; without one the call returns and likelihood, delay and
  // metrics stay as they were.
  const absl::optional<float> buffered_render_power = render_buffer_.Pop();
  if (!buffered_render_power)
    return;

  render_statistics_.Update(*buffered_render_power);
  // The slot written here is delay 0 for this chunk; the index only advances at the end of the
  // call, after logging has read it.
  render_power_[next_insertion_index_] = *buffered_render_power;
  render_power_mean_[next_insertion_index_] = render_statistics_.mean();
  render_power_std_dev_[next_insertion_index_] = render_statistics_.std_deviation();

  const float capture_power = SamplesPower(capture_audio);
  capture_statistics_.Update(capture_power);
  const float capture_mean = capture_statistics_.mean();
  const float capture_std_deviation = capture_statistics_.std_deviation();

  echo_likelihood_ = 0.f;
  int best_delay = -1;
  size_t read_index = next_insertion_index_;
  for (size_t delay = 0; delay < covariances_.size(); ++delay) {
    covariances_[delay].Update(capture_power, capture_mean, capture_std_deviation,
                               render_power_[read_index], render_power_mean_[read_index],
                               render_power_std_dev_[read_index]);
    // Step one slot back per delay, wrapping: from index 2, delay 3 reads slot 649.
    read_index = read_index > 0 ? read_index - 1 : kLookbackFrames - 1;
    // Starting from 0 with a strict comparison, only positive correlations win and a tie keeps the
    // shorter delay; with none, best_delay stays -1.
    if (covariances_[delay].normalized_cross_correlation() > echo_likelihood_) {
      echo_likelihood_ = covariances_[delay].normalized_cross_correlation();
      best_delay = static_cast<int>(delay);
    }
  }
  best_delay_ = best_delay;
  if (echo_likelihood_ > kLoggedLikelihood && best_delay != -1 && log_counter_ < kMaxLogs) {
    // The best delay's slot, the one read_index pointed to for it: index 5 and delay 7 give (5 +
    // 650 - 7) % 650 = 648.
    const size_t at = (next_insertion_index_ + kLookbackFrames - best_delay) % kLookbackFrames;
    RTC_LOG(LS_ERROR) << "AnalyzeCaptureAudio" << ": "
                      << "Echo detector internal state: {Echo likelihood: " << echo_likelihood_
                      << ", Best Delay: " << best_delay
                      << ", Covariance: " << covariances_[best_delay].covariance()
                      << ", Last capture power: " << capture_power
                      << ", Capture mean: " << capture_mean
                      << ", Capture_standard deviation: " << capture_std_deviation
                      << ", Last render power: " << render_power_[at]
                      << ", Render mean: " << render_power_mean_[at]
                      << ", Render standard deviation: " << render_power_std_dev_[at]
                      << ", Reliability: " << reliability_ << "}";
    ++log_counter_;
  }
  // The correlations start from zero statistics: trust them only as the
  // estimators fill.
  reliability_ = kReliabilityForget * reliability_ + (1.f - kReliabilityForget);
  echo_likelihood_ = std::min(echo_likelihood_ * reliability_, 1.f);
  AddLikelihoodSample(&g_v1_histogram, "VRTC.Audio.ResidualEchoDetector.EchoLikelihood",
                      echo_likelihood_);

  recent_likelihood_max_.Update(echo_likelihood_);
  next_insertion_index_ = next_insertion_index_ < kLookbackFrames - 1 ? next_insertion_index_ + 1 : 0;
}

void ResidualEchoDetector::Initialize(int, int, int, int) {
  // Rates and channel counts are ignored; reliability restarts at 0, so the likelihood ramps up
  // again as after construction.
  render_buffer_.Clear();
  std::fill(render_power_.begin(), render_power_.end(), 0.f);
  std::fill(render_power_mean_.begin(), render_power_mean_.end(), 0.f);
  std::fill(render_power_std_dev_.begin(), render_power_std_dev_.end(), 0.f);
  render_statistics_.Clear();
  capture_statistics_.Clear();
  recent_likelihood_max_.Clear();
  for (NormalizedCovarianceEstimator& cov : covariances_)
    cov.Clear();
  echo_likelihood_ = 0.f;
  next_insertion_index_ = 0;
  reliability_ = 0.f;
}

EchoDetector::Metrics ResidualEchoDetector::GetMetrics() const {
  Metrics metrics;
  metrics.echo_likelihood = echo_likelihood_;
  metrics.echo_likelihood_recent_max = recent_likelihood_max_.max();
  return metrics;
}

ResidualEchoDetectorV2::Stream::Stream(size_t lookback)
    : render_buffer(kRenderBufferSize),
      render_power(lookback),
      render_power_mean(lookback),
      render_power_std_dev(lookback),
      covariances(lookback) {}

// Each of the kNumStreams streams gets its own render queue, ring and estimators, copied from one
// prototype.
ResidualEchoDetectorV2::ResidualEchoDetectorV2()
    : streams_(kNumStreams, Stream(kLookbackFrames)), recent_likelihood_max_(kRecentMaxWindow) {}

ResidualEchoDetectorV2::~ResidualEchoDetectorV2() = default;

void ResidualEchoDetectorV2::AnalyzeRenderAudio(absl::Span<const float> render_audio) {
  // A chunk that is not ten sub-blocks long sets the sub-block length to its length / 10: 160
  // samples at the default 48 make it 16, 441 make it 44; an empty chunk keeps it.
  if (!render_audio.empty() && render_audio.size() != kNumStreams * render_samples_per_ms_)
    render_samples_per_ms_ = render_audio.size() / kNumStreams;
  // Only stream 0 is checked, and a drop pops every stream so all queues keep one length; unlike
  // V1, an empty queue does not restart the count.
  if (!streams_[0].render_buffer.empty() && frames_since_zero_buffer_size_ >= kRenderDropPeriod) {
    for (Stream& stream : streams_)
      stream.render_buffer.Pop();
    frames_since_zero_buffer_size_ = 0;
  }
  ++frames_since_zero_buffer_size_;

  for (size_t b = 0; b < kNumStreams; ++b) {
    // An empty chunk (or one shorter than ten samples) counts as silence.
    const size_t begin = std::min(b * render_samples_per_ms_, render_audio.size());
    sub_block_power_[sub_block_index_] =
        SamplesPower(render_audio.subspan(begin, render_samples_per_ms_));
    sub_block_index_ = (sub_block_index_ + 1) % kSubBlockRing;
  }
  // Stream k holds the 10 ms power ending k ms before the chunk's end: a
  // sum of ten sub-blocks slid back one at a time.
  float sum = 0.f;
  size_t newest = (sub_block_index_ + kSubBlockRing - 1) % kSubBlockRing;
  for (size_t i = 0; i < kNumStreams; ++i)
    sum += sub_block_power_[(newest + kSubBlockRing - i) % kSubBlockRing];
  // Stream k gets the mean of sub-blocks newest-k back to newest-k-9; each step drops newest-k and
  // adds newest-k-10, so stream 9 reaches newest-18.
  for (size_t k = 0; k < kNumStreams; ++k) {
    streams_[k].render_buffer.Push(sum / kNumStreams);
    if (k + 1 == kNumStreams)
      break;
    sum -= sub_block_power_[(newest + kSubBlockRing - k) % kSubBlockRing];
    sum += sub_block_power_[(newest + kSubBlockRing - k - kNumStreams) % kSubBlockRing];
  }
}

void ResidualEchoDetectorV2::AnalyzeCaptureAudio(absl::Span<const float> capture_audio) {
  if (!capture_audio.empty() && capture_audio.size() != kNumStreams * capture_samples_per_ms_)
    capture_samples_per_ms_ = capture_audio.size() / kNumStreams;
  // The first capture drops queued render and is not analysed at all, not even into the capture
  // statistics.
  if (first_process_call_) {
    for (Stream& stream : streams_)
      stream.render_buffer.Clear();
    first_process_call_ = false;
    return;
  }
  const float capture_power = SamplesPower(capture_audio);
  // Capture statistics take this chunk before render is checked, so they also count chunks that
  // the return below leaves unanalysed.
  capture_statistics_.Update(capture_power);
  const float capture_mean = capture_statistics_.mean();
  const float capture_std_deviation = capture_statistics_.std_deviation();

  for (Stream& stream : streams_) {
    // Streams are pushed, dropped and cleared together, so all hold the same count; with none
    // queued the call returns before the likelihood is touched.
    const absl::optional<float> power = stream.render_buffer.Pop();
    if (!power)
      return;
    stream.render_statistics.Update(*power);
    stream.render_power[next_insertion_index_] = *power;
    stream.render_power_mean[next_insertion_index_] = stream.render_statistics.mean();
    stream.render_power_std_dev[next_insertion_index_] = stream.render_statistics.std_deviation();
  }

  echo_likelihood_ = 0.f;
  int best_delay = -1;
  // The best is taken over every stream and delay, but best_delay keeps only the delay in chunks;
  // a win in stream k at delay d means render about 10 d + k ms earlier.
  for (Stream& stream : streams_) {
    size_t read_index = next_insertion_index_;
    for (size_t delay = 0; delay < kLookbackFrames; ++delay) {
      NormalizedCovarianceEstimator& cov = stream.covariances[delay];
      cov.Update(capture_power, capture_mean, capture_std_deviation,
                 stream.render_power[read_index], stream.render_power_mean[read_index],
                 stream.render_power_std_dev[read_index]);
      read_index = read_index > 0 ? read_index - 1 : kLookbackFrames - 1;
      if (cov.normalized_cross_correlation() > echo_likelihood_) {
        echo_likelihood_ = cov.normalized_cross_correlation();
        best_delay = static_cast<int>(delay);
      }
    }
  }
  best_delay_ = best_delay;
  if (echo_likelihood_ > kLoggedLikelihood && log_counter_ < kMaxLogs && best_delay != -1) {
    const size_t at = (next_insertion_index_ + kLookbackFrames - best_delay) % kLookbackFrames;
    for (size_t s = 0; s < kNumStreams; ++s) {
      const Stream& stream = streams_[s];
      RTC_LOG(LS_ERROR) << "AnalyzeCaptureAudio" << ": " << "Echo detector[" << s
                        << "] internal state: {Echo likelihood: " << echo_likelihood_
                        << ", Best Delay: " << best_delay
                        << ", Covariance: " << stream.covariances[best_delay].covariance()
                        << ", Last capture power: " << capture_power
                        << ", Capture mean: " << capture_mean
                        << ", Capture_standard deviation: " << capture_std_deviation
                        << ", Last render power: " << stream.render_power[at]
                        << ", Render mean: " << stream.render_power_mean[at]
                        << ", Render standard deviation: " << stream.render_power_std_dev[at]
                        << ", Reliability: " << reliability_ << "}";
    }
    ++log_counter_;
  }
  reliability_ = kReliabilityForget * reliability_ + (1.f - kReliabilityForget);
  echo_likelihood_ = std::min(echo_likelihood_ * reliability_, 1.f);
  AddLikelihoodSample(&g_v2_histogram, "VRTC.Audio.ResidualEchoDetectorV2.EchoLikelihood",
                      echo_likelihood_);
  recent_likelihood_max_.Update(echo_likelihood_);
  next_insertion_index_ = next_insertion_index_ < kLookbackFrames - 1 ? next_insertion_index_ + 1 : 0;
}

void ResidualEchoDetectorV2::Initialize(int capture_sample_rate_hz, int,
                                        int render_sample_rate_hz, int) {
  for (Stream& stream : streams_) {
    stream.render_buffer.Clear();
    std::fill(stream.render_power.begin(), stream.render_power.end(), 0.f);
    std::fill(stream.render_power_mean.begin(), stream.render_power_mean.end(), 0.f);
    std::fill(stream.render_power_std_dev.begin(), stream.render_power_std_dev.end(), 0.f);
    for (NormalizedCovarianceEstimator& cov : stream.covariances)
      cov.Clear();
    stream.render_statistics.Clear();
  }
  sub_block_power_.fill(0.f);
  sub_block_index_ = 0;
  capture_statistics_.Clear();
  recent_likelihood_max_.Clear();
  echo_likelihood_ = 0.f;
  reliability_ = 0.f;
  next_insertion_index_ = 0;
  // Integer division: 48000 Hz gives 48 samples per sub-block, 8000 Hz gives 8.
  capture_samples_per_ms_ = capture_sample_rate_hz / 1000;
  render_samples_per_ms_ = render_sample_rate_hz / 1000;
}

EchoDetector::Metrics ResidualEchoDetectorV2::GetMetrics() const {
  Metrics metrics;
  metrics.echo_likelihood = echo_likelihood_;
  metrics.echo_likelihood_recent_max = recent_likelihood_max_.max();
  return metrics;
}

}  // namespace NORVANE_ECHO_DETECTOR_CORE_NAMESPACE
