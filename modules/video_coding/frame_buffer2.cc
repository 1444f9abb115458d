/*
 * Buffers received encoded frames keyed by (picture id, spatial layer) and releases them for
 * decoding in dependency order. InsertFrame checks references and the size bound, records each
 * frame's unmet references, and creates placeholder entries for references not yet received. It
 * then propagates continuity and asks a pending wait to look again. NextFrame arms a repeating
 * task on the caller's queue: FindNextFrame picks the first continuous, decodable, complete
 * superframe and how long to wait for its render time, and RunWaitStep hands it or a timeout to
 * the handler. GetNextFrame removes that superframe and every entry before it, then feeds the
 * jitter estimator and timing. Every entry point takes the recursive mutex_.
 */
#include "modules/video_coding/frame_buffer2.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <queue>
#include <utility>

#include "api/task_queue/to_queued_task.h"
#include "rtc_base/checks.h"
#include "rtc_base/experiments/rtt_mult_experiment.h"
#include "rtc_base/logging.h"
#include "rtc_base/trace_event.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace video_coding {

namespace {

// The streak limit: more than 40 superframes in a row delayed by retransmission force the jitter
// delay to the histogram estimate.
constexpr int64_t kLogNonDecodedIntervalMs = 5000;
constexpr int64_t kMaxAllowedFrameDelayMs = 10000;
constexpr int32_t kMaxRetransmittedStreak = 40;

// a is ahead of b in the 32-bit wrap-around order of RTP timestamps.
bool TimestampAheadOf(uint32_t a, uint32_t b) {
  // a is ahead when the forward distance from b is nonzero and under half the 32-bit range.
  // Example: a = 5 and b = 0xFFFFFFF0 give a distance of 0x15, so a is ahead. At exactly half the
  // range the plain comparison decides.
  const uint32_t forward = a - b;
  if (forward == 0x80000000u) return a > b;
  return forward != 0 && forward < 0x80000000u;
}

// A null config falls back to the process-wide instance.
const VexoGlobalConfig& ConfigOrInstance(const VexoGlobalConfig* config) {
  return config != nullptr ? *config : *VexoGlobalConfig::GetInstance();
}

// Empty when the experiment has no settings; otherwise it gives the RTT multiplier and the cap on
// what it may add.
absl::optional<std::pair<float, double>> RttMultSettings() {
  auto settings = RttMultExperiment::GetSettings();
  if (!settings) return absl::nullopt;
  return std::make_pair(settings->rtt_mult_setting, settings->rtt_mult_add_cap_ms);
}

}  // namespace

FrameBuffer::FrameInfo::FrameInfo() = default;
FrameBuffer::FrameInfo::FrameInfo(FrameInfo&&) = default;
FrameBuffer::FrameInfo::~FrameInfo() = default;

// The smooth-render setting is read once here; burst control starts as passed and can be changed
// later by SetNcbEnabled.
FrameBuffer::FrameBuffer(Clock* clock, VCMTiming* timing,
                         VCMReceiveStatisticsCallback* stats_callback, bool burst_control_enabled,
                         const VexoGlobalConfig* config)
    : decoded_frames_history_(DecodedFramesHistory::kDefaultWindowSize),
      clock_(clock),
      jitter_estimator_(clock, config),
      ncb_delay_estimator_(config),
      timing_(timing),
      inter_frame_delay_(clock->NowMs()),
      stats_callback_(stats_callback),
      add_rtt_to_playout_delay_(IsFieldTrialEnabled("VRTC-AddRttToPlayoutDelay")),
      rtt_mult_enabled_(RttMultExperiment::IsEnabled()),
      rtt_mult_settings_(RttMultSettings()),
      histogram_inter_frame_delay_(clock->NowMs()),
      burst_control_enabled_(burst_control_enabled),
      smooth_render_timing_(ConfigOrInstance(config).EnableVcmSmoothRenderTime.load()) {}

FrameBuffer::~FrameBuffer() = default;

// A stopped buffer returns without storing the handler, so that handler is never called. Otherwise
// the new handler and queue replace any earlier ones, and the deadline is now plus max_wait_ms.
void FrameBuffer::NextFrame(int64_t max_wait_ms, bool keyframe_required,
                            TaskQueueBase* callback_queue, FrameHandler handler) {
  TRACE_EVENT0("vrtc", "FrameBuffer::NextFrame");
  const int64_t now_ms = clock_->NowMs();
  rtc::RecursiveLockScope lock(&mutex_);
  if (stopped_) return;
  latest_return_time_ms_ = now_ms + max_wait_ms;
  keyframe_required_ = keyframe_required;
  frame_handler_ = std::move(handler);
  callback_queue_ = callback_queue;
  StartWaitForNextFrameOnQueue();
}

