// vrtc::PacketBuffer: the jitter buffer's queue of received packets, kept in
// packet order (timestamp, then sequence number, then priority), bounded in
// size; a full buffer is emptied rather than refusing the newest packet.
//
//   vrtc::TickTimer ticks;
//   vrtc::PacketBuffer buffer(200, &ticks);
//   buffer.InsertPacket(std::move(packet), &stats);   // kOK or kFlushed
//   uint32_t next;
//   if (buffer.NextTimestamp(&next) == vrtc::PacketBuffer::kOK) { ... }
#ifndef MODULES_AUDIO_CODING_NETEQ_PACKET_BUFFER_H_
#define MODULES_AUDIO_CODING_NETEQ_PACKET_BUFFER_H_

#include <stddef.h>
#include <stdint.h>

#include "absl/types/optional.h"
#include "modules/audio_coding/neteq/decoder_database.h"
#include "modules/audio_coding/neteq/packet.h"
#include "modules/audio_coding/neteq/statistics_calculator.h"
#include "modules/audio_coding/neteq/tick_timer.h"

namespace vrtc {

class PacketBuffer {
 public:
  enum BufferReturnCodes {
    kOK = 0,
    kFlushed,
    kNotFound,
    kBufferEmpty,
    kInvalidPacket,
    kInvalidPointer
  };

  PacketBuffer(size_t max_number_of_packets, const TickTimer* tick_timer);
  PacketBuffer(const PacketBuffer&) = delete;
  PacketBuffer& operator=(const PacketBuffer&) = delete;
  virtual ~PacketBuffer();

  virtual void Flush();
  virtual bool Empty() const { return buffer_.empty(); }

  virtual int InsertPacket(Packet&& packet, StatisticsCalculator* stats);
  // Inserts every packet of `packet_list` (which ends up empty), flushing on
  // a change of speech codec or of comfort-noise rate; kFlushed if it did.
  virtual int InsertPacketList(PacketList* packet_list, const DecoderDatabase& decoder_database,
                               absl::optional<uint8_t>* current_rtp_payload_type,
                               absl::optional<uint8_t>* current_cng_rtp_payload_type,
                               StatisticsCalculator* stats);

  virtual int NextTimestamp(uint32_t* next_timestamp) const;
  virtual int NextHigherTimestamp(uint32_t timestamp, uint32_t* next_timestamp) const;
  virtual const Packet* PeekNextPacket() const;
  virtual absl::optional<Packet> GetNextPacket();
  virtual int DiscardNextPacket(StatisticsCalculator* stats);
  // Drops packets older than `timestamp_limit`; with a non-zero horizon only
  // those within `horizon_samples` behind it (older ones may be a wrap).
  virtual void DiscardOldPackets(uint32_t timestamp_limit, uint32_t horizon_samples,
                                 StatisticsCalculator* stats);
  virtual void DiscardAllOldPackets(uint32_t timestamp_limit, StatisticsCalculator* stats);
  virtual void DiscardPacketsWithPayloadType(uint8_t payload_type, StatisticsCalculator* stats);

  virtual size_t NumPacketsInBuffer() const { return buffer_.size(); }
  virtual size_t NumSamplesInBuffer(size_t last_decoded_length) const;
  virtual size_t GetSpanSamples(size_t last_decoded_length, size_t sample_rate,
                                bool count_dtx_waiting_time) const;
  virtual bool ContainsDtxOrCngPacket(const DecoderDatabase* decoder_database) const;

  // Whether `timestamp` is older than `timestamp_limit` and, with a non-zero
  // horizon, no more than `horizon_samples` older.
  static bool IsObsoleteTimestamp(uint32_t timestamp, uint32_t timestamp_limit,
                                  uint32_t horizon_samples) {
    return IsNewerTimestamp(timestamp_limit, timestamp) &&
           (horizon_samples == 0 ||
            IsNewerTimestamp(timestamp, timestamp_limit - horizon_samples));
  }

 private:
  static bool IsNewerTimestamp(uint32_t a, uint32_t b) {
    return a != b && static_cast<uint32_t>(a - b) < 0x80000000u;
  }

  size_t max_number_of_packets_;
  PacketList buffer_;
  const TickTimer* tick_timer_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_PACKET_BUFFER_H_
