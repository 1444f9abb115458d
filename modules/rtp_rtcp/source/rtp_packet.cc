/*
 * Builds RTP packets field by field and parses received ones, keeping header fields both cached in
 * members and written into a copy-on-write buffer laid out as fixed header, CSRCs, extension
 * block, payload, padding. Each setter updates member and bytes together; since each section sits
 * right after the previous one, CSRCs go before extensions, and new extensions before payload and
 * padding. Extension elements are tracked as entries of id, length and 16-bit data offset, and a
 * one-byte block is promoted in place to the two-byte form when needed. Parsing fills the same
 * members, clearing the packet on failure.
 */
#include "modules/rtp_rtcp/source/rtp_packet.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <utility>

#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

// Fixed header before any CSRC; each CSRC adds 4 bytes after it.
constexpr size_t kFixedHeaderSize = 12;
constexpr uint8_t kRtpVersion = 2;
// The two profiles that parsing reads elements under and that writing puts at the block start.
constexpr uint16_t kOneByteExtensionProfileId = 0xBEDE;
constexpr uint16_t kTwoByteExtensionProfileId = 0x1000;
// Largest data offset an extension entry can index.
constexpr size_t kMaxExtensionDataOffset = 0xFFFF;

// Per-element header: one byte packing id and length minus one, or two bytes holding id and length
// apart.
constexpr size_t kOneByteExtensionHeaderLength = 1;
constexpr size_t kTwoByteExtensionHeaderLength = 2;
// Capacity when the caller gives none, and the floor RemoveExtension uses for its rebuilt packet.
constexpr size_t kDefaultPacketSize = 1500;
// In the one-byte form this id ends the element list.
constexpr int kOneByteHeaderEndId = 15;
// The one-byte form stores length minus one in four bits, so lengths 1..16.
constexpr size_t kMaxOneByteLength = 16;

}  // namespace

// Finds a parsed element's entry by id. A block can repeat ids tens of
// thousands of times, so past a few entries the search is by table, not a
// walk of up to 255 entries per element.
class RtpPacket::ExtensionEntryIndex {
 public:
  // Returns the entry for id, appending a fresh one (length 0) when absent. Example: with 16
  // distinct entries, a 17th new id builds the table from the existing entries, finds slot 0,
  // appends, and stores slot 17.
  ExtensionInfo& FindOrCreate(int id, std::vector<ExtensionInfo>* entries) {
    if (!table_built_) {
      for (ExtensionInfo& entry : *entries) {
        if (entry.id == id) return entry;
      }
      // Still small: append and keep searching linearly on the next call.
      if (entries->size() < kLinearSearchEntries) {
        entries->emplace_back(static_cast<uint8_t>(id));
        return entries->back();
      }
      // Ids are 1..255, so an entry number (plus one) fits a byte.
      slot_of_id_.fill(0);
      for (size_t i = 0; i < entries->size(); ++i) {
        slot_of_id_[(*entries)[i].id] = static_cast<uint8_t>(i + 1);
      }
      table_built_ = true;
    }
    // Slot 0 means no entry yet; otherwise it is the entry index plus one.
    uint8_t& slot = slot_of_id_[static_cast<uint8_t>(id)];
    if (slot == 0) {
      entries->emplace_back(static_cast<uint8_t>(id));
      slot = static_cast<uint8_t>(entries->size());
    }
    return (*entries)[slot - 1];
  }

 private:
  static constexpr size_t kLinearSearchEntries = 16;
  bool table_built_ = false;
  // Read only after table_built_ is set, when every byte has been filled.
  std::array<uint8_t, 256> slot_of_id_;
};

//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |V=2|P|X|  CC   |M|     PT      |       sequence number         |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                           timestamp                           |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |           synchronization source (SSRC) identifier            |
// +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// |            Contributing source (CSRC) identifiers             |
// |                             ....                              |
// +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// |  header eXtension profile id  |       length in 32bits        |
// |                          Extensions                           |
// |                             ....                              |
// +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// |                           Payload                             |
// |             ....              :  padding...                   |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |               padding         | Padding size  |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+

RtpPacket::RtpPacket() : RtpPacket(nullptr, kDefaultPacketSize) {}

RtpPacket::RtpPacket(const RtpHeaderExtensionMap* extensions)
    : RtpPacket(extensions, kDefaultPacketSize) {}

// Copies the extension map (an empty one for null) and starts the buffer at the 12-byte header
// with at least that much capacity; Clear then writes the version bits.
RtpPacket::RtpPacket(const RtpHeaderExtensionMap* extensions, size_t capacity)
    : extensions_(extensions ? *extensions : RtpHeaderExtensionMap()),
      buffer_(kFixedHeaderSize, std::max(capacity, kFixedHeaderSize)) {
  Clear();
}

