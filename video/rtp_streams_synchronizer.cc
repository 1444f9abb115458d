/*
 * Pairs a video Syncable with an audio Syncable for lip sync. Once a second, Process feeds both
 * streams' latest capture timestamps, arrival times and sender-report mappings into
 * StreamSynchronization, then applies any changed minimum playout delays to both. Between runs,
 * GetStreamSyncOffsetInMs records where video playout stands. GetSyncInfo and GetAVSyncStats
 * combine that position with the audio playout position into a report, refused once either side is
 * stale. ConfigureSync resets everything tied to the audio partner.
 */
#include "video/rtp_streams_synchronizer.h"

#include "rtc_base/logging.h"
#include "rtc_base/trace_event.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {
namespace {

// TimeUntilNextProcess counts down from the last Process.
constexpr int64_t kSyncIntervalMs = 1000;
// Weight of the past in the smoothed targets of the report.
constexpr int32_t kSmoothingLength = 4;

}  // namespace

constexpr int64_t RtpStreamsSynchronizer::kMaxVideoUpdateAgeMs;
constexpr int64_t RtpStreamsSynchronizer::kMaxAudioPlayAgeMs;

RtpStreamsSynchronizer::RtpStreamsSynchronizer(Syncable* syncable_video)
    : RtpStreamsSynchronizer(syncable_video, nullptr,
                             StreamSynchronization::Settings::FromGlobalConfig()) {}

// last_process_time_ms_ reads clock_, which is set first because it is declared first; reordering
// the members would break this.
RtpStreamsSynchronizer::RtpStreamsSynchronizer(Syncable* syncable_video, Clock* clock,
                                               const StreamSynchronization::Settings& settings)
    : syncable_video_(syncable_video),
      clock_(clock != nullptr ? clock : Clock::SystemInstance()),
      settings_(settings),
      last_process_time_ms_(clock_->NowMs()) {}

RtpStreamsSynchronizer::~RtpStreamsSynchronizer() = default;

void RtpStreamsSynchronizer::ConfigureSync(Syncable* syncable_audio) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Pairing the same partner again keeps the filter and measurements.
  if (syncable_audio == syncable_audio_) return;
  syncable_audio_ = syncable_audio;
  // With a null partner sync_ stays empty, and Process returns before using it.
  sync_.reset();
  // The old partner's RTP-to-NTP mapping says nothing of the new one's clock.
  audio_measurement_ = StreamSynchronization::Measurements();
  if (syncable_audio_ != nullptr) {
    sync_.reset(new StreamSynchronization(syncable_video_->id(), syncable_audio_->id(), settings_));
  }
}

int64_t RtpStreamsSynchronizer::TimeUntilNextProcess() {
  // Right after Process this is 1000; it goes negative when overdue, e.g. -300 at 1300 ms.
  return kSyncIntervalMs - (clock_->NowMs() - last_process_time_ms_);
}

// Copies the latest capture timestamp and arrival time, then adds the sender report to the
// RTP-to-NTP estimator; Process stops for this run when the update returns false.
bool RtpStreamsSynchronizer::UpdateMeasurements(StreamSynchronization::Measurements* measurements,
                                                const Syncable::Info& info) {
  measurements->latest_timestamp = info.latest_received_capture_timestamp;
  measurements->latest_receive_time_ms = info.latest_receive_time_ms;
  bool new_rtcp_sr = false;
  return measurements->rtp_to_ntp.UpdateMeasurements(info.capture_time_ntp_secs,
                                                     info.capture_time_ntp_frac,
                                                     info.capture_time_source_clock, &new_rtcp_sr,
                                                     info.ssrc);
}

