/*
 * Builds and parses transport-wide feedback RTCP packets. Each packet reports, for consecutive
 * sequence numbers from a base, whether each arrived and, optionally, a receive-time delta in
 * ticks. To build one, the caller calls SetBase and then AddReceivedPacket in increasing sequence
 * order. Every status goes through AddDeltaSize into LastChunk, which packs symbols and pushes
 * finished 16-bit chunks into encoded_chunks_, while size_bytes_ tracks the serialized size in
 * step. Parse reads chunks and deltas, then replays them through AddDeltaSize so that Create,
 * which writes the header, chunks, pending chunk, deltas and padding, matches size_bytes_.
 */
#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "modules/rtp_rtcp/source/byte_io.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/trace_event.h"

namespace vrtc {

// Sequence number a is newer when it is less than half the 16-bit space ahead of b. At exactly
// half, the numerically larger value wins. For example, a=2 and b=65535 gives forward=3, so a is
// newer.
bool IsNewerSequenceNumber(uint16_t a, uint16_t b) {
  const uint16_t forward = static_cast<uint16_t>(a - b);
  if (forward == 0x8000) return a > b;
  return forward != 0 && forward < 0x8000;
}

namespace rtcp {

constexpr uint8_t TransportFeedback::kFeedbackMessageType;
constexpr int TransportFeedback::kDeltaScaleFactor;
constexpr int64_t TransportFeedback::kBaseScaleFactor;
constexpr int64_t TransportFeedback::kTimeWrapPeriodUs;
constexpr size_t TransportFeedback::kMaxReportedPackets;
constexpr size_t TransportFeedback::kMaxSizeBytes;
constexpr size_t TransportFeedback::kMinPayloadSizeBytes;

namespace {

// Statuses one chunk stands for: its run length, or a vector's capacity.
size_t ChunkStatusCount(uint16_t chunk) {
  // A chunk with bit 15 clear is a run length, with the count in the low 13 bits. Otherwise bit 14
  // picks a one-bit vector (clear) or a two-bit vector (set).
  if ((chunk & 0x8000) == 0) return chunk & 0x1fff;
  return (chunk & 0x4000) == 0 ? 14 : 7;
}

constexpr size_t kChunkSizeBytes = 2;
// Header, the two SSRCs, base sequence number, status count, reference time
// and feedback count.
constexpr size_t kTransportFeedbackHeaderSizeBytes = 4 + 8 + 8;
}  // namespace

// ---- The chunk under construction.

void TransportFeedback::LastChunk::Clear() {
  size_ = 0;
  // With no symbols, all_same_ holds trivially. The first Add compares the symbol with itself.
  all_same_ = true;
  has_large_delta_ = false;
}

// A symbol fits in three cases. It fits if the chunk can still become a two-bit vector. It fits if
// the chunk can still become a one-bit vector holding no large symbol. It fits if every symbol so
// far, and the new one, equals the first, which extends a run.
bool TransportFeedback::LastChunk::CanAdd(DeltaSize delta_size) const {
  if (size_ < kMaxTwoBitCapacity) return true;
  if (size_ < kMaxOneBitCapacity && !has_large_delta_ && delta_size != kLarge) return true;
  if (size_ < kMaxRunLengthCapacity && all_same_ && delta_sizes_[0] == delta_size) return true;
  return false;
}

void TransportFeedback::LastChunk::Add(DeltaSize delta_size) {
  // Beyond kMaxVectorCapacity, CanAdd only admits repeats of the first symbol, so counting them is
  // enough.
  if (size_ < kMaxVectorCapacity) delta_sizes_[size_] = delta_size;
  ++size_;
  all_same_ = all_same_ && delta_size == delta_sizes_[0];
  has_large_delta_ = has_large_delta_ || delta_size == kLarge;
}

// Emit is called only after CanAdd refused a symbol. For example, ten small mixed symbols followed
// by a large one cannot stay one-bit. The first seven go out as a two-bit chunk, and the other
// three stay to begin the next chunk.
uint16_t TransportFeedback::LastChunk::Emit() {
  if (all_same_) {
    const uint16_t chunk = EncodeRunLength();
    Clear();
    return chunk;
  }
  if (size_ == kMaxOneBitCapacity) {
    const uint16_t chunk = EncodeOneBit();
    Clear();
    return chunk;
  }
  const uint16_t chunk = EncodeTwoBit(kMaxTwoBitCapacity);
  // The symbols after the first seven stay, with their flags recomputed.
  const size_t remaining = size_ - kMaxTwoBitCapacity;
  DeltaSize rest[kMaxVectorCapacity];
  memcpy(rest, delta_sizes_ + kMaxTwoBitCapacity, remaining);
  Clear();
  for (size_t i = 0; i < remaining; ++i) Add(rest[i]);
  return chunk;
}

uint16_t TransportFeedback::LastChunk::EncodeLast() const {
  if (all_same_) return EncodeRunLength();
  // A mixed chunk longer than the two-bit capacity could only have grown as a one-bit vector,
  // since CanAdd allowed it no large symbols. Its unused trailing bits stay 0.
  if (size_ > kMaxTwoBitCapacity) return EncodeOneBit();
  return EncodeTwoBit(size_);
}

// 1 0 then 14 one-bit symbols, the first in bit 13.
uint16_t TransportFeedback::LastChunk::EncodeOneBit() const {
  uint16_t chunk = 0x8000;
  for (size_t i = 0; i < size_; ++i) chunk |= (delta_sizes_[i] & 1) << (kMaxOneBitCapacity - 1 - i);
  return chunk;
}

// 1 1 then 7 two-bit symbols, the first in bits 13-12; missing ones are 0.
uint16_t TransportFeedback::LastChunk::EncodeTwoBit(size_t size) const {
  uint16_t chunk = 0xc000;
  for (size_t i = 0; i < size; ++i)
    chunk |= (delta_sizes_[i] & 3) << (2 * (kMaxTwoBitCapacity - 1 - i));
  return chunk;
}

// 0, the symbol in bits 14-13, the run length in bits 12-0.
uint16_t TransportFeedback::LastChunk::EncodeRunLength() const {
  return static_cast<uint16_t>((delta_sizes_[0] << 13) | size_);
}

// ---- The packet.

TransportFeedback::TransportFeedback(bool include_timestamps)
    : include_timestamps_(include_timestamps), size_bytes_(kTransportFeedbackHeaderSizeBytes) {}
TransportFeedback::TransportFeedback(const TransportFeedback&) = default;
TransportFeedback::TransportFeedback(TransportFeedback&&) = default;
TransportFeedback& TransportFeedback::operator=(const TransportFeedback&) = default;
TransportFeedback::~TransportFeedback() = default;

void TransportFeedback::SetBase(uint16_t base_sequence, int64_t ref_timestamp_us) {
  // The base can only be set before any status is added.
  RTC_DCHECK_EQ(num_seq_no_, 0);
  base_seq_no_ = base_sequence;
  // Reduces the time into the range 0 to kTimeWrapPeriodUs, including for negative input, before
  // converting to base ticks. last_timestamp_us_ then starts from the truncated base the receiver
  // will rebuild, not from the exact input.
  int64_t wrapped = ref_timestamp_us % kTimeWrapPeriodUs;
  if (wrapped < 0) wrapped += kTimeWrapPeriodUs;
  base_time_ticks_ = static_cast<int32_t>(wrapped / kBaseScaleFactor);
  last_timestamp_us_ = GetBaseTimeUs();
}

bool TransportFeedback::AddReceivedPacket(uint16_t sequence_number, int64_t timestamp_us) {
  int16_t delta = 0;
  if (include_timestamps_) {
    // Maps the difference to the nearest signed value modulo the wrap period. A timestamp just
    // past the wrap therefore yields a small delta, not a huge one.
    int64_t delta_full = (timestamp_us - last_timestamp_us_) % kTimeWrapPeriodUs;
    if (delta_full < 0) delta_full += kTimeWrapPeriodUs;
    if (delta_full > kTimeWrapPeriodUs / 2) delta_full -= kTimeWrapPeriodUs;
    // Nearest tick, halves away from zero.
    const int64_t half = kDeltaScaleFactor / 2;
    // Plain integer division would truncate toward zero. Here +1.5 ticks becomes 2 and -1.5
    // becomes -2.
    const int64_t ticks = delta_full >= 0 ? (delta_full + half) / kDeltaScaleFactor
                                          : -((-delta_full + half) / kDeltaScaleFactor);
    if (ticks < INT16_MIN || ticks > INT16_MAX) {
      RTC_LOG(LS_WARNING) << "Delta value too large ( >= 2^16 ticks )";
      return false;
    }
    delta = static_cast<int16_t>(ticks);
  }

  // Any gap before sequence_number is filled with 0 ("not received") symbols. A duplicate or older
  // number returns false. When nothing has been added yet, next_seq_no is the base, so the base
  // itself takes the equal path.
  uint16_t next_seq_no = static_cast<uint16_t>(base_seq_no_ + num_seq_no_);
  if (sequence_number != next_seq_no) {
    const uint16_t last_seq_no = static_cast<uint16_t>(next_seq_no - 1);
    if (!IsNewerSequenceNumber(sequence_number, last_seq_no)) return false;
    for (; next_seq_no != sequence_number; ++next_seq_no) {
      if (!AddDeltaSize(0)) return false;
    }
  }

  // Symbol 1 means a one-byte delta of 0 to 255. Symbol 2 means a two-byte signed delta.
  const DeltaSize delta_size = (delta >= 0 && delta <= 0xff) ? 1 : 2;
  if (!AddDeltaSize(delta_size)) return false;

  received_packets_.emplace_back(sequence_number, delta);
  // Advancing by the rounded delta, not to timestamp_us, keeps rounding error from building up
  // over many packets.
  last_timestamp_us_ += int64_t{delta} * kDeltaScaleFactor;
  // Delta bytes count only when timestamps are sent. Chunk bytes are counted in AddDeltaSize.
  if (include_timestamps_) size_bytes_ += delta_size;
  return true;
}

bool TransportFeedback::AddDeltaSize(DeltaSize delta_size) {
  if (num_seq_no_ == kMaxReportedPackets) return false;
  const size_t add_chunk_size = last_chunk_.Empty() ? kChunkSizeBytes : 0;
  // The first check assumes the symbol joins the current chunk, costing chunk bytes only if that
  // chunk is empty. The second check, below, covers emitting a chunk, which always needs two more
  // bytes.
  if (size_bytes_ + delta_size + add_chunk_size > kMaxSizeBytes) return false;
  if (last_chunk_.CanAdd(delta_size)) {
    size_bytes_ += add_chunk_size;
    last_chunk_.Add(delta_size);
    ++num_seq_no_;
    return true;
  }
  if (size_bytes_ + delta_size + kChunkSizeBytes > kMaxSizeBytes) return false;
  encoded_chunks_.push_back(last_chunk_.Emit());
  size_bytes_ += kChunkSizeBytes;
  last_chunk_.Add(delta_size);
  ++num_seq_no_;
  return true;
}

int64_t TransportFeedback::GetBaseDeltaUs(int64_t prev_timestamp_us) const {
  const int64_t delta = GetBaseTimeUs() - prev_timestamp_us;
  // Picks whichever of delta, delta-wrap and delta+wrap is smallest in magnitude. A base time that
  // wrapped between two packets therefore reads as a short step.
  if (llabs(delta - kTimeWrapPeriodUs) < llabs(delta)) return delta - kTimeWrapPeriodUs;
  if (llabs(delta + kTimeWrapPeriodUs) < llabs(delta)) return delta + kTimeWrapPeriodUs;
  return delta;
}

void TransportFeedback::Clear() {
  // Base sequence, base time, feedback sequence and include_timestamps_ are kept. Only the
  // reported statuses are dropped.
  num_seq_no_ = 0;
  last_timestamp_us_ = GetBaseTimeUs();
  received_packets_.clear();
  encoded_chunks_.clear();
  last_chunk_.Clear();
  size_bytes_ = kTransportFeedbackHeaderSizeBytes;
}

absl::optional<uint16_t> TransportFeedback::PeekBaseSequence(const CommonHeader& packet) {
  if (packet.payload_size_bytes() < kMinPayloadSizeBytes) return absl::nullopt;
  // The base sequence number sits after the two SSRCs, at payload offset 8. It is read without a
  // full parse.
  return ReadBigEndian16(&packet.payload()[8]);
}

bool TransportFeedback::Parse(const CommonHeader& packet, size_t max_status_count) {
  TRACE_EVENT0("vrtc", "TransportFeedback::Parse");
  if (packet.payload_size_bytes() < kMinPayloadSizeBytes) {
    RTC_LOG(LS_WARNING) << "Buffer too small (" << packet.payload_size_bytes()
                        << " bytes) to fit a FeedbackPacket. Minimum size = "
                        << kMinPayloadSizeBytes;
    return false;
  }
  const uint8_t* const payload = packet.payload();
  ParseCommonFeedback(payload);
  base_seq_no_ = ReadBigEndian16(&payload[8]);
  const uint16_t announced_status_count = ReadBigEndian16(&payload[10]);
  // Sign-extends the 24-bit reference time by shifting it to the top of 32 bits and back. For
  // example, 0xFFFFFF becomes -1.
  base_time_ticks_ = static_cast<int32_t>(ReadBigEndian24(&payload[12]) << 8) >> 8;
  feedback_seq_ = payload[15];
  // Deltas are assumed present until the payload proves too short for them.
  include_timestamps_ = true;
  Clear();
  if (announced_status_count == 0) {
    RTC_LOG(LS_WARNING) << "Empty feedback messages not allowed.";
    return false;
  }
  // The first statuses only: their chunks come first and so do their deltas.
  const size_t status_count = std::min<size_t>(announced_status_count, max_status_count);
  if (status_count == 0) return false;

  const size_t end_index = packet.payload_size_bytes();
  size_t index = 16;
  std::vector<uint8_t> delta_sizes;
  delta_sizes.reserve(status_count);
  // Statuses the chunks read so far stand for, read or not.
  size_t covered = 0;
  while (delta_sizes.size() < status_count) {
    if (index + kChunkSizeBytes > end_index) {
      RTC_LOG(LS_WARNING) << "Buffer overflow while parsing packet.";
      Clear();
      return false;
    }
    const uint16_t chunk = ReadBigEndian16(&payload[index]);
    index += kChunkSizeBytes;
    const size_t missing = status_count - delta_sizes.size();
    // covered adds each chunk's full capacity, even for statuses past status_count. For example,
    // if 20 are announced and at most 5 are read, one run chunk of 20 reads 5 and covers 20, so no
    // chunk is skipped.
    covered += ChunkStatusCount(chunk);
    if ((chunk & 0x8000) == 0) {
      const size_t run = std::min<size_t>(chunk & 0x1fff, missing);
      delta_sizes.insert(delta_sizes.end(), run, static_cast<uint8_t>((chunk >> 13) & 3));
    } else if ((chunk & 0x4000) == 0) {
      const size_t n = std::min<size_t>(LastChunk::kMaxOneBitCapacity, missing);
      for (size_t i = 0; i < n; ++i) delta_sizes.push_back((chunk >> (13 - i)) & 1);
    } else {
      const size_t n = std::min<size_t>(LastChunk::kMaxTwoBitCapacity, missing);
      for (size_t i = 0; i < n; ++i) delta_sizes.push_back((chunk >> (12 - 2 * i)) & 3);
    }
  }

  // The deltas follow the chunks of every announced status: step over the
  // chunks of the statuses not read, two bytes each, without expanding them.
  while (covered < announced_status_count) {
    if (index + kChunkSizeBytes > end_index) {
      RTC_LOG(LS_WARNING) << "Buffer overflow while parsing packet.";
      Clear();
      return false;
    }
    covered += ChunkStatusCount(ReadBigEndian16(&payload[index]));
    index += kChunkSizeBytes;
  }

  size_t num_delta_bytes = 0;
  // Symbol 3 contributes no delta bytes here. It is rejected in both loops below.
  for (uint8_t delta_size : delta_sizes) num_delta_bytes += delta_size == 3 ? 0 : delta_size;

  uint16_t seq_no = base_seq_no_;
  std::vector<ReceivedPacket> received;
  // Deltas are read only if all of them fit in what remains of the payload.
  if (index + num_delta_bytes <= end_index) {
    for (uint8_t delta_size : delta_sizes) {
      switch (delta_size) {
        case 0:
          break;
        case 1: {
          const int16_t delta = payload[index];
          received.emplace_back(seq_no, delta);
          last_timestamp_us_ += int64_t{delta} * kDeltaScaleFactor;
          index += 1;
          break;
        }
        case 2: {
          const int16_t delta = static_cast<int16_t>(ReadBigEndian16(&payload[index]));
          received.emplace_back(seq_no, delta);
          last_timestamp_us_ += int64_t{delta} * kDeltaScaleFactor;
          index += 2;
          break;
        }
        default:
          RTC_LOG(LS_WARNING) << "Invalid delta_size for seq_no " << seq_no;
          Clear();
          return false;
      }
      ++seq_no;
    }
  } else {
    // The deltas were cut off: keep which packets arrived, without times.
    include_timestamps_ = false;
    for (uint8_t delta_size : delta_sizes) {
      if (delta_size == 3) {
        RTC_LOG(LS_WARNING) << "Invalid delta_size for seq_no " << seq_no;
        Clear();
        return false;
      }
      if (delta_size > 0) received.emplace_back(seq_no, 0);
      ++seq_no;
    }
  }
  // Rebuild the chunks the way AddReceivedPacket would, so that what Create
  // writes always matches size_bytes() even when the far end chose a longer
  // encoding (a small delta sent as two bytes, say).
  const int64_t last_timestamp_us = last_timestamp_us_;
  Clear();
  last_timestamp_us_ = last_timestamp_us;
  size_t next_received = 0;
  for (uint8_t delta_size : delta_sizes) {
    DeltaSize symbol = 0;
    if (delta_size != 0) {
      const int16_t delta = received[next_received++].delta_ticks();
      // The symbol comes from the delta's value, not from the sender's choice, so a small delta
      // sent in two bytes becomes symbol 1.
      symbol = (delta >= 0 && delta <= 0xff) ? 1 : 2;
      if (include_timestamps_) size_bytes_ += symbol;
    }
    const bool added = AddDeltaSize(symbol);
    RTC_DCHECK(added);
    (void)added;
  }
  received_packets_ = std::move(received);
  return true;
}

size_t TransportFeedback::BlockLength() const {
  // Padded to whole 32-bit words.
  return (size_bytes_ + 3) & ~size_t{3};
}

bool TransportFeedback::Create(uint8_t* buffer, size_t* index, size_t max_length,
                               PacketReadyCallback callback) const {
  if (num_seq_no_ == 0) return false;
  // MakeRoom may hand earlier packets to callback to free space. After that, exactly BlockLength
  // bytes are written, as the check at the end enforces.
  if (!MakeRoom(buffer, index, max_length, callback)) return false;
  const size_t index_end = *index + BlockLength();
  const size_t padding_length = BlockLength() - size_bytes_;
  CreateHeader(kFeedbackMessageType, kPacketType, LengthField(), padding_length > 0, buffer,
               index);
  CreateCommonFeedback(buffer + *index);
  *index += kCommonFeedbackLength;
  WriteBigEndian16(&buffer[*index], base_seq_no_);
  WriteBigEndian16(&buffer[*index + 2], num_seq_no_);
  // Negative tick counts go out as 24-bit two's complement, which Parse sign-extends back.
  WriteBigEndian24(&buffer[*index + 4], static_cast<uint32_t>(base_time_ticks_) & 0xffffff);
  buffer[*index + 7] = feedback_seq_;
  *index += 8;
  for (uint16_t chunk : encoded_chunks_) {
    WriteBigEndian16(&buffer[*index], chunk);
    *index += kChunkSizeBytes;
  }
  if (!last_chunk_.Empty()) {
    WriteBigEndian16(&buffer[*index], last_chunk_.EncodeLast());
    *index += kChunkSizeBytes;
  }
  if (include_timestamps_) {
    for (const ReceivedPacket& received : received_packets_) {
      const int16_t delta = received.delta_ticks();
      // The same 0 to 255 rule used for symbols picks the width, so these bytes match what
      // size_bytes_ counted.
      if (delta >= 0 && delta <= 0xff) {
        buffer[(*index)++] = static_cast<uint8_t>(delta);
      } else {
        WriteBigEndian16(&buffer[*index], static_cast<uint16_t>(delta));
        *index += 2;
      }
    }
  }
  // This is RTCP padding, with the padding flag set in the header. Zeros come first and the last
  // byte holds the padding length. For example, 29 bytes get two zeros and then 3.
  if (padding_length > 0) {
    memset(&buffer[*index], 0, padding_length - 1);
    *index += padding_length - 1;
    buffer[(*index)++] = static_cast<uint8_t>(padding_length);
  }
  RTC_CHECK(*index == index_end);
  return true;
}

}  // namespace rtcp
}  // namespace vrtc
