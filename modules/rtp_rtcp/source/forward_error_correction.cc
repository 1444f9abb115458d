/*
 * Implements the XOR erasure code shared by FlexFEC and ULPFEC, with the header format supplied by
 * a pluggable reader and writer. On the send side, EncodeFec picks how many parity packets to
 * make, builds one bit-mask row per parity packet, and moves columns to match gaps in sequence
 * numbers. It then XORs the selected media packets into the parity buffers and lets the writer
 * fill in each header. On the receive side, DecodeFec keeps media in a sorted recovered list and
 * parity in a sorted list that records which media each one covers. Whenever a parity packet lacks
 * exactly one covered packet, it rebuilds that packet and retries. Both lists are capped and
 * pruned by sequence-number distance.
 */
#include "modules/rtp_rtcp/source/forward_error_correction.h"

#include <string.h>

#include <algorithm>
#include <utility>

#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/flexfec_header_reader_writer.h"
#include "modules/rtp_rtcp/source/forward_error_correction_internal.h"
#include "modules/rtp_rtcp/source/ulpfec_header_reader_writer.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

// Largest rebuilt packet: the IP packet less the transport headers' share
// the engine assumes for the RTP header.
constexpr size_t kMaxRecoveredLength = ForwardErrorCorrection::kIpPacketSize -
                                       ForwardErrorCorrection::kRtpHeaderSize;

// b is newer than a: b − a in 1..0x7FFF, or exactly 0x8000 with b > a.
bool IsNewer(uint16_t b, uint16_t a) {
  // Example: b = 5, a = 0xFFFE gives diff 7, so 5 is newer across the wrap; at diff 0x8000 plain
  // comparison decides, so only one of the two counts as newer.
  const uint16_t diff = static_cast<uint16_t>(b - a);
  if (diff == 0x8000) return b > a;
  return diff != 0 && diff < 0x8000;
}

uint16_t MinDiff(uint16_t a, uint16_t b) {
  // The shortest distance either way round the 16-bit circle: 2 and 0xFFFF are 3 apart.
  return std::min(static_cast<uint16_t>(a - b), static_cast<uint16_t>(b - a));
}

}  // namespace

ForwardErrorCorrection::Packet::Packet() = default;
ForwardErrorCorrection::Packet::~Packet() = default;

// An intrusive count for scoped_refptr holders; the last Release deletes the packet, so a Packet
// must be created with new.
int32_t ForwardErrorCorrection::Packet::AddRef() const { return ++ref_count_; }

int32_t ForwardErrorCorrection::Packet::Release() const {
  const int32_t count = --ref_count_;
  if (count == 0) delete this;
  return count;
}

ForwardErrorCorrection::ReceivedPacket::ReceivedPacket() = default;
ForwardErrorCorrection::ReceivedPacket::~ReceivedPacket() = default;
ForwardErrorCorrection::RecoveredPacket::RecoveredPacket() = default;
ForwardErrorCorrection::RecoveredPacket::~RecoveredPacket() = default;
ForwardErrorCorrection::ProtectedPacket::ProtectedPacket() = default;
ForwardErrorCorrection::ProtectedPacket::~ProtectedPacket() = default;
ForwardErrorCorrection::ReceivedFecPacket::ReceivedFecPacket() = default;
ForwardErrorCorrection::ReceivedFecPacket::~ReceivedFecPacket() = default;

FecHeaderReader::~FecHeaderReader() = default;
FecHeaderWriter::~FecHeaderWriter() = default;

ForwardErrorCorrection::ForwardErrorCorrection(std::unique_ptr<FecHeaderReader> reader,
                                               std::unique_ptr<FecHeaderWriter> writer,
                                               uint32_t ssrc, uint32_t protected_media_ssrc)
    : ssrc_(ssrc),
      protected_media_ssrc_(protected_media_ssrc),
      fec_header_reader_(std::move(reader)),
      fec_header_writer_(std::move(writer)),
      generated_fec_packets_(fec_header_writer_->MaxFecPackets()) {
  memset(packet_masks_, 0, sizeof(packet_masks_));
  memset(tmp_packet_masks_, 0, sizeof(tmp_packet_masks_));
}