// Requires a queue and no running wait task. The first run is delayed by whatever FindNextFrame
// computes.
void FrameBuffer::StartWaitForNextFrameOnQueue() {
  RTC_DCHECK(callback_queue_);
  RTC_DCHECK(!callback_task_.Running());
  const int64_t wait_ms = FindNextFrame(clock_->NowMs());
  callback_task_ = RepeatingTaskHandle::DelayedStart(
      callback_queue_, TimeDelta::Millis(wait_ms), [this] { return RunWaitStep(); });
}

// Until a superframe is chosen, the task reschedules itself by FindNextFrame's wait until the
// deadline passes, then reports a timeout. The handler is moved out before CancelCallback clears
// frame_handler_. It runs with mutex_ held; the lock is recursive, so the handler may call back
// into the buffer on this thread.
TimeDelta FrameBuffer::RunWaitStep() {
  rtc::RecursiveLockScope lock(&mutex_);
  if (frames_to_decode_.empty()) {
    const int64_t now_ms = clock_->NowMs();
    if (now_ms < latest_return_time_ms_) return TimeDelta::Millis(FindNextFrame(now_ms));
    // Calls the handler with no frame: time is up.
    FrameHandler handler = std::move(frame_handler_);
    CancelCallback();
    handler(nullptr, kTimeout);
    return TimeDelta::Zero();
  }
  std::unique_ptr<EncodedFrame> frame = GetNextFrame();
  FrameHandler handler = std::move(frame_handler_);
  CancelCallback();
  handler(std::move(frame), kFrameFound);
  timing_->SetLastDeliveryTime(clock_->NowMs());
  return TimeDelta::Zero();
}

void FrameBuffer::CancelCallback() {
  frame_handler_ = {};
  callback_task_.Stop();
  callback_queue_ = nullptr;
}

// Returns the wait in ms and leaves the chosen superframe in frames_to_decode_. It scans entries
// up to the last continuous frame. It skips an entry whose references are not all decoded or
// continuous, a non-key frame while a key frame is required, a frame behind the last decoded
// timestamp, and a layer predicted from a lower one. The chosen frame's wait comes from its render
// time, clamped to the deadline and to zero. Example: deadline 200 ms away and a MaxWaitingTime of
// 500 gives 200; -10 gives 0.
int64_t FrameBuffer::FindNextFrame(int64_t now_ms) {
  int64_t wait_ms = latest_return_time_ms_ - now_ms;
  // The choice is redone from scratch on every run, so a stale iterator is never kept.
  frames_to_decode_.clear();

  for (auto frame_it = frames_.begin();
       frame_it != frames_.end() && last_continuous_frame_ &&
       frame_it->first <= *last_continuous_frame_;
       ++frame_it) {
    if (!frame_it->second.continuous || frame_it->second.num_missing_decodable > 0) continue;
    EncodedFrame* frame = frame_it->second.frame.get();
    // A continuous entry always holds its frame; placeholders never become
    // continuous.
    if (frame == nullptr) continue;

    if (keyframe_required_ && !frame->is_keyframe()) {
      RTC_LOG(LS_VERBOSE) << "[QOE_DEBUG]"
                          << "[VJitter]" << frame_it->first.picture_id
                          << " Need Key Frame but this not keyframe"
                          << " frames_to_decode_:" << frames_to_decode_.size();
      continue;
    }

    const auto& last_decoded_timestamp = decoded_frames_history_.GetLastDecodedFrameTimestamp();
    if (last_decoded_timestamp && TimestampAheadOf(*last_decoded_timestamp, frame->Timestamp()))
      continue;

    // A superframe is gathered from its first layer.
    if (frame->inter_layer_predicted) continue;

    std::vector<FrameMap::iterator> current_superframe;
    current_superframe.push_back(frame_it);
    bool last_layer_completed = frame->is_last_spatial_layer;
    FrameMap::iterator next_frame_it = frame_it;
    // Gathers the following layers of the same picture while they are continuous, hold a frame and
    // share the timestamp.
    while (true) {
      ++next_frame_it;
      if (next_frame_it == frames_.end() ||
          next_frame_it->first.picture_id != frame->id.picture_id ||
          !next_frame_it->second.continuous || next_frame_it->second.frame == nullptr) {
        break;
      }
      // Inter-layer predicted layers wait for the lower layer of their own
      // superframe, which is decoded with them.
      if (next_frame_it->second.num_missing_decodable >
          (next_frame_it->second.frame->inter_layer_predicted ? 1u : 0u)) {
        // A predicted layer may still wait on exactly one reference, the lower layer gathered with
        // it; anything more stops the superframe.
        break;
      }
      if (next_frame_it->second.frame->Timestamp() != frame->Timestamp()) {
        RTC_LOG(LS_WARNING) << "Frames in a single superframe have different timestamps. "
                               "Skipping undecodable superframe.";
        break;
      }
      current_superframe.push_back(next_frame_it);
      last_layer_completed = next_frame_it->second.frame->is_last_spatial_layer;
    }
    // Only a superframe that reaches its last spatial layer is chosen; otherwise the scan moves
    // on.
    if (!last_layer_completed) continue;

    frames_to_decode_ = std::move(current_superframe);
    // -1 means no render time yet; it is fixed on first choice, so later runs keep the same
    // target.
    if (frame->RenderTime() == -1)
      frame->SetRenderTime(timing_->RenderTimeMs(frame->Timestamp(), now_ms));
    wait_ms = timing_->MaxWaitingTime(frame->RenderTime(), now_ms);
    break;
  }
  wait_ms = std::min<int64_t>(wait_ms, latest_return_time_ms_ - now_ms);
  return std::max<int64_t>(wait_ms, 0);
}

