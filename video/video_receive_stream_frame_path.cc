// The frame path of the video receive stream: complete frames into the frame
// buffer, the decode loop on "DecodingQueue", decoded pictures to the
// renderer, and the statistics the stream adds to its proxy's.
#include <algorithm>
#include <string>
#include <utility>

#include "api/task_queue/to_queued_task.h"
#include "api/video/recordable_encoded_frame.h"
#include "common_video/vp8/vp8_header_parser.h"
#include "media/base/first_frame_callback.h"
#include "rtc_base/first_frame_reporter.h"
#include "rtc_base/logging.h"
#include "rtc_base/ptp_timer.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/trace_event.h"
#include "call/flexfec_receive_stream.h"
#include "video/internal/video_receive_stream_rules.h"
#include "video/video_receive_stream.h"

namespace vrtc {
namespace internal {

namespace rules = video_receive_stream_internal;

namespace {

// What a recorder gets of a frame before decoding: the frame's own buffer
// (shared, not copied) and the figures it needs to write it.
class VrtcRecordableEncodedFrame : public RecordableEncodedFrame {
 public:
  // Every figure is read from the frame here, once, so the object stays usable after the frame is
  // gone. The encoded width and height are cast from the frame's size fields to int.
  explicit VrtcRecordableEncodedFrame(const video_coding::EncodedFrame& frame)
      : buffer_(frame.GetEncodedData()),
        render_time_ms_(frame.RenderTimeMs()),
        codec_(frame.codec_type()),
        is_key_frame_(frame.is_keyframe()),
        resolution_{static_cast<int>(frame._encodedWidth), static_cast<int>(frame._encodedHeight)},
        color_space_(frame.ColorSpaceInfo()) {}

  // Returning the scoped_refptr adds a reference, so a recorder that keeps it holds the encoded
  // bytes beyond the life of this object.
  rtc::scoped_refptr<const EncodedImageBufferInterface> encoded_buffer() const override {
    return buffer_;
  }
  absl::optional<ColorSpace> color_space() const override { return color_space_; }
  VideoCodecType codec() const override { return codec_; }
  bool is_key_frame() const override { return is_key_frame_; }
  Resolution resolution() const override { return resolution_; }
  // The render time is stored in milliseconds and turned into a Timestamp on each call.
  Timestamp render_time() const override { return Timestamp::Millis(render_time_ms_); }