ForwardErrorCorrection::~ForwardErrorCorrection() = default;

std::unique_ptr<ForwardErrorCorrection> ForwardErrorCorrection::CreateUlpfec(uint32_t ssrc) {
  return std::unique_ptr<ForwardErrorCorrection>(new ForwardErrorCorrection(
      std::make_unique<UlpfecHeaderReader>(), std::make_unique<UlpfecHeaderWriter>(), ssrc, ssrc));
}

std::unique_ptr<ForwardErrorCorrection> ForwardErrorCorrection::CreateFlexfec(
    uint32_t ssrc, uint32_t protected_media_ssrc) {
  return std::unique_ptr<ForwardErrorCorrection>(new ForwardErrorCorrection(
      std::make_unique<FlexfecHeaderReader>(), std::make_unique<FlexfecHeaderWriter>(), ssrc,
      protected_media_ssrc));
}

uint16_t ForwardErrorCorrection::ParseSequenceNumber(const uint8_t* packet) {
  return ReadBigEndian16(packet + 2);
}

uint32_t ForwardErrorCorrection::ParseSsrc(const uint8_t* packet) {
  return ReadBigEndian32(packet + 8);
}

size_t ForwardErrorCorrection::MaxPacketOverhead() const {
  return fec_header_writer_->MaxPacketOverhead();
}

size_t ForwardErrorCorrection::MaxFecPackets() const { return fec_header_writer_->MaxFecPackets(); }

int ForwardErrorCorrection::NumFecPackets(int num_media_packets, int protection_factor) {
  // Rounds media × factor / 256 to the nearest integer: 10 packets at 80 give (800 + 128) >> 8 =
  // 3. A non-zero factor that rounds to 0, such as 1 packet at 1, still gets one parity packet.
  int num_fec_packets = (num_media_packets * protection_factor + (1 << 7)) >> 8;
  if (protection_factor > 0 && num_fec_packets == 0) num_fec_packets = 1;
  return num_fec_packets;
}

int ForwardErrorCorrection::EncodeFec(const PacketList& media_packets, uint8_t protection_factor,
                                      int num_important_packets, bool use_unequal_protection,
                                      FecMaskType fec_mask_type,
                                      std::list<Packet*>* fec_packets) {
  // Precondition: the output list starts empty; it is filled with pointers into
  // generated_fec_packets_, which this object keeps owning.
  RTC_CHECK(fec_packets->empty());
  const size_t num_media_packets = media_packets.size();
  if (num_media_packets == 0) return -1;
  if (num_media_packets > fec_header_writer_->MaxMediaPackets()) {
    RTC_LOG(LS_WARNING) << "Can't protect " << num_media_packets
                        << " media packets per frame. Max is "
                        << fec_header_writer_->MaxMediaPackets() << ".";
    return -1;
  }
  for (const auto& media_packet : media_packets) {
    if (media_packet->data.size() < kRtpHeaderSize) {
      RTC_LOG(LS_WARNING) << "Media packet " << media_packet->data.size() << " bytes "
                          << "is smaller than RTP header.";
      return -1;
    }
    // An oversize packet only draws a warning and is still protected.
    if (media_packet->data.size() + MaxPacketOverhead() + kTransportOverhead > kIpPacketSize) {
      RTC_LOG(LS_WARNING) << "Media packet " << media_packet->data.size() << " bytes "
                          << "with overhead is larger than " << kIpPacketSize << " bytes.";
    }
  }

  const int num_fec_packets =
      NumFecPackets(static_cast<int>(num_media_packets), protection_factor);
  // With at least one media packet, only a zero factor reaches this.
  if (num_fec_packets == 0) return 0;
  for (int i = 0; i < num_fec_packets; ++i) {
    // Room for a whole packet on first use, so the XORs below never move it;
    // receivers, which encode nothing, never pay for these buffers.
    generated_fec_packets_[i].data.EnsureCapacity(kIpPacketSize);
    // Size 0 marks a parity packet no media packet has touched yet.
    generated_fec_packets_[i].data.SetSize(0);
    // These pointers stay valid until the next EncodeFec reuses the same buffers.
    fec_packets->push_back(&generated_fec_packets_[i]);
  }

  const internal::PacketMaskTable mask_table(fec_mask_type, static_cast<int>(num_media_packets));
  // The masks first treat the packets as consecutive, one column per packet in list order.
  packet_mask_size_ = internal::PacketMaskSize(num_media_packets);
  memset(packet_masks_, 0, num_fec_packets * packet_mask_size_);
  internal::GeneratePacketMasks(static_cast<int>(num_media_packets), num_fec_packets,
                                num_important_packets, use_unequal_protection, mask_table,
                                packet_masks_);

  // On failure the caller's list is emptied again, so no half-built parity leaks out.
  if (!InsertZerosInPacketMasks(media_packets, num_fec_packets)) {
    fec_packets->clear();
    return -1;
  }
  GenerateFecPayloads(media_packets, num_fec_packets);
  const uint8_t* first = media_packets.front()->data.cdata();
  // The base is the first packet's sequence number, so mask column n means base + n; the list must
  // be in sending order.
  FinalizeFecHeaders(num_fec_packets, ParseSsrc(first), ParseSequenceNumber(first));
  return 0;
}

