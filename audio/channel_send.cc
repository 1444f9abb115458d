/*
 * Sends one outgoing audio stream. Captured 10 ms frames are posted to a dedicated encoder task
 * queue, where they are muted with fade, measured for audio level, stamped with a running RTP
 * timestamp and handed to the audio coding module. That module's transport callback, SendData,
 * optionally encrypts each payload and passes it to an RTP audio sender built on a RtpRtcp module.
 * Frames that are already encoded can enter through SendEncodedData, which advances the same
 * timestamp on the same queue. Network feedback (report-block loss, TWCC loss, RTT, bitrate
 * allocation, burst-loss estimates) flows back through small observer adapters into the current
 * encoder, the retransmission rate limiter and either the FEC sender or an FEC controller.
 * StartSend and StopSend toggle the module and an encoder-queue flag that gates both encoding
 * paths, and the destructor stops sending before draining the queue.
 */
#include "audio/channel_send.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "api/rtp_parameters.h"
#include "api/task_queue/to_queued_task.h"
#include "audio/audio_fec_controller.h"
#include "audio/utility/audio_frame_operations.h"
#include "call/packet_router.h"
#include "call/send_delay_stats.h"
#include "modules/rtp_rtcp/source/audio_fec_sender.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "modules/utility/include/process_thread.h"
#include "rtc_base/checks.h"
#include "rtc_base/event.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/rate_limiter.h"
#include "rtc_base/task_queue.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/clock.h"
#include "system_wrappers/include/field_trial.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace voe {
namespace {

// Bounds of the retransmission rate limiter window; the limiter starts at the maximum and
// ReceivedRTCPPacket clamps the measured RTT into this range.
constexpr int64_t kMaxRetransmissionWindowMs = 1000;
constexpr int64_t kMinRetransmissionWindowMs = 30;
// Packets the RTP/RTCP module keeps for retransmission while registered.
constexpr uint16_t kStoredPacketsForRetransmission = 600;
// The telephone-event level (dBov) of out-of-band events.
constexpr int kTelephoneEventAttenuationdB = 10;

// Read once, in the constructor, so changing the trial later does not switch which loss source
// reaches the encoder.
bool IsTwccPlrForAnaEnabled() {
  // Only the exact value counts; "Enabled-foo" is not this trial's form.
  return FindFieldTrial("UseTwccPlrForAna") == "Enabled";
}

// A non-finite RTT (no estimate) becomes 0; otherwise microseconds are rounded to whole
// milliseconds, half away from zero, e.g. 12500 us gives 12.5 and then 13 ms.
int64_t RoundedRttMs(TimeDelta rtt) {
  if (!rtt.IsFinite()) return 0;
  return static_cast<int64_t>(std::llround(static_cast<double>(rtt.us()) / 1000.0));
}

}  // namespace

// Forwards burst-loss estimates from the RTP/RTCP module to the owning channel; the channel owns
// this adapter, so the back pointer outlives it.
class ChannelSend::BurstLossObserver : public BurstLossEstimateObserver {
 public:
  explicit BurstLossObserver(ChannelSend* owner) : owner_(owner) {}
  void OnBurstLossEstimate(const rtcp::BurstLossLengthEstimate& estimate) override {
    owner_->OnFecBurstLossLength(estimate);
  }

 private:
  ChannelSend* const owner_;
};

// Forwards recent RTP quality statistics from the RTP/RTCP module to the owning channel, which
// owns this adapter.
class ChannelSend::RecentQualityObserver : public RecentRtpQualityObserver {
 public:
  explicit RecentQualityObserver(ChannelSend* owner) : owner_(owner) {}
  void OnRecentRtpQuality(const rtcp::RecentRtpQualityStats& stats) override {
    owner_->OnRemoteRecentRtpQuality(stats);
  }

 private:
  ChannelSend* const owner_;
};