RtpPacket::RtpPacket(const RtpPacket&) = default;
RtpPacket& RtpPacket::operator=(const RtpPacket&) = default;
RtpPacket::RtpPacket(RtpPacket&&) = default;
RtpPacket& RtpPacket::operator=(RtpPacket&&) = default;
RtpPacket::~RtpPacket() = default;

// On failure the packet is cleared, so fields ParseBuffer had set before failing do not linger.
bool RtpPacket::Parse(const uint8_t* buffer, size_t buffer_size) {
  if (!ParseBuffer(buffer, buffer_size)) {
    Clear();
    return false;
  }
  // Keep the capacity the packet was made with when it is larger.
  buffer_.SetData(buffer, buffer_size);
  return true;
}

// The buffer is taken by value and moved in, so the parsed bytes are not copied again here.
bool RtpPacket::Parse(rtc::CopyOnWriteBuffer buffer) {
  if (!ParseBuffer(buffer.cdata(), buffer.size())) {
    Clear();
    return false;
  }
  buffer_ = std::move(buffer);
  return true;
}

std::vector<uint32_t> RtpPacket::Csrcs() const {
  // The CSRC count is the low four bits of byte 0; the ids follow the fixed header, 4 bytes each.
  const size_t num_csrc = data()[0] & 0x0F;
  std::vector<uint32_t> csrcs(num_csrc);
  for (size_t i = 0; i < num_csrc; ++i) {
    csrcs[i] = ReadBigEndian32(data() + kFixedHeaderSize + i * 4);
  }
  return csrcs;
}

// Resets to an empty 12-byte header with only the version set (byte 0 becomes 0x80), and every
// cached field and extension entry reset, so later setters start from a fresh layout.
void RtpPacket::Clear() {
  marker_ = false;
  payload_type_ = 0;
  sequence_number_ = 0;
  timestamp_ = 0;
  ssrc_ = 0;
  payload_offset_ = kFixedHeaderSize;
  payload_size_ = 0;
  padding_size_ = 0;
  extension_entries_.clear();
  extensions_size_ = 0;

  buffer_.SetSize(kFixedHeaderSize);
  uint8_t* header = buffer_.MutableData();
  if (header == nullptr) return;  // SetSize above always makes storage
  for (size_t i = 1; i < kFixedHeaderSize; ++i) header[i] = 0;
  header[0] = kRtpVersion << 6;
}

// Copies the header bytes and the cached fields, entries included; entry offsets stay valid
// because the bytes land at the same positions. Payload and padding are dropped.
void RtpPacket::CopyHeaderFrom(const RtpPacket& packet) {
  marker_ = packet.marker_;
  payload_type_ = packet.payload_type_;
  sequence_number_ = packet.sequence_number_;
  timestamp_ = packet.timestamp_;
  ssrc_ = packet.ssrc_;
  payload_offset_ = packet.payload_offset_;
  extensions_ = packet.extensions_;
  extension_entries_ = packet.extension_entries_;
  extensions_size_ = packet.extensions_size_;
  buffer_.SetData(packet.data(), packet.headers_size());
  // The copied header may carry the padding bit; this packet has none.
  WriteAt(0, buffer_.cdata()[0] & ~0x20);
  payload_size_ = 0;
  padding_size_ = 0;
}

// The marker is the top bit of byte 1; the payload type bits are kept.
void RtpPacket::SetMarker(bool marker_bit) {
  marker_ = marker_bit;
  if (marker_) {
    WriteAt(1, data()[1] | 0x80);
  } else {
    WriteAt(1, data()[1] & 0x7F);
  }
}

void RtpPacket::SetPayloadType(uint8_t payload_type) {
  RTC_DCHECK_LE(payload_type, 0x7Fu);
  payload_type_ = payload_type;
  // Keeps the marker bit and replaces the low seven bits.
  WriteAt(1, (data()[1] & 0x80) | (payload_type & 0x7F));
}

// Each of these setters updates the cached field and its big-endian bytes at fixed offsets 2, 4
// and 8.
void RtpPacket::SetSequenceNumber(uint16_t seq_no) {
  sequence_number_ = seq_no;
  WriteBigEndian16(WriteAt(2), seq_no);
}

void RtpPacket::SetTimestamp(uint32_t timestamp) {
  timestamp_ = timestamp;
  WriteBigEndian32(WriteAt(4), timestamp);
}

void RtpPacket::SetSsrc(uint32_t ssrc) {
  ssrc_ = ssrc;
  WriteBigEndian32(WriteAt(8), ssrc);
}

