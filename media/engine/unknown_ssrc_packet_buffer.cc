/*
 * Keeps unclaimed RTP packets in a fixed ring of kMaxStashedPackets entries. AddPacket appends
 * until the vector is full, then overwrites at insert_pos_, which then always marks the oldest
 * entry. BackfillPackets walks the ring oldest first, hands matching packets to the consumer and
 * packs the rest to the front, so the ring restarts at index 0.
 */
#include "media/engine/unknown_ssrc_packet_buffer.h"

#include <algorithm>
#include <utility>

namespace rtcmedia {

UnknownSsrcPacketBuffer::UnknownSsrcPacketBuffer() {
  // Reserving the full capacity up front lets the ring fill without reallocating.
  stashed_packets_.reserve(kMaxStashedPackets);
}

UnknownSsrcPacketBuffer::~UnknownSsrcPacketBuffer() = default;

void UnknownSsrcPacketBuffer::AddPacket(uint32_t ssrc, int64_t packet_time_us,
                                        const rtc::CopyOnWriteBuffer& packet) {
  if (stashed_packets_.size() < kMaxStashedPackets) {
    stashed_packets_.push_back({ssrc, packet_time_us, packet});
  } else {
    // Once full, insert_pos_ is the oldest slot. With 50 kept and insert_pos_ 3, the new packet
    // replaces index 3 and insert_pos_ moves to 4.
    stashed_packets_[insert_pos_] = {ssrc, packet_time_us, packet};
  }
  insert_pos_ = (insert_pos_ + 1) % kMaxStashedPackets;
}

void UnknownSsrcPacketBuffer::BackfillPackets(
    absl::Span<const uint32_t> ssrcs,
    const std::function<void(uint32_t, int64_t, const rtc::CopyOnWriteBuffer&)>& consumer) {
  const size_t count = stashed_packets_.size();
  // While not full, entries run oldest first from index 0. Once full, the oldest sits at
  // insert_pos_.
  const size_t start = count == kMaxStashedPackets ? insert_pos_ : 0;
  std::vector<StashedPacket> remaining;
  remaining.reserve(kMaxStashedPackets);
  for (size_t i = 0; i < count; ++i) {
    StashedPacket& entry = stashed_packets_[(start + i) % kMaxStashedPackets];
    if (std::find(ssrcs.begin(), ssrcs.end(), entry.ssrc) != ssrcs.end()) {
      consumer(entry.ssrc, entry.packet_time_us, entry.packet);
    } else {
      remaining.push_back(std::move(entry));
    }
  }
  stashed_packets_ = std::move(remaining);
  // The kept packets now run oldest first from index 0, so the next one goes
  // after them (index 0 when all 50 stayed, where the oldest is overwritten).
  insert_pos_ = stashed_packets_.size() % kMaxStashedPackets;
}

}  // namespace rtcmedia
