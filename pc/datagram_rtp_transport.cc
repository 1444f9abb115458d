/*
 * Carries a section's RTP and RTCP over a datagram transport. Each packet sent gets the next
 * datagram id, and sent_packets_ keeps its packet id and, for RTP, the SSRC and transport-wide
 * sequence number, which is removed from the packet before sending. The datagram transport later
 * reports each id as sent, lost or acknowledged. When an RTP packet that had a sequence number is
 * acknowledged, a transport feedback RTCP packet is rebuilt from the record and raised through
 * SignalRtcpReceived as if it had arrived. Incoming datagrams are raised as RTCP, or parsed and
 * given to the first sink matching their SSRC, then their payload type.
 */
#include "pc/datagram_rtp_transport.h"

#include <algorithm>
#include <memory>

#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "pc/rtp_transport.h"
#include "rtc_base/copy_on_write_buffer.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {

namespace {

// Feedback built from one acknowledgement is tiny; anything larger than
// this would be a fault, and is dropped.
constexpr size_t kMaxFeedbackPacketSize = 1250;
// An SSRC the datagram transport's own probes use: no sink is expected.
constexpr uint32_t kProbeSsrc = 1234;
// The feedback reference time counts 64 ms ticks in 24 bits.
constexpr int64_t kFeedbackTickUs = 64000;
// 2^24 ticks of 64,000 µs: 1,073,741,824,000 µs, about 12.4 days.
constexpr int64_t kReferenceTimeWrapUs = kFeedbackTickUs * (int64_t{1} << 24);

// (µs + 500) / 1000 without overflowing near the ends of the range: the
// time comes from the far side.
int64_t RoundedMillis(int64_t us) {
  // Integer division truncates toward zero, so the remainder has the sign of us and halves round
  // away from zero: 1500 gives 2, 1499 gives 1, -1500 gives -2.
  const int64_t ms = us / 1000;
  const int64_t rest = us % 1000;
  return rest >= 500 ? ms + 1 : (rest <= -500 ? ms - 1 : ms);
}

}  // namespace

DatagramRtpTransport::DatagramRtpTransport(const std::vector<RtpExtension>& rtp_header_extensions,
                                           rtcmedia::IceTransportInternal* ice_transport,
                                           DatagramTransportInterface* datagram_transport)
    : ice_transport_(ice_transport),
      datagram_transport_(datagram_transport),
      feedback_translation_disabled_(
          IsFieldTrialEnabled("VRTC-kDisableDatagramToRtcpFeebackTranslation")) {
  // Only the transport sequence number extension is registered; without it the map stays empty,
  // TransmitRtp never finds the extension, and no feedback is ever built.
  auto tsn = std::find_if(rtp_header_extensions.begin(), rtp_header_extensions.end(),
                          [](const RtpExtension& e) {
                            return e.uri == RtpExtension::kTransportSequenceNumberUri;
                          });
  if (tsn != rtp_header_extensions.end()) {
    rtp_header_extension_map_.Register<TransportSequenceNumber>(tsn->id);
  } else {
    RTC_LOG(LS_ERROR)
        << "Transport sequence numbers are not supported in datagram transport connection";
  }
  if (ice_transport_ != nullptr) {
    ice_transport_->SignalNetworkRouteChanged.connect(
        this, &DatagramRtpTransport::OnNetworkRouteChanged);
    ice_transport_->SignalAdapterInfo.connect(this, &DatagramRtpTransport::ForwardAdapterInfo);
  }
  // Registers for datagram events and state changes; the destructor clears both, so the datagram
  // transport stops calling into this object once it is gone.
  datagram_transport_->SetDatagramSink(this);
  datagram_transport_->SetTransportStateCallback(this);
}

DatagramRtpTransport::~DatagramRtpTransport() {
  datagram_transport_->SetDatagramSink(nullptr);
  datagram_transport_->SetTransportStateCallback(nullptr);
}

void DatagramRtpTransport::EnableRtcpMux(bool /*enable*/) {}

const std::string& DatagramRtpTransport::GetTransportName() const {
  // A function-local static, so the returned reference stays valid when there is no ICE transport.
  static const std::string kNone;
  return ice_transport_ != nullptr ? ice_transport_->transport_name() : kNone;
}

int DatagramRtpTransport::SetRtpSocketOption(rtc::Socket::Option opt, int value) {
  return ice_transport_ != nullptr ? ice_transport_->SetOption(opt, value) : -1;
}

// RTCP always shares the RTP path here, so there is no separate socket to set; -1 reports failure.
int DatagramRtpTransport::SetRtcpSocketOption(rtc::Socket::Option /*opt*/, int /*value*/) {
  return -1;
}

bool DatagramRtpTransport::IsReadyForSending() const {
  return state_ == MediaTransportState::kWritable;
}

void DatagramRtpTransport::ForwardAdapterInfo(const rtc::AdapterInfo& info) {
  rtc::AdapterInfo copy = info;
  SignalAdapterChanged(copy);
}

