// An RTP packet on its way from a payload sender through the pacer to the
// transport, with what the send path needs to know about it.
//
//   auto packet = std::make_unique<vrtc::RtpPacketToSend>(&extensions);
//   packet->set_packet_type(vrtc::RtpPacketToSend::Type::kVideo);
//   packet->set_allow_retransmission(true);
//   pacer->EnqueuePackets(std::move(packets));
#ifndef MODULES_RTP_RTCP_SOURCE_RTP_PACKET_TO_SEND_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_PACKET_TO_SEND_H_

#include <stdint.h>

#include <vector>

#include "absl/types/optional.h"
#include "modules/rtp_rtcp/source/rtp_packet.h"

namespace vrtc {

class RtpPacketToSend : public RtpPacket {
 public:
  // The values are part of the pacer's and the statistics' interface.
  enum class Type : int32_t {
    kAudio = 0,
    kVideo = 1,
    kAudioRetransmission = 2,
    kVideoRetransmission = 3,
    kAudioForwardErrorCorrection = 4,
    kVideoForwardErrorCorrection = 5,
    kPadding = 6,
  };

  RtpPacketToSend();
  explicit RtpPacketToSend(const RtpHeaderExtensionMap* extensions);
  RtpPacketToSend(const RtpHeaderExtensionMap* extensions, size_t capacity);
  RtpPacketToSend(const RtpPacketToSend& packet);
  RtpPacketToSend(RtpPacketToSend&& packet);
  RtpPacketToSend& operator=(const RtpPacketToSend& packet);
  RtpPacketToSend& operator=(RtpPacketToSend&& packet);
  ~RtpPacketToSend();

  // Sender clock, ms; 0 = not set yet.
  int64_t capture_time_ms() const { return capture_time_ms_; }
  void set_capture_time_ms(int64_t time) { capture_time_ms_ = time; }

  // When the payload was handed to the RTP layer, ms.
  int64_t encode_finish_time_ms() const { return encode_finish_time_ms_; }
  void set_encode_finish_time_ms(int64_t time) { encode_finish_time_ms_ = time; }

  // Every packet has a type before it is queued.
  const absl::optional<Type>& packet_type() const { return packet_type_; }
  void set_packet_type(Type type) { packet_type_ = type; }

  bool allow_retransmission() const { return allow_retransmission_; }
  void set_allow_retransmission(bool allow) { allow_retransmission_ = allow; }

  // On a retransmission: the sequence number of the packet it repeats.
  const absl::optional<uint16_t>& retransmitted_sequence_number() const {
    return retransmitted_sequence_number_;
  }
  void set_retransmitted_sequence_number(uint16_t sequence_number) {
    retransmitted_sequence_number_ = sequence_number;
  }

  const std::vector<uint8_t>& application_data() const { return application_data_; }
  void set_application_data(const std::vector<uint8_t>& data) { application_data_ = data; }

  uint8_t simulcast_index() const { return simulcast_index_; }
  void set_simulcast_index(uint8_t index) { simulcast_index_ = index; }

 private:
  int64_t capture_time_ms_ = 0;
  int64_t encode_finish_time_ms_ = 0;
  absl::optional<Type> packet_type_;
  bool allow_retransmission_ = false;
  absl::optional<uint16_t> retransmitted_sequence_number_;
  std::vector<uint8_t> application_data_;
  uint8_t simulcast_index_ = 0;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_PACKET_TO_SEND_H_
