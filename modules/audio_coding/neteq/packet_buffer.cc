/*
 * Keeps the jitter buffer's packets in a std::list sorted by Packet::operator<, so the front is
 * the next packet to hand out. InsertPacket finds each packet's place by scanning from the back,
 * starts its waiting stopwatch from the shared TickTimer, and keeps only the better of two packets
 * with the same timestamp. InsertPacketList feeds InsertPacket and flushes the queue when the
 * payload type or comfort-noise rate changes, tracking the current types in optionals the caller
 * owns. Readers peek at or pop the front, discard by age or payload type, and measure buffered
 * audio by sample count or timestamp span. Each packet dropped unplayed is counted as primary or
 * secondary in the optional StatisticsCalculator.
 */
#include "modules/audio_coding/neteq/packet_buffer.h"

#include <algorithm>
#include <utility>

#include "rtc_base/logging.h"

namespace vrtc {
namespace {

// Counts a packet leaving the buffer unplayed: redundancy the codec parsed
// out is secondary, everything else primary.
void LogPacketDiscarded(int codec_level, StatisticsCalculator* stats) {
  // Every caller may pass a null `stats`, and then nothing is counted.
  if (!stats) return;
  // Only `codec_level` decides, so a RED redundant block with codec_level 0 is counted as primary.
  if (codec_level > 0) {
    stats->SecondaryPacketsDiscarded(1);
  } else {
    stats->PacketsDiscarded(1);
  }
}

}  // namespace

PacketBuffer::PacketBuffer(size_t max_number_of_packets, const TickTimer* tick_timer)
    : max_number_of_packets_(max_number_of_packets), tick_timer_(tick_timer) {}

PacketBuffer::~PacketBuffer() { Flush(); }

void PacketBuffer::Flush() { buffer_.clear(); }

int PacketBuffer::InsertPacket(Packet&& packet, StatisticsCalculator* stats) {
  // A packet with neither a parsed frame nor payload bytes is refused before it gets a stopwatch.
  if (packet.Empty()) {
    RTC_LOG(LS_WARNING) << "InsertPacket invalid packet";
    return kInvalidPacket;
  }
  // Any stopwatch the packet carried is replaced, so waiting time is counted from insertion;
  // GetSpanSamples reads it for DTX packets.
  packet.waiting_time = tick_timer_->GetNewStopwatch();

  int return_val = kOK;
  // With a limit of 10, the 11th packet empties the buffer and then becomes its only packet;
  // kFlushed tells the caller, but the insert still happens.
  if (buffer_.size() >= max_number_of_packets_) {
    Flush();
    if (stats) {
      ++stats->mutable_operations_and_state()->packet_buffer_flushes;
      stats->JitterBufferFull();
    }
    RTC_LOG(LS_WARNING) << "Packet buffer flushed";
    return_val = kFlushed;
  }

  // Walk from the back: packets mostly arrive in order.
  auto rit = std::find_if(buffer_.rbegin(), buffer_.rend(),
                          [&packet](const Packet& p) { return !(packet < p); });

  // A packet of the same timestamp that is as good or better stays; the
  // new one is dropped.
  if (rit != buffer_.rend() && packet.timestamp == rit->timestamp) {
    // The incoming packet is the one counted, by its own codec level.
    LogPacketDiscarded(packet.priority.codec_level, stats);
    return return_val;
  }

  // The new packet is better than the one after the stopping point with the
  // same timestamp: that one goes.
  auto it = rit.base();
  // rit.base() is the first packet ordered after the new one (begin() if the scan ran off the
  // front); a same-timestamp packet there ranks worse and is replaced.
  if (it != buffer_.end() && packet.timestamp == it->timestamp) {
    LogPacketDiscarded(it->priority.codec_level, stats);
    it = buffer_.erase(it);
  }
  // Inserting before `it` keeps the list sorted.
  buffer_.insert(it, std::move(packet));
  return return_val;
}

int PacketBuffer::InsertPacketList(PacketList* packet_list,
                                   const DecoderDatabase& decoder_database,
                                   absl::optional<uint8_t>* current_rtp_payload_type,
                                   absl::optional<uint8_t>* current_cng_rtp_payload_type,
                                   StatisticsCalculator* stats) {
  bool flushed = false;
  for (auto& packet : *packet_list) {
    // A change of comfort-noise type flushes and forgets the speech type, so the next speech
    // packet is taken without a second flush.
    if (decoder_database.IsComfortNoise(packet.payload_type)) {
      if (*current_cng_rtp_payload_type &&
          **current_cng_rtp_payload_type != packet.payload_type) {
        current_rtp_payload_type->reset();
        Flush();
        flushed = true;
      }
      *current_cng_rtp_payload_type = packet.payload_type;
    } else if (!decoder_database.IsDtmf(packet.payload_type)) {
      // Comfort noise must match the speech codec's rate.
      bool cng_rate_differs = false;
      if (*current_cng_rtp_payload_type) {
        const DecoderDatabase::DecoderInfo* cng_info =
            decoder_database.GetDecoderInfo(**current_cng_rtp_payload_type);
        const DecoderDatabase::DecoderInfo* info =
            decoder_database.GetDecoderInfo(packet.payload_type);
        // If either decoder is unknown, the rates are treated as differing, which forces a flush.
        cng_rate_differs = !cng_info || !info || cng_info->SampleRateHz() != info->SampleRateHz();
      }
      // With no tracked speech type and no rate mismatch, the first speech packet sets the type
      // without flushing.
      if ((*current_rtp_payload_type && **current_rtp_payload_type != packet.payload_type) ||
          cng_rate_differs) {
        current_cng_rtp_payload_type->reset();
        Flush();
        flushed = true;
      }
      *current_rtp_payload_type = packet.payload_type;
    }
    // A flush caused by a full buffer is reported too.
    const int return_val = InsertPacket(std::move(packet), stats);
    if (return_val == kFlushed) {
      flushed = true;
    } else if (return_val != kOK) {
      // Packets already inserted stay buffered; the rest of the list, including moved-from
      // entries, is dropped.
      packet_list->clear();
      return return_val;
    }
  }
  // The list always ends empty, since its packets were moved out.
  packet_list->clear();
  return flushed ? kFlushed : kOK;
}

int PacketBuffer::NextTimestamp(uint32_t* next_timestamp) const {
  // Emptiness is checked first, so an empty buffer yields kBufferEmpty even for a null pointer.
  if (Empty()) return kBufferEmpty;
  if (!next_timestamp) return kInvalidPointer;
  *next_timestamp = buffer_.front().timestamp;
  return kOK;
}

int PacketBuffer::NextHigherTimestamp(uint32_t timestamp, uint32_t* next_timestamp) const {
  if (Empty()) return kBufferEmpty;
  if (!next_timestamp) return kInvalidPointer;
  // Walks in buffer order and returns the first packet whose timestamp is not below `timestamp`;
  // an equal one matches.
  for (const Packet& packet : buffer_) {
    if (packet.timestamp >= timestamp) {
      *next_timestamp = packet.timestamp;
      return kOK;
    }
  }
  return kNotFound;
}

const Packet* PacketBuffer::PeekNextPacket() const {
  // The pointer refers to the list node and stays usable until that packet is removed or the
  // buffer flushed.
  return buffer_.empty() ? nullptr : &buffer_.front();
}

absl::optional<Packet> PacketBuffer::GetNextPacket() {
  if (Empty()) return absl::nullopt;
  absl::optional<Packet> packet(std::move(buffer_.front()));
  buffer_.pop_front();
  return packet;
}

int PacketBuffer::DiscardNextPacket(StatisticsCalculator* stats) {
  if (Empty()) return kBufferEmpty;
  LogPacketDiscarded(buffer_.front().priority.codec_level, stats);
  buffer_.pop_front();
  return kOK;
}

void PacketBuffer::DiscardOldPackets(uint32_t timestamp_limit, uint32_t horizon_samples,
                                     StatisticsCalculator* stats) {
  buffer_.remove_if([&](const Packet& p) {
    // With limit 1000 and horizon 500, timestamp 600 is dropped, while 400 and 1000 are kept.
    if (timestamp_limit == p.timestamp ||
        !IsObsoleteTimestamp(p.timestamp, timestamp_limit, horizon_samples)) {
      return false;
    }
    LogPacketDiscarded(p.priority.codec_level, stats);
    return true;
  });
}

void PacketBuffer::DiscardAllOldPackets(uint32_t timestamp_limit, StatisticsCalculator* stats) {
  // Horizon 0 drops every packet whose timestamp is wrap-aware older than the limit.
  DiscardOldPackets(timestamp_limit, 0, stats);
}

void PacketBuffer::DiscardPacketsWithPayloadType(uint8_t payload_type,
                                                 StatisticsCalculator* stats) {
  buffer_.remove_if([&](const Packet& p) {
    if (p.payload_type != payload_type) return false;
    LogPacketDiscarded(p.priority.codec_level, stats);
    return true;
  });
}

size_t PacketBuffer::NumSamplesInBuffer(size_t last_decoded_length) const {
  size_t num_samples = 0;
  size_t last_duration = last_decoded_length;
  for (const Packet& packet : buffer_) {
    // Packets without a parsed frame add the last known duration. Example: last_decoded_length 160
    // and primary frames lasting 480, 0 and 320 give 480+480+320 = 1280.
    if (packet.frame) {
      // Redundant copies overlap the primary audio.
      if (packet.priority != Packet::Priority{0, 0}) continue;
      const size_t duration = packet.frame->Duration();
      if (duration > 0) last_duration = duration;
    }
    num_samples += last_duration;
  }
  return num_samples;
}

size_t PacketBuffer::GetSpanSamples(size_t last_decoded_length, size_t sample_rate,
                                    bool count_dtx_waiting_time) const {
  if (buffer_.empty()) return 0;
  // The uint32 subtraction handles wrap: front 0xFFFFFF00 and back 0x40 give a span of 320.
  size_t span = static_cast<uint32_t>(buffer_.back().timestamp - buffer_.front().timestamp);
  const Packet& last = buffer_.back();
  if (last.frame && last.frame->Duration() > 0) {
    size_t duration = last.frame->Duration();
    // Example: at 16000 Hz, a DTX packet that has waited 50 ms counts as max(duration, 800);
    // sample_rate/1000 is integer division.
    if (count_dtx_waiting_time && last.frame->IsDtxPacket() && last.waiting_time) {
      const size_t waiting_time_samples =
          static_cast<size_t>(last.waiting_time->ElapsedMs() * (sample_rate / 1000));
      duration = std::max(duration, waiting_time_samples);
    }
    span += duration;
  } else {
    // Without a known frame duration, the last packet is assumed to last as long as the last
    // decoded block.
    span += last_decoded_length;
  }
  return span;
}

bool PacketBuffer::ContainsDtxOrCngPacket(const DecoderDatabase* decoder_database) const {
  for (const Packet& packet : buffer_) {
    // `decoder_database` is dereferenced for every packet that is not DTX, so it must point to a
    // database whenever the buffer holds such packets.
    if ((packet.frame && packet.frame->IsDtxPacket()) ||
        decoder_database->IsComfortNoise(packet.payload_type)) {
      return true;
    }
  }
  return false;
}

}  // namespace vrtc
