/*
 * Wraps a pluggable erasure coder with the buffer handling around it. Each wrapper keeps one
 * zeroed allocation cut into 1,400-byte slots, grown on demand up to 65,535 slots, and hands the
 * slot pointer array to the coder. The encoder is used as Init, then CalculateFecPackets to size
 * the group, then filling slots through GetSymbolBuffer, then Encode. Decode checks its arguments,
 * files each packet into a slot and marks it received, calls the coder, and copies each rebuilt
 * media packet out using its length prefix. A null coder is replaced by one shared coder that logs
 * and fails.
 */
#include "modules/rtp_rtcp/source/rq_fec_coder.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "rtc_base/logging.h"

namespace vrtc {
namespace {

constexpr int kInitialCapacity = 255;
constexpr int kGrowthMargin = 200;
constexpr int kMaxGroupPackets = 65535;

// Stands in whenever a wrapper is given no coder.
class SwitchedOffCoder : public RqErasureCoder {
 public:
  int Encode(uint8_t* const*, int, int, int) override {
    RTC_LOG(LS_ERROR) << "[Rqfec] not support rq fec feature.";
    return kRqNotSupported;
  }
  int Decode(uint8_t* const*, const uint8_t*, int, int, int, int, std::vector<int>*) override {
    RTC_LOG(LS_ERROR) << "[Rqfec] RQ FEC not enabled";
    return kRqAlgorithmFailed;
  }
};

// The first allocation holds at least 255 slots. Later ones add 200 spare slots: needing 300 slots
// with 255 held gives 500.
int NewCapacity(int current, int n) {
  return current < 0 ? std::max(kInitialCapacity, n) : n + kGrowthMargin;
}

// Slot i at i * 1,400 bytes of one allocation.
bool AllocateSlots(int capacity, std::unique_ptr<uint8_t[]>* buffer, std::vector<uint8_t*>* slots) {
  const size_t bytes = static_cast<size_t>(capacity) * kRqSymbolSlotSize;
  // Growth makes a new zeroed block, so earlier slot contents and pointers from GetSymbolBuffer
  // are dropped. A failed allocation leaves the old buffer and slots in place.
  std::unique_ptr<uint8_t[]> fresh(new (std::nothrow) uint8_t[bytes]);
  if (!fresh) return false;
  memset(fresh.get(), 0, bytes);
  slots->assign(static_cast<size_t>(capacity), nullptr);
  for (int i = 0; i < capacity; ++i) (*slots)[i] = fresh.get() + static_cast<size_t>(i) * kRqSymbolSlotSize;
  *buffer = std::move(fresh);
  return true;
}

}  // namespace

RqErasureCoder* SwitchedOffRqCoder() {
  // Never deleted, so the pointer stays valid for the process; CanRebuild compares against it.
  static SwitchedOffCoder* const coder = new SwitchedOffCoder();
  return coder;
}

RqfecEncoderWrapper::RqfecEncoderWrapper(RqErasureCoder* coder)
    : coder_(coder ? coder : SwitchedOffRqCoder()) {}
RqfecEncoderWrapper::~RqfecEncoderWrapper() = default;

// Resetting capacity_ first makes Init always allocate a fresh 255-slot buffer, discarding any
// earlier one.
int RqfecEncoderWrapper::Init() {
  capacity_ = -1;
  return VerifyAndAllocateBuffer(kInitialCapacity);
}

int RqfecEncoderWrapper::VerifyAndAllocateBuffer(int n) {
  // Enough slots already: nothing is reallocated, so slot contents are kept.
  if (capacity_ >= n) return 0;
  if (n > kMaxGroupPackets) {
    RTC_LOG(LS_ERROR) << "[Rqfec] Allocate enc newBuffer error, target:" << n;
    return -1;
  }
  const int capacity = NewCapacity(capacity_, n);
  if (!AllocateSlots(capacity, &buffer_, &slots_)) {
    RTC_LOG(LS_ERROR) << "[Rqfec] Allocate enc fec_output_buffer error, capacity:" << capacity;
    return -1;
  }
  capacity_ = capacity;
  return 0;
}

int RqfecEncoderWrapper::CalculateFecPackets(int k, int rate) {
  if (k <= 0 || rate <= 0) return 0;
  // m = ceil(k * rate / 255), at least 1. For k = 10 and rate = 51 this is 2; for k = 3 and rate =
  // 10 it is 1.
  const int m = std::max(
      1, static_cast<int>(ceilf(static_cast<float>(k) * static_cast<float>(rate) / 255.0f)));
  // Growing here, before the caller fills slots, keeps Encode from reallocating over filled
  // symbols.
  if (k + m > kMaxGroupPackets || VerifyAndAllocateBuffer(k + m) != 0) return -1;
  return m;
}

uint8_t* RqfecEncoderWrapper::GetSymbolBuffer(int index) {
  // Before Init, capacity_ is -1, so every index gives null.
  if (index < 0 || index >= capacity_) return nullptr;
  return slots_[static_cast<size_t>(index)];
}

int RqfecEncoderWrapper::Encode(int k, int m, int symbol_size, int header_size) {
  // Header and symbol together must fit one slot; capacity_ < 0 means Init has not succeeded.
  if (k <= 0 || m <= 0 || symbol_size <= 0 || header_size < 0 ||
      symbol_size + header_size > kRqSymbolSlotSize || capacity_ < 0) {
    return -1;
  }
  if (capacity_ < k + m && VerifyAndAllocateBuffer(k + m) != 0) return -2;
  // The coder works on symbols of symbol_size + header_size bytes.
  return coder_->Encode(slots_.data(), k, m, symbol_size + header_size);
}

RqfecDecoderWrapper::RqfecDecoderWrapper(RqErasureCoder* coder)
    : coder_(coder ? coder : SwitchedOffRqCoder()) {}
RqfecDecoderWrapper::~RqfecDecoderWrapper() = default;

int RqfecDecoderWrapper::Init() {
  capacity_ = -1;
  return VerifyAndAllocateBuffer(kInitialCapacity);
}

int RqfecDecoderWrapper::VerifyAndAllocateBuffer(int n) {
  // Clears only the received flags, not the slot bytes, so each Decode starts with no slot marked
  // received.
  if (capacity_ >= n) {
    memset(received_.get(), 0, static_cast<size_t>(capacity_));
    return 0;
  }
  if (n > kMaxGroupPackets) {
    RTC_LOG(LS_ERROR) << "[Rqfec] Allocate newBuffer error, target:" << n;
    return -1;
  }
  const int capacity = NewCapacity(capacity_, n);
  if (!AllocateSlots(capacity, &buffer_, &slots_)) {
    RTC_LOG(LS_ERROR) << "[Rqfec] Allocate rqfec_dec_buf error, capacity:" << capacity;
    return -1;
  }
  // If this fails, capacity_ becomes -1 although the new slots are already in place.
  received_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(capacity)]);
  if (!received_) {
    RTC_LOG(LS_ERROR) << "[Rqfec] Allocate data flag error, capacity:" << capacity;
    capacity_ = -1;
    return -1;
  }
  memset(received_.get(), 0, static_cast<size_t>(capacity));
  capacity_ = capacity;
  return 0;
}

