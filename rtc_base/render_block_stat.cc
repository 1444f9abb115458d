/*
 * Measures playback stalls of a received stream per reporting period, and the packet loss behind
 * the rendered media. RenderBlockStat gets each rendered video frame and turns gaps of at least
 * its threshold into stalls. Its GetStats reads the period, leaves out paused time, and with reset
 * starts a new period. The calls that touch its counters take one recursive lock.
 * AudioRenderBlockStat gets each audio frame with a blocked flag, keeps stalls per kIntervalMs
 * interval, and reports them summed with one percent digit per interval. Both collect the frames'
 * packet sequence numbers for ComputeSequenceLossFraction, which empties the set.
 */
#include "rtc_base/render_block_stat.h"

#include <algorithm>

#include "rtc_base/logging.h"
#include "rtc_base/vexo_global_config.h"

namespace rtc {
namespace {

// Packets without a sequence number are skipped. The set drops repeats, so a number seen in two
// frames counts once.
void AddSequenceNumbers(const vrtc::RtpPacketInfos& packet_infos,
                        std::set<uint16_t>* sequence_numbers) {
  for (const vrtc::RtpPacketInfo& info : packet_infos) {
    if (info.sequence_number()) sequence_numbers->insert(*info.sequence_number());
  }
}

}  // namespace

float ComputeSequenceLossFraction(std::set<uint16_t>* sequence_numbers) {
  const size_t count = sequence_numbers->size();
  // Fewer than two numbers have no span to measure. The set is cleared on this path as on the
  // other, so the next period starts empty.
  if (count < 2) {
    sequence_numbers->clear();
    return 0.0f;
  }
  // The smallest arc holding every number starts after the largest gap
  // between neighbours on the 16-bit circle.
  uint32_t largest_gap = static_cast<uint32_t>(*sequence_numbers->begin()) + 65536u -
                         static_cast<uint32_t>(*sequence_numbers->rbegin());
  uint16_t smallest = *sequence_numbers->begin();
  uint16_t largest = *sequence_numbers->rbegin();
  // Strictly greater keeps the wrap gap on a tie, so {0, 32768} measures the arc 32768..0 with a
  // span of 32769.
  for (auto it = sequence_numbers->begin(), next = std::next(it);
       next != sequence_numbers->end(); ++it, ++next) {
    const uint32_t gap = static_cast<uint32_t>(*next) - static_cast<uint32_t>(*it);
    if (gap > largest_gap) {
      largest_gap = gap;
      // smallest starts the arc after the gap and largest ends it; both only feed the log line.
      smallest = *next;
      largest = *it;
    }
  }
  // For {0, 2, 65534, 65535} the wrap gap is 1, and the gap from 2 to 65534 is 65532. So the span
  // is 65536 - 65532 + 1 = 5, and the result is 1 - 4/5 = 0.2.
  const uint32_t span = 65536u - largest_gap + 1u;
  RTC_LOG(LS_VERBOSE) << "Max: " << largest << " Min: " << smallest << " Diff:" << span
                      << " Size:" << count;
  sequence_numbers->clear();
  // All 65536 numbers give span 65536 and a result of 0.
  return 1.0f - static_cast<float>(count) / static_cast<float>(span);
}

// A null clock is replaced once here. config_ stays null and is resolved on each use by Config().
RenderBlockStat::RenderBlockStat(uint32_t ssrc, int64_t block_threshold_ms,
                                 const MonotonicClock* clock, const VexoGlobalConfig* config)
    : ssrc_(ssrc),
      block_threshold_ms_(block_threshold_ms),
      clock_(clock != nullptr ? clock : MonotonicClock::System()),
      config_(config) {}

const VexoGlobalConfig* RenderBlockStat::Config() const {
  return config_ != nullptr ? config_ : VexoGlobalConfig::GetInstance();
}

int64_t RenderBlockStat::block_threshold_ms() const {
  RecursiveLockScope scope(&lock_);
  return block_threshold_ms_;
}

void RenderBlockStat::OnFrameRendered(const vrtc::RtpPacketInfos& packet_infos) {
  const int64_t now = NowMs();
  RecursiveLockScope scope(&lock_);
  AddSequenceNumbers(packet_infos, &sequence_numbers_);
  has_frames_ = true;
  // A period_start_ms_ of 0 means no period has begun. The first frame ever, or the first after a
  // reset made before any frame, only starts the period: it is neither a stall nor counted in
  // frames_rendered_.
  if (period_start_ms_ == 0) {
    last_render_ms_ = now;
    period_start_ms_ = now;
    return;
  }
  // With >= a gap exactly at the threshold is a stall. With 600 ms, frames at 1100 and 1800 add
  // one stall of 700 ms.
  if (now >= last_render_ms_ + block_threshold_ms_) {
    // A stall that a period without frames has reported already counts
    // only with its time after that report.
    if (stall_reported_until_ms_ > last_render_ms_) {
      // Frames stopped at 1100 and an empty period was reported up to 2200, so a frame at 2500
      // adds 300 ms and no count.
      block_time_ms_ += std::max<int64_t>(now - stall_reported_until_ms_, 0);
    } else {
      ++block_count_;
      block_time_ms_ += now - last_render_ms_;
    }
  }
  last_render_ms_ = now;
  // frames_rendered_ feeds the frame-rate check in GetStats.
  ++frames_rendered_;
}

void RenderBlockStat::SetPaused(bool paused) {
  const int64_t now = NowMs();
  RecursiveLockScope scope(&lock_);
  // Only pausing records a time. The next reset sets pause_start_ms_ to now if still paused and to
  // 0 otherwise.
  if (paused) pause_start_ms_ = now;
  paused_ = paused;
}

void RenderBlockStat::SetBlockThreshold() {
  // The configuration is read before the lock is taken. The new threshold applies to gaps ended by
  // later frames.
  const int64_t threshold = Config()->ScreenBlockReportThreshold;
  RecursiveLockScope scope(&lock_);
  block_threshold_ms_ = threshold;
}

void RenderBlockStat::GetStats(uint32_t* elapsed_ms, uint32_t* block_time_ms,
                               uint16_t* block_count, float* loss_fraction, bool reset) {
  const int64_t now = NowMs();
  const int64_t fps_threshold = Config()->VideoFpsBlockThreshold;
  RecursiveLockScope scope(&lock_);
  const int64_t e = now - period_start_ms_;
  int64_t elapsed = 0;
  int64_t block_time = 0;
  int64_t count = 0;
  bool reported_stall_without_frames = false;
  // There are three cases. A started period with frames reports its counters. A started period
  // without frames reports its whole time as one stall. With no period yet everything stays 0.
  if (period_start_ms_ != 0 && has_frames_) {
    elapsed = e;
    block_time = block_time_ms_;
    if (pause_start_ms_ != 0) {
      // The time since the pause began is taken out of both elapsed and block time, each kept at 0
      // or more.
      const int64_t paused_ms = std::max<int64_t>(now - pause_start_ms_, 0);
      elapsed = std::max<int64_t>(elapsed - paused_ms, 0);
      block_time = std::max<int64_t>(block_time - paused_ms, 0);
    }
    // Too few frames for the configured rate hide all stalls. At 10 per second, 9 frames over 940
    // ms fall below 9.4. In integer math that product would truncate to 9 and let the stall
    // through.
    if (static_cast<double>(frames_rendered_) <
        static_cast<double>(fps_threshold) * static_cast<double>(elapsed) / 1000.0) {
      block_time = 0;
      count = 0;
    } else {
      count = block_count_;
    }
  } else if (period_start_ms_ != 0) {
    elapsed = e;
    if (pause_start_ms_ != 0) {
      // While paused, only the time from period start to pause start counts. A pause begun at or
      // before the start leaves 0, and then no stall is counted.
      elapsed = pause_start_ms_ > period_start_ms_ ? pause_start_ms_ - period_start_ms_ : 0;
    }
    block_time = elapsed;
    count = elapsed != 0 ? 1 : 0;
    reported_stall_without_frames = true;
  }
  // Keeps the block time within the reported elapsed time.
  block_time = std::min(block_time, elapsed);
  *elapsed_ms = static_cast<uint32_t>(std::max<int64_t>(elapsed, 0));
  *block_time_ms = static_cast<uint32_t>(std::max<int64_t>(block_time, 0));
  *block_count = static_cast<uint16_t>(count);
  *loss_fraction = 0.0f;
  // Without reset the counters and the sequence numbers stay, and the loss fraction is left at 0.
  if (!reset) return;
  block_count_ = 0;
  block_time_ms_ = 0;
  has_frames_ = false;
  frames_rendered_ = 0;
  // Before the first frame the period has not begun; starting it here would
  // turn the first frame into a stall since time 0.
  if (period_start_ms_ != 0) {
    period_start_ms_ = now;
    // Only an empty period moves stall_reported_until_ms_, to the new period's start.
    if (reported_stall_without_frames) stall_reported_until_ms_ = now;
  }
  pause_start_ms_ = paused_ ? now : 0;
  *loss_fraction = ComputeSequenceLossFraction(&sequence_numbers_);
}

AudioRenderBlockStat::AudioRenderBlockStat(const MonotonicClock* clock)
    : clock_(clock != nullptr ? clock : MonotonicClock::System()) {}

// A stall must last strictly longer than the threshold: with 80 ms a run of 80 ms adds nothing,
// and one of 90 ms adds 90. Callers clear stall_start_ms themselves.
void AudioRenderBlockStat::AddStall(Interval* interval, int64_t now_ms) const {
  if (interval->stall_start_ms == 0) return;
  const int64_t duration = now_ms - interval->stall_start_ms;
  if (duration > block_threshold_ms_) {
    interval->stalled_ms += duration;
    ++interval->stall_count;
  }
}

// Integer percent of the interval's length: 500 ms of 3000 gives 16, and an interval of zero
// length gives 0.
void AudioRenderBlockStat::UpdatePercent(Interval* interval, int64_t now_ms) {
  const int64_t length = now_ms - interval->start_ms;
  interval->stalled_percent = length > 0 ? interval->stalled_ms * 100 / length : 0;
}

void AudioRenderBlockStat::OnAudioFrame(bool blocked, const vrtc::RtpPacketInfos& packet_infos) {
  const int64_t now = clock_->NowMillis();
  // The first frame after construction or a reset opens the first interval at its own time.
  if (intervals_.empty()) {
    Interval first;
    first.start_ms = now;
    first.last_update_ms = now;
    intervals_.push_back(first);
  }
  // Intervals close only when a frame arrives more than kIntervalMs after their start, so they can
  // run longer. An interval started at 1000 is closed by the frame at 4010 after 3010 ms. An open
  // stall is cut there, counted in the closing interval if long enough, and reopened by a blocked
  // frame in the new interval.
  if (now - intervals_.back().start_ms > kIntervalMs) {
    Interval* closing = &intervals_.back();
    closing->last_update_ms = now;
    AddStall(closing, now);
    closing->stall_start_ms = 0;
    UpdatePercent(closing, now);
    Interval next;
    next.start_ms = now;
    next.last_update_ms = now;
    intervals_.push_back(next);
  }
  // Taken again because push_back may move the vector's elements. It points at the new interval
  // when one was opened.
  Interval* current = &intervals_.back();
  // Only the first blocked frame of a run sets the start, and the first normal frame closes the
  // stall.
  if (blocked && current->stall_start_ms == 0) {
    current->stall_start_ms = now;
  } else if (!blocked && current->stall_start_ms != 0) {
    AddStall(current, now);
    current->stall_start_ms = 0;
  }
  AddSequenceNumbers(packet_infos, &sequence_numbers_);
}

void AudioRenderBlockStat::GetStats(uint32_t* elapsed_ms, uint32_t* block_time_ms,
                                    uint16_t* block_count, std::string* interval_text,
                                    uint32_t* registration_delay_ms, float* loss_fraction,
                                    bool reset) {
  const int64_t now = clock_->NowMillis();
  *elapsed_ms = 0;
  *block_time_ms = 0;
  *block_count = 0;
  interval_text->clear();
  if (!intervals_.empty()) {
    intervals_.back().last_update_ms = now;
    int64_t stalled = 0;
    int64_t count = 0;
    for (size_t i = 0; i < intervals_.size(); ++i) {
      // A copy, so adding the open stall here leaves the stored interval untouched.
      Interval interval = intervals_[i];
      // Earlier intervals were finished when they closed; only the last needs its open stall and
      // percent brought up to now.
      if (i + 1 == intervals_.size()) {
        AddStall(&interval, now);
        UpdatePercent(&interval, now);
      }
      stalled += interval.stalled_ms;
      count += interval.stall_count;
      interval_text->push_back(
          static_cast<char>('0' + std::min<int64_t>(interval.stalled_percent / 10, 9)));
    }
    *elapsed_ms = static_cast<uint32_t>(now - intervals_.front().start_ms);
    *block_time_ms = static_cast<uint32_t>(stalled);
    *block_count = static_cast<uint16_t>(count);
    // Reset drops the intervals, a stall still open included; the next frame opens a new first
    // interval.
    if (reset) intervals_.clear();
  }
  *registration_delay_ms = static_cast<uint32_t>(registration_delay_ms_);
  registration_delay_ms_ = 0;
  *loss_fraction = ComputeSequenceLossFraction(&sequence_numbers_);
}

}  // namespace rtc
