/*
 * Implements RtpTransport. Attaching a packet transport wires its signals to the On* handlers.
 * Received bytes are classified and size-checked in OnReadPacket, then sent either to
 * HandleRtcpPacket, which re-signals them, or to HandleRtpPacket, which parses them with the
 * header extension map from UpdateRtpHeaderExtensionMap and routes them through the demuxer to
 * registered sinks. Sending picks the RTP or the RTCP packet transport according to the mux flag.
 * The per-direction flags rtp_ready_ and rtcp_ready_ feed UpdateReadyToSend, which raises
 * SignalReadyToSendChanged only when the combined value flips.
 */
#include "pc/rtp_transport.h"

#include <sstream>
#include <utility>

#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/trace_event.h"

namespace vrtc {
namespace {

// Received packets outside these bounds are dropped. RTP must be 12 to 2048 bytes and RTCP 4 to
// 2048.
constexpr size_t kMaxRtpPacketLen = 2048;
constexpr size_t kMinRtpPacketLen = 12;
constexpr size_t kMinRtcpPacketLen = 4;
// The transport error that SendPacket treats as "not connected"; it clears readiness for that
// direction.
constexpr int kEnotconn = 107;
// Failed demuxes are logged at most once per interval, so a flood of unroutable packets cannot
// flood the log.
constexpr int64_t kDemuxFailureLogIntervalMs = 100;

}  // namespace

DemuxCriteria::DemuxCriteria() = default;
DemuxCriteria::DemuxCriteria(const DemuxCriteria&) = default;
DemuxCriteria& DemuxCriteria::operator=(const DemuxCriteria&) = default;
DemuxCriteria::~DemuxCriteria() = default;

// Example: mid "0", pt_set {111, 96}, ssrc_set {500} gives "mid:0 pt 96,111 ssrc: 500", with the
// sets printed in ascending order. Empty sets give "mid:0 pt ssrc:".
std::string DemuxCriteria::ToString() const {
  std::ostringstream out;
  out << "mid:" << mid_id << " pt";
  const char* separator = " ";
  for (uint8_t pt : pt_set) {
    // The cast prints the payload type as a number; a uint8_t would otherwise stream as a
    // character.
    out << separator << static_cast<int>(pt);
    separator = ",";
  }
  out << " ssrc:";
  separator = " ";
  for (uint32_t ssrc : ssrc_set) {
    out << separator << ssrc;
    separator = ",";
  }
  return out.str();
}

RtpTransport::RtpTransport(bool rtcp_mux_enabled) : rtcp_mux_enabled_(rtcp_mux_enabled) {}

RtpTransport::~RtpTransport() = default;

void RtpTransport::AttachRtpPacketTransport(rtc::PacketTransportInternal* transport) {
  AttachPacketTransport(false, transport);
}

void RtpTransport::AttachRtcpPacketTransport(rtc::PacketTransportInternal* transport) {
  AttachPacketTransport(true, transport);
}

// The reference aliases whichever member slot is being replaced, so one body serves both RTP and
// RTCP. Re-attaching the same pointer is a no-op. Otherwise the old transport's signals are
// dropped and a null route is signalled, then the new transport is connected, its route signalled,
// and its current writability taken as readiness.
void RtpTransport::AttachPacketTransport(bool rtcp, rtc::PacketTransportInternal* transport) {
  rtc::PacketTransportInternal*& current = rtcp ? rtcp_packet_transport_ : rtp_packet_transport_;
  if (transport == current) return;
  if (current != nullptr) {
    current->SignalReadyToSend.disconnect(this);
    current->SignalReadPacket.disconnect(this);
    current->SignalNetworkRouteChanged.disconnect(this);
    current->SignalWritableState.disconnect(this);
    current->SignalSentPacket.disconnect(this);
    current->SignalAdapterInfo.disconnect(this);
    SignalRouteChanged(absl::nullopt);
  }
  if (transport != nullptr) {
    transport->SignalReadyToSend.connect(this, &RtpTransport::OnPacketTransportReady);
    transport->SignalReadPacket.connect(this, &RtpTransport::OnReadPacket);
    transport->SignalNetworkRouteChanged.connect(this, &RtpTransport::OnNetworkRoute);
    transport->SignalWritableState.connect(this, &RtpTransport::OnWritableState);
    transport->SignalSentPacket.connect(this, &RtpTransport::OnSentPacket);
    transport->SignalAdapterInfo.connect(this, &RtpTransport::ForwardAdapterInfo);
    SignalRouteChanged(transport->network_route());
    current = transport;
    (rtcp ? rtcp_ready_ : rtp_ready_) = transport->writable();
  } else {
    current = nullptr;
    (rtcp ? rtcp_ready_ : rtp_ready_) = false;
  }
  // Recomputed after every attach or detach, so detaching the RTP transport always turns readiness
  // off.
  UpdateReadyToSend();
}

void RtpTransport::EnableRtcpMux(bool enable) {
  rtcp_mux_enabled_ = enable;
  // Turning mux on can make the transport ready without any RTCP transport. The RTCP transport
  // stays attached either way.
  UpdateReadyToSend();
}

const std::string& RtpTransport::GetTransportName() const {
  return rtp_packet_transport_->transport_name();
}

int RtpTransport::SetRtpSocketOption(rtc::Socket::Option opt, int value) {
  return rtp_packet_transport_->SetOption(opt, value);
}

int RtpTransport::SetRtcpSocketOption(rtc::Socket::Option opt, int value) {
  // Returns -1 when no RTCP transport is attached.
  return rtcp_packet_transport_ ? rtcp_packet_transport_->SetOption(opt, value) : -1;
}

void RtpTransport::ForwardAdapterInfo(const rtc::AdapterInfo& info) {
  rtc::AdapterInfo copy = info;
  SignalAdapterChanged(copy);
}

bool RtpTransport::IsWritableFor(bool rtcp) const {
  rtc::PacketTransportInternal* transport =
      rtcp && !rtcp_mux_enabled_ ? rtcp_packet_transport_ : rtp_packet_transport_;
  return transport != nullptr && transport->writable();
}

bool RtpTransport::TransmitRtp(rtc::CopyOnWriteBuffer* packet, const rtc::PacketOptions& options,
                               int flags) {
  return SendPacket(false, packet, options, flags);
}

bool RtpTransport::TransmitRtcp(rtc::CopyOnWriteBuffer* packet,
                                const rtc::PacketOptions& options, int flags) {
  return SendPacket(true, packet, options, flags);
}

bool RtpTransport::SendPacket(bool rtcp, rtc::CopyOnWriteBuffer* packet,
                              const rtc::PacketOptions& options, int flags) {
  rtc::PacketTransportInternal* transport =
      rtcp && !rtcp_mux_enabled_ ? rtcp_packet_transport_ : rtp_packet_transport_;
  if (transport == nullptr) return false;
  const int ret = transport->SendPacket(packet->cdata<char>(), packet->size(), options, flags);
  // Only a full write counts as success; a short write is treated like an error.
  if (ret == static_cast<int>(packet->size())) return true;
  const int error = transport->GetError();
  if (error == kEnotconn) {
    RTC_LOG(LS_WARNING) << "Got ENOTCONN from transport, failed to send packet, isrtcp:" << rtcp
                        << " pkt_size:" << packet->size();
    // May flip ready_to_send_ to false and signal it. Readiness comes back only when the transport
    // raises SignalReadyToSend again.
    MarkReadyToSend(rtcp, false);
  } else {
    RTC_LOG(LS_WARNING) << "Got error:" << error
                        << " from transport, failed to send packet, isrtcp:" << rtcp
                        << " pkt_size:" << packet->size();
  }
  return false;
}

void RtpTransport::UpdateRtpHeaderExtensionMap(const std::vector<RtpExtension>& header_extensions) {
  header_extension_map_ = RtpHeaderExtensionMap(header_extensions);
}

// Registration replaces any earlier one for the same sink. If AddSink then refuses the criteria,
// for example an SSRC already owned by another sink, the sink is left with no registration at all.
bool RtpTransport::RegisterRtpDemuxerSink(const DemuxCriteria& criteria,
                                          RtpPacketSinkInterface* sink) {
  // A sink registers again whenever its streams change: the new criteria
  // replace the old ones, and the bindings it learned go with them.
  rtp_demuxer_.RemoveSink(sink);
  RtpDemuxerCriteria demuxer_criteria;
  demuxer_criteria.mid = criteria.mid_id;
  demuxer_criteria.rsid = criteria.rsid_id;
  demuxer_criteria.ssrcs = criteria.ssrc_set;
  demuxer_criteria.payload_types = criteria.pt_set;
  if (sink == nullptr || !rtp_demuxer_.AddSink(demuxer_criteria, sink)) {
    RTC_LOG(LS_ERROR) << "Failed to register the sink for RTP demuxer." << criteria.ToString();
    return false;
  }
  RTC_LOG(LS_SENSITIVE) << "Register the sink for RTP demuxer." << criteria.ToString() << " "
                        << static_cast<const void*>(sink);
  return true;
}

bool RtpTransport::RemoveDemuxSink(const RtpPacketSinkInterface* sink) {
  // False when the sink was not registered, including a second removal.
  if (rtp_demuxer_.RemoveSink(sink)) return true;
  RTC_LOG(LS_ERROR) << "Failed to unregister the sink for RTP demuxer.";
  return false;
}

void RtpTransport::HandleNetworkRoute(absl::optional<rtc::NetworkRoute> route) {
  SignalRouteChanged(route);
}

void RtpTransport::HandleRtpPacket(rtc::CopyOnWriteBuffer* packet, int64_t packet_time_us) {
  DemuxPacket(*packet, packet_time_us);
}

void RtpTransport::HandleRtcpPacket(rtc::CopyOnWriteBuffer* packet, int64_t packet_time_us) {
  SignalRtcpReceived(packet, packet_time_us);
}

void RtpTransport::HandleWritableState(rtc::PacketTransportInternal* /*packet_transport*/) {
  // With mux off and an RTCP transport attached, both must be writable. With no RTCP transport,
  // the RTP transport alone decides. This is looser than UpdateReadyToSend, which needs RTCP
  // readiness whenever mux is off.
  bool writable = rtp_packet_transport_ != nullptr && rtp_packet_transport_->writable();
  if (writable && !rtcp_mux_enabled_ && rtcp_packet_transport_ != nullptr)
    writable = rtcp_packet_transport_->writable();
  SignalWritableChanged(writable);
}

void RtpTransport::DemuxPacket(rtc::CopyOnWriteBuffer packet, int64_t packet_time_us) {
  RtpPacketReceived parsed(&header_extension_map_);
  if (!parsed.Parse(std::move(packet))) {
    RTC_LOG(LS_ERROR) << "Failed to parse the incoming RTP packet before demuxing. Drop it.";
    return;
  }
  // -1 means no arrival time, and the parsed packet's time is left unset. Otherwise microseconds
  // are rounded to the nearest millisecond: 1234567 becomes 1235, 1234499 becomes 1234.
  if (packet_time_us != -1) parsed.set_arrival_time_ms((packet_time_us + 500) / 1000);
  if (!rtp_demuxer_.OnRtpPacket(parsed)) {
    const int64_t now_ms = rtc::MonotonicMillis();
    // The first failure is always logged, because the timestamp starts at -1.
    if (last_demux_failure_log_ms_ < 0 ||
        now_ms - last_demux_failure_log_ms_ >= kDemuxFailureLogIntervalMs) {
      last_demux_failure_log_ms_ = now_ms;
      RTC_LOG(LS_ERROR) << "Failed to demux RTP packet: " << RtpDemuxer::DescribePacket(parsed);
    }
  }
}

void RtpTransport::OnReadPacket(rtc::PacketTransportInternal* /*transport*/, const char* data,
                                size_t len, const int64_t& packet_time_us, int /*flags*/) {
  TRACE_EVENT0("vrtc", "RtpTransport::OnReadPacket");
  // An empty read passes a null pointer, so classification never reads from data when there is
  // nothing there.
  const RtpPacketType type =
      InferRtpPacketType(len > 0 ? reinterpret_cast<const uint8_t*>(data) : nullptr, len);
  // Packets classified as crypto or unknown are dropped here without a log.
  if (type == RtpPacketType::kCrypto || type == RtpPacketType::kUnknown) return;
  const bool rtcp = type == RtpPacketType::kRtcp;
  if (len > kMaxRtpPacketLen || len < (rtcp ? kMinRtcpPacketLen : kMinRtpPacketLen)) {
    RTC_LOG(LS_ERROR) << "Dropping incoming " << (rtcp ? "RTCP" : "RTP")
                      << " packet: wrong size=" << len;
    return;
  }
  // Copies the bytes into a buffer the handlers can move or keep.
  rtc::CopyOnWriteBuffer packet(data, len);
  if (rtcp) {
    HandleRtcpPacket(&packet, packet_time_us);
  } else {
    HandleRtpPacket(&packet, packet_time_us);
  }
}

void RtpTransport::OnPacketTransportReady(rtc::PacketTransportInternal* transport) {
  // Any transport other than the RTCP one, including the RTP one, marks RTP ready.
  MarkReadyToSend(transport == rtcp_packet_transport_, true);
}

void RtpTransport::OnSentPacket(rtc::PacketTransportInternal* /*transport*/,
                                const rtc::SentPacket& sent_packet) {
  SignalPacketSentOut(sent_packet);
}

void RtpTransport::OnWritableState(rtc::PacketTransportInternal* transport) {
  HandleWritableState(transport);
}

void RtpTransport::OnNetworkRoute(absl::optional<rtc::NetworkRoute> route) {
  HandleNetworkRoute(route);
}

void RtpTransport::MarkReadyToSend(bool rtcp, bool ready) {
  (rtcp ? rtcp_ready_ : rtp_ready_) = ready;
  UpdateReadyToSend();
}

void RtpTransport::UpdateReadyToSend() {
  // Example: with mux on, rtp_ready_ alone decides. With mux off and no RTCP transport attached,
  // rtcp_ready_ stays false, so the transport never becomes ready.
  const bool ready = rtp_ready_ && (rtcp_ready_ || rtcp_mux_enabled_);
  // Signals only on a change, so repeated marks with the same value stay silent.
  if (ready != ready_to_send_) {
    ready_to_send_ = ready;
    SignalReadyToSendChanged(ready);
  }
}

}  // namespace vrtc