// The pacer and transport-feedback proxies start with no target, so the RtpRtcp module can be
// built before any transport exists. Media sending stays off until StartSend. The FEC sender and
// the burst-loss observer hookup exist only when an FEC SSRC is given.
ChannelSend::ChannelSend(Dependencies deps)
    : crypto_options_(deps.crypto_options),
      send_delay_stats_(deps.send_delay_stats),
      module_process_thread_(deps.module_process_thread),
      use_twcc_plr_for_ana_(IsTwccPlrForAnaEnabled()),
      retransmission_rate_limiter_(std::make_unique<RateLimiter>(deps.clock, kMaxRetransmissionWindowMs)),
      retransmission_window_ms_(kMaxRetransmissionWindowMs),
      rtcp_observer_(std::make_unique<VoERtcpObserver>(
          [this](float loss_rate) { OnReceiverReportLossRate(loss_rate); })),
      burst_loss_observer_(std::make_unique<BurstLossObserver>(this)),
      recent_quality_observer_(std::make_unique<RecentQualityObserver>(this)),
      feedback_observer_proxy_(std::make_unique<TransportFeedbackProxy>()),
      rtp_packet_pacer_proxy_(std::make_unique<RtpPacketSenderProxy>()),
      frame_encryptor_(deps.frame_encryptor) {
  // A missing factory or coding module aborts the process rather than leaving a half-built
  // channel.
  RTC_CHECK(deps.task_queue_factory != nullptr) << "ChannelSend needs a task queue factory";
  encoder_queue_ = std::make_unique<rtc::TaskQueue>(deps.task_queue_factory->CreateTaskQueue(
      "AudioEncoder", TaskQueueFactory::Priority::NORMAL));
  RTC_CHECK(deps.audio_coding != nullptr) << "ChannelSend needs an audio coding module";
  audio_coding_ = std::move(deps.audio_coding);

  // An injected config takes precedence; otherwise the process-wide instance is used.
  const VexoGlobalConfig* global_config =
      deps.global_config != nullptr ? deps.global_config : VexoGlobalConfig::GetInstance();

  RtpRtcp::Configuration configuration;
  configuration.audio = true;
  configuration.clock = deps.rtp_clock != nullptr ? deps.rtp_clock : Clock::SystemInstance();
  configuration.outgoing_transport = deps.rtp_transport;
  configuration.rtt_stats = deps.rtcp_rtt_stats;
  configuration.paced_sender = rtp_packet_pacer_proxy_.get();
  configuration.send_side_delay_observer = this;
  configuration.event_log = deps.rtc_event_log;
  configuration.send_packet_observer = deps.send_delay_stats;
  configuration.retransmission_rate_limiter = retransmission_rate_limiter_.get();
  configuration.rtcp_report_interval_ms = deps.rtcp_report_interval_ms;
  configuration.extmap_allow_mixed = deps.extmap_allow_mixed;
  configuration.local_media_ssrc = deps.ssrc;
  // An SSRC of 0 means no RTX or FEC stream, and then the corresponding configuration fields stay
  // unset.
  if (deps.rtx_ssrc != 0) configuration.rtx_send_ssrc = deps.rtx_ssrc;
  configuration.recent_rtp_quality_observer = recent_quality_observer_.get();
  if (deps.fec_ssrc != 0) {
    configuration.fec_burst_loss_observer = burst_loss_observer_.get();
    configuration.fec_send_ssrc = deps.fec_ssrc;
  }
  configuration.bandwidth_callback = rtcp_observer_.get();
  configuration.transport_feedback_callback = feedback_observer_proxy_.get();
  configuration.overhead_observer = deps.overhead_observer;
  configuration.global_config = global_config;
  rtp_rtcp_ = RtpRtcp::Create(configuration);
  rtp_rtcp_->SetSendingMediaStatus(false);

  std::unique_ptr<AudioFECSender> fec_sender;
  if (deps.fec_ssrc != 0) {
    RTC_LOG(LS_INFO) << "[AudioFEC] Create AudioFECSender:" << deps.fec_ssrc << " -> "
                     << deps.ssrc;
    // Ownership of the FEC sender is handed to the RTP audio sender below; audio_fec_sender_ is
    // only a non-owning pointer to it.
    fec_sender = std::make_unique<AudioFECSender>(kAudioFecPayloadType, deps.fec_ssrc, deps.ssrc,
                                                  deps.feedback_monitor);
    audio_fec_sender_ = fec_sender.get();
  }
  rtp_sender_audio_ = std::make_unique<ChannelRtpAudioSender>(
      configuration.clock, std::move(fec_sender), rtp_rtcp_->RtpSender());

  if (module_process_thread_ != nullptr) {
    module_process_thread_->RegisterModule(rtp_rtcp_.get(), RTC_FROM_HERE);
  }
  rtp_rtcp_->SetRTCPStatus(RtcpMode::kCompound);

  // Chooses between two FEC modes for the lifetime of the channel: controller-driven
  // (SetAudioFecController, OnFecBurstLossLength) or direct updates to the FEC sender.
  audio_allocate_bitrate_ = global_config->EnableAudioAllocateBitrate;
  // Registered last, so encoded data can reach SendData only once rtp_sender_audio_ exists.
  audio_coding_->RegisterTransportCallback(this);
}