// CSRCs fix where the extension block starts, so they must come before extensions, payload and
// padding. Example: 3 CSRCs give a payload offset of 12 + 12 = 24 and a count nibble of 3, keeping
// the version, padding and extension bits.
void RtpPacket::SetCsrcs(absl::Span<const uint32_t> csrcs) {
  RTC_DCHECK_EQ(extensions_size_, 0);
  RTC_DCHECK_EQ(payload_size_, 0);
  RTC_DCHECK_EQ(padding_size_, 0);
  RTC_CHECK_LE(csrcs.size(), 0x0Fu);
  RTC_CHECK_LE(kFixedHeaderSize + 4 * csrcs.size(), capacity());
  payload_offset_ = kFixedHeaderSize + 4 * csrcs.size();
  buffer_.SetSize(payload_offset_);
  WriteAt(0, static_cast<uint8_t>((data()[0] & 0xF0) | csrcs.size()));
  size_t offset = kFixedHeaderSize;
  for (uint32_t csrc : csrcs) {
    WriteBigEndian32(WriteAt(offset), csrc);
    offset += 4;
  }
}

// Zeroes in place the data of each present element of the listed types, and the last timing bytes
// of a video-timing element; sizes and offsets are unchanged.
void RtpPacket::ZeroMutableExtensions() {
  for (const ExtensionInfo& extension : extension_entries_) {
    switch (extensions_.GetType(extension.id)) {
      case kRtpExtensionTransmissionTimeOffset:
      case kRtpExtensionAbsoluteSendTime:
      case kRtpExtensionTransportSequenceNumber:
      case kRtpExtensionTransportSequenceNumber02:
      case kRtpExtensionPtpTimeStamp:
        memset(WriteAt(extension.offset), 0, extension.length);
        break;
      case kRtpExtensionVideoTiming: {
        // Pacer exit and both network stamps: the last six bytes of the
        // 13-byte form. A received 12-byte form has no flags byte, so they
        // start one byte earlier; never write past the element.
        const size_t start = extension.length == VideoTimingExtension::kValueSizeBytes - 1
                                 ? VideoTimingExtension::kPacerExitDeltaOffset - 1
                                 : VideoTimingExtension::kPacerExitDeltaOffset;
        // An element no longer than the start offset is left alone; otherwise up to six bytes are
        // zeroed, fewer if the element ends sooner.
        if (extension.length > start) {
          const size_t count = std::min<size_t>(6, extension.length - start);
          memset(WriteAt(extension.offset + start), 0, count);
        }
        break;
      }
      // An id in the packet with no registered type is only logged.
      case kRtpExtensionNone:
        RTC_LOG(LS_SENSITIVE) << "Unidentified extension in the packet.";
        break;
      default:
        // Everything else is fixed once the payload sender wrote it.
        break;
    }
  }
}

// Rebuilds the packet without the element of this type: header fields and CSRCs first, then every
// other element with its bytes in entry order, then payload and padding. *this is replaced only
// when all of that succeeds, so any false return leaves the packet as it was.
bool RtpPacket::RemoveExtension(RtpExtensionType type) {
  const int id_to_remove = extensions_.GetId(type);
  if (id_to_remove == RtpHeaderExtensionMap::kInvalidId) {
    RTC_LOG(LS_WARNING) << "Extension not registered, type=" << static_cast<int>(type)
                        << ", packet=" << ToString();
    return false;
  }

  // A packet larger than the usual 1500 bytes keeps its own capacity, so its
  // payload still fits.
  RtpPacket new_packet(&extensions_, std::max(kDefaultPacketSize, capacity()));
  new_packet.SetMarker(Marker());
  new_packet.SetPayloadType(PayloadType());
  new_packet.SetSequenceNumber(SequenceNumber());
  new_packet.SetTimestamp(Timestamp());
  new_packet.SetSsrc(Ssrc());
  // The contributing sources are part of the header too.
  const std::vector<uint32_t> csrcs = Csrcs();
  new_packet.SetCsrcs(csrcs);

  bool found_extension = false;
  for (const ExtensionInfo& ext : extension_entries_) {
    if (ext.id == id_to_remove) {
      found_extension = true;
      continue;
    }
    // Elements of a received packet may need the two-byte form; copying them
    // must fail softly, not trip the check that guards local callers.
    const bool needs_two_byte = ext.id > RtpHeaderExtensionMap::kMaxOneByteHeaderId ||
                                ext.length == 0 || ext.length > kMaxOneByteLength;
    bool ok = false;
    absl::Span<uint8_t> destination;
    // A two-byte element under a map that disallows mixing is not allocated, so ok stays false and
    // the removal fails.
    if (!needs_two_byte || extensions_.ExtmapAllowMixed()) {
      destination = new_packet.AllocateRawExtensionImpl(ext.id, ext.length, &ok);
    }
    if (!ok) {
      RTC_LOG(LS_ERROR) << "Failed to allocate extension id=" << static_cast<int>(ext.id)
                        << ", length=" << static_cast<int>(ext.length)
                        << ", packet=" << ToString();
      return false;
    }
    // A zero-length element gets only its header.
    if (ext.length > 0) memcpy(destination.data(), data() + ext.offset, ext.length);
  }

  // The type was registered but had no element; the copy built so far is discarded.
  if (!found_extension) {
    RTC_LOG(LS_WARNING) << "Extension not present in RTP packet, type="
                        << static_cast<int>(type) << ", packet=" << ToString();
    return false;
  }

  // Payload before padding, since SetPadding places the padding right after the payload.
  uint8_t* payload = new_packet.AllocatePayload(payload_size());
  if (payload == nullptr) return false;
  if (payload_size() > 0) memcpy(payload, data() + payload_offset(), payload_size());
  if (!new_packet.SetPadding(padding_size())) return false;
  *this = std::move(new_packet);
  return true;
}