void RtpStreamsSynchronizer::Process() {
  // Stamped before any early return, so a run that computes nothing still waits a full interval.
  last_process_time_ms_ = clock_->NowMs();
  std::lock_guard<std::mutex> lock(mutex_);
  if (syncable_audio_ == nullptr) return;

  // Audio is measured first; when it fails, the video measurement is not updated this run.
  const absl::optional<Syncable::Info> audio_info = syncable_audio_->GetInfo();
  if (!audio_info || !UpdateMeasurements(&audio_measurement_, *audio_info)) return;

  // Saved before the update so an unchanged arrival time shows that no new video frame came.
  const int64_t last_video_receive_ms = video_measurement_.latest_receive_time_ms;
  const absl::optional<Syncable::Info> video_info = syncable_video_->GetInfo();
  if (!video_info || !UpdateMeasurements(&video_measurement_, *video_info)) return;
  // Without a new video frame there is nothing new to line up.
  if (last_video_receive_ms == video_measurement_.latest_receive_time_ms) return;

  int relative_delay_ms = 0;
  // Without a relative delay nothing moves, not even the smoothed targets.
  if (!StreamSynchronization::ComputeRelativeDelay(audio_measurement_, video_measurement_,
                                                   &relative_delay_ms)) {
    return;
  }

  TRACE_COUNTER_ID1("vrtc", "SyncCurrentVideoDelay", video_info->ssrc,
                    video_info->current_delay_ms);
  TRACE_COUNTER_ID1("vrtc", "SyncCurrentAudioDelay", audio_info->ssrc,
                    audio_info->current_delay_ms);
  TRACE_COUNTER_ID1("vrtc", "SyncRelativeDelay", video_info->ssrc, relative_delay_ms);

  int target_audio_delay_ms = 0;
  // Audio starts from 0 and video from its current delay; a compute call that keeps them leaves
  // these values. So a tolerated difference pulls the smoothed video target toward the current
  // delay: (3 × 0 + 100) / 4 = 25.
  int target_video_delay_ms = video_info->current_delay_ms;
  // The limited variant sets both delays on every run with a new frame.
  const bool changed =
      sync_->limited()
          ? sync_->ComputeDelaysLimited(relative_delay_ms, audio_info->current_delay_ms,
                                        &target_audio_delay_ms, &target_video_delay_ms)
          : sync_->ComputeDelays(relative_delay_ms, audio_info->current_delay_ms,
                                 &target_audio_delay_ms, &target_video_delay_ms);

  RTC_LOG(LS_VERBOSE) << "[AV_SYNC_DEBUG] audio_current_delay=" << audio_info->current_delay_ms
                      << ", video_current_delay=" << video_info->current_delay_ms
                      << ", trans_diff_ms=" << relative_delay_ms << ", cur_relative_delay_ms="
                      << (int64_t{relative_delay_ms} - audio_info->current_delay_ms +
                          video_info->current_delay_ms)
                      << ", sync_extra_audio_delay_ms=" << target_audio_delay_ms
                      << ", sync_extra_video_delay_ms=" << target_video_delay_ms;

  // Updated on every computed run, changed or not: three quarters old plus one quarter new,
  // truncated. Example: (3 × 0 + 80) / 4 = 20, then (3 × 20 + 0) / 4 = 15.
  smoothed_audio_target_ms_ = static_cast<int32_t>(
      ((kSmoothingLength - 1) * int64_t{smoothed_audio_target_ms_} + target_audio_delay_ms) /
      kSmoothingLength);
  smoothed_video_target_ms_ = static_cast<int32_t>(
      ((kSmoothingLength - 1) * int64_t{smoothed_video_target_ms_} + target_video_delay_ms) /
      kSmoothingLength);

  // Only changed targets reach the streams.
  if (!changed) return;
  RTC_LOG(LS_VERBOSE) << "[AV_SYNC_DEBUG] syncable_audio_->SetMinimumPlayoutDelay("
                      << target_audio_delay_ms << ")"
                      << ", syncable_video_->SetMinimumPlayoutDelay(" << target_video_delay_ms
                      << ")";
  syncable_audio_->SetMinimumPlayoutDelay(target_audio_delay_ms);
  syncable_video_->SetMinimumPlayoutDelay(target_video_delay_ms);
}