std::unique_ptr<EncodedFrame> FrameBuffer::GetNextFrame() {
  const int64_t now_ms = clock_->NowMs();
  RTC_DCHECK(!frames_to_decode_.empty());

  // Runs only while SetNcbEnabled has never been called. It passes the entry count (placeholders
  // included), the picture-id span between the first and last real frames, and their timestamps.
  // With no real frame the last three are 0.
  if (!burst_control_configured_ && smooth_render_timing_) {
    auto first = frames_.begin();
    while (first != frames_.end() && first->second.frame == nullptr) ++first;
    auto last = frames_.rbegin();
    while (last != frames_.rend() && last->second.frame == nullptr) ++last;
    if (first == frames_.end()) {
      timing_->UpdateSourceFrameRate(frames_.size(), 0, 0, 0);
    } else {
      timing_->UpdateSourceFrameRate(frames_.size(), last->first.picture_id - first->first.picture_id,
                                     last->second.frame->Timestamp(),
                                     first->second.frame->Timestamp());
    }
  }

  EncodedFrame* first_frame = frames_to_decode_[0]->second.frame.get();
  int64_t render_time_ms = first_frame->RenderTime();
  int64_t receive_time_ms = first_frame->ReceivedTime();
  const uint32_t first_timestamp = first_frame->Timestamp();
  // A bad render time resets both the jitter estimator and the timing, and the render time is
  // recomputed against the fresh timing.
  if (HasBadRenderTiming(*first_frame, now_ms)) {
    jitter_estimator_.Reset();
    timing_->Reset();
    render_time_ms = timing_->RenderTimeMs(first_timestamp, now_ms);
  }

  std::vector<std::unique_ptr<EncodedFrame>> frames_out;
  bool superframe_delayed_by_retransmission = false;
  size_t superframe_size = 0;
  // Every layer gets the first layer's render time. The receive time is the latest of them, and
  // the sizes are summed for the estimator.
  for (FrameMap::iterator& frame_it : frames_to_decode_) {
    RTC_DCHECK(frame_it != frames_.end());
    std::unique_ptr<EncodedFrame> frame = std::move(frame_it->second.frame);
    frame->SetRenderTime(render_time_ms);
    superframe_delayed_by_retransmission |= frame->delayed_by_retransmission();
    receive_time_ms = std::max(receive_time_ms, frame->ReceivedTime());
    superframe_size += frame->size();

    // Dependents have their decodable count lowered before the entry is erased; afterwards its
    // dependents list would be gone.
    PropagateDecodability(frame_it->second);
    decoded_frames_history_.InsertDecoded(frame_it->first, frame->Timestamp());

    // Counts real frames skipped before this layer; placeholders are not counted as drops.
    if (stats_callback_ != nullptr) {
      uint32_t dropped = 0;
      for (auto it = frames_.begin(); it != frame_it; ++it)
        if (it->second.frame != nullptr) ++dropped;
      if (dropped > 0) stats_callback_->OnDroppedFrames(dropped, kDropPassedOver);
    }
    // Erases everything up to and including this layer. The later stored iterators stay valid
    // because map erase only invalidates the erased entries.
    frames_.erase(frames_.begin(), ++frame_it);
    frames_out.push_back(std::move(frame));
  }
  frames_to_decode_.clear();

  // The histogram is fed for every superframe, retransmitted or not; a failed calculation feeds 0.
  int64_t histogram_delay_ms = 0;
  if (!histogram_inter_frame_delay_.CalculateDelay(first_timestamp, &histogram_delay_ms,
                                                   receive_time_ms)) {
    histogram_delay_ms = 0;
  }
  jitter_estimator_.UpdateDelayHistogram(histogram_delay_ms);

  // With burst control on, the jitter delay is never set below the burst-control estimator's
  // floor.
  const int floor_ms = burst_control_enabled_ ? ncb_delay_estimator_.TargetDelayFloorMs(now_ms) : 0;

  // Only superframes not delayed by retransmission update the jitter estimate and current delay.
  // They also end the retransmission streak.
  if (!superframe_delayed_by_retransmission) {
    retransmitted_streak_ = 0;
    int64_t frame_delay_ms = 0;
    if (inter_frame_delay_.CalculateDelay(first_timestamp, &frame_delay_ms, receive_time_ms)) {
      jitter_estimator_.UpdateEstimate(frame_delay_ms, static_cast<uint32_t>(superframe_size),
                                       /*incomplete_frame=*/false);
    }
    // Protection mode 3 drops the RTT term, and the experiment's multiplier and cap override
    // either value.
    float rtt_mult = protection_mode_ == 3 ? 0.0f : 1.0f;
    absl::optional<double> rtt_mult_add_cap_ms;
    if (rtt_mult_settings_) {
      rtt_mult = rtt_mult_settings_->first;
      rtt_mult_add_cap_ms = rtt_mult_settings_->second;
    }
    timing_->SetJitterDelay(
        std::max(jitter_estimator_.GetJitterEstimate(rtt_mult, rtt_mult_add_cap_ms), floor_ms));
    timing_->UpdateCurrentDelay(render_time_ms, now_ms);
  } else {
    // A retransmitted superframe leaves the delay unchanged and lengthens the streak. The
    // estimator is told only under the experiment or field trial.
    ++retransmitted_streak_;
    if (rtt_mult_enabled_ || add_rtt_to_playout_delay_) jitter_estimator_.FrameNacked();
  }

  // Example: the 41st retransmitted superframe in a row sets the jitter delay to the larger of the
  // histogram delay and the floor, then starts the streak again.
  if (retransmitted_streak_ > kMaxRetransmittedStreak) {
    retransmitted_streak_ = 0;
    const int64_t histogram_ms = jitter_estimator_.GetHistogramDelayMs();
    timing_->SetJitterDelay(static_cast<int>(std::max<int64_t>(histogram_ms, floor_ms)));
    timing_->UpdateCurrentDelay(render_time_ms, now_ms);
    RTC_LOG(LS_WARNING) << "force set JitterDelay:" << histogram_ms
                        << " render_time_ms:" << render_time_ms;
  }

  UpdateJitterDelay();
  UpdateTimingFrameInfo();

  // A lone layer is returned as is; several are merged into the first.
  if (frames_out.size() == 1) return std::move(frames_out[0]);
  return CombineAndDeleteFrames(std::move(frames_out));
}