// A zero-length element counts as absent here, because FindExtension returns an empty span for it;
// IsExtensionReserved still reports it.
bool RtpPacket::HasExtension(RtpExtensionType type) const {
  return !FindExtension(type).empty();
}

bool RtpPacket::IsExtensionReserved(RtpExtensionType type) const {
  const uint8_t id = extensions_.GetId(type);
  if (id == RtpHeaderExtensionMap::kInvalidId) return false;
  return FindExtensionInfo(id) != nullptr;
}

// Returns empty for an unregistered type, a missing element or a zero-length one; otherwise a view
// of the element's bytes in the packet buffer.
absl::Span<const uint8_t> RtpPacket::FindExtension(RtpExtensionType type) const {
  const uint8_t id = extensions_.GetId(type);
  if (id == RtpHeaderExtensionMap::kInvalidId) return {};
  const ExtensionInfo* info = FindExtensionInfo(id);
  if (info == nullptr || info->length == 0) return {};
  return absl::MakeConstSpan(data() + info->offset, info->length);
}

absl::Span<uint8_t> RtpPacket::AllocateExtension(RtpExtensionType type, size_t length) {
  // Lengths 1..16 fit the one-byte form; 0 and 17..255 need the two-byte
  // form, which only a mixed map may write.
  if (length == 0 || length > RtpHeaderExtensionMap::kMaxId ||
      (!extensions_.ExtmapAllowMixed() && length > kMaxOneByteLength)) {
    return {};
  }
  // Ids above the one-byte limit also need the two-byte form, so a non-mixed map refuses them here
  // before the allocator's check.
  const uint8_t id = extensions_.GetId(type);
  if (id == RtpHeaderExtensionMap::kInvalidId) return {};
  if (!extensions_.ExtmapAllowMixed() && id > RtpHeaderExtensionMap::kMaxOneByteHeaderId) {
    return {};
  }
  return AllocateRawExtension(id, length);
}

// The flag is dropped; callers tell failure by an empty span.
absl::Span<uint8_t> RtpPacket::AllocateRawExtension(int id, size_t length) {
  bool ok = false;
  return AllocateRawExtensionImpl(id, length, &ok);
}

