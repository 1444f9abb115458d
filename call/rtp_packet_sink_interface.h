// vrtc::RtpPacketSinkInterface: whatever takes parsed received RTP packets —
// receive statistics, FEC and RTX receive streams, the channels behind an RTP
// transport. The demuxers hand each packet to exactly one sink.
//
//   class Recorder : public vrtc::RtpPacketSinkInterface {
//     void OnRtpPacket(const vrtc::RtpPacketReceived& packet) override {
//       seen_.push_back(packet.SequenceNumber());
//     }
//   };
#ifndef CALL_RTP_PACKET_SINK_INTERFACE_H_
#define CALL_RTP_PACKET_SINK_INTERFACE_H_

namespace vrtc {

class RtpPacketReceived;

class RtpPacketSinkInterface {
 public:
  virtual ~RtpPacketSinkInterface() = default;
  // Runs synchronously on the delivering thread; the packet is valid only
  // during the call.
  virtual void OnRtpPacket(const RtpPacketReceived& packet) = 0;
};

}  // namespace vrtc

#endif  // CALL_RTP_PACKET_SINK_INTERFACE_H_
