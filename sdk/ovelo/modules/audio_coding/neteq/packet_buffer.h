// vrtc::ovelo::PacketBuffer: the jitter buffer's queue of parsed packets
// between insertion and decoding, kept in packet order (timestamp, then
// sequence number, then priority) with at most one packet per timestamp.
// It bounds the number of packets (a full buffer is emptied rather than
// refusing the newest packet), prefers primary data over redundant copies,
// and reports every discarded packet and every flush to the statistics.
//
//   vrtc::TickTimer ticks;
//   vrtc::ovelo::StatisticsCalculator stats;
//   vrtc::ovelo::PacketBuffer buffer(200, &ticks, &stats);
//   buffer.InsertPacket(std::move(packet));        // kOK or kFlushed
//   uint32_t next;
//   if (buffer.NextTimestamp(&next) == vrtc::ovelo::PacketBuffer::kOK) { ... }
//
// The packets come from the network: every operation costs at most linear
// time in the packets held, which the capacity bounds.
#ifndef SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_PACKET_BUFFER_H_
#define SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_PACKET_BUFFER_H_

#include <stddef.h>
#include <stdint.h>

#include "absl/types/optional.h"
#include "modules/audio_coding/neteq/packet.h"
#include "modules/audio_coding/neteq/statistics_calculator.h"
#include "modules/audio_coding/neteq/tick_timer.h"

namespace vrtc {
namespace ovelo {

class DecoderDatabase;

class PacketBuffer {
 public:
  enum BufferReturnCodes {
    kOK = 0,
    kFlushed = 1,
    kNotFound = 2,
    kBufferEmpty = 3,
    kInvalidPacket = 4,
    kInvalidPointer = 5,
  };

  PacketBuffer(size_t max_number_of_packets, const vrtc::TickTimer* tick_timer,
               StatisticsCalculator* stats);
  PacketBuffer(const PacketBuffer&) = delete;
  PacketBuffer& operator=(const PacketBuffer&) = delete;
  // Nothing is counted for the packets still held.
  virtual ~PacketBuffer();

  // Counts every packet as discarded, empties the buffer, and counts one
  // flush, also when it was empty.
  virtual void Flush();
  virtual bool Empty() const { return buffer_.empty(); }
  // kInvalidPacket for a packet without frame and payload (not taken);
  // kFlushed when the buffer was full and was emptied first; else kOK. A
  // packet whose timestamp is held already replaces it only when it is more
  // important (primary over redundant); otherwise it is dropped.
  virtual int InsertPacket(Packet&& packet);
  virtual int NextTimestamp(uint32_t* next_timestamp) const;
  // The first timestamp in order that is >= `timestamp` (plain comparison).
  virtual int NextHigherTimestamp(uint32_t timestamp, uint32_t* next_timestamp) const;
  virtual const Packet* PeekNextPacket() const;
  // Moves the first packet out; nothing is counted.
  virtual absl::optional<Packet> GetNextPacket();
  virtual int DiscardNextPacket();
  // Drops packets older than `timestamp_limit`; with a non-zero horizon
  // only those at most `horizon_samples` behind it.
  virtual void DiscardOldPackets(uint32_t timestamp_limit, uint32_t horizon_samples);
  virtual void DiscardAllOldPackets(uint32_t timestamp_limit);
  virtual void DiscardPacketsWithPayloadType(uint8_t payload_type);
  virtual size_t NumPacketsInBuffer() const { return buffer_.size(); }
  // Samples of the held primary packets; a packet without a frame counts
  // the running duration, starting at `last_decoded_length`.
  virtual size_t NumSamplesInBuffer(size_t last_decoded_length) const;
  virtual size_t GetSpanSamples(size_t last_decoded_length, size_t sample_rate,
                                bool count_waiting_time) const;
  virtual bool ContainsDtxOrCngPacket(const DecoderDatabase* decoder_database) const;

  // Whether `timestamp` is newer than `reference`, wrap-aware; a distance
  // of exactly half the range counts for the larger value.
  static bool IsNewerTimestamp(uint32_t timestamp, uint32_t reference) {
    const uint32_t difference = timestamp - reference;
    if (difference == 0x80000000u) return timestamp > reference;
    return difference != 0 && difference < 0x80000000u;
  }
  static bool IsObsoleteTimestamp(uint32_t timestamp, uint32_t timestamp_limit,
                                  uint32_t horizon_samples) {
    return IsNewerTimestamp(timestamp_limit, timestamp) &&
           (horizon_samples == 0 ||
            IsNewerTimestamp(timestamp, timestamp_limit - horizon_samples));
  }

 private:
  void LogPacketDiscarded(int codec_level);

  size_t max_number_of_packets_;
  PacketList buffer_;
  const vrtc::TickTimer* tick_timer_;
  StatisticsCalculator* stats_;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_PACKET_BUFFER_H_