// Reserves an element's header and data and returns the data span for the caller to fill. A
// present id with the same length gives its existing span again; a new id goes after the last
// element, first promoting the block to two-byte form if needed. New elements are refused once
// payload or padding exist, since the block would have to move them. ok is set only on success,
// which lets callers tell a zero-length span from a failure.
absl::Span<uint8_t> RtpPacket::AllocateRawExtensionImpl(int id, size_t length, bool* ok) {
  *ok = false;
  RTC_DCHECK_GE(id, RtpHeaderExtensionMap::kMinId);
  RTC_DCHECK_LE(id, RtpHeaderExtensionMap::kMaxId);
  RTC_DCHECK_LE(length, 255u);
  if (id < RtpHeaderExtensionMap::kMinId || id > RtpHeaderExtensionMap::kMaxId || length > 255) {
    return {};
  }

  if (ExtensionInfo* extension_entry = FindExtensionInfo(id)) {
    // Extension already reserved. Check if same length is used.
    if (extension_entry->length == length) {
      *ok = true;
      return absl::MakeSpan(WriteAt(extension_entry->offset), length);
    }
    RTC_LOG(LS_ERROR) << "Length mismatch for extension id " << id << ": expected "
                      << static_cast<int>(extension_entry->length) << ". received "
                      << length;
    return {};
  }
  if (payload_size_ > 0) {
    RTC_LOG(LS_ERROR) << "Can't add new extension id " << id << " after payload was set.";
    return {};
  }
  if (padding_size_ > 0) {
    RTC_LOG(LS_ERROR) << "Can't add new extension id " << id << " after padding was set.";
    return {};
  }

  // extensions_offset is where element bytes start: after the fixed header, the CSRCs and the
  // 4-byte block header of profile and word count; with no CSRCs it is 16.
  const size_t num_csrc = data()[0] & 0x0F;
  const size_t extensions_offset = kFixedHeaderSize + (num_csrc * 4) + 4;
  // A one-byte element holds ids 1..14 and 1..16 data bytes.
  const bool two_byte_header_required = id > RtpHeaderExtensionMap::kMaxOneByteHeaderId ||
                                        length > kMaxOneByteLength || length == 0;
  // Callers must check the mixed setting first, as AllocateExtension and RemoveExtension do.
  RTC_CHECK(!two_byte_header_required || extensions_.ExtmapAllowMixed());

  const uint16_t current_profile_id =
      extensions_size_ > 0 ? ReadBigEndian16(data() + extensions_offset - 4) : 0;
  // Promotion only applies to an existing one-byte block; an empty block simply starts in the form
  // the new element needs.
  const bool promotes = two_byte_header_required && current_profile_id == kOneByteExtensionProfileId;
  const bool two_byte_form =
      two_byte_header_required || current_profile_id == kTwoByteExtensionProfileId;
  // Entries keep 16-bit data offsets. The new element's data comes last in the
  // block, so if its offset fits, every entry's does, also after a promotion
  // moves each element by at most the entry count.
  const size_t new_data_offset =
      extensions_offset + extensions_size_ + (promotes ? extension_entries_.size() : 0) +
      (two_byte_form ? kTwoByteExtensionHeaderLength : kOneByteExtensionHeaderLength);
  // Example: no CSRCs, an empty block and a one-byte element give 16 + 0 + 0 + 1 = 17.
  if (new_data_offset > kMaxExtensionDataOffset) {
    RTC_LOG(LS_ERROR) << "Extension cannot be registered: data offset " << new_data_offset
                      << " is out of the 16-bit range.";
    return {};
  }

  uint16_t profile_id;
  if (extensions_size_ > 0) {
    profile_id = current_profile_id;
    if (promotes) {
      // Every existing element grows by one byte, plus the new element.
      const size_t expected_new_extensions_size =
          extensions_size_ + extension_entries_.size() + kTwoByteExtensionHeaderLength + length;
      // Space is checked before promoting, so a refusal here leaves the existing elements
      // untouched.
      if (extensions_offset + expected_new_extensions_size > capacity()) {
        RTC_LOG(LS_ERROR) << "Extension cannot be registered: Not enough space left in "
                             "buffer to change to two-byte header extension and add new "
                             "extension.";
        return {};
      }
      PromoteToTwoByteHeaderExtension();
      profile_id = kTwoByteExtensionProfileId;
    }
  } else {
    profile_id =
        two_byte_header_required ? kTwoByteExtensionProfileId : kOneByteExtensionProfileId;
  }

  const size_t extension_header_size = profile_id == kOneByteExtensionProfileId
                                           ? kOneByteExtensionHeaderLength
                                           : kTwoByteExtensionHeaderLength;
  const size_t new_extensions_size = extensions_size_ + extension_header_size + length;
  if (extensions_offset + new_extensions_size > capacity()) {
    RTC_LOG(LS_ERROR) << "Extension cannot be registered: Not enough space left in buffer.";
    return {};
  }

  // Grow first, so every byte written below lies inside the packet.
  buffer_.SetSize(std::max(buffer_.size(), extensions_offset + new_extensions_size));
  // First element: set the X bit and write the profile; the word count is written later together
  // with the padding.
  if (extensions_size_ == 0) {
    RTC_DCHECK_EQ(payload_offset_, kFixedHeaderSize + (num_csrc * 4));
    WriteAt(0, data()[0] | 0x10);  // the X bit
    WriteBigEndian16(WriteAt(extensions_offset - 4), profile_id);
  }

  // The one-byte header packs id and length minus one: id 3 with 2 bytes gives (3 << 4) | 1 =
  // 0x31.
  if (profile_id == kOneByteExtensionProfileId) {
    WriteAt(extensions_offset + extensions_size_,
            static_cast<uint8_t>((id << 4) | (length - 1)));
  } else {
    WriteAt(extensions_offset + extensions_size_, static_cast<uint8_t>(id));
    WriteAt(extensions_offset + extensions_size_ + 1, static_cast<uint8_t>(length));
  }

  RTC_DCHECK_EQ(new_data_offset, extensions_offset + extensions_size_ + extension_header_size);
  const uint16_t extension_info_offset = static_cast<uint16_t>(new_data_offset);
  const uint8_t extension_info_length = static_cast<uint8_t>(length);
  extension_entries_.emplace_back(static_cast<uint8_t>(id), extension_info_length,
                                  extension_info_offset);

  // Example: that element makes extensions_size_ 3, padded to one word, so with no CSRCs the
  // payload starts at 20.
  extensions_size_ = new_extensions_size;
  const size_t extensions_size_padded = SetExtensionLengthMaybeAddZeroPadding(extensions_offset);
  payload_offset_ = extensions_offset + extensions_size_padded;
  // Trims back to the padded block end; payload and padding are empty at this point, so nothing is
  // lost.
  buffer_.SetSize(payload_offset_);
  *ok = true;
  // The span covers the data bytes only, not the element header.
  return absl::MakeSpan(WriteAt(extension_info_offset), extension_info_length);
}

