// What the pacer's tests and benchmarks share: packets of a chosen stream,
// type and size, and a packet sender that records what the pacer hands it
// and answers padding requests.
//
//   vrtc::pacing_test::RecordingPacketSender sender;
//   vrtc::PacingController pacer(&clock, &sender, nullptr, nullptr, global.get());
//   pacer.EnqueuePacket(vrtc::pacing_test::MakePacket(0x1111, 7, kVideo, 1000));
//   pacer.ProcessPackets();
//   EXPECT_EQ(sender.sent().size(), 1u);
#ifndef MODULES_PACING_TEST_PACING_TEST_HELPERS_H_
#define MODULES_PACING_TEST_PACING_TEST_HELPERS_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <utility>
#include <vector>

#include "api/transport/network_types.h"
#include "modules/pacing/pacing_controller.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"

namespace vrtc {
namespace pacing_test {

// A typed packet: a 12-byte header and `payload_size` payload bytes.
inline std::unique_ptr<RtpPacketToSend> MakePacket(uint32_t ssrc, uint16_t sequence_number,
                                                   RtpPacketToSend::Type type,
                                                   size_t payload_size,
                                                   int64_t capture_time_ms = 1) {
  auto packet = std::make_unique<RtpPacketToSend>(nullptr);
  packet->SetSsrc(ssrc);
  packet->SetSequenceNumber(sequence_number);
  packet->SetPayloadType(96);
  packet->set_packet_type(type);
  packet->set_capture_time_ms(capture_time_ms);
  if (payload_size > 0) packet->AllocatePayload(payload_size);
  return packet;
}

// Records every packet and its pacing info; padding requests are answered
// with one padding packet of the requested size (capped), or none.
class RecordingPacketSender : public PacingController::PacketSender {
 public:
  struct Sent {
    uint32_t ssrc;
    uint16_t sequence_number;
    RtpPacketToSend::Type type;
    size_t size;  // payload + padding
    PacedPacketInfo info;
  };

  static constexpr uint32_t kPaddingSsrc = 0xBADD;

  void SendRtpPacket(std::unique_ptr<RtpPacketToSend> packet,
                     const PacedPacketInfo& cluster_info) override {
    sent_.push_back({packet->Ssrc(), packet->SequenceNumber(), *packet->packet_type(),
                     packet->payload_size() + packet->padding_size(), cluster_info});
  }

  std::vector<std::unique_ptr<RtpPacketToSend>> GeneratePadding(DataSize size) override {
    padding_requests_.push_back(size.bytes());
    std::vector<std::unique_ptr<RtpPacketToSend>> padding;
    if (!padding_enabled_) return padding;
    auto packet = std::make_unique<RtpPacketToSend>(nullptr);
    packet->SetSsrc(kPaddingSsrc);
    packet->SetSequenceNumber(padding_sequence_++);
    packet->set_packet_type(RtpPacketToSend::Type::kPadding);
    packet->SetPadding(static_cast<size_t>(std::min<int64_t>(size.bytes(), max_padding_)));
    padding.push_back(std::move(packet));
    return padding;
  }

  void set_padding_enabled(bool enabled) { padding_enabled_ = enabled; }
  void set_max_padding(int64_t bytes) { max_padding_ = bytes; }
  const std::vector<Sent>& sent() const { return sent_; }
  const std::vector<int64_t>& padding_requests() const { return padding_requests_; }
  void Clear() {
    sent_.clear();
    padding_requests_.clear();
  }

 private:
  std::vector<Sent> sent_;
  std::vector<int64_t> padding_requests_;
  bool padding_enabled_ = true;
  int64_t max_padding_ = 224;
  uint16_t padding_sequence_ = 0;
};

}  // namespace pacing_test
}  // namespace vrtc

#endif  // MODULES_PACING_TEST_PACING_TEST_HELPERS_H_