// Render time 0 counts as fine and a negative one as bad. Otherwise the time is bad when more than
// 10 s from now in either direction, or when the target delay itself exceeds 10 s.
bool FrameBuffer::HasBadRenderTiming(const EncodedFrame& frame, int64_t now_ms) {
  const int64_t render_time_ms = frame.RenderTime();
  if (render_time_ms == 0) return false;
  if (render_time_ms < 0) return true;
  const int64_t frame_delay = std::llabs(render_time_ms - now_ms);
  if (frame_delay > kMaxAllowedFrameDelayMs) {
    RTC_LOG(LS_WARNING) << "A frame about to be decoded is out of the configured "
                        << "delay bounds (" << frame_delay << " > " << kMaxAllowedFrameDelayMs
                        << "). Resetting the video jitter buffer frameId:" << frame.id.picture_id
                        << " RenderTimeMs:" << render_time_ms << " now_ms:" << now_ms;
    return true;
  }
  if (timing_->TargetVideoDelay() > kMaxAllowedFrameDelayMs) {
    RTC_LOG(LS_WARNING) << "The video target delay has grown larger than "
                        << kMaxAllowedFrameDelayMs << " ms.";
    return true;
  }
  return false;
}

void FrameBuffer::SetProtectionMode(int mode) {
  TRACE_EVENT0("vrtc", "FrameBuffer::SetProtectionMode");
  rtc::RecursiveLockScope lock(&mutex_);
  protection_mode_ = mode;
}

// Only clears the stopped flag; a new NextFrame call is needed to start waiting again.
void FrameBuffer::Start() {
  TRACE_EVENT0("vrtc", "FrameBuffer::Start");
  rtc::RecursiveLockScope lock(&mutex_);
  stopped_ = false;
}

// Any pending handler is dropped without being called.
void FrameBuffer::Stop() {
  TRACE_EVENT0("vrtc", "FrameBuffer::Stop");
  rtc::RecursiveLockScope lock(&mutex_);
  stopped_ = true;
  CancelCallback();
}

void FrameBuffer::Clear() {
  rtc::RecursiveLockScope lock(&mutex_);
  ClearFramesAndHistory();
}

void FrameBuffer::UpdateRtt(int64_t rtt_ms) {
  rtc::RecursiveLockScope lock(&mutex_);
  jitter_estimator_.UpdateRtt(rtt_ms);
}

// Any call, even one that enables, turns off the source-frame-rate feed in GetNextFrame. Turning
// burst control off resets its estimator.
void FrameBuffer::SetNcbEnabled(bool enabled) {
  rtc::RecursiveLockScope lock(&mutex_);
  burst_control_configured_ = true;
  if (burst_control_enabled_ && !enabled) ncb_delay_estimator_.Reset();
  burst_control_enabled_ = enabled;
}