bool RtpStreamsSynchronizer::GetStreamSyncOffsetInMs(uint32_t rtp_timestamp,
                                                     int64_t render_time_ms,
                                                     int64_t* stream_offset_ms,
                                                     double* estimated_freq_khz) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (syncable_audio_ == nullptr) return false;

  uint32_t playout_timestamp = 0;
  int64_t playout_time_ms = 0;
  // The audio playout position and the frame's RTP timestamp are each mapped through their own
  // stream's estimator; either one lacking an estimate gives false.
  if (!syncable_audio_->GetPlayoutTimestamp(&playout_timestamp, &playout_time_ms)) return false;
  int64_t latest_audio_ntp_ms = 0;
  if (!audio_measurement_.rtp_to_ntp.Estimate(playout_timestamp, &latest_audio_ntp_ms)) {
    return false;
  }
  int64_t latest_video_ntp_ms = 0;
  if (!video_measurement_.rtp_to_ntp.Estimate(rtp_timestamp, &latest_video_ntp_ms)) return false;
  // The NTP time is kept for every frame, but the RTP timestamp and update time only for frames
  // still due.
  last_video_ntp_ms_ = latest_video_ntp_ms;

  const int64_t now_ms = clock_->NowMs();
  // Only a frame still due marks where video playout stands.
  if (now_ms <= render_time_ms) {
    last_video_rtp_timestamp_ = rtp_timestamp;
    last_video_update_ms_ = now_ms;
  }
  *stream_offset_ms = latest_audio_ntp_ms - latest_video_ntp_ms;
  *estimated_freq_khz = video_measurement_.rtp_to_ntp.frequency_khz();
  return true;
}

bool RtpStreamsSynchronizer::GetSyncInfo(SyncInfo* info) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (syncable_audio_ == nullptr) return false;

  uint32_t audio_rtp_timestamp = 0;
  int64_t audio_play_time_ms = 0;
  if (!syncable_audio_->GetPlayoutTimestamp(&audio_rtp_timestamp, &audio_play_time_ms)) {
    return false;
  }
  const int64_t now_ms = clock_->NowMs();
  // With video marked at t, t+600 passes and t+601 is stale; audio played 200 ms ago passes, 201
  // ms is stale. Before any due frame last_video_update_ms_ is 0, so the report is refused.
  if (now_ms - last_video_update_ms_ > kMaxVideoUpdateAgeMs ||
      now_ms - audio_play_time_ms > kMaxAudioPlayAgeMs) {
    return false;
  }
  int64_t audio_ntp_ms = 0;
  if (!audio_measurement_.rtp_to_ntp.Estimate(audio_rtp_timestamp, &audio_ntp_ms)) return false;

  info->audio_ntp_ms = audio_ntp_ms;
  info->video_ntp_ms = last_video_ntp_ms_;
  info->audio_rtp_timestamp = audio_rtp_timestamp;
  info->video_rtp_timestamp = last_video_rtp_timestamp_;
  // Narrowed to 32 bits.
  info->sync_difference_ms = static_cast<int32_t>(audio_ntp_ms - last_video_ntp_ms_);
  info->smoothed_audio_target_ms = smoothed_audio_target_ms_;
  info->smoothed_video_target_ms = smoothed_video_target_ms_;
  return true;
}

// The lock is taken only inside GetSyncInfo; the record is written only when the report is fresh.
bool RtpStreamsSynchronizer::GetAVSyncStats(AVSyncPairStats* stats) {
  SyncInfo info;
  if (!GetSyncInfo(&info)) return false;
  stats->audio_ntp_time_ms = info.audio_ntp_ms;
  stats->video_ntp_time_ms = info.video_ntp_ms;
  stats->audio_rtp_timestamp = info.audio_rtp_timestamp;
  stats->video_rtp_timestamp = info.video_rtp_timestamp;
  stats->sync_difference_ms = info.sync_difference_ms;
  stats->audio_extra_delay_ms = info.smoothed_audio_target_ms;
  stats->video_extra_delay_ms = info.smoothed_video_target_ms;
  return true;
}

void RtpStreamsSynchronizer::ResetAudioMinimumPlayoutDelay() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the audio stream is told; the filter and smoothed targets stay, so a later changed run
  // sets a delay again.
  if (syncable_audio_ != nullptr) syncable_audio_->SetMinimumPlayoutDelay(0);
}

}  // namespace vrtc