int RqfecDecoderWrapper::Decode(const std::vector<Packet>& packets, int total, int repair,
                                std::vector<std::vector<uint8_t>>* out) {
  // Sizing to total also clears the flags of any earlier group.
  if (total <= 0 || VerifyAndAllocateBuffer(total) != 0) {
    RTC_LOG(LS_ERROR) << "[Rqfec] Allocate memory error.";
    return kRqAllocationFailed;
  }
  if (capacity_ < 0) {
    RTC_LOG(LS_ERROR) << "[Rqfec] Invalid buffer capacity: " << capacity_;
    return kRqInvalidCapacity;
  }
  if (packets.empty()) {
    RTC_LOG(LS_ERROR) << "[Rqfec] Empty packet list for decoding";
    return kRqEmptyPacketList;
  }
  const int media_count = total - repair;
  // The symbol size is that of the repair symbols.
  size_t largest_repair = 0;
  size_t largest = 0;
  bool any_repair = false;
  for (const Packet& packet : packets) {
    largest = std::max(largest, packet.length);
    if (packet.index >= media_count) {
      largest_repair = std::max(largest_repair, packet.length);
      any_repair = true;
    }
  }
  // The symbol size d is the longest repair packet, or the longest packet when no repair packet
  // came.
  const size_t d = any_repair ? largest_repair : largest;
  if (d == 0 || d > static_cast<size_t>(kRqSymbolSlotSize)) {
    RTC_LOG(LS_ERROR) << "[Rqfec] Invalid packet size: " << d << ", max allowed: "
                      << kRqSymbolSlotSize;
    return kRqInvalidPacketSize;
  }
  if (total < repair) {
    RTC_LOG(LS_ERROR) << "[Rqfec] Invalid parameters: total_pkt_num=" << total
                      << " < fec_packet_num=" << repair;
    return kRqInvalidParameters;
  }
  // At most one packet per slot.
  if (packets.size() > static_cast<size_t>(capacity_)) {
    RTC_LOG(LS_ERROR) << "[Rqfec] Packet capacity exceeded: packets=" << packets.size()
                      << ", capacity=" << capacity_;
    return kRqCapacityExceeded;
  }
  // A media packet plus its 2-byte prefix must fit in d: with d = 1200, a 1198-byte packet fits
  // and a 1199-byte one is refused.
  for (const Packet& packet : packets) {
    // A media symbol carries its 2-byte length in front of the packet.
    const size_t symbol =
        packet.index < media_count ? packet.length + kRqLengthPrefixSize : packet.length;
    if (symbol > d) {
      RTC_LOG(LS_ERROR) << "[Rqfec] Packet size mismatch: packet_length=" << packet.length
                        << ", max_size=" << d;
      return kRqPacketSizeMismatch;
    }
  }
  // The indices come from the network: a packet is filed only into a slot
  // of its own kind that exists.
  if (repair <= 0 || repair >= total) {
    RTC_LOG(LS_ERROR) << "[Rqfec] Invalid parameters: total_pkt_num=" << total
                      << " < fec_packet_num=" << repair;
    return kRqInvalidParameters;
  }
  for (const Packet& packet : packets) {
    // Indices outside the group are skipped without an error.
    if (packet.index < 0 || packet.index >= total) continue;
    int slot;
    if (packet.index < media_count) {
      slot = packet.index;
      uint8_t* symbol = slots_[static_cast<size_t>(slot)];
      memset(symbol, 0, d);
      // The length is stored little-endian: 300 (0x012C) gives 0x2C, then 0x01.
      symbol[0] = static_cast<uint8_t>(packet.length & 0xFF);
      symbol[1] = static_cast<uint8_t>(packet.length >> 8);
      memcpy(symbol + kRqLengthPrefixSize, packet.data, packet.length);
    } else {
      // Repair symbols fill the top of the slots: with capacity 255 and total 10, index 8 lands in
      // slot 253.
      slot = packet.index + capacity_ - total;
      if (slot < 0 || slot >= capacity_) continue;
      uint8_t* symbol = slots_[static_cast<size_t>(slot)];
      memset(symbol, 0, d);
      memcpy(symbol, packet.data, packet.length);
    }
    // A second packet with the same index overwrites the first.
    received_[static_cast<size_t>(slot)] = 1;
  }
  std::vector<int> rebuilt;
  // The coder sees every slot and flag, and the symbol size d.
  const int result = coder_->Decode(slots_.data(), received_.get(), capacity_, total, repair,
                                    static_cast<int>(d), &rebuilt);
  // Coder errors pass through unchanged; the switched-off coder gives -2.
  if (result < 1) return result;
  int count = 0;
  for (int index : rebuilt) {
    // Only indices naming media slots are copied out.
    if (index < 0 || index >= media_count) continue;
    const uint8_t* symbol = slots_[static_cast<size_t>(index)];
    const size_t length = symbol[0] | (static_cast<size_t>(symbol[1]) << 8);
    // A zero length or one that would overrun the symbol skips that slot.
    if (length == 0 || length + kRqLengthPrefixSize > d) continue;
    out->emplace_back(symbol + kRqLengthPrefixSize, symbol + kRqLengthPrefixSize + length);
    ++count;
  }
  // Rebuilding nothing usable counts as a coder failure.
  return count > 0 ? count : kRqAlgorithmFailed;
}

}  // namespace vrtc