ChannelSend::~ChannelSend() {
  // StopSend waits until the encoder queue has cleared its active flag, so tasks still queued do
  // nothing after this point.
  StopSend();
  // The router must not keep a module that is about to go.
  ResetSenderCongestionControlObjects();
  // Detaches the callback so the coding module cannot call SendData on an object being destroyed.
  audio_coding_->RegisterTransportCallback(nullptr);
  if (module_process_thread_ != nullptr) module_process_thread_->DeRegisterModule(rtp_rtcp_.get());
  // Finishes the queued tasks before anything they use goes away.
  encoder_queue_.reset();
}

// Calling it while already sending does nothing. An initial bitrate of -1 keeps the previously
// configured value.
void ChannelSend::StartSend(int initial_bitrate_bps) {
  if (sending_) return;
  sending_ = true;
  if (initial_bitrate_bps != -1) {
    std::lock_guard<std::mutex> lock(bitrate_mutex_);
    configured_bitrate_bps_ = initial_bitrate_bps;
  }
  rtp_rtcp_->SetSendingMediaStatus(true);
  if (rtp_rtcp_->SetSendingStatus(true) != 0) {
    RTC_LOG(LS_ERROR) << "StartSend() RTP/RTCP failed to start sending";
  }
  // Set on the encoder queue, where it is read; frames posted before this task runs are dropped by
  // EncodeOnQueue.
  encoder_queue_->PostTask([this] { encoder_queue_is_active_ = true; });
}

// Blocks the caller until the encoder queue has run the flag-clearing task, so it must not be
// called from that queue, where the wait could never end.
void ChannelSend::StopSend() {
  if (!sending_) return;
  sending_ = false;
  rtc::Event flush;
  encoder_queue_->PostTask([this, &flush] {
    encoder_queue_is_active_ = false;
    flush.Set();
  });
  flush.Wait(rtc::Event::kForever);
  // Sends the RTCP BYE.
  if (rtp_rtcp_->SetSendingStatus(false) != 0) {
    RTC_LOG(LS_ERROR) << "StopSend() RTP/RTCP failed to stop sending";
  }
  rtp_rtcp_->SetSendingMediaStatus(false);
}

// Takes effect on the next frame that EncodeOnQueue processes.
void ChannelSend::SetInputMute(bool muted) {
  std::lock_guard<std::mutex> lock(input_mute_mutex_);
  input_mute_ = muted;
}

void ChannelSend::ProcessAndEncodeAudio(std::unique_ptr<AudioFrame> audio_frame) {
  // Stamped on the capturing thread so EncodeOnQueue can record how long the frame waited in the
  // queue.
  audio_frame->profile_timestamp_ms_ = rtc::MonotonicMillis();
  encoder_queue_->PostTask([this, frame = std::move(audio_frame)]() mutable {
    EncodeOnQueue(std::move(frame));
  });
}

void ChannelSend::EncodeOnQueue(std::unique_ptr<AudioFrame> frame) {
  if (!encoder_queue_is_active_) return;
  // The histogram is looked up once (1 to 10000 ms, 50 buckets); if none is returned, latency is
  // not recorded.
  static MetricsHistogram* const latency_histogram =
      GetCountsHistogram("VRTC.Audio.EncodingTaskQueueLatencyMs", 1, 10000, 50);
  if (latency_histogram != nullptr) {
    latency_histogram->Add(static_cast<int>(rtc::MonotonicMillis() - frame->profile_timestamp_ms_));
  }
  bool is_muted;
  {
    std::lock_guard<std::mutex> lock(input_mute_mutex_);
    is_muted = input_mute_;
  }
  // Passing both the previous and the current mute state lets the transition frames be treated
  // differently from steady muted or unmuted frames.
  AudioFrameOps::MuteWithFade(frame.get(), previous_frame_muted_, is_muted);

  if (include_audio_level_indication_) {
    // Total interleaved samples; the check aborts if they exceed the frame's buffer.
    const size_t length = frame->samples_per_channel_ * frame->num_channels_;
    RTC_CHECK_LE(length, AudioFrame::kMaxDataSizeBytes) << "length <= AudioFrame::kMaxDataSizeBytes";
    // Only a muted frame that follows another muted frame is counted as silence without reading
    // samples; the first muted frame is analysed from its data.
    if (is_muted && previous_frame_muted_) {
      rms_level_.AnalyzeMuted(length);
    } else {
      rms_level_.Analyze(frame->data(), length);
    }
  }
  previous_frame_muted_ = is_muted;

  // The timestamp advances only when the coding module accepts the frame. A 10 ms frame at 48 kHz
  // has 480 samples per channel, so it moves the timestamp by 480.
  frame->timestamp_ = timestamp_;
  if (audio_coding_->Add10MsData(*frame) >= 0) {
    timestamp_ += static_cast<uint32_t>(frame->samples_per_channel_);
  }
}

