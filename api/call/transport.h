// vrtc::Transport: where the RTP/RTCP code hands finished packets to the
// network side (media channels, stream transport adapters), with the
// per-packet options the send path fills in.
//
//   class LoopbackTransport : public vrtc::Transport {
//     bool SendRtp(const uint8_t* packet, size_t length,
//                  const vrtc::PacketOptions& options) override {
//       return socket_.Send(packet, length);
//     }
//     bool SendRtcp(const uint8_t* packet, size_t length) override { ... }
//   };
#ifndef API_CALL_TRANSPORT_H_
#define API_CALL_TRANSPORT_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace vrtc {

struct PacketOptions {
  // What kind of RTP packet this is, for the traffic statistics and the
  // socket's DSCP choice.
  enum Kind : int32_t {
    kAudio = 0,
    kVideo = 1,
    kRetransmission = 2,
    kFec = 3,
    kPadding = 4,
    kUnknown = 7,
  };

  // Transport-wide sequence number reported back with the sent packet;
  // -1 = none.
  int packet_id = -1;
  // Opaque bytes that travel with the packet to the sent-packet report.
  std::vector<uint8_t> application_data;
  bool is_retransmit = false;
  bool included_in_feedback = false;
  bool included_in_allocation = false;
  int32_t packet_kind = kUnknown;
};

class Transport {
 public:
  // Whether the packet was accepted for sending.
  virtual bool SendRtp(const uint8_t* packet, size_t length, const PacketOptions& options) = 0;
  virtual bool SendRtcp(const uint8_t* packet, size_t length) = 0;

 protected:
  virtual ~Transport() = default;
};

}  // namespace vrtc

#endif  // API_CALL_TRANSPORT_H_