bool ForwardErrorCorrection::InsertZerosInPacketMasks(const PacketList& media_packets,
                                                      size_t num_fec_packets) {
  // Example: sequence numbers 10, 11 and 13 give a span of 4 against 3 packets, so packet 13's
  // column moves from 2 to 3 and column 2 stays zero for the gap.
  const uint16_t first_seq = ParseSequenceNumber(media_packets.front()->data.cdata());
  const uint16_t last_seq = ParseSequenceNumber(media_packets.back()->data.cdata());
  // Computed mod 16 bits, so a run across the wrap from 65534 to 1 still gives a span of 4.
  const size_t span = static_cast<uint16_t>(last_seq - first_seq) + 1;
  if (span == media_packets.size()) return true;
  if (span > kMaxMediaPackets) {
    RTC_LOG(LS_INFO) << "Due to sequence number gaps, cannot protect media packets "
                        "with a single block of FEC packets.";
    return false;
  }
  // Column i of the old mask moves to the column of packet i's sequence
  // number; the missing numbers keep zero columns.
  const size_t new_mask_size = internal::PacketMaskSize(span);
  memset(tmp_packet_masks_, 0, num_fec_packets * new_mask_size);
  size_t old_column = 0;
  for (const auto& media_packet : media_packets) {
    const size_t new_column =
        static_cast<uint16_t>(ParseSequenceNumber(media_packet->data.cdata()) - first_seq);
    if (new_column >= kMaxMediaPackets) break;
    RTC_CHECK_LT(new_column, 8 * new_mask_size);
    for (size_t row = 0; row < num_fec_packets; ++row) {
      if (internal::MaskBit(packet_masks_ + row * packet_mask_size_, old_column)) {
        internal::SetMaskBit(tmp_packet_masks_ + row * new_mask_size, new_column);
      }
    }
    ++old_column;
  }
  // The rows are repacked at the new width and replace the old masks.
  memcpy(packet_masks_, tmp_packet_masks_, num_fec_packets * new_mask_size);
  packet_mask_size_ = new_mask_size;
  return true;
}

