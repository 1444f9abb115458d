#include "modules/audio_coding/neteq/packet_buffer.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "modules/audio_coding/neteq/decoder_database.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace ovelo {

PacketBuffer::PacketBuffer(size_t max_number_of_packets, const vrtc::TickTimer* tick_timer,
                           StatisticsCalculator* stats)
    : max_number_of_packets_(max_number_of_packets), tick_timer_(tick_timer), stats_(stats) {}

PacketBuffer::~PacketBuffer() = default;

// Redundancy the codec parsed out counts as secondary, all else as primary.
void PacketBuffer::LogPacketDiscarded(int codec_level) {
  if (codec_level > 0) {
    stats_->SecondaryPacketsDiscarded(1);
  } else {
    stats_->PacketsDiscarded(1);
  }
}

void PacketBuffer::Flush() {
  for (const Packet& packet : buffer_) LogPacketDiscarded(packet.priority.codec_level);
  buffer_.clear();
  stats_->FlushedPacketBuffer();
}

int PacketBuffer::InsertPacket(Packet&& packet) {
  if (packet.Empty()) {
    RTC_LOG(LS_WARNING) << "InsertPacket invalid packet";
    return kInvalidPacket;
  }
  packet.waiting_time = tick_timer_->GetNewStopwatch();

  int return_val = kOK;
  if (buffer_.size() >= max_number_of_packets_) {
    Flush();
    RTC_LOG(LS_WARNING) << "Packet buffer flushed.";
    return_val = kFlushed;
  }

  // From the back: packets mostly arrive in order. Stop at the last packet
  // the new one does not precede.
  auto rit = std::find_if(buffer_.rbegin(), buffer_.rend(),
                          [&packet](const Packet& held) { return !(packet < held); });
  // A held packet of the same timestamp is at least as important: the new
  // one goes.
  if (rit != buffer_.rend() && packet.timestamp == rit->timestamp) {
    LogPacketDiscarded(packet.priority.codec_level);
    return return_val;
  }
  // The new packet is more important than the held one of its timestamp.
  auto it = rit.base();
  if (it != buffer_.end() && packet.timestamp == it->timestamp) {
    LogPacketDiscarded(it->priority.codec_level);
    it = buffer_.erase(it);
  }
  buffer_.insert(it, std::move(packet));
  return return_val;
}

int PacketBuffer::NextTimestamp(uint32_t* next_timestamp) const {
  if (Empty()) return kBufferEmpty;
  if (!next_timestamp) return kInvalidPointer;
  *next_timestamp = buffer_.front().timestamp;
  return kOK;
}

int PacketBuffer::NextHigherTimestamp(uint32_t timestamp, uint32_t* next_timestamp) const {
  if (Empty()) return kBufferEmpty;
  if (!next_timestamp) return kInvalidPointer;
  for (const Packet& packet : buffer_) {
    if (packet.timestamp >= timestamp) {
      *next_timestamp = packet.timestamp;
      return kOK;
    }
  }
  return kNotFound;
}

const Packet* PacketBuffer::PeekNextPacket() const {
  return buffer_.empty() ? nullptr : &buffer_.front();
}

absl::optional<Packet> PacketBuffer::GetNextPacket() {
  if (Empty()) return absl::nullopt;
  absl::optional<Packet> packet;
  packet.emplace(std::move(buffer_.front()));
  buffer_.pop_front();
  return packet;
}

int PacketBuffer::DiscardNextPacket() {
  if (Empty()) return kBufferEmpty;
  LogPacketDiscarded(buffer_.front().priority.codec_level);
  buffer_.pop_front();
  return kOK;
}

void PacketBuffer::DiscardOldPackets(uint32_t timestamp_limit, uint32_t horizon_samples) {
  buffer_.remove_if([&](const Packet& packet) {
    if (packet.timestamp == timestamp_limit ||
        !IsObsoleteTimestamp(packet.timestamp, timestamp_limit, horizon_samples)) {
      return false;
    }
    LogPacketDiscarded(packet.priority.codec_level);
    return true;
  });
}

void PacketBuffer::DiscardAllOldPackets(uint32_t timestamp_limit) {
  DiscardOldPackets(timestamp_limit, 0);
}

void PacketBuffer::DiscardPacketsWithPayloadType(uint8_t payload_type) {
  buffer_.remove_if([&](const Packet& packet) {
    if (packet.payload_type != payload_type) return false;
    LogPacketDiscarded(packet.priority.codec_level);
    return true;
  });
}

size_t PacketBuffer::NumSamplesInBuffer(size_t last_decoded_length) const {
  size_t num_samples = 0;
  size_t last_duration = last_decoded_length;
  for (const Packet& packet : buffer_) {
    if (packet.frame) {
      // Redundant copies overlap the primary audio.
      if (packet.priority != Packet::Priority()) continue;
      const size_t duration = packet.frame->Duration();
      if (duration > 0) last_duration = duration;
    }
    num_samples += last_duration;
  }
  return num_samples;
}

size_t PacketBuffer::GetSpanSamples(size_t last_decoded_length, size_t sample_rate,
                                    bool count_waiting_time) const {
  if (buffer_.empty()) return 0;
  const Packet& last = buffer_.back();
  const size_t span = static_cast<uint32_t>(last.timestamp - buffer_.front().timestamp);
  // Milliseconds times samples per millisecond, saturating: a packet can
  // wait arbitrarily long while nothing is pulled.
  size_t waiting = 0;
  if (last.waiting_time) {
    const uint64_t elapsed_ms = last.waiting_time->ElapsedMs();
    const uint64_t per_ms = sample_rate / 1000;
    const uint64_t max = std::numeric_limits<size_t>::max();
    waiting = per_ms != 0 && elapsed_ms > max / per_ms ? max : elapsed_ms * per_ms;
  }
  auto saturating_add = [](size_t a, size_t b) {
    return a > std::numeric_limits<size_t>::max() - b ? std::numeric_limits<size_t>::max()
                                                        : a + b;
  };
  if (count_waiting_time) return saturating_add(span, waiting);
  if (last.frame && last.frame->Duration() > 0) {
    size_t duration = last.frame->Duration();
    if (last.frame->IsDtxPacket()) duration = std::max(duration, waiting);
    return saturating_add(span, duration);
  }
  return saturating_add(span, last_decoded_length);
}

bool PacketBuffer::ContainsDtxOrCngPacket(const DecoderDatabase* decoder_database) const {
  // Runs once per pull over the whole buffer, whose packets mostly share one
  // payload type: the database (a map) is asked once per run of a type.
  int known_type = -1;
  for (const Packet& packet : buffer_) {
    if (packet.frame && packet.frame->IsDtxPacket()) return true;
    if (packet.payload_type != known_type) {
      if (decoder_database->IsComfortNoise(packet.payload_type)) return true;
      known_type = packet.payload_type;
    }
  }
  return false;
}

}  // namespace ovelo
}  // namespace vrtc