// Transport callback from the audio coding module, also called from the SendEncodedData task.
// Returns 0 on success and -1 when the frame is dropped.
int32_t ChannelSend::SendData(AudioFrameType frame_type, uint8_t payload_type, uint32_t timestamp,
                              const uint8_t* payload_data, size_t payload_size) {
  if (include_audio_level_indication_) {
    // Average() also starts the next measurement.
    const int level = rms_level_.Average();
    rtp_sender_audio_->SetAudioLevel(level);
    std::lock_guard<std::mutex> lock(audio_level_mutex_);
    last_audio_level_ = level;
  }

  // Holds the ciphertext; payload_data points into it afterwards, so it must outlive the SendAudio
  // call.
  std::vector<uint8_t> encrypted;
  if (payload_size > 0) {
    if (frame_encryptor_) {
      encrypted.resize(frame_encryptor_->GetMaxCiphertextByteSize(rtcmedia::MEDIA_TYPE_AUDIO,
                                                                  payload_size));
      size_t bytes_written = 0;
      const int result = frame_encryptor_->Encrypt(
          rtcmedia::MEDIA_TYPE_AUDIO, rtp_rtcp_->SSRC(), /*additional_data=*/{}, payload_data,
          payload_size, encrypted.data(), encrypted.size(), &bytes_written);
      // A nonzero result, or a reported size larger than the buffer, drops the frame.
      if (result != 0 || bytes_written > encrypted.size()) {
        RTC_LOG(LS_ERROR) << "Channel::SendData() failed to encrypt audio frame, result "
                          << result;
        return -1;
      }
      encrypted.resize(bytes_written);
      payload_data = encrypted.data();
      payload_size = encrypted.size();
    } else if (crypto_options_.sframe.require_frame_encryption) {
      RTC_LOG(LS_ERROR) << "Channel::SendData() frame encryption is required but there is no "
                           "frame encryptor";
      return -1;
    }
  }

  // Lets the module note the frame before packetization; a false return drops it.
  if (!rtp_rtcp_->OnSendingRtpFrame(timestamp, /*capture_time_ms=*/-1, payload_type,
                                    /*force_sender_report=*/false)) {
    return -1;
  }
  // The timestamp is kept relative to zero, and the module's start timestamp is added only here,
  // so captured and injected frames share one offset.
  if (!rtp_sender_audio_->SendAudio(frame_type, payload_type,
                                    timestamp + rtp_rtcp_->StartTimestamp(), payload_data,
                                    payload_size)) {
    RTC_LOG(LS_ERROR) << "ChannelSend::SendData() failed to send data to RTP/RTCP module";
    return -1;
  }
  return 0;
}

// Injects a frame that is already encoded, bypassing the audio coding module. Null or empty data
// is ignored and does not advance the timestamp.
void ChannelSend::SendEncodedData(const uint8_t* data, size_t length,
                                  const AudioEncoder::EncodedInfo& info) {
  if (data == nullptr || length == 0) return;
  // Timestamp ticks of the frame at the 48 kHz RTP clock, for any frame
  // length (2.5 and 5 ms frames included).
  const uint32_t advance =
      info.encoded_sample_rate_hz > 0
          ? static_cast<uint32_t>(static_cast<uint64_t>(info.encoded_samples) * 48000 /
                                  static_cast<uint64_t>(info.encoded_sample_rate_hz))
          : 0;
  const AudioFrameType frame_type = info.speech ? AudioFrameType::kAudioFrameSpeech : AudioFrameType::kAudioFrameCN;
  const uint8_t payload_type = static_cast<uint8_t>(info.payload_type);
  // The running timestamp belongs to the encoder queue (captured frames
  // advance it there too), so it is advanced there.
  encoder_queue_->PostTask([this, advance, frame_type, payload_type,
                            payload = std::vector<uint8_t>(data, data + length)] {
    // Advanced even while inactive, and before sending, so the frame goes out with the already
    // advanced timestamp.
    timestamp_ += advance;
    if (!encoder_queue_is_active_) return;
    SendData(frame_type, payload_type, timestamp_, payload.data(), payload.size());
  });
}

