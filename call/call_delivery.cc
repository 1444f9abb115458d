// Received packets: the demultiplexing of RTP and RTCP, the per-packet
// bookkeeping, and the entries for packets rebuilt by FEC.
#include <mutex>
#include <utility>

#include "api/rtc_event_log/rtc_event_log.h"
#include "call/internal/call_impl.h"
#include "media/base/rtp_utils.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/rtc_event_log/media_events.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "rtc_base/logging.h"
#include "rtc_base/ptp_timer.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/trace_event.h"
#include "rtc_base/vexo_perf_monitor.h"

namespace vrtc {
namespace internal {
namespace {

// The call whose receive lock this thread holds shared, if any.
thread_local const Call* t_receive_lock_holder = nullptr;

// The packet type of RTCP in the process-wide network rate statistics.
constexpr int32_t kNetworkRateRtcp = 7;

}  // namespace

// The thread-local holder makes the shared lock reentrant for one call. If this thread already
// holds this call's receive lock, the scope neither locks again nor unlocks on exit. The previous
// holder is saved so a scope nested for another call restores the outer holder.
Call::ReceiveReadScope::ReceiveReadScope(const Call* call)
    : call_(call), previous_holder_(t_receive_lock_holder), locked_(previous_holder_ != call) {
  if (locked_) {
    call_->receive_lock_->LockShared();
    t_receive_lock_holder = call_;
  }
}

// Resets the holder before unlocking, so a reader on this thread never believes it holds a lock it
// has released.
Call::ReceiveReadScope::~ReceiveReadScope() {
  if (locked_) {
    t_receive_lock_holder = previous_holder_;
    call_->receive_lock_->UnlockShared();
  }
}

// The video_ flag picks the receiver controller and the sample rate used for the rebuilt packet.
void Call::RecoveredPacketAdapter::OnRecoveredPacket(const uint8_t* packet, size_t length) {
  if (video_) {
    call_->OnRecoveredVideoPacket(packet, length);
  } else {
    call_->OnRecoveredAudioPacket(packet, length);
  }
}

// RTCP is tested first. Any packet not recognized as RTCP is parsed as RTP, and an unparsable one
// yields DELIVERY_PACKET_ERROR.
PacketReceiver::DeliveryStatus Call::DeliverPacket(MediaType media_type,
                                                   rtc::CopyOnWriteBuffer packet,
                                                   int64_t packet_time_us) {
  if (rtcmedia::IsRtcpPacket(packet.cdata(), packet.size())) {
    return DeliverRtcp(media_type, packet.cdata(), packet.size());
  }
  return DeliverRtp(media_type, std::move(packet), packet_time_us);
}

PacketReceiver::DeliveryStatus Call::DeliverRtcp(MediaType media_type, const uint8_t* packet,
                                                 size_t length) {
  TRACE_EVENT0("vrtc", "Call::DeliverRtcp");
  // Counted in the process-wide statistics before any stream looks at it, so rejected RTCP is
  // counted as well.
  rtc::NetworkRateStats::GetInstance()->OnPacketReceived(kNetworkRateRtcp,
                                                          static_cast<int64_t>(length));
  // The call's own byte rates only include RTCP once the first RTP packet has been accepted, which
  // happens at the end of DeliverRtp.
  if (received_any_rtp_.load(std::memory_order_relaxed)) {
    std::lock_guard<std::mutex> lock(received_counters_lock_);
    received_bytes_per_second_counter_.Add(static_cast<int>(length));
    received_rtcp_bytes_per_second_counter_.Add(static_cast<int>(length));
  }
  // The success rules differ by group. Video receive streams count only if one of them accepts the
  // packet. Audio receive streams and any send streams count merely by existing. So AUDIO RTCP
  // with no audio streams at all returns an error.
  bool rtcp_delivered = false;
  if (media_type == MediaType::ANY || media_type == MediaType::VIDEO) {
    // Each group takes and drops its own lock: the receive lock for receive streams, send_lock_
    // for send streams. No two are ever held at once here.
    ReceiveReadScope lock(this);
    for (CallVideoReceiveStream* stream : video_receive_streams_) {
      if (stream->DeliverRtcp(packet, length)) rtcp_delivered = true;
    }
  }
  if (media_type == MediaType::ANY || media_type == MediaType::AUDIO) {
    ReceiveReadScope lock(this);
    for (internal::AudioReceiveStream* stream : audio_receive_streams_) {
      stream->channel()->ReceivedRTCPPacket(packet, length);
    }
    if (!audio_receive_streams_.empty()) rtcp_delivered = true;
  }
  if (media_type == MediaType::ANY || media_type == MediaType::VIDEO) {
    ReadLockScoped lock(*send_lock_);
    for (CallVideoSendStream* stream : video_send_streams_) stream->DeliverRtcp(packet, length);
    if (!video_send_streams_.empty()) rtcp_delivered = true;
  }
  if (media_type == MediaType::ANY || media_type == MediaType::AUDIO) {
    ReadLockScoped lock(*send_lock_);
    for (const auto& entry : audio_send_ssrcs_) {
      // Every value in audio_send_ssrcs_ must be a key of owned_audio_send_streams_, since at()
      // throws on a missing key.
      RtpRtcp* rtp_rtcp = owned_audio_send_streams_.at(entry.second).channel->GetRtpRtcp();
      if (rtp_rtcp != nullptr) rtp_rtcp->IncomingRtcpPacket(packet, length);
    }
    if (!audio_send_ssrcs_.empty()) rtcp_delivered = true;
  }
  // Undelivered RTCP is not written to the event log.
  if (!rtcp_delivered) return DELIVERY_PACKET_ERROR;
  if (event_log_ != nullptr) {
    event_log_->Log(std::make_unique<RtcEventRtcpPacketIncoming>(packet, length));
  }
  return DELIVERY_OK;
}

// The parsed timing info is attached to every packet carrying a valid extension. Only sequence
// numbers divisible by 1000 are logged: 3000 is logged, 3001 is not.
void Call::LogPtpTimestamp(MediaType media_type, RtpPacketReceived* packet) {
  PtpTimeStampInfo info;
  const absl::Span<const uint8_t> raw = packet->FindExtension(kRtpExtensionPtpTimeStamp);
  if (raw.empty() || !PtpTimeStampExtension::Parse(raw, &info)) return;
  packet->set_ptp_time_stamp_info(info);
  if (packet->SequenceNumber() % 1000 != 0) return;
  RTC_LOG(LS_INFO) << "[PTPTimeStamp] Recv " << (media_type == MediaType::AUDIO ? "Audio" : "Video")
                   << " Packet PtpTime" << rtc::PtpTimer::GetInstance()->ExtendTimestamp(info.ptp_time_ms)
                   << " encode:" << static_cast<int>(info.encode_delay_ms())
                   << " ms pacing:" << static_cast<int>(info.pacing_delay_ms()) << " ms";
}

// Traced: with a transport sequence number, the result is true only under send-side BWE. Without
// one, it is true for AUDIO and VIDEO and false for other media types.
bool Call::FeedsReceiveSideEstimator(MediaType media_type, bool has_transport_sequence_number,
                                     bool use_send_side_bwe) {
  if (has_transport_sequence_number && !use_send_side_bwe) return false;
  return media_type == MediaType::AUDIO || media_type == MediaType::VIDEO ||
         has_transport_sequence_number;
}

PacketReceiver::DeliveryStatus Call::DeliverRtp(MediaType media_type,
                                                rtc::CopyOnWriteBuffer buffer,
                                                int64_t packet_time_us) {
  TRACE_EVENT0("vrtc", "Call::DeliverRtp");
  RtpPacketReceived parsed_packet;
  if (!parsed_packet.Parse(std::move(buffer))) return DELIVERY_PACKET_ERROR;

  int64_t arrival_ms = 0;
  // -1 means no receive time came with the packet, so the call's clock is read. Otherwise
  // microseconds are rounded to milliseconds: 1234567 us gives (1234567 + 500) / 1000 = 1235 ms.
  if (packet_time_us == -1) {
    arrival_ms = clock_->NowMs();
  } else {
    if (receive_time_calculator_) {
      packet_time_us = receive_time_calculator_->ReconcileReceiveTimes(
          packet_time_us, rtc::WallClockMicros(), clock_->NowUs());
    }
    arrival_ms = (packet_time_us + 500) / 1000;
  }
  parsed_packet.set_arrival_time_ms(arrival_ms);

  // The shared receive lock is held from here until return. It covers the config lookup and the
  // dispatch to the receiver controller.
  ReceiveReadScope lock(this);
  auto record = receive_rtp_config_.find(parsed_packet.Ssrc());
  if (record == receive_rtp_config_.end()) {
    if (unknown_ssrc_packets_.Count()) {
      RTC_LOG(LS_ERROR) << "receive_rtp_config_ lookup failed for ssrc " << parsed_packet.Ssrc()
                        << " for " << static_cast<int>(media_type)
                        << " cnt:" << unknown_ssrc_packets_.count();
    }
    return DELIVERY_UNKNOWN_SSRC;
  }
  parsed_packet.IdentifyExtensions(record->second.extensions);
  if (ptp_time_ext_enabled_) LogPtpTimestamp(media_type, &parsed_packet);
  const bool use_send_side_bwe = record->second.use_send_side_bwe;

  ParsedRtpHeader header;
  parsed_packet.GetHeader(&header);
  ReceivedPacket packet_msg;
  packet_msg.size = DataSize::Bytes(parsed_packet.payload_size());
  packet_msg.receive_time = Timestamp::Millis(arrival_ms);
  // The absolute send time is read as seconds in 6.18 fixed point, and scaling by 1000000 >> 18
  // yields microseconds. For example, 1 << 18 (262144) gives 262144 * 1000000 >> 18 = 1000000 us,
  // one second.
  if (header.extension.has_absolute_send_time) {
    packet_msg.send_time =
        Timestamp::Micros((static_cast<int64_t>(header.extension.absolute_send_time) * 1000000) >> 18);
  }
  // Any packet whose SSRC is known reaches the transport controller, including packets the
  // receiver controller later rejects.
  transport_send_ptr_->OnReceivedPacket(packet_msg);

  const bool has_transport_seq = header.extension.has_transport_sequence_number;
  if (has_transport_seq) {
    if (call_stats_) call_stats_->OnReceivedSequenceNumber(header.extension.transport_sequence_number);
  } else if (media_type != MediaType::AUDIO) {
    if (packets_without_tcc_.Count()) {
      RTC_LOG(LS_INFO) << "[TCC_DEBUG] Packet has not tcc extension seq:"
                       << parsed_packet.SequenceNumber() << " ssrc:" << parsed_packet.Ssrc()
                       << " cnt:" << packets_without_tcc_.count();
    }
  }
  // The estimator gets payload plus padding bytes. The rate counters below also include the
  // header.
  if (FeedsReceiveSideEstimator(media_type, has_transport_seq, use_send_side_bwe)) {
    receive_side_cc_.OnReceivedPacket(arrival_ms,
                                      parsed_packet.payload_size() + parsed_packet.padding_size(),
                                      header);
  }

  const int length = static_cast<int>(parsed_packet.headers_size() + parsed_packet.payload_size() +
                                      parsed_packet.padding_size());
  RtpStreamReceiverController* controller = nullptr;
  RateCounter* media_counter = nullptr;
  std::atomic<int64_t>* first_ms = nullptr;
  std::atomic<int64_t>* last_ms = nullptr;
  if (media_type == MediaType::VIDEO) {
    // Video packets get the 90 kHz RTP clock before dispatch. Audio packets keep whatever
    // frequency parsing left.
    parsed_packet.set_payload_type_frequency(90000);
    controller = &video_receiver_controller_;
    media_counter = &received_video_bytes_per_second_counter_;
    first_ms = &first_received_rtp_video_ms_;
    last_ms = &last_received_rtp_video_ms_;
  } else if (media_type == MediaType::AUDIO) {
    controller = &audio_receiver_controller_;
    media_counter = &received_audio_bytes_per_second_counter_;
    first_ms = &first_received_rtp_audio_ms_;
    last_ms = &last_received_rtp_audio_ms_;
  } else {
    return DELIVERY_UNKNOWN_SSRC;
  }
  // Byte counters, the event log and the first and last receive times change only for packets a
  // receiver controller accepted.
  if (!controller->OnRtpPacket(parsed_packet)) return DELIVERY_UNKNOWN_SSRC;

  {
    std::lock_guard<std::mutex> lock(received_counters_lock_);
    received_bytes_per_second_counter_.Add(length);
    media_counter->Add(length);
  }
  received_any_rtp_.store(true, std::memory_order_relaxed);
  if (event_log_ != nullptr) {
    event_log_->Log(std::make_unique<RtcEventRtpPacketIncoming>(parsed_packet));
  }
  int64_t unset = -1;
  // The first time is written only while it still holds -1, so it keeps the first accepted
  // packet's arrival. The last time is overwritten on every packet.
  first_ms->compare_exchange_strong(unset, arrival_ms);
  last_ms->store(arrival_ms);
  return DELIVERY_OK;
}

void Call::OnRecoveredVideoPacket(const uint8_t* packet, size_t length) {
  OnRecoveredPacket(packet, length, /*video=*/true);
}

void Call::OnRecoveredAudioPacket(const uint8_t* packet, size_t length) {
  OnRecoveredPacket(packet, length, /*video=*/false);
}

// Rebuilt packets skip the rate counters, the bandwidth estimators and the event log, and go
// straight to the receiver controller. A packet whose SSRC is not configured is dropped.
void Call::OnRecoveredPacket(const uint8_t* packet, size_t length, bool video) {
  RtpPacketReceived parsed_packet;
  if (!parsed_packet.Parse(packet, length)) {
    RTC_LOG(LS_WARNING) << (video ? "[FEC] Call::OnRecoveredVideoPacket Fec Parse Failed"
                                  : "[AudioFEC] Call::OnRecoveredAudioPacket Fec Parse Failed");
    return;
  }
  parsed_packet.set_recovered(true);
  parsed_packet.set_fec_recovery_marker(1);
  if (video) {
    RTC_LOG(LS_SENSITIVE) << "[FEC] OnRecoveredVideoPacket Recover Packet "
                          << parsed_packet.SequenceNumber();
  } else {
    RTC_LOG(LS_SENSITIVE) << "[AudioFEC] Call::OnRecoveredAudioPacket FEC Recover:"
                          << parsed_packet.SequenceNumber();
  }

  ReceiveReadScope lock(this);
  auto record = receive_rtp_config_.find(parsed_packet.Ssrc());
  if (record == receive_rtp_config_.end()) {
    if (unknown_ssrc_packets_.Count()) {
      RTC_LOG(LS_ERROR) << "receive_rtp_config_ lookup failed for ssrc " << parsed_packet.Ssrc()
                        << " cnt:" << unknown_ssrc_packets_.count();
    }
    return;
  }
  parsed_packet.IdentifyExtensions(record->second.extensions);
  if (video) {
    parsed_packet.set_payload_type_frequency(90000);
    video_receiver_controller_.OnRtpPacket(parsed_packet);
  } else {
    // Only audio gets an arrival time, the current clock. It is dispatched at 48 kHz, while video
    // uses 90 kHz.
    parsed_packet.set_arrival_time_ms(clock_->NowMs());
    parsed_packet.set_payload_type_frequency(48000);
    audio_receiver_controller_.OnRtpPacket(parsed_packet);
  }
}

}  // namespace internal
}  // namespace vrtc
