// Playback stalls ("blocks") of a received stream per reporting period: how
// long and how often rendering stopped, and what fraction of the RTP packets
// behind the rendered frames never arrived.
//
// Video: a gap of at least the block threshold between two rendered frames
// is one stall.
//
//   rtc::RenderBlockStat stat(ssrc, /*block_threshold_ms=*/600);
//   stat.OnFrameRendered(frame.packet_infos());      // rendering path
//   stat.GetStats(&elapsed_ms, &block_ms, &count, &loss, /*reset=*/true);
//
// Audio: 10 ms frames judged "blocked" by the receive stream; a run of them
// longer than the threshold is one stall, tracked in 3-second intervals.
//
//   rtc::AudioRenderBlockStat audio_stat;
//   audio_stat.OnAudioFrame(/*blocked=*/true, frame.packet_infos_);
//
// Packet loss is judged from the sequence numbers seen, with 16-bit
// wrap-around: {65534, 65535, 0, 2} is five numbers wide with one missing.
// RenderBlockStat locks every call; AudioRenderBlockStat is serialised by its
// user.
#ifndef RTC_BASE_RENDER_BLOCK_STAT_H_
#define RTC_BASE_RENDER_BLOCK_STAT_H_

#include <stdint.h>

#include <set>
#include <string>
#include <vector>

#include "api/rtp_packet_infos.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/synchronization/recursive_lock.h"

class VexoGlobalConfig;

namespace rtc {

// 1 - count / span for the smallest 16-bit arc holding every number of the
// set; 0 for fewer than two numbers. Empties the set.
float ComputeSequenceLossFraction(std::set<uint16_t>* sequence_numbers);

class RenderBlockStat {
 public:
  // `clock` and `config` default to the system clock and the process
  // configuration ("video_fps_block_threshold", "screen_block_report_threshold").
  RenderBlockStat(uint32_t ssrc, int64_t block_threshold_ms,
                  const MonotonicClock* clock = nullptr,
                  const VexoGlobalConfig* config = nullptr);

  void OnFrameRendered(const vrtc::RtpPacketInfos& packet_infos);
  // Pausing marks the pause start; the paused time is left out of the period.
  void SetPaused(bool paused);
  // The screen-content threshold of the configuration.
  void SetBlockThreshold();

  // The period so far. With `reset` a new period starts now and the loss
  // fraction of the period's sequence numbers is computed (0 otherwise).
  void GetStats(uint32_t* elapsed_ms, uint32_t* block_time_ms, uint16_t* block_count,
                float* loss_fraction, bool reset);

  uint32_t ssrc() const { return ssrc_; }
  int64_t block_threshold_ms() const;

 private:
  int64_t NowMs() const { return clock_->NowMillis(); }
  const VexoGlobalConfig* Config() const;

  mutable RecursiveLock lock_;
  uint16_t block_count_ = 0;
  int64_t block_time_ms_ = 0;
  int64_t last_render_ms_ = 0;
  int64_t period_start_ms_ = 0;
  uint32_t ssrc_ = 0;
  bool has_frames_ = false;
  int64_t block_threshold_ms_ = 0;
  bool paused_ = false;
  uint64_t frames_rendered_ = 0;
  int64_t pause_start_ms_ = 0;
  std::set<uint16_t> sequence_numbers_;
  // End of the time a period without frames already reported as a stall, so
  // the frame that ends that stall does not count the same time again.
  int64_t stall_reported_until_ms_ = 0;
  const MonotonicClock* const clock_;
  const VexoGlobalConfig* const config_;
};

class AudioRenderBlockStat {
 public:
  static constexpr int64_t kIntervalMs = 3000;

  struct Interval {
    int64_t start_ms = 0;
    int64_t last_update_ms = 0;
    // Start of the stall in progress, 0 when none.
    int64_t stall_start_ms = 0;
    int64_t stalled_ms = 0;
    int64_t stall_count = 0;
    int64_t stalled_percent = 0;
  };

  explicit AudioRenderBlockStat(const MonotonicClock* clock = nullptr);

  void set_block_threshold_ms(int64_t threshold_ms) { block_threshold_ms_ = threshold_ms; }
  int64_t block_threshold_ms() const { return block_threshold_ms_; }
  // Start-up delay measured at producer registration, reported once.
  void AddRegistrationDelay(uint64_t delay_ms) { registration_delay_ms_ += delay_ms; }

  // One 10 ms frame; `blocked` when it was not normal speech output.
  void OnAudioFrame(bool blocked, const vrtc::RtpPacketInfos& packet_infos);

  // Since the first interval. A stall still open is included with its
  // duration so far without being closed, so reading without `reset` never
  // makes it count twice. `interval_text` has one digit per interval: its
  // stalled percentage / 10, 100 % written as "9". Registration delay and the
  // loss fraction are reported and cleared at every call.
  void GetStats(uint32_t* elapsed_ms, uint32_t* block_time_ms, uint16_t* block_count,
                std::string* interval_text, uint32_t* registration_delay_ms,
                float* loss_fraction, bool reset);

  const std::vector<Interval>& intervals() const { return intervals_; }

 private:
  // Adds the open stall to `interval` when it lasted longer than the
  // threshold by `now_ms`.
  void AddStall(Interval* interval, int64_t now_ms) const;
  static void UpdatePercent(Interval* interval, int64_t now_ms);

  std::vector<Interval> intervals_;
  int64_t block_threshold_ms_ = 0;
  uint64_t registration_delay_ms_ = 0;
  std::set<uint16_t> sequence_numbers_;
  const MonotonicClock* const clock_;
};

}  // namespace rtc

#endif  // RTC_BASE_RENDER_BLOCK_STAT_H_
