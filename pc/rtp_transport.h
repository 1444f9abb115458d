// vrtc::RtpTransport: the plain RTP transport of a media section and the base
// of the SRTP transports. It sits on one packet transport for RTP and, when
// RTCP is not multiplexed, one for RTCP; it classifies what they deliver,
// hands RTCP up through a signal and RTP, parsed, to the registered sinks,
// and writes outgoing packets to the right packet transport.
//
//   vrtc::RtpTransport transport(/*rtcp_mux_enabled=*/true);
//   transport.AttachRtpPacketTransport(dtls);
//   transport.RegisterRtpDemuxerSink(criteria, &channel);
//   transport.TransmitRtp(&packet, options, rtc::PF_SRTP_BYPASS);
//
// Sinks are chosen by a vrtc::RtpDemuxer with MID routing on: MID, then
// (MID, RSID); for packets without a MID, RSID, SSRC (learned from earlier
// packets too), then a payload type with one sink. The transport owns
// neither packet transport. Network thread only.
#ifndef PC_RTP_TRANSPORT_H_
#define PC_RTP_TRANSPORT_H_

#include <map>
#include <string>
#include <vector>

#include "call/rtp_demuxer.h"
#include "media/base/rtp_utils.h"
#include "modules/rtp_rtcp/include/rtp_header_extension_map.h"
#include "p2p/base/packet_transport_internal.h"
#include "pc/rtp_transport_internal.h"

namespace vrtc {

// Received packets are classified by the media engine's rules.
using rtcmedia::InferRtpPacketType;
using rtcmedia::RtpPacketType;

class RtpTransport : public RtpTransportInternal {
 public:
  explicit RtpTransport(bool rtcp_mux_enabled);
  ~RtpTransport() override;
  RtpTransport(const RtpTransport&) = delete;
  RtpTransport& operator=(const RtpTransport&) = delete;

  void AttachRtpPacketTransport(rtc::PacketTransportInternal* transport);
  void AttachRtcpPacketTransport(rtc::PacketTransportInternal* transport);
  rtc::PacketTransportInternal* rtp_packet_transport() const { return rtp_packet_transport_; }
  rtc::PacketTransportInternal* rtcp_packet_transport() const { return rtcp_packet_transport_; }

  // vrtc::RtpTransportInternal.
  void EnableRtcpMux(bool enable) override;
  const std::string& GetTransportName() const override;
  int SetRtpSocketOption(rtc::Socket::Option opt, int value) override;
  int SetRtcpSocketOption(rtc::Socket::Option opt, int value) override;
  bool IsRtcpMuxEnabled() const override { return rtcp_mux_enabled_; }
  bool IsReadyForSending() const override { return ready_to_send_; }
  void ForwardAdapterInfo(const rtc::AdapterInfo& info) override;
  bool IsWritableFor(bool rtcp) const override;
  bool TransmitRtp(rtc::CopyOnWriteBuffer* packet, const rtc::PacketOptions& options,
                   int flags) override;
  bool TransmitRtcp(rtc::CopyOnWriteBuffer* packet, const rtc::PacketOptions& options,
                    int flags) override;
  void UpdateRtpHeaderExtensionMap(const std::vector<RtpExtension>& header_extensions) override;
  bool IsSrtpActive() const override { return false; }
  bool RegisterRtpDemuxerSink(const DemuxCriteria& criteria,
                              RtpPacketSinkInterface* sink) override;
  bool RemoveDemuxSink(const RtpPacketSinkInterface* sink) override;

  virtual void HandleNetworkRoute(absl::optional<rtc::NetworkRoute> route);
  virtual void HandleRtpPacket(rtc::CopyOnWriteBuffer* packet, int64_t packet_time_us);
  virtual void HandleRtcpPacket(rtc::CopyOnWriteBuffer* packet, int64_t packet_time_us);
  virtual void HandleWritableState(rtc::PacketTransportInternal* packet_transport);

 protected:
  bool SendPacket(bool rtcp, rtc::CopyOnWriteBuffer* packet, const rtc::PacketOptions& options,
                  int flags);
  void DemuxPacket(rtc::CopyOnWriteBuffer packet, int64_t packet_time_us);

 private:
  void AttachPacketTransport(bool rtcp, rtc::PacketTransportInternal* transport);
  void OnReadPacket(rtc::PacketTransportInternal* transport, const char* data, size_t len,
                    const int64_t& packet_time_us, int flags);
  void OnPacketTransportReady(rtc::PacketTransportInternal* transport);
  void OnSentPacket(rtc::PacketTransportInternal* transport, const rtc::SentPacket& sent_packet);
  void OnWritableState(rtc::PacketTransportInternal* transport);
  void OnNetworkRoute(absl::optional<rtc::NetworkRoute> route);
  void MarkReadyToSend(bool rtcp, bool ready);
  void UpdateReadyToSend();

  bool rtcp_mux_enabled_;
  rtc::PacketTransportInternal* rtp_packet_transport_ = nullptr;
  rtc::PacketTransportInternal* rtcp_packet_transport_ = nullptr;
  bool ready_to_send_ = false;
  bool rtp_ready_ = false;
  bool rtcp_ready_ = false;
  int64_t last_demux_failure_log_ms_ = -1;
  RtpDemuxer rtp_demuxer_;
  RtpHeaderExtensionMap header_extension_map_;
};

}  // namespace vrtc

#endif  // PC_RTP_TRANSPORT_H_