void FrameBuffer::OnReceiveJitterStats(const ReceiveJitterStats& stats, int64_t now_ms) {
  rtc::RecursiveLockScope lock(&mutex_);
  // Reports with no expected packets or a zero 95th-percentile jitter are ignored.
  if (burst_control_enabled_ && stats.expected_packets != 0 && stats.jitter95 != 0)
    ncb_delay_estimator_.Update(stats, now_ms);
}

void FrameBuffer::SetPacketLoss(float fraction) {
  rtc::RecursiveLockScope lock(&mutex_);
  // Values outside [0, 1] are ignored.
  if (fraction >= 0.0f && fraction <= 1.0f) jitter_estimator_.set_packet_loss(fraction);
}

void FrameBuffer::UpdateRenderBlockRatio(float ratio) {
  rtc::RecursiveLockScope lock(&mutex_);
  jitter_estimator_.UpdateBlockRatio(ratio);
}

int64_t FrameBuffer::JitterHistogramDelayMs() {
  rtc::RecursiveLockScope lock(&mutex_);
  return jitter_estimator_.GetHistogramDelayMs();
}

int FrameBuffer::TargetVideoDelayMs() const {
  rtc::RecursiveLockScope lock(&mutex_);
  return timing_->TargetVideoDelay();
}

int FrameBuffer::CurrentVideoDelayMs() const {
  rtc::RecursiveLockScope lock(&mutex_);
  return timing_->CurrentDelayMs();
}

float FrameBuffer::RenderBlockRatio() const {
  rtc::RecursiveLockScope lock(&mutex_);
  return jitter_estimator_.block_ratio();
}

float FrameBuffer::PacketLoss() const {
  rtc::RecursiveLockScope lock(&mutex_);
  return jitter_estimator_.packet_loss();
}

int64_t FrameBuffer::LastRttMs() const {
  rtc::RecursiveLockScope lock(&mutex_);
  return jitter_estimator_.last_rtt_ms();
}

size_t FrameBuffer::frames_buffered() const {
  rtc::RecursiveLockScope lock(&mutex_);
  return frames_.size();
}

// Every reference must be an earlier picture id and appear once. A predicted layer cannot sit on
// spatial layer 0. Example: picture 5 referencing {3, 3} is rejected.
bool FrameBuffer::ValidReferences(const EncodedFrame& frame) const {
  for (size_t i = 0; i < frame.num_references; ++i) {
    if (frame.references[i] >= frame.id.picture_id) return false;
    for (size_t j = i + 1; j < frame.num_references; ++j)
      if (frame.references[i] == frame.references[j]) return false;
  }
  if (frame.inter_layer_predicted && frame.id.spatial_layer == 0) return false;
  return true;
}

// References at or before the last decoded frame need no entry. Example: a new frame 10
// referencing 8, already buffered, and 9, not yet seen, adds 2 entries.
size_t FrameBuffer::NewEntriesFor(const EncodedFrame& frame) const {
  // The frame's own entry and a placeholder for every dependency not yet in
  // the map: counted up front so the map never grows past its bound.
  size_t entries = frames_.count(frame.id) == 0 ? 1 : 0;
  const auto& last_decoded_frame = decoded_frames_history_.GetLastDecodedFrameId();
  auto needs_entry = [&](const VideoLayerFrameId& ref) {
    if (last_decoded_frame && ref <= *last_decoded_frame) return false;
    return frames_.count(ref) == 0;
  };
  for (size_t i = 0; i < frame.num_references; ++i)
    if (needs_entry(VideoLayerFrameId(frame.references[i], frame.id.spatial_layer))) ++entries;
  if (frame.inter_layer_predicted &&
      needs_entry(VideoLayerFrameId(frame.id.picture_id, frame.id.spatial_layer - 1))) {
    ++entries;
  }
  return entries;
}

// Used only to decide whether to report a complete frame to the stats callback. It walks down
// through predicted layers to one that is not predicted, then up to the last spatial layer. Each
// step must be the directly neighbouring map entry, with the same picture id, the next layer
// number and a real frame.
bool FrameBuffer::IsCompleteSuperFrame(const EncodedFrame& frame) {
  if (frame.inter_layer_predicted) {
    VideoLayerFrameId id = frame.id;
    --id.spatial_layer;
    auto prev = frames_.find(id);
    if (prev == frames_.end() || prev->second.frame == nullptr) return false;
    while (prev->second.frame->inter_layer_predicted) {
      if (prev == frames_.begin()) return false;
      auto lower = prev;
      --lower;
      if (lower->second.frame == nullptr ||
          lower->first.picture_id != prev->first.picture_id ||
          lower->first.spatial_layer + 1 != prev->first.spatial_layer) {
        return false;
      }
      prev = lower;
    }
  }
  if (!frame.is_last_spatial_layer) {
    VideoLayerFrameId id = frame.id;
    ++id.spatial_layer;
    auto next = frames_.find(id);
    if (next == frames_.end() || next->second.frame == nullptr) return false;
    while (!next->second.frame->is_last_spatial_layer) {
      auto higher = next;
      ++higher;
      if (higher == frames_.end() || higher->second.frame == nullptr ||
          higher->first.picture_id != next->first.picture_id ||
          higher->first.spatial_layer != next->first.spatial_layer + 1) {
        return false;
      }
      next = higher;
    }
  }
  return true;
}