void ForwardErrorCorrection::GenerateFecPayloads(const PacketList& media_packets,
                                                 size_t num_fec_packets) {
  const uint16_t first_seq = ParseSequenceNumber(media_packets.front()->data.cdata());
  for (size_t i = 0; i < num_fec_packets; ++i) {
    Packet& fec_packet = generated_fec_packets_[i];
    const uint8_t* row = packet_masks_ + i * packet_mask_size_;
    // Each row gets the header size its own smallest mask needs, so rows of one block may differ
    // in header size and payload offset.
    const size_t header_size = fec_header_writer_->FecHeaderSize(
        fec_header_writer_->MinPacketMaskSize(row, packet_mask_size_));
    for (const auto& media_packet : media_packets) {
      const uint8_t* media = media_packet->data.cdata();
      const size_t column = static_cast<uint16_t>(ParseSequenceNumber(media) - first_seq);
      // Packets past the mask width are skipped, as are packets this row does not cover.
      if (column >= 8 * packet_mask_size_ || !internal::MaskBit(row, column)) continue;
      const size_t payload_length = media_packet->data.size() - kRtpHeaderSize;
      const size_t old_size = fec_packet.data.size();
      // EncodeFec set size 0 to mark a buffer no packet has reached yet.
      const bool first_touch = old_size == 0;
      if (old_size < header_size + payload_length) {
        // Zero extension: earlier XORs stay valid over the longer length.
        fec_packet.data.SetSize(header_size + payload_length);
        memset(fec_packet.data.MutableData() + old_size, 0,
               header_size + payload_length - old_size);
      }
      uint8_t* fec = fec_packet.data.MutableData();
      if (first_touch) {
        // The first packet sets the recovery fields from its bytes 0-1 and 4-7 and its payload
        // length, so later packets XOR in the same way. For example, payloads of 200 and 250 leave
        // 200 XOR 250 in bytes 2-3 and a parity payload of 250 bytes.
        memcpy(fec, media, 2);
        WriteBigEndian16(fec + 2, static_cast<uint16_t>(payload_length));
        memcpy(fec + 4, media + 4, 4);
        memcpy(fec + header_size, media + kRtpHeaderSize, payload_length);
      } else {
        fec[0] ^= media[0];
        fec[1] ^= media[1];
        fec[2] ^= static_cast<uint8_t>(payload_length >> 8);
        fec[3] ^= static_cast<uint8_t>(payload_length & 0xFF);
        for (size_t b = 4; b < 8; ++b) fec[b] ^= media[b];
        uint8_t* dst = fec + header_size;
        const uint8_t* src = media + kRtpHeaderSize;
        for (size_t b = 0; b < payload_length; ++b) dst[b] ^= src[b];
      }
    }
  }
}

void ForwardErrorCorrection::FinalizeFecHeaders(size_t num_fec_packets, uint32_t media_ssrc,
                                                uint16_t seq_num_base) {
  for (size_t i = 0; i < num_fec_packets; ++i) {
    // The writer fills in the SSRC, base and this row's mask over header bytes the XOR step left
    // zero.
    fec_header_writer_->FinalizeFecHeader(media_ssrc, seq_num_base,
                                          packet_masks_ + i * packet_mask_size_,
                                          packet_mask_size_, &generated_fec_packets_[i]);
  }
}

// Drops every stored media and parity packet, so nothing afterwards is rebuilt from earlier
// packets.
void ForwardErrorCorrection::ResetState(RecoveredPacketList* recovered_packets) {
  recovered_packets->clear();
  received_fec_packets_.clear();
}

void ForwardErrorCorrection::InsertSorted(RecoveredPacketList* list,
                                          std::unique_ptr<RecoveredPacket> packet) {
  // From the back: new packets are usually the newest.
  auto it = list->end();
  while (it != list->begin()) {
    auto prev = std::prev(it);
    if (!IsNewer((*prev)->seq_num, packet->seq_num)) break;
    it = prev;
  }
  list->insert(it, std::move(packet));
}

// Keeps the kMaxMediaPackets newest entries by dropping from the front, which holds the oldest in
// the sorted list.
void ForwardErrorCorrection::DiscardOldRecoveredPackets(RecoveredPacketList* recovered_packets) {
  while (recovered_packets->size() > kMaxMediaPackets) recovered_packets->pop_front();
}

// Gives every stored parity packet that covers this sequence number a reference to the packet,
// which lowers its missing count; SSRC is not compared.
void ForwardErrorCorrection::UpdateCoveringFecPackets(const RecoveredPacket& packet) {
  for (auto& fec_packet : received_fec_packets_) {
    for (auto& protected_packet : fec_packet->protected_packets) {
      if (protected_packet->seq_num == packet.seq_num) {
        protected_packet->pkt = packet.pkt;
        break;
      }
    }
  }
}