// The encoder must be non-null. Its payload type and rate are registered with the module and the
// audio sender before the encoder is installed, so its first packet finds them in place.
void ChannelSend::SetEncoder(int payload_type, std::unique_ptr<AudioEncoder> encoder) {
  rtp_rtcp_->RegisterSendPayloadFrequency(payload_type, encoder->RtpTimestampRateHz());
  rtp_sender_audio_->RegisterAudioPayload("audio", payload_type, encoder->RtpTimestampRateHz(),
                                          encoder->NumChannels());
  audio_coding_->ModifyEncoder([&encoder](std::unique_ptr<AudioEncoder>* current) {
    *current = std::move(encoder);
  });
}

void ChannelSend::ModifyEncoder(std::function<void(std::unique_ptr<AudioEncoder>*)> modifier) {
  audio_coding_->ModifyEncoder(std::move(modifier));
}

// Runs the function only when an encoder is installed; with none, the call does nothing.
void ChannelSend::CallEncoder(std::function<void(AudioEncoder*)> function) {
  ModifyEncoder([&function](std::unique_ptr<AudioEncoder>* encoder) {
    if (*encoder) function(encoder->get());
  });
}

// The trial flag selects exactly one loss source: report-block loss here or TWCC loss below, never
// both.
void ChannelSend::OnReceiverReportLossRate(float loss_rate) {
  if (use_twcc_plr_for_ana_) return;
  CallEncoder([loss_rate](AudioEncoder* encoder) {
    encoder->OnReceivedUplinkPacketLossFraction(loss_rate);
  });
}

void ChannelSend::OnTwccBasedUplinkPacketLossRate(float packet_loss_rate) {
  if (!use_twcc_plr_for_ana_) return;
  CallEncoder([packet_loss_rate](AudioEncoder* encoder) {
    encoder->OnReceivedUplinkPacketLossFraction(packet_loss_rate);
  });
}

// Recoverable loss is forwarded regardless of the trial flag.
void ChannelSend::OnRecoverableUplinkPacketLossRate(float recoverable_packet_loss_rate) {
  CallEncoder([recoverable_packet_loss_rate](AudioEncoder* encoder) {
    encoder->OnReceivedUplinkRecoverablePacketLossFraction(recoverable_packet_loss_rate);
  });
}

void ChannelSend::OnReceivedRtt(int64_t rtt_ms) {
  // The RTT is narrowed to int for the encoder.
  CallEncoder([rtt_ms](AudioEncoder* encoder) { encoder->OnReceivedRtt(static_cast<int>(rtt_ms)); });
}

void ChannelSend::OnTargetTransferRate(TargetTransferRate rate) {
  // Only the round-trip time of the estimate is used; the rate itself is ignored here.
  OnReceivedRtt(RoundedRttMs(rate.network_estimate.round_trip_time));
}

void ChannelSend::ReceivedRTCPPacket(const uint8_t* data, size_t length) {
  rtp_rtcp_->IncomingRtcpPacket(data, length);
  // A value of 0 means no RTT yet, and then the window and the encoder are left as they are.
  const int64_t rtt = GetRTT();
  if (rtt == 0) return;  // no RTT yet
  // Clamped into 30 to 1000 ms: an RTT of 12 ms gives 30, 250 gives 250 and 4000 gives 1000.
  const int64_t nack_window_ms =
      std::max(kMinRetransmissionWindowMs, std::min(rtt, kMaxRetransmissionWindowMs));
  retransmission_rate_limiter_->SetWindowSize(nack_window_ms);
  retransmission_window_ms_ = nack_window_ms;
  OnReceivedRtt(rtt);
}

// Returns 0 when no report blocks have arrived or the RTT lookup for the first block's sender
// fails.
int64_t ChannelSend::GetRTT() const {
  std::vector<RTCPReportBlock> report_blocks;
  rtp_rtcp_->RemoteRTCPStat(&report_blocks);
  if (report_blocks.empty()) return 0;
  int64_t rtt = 0, avg_rtt = 0, max_rtt = 0, min_rtt = 0;
  // The RTT towards the first reporting peer.
  if (rtp_rtcp_->RTT(report_blocks[0].sender_ssrc, &rtt, &avg_rtt, &min_rtt, &max_rtt) != 0) {
    return 0;
  }
  return rtt;
}

