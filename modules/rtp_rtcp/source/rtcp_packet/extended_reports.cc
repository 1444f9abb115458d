/*
 * Parses and builds the extended report packet: a sender SSRC followed by typed blocks. Each block
 * has a 4-byte header of type, a reserved byte and a 16-bit length in 32-bit words. Parse clears
 * all three stored blocks, then walks the blocks in order, storing RRTR, DLRR and target bitrate
 * and skipping unknown or malformed ones by their declared size. The setters fill the same fields.
 * BlockLength sums whichever are present, and Create writes them in a fixed order (RRTR, DLRR,
 * target bitrate) and checks the total against BlockLength.
 */
#include "modules/rtp_rtcp/source/rtcp_packet/extended_reports.h"

#include "modules/rtp_rtcp/source/byte_io.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace rtcp {

// Out-of-line definitions for the in-class constants.
constexpr uint8_t ExtendedReports::kPacketType;
constexpr size_t ExtendedReports::kMaxNumberOfDlrrItems;

namespace {
constexpr size_t kXrBaseLength = 4;  // sender SSRC
// Type, reserved byte and 16-bit word count.
constexpr size_t kBlockHeaderLength = 4;
}  // namespace

void TargetBitrate::AddTargetBitrate(uint8_t spatial_layer, uint8_t temporal_layer,
                                     uint32_t kbps) {
  // Debug builds stop on out-of-range values; release builds mask them, so spatial layer 0x1F
  // becomes 0x0F and 0x1000000 kbps becomes 0.
  RTC_DCHECK_LE(spatial_layer, 0x0F);
  RTC_DCHECK_LE(temporal_layer, 0x0F);
  RTC_DCHECK_LE(kbps, 0xFFFFFFu);
  bitrates_.push_back(BitrateItem{static_cast<uint8_t>(spatial_layer & 0x0F),
                                  static_cast<uint8_t>(temporal_layer & 0x0F),
                                  kbps & 0xFFFFFF});
}

bool ExtendedReports::Parse(const CommonHeader& packet) {
  // Only the sender SSRC is required; a packet with no blocks parses as empty.
  if (packet.payload_size_bytes() < kXrBaseLength) {
    RTC_LOG(LS_WARNING) << "Packet is too small to be an ExtendedReports packet.";
    return false;
  }
  SetSenderSsrc(ReadBigEndian32(packet.payload()));
  // Earlier contents are dropped before any block is read, so blocks stored before a later size
  // failure remain after Parse returns false.
  rrtr_block_.reset();
  dlrr_block_.ClearItems();
  target_bitrate_.reset();

  const uint8_t* current_block = packet.payload() + kXrBaseLength;
  const uint8_t* const packet_end = packet.payload() + packet.payload_size_bytes();
  // Fewer than 4 trailing bytes cannot hold a block header and are ignored.
  while (packet_end - current_block >= static_cast<ptrdiff_t>(kBlockHeaderLength)) {
    const uint8_t block_type = current_block[0];
    const uint16_t block_length = ReadBigEndian16(&current_block[2]);
    // The length counts words after the block header, so a DLRR with two sub-blocks has length 6
    // and occupies 4 + 24 = 28 bytes.
    const size_t block_size = kBlockHeaderLength + 4u * block_length;
    if (static_cast<size_t>(packet_end - current_block) < block_size) {
      RTC_LOG(LS_WARNING) << "Report block in extended report packet is too big.";
      return false;
    }
    const uint8_t* const body = current_block + kBlockHeaderLength;
    switch (block_type) {
      case Rrtr::kBlockType:
        // A wrong length or a second RRTR is logged and skipped; parsing continues with the next
        // block.
        if (block_length != Rrtr::kBlockLength) {
          RTC_LOG(LS_WARNING) << "Incorrect rrtr block size " << block_length << " Should be "
                              << Rrtr::kBlockLength;
        } else if (rrtr_block_) {
          RTC_LOG(LS_WARNING) << "Two rrtr blocks found in same Extended Report packet";
        } else {
          rrtr_block_.emplace(ReadBigEndian64(body));
        }
        break;
      case Dlrr::kBlockType:
        // Each sub-block is three words, so the length must be a multiple of 3.
        if (block_length % 3 != 0) {
          RTC_LOG(LS_WARNING) << "Invalid size for dlrr block.";
        } else if (!dlrr_block_.empty()) {
          RTC_LOG(LS_WARNING) << "Two Dlrr blocks found in same Extended Report packet";
        } else {
          for (size_t i = 0; i < block_length / 3u; ++i) {
            const uint8_t* sub = body + i * Dlrr::kSubBlockLength;
            // Added straight to the Dlrr, so AddDlrrItem's 50-item cap does not apply while
            // parsing.
            dlrr_block_.AddDlrrItem(ReceiveTimeInfo(ReadBigEndian32(sub), ReadBigEndian32(sub + 4),
                                                    ReadBigEndian32(sub + 8)));
          }
        }
        break;
      case TargetBitrate::kBlockType: {
        TargetBitrate bitrate;
        // One word per item: high nibble spatial layer, low nibble temporal layer, then 24-bit
        // kbps.
        for (size_t i = 0; i < block_length; ++i) {
          const uint8_t* item = body + 4 * i;
          bitrate.AddTargetBitrate(item[0] >> 4, item[0] & 0x0F, ReadBigEndian24(item + 1));
        }
        // A later target bitrate block replaces an earlier one, unlike RRTR and DLRR, where the
        // first block is kept.
        target_bitrate_ = bitrate;
        break;
      }
      default:
        RTC_LOG(LS_WARNING) << "Unknown extended report block type "
                            << static_cast<int>(block_type);
        break;
    }
    // Advances by the declared size even for skipped or unknown blocks, which keeps the walk on
    // block boundaries.
    current_block += block_size;
  }
  return true;
}