// Returns the picture id of the last continuous frame, or -1 when there is none or the buffer was
// just cleared; a dropped frame returns the value from before the call. Checks run in order:
// references, size bound, already decoded, picture-id jump, duplicate, and references below the
// last decoded.
int64_t FrameBuffer::InsertFrame(std::unique_ptr<EncodedFrame> frame) {
  TRACE_EVENT0("vrtc", "FrameBuffer::InsertFrame");
  RTC_DCHECK(frame);
  rtc::RecursiveLockScope lock(&mutex_);

  const VideoLayerFrameId id = frame->id;
  int64_t last_continuous_picture_id =
      last_continuous_frame_ ? last_continuous_frame_->picture_id : -1;

  if (!ValidReferences(*frame)) {
    RTC_LOG(LS_WARNING) << "Frame with (picture_id:spatial_id) (" << id.picture_id << ":"
                        << static_cast<int>(id.spatial_layer)
                        << ") has invalid frame references, dropping frame.";
    return last_continuous_picture_id;
  }

  // The second test counts the placeholders this frame would add. A key frame clears the buffer to
  // make room, and any other frame is dropped.
  if (frames_.size() >= kMaxFramesBuffered ||
      frames_.size() + NewEntriesFor(*frame) > kMaxFramesBuffered) {
    if (frame->is_keyframe()) {
      RTC_LOG(LS_WARNING) << "Inserting keyframe (picture_id:spatial_id) (" << id.picture_id
                          << ":" << static_cast<int>(id.spatial_layer)
                          << ") but buffer is full, clearing"
                          << " buffer and inserting the frame.";
      ClearFramesAndHistory();
    } else {
      RTC_LOG(LS_WARNING) << "Frame with (picture_id:spatial_id) (" << id.picture_id << ":"
                          << static_cast<int>(id.spatial_layer)
                          << ") could not be inserted due to the frame "
                          << "buffer being full, dropping frame.";
      return last_continuous_picture_id;
    }
  }

  const auto& last_decoded_frame = decoded_frames_history_.GetLastDecodedFrameId();
  const auto& last_decoded_timestamp = decoded_frames_history_.GetLastDecodedFrameTimestamp();
  // A key frame with a later timestamp restarts the buffer even though its picture id is old; any
  // other such frame is dropped.
  if (last_decoded_frame && id <= *last_decoded_frame) {
    if (frame->is_keyframe() && last_decoded_timestamp &&
        TimestampAheadOf(frame->Timestamp(), *last_decoded_timestamp)) {
      RTC_LOG(LS_WARNING) << "A jump in picture id was detected, clearing buffer.";
      ClearFramesAndHistory();
      last_continuous_picture_id = -1;
    } else {
      RTC_LOG(LS_WARNING) << "Frame with (picture_id:spatial_id) (" << id.picture_id << ":"
                          << static_cast<int>(id.spatial_layer)
                          << ") inserted after frame (" << last_decoded_frame->picture_id << ":"
                          << static_cast<int>(last_decoded_frame->spatial_layer)
                          << ") was handed off for decoding, dropping frame.";
      return last_continuous_picture_id;
    }
  }

  // Picture ids that went back without a key frame cannot be ordered
  // against what is buffered: start over.
  if (!frames_.empty() && id < frames_.begin()->first && frames_.rbegin()->first < id) {
    RTC_LOG(LS_WARNING) << "A jump in picture id was detected, clearing buffer.";
    ClearFramesAndHistory();
    last_continuous_picture_id = -1;
  }

  // The entry may already exist as a placeholder for a dependent, and filling it keeps its list of
  // dependents.
  auto info = frames_.emplace(id, FrameInfo()).first;
  if (info->second.frame) {
    RTC_LOG(LS_WARNING) << "Frame with (picture_id:spatial_id) (" << id.picture_id << ":"
                        << static_cast<int>(id.spatial_layer)
                        << ") already inserted, dropping frame.";
    return last_continuous_picture_id;
  }

  if (!UpdateFrameInfoWithIncomingFrame(*frame, info)) return last_continuous_picture_id;

  // Retransmitted frames do not feed the timing's timestamp model.
  if (!frame->delayed_by_retransmission())
    timing_->IncomingTimestamp(frame->Timestamp(), frame->ReceivedTime());

  // Checked before the frame is stored, so only its neighbouring layers are looked up.
  if (stats_callback_ != nullptr && IsCompleteSuperFrame(*frame)) {
    stats_callback_->OnCompleteFrame(frame->is_keyframe(), frame->size(),
                                     static_cast<uint8_t>(frame->content_type_));
  }

  info->second.frame = std::move(frame);

  // Continuous once every reference is continuous or already decoded. The restart task goes to the
  // queue of a pending wait, if any.
  if (info->second.num_missing_continuous == 0) {
    info->second.continuous = true;
    PropagateContinuity(info);
    last_continuous_picture_id = last_continuous_frame_->picture_id;
    if (callback_queue_ != nullptr)
      callback_queue_->PostTask(ToQueuedTask([this] { RestartWaitIfIdle(); }));
  }
  return last_continuous_picture_id;
}