void ForwardErrorCorrection::InsertMediaPacket(const ReceivedPacket& received_packet,
                                               RecoveredPacketList* recovered_packets) {
  // A sequence number already present, received or rebuilt, leaves the list unchanged.
  for (const auto& recovered : *recovered_packets) {
    if (recovered->seq_num == received_packet.seq_num) return;
  }
  auto recovered = std::make_unique<RecoveredPacket>();
  recovered->was_recovered = false;
  // Media packets are already on their way to the application.
  recovered->returned = true;
  recovered->ssrc = received_packet.ssrc;
  recovered->seq_num = received_packet.seq_num;
  recovered->pkt = received_packet.pkt;
  // The reference stays valid after the move because the list now owns the same object.
  const RecoveredPacket& ref = *recovered;
  InsertSorted(recovered_packets, std::move(recovered));
  UpdateCoveringFecPackets(ref);
}

void ForwardErrorCorrection::InsertFecPacket(const RecoveredPacketList& recovered_packets,
                                             const ReceivedPacket& received_packet) {
  // A duplicate parity packet, matched by sequence number, is ignored.
  for (const auto& stored : received_fec_packets_) {
    if (stored->seq_num == received_packet.seq_num) return;
  }
  auto fec_packet = std::make_unique<ReceivedFecPacket>();
  fec_packet->pkt = received_packet.pkt;
  fec_packet->ssrc = received_packet.ssrc;
  fec_packet->seq_num = received_packet.seq_num;
  // The reader either refuses the packet or sets its base, protected SSRC, mask offset and size,
  // header size and protection length.
  if (!fec_header_reader_->ReadFecHeader(fec_packet.get())) return;
  if (fec_packet->protected_ssrc != protected_media_ssrc_) {
    RTC_LOG(LS_INFO) << "Received FEC packet is protecting an unknown media SSRC; dropping.";
    return;
  }
  // Keeps the mask read below inside the buffer even if the reader reported an offset past it.
  if (fec_packet->packet_mask_offset + fec_packet->packet_mask_size >
      fec_packet->pkt->data.size()) {
    RTC_LOG(LS_INFO) << "Received corrupted FEC packet; dropping.";
    return;
  }
  const uint8_t* mask = fec_packet->pkt->data.cdata() + fec_packet->packet_mask_offset;
  // Bits are read most significant first, one per packet counted from the base.
  for (size_t byte = 0; byte < fec_packet->packet_mask_size; ++byte) {
    for (size_t bit = 0; bit < 8; ++bit) {
      if (!(mask[byte] & (0x80 >> bit))) continue;
      auto protected_packet = std::make_unique<ProtectedPacket>();
      protected_packet->ssrc = protected_media_ssrc_;
      protected_packet->seq_num =
          static_cast<uint16_t>(fec_packet->seq_num_base + (byte << 3) + bit);
      fec_packet->protected_packets.push_back(std::move(protected_packet));
    }
  }
  if (fec_packet->protected_packets.empty()) {
    RTC_LOG(LS_WARNING) << "Received FEC packet has an all-zero packet mask.";
    return;
  }
  // Attach the media packets already known.
  for (auto& protected_packet : fec_packet->protected_packets) {
    for (const auto& recovered : recovered_packets) {
      if (recovered->seq_num == protected_packet->seq_num) {
        protected_packet->pkt = recovered->pkt;
        break;
      }
    }
  }
  // The same back-to-front sorted insert as InsertSorted.
  auto it = received_fec_packets_.end();
  while (it != received_fec_packets_.begin()) {
    auto prev = std::prev(it);
    if (!IsNewer((*prev)->seq_num, fec_packet->seq_num)) break;
    it = prev;
  }
  received_fec_packets_.insert(it, std::move(fec_packet));
  // Past the reader's limit, the oldest parity packet is dropped.
  if (received_fec_packets_.size() > fec_header_reader_->MaxFecPackets()) {
    received_fec_packets_.pop_front();
  }
}

