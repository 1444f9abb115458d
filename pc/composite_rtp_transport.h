// vrtc::CompositeRtpTransport: receives on several RTP transports at once and
// sends on the one chosen. A section offered both a datagram transport and
// SRTP keeps both receiving until the answer settles which one stays.
//
//   vrtc::CompositeRtpTransport composite({datagram_rtp, srtp});
//   composite.ChooseSendTransport(srtp);
//   composite.TransmitRtp(&packet, options, 0);   // goes out on srtp
//   composite.DropTransport(datagram_rtp);        // after the answer
//
// The underlying transports are borrowed. Network thread only.
#ifndef PC_COMPOSITE_RTP_TRANSPORT_H_
#define PC_COMPOSITE_RTP_TRANSPORT_H_

#include <set>
#include <string>
#include <vector>

#include "pc/rtp_transport_internal.h"

namespace vrtc {

class CompositeRtpTransport : public RtpTransportInternal {
 public:
  explicit CompositeRtpTransport(std::vector<RtpTransportInternal*> transports);
  ~CompositeRtpTransport() override;

  // `transport` must be one of the underlying ones.
  void ChooseSendTransport(RtpTransportInternal* transport);
  // Stops receiving on `transport` and forgets it.
  void DropTransport(RtpTransportInternal* transport);
  RtpTransportInternal* send_transport() const { return send_transport_; }
  const std::vector<RtpTransportInternal*>& transports() const { return transports_; }

  // vrtc::RtpTransportInternal.
  void EnableRtcpMux(bool enable) override;
  const std::string& GetTransportName() const override;
  int SetRtpSocketOption(rtc::Socket::Option opt, int value) override;
  int SetRtcpSocketOption(rtc::Socket::Option opt, int value) override;
  bool IsRtcpMuxEnabled() const override;
  bool IsReadyForSending() const override;
  void ForwardAdapterInfo(const rtc::AdapterInfo& info) override;
  bool IsWritableFor(bool rtcp) const override;
  bool TransmitRtp(rtc::CopyOnWriteBuffer* packet, const rtc::PacketOptions& options,
                   int flags) override;
  bool TransmitRtcp(rtc::CopyOnWriteBuffer* packet, const rtc::PacketOptions& options,
                    int flags) override;
  void UpdateRtpHeaderExtensionMap(const std::vector<RtpExtension>& header_extensions) override;
  bool IsSrtpActive() const override;
  bool RegisterRtpDemuxerSink(const DemuxCriteria& criteria,
                              RtpPacketSinkInterface* sink) override;
  bool RemoveDemuxSink(const RtpPacketSinkInterface* sink) override;

 private:
  void OnRouteChanged(absl::optional<rtc::NetworkRoute> route);
  void OnRtcpReceived(rtc::CopyOnWriteBuffer* packet, int64_t packet_time_us);
  void OnReadyToSendChanged(bool ready);
  void OnWritableChanged(bool writable);
  void OnPacketSentOut(const rtc::SentPacket& packet);

  std::vector<RtpTransportInternal*> transports_;
  RtpTransportInternal* send_transport_ = nullptr;
  std::set<RtpPacketSinkInterface*> sinks_;
};

}  // namespace vrtc

#endif  // PC_COMPOSITE_RTP_TRANSPORT_H_
