// The periodic reports of the video receive stream: interval averages of
// its statistics, the render-block share fed back to the sender, and the
// "netStats" event with the worst receive jitter of each period.
#include <algorithm>
#include <string>
#include <vector>

#include "call/network_stats_event.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/thread.h"
#include "video/video_receive_stream.h"

namespace vrtc {
namespace internal {
namespace {

// These are the re-post periods of the three periodic messages.
constexpr int kSampleAveragesIntervalMs = 1000;
constexpr int kRecentQualityFeedbackIntervalMs = 1000;
constexpr int kNetworkStatsCheckIntervalMs = 2000;

// Any id other than the first two gets the network-stats period. OnMessage reaches this only for
// kMsgNetworkStats, because it returns on unknown ids before re-posting.
int MessageIntervalMs(uint32_t id) {
  switch (id) {
    case VideoReceiveStream::kMsgSampleAverages:
      return kSampleAveragesIntervalMs;
    case VideoReceiveStream::kMsgRecentQualityFeedback:
      return kRecentQualityFeedbackIntervalMs;
    default:
      return kNetworkStatsCheckIntervalMs;
  }
}

}  // namespace

// This handler's pending messages are cleared first, so a second call restarts the chains rather
// than doubling them. The averages message is always posted; the feedback and network-stats
// messages are posted only when enabled.
void VideoReceiveStream::PostPeriodicMessages() {
  rtc::Thread* thread = rtc::Thread::Current();
  // A caller without a message queue gets no periodic reports.
  if (thread == nullptr) return;
  thread->Clear(this);
  message_thread_ = thread;
  thread->PostDelayed(RTC_FROM_HERE, kSampleAveragesIntervalMs, this, kMsgSampleAverages);
  if (recent_quality_feedback_) {
    thread->PostDelayed(RTC_FROM_HERE, kRecentQualityFeedbackIntervalMs, this,
                        kMsgRecentQualityFeedback);
  }
  if (report_network_stats_) {
    thread->PostDelayed(RTC_FROM_HERE, kNetworkStatsCheckIntervalMs, this, kMsgNetworkStats);
  }
}

// Each handled message re-posts itself with its own period, so each chain runs until this
// handler's messages are cleared.
void VideoReceiveStream::OnMessage(rtc::Message* msg) {
  const uint32_t id = msg->message_id;
  switch (id) {
    case kMsgSampleAverages:
      // Interval averages and loss/jitter samples are taken only while the decoder is running for
      // statistics.
      if (decoder_running_for_stats_) {
        stats_proxy_.SampleIntervalAverages(clock_->NowMs());
        if (StreamStatistician* statistician =
                rtp_receive_statistics_->GetStatistician(config_.rtp.remote_ssrc)) {
          statistician->SampleLossAndJitter();
        }
      }
      break;
    case kMsgRecentQualityFeedback:
      SendRecentQualityFeedback();
      // One pending feedback message at a time.
      rtc::Thread::Current()->Clear(this, kMsgRecentQualityFeedback);
      break;
    case kMsgNetworkStats:
      UpdateNetworkStats();
      break;
    default:
      RTC_LOG(LS_INFO) << "OnMessage: " << config_.rtp.remote_ssrc << " Error Unknow id:" << id;
      return;
  }
  rtc::Thread::Current()->PostDelayed(RTC_FROM_HERE, MessageIntervalMs(id), this, id);
}

void VideoReceiveStream::SendRecentQualityFeedback() {
  // Nothing is sent while feedback is off or while no render time has elapsed.
  if (!recent_quality_feedback_) return;
  const absl::optional<float> block_share = RenderBlockShare();
  if (!block_share) return;
  // The share (whole percent) in bits 48..63, the stream in bits 0..31.
  const uint64_t value = (static_cast<uint64_t>(static_cast<uint16_t>(*block_share)) << 48) |
                         config_.rtp.remote_ssrc;
  rtp_video_stream_receiver_->SendRemoteRecentRtpQualityStats(value);
}

// Runs every 2000 ms. It keeps the period's worst jitter record and largest half RTT: an average
// RTT of 80 gives 40. It raises "netStats" only once network_stats_interval_ms_ has passed since
// the last event, then starts a new period. The unit tests show the interval held between 2000 and
// 10000 ms.
void VideoReceiveStream::UpdateNetworkStats() {
  ReceiveJitterStats record;
  const bool computed = rtp_video_stream_receiver_->UpdateRecentJitterStats(&record);
  std::string label;
  {
    std::lock_guard<std::mutex> lock(stats_lock_);
    max_half_rtt_ms_ = std::max(max_half_rtt_ms_, static_cast<int>(avg_rtt_ms_ / 2));
    label = stats_label_;
  }
  if (computed && record.jitter100 > worst_jitter_record_.jitter100) {
    worst_jitter_record_ = record;
  }
  const int64_t now_ms = clock_->NowMs();
  // The first call always raises the event, because no earlier time is stored.
  if (last_network_stats_ms_ && now_ms - *last_network_stats_ms_ < network_stats_interval_ms_) {
    return;
  }
  std::vector<std::string> fields =
      NetworkStatsEventFields(label, remote_peer_id_.load(), is_screen_ ? "screen" : "video",
                              worst_jitter_record_, max_half_rtt_ms_);
  PostRtcEvent("netStats", 0, fields);
  last_network_stats_ms_ = now_ms;
  worst_jitter_record_ = ReceiveJitterStats();
  max_half_rtt_ms_ = 0;
}

// Gathers the same kind of figures as GetStats, but resets nothing. The statistician is read with
// reset false, and GetE2EDelay leaves the end-to-end record in place.
std::string VideoReceiveStream::StatsTraceText() {
  Stats stats = stats_proxy_.GetStats();
  stats.total_bitrate_bps = 0;
  if (StreamStatistician* statistician = rtp_receive_statistics_->GetStatistician(stats.ssrc)) {
    stats.cumulative_lost = statistician->GetStats(/*reset=*/false).packets_lost;
    stats.media_bitrate_bps = static_cast<int>(statistician->BitrateReceived(0, false));
    stats.total_bitrate_bps += stats.media_bitrate_bps;
  }
  if (config_.rtp.rtx_ssrc != 0) {
    if (StreamStatistician* rtx = rtp_receive_statistics_->GetStatistician(config_.rtp.rtx_ssrc)) {
      stats.rtx_bitrate_bps = static_cast<int>(rtx->BitrateReceived(0, false));
      stats.total_bitrate_bps += stats.rtx_bitrate_bps;
    }
  }
  stats.remote = remote_peer_id_.load();
  const int64_t now_ms = clock_->NowMs();
  {
    std::lock_guard<std::mutex> lock(stats_lock_);
    stats.rtt_ms = static_cast<int>(avg_rtt_ms_);
  }
  stats.e2e = GetE2EDelay();
  return "VideoReceive Stats:" + stats.ToString(now_ms);
}

}  // namespace internal
}  // namespace vrtc