void ExtendedReports::SetRrtr(const Rrtr& rrtr) {
  if (rrtr_block_) RTC_LOG(LS_WARNING) << "Rrtr already set, overwriting.";
  rrtr_block_.emplace(rrtr);
}

bool ExtendedReports::AddDlrrItem(const ReceiveTimeInfo& item) {
  // At 50 items the call returns false and the block stays unchanged.
  if (dlrr_block_.sub_blocks().size() >= kMaxNumberOfDlrrItems) {
    RTC_LOG(LS_WARNING) << "Reached maximum number of DLRR items.";
    return false;
  }
  dlrr_block_.AddDlrrItem(item);
  return true;
}

void ExtendedReports::SetTargetBitrate(const TargetBitrate& bitrate) {
  if (target_bitrate_) RTC_LOG(LS_WARNING) << "TargetBitrate already set, overwriting.";
  target_bitrate_ = bitrate;
}

size_t ExtendedReports::BlockLength() const {
  // RRTR plus two DLRR items adds 12 + 4 + 24 = 40 bytes after the header and the 4-byte SSRC.
  size_t length = kHeaderLength + kXrBaseLength;
  if (rrtr_block_) length += Rrtr::kLength;
  if (!dlrr_block_.empty())
    length += kBlockHeaderLength + Dlrr::kSubBlockLength * dlrr_block_.sub_blocks().size();
  if (target_bitrate_)
    length += kBlockHeaderLength + 4 * target_bitrate_->GetTargetBitrates().size();
  return length;
}

bool ExtendedReports::Create(uint8_t* buffer, size_t* index, size_t max_length,
                             PacketReadyCallback callback) const {
  if (!MakeRoom(buffer, index, max_length, callback)) return false;
  const size_t index_end = *index + BlockLength();
  // The count field is 0 because XR blocks carry their own lengths.
  CreateHeader(0, kPacketType, LengthField(), buffer, index);
  WriteBigEndian32(&buffer[*index], sender_ssrc());
  *index += kXrBaseLength;
  // Writes the type, a zero reserved byte and the length in words, then moves *index past the
  // 4-byte block header.
  auto write_block_header = [&](uint8_t type, size_t length_words) {
    buffer[*index] = type;
    buffer[*index + 1] = 0;
    WriteBigEndian16(&buffer[*index + 2], static_cast<uint16_t>(length_words));
    *index += kBlockHeaderLength;
  };
  if (rrtr_block_) {
    write_block_header(Rrtr::kBlockType, Rrtr::kBlockLength);
    WriteBigEndian64(&buffer[*index], rrtr_block_->ntp());
    *index += 8;
  }
  if (!dlrr_block_.empty()) {
    // Three words per DLRR sub-block.
    write_block_header(Dlrr::kBlockType, 3 * dlrr_block_.sub_blocks().size());
    for (const ReceiveTimeInfo& item : dlrr_block_.sub_blocks()) {
      WriteBigEndian32(&buffer[*index], item.ssrc);
      WriteBigEndian32(&buffer[*index + 4], item.last_rr);
      WriteBigEndian32(&buffer[*index + 8], item.delay_since_last_rr);
      *index += Dlrr::kSubBlockLength;
    }
  }
  if (target_bitrate_) {
    // Each bitrate item fills exactly one word, so the item count is the length.
    write_block_header(TargetBitrate::kBlockType, target_bitrate_->GetTargetBitrates().size());
    for (const TargetBitrate::BitrateItem& item : target_bitrate_->GetTargetBitrates()) {
      buffer[*index] = static_cast<uint8_t>((item.spatial_layer << 4) | item.temporal_layer);
      WriteBigEndian24(&buffer[*index + 1], item.target_bitrate_kbps);
      *index += 4;
    }
  }
  RTC_CHECK(*index == index_end);
  return true;
}

}  // namespace rtcp
}  // namespace vrtc
