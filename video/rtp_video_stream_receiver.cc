#include "video/rtp_video_stream_receiver.h"

#include <stdio.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "call/packet_router.h"
#include "common_video/h264/h264_sprop_parameter_sets.h"
#include "media/base/first_frame_callback.h"
#include "modules/rtp_rtcp/include/rtcp_packet_types.h"
#include "modules/rtp_rtcp/source/rtcp_packet/own_packets.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/utility/include/process_thread.h"
#include "modules/video_coding/internal/wrap_around_order.h"
#include "modules/video_coding/rtp_frame_reference_finder_wrapper.h"
#include "rtc_base/first_frame_reporter.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/strings/string_builder.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/thread.h"
#include "rtc_base/vexo_global_config.h"
#include "rtc_base/vexo_perf_monitor.h"
#include "system_wrappers/include/clock.h"
#include "system_wrappers/include/field_trial.h"
#include "system_wrappers/include/metrics.h"
#include "video/receive_statistics_proxy.h"

namespace vrtc {

namespace {

// Packet type under which received video bytes are counted in the
// process-wide network rates.
constexpr int32_t kNetworkRateVideoPacketType = 3;

// Builds a receive-only video RTP/RTCP module whose RTCP leaves through outgoing_transport. The
// constructor passes the receiver itself as jb_size_reporter, so the module can ask it for jitter
// buffer size.
std::unique_ptr<RtpRtcp> CreateRtpRtcpModule(
    Clock* clock, ReceiveStatistics* receive_statistics, Transport* outgoing_transport,
    UserRequestAckObserver* user_request_ack_observer, RtcpRttStats* rtt_stats,
    RtcpPacketTypeCounterObserver* rtcp_packet_type_counter_observer,
    SendSideBweFeedbackObserver* bwe_feedback_observer, RTCPJBSizeInterface* jb_size_reporter,
    uint32_t local_ssrc, const VexoGlobalConfig* global_config) {
  RtpRtcp::Configuration configuration;
  configuration.audio = false;
  configuration.receiver_only = true;
  configuration.clock = clock;
  configuration.receive_statistics = receive_statistics;
  configuration.outgoing_transport = outgoing_transport;
  configuration.user_request_ack_observer = user_request_ack_observer;
  configuration.rtt_stats = rtt_stats;
  configuration.rtcp_packet_type_counter_observer = rtcp_packet_type_counter_observer;
  configuration.send_side_bwe_feedback_observer = bwe_feedback_observer;
  configuration.jb_size_reporter = jb_size_reporter;
  configuration.local_media_ssrc = local_ssrc;
  configuration.global_config = global_config;
  std::unique_ptr<RtpRtcp> rtp_rtcp = RtpRtcp::Create(configuration);
  // Compound mode is only the starting value; the constructor then applies the configured
  // rtcp_mode, and SignalNetworkState switches it as well.
  rtp_rtcp->SetRTCPStatus(RtcpMode::kCompound);
  return rtp_rtcp;
}

// RTX is checked first, so a packet that is both retransmitted and recovered counts as RTX.
// Packets that arrived first-hand get no origin, which lets the packet buffer tell them apart from
// repairs.
absl::optional<RtpPacketOrigin> OriginOf(const RtpPacketReceived& packet) {
  if (packet.received_as_rtx()) {
    return RtpPacketOrigin{static_cast<int>(RtpPacketOriginKind::kRtx)};
  }
  if (packet.recovered()) return RtpPacketOrigin{static_cast<int>(RtpPacketOriginKind::kFec)};
  return absl::nullopt;
}

}  // namespace

// Out-of-class definitions of the static constexpr members, which pre-C++17 builds need when a
// member is odr-used, for example when it is bound to a const reference.
constexpr size_t RtpVideoStreamReceiver::kPacketBufferStartSize;
constexpr size_t RtpVideoStreamReceiver::kPacketBufferDefaultMaxSize;
constexpr int32_t RtpVideoStreamReceiver::kJitterHoldOffMs;
constexpr int32_t RtpVideoStreamReceiver::kJitterWindowMs;
constexpr int64_t RtpVideoStreamReceiver::kRtcpFeedIntervalMs;
constexpr int64_t RtpVideoStreamReceiver::kPacketLogIntervalMs;
constexpr int64_t RtpVideoStreamReceiver::kMinFecHistogramRunMs;
constexpr size_t RtpVideoStreamReceiver::kMaxFramesAwaitingDecode;

// Parses the trial as a decimal integer and accepts it only if it is a power of two: "2048" gives
// 2048, while "3000", "0", "-4" or "abc" log a warning and give the default. An empty trial gives
// the default without a warning.
size_t RtpVideoStreamReceiver::PacketBufferMaxSizeFromTrial(const std::string& trial) {
  if (trial.empty()) return kPacketBufferDefaultMaxSize;
  int value = 0;
  const int parsed = sscanf(trial.c_str(), "%d", &value);
  // value & (value - 1) clears the lowest set bit, so it is zero only when exactly one bit is set:
  // 1024 & 1023 == 0, but 1000 & 999 == 992.
  if (parsed == 1 && value >= 1 && (value & (value - 1)) == 0) return static_cast<size_t>(value);
  RTC_LOG(LS_WARNING) << "Invalid packet buffer max size: " << trial;
  return kPacketBufferDefaultMaxSize;
}

// ---------------------------------------------------------------------------
// RtcpFeedbackBuffer

RtpVideoStreamReceiver::RtcpFeedbackBuffer::RtcpFeedbackBuffer(
    KeyFrameRequestSender* key_frame_request_sender, NackSender* nack_sender,
    LossNotificationSender* loss_notification_sender)
    : key_frame_request_sender_(key_frame_request_sender),
      nack_sender_(nack_sender),
      loss_notification_sender_(loss_notification_sender) {}

// Only marks the request. It goes out at the next flush, either SendBufferedRtcpFeedback or an
// unbuffered SendNack, and in that flush it replaces any pending NACKs.
void RtpVideoStreamReceiver::RtcpFeedbackBuffer::RequestKeyFrame() {
  rtc::RecursiveLockScope scope(&lock_);
  request_key_frame_ = true;
}

// Appends to the pending NACK list. When buffering is allowed the numbers wait for the next flush.
// Otherwise everything pending, including a key frame request and a loss notification, is taken
// and sent at once. The send happens after the lock is released, so the outgoing calls never run
// under lock_.
void RtpVideoStreamReceiver::RtcpFeedbackBuffer::SendNack(
    const std::vector<uint16_t>& sequence_numbers, bool buffering_allowed) {
  bool request_key_frame = false;
  std::vector<uint16_t> nacks;
  absl::optional<LossNotificationState> loss_state;
  {
    rtc::RecursiveLockScope scope(&lock_);
    nack_sequence_numbers_.insert(nack_sequence_numbers_.end(), sequence_numbers.begin(),
                                  sequence_numbers.end());
    if (buffering_allowed) return;
    SendBufferedRtcpFeedbackLocked(&request_key_frame, &nacks, &loss_state);
  }
  Send(request_key_frame, std::move(nacks), std::move(loss_state));
}

// Keeps only the latest state: a second notification before a flush overwrites the first, so at
// most one goes out per flush.
void RtpVideoStreamReceiver::RtcpFeedbackBuffer::SendLossNotification(
    uint16_t last_decoded_seq_num, uint16_t last_received_seq_num, bool decodability_flag,
    bool /*buffering_allowed*/) {
  // Loss notifications always wait for the next compound packet.
  rtc::RecursiveLockScope scope(&lock_);
  lntf_state_ = LossNotificationState{last_decoded_seq_num, last_received_seq_num,
                                      decodability_flag};
}

// Flushes everything pending. The receiver calls this once per processed media packet, and also
// after padding-like payloads and key frame requests from the parameter-set tracker.
void RtpVideoStreamReceiver::RtcpFeedbackBuffer::SendBufferedRtcpFeedback() {
  bool request_key_frame = false;
  std::vector<uint16_t> nacks;
  absl::optional<LossNotificationState> loss_state;
  {
    rtc::RecursiveLockScope scope(&lock_);
    SendBufferedRtcpFeedbackLocked(&request_key_frame, &nacks, &loss_state);
  }
  Send(request_key_frame, std::move(nacks), std::move(loss_state));
}

// Caller must hold lock_ and pass default values (false, empty vector, nullopt). The swaps hand
// those defaults back to the members, so each pending item is sent at most once.
void RtpVideoStreamReceiver::RtcpFeedbackBuffer::SendBufferedRtcpFeedbackLocked(
    bool* request_key_frame, std::vector<uint16_t>* nacks,
    absl::optional<LossNotificationState>* loss_state) {
  std::swap(*request_key_frame, request_key_frame_);
  std::swap(*nacks, nack_sequence_numbers_);
  std::swap(*loss_state, lntf_state_);
}

// The loss notification goes first and is marked bufferable whenever a key frame request or NACK
// follows, so both can ride in one compound packet. A key frame request drops the NACKs of the
// same flush. The constructor passes the receiver itself as the key frame and loss notification
// sender, so those calls land in RequestKeyFrame and SendLossNotification below.
void RtpVideoStreamReceiver::RtcpFeedbackBuffer::Send(
    bool request_key_frame, std::vector<uint16_t> nacks,
    absl::optional<LossNotificationState> loss_state) {
  if (loss_state) {
    loss_notification_sender_->SendLossNotification(
        loss_state->last_decoded_seq_num, loss_state->last_received_seq_num,
        loss_state->decodability_flag, /*buffering_allowed=*/request_key_frame || !nacks.empty());
  }
  if (request_key_frame) {
    key_frame_request_sender_->RequestKeyFrame();
  } else if (!nacks.empty()) {
    nack_sender_->SendNack(nacks, /*buffering_allowed=*/true);
  }
}

// ---------------------------------------------------------------------------
// RtpVideoStreamReceiver

RtpVideoStreamReceiver::RtpVideoStreamReceiver(
    Clock* clock, Transport* transport, RtcpRttStats* rtt_stats, PacketRouter* packet_router,
    const VideoReceiveStream::Config* config, ReceiveStatistics* rtp_receive_statistics,
    ReceiveStatisticsProxy* receive_stats_proxy, ProcessThread* process_thread,
    NackSender* nack_sender, KeyFrameRequestSender* keyframe_request_sender,
    video_coding::OnCompleteFrameCallback* complete_frame_callback,
    VideoCSrcObserver* csrc_observer, UserRequestAckObserver* user_request_ack_observer,
    rtc::scoped_refptr<FrameDecryptorInterface> frame_decryptor,
    rtc::scoped_refptr<FrameTransformerInterface> frame_transformer,
    SendSideBweFeedbackObserver* bwe_feedback_observer, const VexoGlobalConfig* global_config)
    : clock_(clock),
      config_(*config),
      global_config_(global_config != nullptr ? global_config : VexoGlobalConfig::GetInstance()),
      packet_router_(packet_router),
      process_thread_(process_thread),
      ntp_estimator_(clock),
      rtp_header_extensions_(config->rtp.extensions),
      rtp_receive_statistics_(rtp_receive_statistics),
      ulpfec_receiver_(
          UlpfecReceiver::Create(config->rtp.remote_ssrc, this, config->rtp.extensions)),
      rtp_rtcp_(CreateRtpRtcpModule(clock, rtp_receive_statistics, transport,
                                    user_request_ack_observer, rtt_stats, receive_stats_proxy,
                                    bwe_feedback_observer, this, config->rtp.local_ssrc,
                                    global_config_)),
      csrc_observer_(csrc_observer),
      complete_frame_callback_(complete_frame_callback),
      keyframe_request_sender_(keyframe_request_sender),
      rtcp_feedback_buffer_(this, nack_sender, this),
      packet_buffer_(clock, kPacketBufferStartSize,
                     PacketBufferMaxSizeFromTrial(FindFieldTrial("VRTC-PacketBufferMaxSize")),
                     this),
      receive_jitter_statistics_(kJitterHoldOffMs),
      creation_time_ms_(clock->NowMs()) {
  // Registered as a REMB candidate with the router; the destructor removes the module again while
  // rtp_rtcp_ is still alive.
  if (packet_router_ != nullptr) {
    packet_router_->AddReceiveRtpModule(rtp_rtcp_.get(), /*remb_candidate=*/true);
  }
  // Replaces the compound mode set in CreateRtpRtcpModule with the configured mode.
  rtp_rtcp_->SetRTCPStatus(config_.rtp.rtcp_mode);
  rtp_rtcp_->SetRemoteSSRC(config_.rtp.remote_ssrc);

  // A NACKed stream waits longer for reordered packets before counting
  // them lost.
  const int max_reordering_threshold = config_.rtp.nack.rtp_history_ms > 0 ? 450 : 50;
  rtp_receive_statistics_->SetMaxReorderingThreshold(config_.rtp.remote_ssrc,
                                                     max_reordering_threshold);
  // An rtx_ssrc of 0 means no RTX stream; when one exists, retransmissions on it get the same
  // reordering tolerance as the media SSRC.
  if (config_.rtp.rtx_ssrc != 0) {
    rtp_receive_statistics_->SetMaxReorderingThreshold(config_.rtp.rtx_ssrc,
                                                       max_reordering_threshold);
  }
  // Enables RTCP XR receiver reference time reports only when the config asks for them.
  if (config_.rtp.rtcp_xr.receiver_reference_time_report) rtp_rtcp_->SetRtcpXrRrtrStatus(true);

  if (receive_stats_proxy != nullptr) rtp_rtcp_->SetRtcpCnameCallback(receive_stats_proxy);
  // The process thread drives the module's periodic RTCP work until the destructor deregisters it.
  if (process_thread_ != nullptr) process_thread_->RegisterModule(rtp_rtcp_.get(), RTC_FROM_HERE);

  // Both of the controller's outputs go into the feedback buffer, so its key frame requests and
  // loss notifications wait for the next flush like everything else.
  if (config_.rtp.lntf.enabled) {
    loss_notification_controller_ =
        std::make_unique<LossNotificationController>(&rtcp_feedback_buffer_, &rtcp_feedback_buffer_);
  }
  // Any nonzero history, including a negative one, enables NACK. The module's NACKs and key frame
  // requests are buffered, and its given-up spans are pulled by ForwardGivenUpPackets.
  if (config_.rtp.nack.rtp_history_ms != 0) {
    nack_module_ =
        std::make_unique<NackModule>(clock_, &rtcp_feedback_buffer_, &rtcp_feedback_buffer_);
    if (process_thread_ != nullptr) {
      process_thread_->RegisterModule(nack_module_.get(), RTC_FROM_HERE);
    }
  }

  // This choice holds only until the codec first changes: OnAssembledFrame then always installs a
  // plain RtpFrameReferenceFinder.
  if (global_config_->VideoframeFinderUseGopSeqWrapper) {
    reference_finder_ = std::make_unique<video_coding::RtpFrameReferenceFinderWraper>(this);
  } else {
    reference_finder_ = std::make_unique<video_coding::RtpFrameReferenceFinder>(this);
  }

  // The decryptor is created up front only when encryption is required; SetFrameDecryptor can
  // create it later. Once it exists, assembled frames go to it rather than to the transformer.
  if (config_.crypto_options.sframe.require_frame_encryption) {
    buffered_frame_decryptor_ = std::make_unique<BufferedFrameDecryptor>(this, this);
    if (frame_decryptor != nullptr) {
      buffered_frame_decryptor_->SetFrameDecryptor(std::move(frame_decryptor));
    }
  }

  // The delegate is bound to the constructing thread and initialized before any frame can reach
  // it.
  if (frame_transformer != nullptr) {
    frame_transformer_delegate_ = new rtc::RefCountedObject<
        RtpVideoStreamReceiverFrameTransformerDelegate>(
        this, std::move(frame_transformer), rtc::Thread::Current(), config_.rtp.remote_ssrc);
    frame_transformer_delegate_->Init();
  }

  // The flag is set under first_frame_lock_ because every reader takes that lock.
  std::lock_guard<std::mutex> lock(first_frame_lock_);
  first_frame_callback_enabled_ = global_config_->SupportFirstFrameCallback;
}

// Setting all three flags makes every first-frame report a no-op, so no callback fires while the
// receiver is being torn down. The step runs at the start and again after the delegate is reset.
RtpVideoStreamReceiver::~RtpVideoStreamReceiver() {
  auto silence_first_frame_callbacks = [this] {
    std::lock_guard<std::mutex> lock(first_frame_lock_);
    first_packet_reported_ = true;
    first_key_packet_reported_ = true;
    first_key_frame_assembled_reported_ = true;
  };
  silence_first_frame_callbacks();

  // The NACK module and the RTP/RTCP module must leave the process thread before they are
  // destroyed with this object; NACK is removed first.
  if (process_thread_ != nullptr) {
    if (nack_module_) process_thread_->DeRegisterModule(nack_module_.get());
    process_thread_->DeRegisterModule(rtp_rtcp_.get());
  }
  if (packet_router_ != nullptr) packet_router_->RemoveReceiveRtpModule(rtp_rtcp_.get());

  // FEC histograms are recorded once per receiver, at destruction.
  UpdateFecHistograms();

  // Reset detaches the delegate, so frames it transforms later are not handed back to this
  // receiver.
  if (frame_transformer_delegate_) frame_transformer_delegate_->Reset();
  silence_first_frame_callbacks();
}

// Records FEC statistics only for streams that saw FEC for at least kMinFecHistogramRunMs. Integer
// division truncates: 1000 packets with 50 FEC record 5 percent; 50 FEC with 20 recoveries record
// 40 percent.
void RtpVideoStreamReceiver::UpdateFecHistograms() {
  const FecPacketCounter counter = ulpfec_receiver_->GetPacketCounter();
  // The ULPFEC receiver stamps its first packet on the monotonic clock.
  const int64_t now_ms = rtc::MonotonicClock::System()->NowMillis();
  // A first_packet_time_ms of -1 means no FEC packet has arrived.
  if (counter.first_packet_time_ms == -1 ||
      now_ms - counter.first_packet_time_ms < kMinFecHistogramRunMs) {
    return;
  }
  if (counter.num_packets > 0) {
    if (MetricsHistogram* histogram =
            GetEnumerationHistogram("VRTC.Video.ReceivedFecPacketsInPercent", 101)) {
      histogram->Add(static_cast<int>(counter.num_fec_packets * 100 / counter.num_packets));
    }
  }
  if (counter.num_fec_packets > 0) {
    if (MetricsHistogram* histogram =
            GetEnumerationHistogram("VRTC.Video.RecoveredMediaPacketsInPercentOfFec", 101)) {
      histogram->Add(static_cast<int>(counter.num_recovered_packets * 100 / counter.num_fec_packets));
    }
  }
  if (config_.rtp.ulpfec_payload_type != -1) {
    // Bitrate is bytes*8 per second per 1000. Example: 600000 bytes over 60 s gives
    // 600000*8/60/1000 = 80 kbps.
    const int64_t elapsed_sec = (now_ms - counter.first_packet_time_ms) / 1000;
    if (MetricsHistogram* histogram =
            GetCountsHistogram("VRTC.Video.FecBitrateReceivedInKbps", 1, 10000, 50)) {
      histogram->Add(static_cast<int>(counter.num_bytes * 8 / elapsed_sec / 1000));
    }
  }
}

// With raw_payload the type stays empty, so the depacketizer is created without a codec type. The
// first registration of a payload type fixes its type, its depacketizer and its codec parameters;
// later registrations of the same type change none of them.
void RtpVideoStreamReceiver::AddReceiveCodec(const VideoCodec& codec,
                                             const std::map<std::string, std::string>& codec_params,
                                             bool raw_payload) {
  const uint8_t payload_type = codec.plType;
  absl::optional<VideoCodecType> type;
  if (!raw_payload) type = codec.codecType;
  if (payload_type_map_.emplace(payload_type, type).second) {
    depacketizers_.emplace(payload_type, CreateVideoRtpDepacketizer(type));
  }
  pt_codec_params_.emplace(payload_type, codec_params);
}

void RtpVideoStreamReceiver::StartReceive() { receiving_ = true; }

// Jitter statistics are reset so a later StartReceive begins from an empty window. While not
// receiving, OnRtpPacket and DeliverRtcp drop their input.
void RtpVideoStreamReceiver::StopReceive() {
  receiving_ = false;
  std::lock_guard<std::mutex> lock(jitter_lock_);
  receive_jitter_statistics_.Reset();
}

// frame_buffer_ is atomic, and may be null; DeliverRtcp and UpdateRecentJitterStats load it once
// per call and skip the frame buffer when it is null.
void RtpVideoStreamReceiver::SetFrameBuffer(VideoFrameBufferFeed* frame_buffer) {
  frame_buffer_ = frame_buffer;
}

void RtpVideoStreamReceiver::SetRtpDumpPathMakerForTesting(VideoRtpCapture::PathMaker make_path) {
  rtp_dump_path_maker_ = std::move(make_path);
}

// ---------------------------------------------------------------------------
// Packet path

void RtpVideoStreamReceiver::OnRtpPacket(const RtpPacketReceived& packet) {
  // Packets arriving while stopped are dropped before any state changes.
  if (!receiving_) return;

  // Only packets that came off the network update receive times, the periodic log, network rates
  // and receive statistics.
  if (!packet.recovered()) {
    const int64_t now_ms = clock_->NowMs();
    {
      std::lock_guard<std::mutex> lock(rtp_sources_lock_);
      // These two values back GetSyncInfo, which reads them under the same lock.
      last_received_rtp_timestamp_ = packet.Timestamp();
      last_received_rtp_system_time_ms_ = now_ms;
    }
    // Logs at most one line per kPacketLogIntervalMs. Optional extensions are appended only when
    // present.
    if (now_ms - last_packet_log_ms_ > kPacketLogIntervalMs) {
      rtc::StringBuilder line;
      line << "[RTP Recv]Packet received on SSRC: " << packet.Ssrc()
           << " with payload type: " << static_cast<int>(packet.PayloadType())
           << ", timestamp: " << packet.Timestamp()
           << ", sequence number: " << packet.SequenceNumber()
           << ", arrival time: " << packet.arrival_time_ms();
      int32_t time_offset = 0;
      if (packet.GetExtension<TransmissionOffset>(&time_offset)) {
        line << ", toffset: " << time_offset;
      }
      uint32_t send_time = 0;
      if (packet.GetExtension<AbsoluteSendTime>(&send_time)) {
        line << ", abs send time: " << send_time;
      }
      RTC_LOG(LS_VERBOSE) << line.str();
      last_packet_log_ms_ = now_ms;
    }
  }

  // The dump takes every packet reaching this point, before parsing, including ones later dropped.
  if (global_config_->DumpVideoRtp) WriteRtpDump(packet);

  ReceivePacket(packet);

  if (!packet.recovered()) {
    rtc::NetworkRateStats::GetInstance()->OnPacketReceived(kNetworkRateVideoPacketType,
                                                      static_cast<int64_t>(packet.size()));
    // After ReceivePacket, so that a payload-type change resets the
    // statistics before the first packet of the new type is counted.
    rtp_receive_statistics_->OnRtpPacket(packet);
  }

  // Secondary sinks see every packet after the receiver itself, including packets ReceivePacket
  // dropped. The recursive mutex lets the same thread take the lock again from inside a sink
  // callback.
  std::lock_guard<std::recursive_mutex> lock(secondary_sinks_lock_);
  for (RtpPacketSinkInterface* sink : secondary_sinks_) sink->OnRtpPacket(packet);
}

// The capture is created on the first dumped packet, from the receiver's creation time and the
// optional test path maker.
void RtpVideoStreamReceiver::WriteRtpDump(const RtpPacketReceived& packet) {
  if (!rtp_dump_) {
    rtp_dump_ = std::make_unique<VideoRtpCapture>(clock_, config_.rtp.remote_ssrc,
                                                  creation_time_ms_, rtp_dump_path_maker_);
  }
  rtp_dump_->OnRtpPacket(packet.data(), packet.size());
}

void RtpVideoStreamReceiver::ReceivePacket(const RtpPacketReceived& packet) {
  // A padding-only packet still uses a sequence number, so it is reported as padding: otherwise
  // the packet buffer and the NACK module would treat its number as a gap.
  if (packet.payload_size() == 0) {
    NotifyReceiverOfEmptyPacket(packet.SequenceNumber());
    return;
  }
  // RED packets never reach the packet buffer directly. The ULPFEC receiver unwraps them, and
  // recovered media comes back through OnRecoveredPacket, which re-enters ReceivePacket.
  if (packet.PayloadType() == config_.rtp.red_payload_type) {
    const uint8_t ulpfec_payload_type = static_cast<uint8_t>(config_.rtp.ulpfec_payload_type);
    // Without a configured ULPFEC type (-1) no RED block is FEC; the cast
    // alone would make 255 (F bit and type 127) look like one.
    if (config_.rtp.ulpfec_payload_type != -1 && packet.payload()[0] == ulpfec_payload_type) {
      // FEC packets carry no media: counted as padding, never NACKed.
      NotifyReceiverOfEmptyPacket(packet.SequenceNumber());
    }
    // FEC is processed only when the RED packet was accepted.
    if (ulpfec_receiver_->AddReceivedRedPacket(packet, ulpfec_payload_type)) {
      ulpfec_receiver_->ProcessReceivedFec();
    }
    return;
  }

  // Payload types never registered through AddReceiveCodec are dropped without a log.
  const auto type_it = payload_type_map_.find(packet.PayloadType());
  if (type_it == payload_type_map_.end()) return;

  RtpDepacketizer::DepacketizedPayload parsed_payload;
  // Each type in payload_type_map_ got its depacketizer in the same AddReceiveCodec call, so this
  // lookup finds one.
  if (!depacketizers_[packet.PayloadType()]->ParsePayload(&parsed_payload, packet.payload().data(),
                                                          packet.payload_size())) {
    if (unparsed_payloads_.Count()) {
      RTC_LOG(LS_WARNING) << "Failed parsing payload.";
    }
    return;
  }

  ParsedRtpHeader rtp_header;
  packet.GetHeader(&rtp_header);

  // Sets defaults before the extensions are read: rotation 0, unspecified content, invalid timing,
  // temporal id 0xFF, and the marker bit as end of frame. Extensions present below overwrite them.
  RTPVideoHeader video_header = parsed_payload.video_header;
  video_header.rotation = kVideoRotation_0;
  video_header.content_type = VideoContentType::UNSPECIFIED;
  video_header.video_timing.flags = VideoTimingFlags::kInvalid;
  video_header.is_last_packet_in_frame = rtp_header.marker_bit;
  video_header.frame_marking.temporal_id = 0xFF;
  video_header.ptp_time_stamp_info = packet.ptp_time_stamp_info();

  // The first CSRC is taken as the remote peer id and handed to the RTCP module and the observer.
  // Without an observer, CSRCs are ignored.
  if (rtp_header.num_csrcs > 0 && csrc_observer_ != nullptr) {
    rtp_rtcp_->SetRemotePeerId(rtp_header.arr_of_csrcs[0]);
    csrc_observer_->OnCsrcPeer(rtp_header.arr_of_csrcs[0]);
  }

  // VP9 can flag frame boundaries by itself, so its flags are ORed with the marker bit rather than
  // replacing it.
  if (const auto* vp9 = absl::get_if<RTPVideoHeaderVP9>(&video_header.video_type_header)) {
    video_header.is_last_packet_in_frame |= vp9->end_of_frame;
    video_header.is_first_packet_in_frame |= vp9->beginning_of_frame;
  }

  int32_t rotation_degrees = 0;
  if (packet.GetExtension<VideoOrientation>(&rotation_degrees)) {
    video_header.rotation = static_cast<VideoRotation>(rotation_degrees);
  }
  uint8_t content_type = 0;
  if (packet.GetExtension<VideoContentTypeExtension>(&content_type)) {
    video_header.content_type = static_cast<VideoContentType>(content_type);
  }
  // Absent extensions leave the defaults set above in place.
  packet.GetExtension<VideoTimingExtension>(&video_header.video_timing);
  packet.GetExtension<PlayoutDelayLimits>(&video_header.playout_delay);
  packet.GetExtension<FrameMarkingExtension>(&video_header.frame_marking);

  // The color space is handled on the last packet of a frame. A packet carrying it, or a key
  // frame, replaces the cached value; other frames reuse the cache. Example: a key frame with
  // color space C caches C and a later delta frame without one gets C. A key frame without the
  // extension clears the cache, and the deltas after it get none.
  if (video_header.is_last_packet_in_frame) {
    absl::optional<ColorSpace> color_space = packet.GetExtension<ColorSpaceExtension>();
    if (color_space || video_header.frame_type == VideoFrameType::kVideoFrameKey) {
      last_color_space_ = std::move(color_space);
    } else if (last_color_space_) {
      video_header.color_space = last_color_space_;
    }
  }

  absl::optional<RtpGenericFrameDescriptor> generic_descriptor;
  RtpGenericFrameDescriptor descriptor00;
  RtpGenericFrameDescriptor descriptor01;
  const bool has_descriptor00 =
      packet.GetExtension<RtpGenericFrameDescriptorExtension00>(&descriptor00);
  const bool has_descriptor01 =
      packet.GetExtension<RtpGenericFrameDescriptorExtension01>(&descriptor01);
  // A packet with both descriptor versions is dropped before the NACK module, the packet buffer or
  // the statistics see it.
  if (has_descriptor00 && has_descriptor01) {
    RTC_LOG(LS_WARNING) << "RTP packet had two different GFD versions.";
    return;
  }
  // The descriptor overrides the depacketizer's view. Its first packet of a sub-frame sets the
  // frame type: no dependency diffs means a key frame. Width and height also come from the
  // descriptor, and the raw bytes are kept with it.
  if (has_descriptor00 || has_descriptor01) {
    generic_descriptor = has_descriptor00 ? descriptor00 : descriptor01;
    const absl::Span<const uint8_t> raw =
        has_descriptor00 ? packet.GetRawExtension<RtpGenericFrameDescriptorExtension00>()
                         : packet.GetRawExtension<RtpGenericFrameDescriptorExtension01>();
    generic_descriptor->SetByteRepresentation(raw);
    video_header.is_first_packet_in_frame = generic_descriptor->FirstPacketInSubFrame();
    // The marker bit still ends the frame even when the descriptor does not.
    video_header.is_last_packet_in_frame =
        rtp_header.marker_bit || generic_descriptor->LastPacketInSubFrame();
    if (generic_descriptor->FirstPacketInSubFrame()) {
      video_header.frame_type = generic_descriptor->FrameDependenciesDiffs().empty()
                                    ? VideoFrameType::kVideoFrameKey
                                    : VideoFrameType::kVideoFrameDelta;
    }
    video_header.width = static_cast<uint16_t>(generic_descriptor->Width());
    video_header.height = static_cast<uint16_t>(generic_descriptor->Height());
  }

  // The frame type here comes from the depacketizer or the descriptor, so a key frame known only
  // later is not reported as a key packet.
  ReportFirstPacket(rtp_header.ssrc, video_header.frame_type == VideoFrameType::kVideoFrameKey);

  // The capture NTP time is estimated from the RTP timestamp, using the sender reports that
  // DeliverRtcp feeds into ntp_estimator_.
  ReceivedVideoPacket received(parsed_payload.payload, parsed_payload.payload_length, rtp_header,
                               video_header, ntp_estimator_.Estimate(rtp_header.timestamp),
                               clock_->NowMs());
  received.generic_descriptor = generic_descriptor;

  if (loss_notification_controller_) {
    // Only first-hand packets with a descriptor reach the controller, and frame details go with
    // the first packet of a sub-frame only.
    if (packet.recovered()) {
      RTC_LOG(LS_INFO) << "LossNotificationController does not support reordering.";
    } else if (generic_descriptor) {
      LossNotificationController::FrameDetails details;
      details.frame_id = generic_descriptor->FrameId();
      details.frame_dependency_diffs = generic_descriptor->FrameDependenciesDiffs();
      loss_notification_controller_->OnReceivedPacket(
          rtp_header.sequence_number,
          generic_descriptor->FirstPacketInSubFrame() ? &details : nullptr);
    } else {
      RTC_LOG(LS_WARNING) << "LossNotificationController requires generic frame descriptor, but "
                             "it is missing.";
    }
  }

  // The NACK module returns how often this sequence number was NACKed, and -1 marks a stream
  // without NACK. Spans it gave up are forwarded at once, so they reach the packet buffer before
  // this packet does.
  if (nack_module_) {
    const bool is_keyframe = video_header.is_first_packet_in_frame &&
                             video_header.frame_type == VideoFrameType::kVideoFrameKey;
    received.times_nacked =
        nack_module_->OnReceivedPacket(rtp_header.sequence_number, is_keyframe, packet.recovered());
    ForwardGivenUpPackets();
  } else {
    received.times_nacked = -1;
  }

  // A payload the depacketizer leaves empty is treated like padding; pending feedback is still
  // flushed.
  if (received.payload_size() == 0) {
    NotifyReceiverOfEmptyPacket(received.seq_num);
    rtcp_feedback_buffer_.SendBufferedRtcpFeedback();
    return;
  }

  // On the first packet of each new payload type, out-of-band sprop-parameter-sets registered for
  // it are loaded before the tracker sees the packet.
  if (received.codec() == kVideoCodecH264 || received.codec() == kVideoCodecH265) {
    if (packet.PayloadType() != last_payload_type_) {
      last_payload_type_ = packet.PayloadType();
      InsertSpsPpsIntoTracker(packet.PayloadType());
    }
    // The tracker may rewrite the packet and returns whether to insert it, drop it, or request a
    // key frame.
    const int action = received.codec() == kVideoCodecH265
                           ? static_cast<int>(h265_tracker_.FixBitstream(&received))
                           : static_cast<int>(h264_tracker_.FixBitstream(&received));
    if (action != H264SpsPpsTracker::kInsertPacket) {
      // The NACK module counts this packet received: the packet buffer must
      // not hold a key frame waiting for it (one ahead of its newest packet
      // it remembers until a later packet makes it missing).
      packet_buffer_.PacketsGivenUp(received.seq_num, received.seq_num);
    }
    // A dropped packet returns without flushing feedback; the next media packet flushes it.
    if (action == H264SpsPpsTracker::kDropPacket) return;
    // The request is flushed at once rather than waiting for a later packet.
    if (action == H264SpsPpsTracker::kRequestKeyFrame) {
      rtcp_feedback_buffer_.RequestKeyFrame();
      rtcp_feedback_buffer_.SendBufferedRtcpFeedback();
      return;
    }
  }

  // A change of layer id or simulcast index resets the jitter window and is passed to the packet
  // buffer as layer_changed. The first packet only records the layer.
  bool layer_changed = false;
  const int32_t layer_id = video_header.frame_marking.layer_id;
  const int32_t simulcast_idx = video_header.simulcastIdx;
  {
    std::lock_guard<std::mutex> lock(jitter_lock_);
    if (last_layer_id_ == -1) {
      last_layer_id_ = layer_id;
      last_simulcast_idx_ = simulcast_idx;
    } else if (layer_id != last_layer_id_ || simulcast_idx != last_simulcast_idx_) {
      receive_jitter_statistics_.Reset();
      last_layer_id_ = layer_id;
      last_simulcast_idx_ = simulcast_idx;
      layer_changed = true;
    }
    // Packets with no receive time, or with timestamp 0, are left out. Dividing by 90 turns 90 kHz
    // ticks into milliseconds: a timestamp of 900000 becomes 10000 ms.
    if (received.packet_info.receive_time_ms() >= 1 && received.timestamp != 0) {
      receive_jitter_statistics_.OnPacketReceived(
          received.seq_num, static_cast<int32_t>(received.timestamp / 90),
          received.packet_info.receive_time_ms());
    }
  }

  // One flush per media packet, before insertion, sends the NACKs and loss notifications this
  // packet triggered as a group.
  rtcp_feedback_buffer_.SendBufferedRtcpFeedback();

  // When the packet buffer refuses the packet, a key frame is requested directly rather than
  // through the feedback buffer.
  if (!packet_buffer_.InsertPacket(&received, OriginOf(packet), layer_changed)) {
    RequestKeyFrame();
  }
}

// Each callback fires at most once per receiver, and not at all when first-frame callbacks are
// disabled. The key packet is also reported to FirstFrameReporter even when no callback is
// configured.
void RtpVideoStreamReceiver::ReportFirstPacket(uint32_t ssrc, bool key_frame) {
  std::lock_guard<std::mutex> lock(first_frame_lock_);
  if (!first_frame_callback_enabled_) return;
  rtcmedia::VideoFirstFrameReceivedCallback* const callback = config_.first_frame_callback;
  if (!first_packet_reported_) {
    first_packet_reported_ = true;
    if (callback != nullptr) {
      callback->OnVideoFirstPacketReceived(this, ssrc, rtc::SteadyClockMillis());
    }
  }
  if (key_frame && !first_key_packet_reported_) {
    first_key_packet_reported_ = true;
    FirstFrameReporter().ReportVideoKeyFramePacket(ssrc);
    if (callback != nullptr) {
      callback->OnVideoFirstKeyPacketReceived(this, ssrc, rtc::SteadyClockMillis());
    }
  }
}

// Padding is reported to the reference finder under its lock, to the packet buffer, and to the
// NACK module as a non-key, first-hand packet.
void RtpVideoStreamReceiver::NotifyReceiverOfEmptyPacket(uint16_t seq_num) {
  {
    rtc::RecursiveLockScope scope(&reference_finder_lock_);
    reference_finder_->PaddingReceived(seq_num);
  }
  packet_buffer_.PaddingReceived(seq_num);
  if (nack_module_) {
    nack_module_->OnReceivedPacket(seq_num, false, false);
    ForwardGivenUpPackets();
  }
  if (loss_notification_controller_) {
    RTC_LOG(LS_WARNING) << "LossNotificationController does not expect empty packets.";
  }
}

// Callers check nack_module_ first; it is dereferenced here without a check.
void RtpVideoStreamReceiver::ForwardGivenUpPackets() {
  // Taken on the packet thread, whichever thread gave them up, so that
  // frames leave the packet buffer on that thread only. A gap given up as
  // the packet showing it arrives reaches the buffer before that packet:
  // the buffer keeps such numbers until the packet makes them missing.
  for (const NackModule::SeqNumSpan& span : nack_module_->TakeGivenUpPackets())
    packet_buffer_.PacketsGivenUp(span.first, span.last);
}

void RtpVideoStreamReceiver::InsertSpsPpsIntoTracker(uint8_t payload_type) {
  const auto codec_params_it = pt_codec_params_.find(payload_type);
  if (codec_params_it == pt_codec_params_.end()) return;
  RTC_LOG(LS_INFO) << "Found out of band supplied codec parameters for"
                   << " payload type: " << static_cast<int>(payload_type);
  const auto sprop_it = codec_params_it->second.find("sprop-parameter-sets");
  if (sprop_it == codec_params_it->second.end()) return;
  H264SpropParameterSets sprop;
  if (!sprop.Decode(sprop_it->second)) return;
  h264_tracker_.InsertOutOfBandSpsPps(sprop.sps_bytes, sprop.pps_bytes);
}

// Called back by the ULPFEC receiver. The recovered bytes are parsed fresh, so the negotiated
// extension map and the 90 kHz clock are applied again. The packet then enters ReceivePacket
// directly and bypasses OnRtpPacket, so it skips receive statistics, dumps and secondary sinks.
void RtpVideoStreamReceiver::OnRecoveredPacket(const uint8_t* packet, size_t packet_length) {
  RtpPacketReceived recovered;
  if (!recovered.Parse(packet, packet_length)) {
    RTC_LOG(LS_ERROR) << "[FEC] Fec OnRecoveredVideoPacket Parse Failed";
    return;
  }
  // A recovered packet that is itself RED would loop back into the FEC path, so it is discarded.
  if (recovered.PayloadType() == config_.rtp.red_payload_type) {
    RTC_LOG(LS_WARNING) << "Discarding recovered packet with RED encapsulation";
    return;
  }
  recovered.IdentifyExtensions(rtp_header_extensions_);
  recovered.set_payload_type_frequency(90000);
  ReceivePacket(recovered);
}

// Uses the external sender when one is configured; otherwise sends a PLI through the RTCP module.
// It is reached from a feedback buffer flush, a refused insert, and a first frame that is not a
// key frame.
void RtpVideoStreamReceiver::RequestKeyFrame() {
  if (keyframe_request_sender_ != nullptr) {
    keyframe_request_sender_->RequestKeyFrame();
  } else {
    rtp_rtcp_->SendRTCP(kRtcpPli);
  }
  RTC_LOG(LS_INFO) << "RequestKeyFrame for ssrc " << config_.rtp.remote_ssrc;
}

// Last hop of buffered loss notifications: the feedback buffer calls this, and the RTCP module may
// pack the notification with what follows.
void RtpVideoStreamReceiver::SendLossNotification(uint16_t last_decoded_seq_num,
                                                  uint16_t last_received_seq_num,
                                                  bool decodability_flag, bool buffering_allowed) {
  rtp_rtcp_->SendLossNotification(last_decoded_seq_num, last_received_seq_num, decodability_flag,
                                  buffering_allowed);
}

// ---------------------------------------------------------------------------
// Frame path

void RtpVideoStreamReceiver::OnAssembledFrame(std::unique_ptr<video_coding::RtpFrameObject> frame) {
  // The first assembled key frame is reported once. Its SSRC comes from the frame's first packet
  // info, and the callback is skipped when the frame has none.
  const bool key_frame = frame->frame_type() == VideoFrameType::kVideoFrameKey;
  {
    std::lock_guard<std::mutex> lock(first_frame_lock_);
    if (first_frame_callback_enabled_ && key_frame && !first_key_frame_assembled_reported_) {
      first_key_frame_assembled_reported_ = true;
      FirstFrameReporter().ReportVideoKeyFrameAssembled();
      if (config_.first_frame_callback != nullptr && !frame->PacketInfos().empty()) {
        config_.first_frame_callback->OnVideoFirstKeyFrameComplete(
            this, frame->PacketInfos().begin()->ssrc(), rtc::SteadyClockMillis());
      }
    }
  }

  const absl::optional<RtpGenericFrameDescriptor>& descriptor = frame->GetGenericFrameDescriptor();
  // Only frames with a generic descriptor reach the controller; a missing discardable flag counts
  // as false.
  if (loss_notification_controller_ && descriptor) {
    loss_notification_controller_->OnAssembledFrame(frame->first_seq_num(), descriptor->FrameId(),
                                                    descriptor->Discardable().value_or(false),
                                                    descriptor->FrameDependenciesDiffs());
  }

  // If the first frame is not a key frame, a key frame is requested unless loss notification is
  // on. This test runs only for the first frame.
  if (!has_received_frame_) {
    if (!key_frame && !loss_notification_controller_) RequestKeyFrame();
    has_received_frame_ = true;
  }

  // AheadOf32 compares RTP timestamps with wrap-around. A frame of another codec that is not newer
  // than the last assembled frame is dropped. A newer one installs a fresh finder whose picture
  // ids start 65535 above the highest completed id: with 120 completed, new ids start at 65655.
  // Reordered frames of the same codec never move the timestamp back.
  rtc::RecursiveLockScope scope(&reference_finder_lock_);
  if (current_codec_) {
    const bool frame_is_newer =
        video_coding_internal::AheadOf32(frame->Timestamp(), last_assembled_frame_rtp_timestamp_);
    if (frame->codec_type() != *current_codec_) {
      if (!frame_is_newer) return;
      // A new codec restarts the picture ids above every id handed out so
      // far, so the frame buffer never confuses old and new frames.
      reference_finder_ = std::make_unique<video_coding::RtpFrameReferenceFinder>(
          this, last_completed_picture_id_.load() + std::numeric_limits<uint16_t>::max());
      current_codec_ = frame->codec_type();
      last_assembled_frame_rtp_timestamp_ = frame->Timestamp();
    } else if (frame_is_newer) {
      last_assembled_frame_rtp_timestamp_ = frame->Timestamp();
    }
  } else {
    current_codec_ = frame->codec_type();
    last_assembled_frame_rtp_timestamp_ = frame->Timestamp();
  }

  // Routing priority is decryptor, then transformer, then reference finder.
  // frame_transformer_delegate_ is read under reference_finder_lock_, the same lock
  // SetDepacketizerToDecoderFrameTransformer swaps it under.
  if (buffered_frame_decryptor_) {
    buffered_frame_decryptor_->ManageEncryptedFrame(std::move(frame));
  } else if (frame_transformer_delegate_) {
    frame_transformer_delegate_->TransformFrame(std::move(frame));
  } else {
    reference_finder_->ManageFrame(std::move(frame));
  }
}

// Maps each completed RTP frame's picture id to its last sequence number, for FrameContinuous and
// FrameDecoded. Frames that are not RtpFrameObject are forwarded but not mapped.
void RtpVideoStreamReceiver::OnCompleteFrame(std::unique_ptr<video_coding::EncodedFrame> frame) {
  {
    std::lock_guard<std::mutex> lock(last_seq_num_lock_);
    if (const auto* rtp_frame = dynamic_cast<const video_coding::RtpFrameObject*>(frame.get())) {
      last_seq_num_for_pic_id_[rtp_frame->id.picture_id] = rtp_frame->last_seq_num();
      // Entries leave when a frame decodes; while nothing decodes (a peer
      // sending frames that never decode, a failing decoder) the oldest go
      // here instead: the frame buffer no longer holds their frames.
      while (last_seq_num_for_pic_id_.size() > kMaxFramesAwaitingDecode)
        last_seq_num_for_pic_id_.erase(last_seq_num_for_pic_id_.begin());
    }
  }
  // Raises last_completed_picture_id_ to the largest id seen and never lowers it. A failed
  // compare_exchange_weak reloads last and the loop tests again: with 10 stored and frames 12 and
  // 11 racing, the result is 12.
  int64_t last = last_completed_picture_id_.load();
  while (frame->id.picture_id > last &&
         !last_completed_picture_id_.compare_exchange_weak(last, frame->id.picture_id)) {
  }
  complete_frame_callback_->OnCompleteFrame(std::move(frame));
}

// Frames return here from the buffered decryptor and enter the reference finder under its lock, as
// in the unencrypted path.
void RtpVideoStreamReceiver::OnDecryptedFrame(std::unique_ptr<video_coding::RtpFrameObject> frame) {
  rtc::RecursiveLockScope scope(&reference_finder_lock_);
  reference_finder_->ManageFrame(std::move(frame));
}

void RtpVideoStreamReceiver::ManageFrame(std::unique_ptr<video_coding::RtpFrameObject> frame) {
  rtc::RecursiveLockScope scope(&reference_finder_lock_);
  reference_finder_->ManageFrame(std::move(frame));
}

// Only kOk and kRecoverable count as decryptable; any other status clears the flag.
void RtpVideoStreamReceiver::OnDecryptionStatusChange(FrameDecryptionStatus status) {
  frames_decryptable_.store(status == FrameDecryptionStatus::kOk ||
                            status == FrameDecryptionStatus::kRecoverable);
}

// Once a frame is continuous, the NACK module stops requesting packets up to that frame's last
// sequence number. An unknown picture id, or a stream without NACK, changes nothing.
void RtpVideoStreamReceiver::FrameContinuous(int64_t picture_id) {
  if (!nack_module_) return;
  int seq_num = -1;
  {
    std::lock_guard<std::mutex> lock(last_seq_num_lock_);
    const auto it = last_seq_num_for_pic_id_.find(picture_id);
    if (it != last_seq_num_for_pic_id_.end()) seq_num = it->second;
  }
  if (seq_num != -1) nack_module_->ClearUpTo(static_cast<uint16_t>(seq_num));
}

// Bounded by kMaxFramesAwaitingDecode through the trimming in OnCompleteFrame.
size_t RtpVideoStreamReceiver::FramesAwaitingDecode() {
  std::lock_guard<std::mutex> lock(last_seq_num_lock_);
  return last_seq_num_for_pic_id_.size();
}

// Erases the decoded frame's entry and every entry before it in map order, then clears the packet
// buffer and the reference finder up to its last sequence number. Example: with {5:100, 6:130,
// 7:160}, decoding 6 leaves {7:160} and clears to 130. An unknown id clears nothing.
void RtpVideoStreamReceiver::FrameDecoded(int64_t picture_id) {
  int seq_num = -1;
  {
    std::lock_guard<std::mutex> lock(last_seq_num_lock_);
    const auto it = last_seq_num_for_pic_id_.find(picture_id);
    if (it != last_seq_num_for_pic_id_.end()) {
      seq_num = it->second;
      last_seq_num_for_pic_id_.erase(last_seq_num_for_pic_id_.begin(), std::next(it));
    }
  }
  if (seq_num == -1) return;
  packet_buffer_.ClearTo(static_cast<uint16_t>(seq_num));
  rtc::RecursiveLockScope scope(&reference_finder_lock_);
  reference_finder_->ClearTo(static_cast<uint16_t>(seq_num));
}

// RTCP is switched off while the network is down and the configured mode is restored when it comes
// back.
void RtpVideoStreamReceiver::SignalNetworkState(bool network_up) {
  rtp_rtcp_->SetRTCPStatus(network_up ? config_.rtp.rtcp_mode : RtcpMode::kOff);
}

// Duplicates are not checked; a sink added twice receives each packet twice until it is removed
// twice.
void RtpVideoStreamReceiver::AddSecondarySink(RtpPacketSinkInterface* sink) {
  std::lock_guard<std::recursive_mutex> lock(secondary_sinks_lock_);
  secondary_sinks_.push_back(sink);
}

// Removes the first matching entry only.
void RtpVideoStreamReceiver::RemoveSecondarySink(const RtpPacketSinkInterface* sink) {
  std::lock_guard<std::recursive_mutex> lock(secondary_sinks_lock_);
  const auto it = std::find(secondary_sinks_.begin(), secondary_sinks_.end(), sink);
  if (it == secondary_sinks_.end()) {
    RTC_LOG(LS_WARNING) << "Removal of unknown sink.";
    return;
  }
  secondary_sinks_.erase(it);
}

// Creates the buffered decryptor on demand. From then on, assembled frames go to it instead of the
// transformer or the reference finder.
void RtpVideoStreamReceiver::SetFrameDecryptor(
    rtc::scoped_refptr<FrameDecryptorInterface> frame_decryptor) {
  if (!buffered_frame_decryptor_) {
    buffered_frame_decryptor_ = std::make_unique<BufferedFrameDecryptor>(this, this);
  }
  buffered_frame_decryptor_->SetFrameDecryptor(std::move(frame_decryptor));
}

// The new delegate is built and initialized outside the lock, then swapped under
// reference_finder_lock_, which OnAssembledFrame holds while it routes frames. The old delegate is
// reset after the lock is released.
void RtpVideoStreamReceiver::SetDepacketizerToDecoderFrameTransformer(
    rtc::scoped_refptr<FrameTransformerInterface> frame_transformer) {
  rtc::scoped_refptr<RtpVideoStreamReceiverFrameTransformerDelegate> delegate =
      new rtc::RefCountedObject<RtpVideoStreamReceiverFrameTransformerDelegate>(
          this, std::move(frame_transformer), rtc::Thread::Current(), config_.rtp.remote_ssrc);
  delegate->Init();
  rtc::scoped_refptr<RtpVideoStreamReceiverFrameTransformerDelegate> old;
  {
    rtc::RecursiveLockScope scope(&reference_finder_lock_);
    old = std::move(frame_transformer_delegate_);
    frame_transformer_delegate_ = std::move(delegate);
  }
  // The replaced delegate stops taking frames back, so none reaches the
  // receiver through two transformers.
  if (old) old->Reset();
}

// ---------------------------------------------------------------------------
// RTCP side

bool RtpVideoStreamReceiver::DeliverRtcp(const uint8_t* rtcp_packet, size_t rtcp_packet_length) {
  // Returns false only when not receiving; every processed packet returns true.
  if (!receiving_) return false;

  rtp_rtcp_->IncomingRtcpPacket(rtcp_packet, rtcp_packet_length);

  int64_t last_rtt = 0;
  int64_t avg_rtt = 0;
  rtp_rtcp_->RTT(config_.rtp.remote_ssrc, &last_rtt, &avg_rtt, nullptr, nullptr);
  // Falls back to the last RTT when no average exists yet.
  if (avg_rtt == 0) avg_rtt = last_rtt;

  const int64_t now_ntp_ms = clock_->NowNtpMs();
  VideoFrameBufferFeed* const frame_buffer = frame_buffer_.load();
  // Feeds the frame buffer at most once per kRtcpFeedIntervalMs of NTP time. Loss percent becomes
  // a fraction, so 5 becomes 0.05. The jitter quantile is cached for GetJitterBufferSize. A zero
  // RTT is not passed on. Without a frame buffer, the interval timestamp does not advance.
  if (frame_buffer != nullptr && now_ntp_ms - last_rtcp_feed_ntp_ms_ > kRtcpFeedIntervalMs) {
    jitter_buffer_quantile_ms_.store(frame_buffer->JitterHistogramDelayMs());
    if (StreamStatistician* statistician =
            rtp_receive_statistics_->GetStatistician(config_.rtp.remote_ssrc)) {
      const absl::optional<int32_t> fraction_lost = statistician->GetFractionLostInPercent();
      if (fraction_lost) frame_buffer->SetPacketLoss(static_cast<float>(*fraction_lost) / 100.0f);
    }
    if (nack_module_) nack_module_->UpdateJitter(packet_buffer_.PacketJitterMs());
    if (avg_rtt != 0) {
      frame_buffer->UpdateRtt(avg_rtt);
      if (nack_module_) nack_module_->UpdateRtt(avg_rtt);
    }
    last_rtcp_feed_ntp_ms_ = now_ntp_ms;
  }

  // Without an RTT, the NTP estimator is not updated.
  if (last_rtt == 0) return true;
  uint32_t ntp_secs = 0;
  uint32_t ntp_frac = 0;
  uint32_t received_ntp_secs = 0;
  uint32_t received_ntp_frac = 0;
  uint32_t rtp_timestamp = 0;
  // A nonzero result means no sender report is available yet.
  if (rtp_rtcp_->RemoteNTP(&ntp_secs, &ntp_frac, &received_ntp_secs, &received_ntp_frac,
                           &rtp_timestamp) != 0) {
    return true;
  }
  // Only a report that arrived in this very packet updates the estimator;
  // one seen before was already taken.
  const int64_t time_since_received_ms =
      now_ntp_ms - static_cast<int64_t>(std::lround(received_ntp_frac / 4294967.296)) -
      static_cast<int64_t>(received_ntp_secs) * 1000;
  if (time_since_received_ms <= 1) {
    ntp_estimator_.UpdateRtcpTimestamp(last_rtt, ntp_secs, ntp_frac, rtp_timestamp);
  }
  return true;
}

// Needs both a sender report and at least one received packet. The NTP/RTP pair comes from RTCP,
// and the latest RTP timestamp and receive time come from OnRtpPacket.
absl::optional<Syncable::Info> RtpVideoStreamReceiver::GetSyncInfo() const {
  Syncable::Info info;
  if (rtp_rtcp_->RemoteNTP(&info.capture_time_ntp_secs, &info.capture_time_ntp_frac, nullptr,
                           nullptr, &info.capture_time_source_clock) != 0) {
    return absl::nullopt;
  }
  std::lock_guard<std::mutex> lock(rtp_sources_lock_);
  if (!last_received_rtp_timestamp_ || !last_received_rtp_system_time_ms_) return absl::nullopt;
  info.latest_received_capture_timestamp = *last_received_rtp_timestamp_;
  info.latest_receive_time_ms = *last_received_rtp_system_time_ms_;
  return info;
}

// Computes statistics over the last kJitterWindowMs at steady-clock time. Only computed statistics
// go to the frame buffer, and the verbose log line is built only when verbose logging is on.
bool RtpVideoStreamReceiver::UpdateRecentJitterStats(ReceiveJitterStats* stats) {
  const int64_t now_ms = rtc::SteadyClockMillis();
  bool computed = false;
  {
    std::lock_guard<std::mutex> lock(jitter_lock_);
    computed = receive_jitter_statistics_.ComputeStats(kJitterWindowMs, stats, now_ms);
  }
  // Raises the stored maximum to jitter95 with the same compare-exchange pattern as
  // OnCompleteFrame.
  int32_t recent = recent_max_jitter_ms_.load();
  while (stats->jitter95 > recent &&
         !recent_max_jitter_ms_.compare_exchange_weak(recent, stats->jitter95)) {
  }
  VideoFrameBufferFeed* const frame_buffer = frame_buffer_.load();
  if (computed && frame_buffer != nullptr) frame_buffer->OnReceiveJitterStats(*stats, now_ms);
  if (RTC_LOG_IS_ON(LS_VERBOSE)) {
    RTC_LOG(LS_VERBOSE) << "[VJitter][NS] remote_ssrc: " << config_.rtp.remote_ssrc
                        << ", local_ssrc: " << config_.rtp.local_ssrc << ", blockRatio:"
                        << (frame_buffer ? frame_buffer->RenderBlockRatio() : 0.0f)
                        << ", histogramQuantile: " << jitter_buffer_quantile_ms_.load()
                        << ", vcmTartgetDelay: "
                        << (frame_buffer ? frame_buffer->TargetVideoDelayMs() : 0)
                        << ", vcmCurrentDelay: "
                        << (frame_buffer ? frame_buffer->CurrentVideoDelayMs() : 0)
                        << ", jitter100: " << stats->jitter100 << ", jitter95: " << stats->jitter95
                        << ", jitter90: " << stats->jitter90
                        << ", rtt: " << (frame_buffer ? frame_buffer->LastRttMs() : 0)
                        << ", loss: " << (frame_buffer ? frame_buffer->PacketLoss() : 0.0f);
  }
  return computed;
}

// Returns the largest jitter95 since the previous call and resets it: after updates of 40, 70 and
// 55 it returns 70, then 0 until a new update.
int32_t RtpVideoStreamReceiver::TakeRecentMaxJitterMs() { return recent_max_jitter_ms_.exchange(0); }

// Counts FEC packets only, not the media they recovered.
int64_t RtpVideoStreamReceiver::UlpfecPacketsReceived() const {
  // The ULPFEC receiver is set for the receiver's life and guards its
  // counter with its own lock.
  return ulpfec_receiver_->GetPacketCounter().num_fec_packets;
}

// The packet buffer's quality counters are reset on each read.
RecentRtpQualityCounter::Snapshot RtpVideoStreamReceiver::GetRecentRtpQualityStats() {
  return packet_buffer_.GetAndResetQualityCounter();
}

void RtpVideoStreamReceiver::SendUserRequestLayer(int32_t layer, uint16_t sequence_number) {
  rtp_rtcp_->SendUserRequestLayer(static_cast<uint32_t>(layer), sequence_number);
}

void RtpVideoStreamReceiver::SendUserPauseOrResume(bool flag, uint16_t sequence_number) {
  rtp_rtcp_->SendUserPauseOrResume(flag, sequence_number);
}

// Splits the 64-bit value into bits 0-31, 32-47 and 48-63: 0x0003000200000001 gives value1 1,
// value2 2 and value3 3. The packet goes out alone as a combined RTCP packet.
void RtpVideoStreamReceiver::SendRemoteRecentRtpQualityStats(uint64_t value) {
  std::lock_guard<std::mutex> lock(rtp_sources_lock_);
  auto packet = std::make_unique<rtcp::RemoteRecentRtpQualityStats>();
  rtcp::RecentRtpQualityStats stats;
  stats.value1 = static_cast<uint32_t>(value);
  stats.value2 = static_cast<uint16_t>(value >> 32);
  stats.value3 = static_cast<uint16_t>(value >> 48);
  packet->SetStats(stats);
  std::vector<std::unique_ptr<rtcp::RtcpPacket>> packets;
  packets.push_back(std::move(packet));
  rtp_rtcp_->SendCombinedRtcpPacket(std::move(packets));
}

// Reports the remote SSRC, the jitter quantile cached by DeliverRtcp (0 before the first feed) and
// the observer's peer id, or 0 when there is no observer.
void RtpVideoStreamReceiver::GetJitterBufferSize(uint32_t* ssrc, uint32_t* size_ms,
                                                 uint32_t* peer_id) {
  *ssrc = config_.rtp.remote_ssrc;
  *size_ms = static_cast<uint32_t>(jitter_buffer_quantile_ms_.load());
  *peer_id = csrc_observer_ != nullptr ? csrc_observer_->GetPeerId() : 0;
}

// Passes the transport's loss value straight to the RTCP module.
void RtpVideoStreamReceiver::OnTransportRecvLoss(uint32_t value) {
  rtp_rtcp_->OnTransportRecvLoss(value);
}

}  // namespace vrtc