// Bytes and packets sent sum the media and RTX counters, while the retransmission figures come
// only from the media stream's counters.
CallSendStatistics ChannelSend::GetRTCPStatistics() const {
  CallSendStatistics stats;
  stats.rtt_ms = GetRTT();
  StreamDataCounters rtp_stats;
  StreamDataCounters rtx_stats;
  rtp_rtcp_->GetSendStreamDataCounters(&rtp_stats, &rtx_stats);
  stats.bytes_sent = rtp_stats.transmitted.payload_bytes + rtx_stats.transmitted.payload_bytes;
  stats.header_and_padding_bytes_sent =
      rtp_stats.transmitted.padding_bytes + rtp_stats.transmitted.header_bytes +
      rtx_stats.transmitted.padding_bytes + rtx_stats.transmitted.header_bytes;
  stats.retransmitted_bytes_sent = rtp_stats.retransmitted.payload_bytes;
  stats.packets_sent =
      static_cast<int>(rtp_stats.transmitted.packets + rtx_stats.transmitted.packets);
  stats.retransmitted_packets_sent = rtp_stats.retransmitted.packets;
  stats.report_block_datas = rtp_rtcp_->GetLatestReportBlockData();
  return stats;
}

std::vector<RTCPReportBlock> ChannelSend::GetRemoteRTCPReportBlocks() const {
  std::vector<RTCPReportBlock> blocks;
  rtp_rtcp_->RemoteRTCPStat(&blocks);
  return blocks;
}

ANAStats ChannelSend::GetANAStatistics() const { return audio_coding_->GetANAStats(); }

void ChannelSend::SetSendRtpHeaderExtension(bool enable, const std::string& uri, int id) {
  // Deregistering first means a new id replaces the old one, and enable=false leaves the extension
  // removed.
  rtp_rtcp_->DeregisterSendRtpHeaderExtension(uri);
  if (enable) rtp_rtcp_->RegisterRtpHeaderExtension(uri, id);
}

// An extension id of 0 leaves that extension untouched, and an empty rid deregisters the ones with
// nonzero ids.
void ChannelSend::SetRid(const std::string& rid, int extension_id, int repaired_extension_id) {
  if (extension_id != 0) SetSendRtpHeaderExtension(!rid.empty(), RtpExtension::kRidUri, extension_id);
  if (repaired_extension_id != 0) {
    SetSendRtpHeaderExtension(!rid.empty(), RtpExtension::kRepairedRidUri, repaired_extension_id);
  }
  rtp_rtcp_->SetRid(rid);
}

// The MID extension is always registered, and the FEC stream gets the same mid and extension id.
void ChannelSend::SetMid(const std::string& mid, int extension_id) {
  SetSendRtpHeaderExtension(true, RtpExtension::kMidUri, extension_id);
  rtp_rtcp_->SetMid(mid);
  rtp_sender_audio_->SetFecMid(mid, extension_id);
}

void ChannelSend::SetRTCP_CNAME(const std::string& c_name) {
  // Names longer than kMaxCnameLength are truncated; a failure is only logged.
  const std::string cname = c_name.substr(0, kMaxCnameLength);
  if (rtp_rtcp_->SetCNAME(cname.c_str()) != 0) {
    RTC_LOG(LS_WARNING) << "SetRTCP_CNAME() failed to set RTCP CNAME";
  }
}

void ChannelSend::SetExtmapAllowMixed(bool extmap_allow_mixed) {
  rtp_rtcp_->SetExtmapAllowMixed(extmap_allow_mixed);
}

void ChannelSend::SetSendAudioLevelIndicationStatus(bool enable, int id) {
  // The flag gates level analysis in EncodeOnQueue and the level update in SendData.
  include_audio_level_indication_ = enable;
  SetSendRtpHeaderExtension(enable, RtpExtension::kAudioLevelUri, id);
}

void ChannelSend::EnableSendTransportSequenceNumber(int id) {
  SetSendRtpHeaderExtension(true, RtpExtension::kTransportSequenceNumberUri, id);
  // FEC packets carry the transport-wide sequence number under the same id as media packets.
  rtp_sender_audio_->RegisterFecExtension(kRtpExtensionTransportSequenceNumber, id);
}