// Runs on the callback queue. It restarts only a wait that is running and has nothing chosen, so a
// newly continuous frame is found without waiting out the old delay.
void FrameBuffer::RestartWaitIfIdle() {
  rtc::RecursiveLockScope lock(&mutex_);
  if (!callback_task_.Running() || !frames_to_decode_.empty()) return;
  RTC_CHECK(frame_handler_) << "frame_handler_";
  callback_task_.Stop();
  StartWaitForNextFrameOnQueue();
}

// Breadth-first from the new frame, moving last_continuous_frame_ to the highest id reached.
// Example: 2 referencing 1 and 3 referencing 2, both buffered, then 1 arrives: 2 and 3 become
// continuous and the last continuous frame is 3. A placeholder's count drops, but it is marked
// only when its frame arrives.
void FrameBuffer::PropagateContinuity(FrameMap::iterator start) {
  TRACE_EVENT0("vrtc", "FrameBuffer::PropagateContinuity");
  RTC_DCHECK(start->second.continuous);
  std::queue<FrameMap::iterator> continuous_frames;
  continuous_frames.push(start);
  while (!continuous_frames.empty()) {
    auto frame = continuous_frames.front();
    continuous_frames.pop();
    if (!last_continuous_frame_ || *last_continuous_frame_ < frame->first)
      last_continuous_frame_ = frame->first;
    for (const VideoLayerFrameId& dependent : frame->second.dependent_frames) {
      auto it = frames_.find(dependent);
      if (it == frames_.end()) continue;
      if (it->second.num_missing_continuous > 0) --it->second.num_missing_continuous;
      if (it->second.num_missing_continuous == 0 && !it->second.continuous &&
          it->second.frame != nullptr) {
        it->second.continuous = true;
        continuous_frames.push(it);
      }
    }
  }
}

// Called when a frame is handed off for decoding, so dependents count it as decoded.
void FrameBuffer::PropagateDecodability(const FrameInfo& info) {
  TRACE_EVENT0("vrtc", "FrameBuffer::PropagateDecodability");
  for (const VideoLayerFrameId& dependent : info.dependent_frames) {
    auto it = frames_.find(dependent);
    if (it == frames_.end()) continue;
    if (it->second.num_missing_decodable > 0) --it->second.num_missing_decodable;
  }
}

// Returns false, dropping the frame, when it references something at or before the last decoded
// frame that was never decoded; that warning is logged at most once per 5 s. Continuity counts
// only references not yet continuous, while decodability counts every unmet one. Example:
// references 7 (continuous) and 8 (unseen) give continuous 1, decodable 2, and a placeholder for
// 8.
bool FrameBuffer::UpdateFrameInfoWithIncomingFrame(const EncodedFrame& frame,
                                                   FrameMap::iterator info) {
  TRACE_EVENT0("vrtc", "FrameBuffer::UpdateFrameInfoWithIncomingFrame");
  const VideoLayerFrameId& id = frame.id;
  const auto& last_decoded_frame = decoded_frames_history_.GetLastDecodedFrameId();

  struct Dependency {
    VideoLayerFrameId id;
    bool continuous;
  };
  absl::InlinedVector<Dependency, EncodedFrame::kMaxFrameReferences + 1> not_yet_fulfilled;

  for (size_t i = 0; i < frame.num_references; ++i) {
    const VideoLayerFrameId ref_key(frame.references[i], id.spatial_layer);
    if (last_decoded_frame && ref_key <= *last_decoded_frame) {
      if (!decoded_frames_history_.WasDecoded(ref_key)) {
        const int64_t now_ms = clock_->NowMs();
        if (last_log_non_decoded_ms_ + kLogNonDecodedIntervalMs < now_ms) {
          RTC_LOG(LS_WARNING) << "Frame with (picture_id:spatial_id) (" << id.picture_id << ":"
                              << static_cast<int>(id.spatial_layer)
                              << ") depends on a non-decoded frame more previous than"
                              << " the last decoded frame, dropping frame.";
          last_log_non_decoded_ms_ = now_ms;
        }
        return false;
      }
      // Decoded already: nothing to wait for.
    } else {
      auto ref = frames_.find(ref_key);
      const bool ref_continuous = ref != frames_.end() && ref->second.continuous;
      not_yet_fulfilled.push_back({ref_key, ref_continuous});
    }
  }

  if (frame.inter_layer_predicted) {
    VideoLayerFrameId ref_key(id.picture_id, id.spatial_layer - 1);
    // The lower layer is a dependency unless it is exactly the last decoded frame.
    if (!last_decoded_frame || *last_decoded_frame != ref_key) {
      auto ref = frames_.find(ref_key);
      const bool ref_continuous = ref != frames_.end() && ref->second.continuous;
      not_yet_fulfilled.push_back({ref_key, ref_continuous});
    }
  }

  info->second.num_missing_continuous = not_yet_fulfilled.size();
  info->second.num_missing_decodable = not_yet_fulfilled.size();
  for (const Dependency& dep : not_yet_fulfilled) {
    if (dep.continuous) --info->second.num_missing_continuous;
    // operator[] creates the placeholder when the reference is not buffered yet.
    frames_[dep.id].dependent_frames.push_back(id);
  }
  return true;
}

