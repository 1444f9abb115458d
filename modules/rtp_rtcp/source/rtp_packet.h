// One RTP packet held as its exact wire bytes: fixed header, CSRC list,
// one-byte or two-byte header extensions, payload and padding.
//
// Every setter writes straight into the bytes, so data()/size() is always a
// complete packet ready to send or copy; copies share the buffer until one of
// them writes. The buffer's capacity is fixed at construction (1500 bytes by
// default) and nothing ever grows past it: an operation that would fails and
// leaves the packet as it was.
//
//   vrtc::RtpHeaderExtensionMap map;
//   map.Register<vrtc::TransportSequenceNumber>(3);
//   vrtc::RtpPacket packet(&map);
//   packet.SetPayloadType(111);
//   packet.SetSequenceNumber(seq);
//   packet.SetTimestamp(rtp_timestamp);
//   packet.SetSsrc(ssrc);
//   packet.ReserveExtension<vrtc::TransportSequenceNumber>();  // before payload
//   uint8_t* payload = packet.AllocatePayload(encoded.size());
//
//   vrtc::RtpPacket received(&map);
//   if (!received.Parse(data, size)) return;   // malformed: dropped
//   uint16_t transport_seq;
//   if (received.GetExtension<vrtc::TransportSequenceNumber>(&transport_seq)) ...
//
// Packets are not thread-safe: one owner at a time.
//
// Where this packet departs from a plain rewrite of the bytes:
// - SetPayloadSize is refused once padding is set: the padding follows the
//   payload, and its count byte would otherwise describe payload bytes.
// - RemoveExtension keeps the CSRC list: the contributing sources belong to the
//   header, and a mixer's packet must not lose them with an extension.
// - Extension entries index their data with 16-bit offsets, so an extension
//   whose data would start past 64 KiB is refused rather than mis-indexed.
#ifndef MODULES_RTP_RTCP_SOURCE_RTP_PACKET_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_PACKET_H_

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "absl/types/span.h"
#include "modules/rtp_rtcp/include/rtp_header_extension_map.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "rtc_base/copy_on_write_buffer.h"

namespace vrtc {

class RtpPacket {
 public:
  // One header extension present in the packet, in wire order.
  struct ExtensionInfo {
    explicit ExtensionInfo(uint8_t id) : ExtensionInfo(id, 0, 0) {}
    ExtensionInfo(uint8_t id, uint8_t length, uint16_t offset)
        : id(id), length(length), offset(offset) {}
    uint8_t id;
    uint8_t length;   // data bytes
    uint16_t offset;  // of the data bytes, from the packet's first byte
  };

  // No extension map, capacity 1500.
  RtpPacket();
  // Copies `extensions` (or starts with an empty map when null).
  explicit RtpPacket(const RtpHeaderExtensionMap* extensions);
  RtpPacket(const RtpHeaderExtensionMap* extensions, size_t capacity);
  RtpPacket(const RtpPacket&);
  RtpPacket& operator=(const RtpPacket&);
  RtpPacket(RtpPacket&&);
  RtpPacket& operator=(RtpPacket&&);
  ~RtpPacket();

  // Parses a packet off the network. On success the packet holds a copy of
  // the bytes (or shares `buffer`); on failure it is cleared and false is
  // returned. Never reads outside the given bytes.
  bool Parse(const uint8_t* buffer, size_t size);
  bool Parse(absl::Span<const uint8_t> packet) { return Parse(packet.data(), packet.size()); }
  bool Parse(rtc::CopyOnWriteBuffer packet);

  // Replaces the map that decides which id belongs to which extension type.
  void IdentifyExtensions(const RtpHeaderExtensionMap& extensions) { extensions_ = extensions; }
  const RtpHeaderExtensionMap& extension_map() const { return extensions_; }

  // Header fields.
  bool Marker() const { return marker_; }
  uint8_t PayloadType() const { return payload_type_; }
  uint16_t SequenceNumber() const { return sequence_number_; }
  uint32_t Timestamp() const { return timestamp_; }
  uint32_t Ssrc() const { return ssrc_; }
  std::vector<uint32_t> Csrcs() const;

  size_t headers_size() const { return payload_offset_; }
  size_t payload_offset() const { return payload_offset_; }
  size_t payload_size() const { return payload_size_; }
  size_t padding_size() const { return padding_size_; }
  absl::Span<const uint8_t> payload() const {
    return absl::MakeConstSpan(data() + payload_offset_, payload_size_);
  }
  rtc::CopyOnWriteBuffer PayloadBuffer() const {
    return buffer_.Slice(payload_offset_, payload_size_);
  }

  // The whole packet.
  rtc::CopyOnWriteBuffer Buffer() const { return buffer_; }
  size_t capacity() const { return buffer_.capacity(); }
  size_t size() const { return payload_offset_ + payload_size_ + padding_size_; }
  const uint8_t* data() const { return buffer_.cdata(); }
  size_t FreeCapacity() const { return capacity() - size(); }
  size_t MaxPayloadSize() const { return capacity() - headers_size(); }

  // Back to an empty 12-byte header (first byte 0x80), keeping the map.
  void Clear();