// Pacer and router must be non-null and no router may be registered yet, or the process aborts;
// the feedback observer may be null. Also keeps up to 600 sent packets for retransmission.
void ChannelSend::RegisterSenderCongestionControlObjects(
    RtpTransportControllerSendInterface* transport, RtcpBandwidthObserver* bandwidth_observer) {
  RtpPacketSender* rtp_packet_pacer = transport->packet_sender();
  TransportFeedbackObserver* transport_feedback_observer = transport->transport_feedback_observer();
  PacketRouter* packet_router = transport->packet_router();
  RTC_CHECK(rtp_packet_pacer != nullptr && packet_router != nullptr && packet_router_ == nullptr)
      << "RegisterSenderCongestionControlObjects";
  rtcp_observer_->SetBandwidthObserver(bandwidth_observer);
  feedback_observer_proxy_->SetTransportFeedbackObserver(transport_feedback_observer);
  rtp_packet_pacer_proxy_->SetPacketPacer(rtp_packet_pacer);
  rtp_rtcp_->SetStorePacketsStatus(true, kStoredPacketsForRetransmission);
  packet_router->AddSendRtpModule(rtp_rtcp_.get(), /*remb_candidate=*/false);
  packet_router_ = packet_router;
}

// Undoes the registration; without a registered router it does nothing, so repeated calls are
// harmless.
void ChannelSend::ResetSenderCongestionControlObjects() {
  if (packet_router_ == nullptr) return;
  rtp_rtcp_->SetStorePacketsStatus(false, kStoredPacketsForRetransmission);
  rtcp_observer_->SetBandwidthObserver(nullptr);
  feedback_observer_proxy_->SetTransportFeedbackObserver(nullptr);
  packet_router_->RemoveSendRtpModule(rtp_rtcp_.get());
  packet_router_ = nullptr;
  rtp_packet_pacer_proxy_->SetPacketPacer(nullptr);
}

void ChannelSend::RegisterCngPayloadType(int payload_type, int payload_frequency) {
  rtp_rtcp_->RegisterSendPayloadFrequency(payload_type, payload_frequency);
  // Comfort noise is registered as a single-channel payload.
  rtp_sender_audio_->RegisterAudioPayload("CN", payload_type, payload_frequency, 1);
}

void ChannelSend::SetSendTelephoneEventPayloadType(int payload_type, int payload_frequency) {
  rtp_rtcp_->RegisterSendPayloadFrequency(payload_type, payload_frequency);
  // Telephone events are registered with 0 channels.
  rtp_sender_audio_->RegisterAudioPayload("telephone-event", payload_type, payload_frequency, 0);
}

// Returns false without sending when the channel is not sending.
bool ChannelSend::SendTelephoneEventOutband(int event, int duration_ms) {
  if (!sending_) return false;
  return rtp_sender_audio_->SendTelephoneEvent(event, duration_ms, kTelephoneEventAttenuationdB);
}

// Stores the target for GetBitrate and forwards the allocation to the encoder.
void ChannelSend::OnBitrateAllocation(const AllocatedRateUpdate& update) {
  {
    std::lock_guard<std::mutex> lock(bitrate_mutex_);
    configured_bitrate_bps_ = static_cast<int>(update.target_bitrate.bps());
  }
  BitrateAllocationUpdate encoder_update;
  encoder_update.target_bitrate = update.target_bitrate;
  encoder_update.bwe_period = update.bwe_period;
  CallEncoder([&encoder_update](AudioEncoder* encoder) {
    encoder->OnReceivedUplinkAllocation(encoder_update);
  });
  // Fifty times the target: retransmissions are capped by the window, not
  // by the media rate.
  retransmission_rate_limiter_->SetMaxRate(
      static_cast<uint32_t>(std::min<int64_t>(update.target_bitrate.bps() * 50, UINT32_MAX)));
  // In controller mode the loss ratio is not pushed to the audio sender.
  if (!audio_allocate_bitrate_) {
    rtp_sender_audio_->UpdatePacketLossRate(static_cast<float>(update.packet_loss_ratio));
  }
}

// In controller mode the estimate goes to the registered controller, and only if it is an
// AudioFecController. Otherwise it is packed into a report for the FEC sender, which exists only
// when an FEC SSRC was configured.
void ChannelSend::OnFecBurstLossLength(const rtcp::BurstLossLengthEstimate& estimate) {
  if (audio_allocate_bitrate_) {
    std::lock_guard<std::mutex> lock(fec_controller_mutex_);
    auto* controller = dynamic_cast<AudioFecController*>(audio_fec_controller_);
    if (controller != nullptr) controller->OnBurstLossLength(estimate);
    return;
  }
  if (audio_fec_sender_ != nullptr) {
    audio_fec_sender_->OnBurstLossLength(PackBurstLossReport(
        estimate.media_ssrc, estimate.burst_loss_length_before_recovery,
        estimate.burst_loss_length_after_recovery, estimate.report_id));
  }
}