bool DatagramRtpTransport::IsWritableFor(bool /*rtcp*/) const {
  return state_ == MediaTransportState::kWritable;
}

bool DatagramRtpTransport::SendDatagram(const uint8_t* data, size_t size, int64_t datagram_id) {
  return datagram_transport_->SendDatagram(data, size, datagram_id).ok();
}

bool DatagramRtpTransport::TransmitRtp(rtc::CopyOnWriteBuffer* packet,
                                       const rtc::PacketOptions& options, int /*flags*/) {
  // The id is taken before parsing, so packets dropped below still use one up, and the datagram
  // transport can see gaps in the ids.
  const int64_t datagram_id = next_datagram_id_++;
  SentPacketInfo info;
  info.packet_id = options.packet_id;
  // With translation off, the packet goes out whole and its record has no sequence number, so its
  // acknowledgement builds no feedback.
  if (feedback_translation_disabled_) {
    sent_packets_[datagram_id] = info;
    return SendDatagram(packet->cdata(), packet->size(), datagram_id);
  }
  RtpPacket rtp(&rtp_header_extension_map_);
  if (!rtp.Parse(*packet)) {
    // Nothing the peer could use; reporting it sent keeps the sender going.
    return true;
  }
  uint16_t sequence_number = 0;
  if (rtp.GetExtension<TransportSequenceNumber>(&sequence_number)) {
    info.has_transport_sequence_number = true;
    info.ssrc = rtp.Ssrc();
    info.transport_sequence_number = sequence_number;
    const size_t original_size = rtp.size();
    // If the extension cannot be removed, the packet is dropped, reported as sent, and not
    // recorded.
    if (!rtp.RemoveExtension(TransportSequenceNumber::kId)) return true;
    // Records are erased only by OnDatagramAcked or OnDatagramLost, so a datagram never reported
    // either way stays in sent_packets_.
    sent_packets_[datagram_id] = info;
    RTC_LOG(LS_SENSITIVE) << "Removed transport_senquence_number=" << sequence_number
                          << " from packet=" << rtp.ToString()
                          << ", saved bytes=" << original_size - rtp.size();
    return SendDatagram(rtp.data(), rtp.size(), datagram_id);
  }
  // Without the extension the original buffer goes out, and the record keeps only the packet id
  // for OnDatagramSent.
  sent_packets_[datagram_id] = info;
  RTC_LOG(LS_SENSITIVE) << "Sending rtp packet without transport sequence number, packet="
                        << rtp.ToString();
  return SendDatagram(packet->cdata(), packet->size(), datagram_id);
}

bool DatagramRtpTransport::TransmitRtcp(rtc::CopyOnWriteBuffer* packet,
                                        const rtc::PacketOptions& options, int /*flags*/) {
  const int64_t datagram_id = next_datagram_id_++;
  SentPacketInfo info;
  info.packet_id = options.packet_id;
  // RTCP is recorded without a sequence number, so it gets a sent report but never feedback.
  sent_packets_[datagram_id] = info;
  return SendDatagram(packet->cdata(), packet->size(), datagram_id);
}

void DatagramRtpTransport::UpdateRtpHeaderExtensionMap(
    const std::vector<RtpExtension>& header_extensions) {
  // Replaces the whole map: a list without the transport sequence number URI stops its removal on
  // later packets, and incoming packets are parsed with the new ids.
  rtp_header_extension_map_ = RtpHeaderExtensionMap(header_extensions);
}

bool DatagramRtpTransport::RegisterRtpDemuxerSink(const DemuxCriteria& criteria,
                                                  RtpPacketSinkInterface* sink) {
  // A sink already registered is removed first, so each sink has at most one entry, with its
  // newest criteria; the call always returns true.
  RemoveDemuxSink(sink);
  sinks_.emplace_back(criteria, sink);
  return true;
}

bool DatagramRtpTransport::RemoveDemuxSink(const RtpPacketSinkInterface* sink) {
  auto it = std::remove_if(sinks_.begin(), sinks_.end(),
                           [sink](const auto& entry) { return entry.second == sink; });
  // remove_if moves the kept entries to the front; the returned position equals end only when
  // nothing matched.
  const bool found = it != sinks_.end();
  sinks_.erase(it, sinks_.end());
  return found;
}