// Rewrites a one-byte block in place as two-byte: every element gains a second header byte, so the
// block grows by exactly the entry count and every entry offset moves. AllocateRawExtensionImpl
// calls it after checking capacity.
void RtpPacket::PromoteToTwoByteHeaderExtension() {
  const size_t num_csrc = data()[0] & 0x0F;
  const size_t extensions_offset = kFixedHeaderSize + (num_csrc * 4) + 4;

  // Elements in wire order: a received packet lists entries in the order
  // their ids first appeared, which a duplicate id can break.
  std::vector<ExtensionInfo*> in_wire_order;
  in_wire_order.reserve(extension_entries_.size());
  for (ExtensionInfo& entry : extension_entries_) in_wire_order.push_back(&entry);
  std::sort(in_wire_order.begin(), in_wire_order.end(),
            [](const ExtensionInfo* a, const ExtensionInfo* b) { return a->offset < b->offset; });

  // The new block is larger, so move from the last element to the first:
  // element k (counted from 1) moves k bytes later and gains a length byte.
  const size_t old_block_end = extensions_offset + extensions_size_;
  const size_t new_block_end = old_block_end + in_wire_order.size();
  buffer_.SetSize(std::max(buffer_.size(), new_block_end));
  size_t zero_from_end = new_block_end;  // bytes after the last moved element
  // Element k's new data start is its old one plus k. Working from last to first, each move lands
  // at or after its source and past bytes still to be read. Example: one-byte elements with data
  // at 17 (2 bytes) and 20 (1 byte) move to 18 and 22, with headers at 16-17 and 20-21.
  for (size_t k = in_wire_order.size(); k > 0; --k) {
    ExtensionInfo& entry = *in_wire_order[k - 1];
    const size_t read_index = entry.offset;
    const size_t write_index = read_index + k;
    memmove(WriteAt(write_index), data() + read_index, entry.length);
    // Any bytes between this element and the next one (stale bytes left by
    // the move, or padding met while parsing) become padding again.
    const size_t this_end = write_index + entry.length;
    // An earlier occurrence of a duplicated id is in no entry, so its bytes fall into such a gap
    // and are zeroed.
    if (zero_from_end > this_end) memset(WriteAt(this_end), 0, zero_from_end - this_end);
    WriteAt(write_index - 2, entry.id);
    WriteAt(write_index - 1, entry.length);
    entry.offset = static_cast<uint16_t>(write_index);
    zero_from_end = write_index - 2;
  }
  // Bytes between the block start and the first moved header, such as leading padding, are zeroed
  // too.
  if (zero_from_end > extensions_offset) {
    memset(WriteAt(extensions_offset), 0, zero_from_end - extensions_offset);
  }

  WriteBigEndian16(WriteAt(extensions_offset - 4), kTwoByteExtensionProfileId);
  // Each element gained exactly one header byte.
  extensions_size_ += extension_entries_.size();
  const size_t extensions_size_padded = SetExtensionLengthMaybeAddZeroPadding(extensions_offset);
  payload_offset_ = extensions_offset + extensions_size_padded;
  buffer_.SetSize(payload_offset_);
}