  // Copies the header fields, the extension entries and the header bytes of
  // `packet`; payload and padding become empty.
  void CopyHeaderFrom(const RtpPacket& packet);

  void SetMarker(bool marker_bit);
  void SetPayloadType(uint8_t payload_type);
  void SetSequenceNumber(uint16_t seq_no);
  void SetTimestamp(uint32_t timestamp);
  void SetSsrc(uint32_t ssrc);
  // Only before any extension or payload; at most 15 CSRCs.
  void SetCsrcs(absl::Span<const uint32_t> csrcs);

  // Zeroes the extensions the send path stamps (send-time offsets, transport
  // sequence numbers, the PTP time stamp, the pacer and network fields of
  // video timing), so what FEC protects or the history keeps does not depend
  // on when the packet was sent.
  void ZeroMutableExtensions();

  // Removes the extension of `type`, rebuilding the packet without it.
  // False (packet unchanged) when the type has no id or is not present.
  bool RemoveExtension(RtpExtensionType type);

  // Whether the packet holds non-empty data for the extension.
  bool HasExtension(RtpExtensionType type) const;
  template <typename Extension>
  bool HasExtension() const {
    return HasExtension(Extension::kId);
  }
  // Whether an element with the type's id exists, even if still zero.
  bool IsExtensionReserved(RtpExtensionType type) const;
  template <typename Extension>
  bool IsExtensionReserved() const {
    return IsExtensionReserved(Extension::kId);
  }

  template <typename Extension, typename FirstValue, typename... Values>
  bool GetExtension(FirstValue value, Values... values) const {
    auto raw = FindExtension(Extension::kId);
    if (raw.empty()) return false;
    return Extension::Parse(raw, value, values...);
  }
  template <typename Extension>
  absl::optional<typename Extension::value_type> GetExtension() const {
    typename Extension::value_type value;
    if (!GetExtension<Extension>(&value)) return absl::nullopt;
    return value;
  }
  // The data bytes of the extension of `type`; empty when absent.
  absl::Span<const uint8_t> FindExtension(RtpExtensionType type) const;
  template <typename Extension>
  absl::Span<const uint8_t> GetRawExtension() const {
    return FindExtension(Extension::kId);
  }

  // Reserves the bytes the value needs and writes it. False when the
  // extension has no id, does not fit, or the value cannot be written.
  template <typename Extension, typename... Values>
  bool SetExtension(const Values&... values) {
    const size_t value_size = Extension::ValueSize(values...);
    auto buffer = AllocateExtension(Extension::kId, value_size);
    if (buffer.empty()) return false;
    return Extension::Write(buffer, values...);
  }
  // Reserves the extension's fixed size, zero-filled, to be stamped later.
  template <typename Extension>
  bool ReserveExtension() {
    auto buffer = AllocateExtension(Extension::kId, Extension::kValueSizeBytes);
    if (buffer.empty()) return false;
    memset(buffer.data(), 0, buffer.size());
    return true;
  }
  // A writable view of the extension's bytes, reserving them when absent.
  absl::Span<uint8_t> AllocateExtension(RtpExtensionType type, size_t length);
  // The same by id: needs no map entry.
  absl::Span<uint8_t> AllocateRawExtension(int id, size_t length);

  // Sets the payload size and returns where to write it (null when it would
  // not fit or padding is already set).
  uint8_t* SetPayloadSize(size_t size_bytes);
  // SetPayloadSize(0), then SetPayloadSize(size_bytes).
  uint8_t* AllocatePayload(size_t size_bytes);
  // 0..255 bytes of padding after the payload, the count in the last one.
  bool SetPadding(size_t padding_size);

  // "{payload_type=..., marker=..., ...}".
  std::string ToString() const;

 private:
  bool ParseBuffer(const uint8_t* buffer, size_t size);
  ExtensionInfo* FindExtensionInfo(int id);
  const ExtensionInfo* FindExtensionInfo(int id) const;
  class ExtensionEntryIndex;
  // `ok` tells a successful zero-length element from a failure.
  absl::Span<uint8_t> AllocateRawExtensionImpl(int id, size_t length, bool* ok);
  // Moves every one-byte element into the two-byte form.
  void PromoteToTwoByteHeaderExtension();
  size_t SetExtensionLengthMaybeAddZeroPadding(size_t extensions_offset);

  uint8_t* WriteAt(size_t offset) { return buffer_.MutableData() + offset; }
  void WriteAt(size_t offset, uint8_t byte) { buffer_.MutableData()[offset] = byte; }

  bool marker_ = false;
  uint8_t payload_type_ = 0;
  uint8_t padding_size_ = 0;
  uint16_t sequence_number_ = 0;
  uint32_t timestamp_ = 0;
  uint32_t ssrc_ = 0;
  size_t payload_offset_ = kRtpHeaderSize;
  size_t payload_size_ = 0;

  RtpHeaderExtensionMap extensions_;
  std::vector<ExtensionInfo> extension_entries_;
  // Bytes of the extension block after its 4-byte header, before rounding
  // up to whole words.
  size_t extensions_size_ = 0;
  rtc::CopyOnWriteBuffer buffer_;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_PACKET_H_