void DatagramRtpTransport::OnDatagramReceived(const uint8_t* data, size_t size) {
  // An empty datagram is classified with a null pointer; RTCP is passed on whole with -1 as its
  // packet time.
  if (InferRtpPacketType(size > 0 ? data : nullptr, size) == RtpPacketType::kRtcp) {
    rtc::CopyOnWriteBuffer buffer(data, size);
    SignalRtcpReceived(&buffer, -1);
    return;
  }
  RtpPacketReceived parsed(&rtp_header_extension_map_);
  if (!parsed.Parse(data, size)) {
    RTC_LOG(LS_ERROR) << "Failed to parse incoming RTP packet";
    return;
  }
  RtpPacketSinkInterface* target = nullptr;
  // An SSRC match in any sink takes precedence over a payload type match; within each pass the
  // earliest registered sink wins.
  for (const auto& entry : sinks_) {
    if (entry.first.ssrc_set.count(parsed.Ssrc())) {
      target = entry.second;
      break;
    }
  }
  if (target == nullptr) {
    for (const auto& entry : sinks_) {
      if (entry.first.pt_set.count(parsed.PayloadType())) {
        target = entry.second;
        break;
      }
    }
  }
  if (target == nullptr) {
    // Unmatched packets are dropped; a warning is logged unless the SSRC is kProbeSsrc.
    if (parsed.Ssrc() != kProbeSsrc)
      RTC_LOG(LS_WARNING) << "Failed to demux RTP packet: " << parsed.ToString();
    return;
  }
  target->OnRtpPacket(parsed);
}

void DatagramRtpTransport::OnDatagramSent(int64_t datagram_id) {
  auto it = sent_packets_.find(datagram_id);
  if (it == sent_packets_.end()) return;
  // Reports the caller's packet id with the current time and keeps the record, because the
  // acknowledgement still needs it; unknown ids are ignored.
  SignalPacketSentOut(rtc::SentPacket(it->second.packet_id, rtc::MonotonicMillis()));
}

void DatagramRtpTransport::OnDatagramLost(int64_t datagram_id) {
  RTC_LOG(LS_INFO) << "Datagram lost, datagram_id=" << datagram_id;
  // With the record erased, a later acknowledgement of the same id is ignored.
  sent_packets_.erase(datagram_id);
}

void DatagramRtpTransport::OnDatagramAcked(const DatagramAck& ack) {
  auto it = sent_packets_.find(ack.datagram_id);
  if (it == sent_packets_.end()) return;
  // Copied before erasing, so every acknowledged record leaves sent_packets_ even when no feedback
  // follows.
  const SentPacketInfo info = it->second;
  sent_packets_.erase(it);
  RTC_LOG(LS_SENSITIVE) << "Datagram acked, ack.datagram_id=" << ack.datagram_id
                        << ", sent_packet_info.packet_id=" << info.packet_id
                        << ", sent_packet_info.transport_sequence_number="
                        << (info.has_transport_sequence_number ? info.transport_sequence_number
                                                               : 65535)
                        << ", sent_packet_info.ssrc="
                        << (info.has_transport_sequence_number ? static_cast<int64_t>(info.ssrc)
                                                               : -1)
                        << ", receive_timestamp_ms=" << RoundedMillis(ack.receive_timestamp_us);
  if (!info.has_transport_sequence_number) return;

  int64_t receive_timestamp_us = ack.receive_timestamp_us;
  // A zero receive time reuses the last nonzero one, or 0 if none has been seen yet.
  if (receive_timestamp_us == 0) {
    receive_timestamp_us = last_receive_timestamp_us_;
  } else {
    last_receive_timestamp_us_ = receive_timestamp_us;
  }

  rtcp::TransportFeedback feedback;
  feedback.SetMediaSsrc(info.ssrc);
  // Kept inside the 24-bit tick range. For example, 5,000,000 µs is below the wrap and unchanged:
  // SetBase keeps 78 ticks (4,992,000 µs), and the packet's delta carries the other 8,000 µs.
  const int64_t reference_time_us = receive_timestamp_us % kReferenceTimeWrapUs;
  // SetBase keeps whole 64 ms ticks of the reference time.
  feedback.SetBase(info.transport_sequence_number, reference_time_us);
  // If the packet cannot be added to the feedback, nothing is raised.
  if (!feedback.AddReceivedPacket(info.transport_sequence_number, receive_timestamp_us)) return;
  bool built = false;
  rtc::CopyOnWriteBuffer buffer;
  // The lambda copies each packet Build hands over within kMaxFeedbackPacketSize; built stays
  // false if Build produces none.
  feedback.Build(kMaxFeedbackPacketSize, [&](absl::Span<const uint8_t> packet) {
    buffer.SetData(packet.data(), packet.size());
    built = true;
  });
  if (!built) return;
  // Raised like received RTCP, with -1 as its time, so its listeners read it as the peer's
  // transport feedback.
  SignalRtcpReceived(&buffer, -1);
}

void DatagramRtpTransport::OnStateChanged(MediaTransportState state) {
  state_ = state;
  const bool writable = state_ == MediaTransportState::kWritable;
  // Writability is signalled on every state change, but ready-to-send is signalled only when
  // becoming writable, never as false.
  SignalWritableChanged(writable);
  if (writable) SignalReadyToSendChanged(true);
}

void DatagramRtpTransport::OnNetworkRouteChanged(absl::optional<rtc::NetworkRoute> route) {
  SignalRouteChanged(route);
}

}  // namespace vrtc