// Writes the block length in 32-bit words and zero-fills up to the next word boundary, returning
// the padded size. Example: 7 bytes of elements give 2 words, one padding byte and a return of 8.
size_t RtpPacket::SetExtensionLengthMaybeAddZeroPadding(size_t extensions_offset) {
  const size_t extensions_words = (extensions_size_ + 3) / 4;
  WriteBigEndian16(WriteAt(extensions_offset - 2), static_cast<uint16_t>(extensions_words));
  const size_t extension_padding_size = 4 * extensions_words - extensions_size_;
  // The buffer may still be shorter than the padded block.
  buffer_.SetSize(std::max(buffer_.size(), extensions_offset + 4 * extensions_words));
  if (extension_padding_size > 0) {
    memset(WriteAt(extensions_offset + extensions_size_), 0, extension_padding_size);
  }
  return 4 * extensions_words;
}

// Returns nullptr when padding is already set or the payload would pass the capacity; otherwise
// the buffer ends right after the payload.
uint8_t* RtpPacket::SetPayloadSize(size_t size_bytes) {
  if (padding_size_ > 0) {
    // The padding sits right after the payload; moving it silently would
    // leave a padding count that describes payload bytes.
    RTC_LOG(LS_WARNING) << "Cannot set payload after padding was set.";
    return nullptr;
  }
  if (payload_offset_ + size_bytes > capacity()) {
    RTC_LOG(LS_WARNING) << "Cannot set payload, not enough space in buffer.";
    return nullptr;
  }
  payload_size_ = size_bytes;
  buffer_.SetSize(payload_offset_ + payload_size_);
  return WriteAt(payload_offset_);
}

uint8_t* RtpPacket::AllocatePayload(size_t size_bytes) {
  // Reset payload size to 0. If CopyOnWrite buffer_ was shared, this will cause
  // reallocation and memcpy. Keeping just header reduces memcpy size.
  SetPayloadSize(0);
  return SetPayloadSize(size_bytes);
}

// The last padding byte holds the count, so at most 255. Example: 4 bytes of padding are three
// zeros and then 4, with the P bit (0x20) set; 0 clears the bit and removes any padding.
bool RtpPacket::SetPadding(size_t padding_bytes) {
  if (padding_bytes > 255) return false;
  if (payload_offset_ + payload_size_ + padding_bytes > capacity()) {
    RTC_LOG(LS_WARNING) << "Cannot set padding size " << padding_bytes << ", only "
                        << (capacity() - payload_offset_ - payload_size_)
                        << " bytes left in buffer.";
    return false;
  }
  padding_size_ = static_cast<uint8_t>(padding_bytes);
  buffer_.SetSize(payload_offset_ + payload_size_ + padding_size_);
  if (padding_size_ > 0) {
    const size_t padding_offset = payload_offset_ + payload_size_;
    const size_t padding_end = padding_offset + padding_size_;
    memset(WriteAt(padding_offset), 0, padding_size_ - 1);
    WriteAt(padding_end - 1, padding_size_);
    WriteAt(0, data()[0] | 0x20);
  } else {
    WriteAt(0, data()[0] & ~0x20);
  }
  return true;
}