void ForwardErrorCorrection::InsertPacket(const ReceivedPacket& received_packet,
                                          RecoveredPacketList* recovered_packets) {
  // Keep the stored parity packets within half the sequence-number space, so
  // their order stays meaningful.
  if (!received_fec_packets_.empty() &&
      received_packet.ssrc == received_fec_packets_.front()->ssrc) {
    // This runs only for a packet on the stored parity SSRC. For example, a stored front at 100 is
    // dropped when 0x4100 arrives, 0x4000 away.
    while (!received_fec_packets_.empty() &&
           MinDiff(received_packet.seq_num, received_fec_packets_.front()->seq_num) > 0x3FFF) {
      received_fec_packets_.pop_front();
    }
  }
  if (received_packet.is_fec) {
    InsertFecPacket(*recovered_packets, received_packet);
  } else {
    InsertMediaPacket(received_packet, recovered_packets);
  }
  // Applied after either kind of packet, so the media list never holds more than kMaxMediaPackets.
  DiscardOldRecoveredPackets(recovered_packets);
}

bool ForwardErrorCorrection::RecoverPacket(const ReceivedFecPacket& fec_packet,
                                           RecoveredPacket* recovered_packet) const {
  const size_t fec_size = fec_packet.pkt->data.size();
  // The reader's header size and protection length must fit in the bytes actually received.
  if (fec_size < fec_packet.fec_header_size + fec_packet.protection_length) {
    RTC_LOG(LS_WARNING) << "The FEC packet is truncated: it does not contain enough room "
                        << "for its own header.";
    return false;
  }
  if (fec_packet.protection_length >
      std::min(kMaxRecoveredLength, kIpPacketSize - fec_packet.fec_header_size)) {
    RTC_LOG(LS_WARNING) << "Incorrect protection length, dropping FEC packet.";
    return false;
  }
  const size_t rebuilt_size = kRtpHeaderSize + fec_packet.protection_length;
  recovered_packet->pkt = new Packet();
  rtc::CopyOnWriteBuffer& data = recovered_packet->pkt->data;
  data.EnsureCapacity(kIpPacketSize);
  data.SetSize(rebuilt_size);
  uint8_t* out = data.MutableData();
  const uint8_t* fec = fec_packet.pkt->data.cdata();
  // Starts from the parity's recovery fields: bytes 0-1 and 4-7 become header bytes and 2-3 the
  // length; bytes 8-11 are overwritten with the SSRC at the end.
  memcpy(out, fec, kRtpHeaderSize);
  memcpy(out + kRtpHeaderSize, fec + fec_packet.fec_header_size, fec_packet.protection_length);
  // Not yet returned, so the receiver will hand it on.
  recovered_packet->returned = false;
  recovered_packet->was_recovered = true;

  bool found_missing = false;
  for (const auto& protected_packet : fec_packet.protected_packets) {
    // The uncovered packet gives the rebuilt sequence number; AttemptRecovery calls this only when
    // exactly one is missing.
    if (!protected_packet->pkt) {
      recovered_packet->seq_num = protected_packet->seq_num;
      found_missing = true;
      continue;
    }
    const rtc::CopyOnWriteBuffer& media = protected_packet->pkt->data;
    if (media.size() < kRtpHeaderSize) return false;
    const size_t payload_length = media.size() - kRtpHeaderSize;
    // A legitimate parity packet carries at least every protected payload;
    // a longer one cannot belong to it.
    if (payload_length > fec_packet.protection_length) return false;
    const uint8_t* src = media.cdata();
    out[0] ^= src[0];
    out[1] ^= src[1];
    out[2] ^= static_cast<uint8_t>(payload_length >> 8);
    out[3] ^= static_cast<uint8_t>(payload_length & 0xFF);
    for (size_t b = 4; b < 8; ++b) out[b] ^= src[b];
    for (size_t b = 0; b < payload_length; ++b) out[kRtpHeaderSize + b] ^= src[kRtpHeaderSize + b];
  }
  if (!found_missing) return false;

  // Forces the top two bits to 10, the RTP version 2 value, whatever the XOR left there.
  out[0] = static_cast<uint8_t>((out[0] | 0x80) & 0xBF);
  // The recovered length field plus the header. A lost payload of 250 under a 300-byte protection
  // length gives 262, which fits the 312 bytes rebuilt, so the buffer is cut to 262.
  const size_t length = ReadBigEndian16(out + 2) + kRtpHeaderSize;
  if (length > kMaxRecoveredLength) {
    RTC_LOG(LS_WARNING) << "The recovered packet had a length larger than a "
                        << "typical IP packet, and is thus dropped.";
    return false;
  }
  // The rebuilt bytes end at the protection length; a claimed length past
  // it cannot be real.
  if (length > rebuilt_size) return false;
  data.SetSize(length);
  out = data.MutableData();
  // The sequence number and SSRC are not in the parity data; they come from the mask and from the
  // parity header.
  WriteBigEndian16(out + 2, recovered_packet->seq_num);
  WriteBigEndian32(out + 8, fec_packet.protected_ssrc);
  recovered_packet->ssrc = fec_packet.protected_ssrc;
  return true;
}

