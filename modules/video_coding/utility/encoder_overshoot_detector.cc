/*
 * Measures one layer's overshoot with two leaky buckets drained at the target bitrate, and feeds
 * each frame into both. Each frame gets one network and one media utilization factor, kept in a
 * time-ordered deque with running sums. The Get methods cull entries older than the window and
 * return the mean. SetTargetRate (while a rate is set) and OnEncodedFrame first drain the buckets
 * up to the given time.
 */
#include "modules/video_coding/utility/encoder_overshoot_detector.h"

#include <algorithm>

namespace vrtc {
namespace {
// The media bucket may run this many frames ahead of the target.
constexpr double kMaxMediaUnderrunFrames = 5.0;
}  // namespace

EncoderOvershootDetector::EncoderOvershootDetector(int64_t window_size_ms)
    : window_size_ms_(window_size_ms) {}

EncoderOvershootDetector::~EncoderOvershootDetector() = default;

void EncoderOvershootDetector::SetTargetRate(DataRate target_bitrate, double target_framerate_fps,
                                             int64_t time_ms) {
  // Drains at the old rate first, so elapsed time is charged at the rate then in effect. Going
  // from zero to a non-zero rate means nothing was draining, so all state starts over; zero to
  // zero only stores values.
  if (target_bitrate_ > DataRate::Zero()) {
    LeakBits(time_ms);
  } else if (!target_bitrate.IsZero()) {
    // Stream resumed: start over.
    time_last_update_ms_ = time_ms;
    utilization_factors_.clear();
    sum_network_utilization_factors_ = 0.0;
    sum_media_utilization_factors_ = 0.0;
    network_buffer_level_bits_ = 0;
    media_buffer_level_bits_ = 0;
  }
  target_bitrate_ = target_bitrate;
  target_framerate_fps_ = target_framerate_fps;
}

int64_t EncoderOvershootDetector::IdealFrameSizeBits() const {
  // Rounds to nearest: 500000 bps at 30 fps gives (500000 + 15) / 30 = 16667 bits. A zero result
  // makes OnEncodedFrame skip the frame, which keeps the factor divisions off zero.
  if (target_framerate_fps_ <= 0 || target_bitrate_.IsZero()) return 0;
  return static_cast<int64_t>((target_bitrate_.bps() + target_framerate_fps_ / 2) /
                              target_framerate_fps_);
}

void EncoderOvershootDetector::LeakBits(int64_t time_ms) {
  if (time_last_update_ms_ != -1 && target_bitrate_ > DataRate::Zero()) {
    const int64_t time_delta_ms = time_ms - time_last_update_ms_;
    // Whole bits: 300000 bps over a 40 ms gap leaks 12000.
    const int64_t leaked_bits = target_bitrate_.bps() * time_delta_ms / 1000;
    network_buffer_level_bits_ = std::max<int64_t>(0, network_buffer_level_bits_ - leaked_bits);
    // The media bucket may go negative by a few frames' worth, so that a key
    // frame after a quiet stretch is not counted as overshoot.
    // Without a frame rate no frame can run ahead (and the ratio would be
    // 0 / 0).
    const double max_underrun_seconds =
        target_framerate_fps_ > 0
            ? std::min(kMaxMediaUnderrunFrames, target_framerate_fps_) / target_framerate_fps_
            : 0.0;
    // At 30 fps and 300000 bps the floor is 5 / 30 s, or -50000 bits. Below 5 fps the min makes it
    // one second's worth.
    media_buffer_level_bits_ =
        std::max<int64_t>(static_cast<int64_t>(-max_underrun_seconds * target_bitrate_.bps()),
                          media_buffer_level_bits_ - leaked_bits);
  }
  // Set even when nothing drained, so the first call only records the reference time.
  time_last_update_ms_ = time_ms;
}

double EncoderOvershootDetector::HandleEncodedFrame(size_t frame_size_bits,
                                                    int64_t ideal_frame_size_bits,
                                                    int64_t /*time_ms*/,
                                                    int64_t* buffer_level_bits) const {
  const int64_t bits = static_cast<int64_t>(frame_size_bits);
  int64_t overshoot_bits = 0;
  // Only bits already queued count. With 4000 queued, a 12000-bit frame and an ideal of 10000,
  // overshoot is min(4000, 6000) = 4000, the factor is 1.4 and the level ends at 12000.
  if (*buffer_level_bits + bits > ideal_frame_size_bits) {
    overshoot_bits = std::min(*buffer_level_bits, bits + *buffer_level_bits - ideal_frame_size_bits);
  }
  double utilization_factor;
  // Also empty after every entry has aged out, so the first frame after a gap longer than the
  // window is judged by its own size.
  if (utilization_factors_.empty()) {
    // The first frame is usually a key frame: judge it by its own size.
    utilization_factor =
        std::max(1.0, static_cast<double>(bits) / static_cast<double>(ideal_frame_size_bits));
  } else {
    utilization_factor =
        1.0 + static_cast<double>(overshoot_bits) / static_cast<double>(ideal_frame_size_bits);
  }
  *buffer_level_bits -= overshoot_bits;
  *buffer_level_bits += bits;
  return utilization_factor;
}

void EncoderOvershootDetector::OnEncodedFrame(size_t bytes, int64_t time_ms) {
  LeakBits(time_ms);
  const int64_t ideal_frame_size_bits = IdealFrameSizeBits();
  // Without a target or frame rate the frame is not counted, though the drain above has already
  // run.
  if (ideal_frame_size_bits == 0) return;
  const double network = HandleEncodedFrame(bytes * 8, ideal_frame_size_bits, time_ms,
                                            &network_buffer_level_bits_);
  const double media =
      HandleEncodedFrame(bytes * 8, ideal_frame_size_bits, time_ms, &media_buffer_level_bits_);
  sum_network_utilization_factors_ += network;
  sum_media_utilization_factors_ += media;
  utilization_factors_.push_back(BitrateUpdate{network, media, time_ms});
}

absl::optional<double> EncoderOvershootDetector::GetNetworkRateUtilizationFactor(int64_t time_ms) {
  CullOldUpdates(time_ms);
  if (utilization_factors_.empty()) return absl::nullopt;
  // Mean per frame, e.g. factors 1.0 and 1.4 give 1.2.
  return sum_network_utilization_factors_ / utilization_factors_.size();
}

absl::optional<double> EncoderOvershootDetector::GetMediaRateUtilizationFactor(int64_t time_ms) {
  CullOldUpdates(time_ms);
  if (utilization_factors_.empty()) return absl::nullopt;
  return sum_media_utilization_factors_ / utilization_factors_.size();
}

void EncoderOvershootDetector::Reset() {
  // -1 makes the next LeakBits only record the time; the window size is kept.
  time_last_update_ms_ = -1;
  utilization_factors_.clear();
  target_bitrate_ = DataRate::Zero();
  sum_network_utilization_factors_ = 0.0;
  sum_media_utilization_factors_ = 0.0;
  target_framerate_fps_ = 0.0;
  network_buffer_level_bits_ = 0;
  media_buffer_level_bits_ = 0;
}

void EncoderOvershootDetector::CullOldUpdates(int64_t time_ms) {
  const int64_t cutoff_time_ms = time_ms - window_size_ms_;
  // Only entries strictly older than the cutoff go; one exactly a window old stays.
  while (!utilization_factors_.empty() &&
         utilization_factors_.front().update_time_ms < cutoff_time_ms) {
    // Rounding may leave the sums a hair below zero.
    sum_network_utilization_factors_ = std::max(
        0.0, sum_network_utilization_factors_ - utilization_factors_.front().network_utilization_factor);
    sum_media_utilization_factors_ = std::max(
        0.0, sum_media_utilization_factors_ - utilization_factors_.front().media_utilization_factor);
    utilization_factors_.pop_front();
  }
}

}  // namespace vrtc
