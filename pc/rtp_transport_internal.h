// vrtc::RtpTransportInternal: what the channels and the JSEP transports use
// to send and receive the RTP and RTCP of one media section, whatever
// protects it (plain RTP, SDES-keyed SRTP, DTLS-SRTP).
//
//   transport->SignalRtcpReceived.connect(channel, &Channel::OnRtcp);
//   transport->RegisterRtpDemuxerSink(criteria, channel);
//   transport->TransmitRtp(&packet, options, 0);   // false when it cannot send
//
// Also here: the demultiplexing criteria and the sink interface that
// received RTP packets are handed to. Network thread only.
#ifndef PC_RTP_TRANSPORT_INTERNAL_H_
#define PC_RTP_TRANSPORT_INTERNAL_H_

#include <stdint.h>

#include <set>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/rtp_parameters.h"
#include "call/rtp_packet_sink_interface.h"
#include "p2p/base/adapter_info.h"
#include "rtc_base/copy_on_write_buffer.h"
#include "rtc_base/network/sent_packet.h"
#include "rtc_base/network_route.h"
#include "rtc_base/packet_options.h"
#include "rtc_base/sigslot.h"
#include "rtc_base/socket.h"

namespace vrtc {

class RtpPacketReceived;

// Which packets a sink wants.
struct DemuxCriteria {
  DemuxCriteria();
  DemuxCriteria(const DemuxCriteria&);
  DemuxCriteria& operator=(const DemuxCriteria&);
  ~DemuxCriteria();

  // "mid:<mid> pt 111,103 ssrc: 1234".
  std::string ToString() const;

  std::string mid_id;
  std::string rsid_id;
  std::set<uint32_t> ssrc_set;
  std::set<uint8_t> pt_set;
};

class RtpTransportInternal : public sigslot::has_slots<> {
 public:
  ~RtpTransportInternal() override = default;

  sigslot::signal<bool> SignalReadyToSendChanged;
  sigslot::signal<const rtc::AdapterInfo&> SignalAdapterChanged;
  sigslot::signal<const std::vector<rtc::NetWorkInfo>&> SignalAdapterListChanged;
  // (packet, arrival time in µs or -1).
  sigslot::signal<rtc::CopyOnWriteBuffer*, int64_t> SignalRtcpReceived;
  sigslot::signal<absl::optional<rtc::NetworkRoute>> SignalRouteChanged;
  sigslot::signal<bool> SignalWritableChanged;
  sigslot::signal<const rtc::SentPacket&> SignalPacketSentOut;

  virtual void EnableRtcpMux(bool enable) = 0;
  virtual const std::string& GetTransportName() const = 0;
  virtual int SetRtpSocketOption(rtc::Socket::Option opt, int value) = 0;
  virtual int SetRtcpSocketOption(rtc::Socket::Option opt, int value) = 0;
  virtual bool IsRtcpMuxEnabled() const = 0;
  virtual bool IsReadyForSending() const = 0;
  virtual void ForwardAdapterInfo(const rtc::AdapterInfo& info) = 0;
  virtual bool IsWritableFor(bool rtcp) const = 0;
  virtual bool TransmitRtp(rtc::CopyOnWriteBuffer* packet, const rtc::PacketOptions& options,
                           int flags) = 0;
  virtual bool TransmitRtcp(rtc::CopyOnWriteBuffer* packet, const rtc::PacketOptions& options,
                            int flags) = 0;
  virtual void UpdateRtpHeaderExtensionMap(const std::vector<RtpExtension>& header_extensions) = 0;
  virtual bool IsSrtpActive() const = 0;
  virtual bool RegisterRtpDemuxerSink(const DemuxCriteria& criteria,
                                      RtpPacketSinkInterface* sink) = 0;
  virtual bool RemoveDemuxSink(const RtpPacketSinkInterface* sink) = 0;
};

}  // namespace vrtc

#endif  // PC_RTP_TRANSPORT_INTERNAL_H_