 private:
  // All fields are const and set only by the constructor, so every accessor returns the same value
  // for the object's whole life.
  const rtc::scoped_refptr<const EncodedImageBufferInterface> buffer_;
  const int64_t render_time_ms_;
  const VideoCodecType codec_;
  const bool is_key_frame_;
  const Resolution resolution_;
  const absl::optional<ColorSpace> color_space_;
};

}  // namespace

// Takes each frame whose packets have all arrived. It may first empty the frame buffer after a
// long silence, then adopts any playout-delay bounds the frame carries, inserts the frame, and
// tells the RTP receiver how far the continuous run of frames now reaches.
void VideoReceiveStream::OnCompleteFrame(std::unique_ptr<video_coding::EncodedFrame> frame) {
  const int64_t now_ms = clock_->NowMs();
  // In the unit tests, a gap of 600000 ms since the previous complete frame keeps the buffer, and
  // a gap of 600001 ms empties it before this frame goes in.
  if (rules::FrameGapClearsBuffer(last_complete_frame_time_ms_.load(), now_ms)) {
    frame_buffer_->Clear();
  }
  // The time is stored only after the check, so the gap is always measured from the previous
  // complete frame and not from this one.
  last_complete_frame_time_ms_ = now_ms;

  const PlayoutDelay& playout_delay = frame->playout_delay_;
  // Only bounds of zero or more are taken. A negative bound leaves the stream's previous
  // frame-level value in place. Each accepted bound is written under playout_delay_lock_, and
  // UpdatePlayoutDelays then recombines the delays under that same lock.
  if (playout_delay.min_ms >= 0) {
    std::lock_guard<std::mutex> lock(playout_delay_lock_);
    frame_minimum_playout_delay_ms_ = playout_delay.min_ms;
    UpdatePlayoutDelays();
  }
  if (playout_delay.max_ms >= 0) {
    std::lock_guard<std::mutex> lock(playout_delay_lock_);
    frame_maximum_playout_delay_ms_ = playout_delay.max_ms;
    UpdatePlayoutDelays();
  }
  // The frame is moved into the buffer here and must not be touched afterwards. A result of -1 is
  // taken as nothing to report; any other value is passed on as the last continuous picture id.
  const int64_t last_continuous_pid = frame_buffer_->InsertFrame(std::move(frame));
  if (last_continuous_pid != -1) rtp_video_stream_receiver_->FrameContinuous(last_continuous_pid);
}

// Asks the frame buffer for the next decodable frame, within a wait that rules::DecodeWaitMs
// derives from the screen, smooth-render and key-frame settings. Each answer, a frame or a
// timeout, is handled in a task on the decode queue, and that task calls this method again. One
// call therefore keeps the decode loop running until decoder_stopped_ is seen.
void VideoReceiveStream::StartNextDecode() {
  TRACE_EVENT0("vrtc", "VideoReceiveStream::StartNextDecode");
  const int64_t wait_ms =
      rules::DecodeWaitMs(is_screen_, smooth_render_time_, smooth_render_max_wait_ms_,
                          keyframe_required_, max_wait_for_keyframe_ms_, max_wait_for_frame_ms_);
  frame_buffer_->NextFrame(
      wait_ms, keyframe_required_, decode_queue_->Get(),
      [this](std::unique_ptr<video_coding::EncodedFrame> frame,
             video_coding::FrameBuffer::ReturnReason /*reason*/) {
        // The buffer calls with its lock held: continue in a task of our own.
        decode_queue_->PostTask(ToQueuedTask([this, frame = std::move(frame)]() mutable {
          // Once decoder_stopped_ is set, the task returns before calling StartNextDecode, so the
          // loop ends with no further waits on the buffer.
          if (decoder_stopped_) return;
          // A null frame means the wait ran out with nothing decodable, which is handled as a
          // timeout.
          if (frame) {
            HandleEncodedFrame(std::move(frame));
          } else {
            HandleFrameBufferTimeout();
          }
          // This re-arms the wait only after the frame or timeout is fully handled, so at most one
          // request to the buffer is outstanding from this loop.
          StartNextDecode();
        }));
      });
}

// True only when a key-frame packet has been seen and it arrived less than
// max_wait_for_keyframe_ms_ ago. With a wait of 200 ms and the packet at 1000, a call at 1150
// gives true and one at 1200 gives false. With no key-frame packet seen yet, the result is false.
bool VideoReceiveStream::KeyFramePacketRecently(int64_t now_ms) {
  const absl::optional<int64_t> last_keyframe_packet_ms =
      rtp_video_stream_receiver_->packet_buffer()->LastReceivedKeyframePacketMs();
  return last_keyframe_packet_ms &&
         now_ms - *last_keyframe_packet_ms < max_wait_for_keyframe_ms_;
}

// Runs on the decode queue for each frame the buffer hands out. It reports the first frame before
// decoding once, reads a VP8 QP for the statistics, and handles a pending key-frame request. It
// then decodes, folds the result into the key-frame state, passes the frame to any recorder, and
// records end-to-end delay when the frame carries a PTP stamp.
void VideoReceiveStream::HandleEncodedFrame(std::unique_ptr<video_coding::EncodedFrame> frame) {
  {
    std::lock_guard<std::mutex> lock(first_frame_lock_);
    // The flag is set under first_frame_lock_, so the pre-decode report and callback happen at
    // most once while first-frame callbacks are enabled.
    if (first_frame_callbacks_enabled_ && !first_frame_pre_decode_reported_) {
      first_frame_pre_decode_reported_ = true;
      FirstFrameReporter().ReportVideoFrameDecoded(static_cast<int32_t>(frame->_encodedWidth),
                                                   static_cast<int32_t>(frame->_encodedHeight));
      if (first_frame_callback_ != nullptr) {
        first_frame_callback_->OnVideoFirstFramePreDecode(this, rtc::SteadyClockMillis());
      }
    }
  }
  const int64_t now_ms = clock_->NowMs();
  // The QP stays -1 for codecs other than VP8. After a failed VP8 parse it is set back to -1, so
  // the statistics never see a value left by that failed parse.
  int qp = -1;
  if (frame->codec_type() == kVideoCodecVP8 &&
      !vp8::GetQp(frame->data(), frame->size(), &qp)) {
    RTC_LOG(LS_WARNING) << "Failed to extract QP from VP8 video frame";
    qp = -1;
  }
  stats_proxy_.OnPreDecode(frame->codec_type(), qp);

  // Time spent waiting in the buffer runs from the frame's first packet to now. It is taken only
  // for PTP-stamped frames; for others it is 0, and it is unused because RecordE2eDelay is then
  // skipped.
  const int64_t jitter_buffer_ms =
      frame->ptp_time_stamp_info ? now_ms - frame->FirstPacketReceivedTime() : 0;

  // While a key frame is awaited, a key frame ends the wait. A delta frame re-sends the request
  // only when max_wait_for_keyframe_ms_ has passed since the last request and no key-frame packet
  // came recently. With the request at 5000 and a 200 ms wait, a frame at 5150 does nothing. A
  // frame at 5200 asks again, unless a key-frame packet arrived after 5000.
  if (keyframe_generation_requested_) {
    if (frame->is_keyframe()) {
      keyframe_generation_requested_ = false;
    } else if (now_ms >= last_keyframe_request_ms_ + max_wait_for_keyframe_ms_ &&
               !KeyFramePacketRecently(now_ms)) {
      RequestKeyFrameAt(now_ms);
    }
  }

  // Only the low 16 bits of the picture id are kept; for example, picture id 70000 gives frame_id
  // 4464.
  frame->frame_id = static_cast<uint16_t>(frame->id.picture_id & 0xFFFF);
  const int32_t decode_result = video_receiver_.Decode(frame.get());
  // The key-frame state is copied into a struct and changed by the rule. Only its
  // keyframe_required and frame_decoded fields are copied back to the members.
  rules::KeyFrameState state{keyframe_required_, frame_decoded_, last_keyframe_request_ms_};
  const bool request_key_frame =
      rules::ApplyDecodeResult(decode_result, now_ms, max_wait_for_keyframe_ms_, &state);
  keyframe_required_ = state.keyframe_required;
  frame_decoded_ = state.frame_decoded;
  // The RTP receiver learns of the decoded picture for a plain success (0) and for
  // kDecodeOkRequestKeyframe. Other results leave it uninformed.
  if (decode_result == 0 || decode_result == rules::kDecodeOkRequestKeyframe) {
    rtp_video_stream_receiver_->FrameDecoded(frame->id.picture_id);
  }
  if (request_key_frame) RequestKeyFrameAt(now_ms);

  // The recorder gets the frame after decoding, whatever the decode result was.
  if (recording_callback_) recording_callback_(VrtcRecordableEncodedFrame(*frame));

  // This runs after Decode, so RecordE2eDelay can count decode time from now_ms.
  if (frame->ptp_time_stamp_info) RecordE2eDelay(*frame, now_ms, jitter_buffer_ms);
}

// Decode time is the clock's time since decode_start_ms. The measured delay is the PTP clock's
// time minus the sender's stamp, extended by ExtendTimestamp, and it stays empty when no PTP time
// is available. The new record replaces the previous one under stats_lock_ and is stamped with the
// time. GetStats and GetE2EDelay drop it after kE2eRecordLifetimeMs.
void VideoReceiveStream::RecordE2eDelay(const video_coding::EncodedFrame& frame,
                                        int64_t decode_start_ms, int64_t jitter_buffer_ms) {
  const int64_t decode_ms = clock_->NowMs() - decode_start_ms;
  absl::optional<int64_t> measured_ms;
  rtc::PtpTimer* ptp = rtc::PtpTimer::GetInstance();
  int64_t ptp_now_ms = 0;
  if (ptp->GetPtpTimeMs(&ptp_now_ms)) {
    measured_ms = ptp_now_ms - ptp->ExtendTimestamp(frame.ptp_time_stamp_info->ptp_time_ms);
  }
  E2eDelayInfo info = rules::BuildE2eDelay(*frame.ptp_time_stamp_info, jitter_buffer_ms,
                                           decode_ms, measured_ms);
  std::lock_guard<std::mutex> lock(stats_lock_);
  e2e_delay_ = std::move(info);
  e2e_update_time_ms_ = clock_->NowMs();
}

// Runs when the buffer's wait ended with no frame. With no packet within rules::kInactiveAfterMs,
// the stream is reported inactive and nothing is requested. With a recent key-frame packet, it
// keeps waiting for that frame. Otherwise it asks for a key frame, unless frame encryption is
// required and frames cannot be decrypted yet.
void VideoReceiveStream::HandleFrameBufferTimeout() {
  const int64_t now_ms = clock_->NowMs();
  const absl::optional<int64_t> last_packet_ms =
      rtp_video_stream_receiver_->packet_buffer()->LastReceivedPacketMs();
  const bool stream_is_active =
      last_packet_ms && now_ms - *last_packet_ms < rules::kInactiveAfterMs;
  if (!stream_is_active) {
    stats_proxy_.OnStreamInactive();
    return;
  }
  if (KeyFramePacketRecently(now_ms)) return;
  if (!config_.crypto_options.sframe.require_frame_encryption ||
      rtp_video_stream_receiver_->frames_decryptable()) {
    // The wait chosen here only feeds the log text; the wait actually used comes from
    // StartNextDecode.
    const int64_t wait_ms = keyframe_required_ ? max_wait_for_keyframe_ms_ : max_wait_for_frame_ms_;
    RTC_LOG(LS_WARNING) << "No decodable frame in " << wait_ms << " ms, requesting keyframe.";
    RequestKeyFrameAt(now_ms);
  }
}

// Takes each decoded picture. It logs size changes, reports the first decoded frame once, updates
// the sync offset statistics, and hands the frame to the source tracker, the renderer, the
// statistics and the block counters. It then adds the frame's receive-to-render delay and, with
// quantile adaption, feeds the render-block share back to the frame buffer.
void VideoReceiveStream::OnFrame(const VideoFrame& video_frame) {
  // The last size is updated only when it changes, so each new size is logged once.
  if (video_frame.width() != last_frame_width_ || video_frame.height() != last_frame_height_) {
    RTC_LOG(LS_INFO) << "[VideoFrame] SSRC:" << config_.rtp.remote_ssrc
                     << " PeerID:" << remote_peer_id_.load() << " VideoFrame Size Change : "
                     << last_frame_width_ << " x " << last_frame_height_ << " -> "
                     << video_frame.width() << " x " << video_frame.height();
    last_frame_width_ = video_frame.width();
    last_frame_height_ = video_frame.height();
  }
  {
    std::lock_guard<std::mutex> lock(first_frame_lock_);
    if (first_frame_callbacks_enabled_ && !first_frame_decoded_reported_) {
      first_frame_decoded_reported_ = true;
      const int buffer_type = video_frame.video_frame_buffer()
                                  ? static_cast<int>(video_frame.video_frame_buffer()->type())
                                  : -1;
      FirstFrameReporter().ReportVideoReceiveFrame(video_frame.width(), video_frame.height(),
                                                   buffer_type);
      if (first_frame_callback_ != nullptr) {
        first_frame_callback_->OnVideoFirstFrameDecoded(this, rtc::SteadyClockMillis());
      }
    }
  }
  int64_t sync_offset_ms = 0;
  double estimated_freq_khz = 0;
  // The sync offset is reported only when the synchroniser can compute it for this frame's RTP
  // timestamp.
  if (rtp_stream_sync_.GetStreamSyncOffsetInMs(video_frame.timestamp(),
                                               video_frame.render_time_ms(), &sync_offset_ms,
                                               &estimated_freq_khz)) {
    stats_proxy_.OnSyncOffsetUpdated(sync_offset_ms, estimated_freq_khz);
  }
  source_tracker_.OnFrameDelivered(video_frame.packet_infos());
  if (config_.renderer != nullptr) config_.renderer->OnFrame(video_frame);
  stats_proxy_.OnRenderedFrame(video_frame);

  // The observer hears of the first rendered frame once; the flag is set before observer_lock_ is
  // taken.
  if (!first_frame_rendered_) {
    first_frame_rendered_ = true;
    std::lock_guard<std::mutex> lock(observer_lock_);
    if (frame_decoded_observer_) frame_decoded_observer_->OnFirstFrameDecodedNotice(1);
  }
  render_block_stat_->OnFrameRendered(video_frame.packet_infos());
  if (pre_render_block_stat_) pre_render_block_stat_->OnFrameRendered(video_frame.packet_infos());
  if (threshold_render_block_stat_) {
    threshold_render_block_stat_->OnFrameRendered(video_frame.packet_infos());
  }

  const int64_t now_ms = clock_->NowMs();
  // The delay is counted from the earliest packet receive time in the frame. With no packet infos
  // it stays at now and adds 0. Packets received at 1000 and 1020, rendered at 1100, add 100 to
  // the sum.
  int64_t earliest_receive_ms = now_ms;
  for (const RtpPacketInfo& info : video_frame.packet_infos()) {
    earliest_receive_ms = std::min(earliest_receive_ms, info.receive_time_ms());
  }
  {
    std::lock_guard<std::mutex> lock(stats_lock_);
    ++render_delay_count_;
    render_delay_sum_ms_ += now_ms - earliest_receive_ms;
  }
  // RenderBlockShare gives a percentage, and the buffer takes a fraction: 12.5 becomes 0.125.
  // Nothing is sent while no render time has elapsed.
  if (quantile_adaption_) {
    const absl::optional<float> block = RenderBlockShare();
    if (block) frame_buffer_->UpdateRenderBlockRatio(*block / 100.0f);
  }
}

// Builds on the proxy's statistics, adding the media SSRC's RTP counts and bitrates, the ULPFEC
// count, RTX bitrate, smooth-render figures, average render delay, RTT and a fresh end-to-end
// record. Only a periodic read resets the frame-drop counters, the block statistics and the
// render-delay sums, and takes new pre-render counts. A non-periodic read leaves these to run on.
VideoReceiveStream::Stats VideoReceiveStream::GetStats(bool periodic) {
  Stats stats = stats_proxy_.GetStats();
  if (periodic) stats_proxy_.ResetFrameDropCounters();
  // The total is cleared here and then built from the media bitrate and, when configured, the RTX
  // bitrate.
  stats.total_bitrate_bps = 0;
  StreamStatistician* statistician = rtp_receive_statistics_->GetStatistician(stats.ssrc);
  if (statistician != nullptr) {
    const RtpReceiveStats rtp_stats = statistician->GetStats(periodic);
    stats.cumulative_lost = rtp_stats.packets_lost;
    // Packets of the media SSRC as they arrived; those rebuilt from RTX or
    // FEC are not counted here (the RTX and FEC SSRCs count their own).
    stats.packets_received = rtp_stats.packet_counter.packets;
    stats.total_bytes_received = static_cast<int64_t>(rtp_stats.packet_counter.payload_bytes);
    // Header and padding bytes are summed: two 12-byte headers and 4 bytes of padding give 28.
    stats.header_and_padding_bytes_received =
        static_cast<int64_t>(rtp_stats.packet_counter.header_bytes + rtp_stats.packet_counter.padding_bytes);
    (void)rtp_video_stream_receiver_->TakeRecentMaxJitterMs();
    stats.media_bitrate_bps = static_cast<int>(statistician->BitrateReceived(0, false));
    stats.total_bitrate_bps += stats.media_bitrate_bps;
    int32_t jitter_ms = 0;
    statistician->GetAverageLossAndJitter(&stats.loss_avg, &jitter_ms);
    stats.jitter_avg_ms = jitter_ms;
  }
  stats.ulpfec_packets_received =
      static_cast<uint32_t>(rtp_video_stream_receiver_->UlpfecPacketsReceived());
  if (config_.rtp.rtx_ssrc != 0) {
    StreamStatistician* rtx = rtp_receive_statistics_->GetStatistician(config_.rtp.rtx_ssrc);
    if (rtx != nullptr) {
      stats.rtx_bitrate_bps = static_cast<int>(rtx->BitrateReceived(0, false));
      stats.total_bitrate_bps += stats.rtx_bitrate_bps;
    }
  }
  if (periodic) {
    const RecentRtpQualityCounter::Snapshot quality =
        rtp_video_stream_receiver_->GetRecentRtpQualityStats();
    stats.rtp_expected = static_cast<uint32_t>(quality.expected_packets);
    // The loss ratios are set only when packets were expected, which avoids a division by zero.
    // For example, 200 expected with 10 lost before recovery gives 0.05.
    if (quality.expected_packets > 0) {
      const float expected = static_cast<float>(quality.expected_packets);
      stats.loss_before_recovery = static_cast<float>(quality.lost_before_recovery) / expected;
      stats.loss_after_recovery = static_cast<float>(quality.lost_after_recovery) / expected;
    }
    stats.fec_recover_ratio = static_cast<float>(quality.fec_share());
    stats.rtx_recover_ratio = static_cast<float>(quality.rtx_share());
    uint16_t block_count = 0;
    float loss = 0.0f;
    // With reset set, each periodic read covers only the time since the previous one. The loss
    // figure is read but not put into the stats.
    render_block_stat_->GetStats(&stats.render_duration_ms, &stats.block_duration_ms,
                                 &block_count, &loss, /*reset=*/true);
    stats.block_count = block_count;
    if (threshold_render_block_stat_) {
      uint16_t threshold_blocks = 0;
      threshold_render_block_stat_->GetStats(&stats.render_duration_ex_ms,
                                             &stats.block_duration_ex_ms, &threshold_blocks,
                                             &loss, /*reset=*/true);
      stats.block_threshold_ms = static_cast<uint32_t>(global_config_->VideoBlockReportThreshold);
    }
  }
  // The pre-render queue's counts restart with each take: periodic reads
  // take them, other reads repeat the last ones.
  if (periodic) {
    smooth_render_stats_ =
        incoming_video_stream_ ? incoming_video_stream_->TakeRenderStats() : RenderStats();
  }
  stats.smooth_render_fps = smooth_render_stats_.render_rate_fps;
  stats.smooth_render_cost_ms = static_cast<int>(smooth_render_stats_.average_hold_delay_ms);
  stats.smooth_render_drop_frames = smooth_render_stats_.frames_dropped;
  stats.remote = remote_peer_id_.load();
  const int64_t now_ms = clock_->NowMs();
  std::lock_guard<std::mutex> lock(stats_lock_);
  // This is the integer average of receive-to-render delay: a sum of 300 over 4 frames gives 75.
  // It is 0 when no frame was rendered since the last periodic reset.
  stats.render_delay_ms = render_delay_count_ == 0
                              ? 0
                              : static_cast<int>(render_delay_sum_ms_ / render_delay_count_);
  if (periodic) {
    render_delay_sum_ms_ = 0;
    render_delay_count_ = 0;
  }
  stats.rtt_ms = static_cast<int>(avg_rtt_ms_);
  // A fresh end-to-end record is handed out and logged once, then dropped, so a later read reports
  // only a newer one. A record older than kE2eRecordLifetimeMs is not reported.
  if (e2e_delay_ && now_ms - e2e_update_time_ms_ <= rules::kE2eRecordLifetimeMs) {
    stats.e2e = e2e_delay_;
    RTC_LOG(LS_INFO) << "[PTPTimeStamp] Video Recv E2E:" << e2e_delay_->e2e_delay_ms
                     << " Enc:" << e2e_delay_->encode_elapsed_ms
                     << " Pac:" << e2e_delay_->pacing_elapsed_ms
                     << " Jb:" << e2e_delay_->jitter_buffer_elapsed_ms
                     << " Dec:" << e2e_delay_->decode_elapsed_ms;
    e2e_delay_.reset();
    e2e_update_time_ms_ = 0;
  }
  return stats;
}

// Unlike GetStats, this leaves the record in place, so repeated calls within its lifetime return
// the same record.
absl::optional<E2eDelayInfo> VideoReceiveStream::GetE2EDelay() const {
  std::lock_guard<std::mutex> lock(stats_lock_);
  if (!e2e_delay_ || clock_->NowMs() - e2e_update_time_ms_ > rules::kE2eRecordLifetimeMs) {
    return absl::nullopt;
  }
  return e2e_delay_;
}

void VideoReceiveStream::SetStatsLabel(const std::string& label) {
  std::lock_guard<std::mutex> lock(stats_lock_);
  stats_label_ = label;
}

// Gives the percentage of render time spent blocked, read without resetting the counters that
// GetStats resets. The result is empty when no time has elapsed and 0 when no block was counted.
// For example, 150 ms blocked out of 1000 ms gives 15.
absl::optional<float> VideoReceiveStream::RenderBlockShare() const {
  uint32_t elapsed_ms = 0;
  uint32_t blocked_ms = 0;
  uint16_t block_count = 0;
  float loss = 0.0f;
  render_block_stat_->GetStats(&elapsed_ms, &blocked_ms, &block_count, &loss, /*reset=*/false);
  if (elapsed_ms == 0) return absl::nullopt;
  if (block_count == 0) return 0.0f;
  return static_cast<float>(blocked_ms) * 100.0f / static_cast<float>(elapsed_ms);
}

// Returns 0 both when no render time has elapsed and when nothing blocked; callers cannot tell
// these cases apart.
float VideoReceiveStream::BlockRatio() const {
  return RenderBlockShare().value_or(0.0f);
}

// Sums the FEC, RTX and media bitrates over window_ms and optionally returns rules::RedRatio of
// the three through red_ratio, which may be null. RTX counts only when an RTX SSRC is configured.
uint32_t VideoReceiveStream::GetReceivedBitrate(int64_t window_ms, double* red_ratio,
                                                bool use_max) const {
  uint32_t fec_bps = 0;
  // The RQ stream is preferred; the RS stream is read only when no RQ stream is set. Both are read
  // as peak rates, whatever use_max says.
  if (RQfecReceiveStream* rq = rq_fec_stream_.load()) {
    fec_bps = rq->GetBitrateInWindow(window_ms, /*peak=*/true);
  } else if (RSfecReceiveStream* rs = rs_fec_stream_.load()) {
    fec_bps = rs->GetBitrateInWindow(window_ms, /*peak=*/true);
  }
  uint32_t rtx_bps = 0;
  if (config_.rtp.rtx_ssrc != 0) {
    if (StreamStatistician* rtx = rtp_receive_statistics_->GetStatistician(config_.rtp.rtx_ssrc)) {
      rtx_bps = rtx->BitrateReceivedInWindow(window_ms, use_max);
    }
  }
  uint32_t media_bps = 0;
  if (StreamStatistician* media =
          rtp_receive_statistics_->GetStatistician(config_.rtp.remote_ssrc)) {
    media_bps = media->BitrateReceivedInWindow(window_ms, use_max);
  }
  const uint32_t total = fec_bps + rtx_bps + media_bps;
  const double ratio = rules::RedRatio(fec_bps, rtx_bps, media_bps);
  if (red_ratio != nullptr) *red_ratio = ratio;
  RTC_LOG(LS_VERBOSE) << "[MAS][MAS_STAT]["
                      << (use_max ? "recent_max_receving_bitrate" : "recent_avg_receving_bitrate")
                      << "] window size: " << window_ms
                      << " | video ssrc: " << config_.rtp.remote_ssrc
                      << ", is screen: " << (is_screen_ ? "true" : "false")
                      << ", total_received_bitrate: " << total
                      << ", media_received_bitrate: " << media_bps
                      << ", rtx_received_bitrate: " << rtx_bps
                      << ", fec_received_bitrate: " << fec_bps << ", red_ratio: " << ratio;
  return total;
}

}  // namespace internal
}  // namespace vrtc
