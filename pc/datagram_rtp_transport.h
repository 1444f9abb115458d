// vrtc::DatagramRtpTransport: RTP and RTCP of a section carried as datagrams
// of a vrtc::DatagramTransportInterface instead of SRTP packets. The
// transport-wide sequence number is taken off each RTP packet before it goes
// out (the datagram id stands in for it) and the datagram acknowledgements
// are turned back into transport-wide feedback RTCP for congestion control.
//
//   vrtc::DatagramRtpTransport rtp(section_extensions, ice, datagram);
//   rtp.RegisterRtpDemuxerSink(criteria, &channel);
//   rtp.SignalRtcpReceived.connect(&call, &Call::OnRtcp);   // feedback too
//   rtp.TransmitRtp(&packet, options, 0);
//
// The ICE and datagram transports are borrowed. Network thread only.
#ifndef PC_DATAGRAM_RTP_TRANSPORT_H_
#define PC_DATAGRAM_RTP_TRANSPORT_H_

#include <stdint.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "api/media_transport_interface.h"
#include "modules/rtp_rtcp/include/rtp_header_extension_map.h"
#include "p2p/base/ice_transport_internal.h"
#include "pc/rtp_transport_internal.h"

namespace vrtc {

class DatagramRtpTransport : public RtpTransportInternal,
                             public DatagramSinkInterface,
                             public MediaTransportStateCallback {
 public:
  DatagramRtpTransport(const std::vector<RtpExtension>& rtp_header_extensions,
                       rtcmedia::IceTransportInternal* ice_transport,
                       DatagramTransportInterface* datagram_transport);
  ~DatagramRtpTransport() override;

  // vrtc::RtpTransportInternal.
  void EnableRtcpMux(bool enable) override;
  const std::string& GetTransportName() const override;
  int SetRtpSocketOption(rtc::Socket::Option opt, int value) override;
  int SetRtcpSocketOption(rtc::Socket::Option opt, int value) override;
  bool IsRtcpMuxEnabled() const override { return true; }
  bool IsReadyForSending() const override;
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

  // vrtc::DatagramSinkInterface.
  void OnDatagramReceived(const uint8_t* data, size_t size) override;
  void OnDatagramSent(int64_t datagram_id) override;
  void OnDatagramAcked(const DatagramAck& ack) override;
  void OnDatagramLost(int64_t datagram_id) override;

  // vrtc::MediaTransportStateCallback.
  void OnStateChanged(MediaTransportState state) override;

  // Datagrams sent and neither acknowledged nor lost yet.
  size_t pending_datagrams() const { return sent_packets_.size(); }

 private:
  struct SentPacketInfo {
    bool has_transport_sequence_number = false;
    uint32_t ssrc = 0;
    uint16_t transport_sequence_number = 0;
    int64_t packet_id = -1;
  };

  bool SendDatagram(const uint8_t* data, size_t size, int64_t datagram_id);
  void OnNetworkRouteChanged(absl::optional<rtc::NetworkRoute> route);

  rtcmedia::IceTransportInternal* const ice_transport_;
  DatagramTransportInterface* const datagram_transport_;
  std::vector<std::pair<DemuxCriteria, RtpPacketSinkInterface*>> sinks_;
  MediaTransportState state_ = MediaTransportState::kPending;
  RtpHeaderExtensionMap rtp_header_extension_map_;
  int64_t next_datagram_id_ = 0;
  std::map<int64_t, SentPacketInfo> sent_packets_;
  int64_t last_receive_timestamp_us_ = 0;
  const bool feedback_translation_disabled_;
};

}  // namespace vrtc

#endif  // PC_DATAGRAM_RTP_TRANSPORT_H_
