// The bytes of one QZSctp packet: the 17-byte common header, the extension
// area and the body of DATA, SACK, HEARTBEAT and HEARTBEAT-ACK packets, plus
// the 16-bit sequence order that both ends share.
//
//   QZSctp::Packet packet;
//   if (!packet.Assign(bytes, size) || !packet.IsWellFormed()) return;  // untrusted
//   if (packet.type() == QZSctp::kPacketData) Store(packet.session_seq(), packet.body());
//
//   QZSctp::Packet fragment = QZSctp::Packet::MakeDataFragment(
//       seq, sid, QZSctp::kFirstFragment | QZSctp::kLastFragment, /*message_type=*/3,
//       queue_time, payload, size);
//
// A packet object carries, besides its bytes, the bookkeeping of the handler
// that owns it: on the send side the acknowledged flag, the transmission count
// and the message it belongs to; on the receive side the delivered flag and
// the arrival time.
#ifndef MEDIA_SCTP_QZSCTP_QZSCTP_PACKET_H_
#define MEDIA_SCTP_QZSCTP_QZSCTP_PACKET_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "absl/types/optional.h"

namespace QZSctp {

constexpr size_t kHeaderSize = 17;
constexpr size_t kPacketCapacity = 1444;
constexpr size_t kMaxFragmentPayload = 1000;
constexpr size_t kMaxExtensionArea = 63;
constexpr size_t kSackJitterSize = 4;
constexpr size_t kMaxSackBitmap = 1000;
// Stream id of HEARTBEAT and HEARTBEAT-ACK packets.
constexpr uint32_t kAssociationStreamId = 255;

enum PacketType : uint8_t {
  kPacketData = 0,
  kPacketDataResent = 1,
  kPacketNone = 2,
  kPacketSack = 3,
  kPacketHeartbeat = 4,
  kPacketHeartbeatAck = 5,
};

enum ExtensionType : uint8_t {
  kExtensionSessionConfig = 0,
  kExtensionLossReport = 1,
};
constexpr uint8_t kSessionConfigLength = 6;
constexpr uint8_t kLossReportLength = 4;

// Byte 0 flags.
constexpr uint8_t kFirstFragment = 0x10;
constexpr uint8_t kLastFragment = 0x20;

// Bits of the session-configuration flag byte.
constexpr uint8_t kConfigOrdered = 0x01;
constexpr uint8_t kConfigReliable = 0x02;
constexpr uint8_t kConfigReserved = 0x04;

// a is newer than b in the 16-bit wrapping order.
inline bool IsNewerSeq(uint16_t a, uint16_t b) {
  const uint16_t diff = static_cast<uint16_t>(a - b);
  return a != b && (diff < 0x8000 || (diff == 0x8000 && a > b));
}
// Signed distance from b to a, in -32768..32767, matching IsNewerSeq for every
// distance but the half-way point.
inline int32_t SeqDistance(uint16_t a, uint16_t b) {
  return static_cast<int16_t>(static_cast<uint16_t>(a - b));
}
// 32-bit timestamps and global numbers: a is before b.
inline bool IsBefore32(uint32_t a, uint32_t b) {
  return static_cast<int32_t>(a - b) < 0;
}

struct FrameInfo;

class Packet {
 public:
  // A header-only packet of zeros.
  Packet();

  // Copies received bytes; false (packet unchanged) when they are longer than
  // the capacity or shorter than the header.
  bool Assign(const uint8_t* data, size_t size);

  // A DATA fragment (type 0) with the payload behind an empty extension area.
  // `payload_size` is 1..1000.
  static Packet MakeDataFragment(uint16_t seq, uint32_t stream_id, uint8_t fragment_flags,
                                 int message_type, uint32_t queue_time, const uint8_t* payload,
                                 size_t payload_size);
  // A header-only packet of one association end (HEARTBEAT or HEARTBEAT-ACK).
  static Packet MakeAssociationPacket(PacketType type, uint32_t timestamp);

  const uint8_t* data() const { return bytes_; }
  uint8_t* mutable_data() { return bytes_; }
  uint16_t length() const { return length_; }

  // Received bytes: the header, the declared extension area and, for a SACK,
  // the jitter timestamp are all present.
  bool IsWellFormed() const;

  uint8_t version() const { return bytes_[0] & 0x0F; }
  uint8_t fragment_flags() const { return bytes_[0] & (kFirstFragment | kLastFragment); }
  bool first_fragment() const { return (bytes_[0] & kFirstFragment) != 0; }
  bool last_fragment() const { return (bytes_[0] & kLastFragment) != 0; }
  int message_type() const { return bytes_[0] >> 6; }
  uint8_t type() const { return bytes_[1]; }
  void set_type(uint8_t type) { bytes_[1] = type; }
  uint8_t extension_length() const { return bytes_[2]; }
  uint16_t session_seq() const;
  void set_session_seq(uint16_t seq);
  uint32_t stream_id() const;
  void set_stream_id(uint32_t sid);
  uint32_t global_seq() const;
  void set_global_seq(uint32_t seq);
  uint32_t timestamp() const;
  void set_timestamp(uint32_t timestamp);

  // Where the body starts (behind the extension area) and how long it is.
  size_t body_offset() const { return kHeaderSize + bytes_[2]; }
  const uint8_t* body() const { return bytes_ + body_offset(); }
  size_t body_size() const { return length_ > body_offset() ? length_ - body_offset() : 0; }

  // The value bytes of the first entry of `type`, with their count, or null.
  // The walk ends at the end of the area, at an entry of length below 2 and at
  // an entry that would cross the area.
  const uint8_t* FindExtension(uint8_t type, size_t* value_size) const;
  // The session-configuration flag byte, when the entry is present and long
  // enough to hold it.
  absl::optional<uint8_t> SessionConfigFlags() const;
  // The loss figure (percent x 65535 / 100), when a full type-1 entry exists.
  absl::optional<uint16_t> LossReport() const;
  // Adds the session-configuration entry (reserved bytes zero), or rewrites
  // its flag byte when present.
  void SetSessionConfig(bool ordered, bool reliable, bool reserved);
  // Adds a loss report, or overwrites the value of an existing one.
  void SetLossReport(uint16_t loss_figure);

  // SACK body. The builder starts from an empty extension area.
  static Packet MakeSack(uint32_t stream_id, uint16_t base_seq, uint32_t echo_timestamp,
                         uint32_t jitter_timestamp, const uint8_t* bitmap, size_t bitmap_size);
  uint32_t sack_jitter_timestamp() const;
  const uint8_t* sack_bitmap() const { return body() + kSackJitterSize; }
  size_t sack_bitmap_size() const {
    return body_size() > kSackJitterSize ? body_size() - kSackJitterSize : 0;
  }

  // Bookkeeping of the owning handler (never on the wire).
  // Send side: acknowledged. Receive side: delivered.
  bool done = false;
  // Send side: transmissions. Receive side: arrival time (ms).
  int64_t count = 0;
  // Send side: the message this fragment belongs to, until acknowledged.
  std::shared_ptr<FrameInfo> frame;

 private:
  // Inserts an entry at the end of the area; the body moves back.
  void AppendExtension(uint8_t type, const uint8_t* value, uint8_t value_size);
  uint8_t* MutableExtension(uint8_t type, size_t* value_size);

  uint8_t bytes_[kPacketCapacity];
  uint16_t length_ = kHeaderSize;
};

}  // namespace QZSctp

#endif  // MEDIA_SCTP_QZSCTP_QZSCTP_PACKET_H_