// The last target set by StartSend or OnBitrateAllocation.
int ChannelSend::GetBitrate() const {
  std::lock_guard<std::mutex> lock(bitrate_mutex_);
  return configured_bitrate_bps_;
}

int ChannelSend::GetMediaSentBitrate() const {
  return static_cast<int>(rtp_sender_audio_->AudioSendRate());
}

int ChannelSend::GetFecSentBitrate() const {
  return static_cast<int>(rtp_sender_audio_->AudioFecSendRate());
}

int ChannelSend::GetRetransmissionSentBitrate() const {
  // Rate of retransmitted data as reported by the RTP sender, narrowed to int.
  return static_cast<int>(rtp_rtcp_->RtpSender()->NackOverheadRate());
}

int ChannelSend::GetTotalSentBitrate() const {
  return static_cast<int>(rtp_rtcp_->RtpSender()->BitrateSent());
}

// Reading resets the aggregated stats for this SSRC, so each call covers the interval since the
// previous one; on false the outputs are left untouched.
bool ChannelSend::GetSendDelayStats(int* samples, int* min_ms, int* max_ms, int* avg_ms) {
  if (send_delay_stats_ == nullptr) return false;
  AggregatedStats stats;
  if (!send_delay_stats_->GetAndResetStats(rtp_rtcp_->SSRC(), &stats)) return false;
  *samples = static_cast<int>(stats.num_samples);
  *min_ms = stats.min;
  *max_ms = stats.max;
  *avg_ms = stats.average;
  return true;
}

void ChannelSend::SetAudioFecLevel(int level) { rtp_sender_audio_->SetAudioFecLevel(level); }

void ChannelSend::SetAudioFecAllowRetransmission(bool allow) {
  rtp_sender_audio_->SetAllowRetransmissionOfFecPackets(allow);
}

// High loss maps directly onto allowing retransmission of FEC packets.
void ChannelSend::SetFecHighLoss(bool high_loss) { SetAudioFecAllowRetransmission(high_loss); }

// Ignored outside controller mode. Null removes the current controller's sender observer if it
// implements one; a non-null controller is attached as observer only if it implements
// RtpSenderObserver.
void ChannelSend::SetAudioFecController(IAudioFecControllerInterface* controller) {
  std::lock_guard<std::mutex> lock(fec_controller_mutex_);
  if (!audio_allocate_bitrate_) return;
  RTPSender* rtp_sender = rtp_rtcp_->RtpSender();
  if (controller == nullptr) {
    if (auto* previous = dynamic_cast<RtpSenderObserver*>(audio_fec_controller_)) {
      rtp_sender->RemoveRtpSenderObserver(previous);
    }
  } else if (auto* observer = dynamic_cast<RtpSenderObserver*>(controller)) {
    rtp_sender->SetRtpSenderObserver(observer);
  }
  audio_fec_controller_ = controller;
}

void ChannelSend::SetFrameEncryptor(rtc::scoped_refptr<FrameEncryptorInterface> frame_encryptor) {
  // Swapped on the encoder queue so the change is ordered with the encode and send tasks posted
  // there.
  encoder_queue_->PostTask([this, frame_encryptor]() mutable {
    frame_encryptor_ = std::move(frame_encryptor);
  });
}

int ChannelSend::GetSendSideDelayMs() const {
  std::lock_guard<std::mutex> lock(send_side_delay_mutex_);
  return average_send_delay_ms_;
}

// Only the average delay is kept; the other values are ignored.
void ChannelSend::SendSideDelayUpdated(int avg_delay_ms, int /*max_delay_ms*/,
                                       uint64_t /*total_delay_ms*/, uint32_t /*ssrc*/) {
  std::lock_guard<std::mutex> lock(send_side_delay_mutex_);
  average_send_delay_ms_ = avg_delay_ms;
}

// The level last computed by SendData while the level indication was enabled.
int ChannelSend::GetLastAudioLevel() const {
  std::lock_guard<std::mutex> lock(audio_level_mutex_);
  return last_audio_level_;
}

}  // namespace voe
}  // namespace vrtc
