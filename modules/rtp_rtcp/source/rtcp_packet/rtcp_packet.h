// The root of every RTCP packet class, the parsed form of one RTCP block
// header, and the compound packet that strings several packets together.
//
// A packet serialises itself into a bounded buffer; when the next packet does
// not fit, the bytes written so far leave through the packet-ready callback
// and writing starts again at the front, so a compound packet larger than the
// limit leaves in several callbacks that each hold whole packets.
//
//   vrtc::rtcp::ReceiverReport rr;
//   rr.SetSenderSsrc(0x1234);
//   vrtc::rtcp::CompoundPacket compound;
//   compound.Append(&rr);
//   compound.Build(1200, [&](rtc::ArrayView<const uint8_t> bytes) { Send(bytes); });
//
//   vrtc::rtcp::CommonHeader header;
//   for (const uint8_t* p = data; p < end; p = header.NextPacket()) {
//     if (!header.Parse(p, end - p)) break;
//     ...dispatch on header.type() and header.fmt()...
//   }
#ifndef MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_RTCP_PACKET_H_
#define MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_RTCP_PACKET_H_

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <vector>

#include "absl/types/span.h"

namespace vrtc {
namespace rtcp {

class CommonHeader {
 public:
  static constexpr size_t kHeaderSizeBytes = 4;

  // `size` counts the bytes from `buffer` to the end of the compound packet.
  bool Parse(const uint8_t* buffer, size_t size);

  uint8_t type() const { return packet_type_; }
  uint8_t fmt() const { return count_or_format_; }
  uint8_t count() const { return count_or_format_; }
  size_t payload_size_bytes() const { return payload_size_; }
  uint8_t padding_size() const { return padding_size_; }
  const uint8_t* payload() const { return payload_; }
  size_t packet_size() const { return kHeaderSizeBytes + payload_size_ + padding_size_; }
  // Where the next block of the compound packet starts.
  const uint8_t* NextPacket() const { return payload_ + payload_size_ + padding_size_; }

 private:
  uint8_t packet_type_ = 0;
  uint8_t count_or_format_ = 0;
  uint8_t padding_size_ = 0;
  uint32_t payload_size_ = 0;
  const uint8_t* payload_ = nullptr;
};

class RtcpPacket {
 public:
  static constexpr size_t kMaxBuildSize = 1500;
  // Receives each full buffer as a view; it must consume it before returning.
  using PacketReadyCallback = std::function<void(absl::Span<const uint8_t> packet)>;

  virtual ~RtcpPacket() = default;

  void SetSenderSsrc(uint32_t ssrc) { sender_ssrc_ = ssrc; }
  uint32_t sender_ssrc() const { return sender_ssrc_; }

  // Exactly the number of bytes Create writes, a multiple of 4.
  virtual size_t BlockLength() const = 0;

  // Writes the packet at buffer[*index], handing full buffers to `callback`
  // first when it does not fit before `max_length`. False when the packet
  // cannot fit even an empty buffer.
  virtual bool Create(uint8_t* buffer, size_t* index, size_t max_length,
                      PacketReadyCallback callback) const = 0;

  // Serialises into a local buffer of at most 1500 bytes.
  bool Build(size_t max_length, PacketReadyCallback callback) const;

 protected:
  static constexpr size_t kHeaderLength = 4;
  RtcpPacket() = default;

  static void CreateHeader(size_t count_or_format, uint8_t packet_type,
                           size_t block_length_in_words_minus_one, uint8_t* buffer,
                           size_t* pos);
  static void CreateHeader(size_t count_or_format, uint8_t packet_type,
                           size_t block_length_in_words_minus_one, bool padding, uint8_t* buffer,
                           size_t* pos);
  // Makes room for BlockLength() bytes before `max_length`, handing the
  // bytes written so far to `callback`; false when even an empty buffer is
  // too small.
  bool MakeRoom(uint8_t* buffer, size_t* index, size_t max_length,
                const PacketReadyCallback& callback) const;
  // The header's length field for this packet's BlockLength.
  size_t LengthField() const { return (BlockLength() - kHeaderLength) / 4; }

 private:
  uint32_t sender_ssrc_ = 0;
};

class CompoundPacket : public RtcpPacket {
 public:
  CompoundPacket() = default;
  ~CompoundPacket() override = default;
  CompoundPacket(const CompoundPacket&) = delete;
  CompoundPacket& operator=(const CompoundPacket&) = delete;

  // `packet` must outlive this object. Tail packets are written after every
  // main-list packet, whatever the order of appending.
  void Append(RtcpPacket* packet, bool tail = false);

  size_t BlockLength() const override;
  bool Create(uint8_t* buffer, size_t* index, size_t max_length,
              PacketReadyCallback callback) const override;

 private:
  std::vector<RtcpPacket*> appended_packets_;
  std::vector<RtcpPacket*> tail_packets_;
};

}  // namespace rtcp
}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_RTCP_PACKET_H_