// Fills the cached fields and extension entries from raw bytes without keeping them; Parse stores
// the buffer only after this succeeds. Fails on a short buffer, a version other than 2, CSRCs or
// an extension block running past the end, a zero padding count, or padding reaching into the
// header.
bool RtpPacket::ParseBuffer(const uint8_t* buffer, size_t size) {
  if (buffer == nullptr || size < kFixedHeaderSize) return false;
  const uint8_t version = buffer[0] >> 6;
  if (version != kRtpVersion) return false;
  const bool has_padding = (buffer[0] & 0x20) != 0;
  const bool has_extension = (buffer[0] & 0x10) != 0;
  const uint8_t number_of_crcs = buffer[0] & 0x0f;
  marker_ = (buffer[1] & 0x80) != 0;
  payload_type_ = buffer[1] & 0x7f;

  sequence_number_ = ReadBigEndian16(&buffer[2]);
  timestamp_ = ReadBigEndian32(&buffer[4]);
  ssrc_ = ReadBigEndian32(&buffer[8]);
  // CSRCs are not cached; Csrcs() reads them from the buffer later.
  if (size < kFixedHeaderSize + number_of_crcs * 4) return false;
  payload_offset_ = kFixedHeaderSize + number_of_crcs * 4;

  if (has_padding) {
    padding_size_ = buffer[size - 1];
    // The count is the packet's last byte; a set P bit with a zero count is rejected.
    if (padding_size_ == 0) {
      RTC_LOG(LS_WARNING) << "Padding was set, but padding size is zero";
      return false;
    }
  } else {
    padding_size_ = 0;
  }

  // Entries from an earlier parse are dropped even when this packet has no block.
  extensions_size_ = 0;
  extension_entries_.clear();
  if (has_extension) {
    // RTP header extension, RFC 3550.
    //  0                   1                   2                   3
    //  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
    // +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
    // |      defined by profile       |           length              |
    // +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
    // |                        header extension                       |
    // |                             ....                              |
    size_t extension_offset = payload_offset_ + 4;
    if (extension_offset > size) return false;
    const uint16_t profile = ReadBigEndian16(&buffer[payload_offset_]);
    // The length field counts 32-bit words after the 4-byte block header.
    const size_t extensions_capacity = 4 * size_t{ReadBigEndian16(&buffer[payload_offset_ + 2])};
    if (extension_offset + extensions_capacity > size) return false;
    // Any other profile is skipped as opaque: no entries, but the payload still starts after the
    // block.
    if (profile != kOneByteExtensionProfileId && profile != kTwoByteExtensionProfileId) {
      RTC_LOG(LS_WARNING) << "Unsupported rtp extension " << profile;
    } else {
      const size_t extension_header_length = profile == kOneByteExtensionProfileId
                                                 ? kOneByteExtensionHeaderLength
                                                 : kTwoByteExtensionHeaderLength;
      constexpr uint8_t kPaddingByte = 0;
      constexpr uint8_t kPaddingId = 0;
      ExtensionEntryIndex entry_index;
      // An element is read only while more than one header's worth of bytes remain; anything after
      // is left as padding.
      while (extensions_size_ + extension_header_length < extensions_capacity) {
        // A zero byte is padding in both forms and is skipped one byte at a time.
        if (buffer[extension_offset + extensions_size_] == kPaddingByte) {
          extensions_size_++;
          continue;
        }
        int id;
        uint8_t length;
        if (profile == kOneByteExtensionProfileId) {
          id = buffer[extension_offset + extensions_size_] >> 4;
          length = 1 + (buffer[extension_offset + extensions_size_] & 0xf);
          // Id 15 ends the list; a zero byte was skipped above, so any other id-0 byte stops
          // parsing as well.
          if (id == kOneByteHeaderEndId || (id == kPaddingId && length != 1)) break;
        } else {
          id = buffer[extension_offset + extensions_size_];
          length = buffer[extension_offset + extensions_size_ + 1];
        }

        // An element running past the block ends parsing; elements already read stay.
        if (extensions_size_ + extension_header_length + length > extensions_capacity) {
          RTC_LOG(LS_WARNING) << "Oversized rtp header extension.";
          break;
        }

        // Entries hold 16-bit offsets: stop before touching any entry, so an
        // element already indexed (even a zero-length one) stays as it was.
        const size_t offset = extension_offset + extensions_size_ + extension_header_length;
        if (offset > kMaxExtensionDataOffset) break;

        // A repeated id reuses its entry, so its last occurrence wins.
        ExtensionInfo& extension_info = entry_index.FindOrCreate(id, &extension_entries_);
        if (extension_info.length != 0) {
          RTC_LOG(LS_SENSITIVE) << "Duplicate rtp header extension id " << id
                                << ". Overwriting.";
        }
        extension_info.offset = static_cast<uint16_t>(offset);
        extension_info.length = length;
        extensions_size_ += extension_header_length + length;
      }
    }
    // The payload starts after the whole declared block, including any tail the loop did not read.
    payload_offset_ = extension_offset + extensions_capacity;
  }

  // Padding may not reach into the headers; the payload is whatever lies between.
  if (payload_offset_ + padding_size_ > size) return false;
  payload_size_ = size - payload_offset_ - padding_size_;
  return true;
}

// Linear search; ids in extension_entries_ are unique, since parsing and allocation both look up
// an id before adding it.
const RtpPacket::ExtensionInfo* RtpPacket::FindExtensionInfo(int id) const {
  for (const ExtensionInfo& extension : extension_entries_) {
    if (extension.id == id) return &extension;
  }
  return nullptr;
}

RtpPacket::ExtensionInfo* RtpPacket::FindExtensionInfo(int id) {
  for (ExtensionInfo& extension : extension_entries_) {
    if (extension.id == id) return &extension;
  }
  return nullptr;
}

// snprintf stops at 255 characters, so a longer description is cut off.
std::string RtpPacket::ToString() const {
  char buffer[256];
  snprintf(buffer, sizeof(buffer),
           "{payload_type=%d, marker=%d, sequence_number=%d, padding_size=%d, timestamp=%u, "
           "ssrc=%u, payload_offset=%zu, payload_size=%zu, total_size=%zu}",
           payload_type_, marker_ ? 1 : 0, sequence_number_, padding_size_, timestamp_, ssrc_,
           payload_offset_, payload_size_, size());
  return buffer;
}

}  // namespace vrtc