void ForwardErrorCorrection::AttemptRecovery(RecoveredPacketList* recovered_packets) {
  auto it = received_fec_packets_.begin();
  while (it != received_fec_packets_.end()) {
    int missing = 0;
    for (const auto& protected_packet : (*it)->protected_packets) {
      // Counts at most two missing packets, since any higher count is handled the same way.
      if (!protected_packet->pkt && ++missing > 1) break;
    }
    // Nothing is missing, so this parity packet can never help again.
    if (missing == 0) {
      it = received_fec_packets_.erase(it);
      continue;
    }
    // Two or more are missing, so the packet is kept in case later packets fill the gaps.
    if (missing > 1) {
      ++it;
      continue;
    }
    auto recovered = std::make_unique<RecoveredPacket>();
    // A parity packet that fails to rebuild is dropped, so it is not tried again.
    if (!RecoverPacket(**it, recovered.get())) {
      it = received_fec_packets_.erase(it);
      continue;
    }
    RecoveredPacket* rebuilt = recovered.get();
    InsertSorted(recovered_packets, std::move(recovered));
    UpdateCoveringFecPackets(*rebuilt);
    DiscardOldRecoveredPackets(recovered_packets);
    // The rebuilt packet now completes this parity packet, so it has nothing left to give.
    received_fec_packets_.erase(it);
    // The new packet may complete parity packets already passed over.
    it = received_fec_packets_.begin();
  }
}

void ForwardErrorCorrection::DecodeFec(const ReceivedPacket& received_packet,
                                       RecoveredPacketList* recovered_packets) {
  RTC_CHECK(recovered_packets);
  // Only when the media list is full, and only for a packet on the same SSRC as its newest entry.
  // A jump of more than kMaxMediaPackets in either direction means old and new packets cannot
  // combine, so both lists are cleared.
  if (recovered_packets->size() == kMaxMediaPackets) {
    const RecoveredPacket& last = *recovered_packets->back();
    if (received_packet.ssrc == last.ssrc) {
      const uint16_t diff = MinDiff(received_packet.seq_num, last.seq_num);
      if (diff > kMaxMediaPackets) {
        RTC_LOG(LS_INFO) << "Big gap in media/ULPFEC sequence numbers. No need "
                            "to keep the old packets in the FEC buffers, thus "
                            "resetting them."
                         << last.seq_num << "->" << received_packet.seq_num << " " << diff
                         << " maxDiff:" << kMaxMediaPackets;
        ResetState(recovered_packets);
      }
    }
  }
  // A packet without a buffer can still trigger the reset above, but it is not stored.
  if (!received_packet.pkt) return;
  InsertPacket(received_packet, recovered_packets);
  AttemptRecovery(recovered_packets);
}

}  // namespace vrtc
