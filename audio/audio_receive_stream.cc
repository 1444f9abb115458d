/*
 * Runs the receive side of one remote audio SSRC. The constructor builds a receive channel with
 * this object as its observer and routes media, FEC and RTX packets to it through the receiver
 * controller; ConfigureStream pushes NACK and decoder settings. Start posts self-rescheduling
 * messages on the calling thread, which OnMessage turns into averages, NACK timeouts,
 * jitter-buffer updates and periodic reports; Stop and the destructor clear them. The mixer pulls
 * audio through GetAudioFrameWithInfo, which records stalls, pull timing, packet delay and
 * end-to-end samples under stats_mutex_. GetStats and the text helpers read channel statistics and
 * drain those accumulators; peer id, last packet time and producer registration are atomics
 * written from packet callbacks.
 */
#include "audio/audio_receive_stream.h"

#include <stdio.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>

#include "api/audio/audio_frame.h"
#include "audio/audio_state.h"
#include "call/rtp_stream_receiver_controller_interface.h"
#include "call/rtx_receive_stream.h"
#include "modules/rtp_rtcp/include/receive_statistics.h"
#include "modules/rtp_rtcp/source/audio_fec_receiver.h"
#include "modules/rtp_rtcp/source/source_tracker.h"
#include "rtc_base/logging.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/ptp_timer.h"
#include "rtc_base/thread.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {
namespace internal {
namespace {

// Repost delays for the periodic messages, looked up by DelayOf each time a message is posted.
constexpr int64_t kAveragesIntervalMs = 1000;
constexpr int64_t kNetworkInfoIntervalMs = 500;
constexpr int64_t kRecentQualityIntervalMs = 1000;
constexpr int64_t kNetworkStatsIntervalMs = 2000;
// GetStats writes its per-period log lines only when the last packet arrived within this many ms.
constexpr int64_t kRecentPacketMs = 15000;
// A producer-registration time this far behind the server clock is a
// start-up stall of its own.
constexpr int64_t kRegistrationSlackMs = 200;
// The playout modes of the jitter buffer that are neither speech nor comfort
// noise but are not stalls either.
constexpr int kOtherPlayoutSpeechType = 6;

// Unknown ids give -1. OnMessage's default case returns before reposting, so only the five listed
// ids are rescheduled from there.
int64_t DelayOf(uint32_t id) {
  switch (id) {
    case AudioReceiveStream::kMsgAverages:
      return kAveragesIntervalMs;
    case AudioReceiveStream::kMsgTimeoutNack:
      return AudioReceiveStream::kTimeoutNackMs;
    case AudioReceiveStream::kMsgNetworkInfo:
      return kNetworkInfoIntervalMs;
    case AudioReceiveStream::kMsgRecentQuality:
      return kRecentQualityIntervalMs;
    case AudioReceiveStream::kMsgNetworkStats:
      return kNetworkStatsIntervalMs;
    default:
      return -1;
  }
}

// Builds the one-line configuration log. sync_group appears only when non-empty, and each decoder
// is written as payload type, then "->", then its format.
std::string ConfigText(const vrtc::AudioReceiveStream::Config& config) {
  std::string text = "{rtp: {remote_ssrc: " + std::to_string(config.rtp.remote_ssrc) +
                     ", remote_rtx_ssrc: " + std::to_string(config.rtp.rtx_ssrc) +
                     ", remote_fec_ssrc: " + std::to_string(config.rtp.fec_ssrc) +
                     ", local_ssrc: " + std::to_string(config.rtp.local_ssrc) +
                     ", transport_cc: " + (config.rtp.transport_cc ? "on" : "off") +
                     ", nack: " + config.rtp.nack.ToString() + ", extensions: [";
  // Extensions are comma-separated, with no separator before the first one.
  for (size_t i = 0; i < config.rtp.extensions.size(); ++i) {
    if (i > 0) text += ", ";
    text += config.rtp.extensions[i].ToString();
  }
  text += "]}, rtcp_send_transport: ";
  text += config.rtcp_send_transport != nullptr ? "(Transport)" : "null";
  text += ", media_transport_config: " + config.media_transport_config.DebugString();
  if (!config.sync_group.empty()) text += ", sync_group: " + config.sync_group;
  for (const auto& decoder : config.decoder_map) {
    text += ", " + std::to_string(decoder.first) + "->" + decoder.second.ToString();
  }
  return text + "}";
}

// Every speech type other than normal speech, comfort noise and kOtherPlayoutSpeechType counts as
// a stall. The result feeds the blocked flag in GetAudioFrameWithInfo.
bool IsStallSpeechType(int speech_type) {
  return speech_type != AudioFrame::kNormalSpeech && speech_type != AudioFrame::kCNG &&
         speech_type != kOtherPlayoutSpeechType;
}

// The recovery record as the QoE trace prints it.
std::string RecoveryStatsText(const RtpRecoveryStats& r) {
  // Called from GetStats only when expected_packets is non-zero. The four bitrate fields hold what
  // GetStats filled in, or the channel's values when no media rate was measured.
  std::ostringstream text;
  text << "Expected:" << r.expected_packets << " rtpLossBeforeRecover:" << r.loss_before_recovery
       << " rtpLossAfterRecover:" << r.loss_after_recovery << " rtxEffectiveRatio:" << r.rtx_effect_ratio
       << " rtxRecoverRatio:" << r.rtx_recover_ratio << " fecEffectiveRatio:" << r.fec_effect_ratio
       << " fecRecoverRatio:" << r.fec_recover_ratio << " rtxRedRatio:" << r.rtx_red_ratio
       << " fecRedRatio:" << r.fec_red_ratio << " total_bitrate_bps:" << r.total_bitrate_bps
       << " media_bitrate_bps:" << r.media_bitrate_bps << " rtx_bitrate_bps:" << r.rtx_bitrate_bps
       << " fec_bitrate_bps:" << r.fec_bitrate_bps;
  return text.str();
}

}  // namespace

// Environment is move-only here, so the constructor can take it by value and move out the jitter
// buffer, audio state and dump path.
AudioReceiveStream::Environment::Environment() = default;
AudioReceiveStream::Environment::Environment(Environment&&) = default;
AudioReceiveStream::Environment& AudioReceiveStream::Environment::operator=(Environment&&) =
    default;
AudioReceiveStream::Environment::~Environment() = default;

AudioReceiveStream::AudioReceiveStream(Environment environment, const Config& config)
    : clock_(environment.clock),
      global_config_(environment.global_config),
      remote_ssrc_(config.rtp.remote_ssrc),
      audio_state_(std::move(environment.audio_state)),
      receiver_controller_(environment.receiver_controller),
      monitor_(environment.monitor),
      sync_process_thread_(environment.sync_process_thread),
      time_out_nack_enabled_(global().AudioTimeOutSendNack),
      render_block_stat_(environment.block_stat_clock) {
  // The channel gets this stream as observer and jitter-buffer size reporter, so it calls back
  // into this object. The destructor detaches it with ResetAudioReceiveObserver before tearing
  // down.
  voe::ChannelReceiveConfig channel_config;
  channel_config.clock = clock_;
  channel_config.rtcp_send_transport = config.rtcp_send_transport;
  channel_config.local_ssrc = config.rtp.local_ssrc;
  channel_config.remote_ssrc = config.rtp.remote_ssrc;
  channel_config.jitter_buffer = std::move(environment.jitter_buffer);
  channel_config.observer = this;
  channel_config.jb_size_reporter = this;
  channel_config.global_config = global_config_;
  channel_config.first_frame_callback = config.first_frame_callback;
  channel_config.dump_base_path = std::move(environment.dump_base_path);
  channel_ = voe::CreateChannelReceive(std::move(channel_config));
  // Lets tasks posted to the sync thread reach the stream until the destructor nulls this pointer
  // under the guard's mutex.
  task_guard_->stream = this;
  source_tracker_ = std::make_unique<SourceTracker>(clock_);
  RTC_LOG(LS_INFO) << "AudioReceiveStream: " << config.rtp.remote_ssrc;
  // A threshold of 0 leaves render_block_stat_ with its own setting.
  if (global().AudioFrameBlockThreshold != 0) {
    render_block_stat_.set_block_threshold_ms(global().AudioFrameBlockThreshold);
  }

  // With a media transport, no congestion-control objects and no RTP receivers are registered, so
  // packets do not reach the channel through the controller.
  if (environment.packet_router != nullptr && !config.media_transport_config.media_transport) {
    channel_->RegisterReceiverCongestionControlObjects(environment.packet_router);
  }
  if (receiver_controller_ != nullptr && !config.media_transport_config.media_transport) {
    media_stream_receiver_ =
        receiver_controller_->CreateReceiver(config.rtp.remote_ssrc, channel_.get());
    // A fec_ssrc of 0 means no FEC. Otherwise the channel taps its media packets into
    // fec_receiver_, and the FEC receiver's burst-loss reports go back out through the forwarder.
    if (config.rtp.fec_ssrc != 0) {
      burst_report_forwarder_ = std::make_unique<BurstReportForwarder>(channel_.get());
      fec_receiver_ = std::make_unique<AudioFECReceiver>(
          environment.recovered_packet_receiver, config.rtp.fec_ssrc, config.rtp.remote_ssrc,
          burst_report_forwarder_.get(), channel_->GetReceiveStatistics());
      channel_->SetRtpPacketTap(fec_receiver_.get());
      fec_stream_receiver_ =
          receiver_controller_->CreateReceiver(config.rtp.fec_ssrc, fec_receiver_.get());
    }
    // RTX needs both an SSRC and at least one payload-type mapping. Repaired packets are fed to
    // the channel through rtx_receive_stream_.
    if (config.rtp.rtx_ssrc != 0 && !config.rtx_associated_payload_types.empty()) {
      ReceiveStatistics* statistics = channel_->GetReceiveStatistics();
      statistics->EnableRetransmitDetection(config.rtp.remote_ssrc, false);
      rtx_receive_stream_ = std::make_unique<RtxReceiveStream>(
          channel_.get(), config.rtx_associated_payload_types, config.rtp.remote_ssrc,
          /*is_audio=*/true, statistics);
      rtx_stream_receiver_ =
          receiver_controller_->CreateReceiver(config.rtp.rtx_ssrc, rtx_receive_stream_.get());
      // Only the first payload-type pair of the map is logged.
      const auto& first = *config.rtx_associated_payload_types.begin();
      RTC_LOG(LS_INFO) << "[AudioRTX] Create AudioRtxReceiveStream Rtx:" << config.rtp.rtx_ssrc
                       << ":" << first.first << " Audio:" << config.rtp.remote_ssrc << ":"
                       << first.second;
    }
  }

  // first=true makes ConfigureStream apply NACK and codecs even when they equal the
  // default-constructed config_.
  ConfigureStream(config, /*first=*/true);

  // These switches are read once. Start and OnMessage use the stored copies, so later changes to
  // the global config do not affect this stream.
  recent_quality_feedback_ = global().EnableRecentAudioQualityFeedback;
  sample_block_threshold_ms_ = global().AudioFrameSampleBlockThread;
  report_network_stats_ = global().EnableAudioReportNetworkStats;
  network_stats_interval_ms_ = ClampNetworkStatsIntervalMs(global().AudioReportNetworkStatsIntervalMs);
}

// Teardown order matters: detach the sync partner and the guard, stop posted work, detach channel
// callbacks, then release receivers before the sinks they point at, and release the channel last.
AudioReceiveStream::~AudioReceiveStream() {
  RTC_LOG(LS_INFO) << "~AudioReceiveStream: " << config_.rtp.remote_ssrc;
  // The AV sync controller must stop asking this stream before any of it goes.
  if (AVSyncAudioStreamObserver* partner = sync_partner_.exchange(nullptr)) {
    partner->OnAudioStreamDestroyed(this);
  }
  {
    std::lock_guard<std::mutex> lock(task_guard_->mutex);
    task_guard_->stream = nullptr;
  }
  Stop();
  // Stop returns early when not playing, so queued messages on the worker thread are cleared here
  // as well.
  if (worker_thread_ != nullptr) worker_thread_->Clear(this);
  channel_->SetRtpPacketTap(nullptr);
  channel_->SetAssociatedSendChannel(nullptr);
  channel_->ResetReceiverCongestionControlObjects();
  // After this no packet re-arms the NACK timer: the channel calls its
  // observer under the lock this takes.
  channel_->ResetAudioReceiveObserver();
  // The timer lives on the delivering thread, which may be dispatching it
  // right now: drop what is queued, then let a running one finish.
  rtc::Thread* nack_thread = nack_thread_.load();
  // The empty Invoke blocks until the delivering thread finishes whatever it is running. It is
  // skipped on that thread itself, where it would only run inline.
  if (nack_thread != nullptr) {
    nack_thread->Clear(this);
    if (!nack_thread->IsCurrent()) nack_thread->Invoke<void>(RTC_FROM_HERE, [] {});
  }
  // Unregister before the sinks the controller points at are released.
  rtx_stream_receiver_.reset();
  fec_stream_receiver_.reset();
  media_stream_receiver_.reset();
  rtx_receive_stream_.reset();
  fec_receiver_.reset();
  burst_report_forwarder_.reset();
  // Released before channel_, because the forwarder and the RTX stream hold raw pointers to the
  // channel.
  source_tracker_.reset();
  channel_.reset();
}

// Falls back to the process-wide instance when the environment supplied no config.
const VexoGlobalConfig& AudioReceiveStream::global() const {
  return global_config_ != nullptr ? *global_config_ : *VexoGlobalConfig::GetInstance();
}

// Pushes only the settings that changed from the stored config_, except on the first call. config_
// is replaced last because the comparisons need the old values.
void AudioReceiveStream::ConfigureStream(const Config& config, bool first) {
  RTC_LOG(LS_INFO) << "AudioReceiveStream::ConfigureStream: " << ConfigText(config);
  const int history_ms = config.rtp.nack.rtp_history_ms;
  if (first || history_ms != config_.rtp.nack.rtp_history_ms) {
    // A history of 0 disables NACK. The second argument is the history divided by 20, so 1000 ms
    // gives 50.
    channel_->SetNACKStatus(history_ms != 0, history_ms / 20);
  }
  if (first || config.decoder_map != config_.decoder_map) {
    channel_->SetReceiveCodecs(config.decoder_map);
  }
  config_ = config;
}

// Unpacks a 64-bit report: the low 32 bits are the SSRC, then the before-recovery and
// after-recovery bytes, then a 16-bit id. For example, 0x000302010000ABCD gives SSRC 0xABCD,
// before 1, after 2 and id 3.
void AudioReceiveStream::BurstReportForwarder::OnBurstLossLengthReport(uint64_t packed_report) {
  rtcp::BurstLossLengthEstimate estimate;
  estimate.media_ssrc = static_cast<uint32_t>(packed_report);
  estimate.burst_loss_length_before_recovery = static_cast<uint8_t>(packed_report >> 32);
  estimate.burst_loss_length_after_recovery = static_cast<uint8_t>(packed_report >> 40);
  estimate.report_id = static_cast<uint16_t>(packed_report >> 48);
  channel_->SendBurstLossLengthEstimate(estimate);
}

void AudioReceiveStream::Reconfigure(const Config& config) { ConfigureStream(config, false); }

// Each post is one-shot, with this object as handler and the id as message id. Repetition comes
// only from OnMessage reposting after handling.
void AudioReceiveStream::PostPeriodic(rtc::Thread* thread, uint32_t id) {
  thread->PostDelayed(RTC_FROM_HERE, static_cast<int>(DelayOf(id)), this, id);
}

// Clear(this) drops leftovers from an earlier Start, so a Stop/Start cycle does not run two copies
// of each timer. With no current thread, playout still starts but no periodic work is scheduled.
void AudioReceiveStream::Start() {
  if (playing_) return;
  rtc::Thread* thread = rtc::Thread::Current();
  if (thread != nullptr) {
    thread->Clear(this);
    worker_thread_ = thread;
    PostPeriodic(thread, kMsgAverages);
    if (recent_quality_feedback_) PostPeriodic(thread, kMsgRecentQuality);
    if (report_network_stats_) PostPeriodic(thread, kMsgNetworkStats);
    if (global().EnableNeteqV2DynamicQuantile) PostPeriodic(thread, kMsgNetworkInfo);
  }
  channel_->StartPlayout();
  playing_ = true;
  // The stream is registered with the audio state only after the channel is playing.
  if (audio_state_) audio_state_->AddReceivingStream(this);
}

// Clearing the worker thread ends every periodic chain, because each message reposts only when it
// is handled. This includes a NACK timer if it was posted on the same thread.
void AudioReceiveStream::Stop() {
  if (!playing_) return;
  if (worker_thread_ != nullptr) worker_thread_->Clear(this);
  channel_->StopPlayout();
  playing_ = false;
  if (audio_state_) audio_state_->RemoveReceivingStream(this);
}

void AudioReceiveStream::OnMessage(rtc::Message* msg) {
  const uint32_t id = msg->message_id;
  switch (id) {
    case kMsgAverages:
      CollectAverages();
      break;
    // Runs only after kTimeoutNackMs without a packet. It then keeps reposting every
    // kTimeoutNackMs until a packet clears and re-arms it.
    case kMsgTimeoutNack:
      channel_->ProcessNack(/*timed_out=*/true);
      break;
    case kMsgNetworkInfo:
      channel_->UpdateJitterBufferNetworkInfo();
      break;
    case kMsgRecentQuality:
      // value3 carries the block ratio converted to uint16_t, so any fraction is dropped.
      if (IsActive() && recent_quality_feedback_) {
        rtcp::RecentRtpQualityStats stats;
        stats.value1 = config_.rtp.remote_ssrc;
        stats.value2 = 0;
        stats.value3 = static_cast<uint16_t>(GetBlockRatio(/*reset=*/false));
        channel_->SendRecentRtpQualityStats(stats);
      }
      break;
    case kMsgNetworkStats:
      // Skipped until a peer id has arrived and while packets are stale, but the message is still
      // reposted.
      if (remote_peer_id_.load() != 0 && IsActive()) ReportNetworkStats();
      break;
    default:
      RTC_LOG(LS_INFO) << "OnMessage: " << config_.rtp.remote_ssrc << " Error Unknow id:" << id;
      return;
  }
  // Reposted on the thread that handled it.
  PostPeriodic(rtc::Thread::Current(), id);
}

// Runs every kAveragesIntervalMs while playing. A fraction_lost of -1 or below, or an RTT or
// jitter under 1, is skipped so that missing values do not drag the averages down.
void AudioReceiveStream::CollectAverages() {
  if (!playing_) return;
  delay_average_.Add(channel_->GetDelayEstimate());
  level_average_.Add(std::abs(channel_->GetOutputLevelDb()));
  const ChannelJitterInfo info = channel_->GetJitterInfo();
  if (info.fraction_lost > -1.0f) loss_average_.Add(info.fraction_lost);
  if (info.rtt_ms >= 1) {
    rtt_average_.Add(static_cast<double>(info.rtt_ms));
    // RTT goes into two averages, so GetStats and ReportNetworkStats each Take from their own.
    rtt_network_average_.Add(static_cast<double>(info.rtt_ms));
  }
  if (info.jitter >= 1) jitter_average_.Add(static_cast<double>(info.jitter));
}

// Each tick keeps the worst jitter record and the largest half RTT, and sends them once
// network_stats_interval_ms_ has passed. The first call sends at once. With a 6000 ms interval and
// 2000 ms ticks, a send at 0 is followed by one at 6000 covering the ticks at 2000, 4000 and 6000.
void AudioReceiveStream::ReportNetworkStats() {
  ReceiveJitterStats record;
  const bool filled = channel_->ComputeJitterStatistics(&record);
  int half_rtt = 0;
  if (rtt_network_average_.count != 0) {
    // An average RTT of 80 ms gives 40.
    half_rtt = static_cast<int>(rtt_network_average_.Take()) / 2;
  }
  max_half_rtt_ms_ = std::max(max_half_rtt_ms_, half_rtt);
  if (filled && record.jitter100 > worst_jitter_record_.jitter100) worst_jitter_record_ = record;
  const int64_t now_ms = clock_->NowMs();
  if (last_network_stats_time_ms_ != 0 &&
      now_ms - last_network_stats_time_ms_ < network_stats_interval_ms_) {
    return;
  }
  std::vector<std::string> fields =
      NetStatsEventFields(stream_id_, remote_peer_id_.load(), worst_jitter_record_,
                          max_half_rtt_ms_);
  PostRtcEvent("netStats", 0, fields);
  last_network_stats_time_ms_ = now_ms;
  // Accumulators restart after each send.
  worst_jitter_record_ = ReceiveJitterStats();
  max_half_rtt_ms_ = 0;
}

// Each call stamps last_csrc_time_ms_, which drives IsActive.
void AudioReceiveStream::OnRecvRtpCsrcs(uint32_t peer_id) {
  last_csrc_time_ms_.store(clock_->NowMs());
  if (time_out_nack_enabled_) {
    // Re-armed on every packet: the timer only fires once packets stop.
    if (rtc::Thread* thread = rtc::Thread::Current()) {
      nack_thread_.store(thread);
      // Clearing before posting moves the deadline forward on every packet. The thread is
      // remembered so the destructor can clear and wait on it.
      thread->Clear(this, kMsgTimeoutNack);
      PostPeriodic(thread, kMsgTimeoutNack);
    }
  }
  // exchange returns the previous id, so the log and the monitor fire on the first id and on each
  // change, not on every packet.
  if (remote_peer_id_.exchange(peer_id) != peer_id) {
    RTC_LOG(LS_WARNING) << "[AVSync] " << remote_ssrc_ << " Recv Audio From Peer "
                        << peer_id;
    if (monitor_ != nullptr) monitor_->OnRecvRtpPacketFromPeer(peer_id, this);
  }
}

// A non-zero first byte means the stream is registered. Otherwise, bytes 1 to 4 hold a big-endian
// 32-bit PTP time, which the timer widens to 64 bits.
void AudioReceiveStream::OnRegisterProducerData(const std::vector<uint8_t>& packet) {
  const bool registered = !packet.empty() && packet[0] != 0;
  is_register_produce_.store(registered);
  int64_t diff = 0;
  int64_t remote = 0;
  int64_t widened = 0;
  int64_t ptp_now = 0;
  rtc::PtpTimer* timer = rtc::PtpTimer::GetInstance();
  if (!registered && packet.size() >= 5 && timer->GetPtpTimeMs(&ptp_now)) {
    remote = (int64_t{packet[1]} << 24) | (int64_t{packet[2]} << 16) | (int64_t{packet[3]} << 8) |
             int64_t{packet[4]};
    widened = timer->ExtendTimestamp(static_cast<uint32_t>(remote));
    // Only a gap beyond the slack is recorded, and the whole gap is recorded. With ptp_now 10500,
    // widened 10250 records 250, while widened 10400 records nothing.
    if (ptp_now > widened + kRegistrationSlackMs) {
      diff = ptp_now - widened;
      std::lock_guard<std::mutex> lock(stats_mutex_);
      render_block_stat_.AddRegistrationDelay(static_cast<uint64_t>(diff));
    }
  }
  RTC_LOG(LS_INFO) << "Audio Receive Stream Register " << (registered ? "With" : "WithOut")
                   << " Producer" << " SSRC:" << remote_ssrc_ << " DiffMs:" << diff
                   << " Data:" << packet.size() << " Remote:" << remote << " " << widened;
}

// A negative delay estimate is reported as 0.
void AudioReceiveStream::GetJitterBufferSize(uint32_t* ssrc, uint32_t* size_ms,
                                             uint32_t* peer_id) {
  *ssrc = remote_ssrc_;
  *size_ms = static_cast<uint32_t>(std::max(0, channel_->GetDelayEstimate()));
  *peer_id = remote_peer_id_.load();
}

// Called by the mixer. It times the channel pull; on error it skips source tracking, stall
// accounting and packet delays, but still counts the pull.
AudioMixer::Source::AudioFrameInfo AudioReceiveStream::GetAudioFrameWithInfo(
    int sample_rate_hz, AudioFrame* audio_frame) {
  const int64_t t0 = clock_->NowMs();
  const voe::ChannelReceiveInterface::AudioFrameInfo result =
      channel_->GetAudioFrameWithInfo(sample_rate_hz, audio_frame);
  const bool ok = result != voe::ChannelReceiveInterface::kError;
  if (ok) source_tracker_->OnFrameDelivered(audio_frame->packet_infos_);
  const int64_t t1 = clock_->NowMs();
  {
    // A frame counts as blocked only when it stalls while a producer is registered and packets are
    // recent.
    const bool blocked = ok && IsStallSpeechType(audio_frame->speech_type_) &&
                         is_register_produce_.load() && IsActive();
    std::lock_guard<std::mutex> lock(stats_mutex_);
    if (ok) render_block_stat_.OnAudioFrame(blocked, audio_frame->packet_infos_);
    // The first pull after GetStats resets the counters starts a new interval window.
    if (pull_count_ == 0) first_pull_time_ms_ = t0;
    ++pull_count_;
    pull_duration_total_ms_ += t1 - t0;
  }
  if (ok) {
    for (const RtpPacketInfo& info : audio_frame->packet_infos_) {
      {
        // The lock is taken per packet and released before AddE2eSample, which takes stats_mutex_
        // itself.
        std::lock_guard<std::mutex> lock(stats_mutex_);
        ++packet_delay_count_;
        packet_delay_total_ms_ += t1 - info.receive_time_ms();
      }
      AddE2eSample(info, t1);
    }
  }
  switch (result) {
    case voe::ChannelReceiveInterface::kNormal:
      // Any channel result other than normal or muted maps to kError.
      return AudioFrameInfo::kNormal;
    case voe::ChannelReceiveInterface::kMuted:
      return AudioFrameInfo::kMuted;
    default:
      return AudioFrameInfo::kError;
  }
}

// The side information the receive channel attaches to a packet carrying the
// PTP time-stamp extension: value0 is the low 32 bits of the server capture
// time in ms (0: none), bytes are the encode and pacing times and the six
// servers' times, value1 the decode time.
void AudioReceiveStream::AddE2eSample(const RtpPacketInfo& info, int64_t t1_ms) {
  // Packets without side info, or with value0 of 0, add no sample.
  if (!info.side_info() || info.side_info()->value0 == 0) return;
  const RtpPacketSideInfo& side = *info.side_info();
  E2eDelayInfo sample;
  sample.encode_elapsed_ms = side.bytes[0];
  sample.pacing_elapsed_ms = side.bytes[1];
  for (int i = 2; i < 8; ++i) sample.server_elapsed_ms.push_back(side.bytes[i]);
  sample.jitter_buffer_elapsed_ms = t1_ms - info.receive_time_ms();
  sample.decode_elapsed_ms = side.value1;
  // The sum of the stages is compared with the measured PTP gap, and the larger value wins. For
  // example, encode 5, pacing 3, servers 12, jitter buffer 40 and decode 2 give 62; a measured 70
  // gives 70. The result is capped at kMaxE2eMs.
  int64_t e2e = sample.encode_elapsed_ms + sample.pacing_elapsed_ms +
                sample.jitter_buffer_elapsed_ms + sample.decode_elapsed_ms;
  for (int64_t server : sample.server_elapsed_ms) e2e += server;
  rtc::PtpTimer* timer = rtc::PtpTimer::GetInstance();
  int64_t ptp_now = 0;
  if (timer->GetPtpTimeMs(&ptp_now)) {
    const int64_t measured =
        std::max<int64_t>(0, ptp_now - timer->ExtendTimestamp(static_cast<uint32_t>(side.value0)));
    e2e = std::max(e2e, measured);
  }
  sample.e2e_delay_ms = std::min(e2e, E2eDelaySamples::kMaxE2eMs);
  const int64_t now_ms = clock_->NowMs();
  std::lock_guard<std::mutex> lock(stats_mutex_);
  e2e_samples_.Add(sample, now_ms);
}

int AudioReceiveStream::PreferredSampleRate() const { return channel_->PreferredSampleRate(); }

// Reads render and block time through render_block_stat_, resetting only when reset is true, and
// corrects them by the average pull interval. 1000 ms with 100 pulls gives 10.
float AudioReceiveStream::GetBlockRatio(bool reset) {
  std::lock_guard<std::mutex> lock(stats_mutex_);
  uint32_t render_ms = 0;
  uint32_t block_ms = 0;
  uint16_t count = 0;
  std::string text;
  uint32_t registration_ms = 0;
  float loss = 0;
  render_block_stat_.GetStats(&render_ms, &block_ms, &count, &text, &registration_ms, &loss,
                              reset);
  int64_t average_pull_interval = 0;
  if (pull_count_ != 0) {
    average_pull_interval =
        (clock_->NowMs() - first_pull_time_ms_) / static_cast<int64_t>(pull_count_);
  }
  return AdjustBlockForPullInterval(render_ms, block_ms, average_pull_interval).ratio;
}

// True for kActiveAfterCsrcMs after the last packet seen by OnRecvRtpCsrcs.
bool AudioReceiveStream::IsActive() const {
  return clock_->NowMs() < last_csrc_time_ms_.load() + kActiveAfterCsrcMs;
}

// Packs the level in dB into the upper 32 bits as a two's-complement int32, so -30 becomes
// 0xFFFFFFE2. The lower 32 bits hold the peer id, or 0 when inactive or when low-level detection
// suppresses it.
int64_t AudioReceiveStream::GetAudioLevelInfo() {
  const int level = channel_->GetOutputLevelDb();
  const bool active = IsActive();
  const bool low = channel_->IsOutputLevelLow();
  const uint32_t peer = remote_peer_id_.load();
  if (active && peer != 0) {
    RTC_LOG(LS_INFO) << "[AudioLevel] Peer:" << peer << " DBLevel:" << level << " :Active "
                     << (low ? "LowLevelActive" : "NormalLevelActive");
  }
  const bool report_peer = active && !(low && global().EnableAudioLowLevelDetect);
  const uint64_t upper = static_cast<uint64_t>(static_cast<uint32_t>(level)) << 32;
  return static_cast<int64_t>(upper | (report_peer ? peer : 0u));
}

// Reads the average without consuming samples, unlike TakeAverage in GetStats.
E2eDelayInfo AudioReceiveStream::GetE2EDelay() const {
  std::lock_guard<std::mutex> lock(stats_mutex_);
  return e2e_samples_.Average(clock_->NowMs());
}

void AudioReceiveStream::SetStreamId(const std::string& stream_id) { stream_id_ = stream_id; }

void AudioReceiveStream::SetSink(AudioSinkInterface* sink) { channel_->SetSink(sink); }

void AudioReceiveStream::SetGain(float gain) { channel_->SetChannelOutputVolumeScaling(gain); }

bool AudioReceiveStream::SetBaseMinimumPlayoutDelayMs(int delay_ms) {
  return channel_->SetBaseMinimumPlayoutDelayMs(delay_ms);
}

int AudioReceiveStream::GetBaseMinimumPlayoutDelayMs() const {
  return channel_->GetBaseMinimumPlayoutDelayMs();
}

std::vector<RtpSource> AudioReceiveStream::GetSources() const {
  return source_tracker_->GetSources();
}

void AudioReceiveStream::SetAssociatedSendChannel(const voe::ChannelSendInterface* channel) {
  channel_->SetAssociatedSendChannel(channel);
}

// With no sync thread, the delay is applied directly on the caller's thread.
void AudioReceiveStream::SetBaseMinimumPlayoutDelayMsFromWorkThread(int delay_ms) {
  if (sync_process_thread_ == nullptr) {
    SetMinimumPlayoutDelay(delay_ms);
    return;
  }
  // The caller can be the delivering thread holding the receive locks; the
  // sync thread's tasks may need them, so waiting here could deadlock. The
  // thread runs its tasks in order, so a later delay still lands last.
  sync_process_thread_->PostTask(RTC_FROM_HERE, [guard = task_guard_, delay_ms] {
    std::lock_guard<std::mutex> lock(guard->mutex);
    if (guard->stream != nullptr) guard->stream->SetMinimumPlayoutDelay(delay_ms);
  });
}

absl::optional<Syncable::Info> AudioReceiveStream::GetInfo() const {
  absl::optional<ChannelSyncInfo> channel_info = channel_->GetSyncInfo();
  // No sync info yet from the channel means the stream cannot be synchronised.
  if (!channel_info) return absl::nullopt;
  Syncable::Info info;
  info.latest_receive_time_ms = channel_info->latest_receive_time_ms;
  info.latest_received_capture_timestamp = channel_info->latest_received_capture_timestamp;
  info.capture_time_ntp_secs = channel_info->capture_time_ntp_secs;
  info.capture_time_ntp_frac = channel_info->capture_time_ntp_frac;
  info.capture_time_source_clock = channel_info->capture_time_source_clock;
  info.current_delay_ms = channel_->GetDelayEstimate();
  info.ssrc = id();
  return info;
}

bool AudioReceiveStream::GetPlayoutTimestamp(uint32_t* rtp_timestamp, int64_t* time_ms) const {
  return channel_->GetPlayoutRtpTimestamp(rtp_timestamp, time_ms);
}

void AudioReceiveStream::SetMinimumPlayoutDelay(int delay_ms) {
  // Delays of 500 ms or more are logged at info level, smaller ones only verbosely.
  if (delay_ms < 500) {
    RTC_LOG(LS_VERBOSE) << "SetMinimumPlayoutDelay " << delay_ms
                        << " peer:" << remote_peer_id_.load();
  } else {
    RTC_LOG(LS_INFO) << "SetMinimumPlayoutDelay " << delay_ms << " peer:" << remote_peer_id_.load();
  }
  channel_->SetMinimumPlayoutDelay(delay_ms);
}

// Sums media, RTX and FEC rates over window_ms. An SSRC of 0 or one with no statistician
// contributes 0. Unlike GetStats, it does not move the statistician's window.
uint32_t AudioReceiveStream::GetReceivedBitrate(int64_t window_ms, bool peak) {
  if (!channel_) return 0;
  ReceiveStatistics* statistics = channel_->GetReceiveStatistics();
  auto rate_of = [&](uint32_t ssrc) -> uint32_t {
    if (ssrc == 0) return 0;
    StreamStatistician* statistician = statistics->GetStatistician(ssrc);
    return statistician == nullptr ? 0 : statistician->BitrateReceivedInWindow(window_ms, peak);
  };
  const uint32_t media = rate_of(config_.rtp.remote_ssrc);
  const uint32_t rtx = rate_of(config_.rtp.rtx_ssrc);
  const uint32_t fec = rate_of(config_.rtp.fec_ssrc);
  const uint32_t total = media + rtx + fec;
  if (total != 0) {
    RTC_LOG(LS_VERBOSE) << "[MAS][MAS_STAT][MAS_AUDIO] audio ssrc: " << config_.rtp.remote_ssrc
                        << ", total_received_bitrate: " << total
                        << ", media_received_bitrate: " << media
                        << ", rtx_received_bitrate: " << rtx << ", fec_received_bitrate: " << fec;
  }
  return total;
}

// Order is expand, speech expand, accelerate, then preemptive, as last stored by GetStats. It is
// empty before the first GetStats.
std::vector<float> AudioReceiveStream::expand_rates() const { return expand_rates_; }

std::string AudioReceiveStream::DecodingStatisticsText() const {
  const voe::DecodingCallStats d = channel_->GetDecodingCallStatistics();
  char buffer[320];
  // Output longer than the 320-byte buffer is truncated by snprintf.
  snprintf(buffer, sizeof(buffer),
           " calls_to_silence_generator: %d calls_to_neteq: %d decoded_normal: %d"
           " decoded_neteq_plc: %d decoded_codec_plc: %d decoded_cng: %d decoded_plc_cng: %d"
           " decoded_muted_output: %d",
           d.calls_to_silence_generator, d.calls_to_neteq, d.decoded_normal, d.decoded_neteq_plc,
           d.decoded_codec_plc, d.decoded_cng, d.decoded_plc_cng, d.decoded_muted_output);
  return buffer;
}

// Values are printed as raw integers, so the Q14 rates are not scaled. An expand rate of 1638
// prints as 1638, where GetStats gives about 0.1.
std::string AudioReceiveStream::NetworkStatisticsText() const {
  const voe::ChannelNetworkStatistics s = channel_->GetNetworkStatistics();
  const NetEqNetworkStatistics& n = s.network;
  const NetEqLifetimeStatistics& l = s.lifetime;
  const std::pair<const char*, int64_t> fields[] = {
      {"currentBufferSize", static_cast<int64_t>(n.current_buffer_size_ms)},
      {"preferredBufferSize", static_cast<int64_t>(n.preferred_buffer_size_ms)},
      {"jitterPeaksFound", static_cast<int64_t>(n.jitter_peaks_found)},
      {"totalSamplesReceived", static_cast<int64_t>(l.total_samples_received)},
      {"concealedSamples", static_cast<int64_t>(l.concealed_samples)},
      {"silentConcealedSamples", static_cast<int64_t>(l.silent_concealed_samples)},
      {"concealmentEvents", static_cast<int64_t>(l.concealment_events)},
      {"jitterBufferDelayMs", static_cast<int64_t>(l.jitter_buffer_delay_ms)},
      {"jitterBufferEmittedCount", static_cast<int64_t>(l.jitter_buffer_emitted_count)},
      {"insertedSamplesForDeceleration", static_cast<int64_t>(l.inserted_samples_for_deceleration)},
      {"removedSamplesForAcceleration", static_cast<int64_t>(l.removed_samples_for_acceleration)},
      {"neteqVersion", static_cast<int64_t>(l.neteq_version)},
      {"fecPacketsReceived", static_cast<int64_t>(l.fec_packets_received)},
      {"fecPacketsDiscarded", static_cast<int64_t>(l.fec_packets_discarded)},
      {"inbandfecPacketsReceived", static_cast<int64_t>(l.inbandfec_packets_received)},
      {"inbandfecPacketsDiscarded", static_cast<int64_t>(l.inbandfec_packets_discarded)},
      {"dredPacketsReceived", static_cast<int64_t>(l.dred_packets_received)},
      {"dredPacketsDiscarded", static_cast<int64_t>(l.dred_packets_discarded)},
      {"currentPacketLossRate", static_cast<int64_t>(n.packet_loss_rate)},
      {"currentExpandRate", static_cast<int64_t>(n.expand_rate)},
      {"currentSpeechExpandRate", static_cast<int64_t>(n.speech_expand_rate)},
      {"currentPreemptiveRate", static_cast<int64_t>(n.preemptive_rate)},
      {"currentAccelerateRate", static_cast<int64_t>(n.accelerate_rate)},
      {"currentSecondaryDecodedRate", static_cast<int64_t>(n.secondary_decoded_rate)},
      {"currentSecondaryDiscardedRate", static_cast<int64_t>(n.secondary_discarded_rate)},
      {"currentSecondaryInbandFecDecodedRate", static_cast<int64_t>(n.secondary_inbandfec_decoded_rate)},
      {"currentSecondaryInbandFecDiscardedRate", static_cast<int64_t>(n.secondary_inbandfec_discarded_rate)},
      {"currentSecondaryDredDecodedRate", static_cast<int64_t>(n.secondary_dred_decoded_rate)},
      {"currentSecondaryDredDiscardedRate", static_cast<int64_t>(n.secondary_dred_discarded_rate)},
      {"meanWaitingTimeMs", static_cast<int64_t>(n.mean_waiting_time_ms)},
      {"medianWaitingTimeMs", static_cast<int64_t>(n.median_waiting_time_ms)},
      {"minWaitingTimeMs", static_cast<int64_t>(n.min_waiting_time_ms)},
      {"maxWaitingTimeMs", static_cast<int64_t>(n.max_waiting_time_ms)},
      {"addedSamples", static_cast<int64_t>(n.added_zero_samples)},
      {"packetBufferFlushes", static_cast<int64_t>(s.packet_buffer_flushes)},
      {"delayedPacketOutageSamples", static_cast<int64_t>(l.delayed_packet_outage_samples)},
      {"relativePacketArrivalDelayMs", static_cast<int64_t>(l.relative_packet_arrival_delay_ms)},
      {"interruptionCount", static_cast<int64_t>(l.interruption_count)},
      {"totalInterruptionDurationMs", static_cast<int64_t>(l.total_interruption_duration_ms)},
  };
  std::string text;
  for (const auto& field : fields) {
    text += " ";
    text += field.first;
    text += ": " + std::to_string(field.second);
  }
  return text;
}

// Reads the pull averages without resetting them. Only GetStats clears the pull counters.
std::string AudioReceiveStream::QoeString() const {
  int64_t average_interval = 0;
  int64_t average_use = 0;
  {
    std::lock_guard<std::mutex> lock(stats_mutex_);
    if (pull_count_ != 0) {
      const int64_t pulls = static_cast<int64_t>(pull_count_);
      average_interval = (clock_->NowMs() - first_pull_time_ms_) / pulls;
      average_use = pull_duration_total_ms_ / pulls;
    }
  }
  return "AudioReceive: SSRC:" + std::to_string(config_.rtp.remote_ssrc) +
         " PeerId:" + std::to_string(remote_peer_id_.load()) +
         " NetStat:" + NetworkStatisticsText() + " DecodeStat:" + DecodingStatisticsText() +
         " AvgRenderSample:" + std::to_string(average_interval) +
         "ms AvgGetAudioUse:" + std::to_string(average_use) + "ms";
}

AudioReceiveStream::Stats AudioReceiveStream::GetStats(bool log_and_reset) {
  Stats stats;
  const uint32_t ssrc = config_.rtp.remote_ssrc;
  stats.remote_ssrc = ssrc;
  const CallReceiveStatistics rtcp = channel_->GetRTCPStatistics();
  stats.payload_bytes_received = rtcp.payload_bytes_received;
  stats.header_and_padding_bytes_received = rtcp.header_and_padding_bytes_received;
  stats.packets_received = rtcp.packets_received;
  // A negative cumulative loss is reported as 0.
  stats.packets_lost = static_cast<uint32_t>(std::max(0, rtcp.cumulative_lost));
  stats.fraction_lost = rtcp.fraction_lost;
  stats.capture_start_ntp_time_ms = rtcp.capture_start_ntp_time_ms;
  stats.last_packet_received_timestamp_ms = rtcp.last_packet_received_time_ms;
  stats.last_packet_received_to_now_ms = rtcp.time_since_last_packet_ms;
  stats.max_packet_received_interval_ms = rtcp.max_packet_gap_ms;
  stats.recovery = rtcp.recovery;

  const int64_t now_ms = clock_->NowMs();
  // The rate window follows the statistics period; the first call has no
  // period yet, and a window beyond the kept history would be refused and
  // leave the old one in place.
  const int64_t elapsed = last_stats_time_ms_ < 0 ? 0 : now_ms - last_stats_time_ms_;
  last_stats_time_ms_ = now_ms;
  // Per-stream recovery bitrates are computed only when FEC or RTX is configured.
  if (fec_receiver_ || rtx_receive_stream_) {
    ReceiveStatistics* statistics = channel_->GetReceiveStatistics();
    auto rate_of = [&](uint32_t stream_ssrc) -> uint32_t {
      // The first call has an elapsed time of 0 and yields 0 for every stream. The media rate is
      // then 0, and the channel's own recovery bitrates stay.
      if (elapsed == 0 || stream_ssrc == 0) return 0;
      StreamStatistician* statistician = statistics->GetStatistician(stream_ssrc);
      if (statistician == nullptr) return 0;
      // When called every 2000 ms, the window is 2000 ms, clamped to 1..kMaxRateWindowMs.
      return statistician->BitrateReceived(std::clamp<int64_t>(elapsed, 1, kMaxRateWindowMs),
                                           /*set_window=*/true);
    };
    const uint32_t media = rate_of(ssrc);
    if (media != 0) {
      const uint32_t rtx = rtx_receive_stream_ ? rate_of(config_.rtp.rtx_ssrc) : 0;
      const uint32_t fec = fec_receiver_ ? rate_of(config_.rtp.fec_ssrc) : 0;
      stats.recovery.rtx_bitrate_bps = static_cast<int32_t>(rtx);
      stats.recovery.fec_bitrate_bps = static_cast<int32_t>(fec);
      stats.recovery.media_bitrate_bps = static_cast<int32_t>(media);
      stats.recovery.total_bitrate_bps =
          static_cast<int32_t>(std::min<uint64_t>(uint64_t{media} + rtx + fec, INT32_MAX));
      // Ratios are relative to the media rate, which is non-zero here. Media 32000 with RTX 8000
      // gives 0.25.
      stats.recovery.rtx_red_ratio = static_cast<float>(rtx) / static_cast<float>(media);
      stats.recovery.fec_red_ratio = static_cast<float>(fec) / static_cast<float>(media);
    }
  }

  stats.delay_estimate_ms = static_cast<uint32_t>(std::max(0, channel_->GetDelayEstimate()));
  stats.audio_level = channel_->GetSpeechOutputLevelFullRange();
  stats.total_output_energy = channel_->GetTotalOutputEnergy();
  stats.total_output_duration = channel_->GetTotalOutputDuration();

  const voe::ChannelNetworkStatistics jb = channel_->GetNetworkStatistics();
  // Jitter-buffer rates are Q14 fixed point, where 16384 means 1.0, so 1638 becomes about 0.1.
  constexpr float kQ14 = 1.0f / 16384.0f;
  stats.current_buffer_size_ms = jb.network.current_buffer_size_ms;
  stats.preferred_buffer_size_ms = jb.network.preferred_buffer_size_ms;
  stats.jitter_peaks_found = jb.network.jitter_peaks_found;
  stats.total_samples_received = jb.lifetime.total_samples_received;
  stats.concealed_samples = jb.lifetime.concealed_samples;
  stats.silent_concealed_samples = jb.lifetime.silent_concealed_samples;
  stats.concealment_events = jb.lifetime.concealment_events;
  stats.jitter_buffer_delay_seconds = static_cast<double>(jb.lifetime.jitter_buffer_delay_ms) / 1000.0;
  stats.jitter_buffer_emitted_count = jb.lifetime.jitter_buffer_emitted_count;
  stats.inserted_samples_for_deceleration = jb.lifetime.inserted_samples_for_deceleration;
  stats.removed_samples_for_acceleration = jb.lifetime.removed_samples_for_acceleration;
  stats.neteq_version = jb.lifetime.neteq_version;
  stats.fec_packets_received = jb.lifetime.fec_packets_received;
  stats.fec_packets_discarded = jb.lifetime.fec_packets_discarded;
  stats.inbandfec_packets_received = jb.lifetime.inbandfec_packets_received;
  stats.inbandfec_packets_discarded = jb.lifetime.inbandfec_packets_discarded;
  stats.dred_packets_received = jb.lifetime.dred_packets_received;
  stats.dred_packets_discarded = jb.lifetime.dred_packets_discarded;
  stats.packet_loss_rate = jb.network.packet_loss_rate * kQ14;
  stats.expand_rate = jb.network.expand_rate * kQ14;
  stats.speech_expand_rate = jb.network.speech_expand_rate * kQ14;
  stats.preemptive_expand_rate = jb.network.preemptive_rate * kQ14;
  stats.accelerate_rate = jb.network.accelerate_rate * kQ14;
  stats.secondary_decoded_rate = jb.network.secondary_decoded_rate * kQ14;
  stats.secondary_discarded_rate = jb.network.secondary_discarded_rate * kQ14;
  stats.secondary_inbandfec_decoded_rate = jb.network.secondary_inbandfec_decoded_rate * kQ14;
  stats.secondary_inbandfec_discarded_rate = jb.network.secondary_inbandfec_discarded_rate * kQ14;
  stats.secondary_dred_decoded_rate = jb.network.secondary_dred_decoded_rate * kQ14;
  stats.secondary_dred_discarded_rate = jb.network.secondary_dred_discarded_rate * kQ14;
  stats.jitter_buffer_flushes = jb.packet_buffer_flushes;
  stats.delayed_packet_outage_samples = jb.lifetime.delayed_packet_outage_samples;
  stats.relative_packet_arrival_delay_seconds =
      static_cast<double>(jb.lifetime.relative_packet_arrival_delay_ms) / 1000.0;
  stats.interruption_count = jb.lifetime.interruption_count;
  stats.total_interruption_duration_ms = jb.lifetime.total_interruption_duration_ms;
  expand_rates_ = {stats.expand_rate, stats.speech_expand_rate, stats.accelerate_rate,
                   stats.preemptive_expand_rate};

  const voe::DecodingCallStats decoding = channel_->GetDecodingCallStatistics();
  stats.decoding_calls_to_silence_generator = decoding.calls_to_silence_generator;
  stats.decoding_calls_to_neteq = decoding.calls_to_neteq;
  stats.decoding_normal = decoding.decoded_normal;
  stats.decoding_plc = decoding.decoded_neteq_plc;
  stats.decoding_codec_plc = decoding.decoded_codec_plc;
  stats.decoding_cng = decoding.decoded_cng;
  stats.decoding_plc_cng = decoding.decoded_plc_cng;
  stats.decoding_muted_output = decoding.decoded_muted_output;
  const uint32_t peer = remote_peer_id_.load();
  stats.remotePeerId = peer;
  stats.fec_type = config_.rtp.fec_ssrc != 0 ? "rsfec" : "nofec";
  stats.is_register_produce = is_register_produce_.load();

  {
    std::lock_guard<std::mutex> lock(stats_mutex_);
    // The packet-delay average is drained on every call, whether or not log_and_reset is set.
    stats.packet_delay_avg_ms =
        packet_delay_count_ == 0
            ? 0
            : static_cast<int32_t>(packet_delay_total_ms_ / static_cast<int64_t>(packet_delay_count_));
    packet_delay_count_ = 0;
    packet_delay_total_ms_ = 0;
    // Block statistics are read and reset only when log_and_reset is set.
    if (log_and_reset) {
      uint32_t registration_ms = 0;
      render_block_stat_.GetStats(&stats.render_duration_ms, &stats.block_duration_ms,
                                  &stats.block_count, &stats.audio_frame_block_info,
                                  &registration_ms, &stats.render_rtp_loss, /*reset=*/true);
      stats.block_revised_ms = registration_ms;
      // If the stream rendered for less time than has passed since its last packet, the block
      // figures are dropped. For example, render 2000 ms with 5000 ms since the last packet zeroes
      // them.
      if (stats.last_packet_received_to_now_ms &&
          stats.render_duration_ms < *stats.last_packet_received_to_now_ms) {
        stats.block_duration_ms = 0;
        stats.block_count = 0;
        stats.audio_frame_block_info = "00000";
      }
    }
    // TakeAverage consumes the stored samples, so each period reports only its own.
    absl::optional<E2eDelayInfo> e2e = e2e_samples_.TakeAverage(now_ms);
    if (e2e) {
      RTC_LOG(LS_INFO) << "[PTPTimeStamp] Audio Recv E2E:" << e2e->e2e_delay_ms
                       << " Enc:" << e2e->encode_elapsed_ms << " Pac:" << e2e->pacing_elapsed_ms
                       << " Jb:" << e2e->jitter_buffer_elapsed_ms
                       << " Dec:" << e2e->decode_elapsed_ms;
      stats.E2E = e2e;
    }
    if (pull_count_ != 0) {
      const int64_t pulls = static_cast<int64_t>(pull_count_);
      stats.avg_audio_sample_interval = (now_ms - first_pull_time_ms_) / pulls;
      stats.avg_get_audio_use = pull_duration_total_ms_ / pulls;
    }
    // Pull counters restart on every call.
    pull_count_ = 0;
    first_pull_time_ms_ = 0;
    pull_duration_total_ms_ = 0;
    const int64_t interval = stats.avg_audio_sample_interval;
    // When the average pull interval exceeds the threshold, the late share of render time is added
    // as blocked, capped at render. Threshold 20, interval 40, render 2000 and block 100 give 100
    // + 2000*20/40 = 1100.
    if (interval > sample_block_threshold_ms_) {
      const int64_t render = stats.render_duration_ms;
      stats.block_duration_ms = static_cast<uint32_t>(std::min<int64_t>(
          render, stats.block_duration_ms + render * (interval - sample_block_threshold_ms_) / interval));
    }
  }

  const absl::optional<std::pair<int, SdpAudioFormat>> codec = channel_->GetReceiveCodec();
  // Without a receive codec, the call returns here. The averages are not taken and the logs are
  // skipped.
  if (!codec) return stats;
  stats.codec_name = codec->second.name;
  stats.codec_payload_type = codec->first;
  stats.jitter_ms = rtcp.jitter_ms;
  stats.jitterAvgMs = static_cast<int32_t>(jitter_average_.Take());
  stats.rttAvgMs = static_cast<int32_t>(rtt_average_.Take());
  stats.lossAvg = static_cast<float>(loss_average_.Take());
  stats.jitterBufferAvgMs = static_cast<int32_t>(delay_average_.Take());
  stats.audioLevelAvgDb = static_cast<int32_t>(level_average_.Take());
  const ChannelJitterInfo jitter_info = channel_->GetJitterInfo();
  // An RTT under 1 ms leaves stats.rtt unset.
  if (jitter_info.rtt_ms >= 1) stats.rtt = static_cast<int32_t>(jitter_info.rtt_ms);
  stats.max_jitter_p95_ms = channel_->TakeMaxJitterP95Ms();

  // An unknown last-packet time counts as recent. Streams silent longer than kRecentPacketMs skip
  // the per-period logs.
  const bool recent = !stats.last_packet_received_to_now_ms ||
                      *stats.last_packet_received_to_now_ms <= kRecentPacketMs;
  if (log_and_reset && recent) {
    // Percent of render time blocked: block 100 of render 2000 gives 5.
    const float ratio = stats.render_duration_ms == 0
                            ? 0.0f
                            : stats.block_duration_ms * 100.0f / stats.render_duration_ms;
    RTC_LOG(LS_INFO) << "[Stat] Audio BlockRatio:" << ratio << " BlockCount:" << stats.block_count
                     << " BlockDuration:" << stats.block_duration_ms
                     << " RenderDuration:" << stats.render_duration_ms << " BlockRatioEx:0"
                     << " BlockInfo:" << stats.audio_frame_block_info
                     << " RevisedMs:" << stats.block_revised_ms
                     << " IsRegisterProduce:" << (stats.is_register_produce ? "1" : "0")
                     << " BDEx:0 RDEx:0 PeerId:" << peer << " SSRC:" << ssrc;
  }
  if (recent) {
    RTC_LOG(LS_INFO) << "[AudioLevel] Audio Output Level:" << stats.audio_level
                     << " JitterBufferMs:" << stats.delay_estimate_ms
                     << " JitterAvgMs:" << stats.jitterAvgMs << " rttAvgMs:" << stats.rttAvgMs
                     << " lossAvg:" << stats.lossAvg
                     << " JitterBufferAvgMs:" << stats.jitterBufferAvgMs
                     << " AudioLevelAvgDb:" << stats.audioLevelAvgDb
                     << " SampleInterval:" << stats.avg_audio_sample_interval
                     << " TotalDropPacketWithOutOrder:" << channel_->too_late_drop_count()
                     << " GetAudioUse:" << stats.avg_get_audio_use << " SSRC:" << ssrc
                     << " PeerId:" << peer;
  }
  // The QoE line is written only when the recovery record expected some packets.
  if (stats.recovery.expected_packets != 0) {
    RTC_LOG(LS_INFO) << "[QOE] Audio Recv PeerId:" << peer << " Ssrc:" << ssrc << " "
                     << RecoveryStatsText(stats.recovery);
  }
  if (recent) {
    RTC_LOG(LS_INFO) << "[AudioRecvStat] SSrc:" << ssrc << " Peer:" << peer
                     << NetworkStatisticsText() << DecodingStatisticsText();
  }
  return stats;
}

}  // namespace internal
}  // namespace vrtc