// The buffered count passed on includes placeholders.
void FrameBuffer::UpdateJitterDelay() {
  TRACE_EVENT0("vrtc", "FrameBuffer::UpdateJitterDelay");
  if (stats_callback_ == nullptr) return;
  int max_decode_ms = 0;
  int current_delay_ms = 0;
  int target_delay_ms = 0;
  int jitter_buffer_ms = 0;
  int min_playout_delay_ms = 0;
  int render_delay_ms = 0;
  if (timing_->GetTimings(&max_decode_ms, &current_delay_ms, &target_delay_ms, &jitter_buffer_ms,
                          &min_playout_delay_ms, &render_delay_ms)) {
    stats_callback_->OnFrameBufferTimingsUpdated(max_decode_ms, current_delay_ms, target_delay_ms,
                                                 jitter_buffer_ms, min_playout_delay_ms,
                                                 render_delay_ms, frames_.size());
  }
}

void FrameBuffer::UpdateTimingFrameInfo() {
  TRACE_EVENT0("vrtc", "FrameBuffer::UpdateTimingFrameInfo");
  absl::optional<TimingFrameInfo> info = timing_->GetTimingFrameInfo();
  if (info && stats_callback_ != nullptr) stats_callback_->OnTimingFrameInfoUpdated(*info);
}

// Reports the real frames thrown away. It leaves a pending wait and its handler in place.
void FrameBuffer::ClearFramesAndHistory() {
  TRACE_EVENT0("vrtc", "FrameBuffer::ClearFramesAndHistory");
  if (stats_callback_ != nullptr) {
    uint32_t dropped = 0;
    for (const auto& entry : frames_)
      if (entry.second.frame != nullptr) ++dropped;
    if (dropped > 0) stats_callback_->OnDroppedFrames(dropped, kDropPassedOver);
  }
  frames_.clear();
  last_continuous_frame_.reset();
  frames_to_decode_.clear();
  decoded_frames_history_.Clear();
}

// Concatenates the layers' payloads in order into one new buffer kept by the first frame, which
// also records each layer's size. Example: layers of 100 and 300 bytes give a 400-byte buffer. The
// first frame takes the last layer's spatial index and its network and receive-finish times.
std::unique_ptr<EncodedFrame> FrameBuffer::CombineAndDeleteFrames(
    std::vector<std::unique_ptr<EncodedFrame>> frames) const {
  RTC_DCHECK(!frames.empty());
  size_t total_length = 0;
  for (const auto& frame : frames) total_length += frame->size();
  std::unique_ptr<EncodedFrame> first = std::move(frames[0]);
  const EncodedFrame& last = *frames.back();
  auto buffer = EncodedImageBuffer::Create(total_length);
  uint8_t* out = buffer->data();
  first->SetSpatialLayerFrameSize(first->id.spatial_layer, first->size());
  if (first->size() > 0) std::memcpy(out, first->data(), first->size());
  out += first->size();
  for (size_t i = 1; i < frames.size(); ++i) {
    const EncodedFrame& part = *frames[i];
    first->SetSpatialLayerFrameSize(part.id.spatial_layer, part.size());
    if (part.size() > 0) std::memcpy(out, part.data(), part.size());
    out += part.size();
  }
  first->SetSpatialIndex(last.id.spatial_layer);
  first->id.spatial_layer = last.id.spatial_layer;
  first->timing_.network2_timestamp_ms = last.timing_.network2_timestamp_ms;
  first->timing_.receive_finish_ms = last.timing_.receive_finish_ms;
  first->SetEncodedData(buffer);
  return first;
}

}  // namespace video_coding
}  // namespace vrtc
