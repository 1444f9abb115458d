// Transport-wide congestion-control feedback (RTPFB, FMT 15): for a run of
// transport-wide sequence numbers, which packets arrived and the arrival
// time of each, as 250 us deltas from a 64 ms reference time. The receiver
// fills it packet by packet; the sender reads it back.
//
//   vrtc::rtcp::TransportFeedback feedback;
//   feedback.SetBase(first_seq, first_arrival_us);
//   feedback.SetFeedbackSequenceNumber(count++);
//   for (auto& p : arrived)
//     if (!feedback.AddReceivedPacket(p.seq, p.arrival_us)) break;  // full or too late
//   feedback.Build(1500, send);
//
// Statuses travel in 16-bit chunks: run lengths of one symbol, or vectors of
// 14 one-bit or 7 two-bit symbols (0 lost, 1 small delta, 2 large delta).
//
// A parsed packet re-encodes its chunks the way AddReceivedPacket would, not
// keeping the peer's: a peer may spend more chunk or delta bytes than needed,
// and size_bytes() must match what Create writes for the same statuses.
#ifndef MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_TRANSPORT_FEEDBACK_H_
#define MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_TRANSPORT_FEEDBACK_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "absl/types/optional.h"
#include "modules/rtp_rtcp/source/rtcp_packet/feedback_packets.h"

namespace vrtc {

// True when `a` comes after `b` in 16-bit wrap-around order; at a distance
// of exactly 0x8000 the larger value is the newer.
bool IsNewerSequenceNumber(uint16_t a, uint16_t b);

namespace rtcp {

class TransportFeedback : public Rtpfb {
 public:
  class ReceivedPacket {
   public:
    ReceivedPacket(uint16_t sequence_number, int16_t delta_ticks)
        : sequence_number_(sequence_number), delta_ticks_(delta_ticks) {}
    uint16_t sequence_number() const { return sequence_number_; }
    int16_t delta_ticks() const { return delta_ticks_; }
    int32_t delta_us() const { return delta_ticks_ * kDeltaScaleFactor; }
    bool operator==(const ReceivedPacket& o) const {
      return sequence_number_ == o.sequence_number_ && delta_ticks_ == o.delta_ticks_;
    }

   private:
    uint16_t sequence_number_;
    int16_t delta_ticks_;
  };

  static constexpr uint8_t kFeedbackMessageType = 15;
  static constexpr int kDeltaScaleFactor = 250;  // us per delta tick
  static constexpr int64_t kBaseScaleFactor = 64000;  // us per base-time tick
  static constexpr int64_t kTimeWrapPeriodUs = (int64_t{1} << 24) * kBaseScaleFactor;
  static constexpr size_t kMaxReportedPackets = 0xffff;
  static constexpr size_t kMaxSizeBytes = (1 << 16) * 4;
  static constexpr size_t kMinPayloadSizeBytes = 8 + 8 + 2;

  TransportFeedback() : TransportFeedback(/*include_timestamps=*/true) {}
  explicit TransportFeedback(bool include_timestamps);
  TransportFeedback(const TransportFeedback&);
  TransportFeedback(TransportFeedback&&);
  TransportFeedback& operator=(const TransportFeedback&);
  ~TransportFeedback() override;

  // Once, before the first AddReceivedPacket.
  void SetBase(uint16_t base_sequence, int64_t ref_timestamp_us);
  void SetFeedbackSequenceNumber(uint8_t feedback_sequence) { feedback_seq_ = feedback_sequence; }
  // In ascending sequence order. False (the packet is then full or the
  // sequence number too old or the delta too large) means: send this one and
  // start another.
  bool AddReceivedPacket(uint16_t sequence_number, int64_t timestamp_us);

  bool Parse(const CommonHeader& packet) { return Parse(packet, kMaxReportedPackets); }
  // As Parse, reading no more than `max_status_count` statuses from the base
  // on: a sender passes how many sequence numbers from the base it has sent,
  // since statuses past them describe no packet of its and would only cost
  // time (a few bytes of run-length chunks announce 65,535). False when that
  // leaves none.
  bool Parse(const CommonHeader& packet, size_t max_status_count);
  // The base sequence number of a feedback block, read without parsing it;
  // none when the block is too short to be one.
  static absl::optional<uint16_t> PeekBaseSequence(const CommonHeader& packet);

  uint16_t GetBaseSequence() const { return base_seq_no_; }
  size_t GetPacketStatusCount() const { return num_seq_no_; }
  uint8_t GetFeedbackSequenceNumber() const { return feedback_seq_; }
  int32_t GetBaseTime() const { return base_time_ticks_; }
  int64_t GetBaseTimeUs() const { return int64_t{base_time_ticks_} * kBaseScaleFactor; }
  // This packet's base time minus `prev_timestamp_us`, across one wrap.
  int64_t GetBaseDeltaUs(int64_t prev_timestamp_us) const;
  const std::vector<ReceivedPacket>& GetReceivedPackets() const { return received_packets_; }
  bool IncludeTimestamps() const { return include_timestamps_; }
  // Bytes before padding.
  size_t size_bytes() const { return size_bytes_; }

  size_t BlockLength() const override;
  bool Create(uint8_t* buffer, size_t* index, size_t max_length,
              PacketReadyCallback callback) const override;

 private:
  using DeltaSize = uint8_t;

  // The chunk under construction.
  class LastChunk {
   public:
    static constexpr size_t kMaxRunLengthCapacity = 0x1fff;
    static constexpr size_t kMaxOneBitCapacity = 14;
    static constexpr size_t kMaxTwoBitCapacity = 7;
    static constexpr size_t kMaxVectorCapacity = kMaxOneBitCapacity;
    static constexpr DeltaSize kLarge = 2;

    bool Empty() const { return size_ == 0; }
    void Clear();
    bool CanAdd(DeltaSize delta_size) const;
    void Add(DeltaSize delta_size);
    // Finishes a chunk; may keep symbols that did not go into it.
    uint16_t Emit();
    // The chunk as it stands, for serialisation.
    uint16_t EncodeLast() const;

   private:
    uint16_t EncodeOneBit() const;
    uint16_t EncodeTwoBit(size_t size) const;
    uint16_t EncodeRunLength() const;

    DeltaSize delta_sizes_[kMaxVectorCapacity] = {};
    size_t size_ = 0;
    bool all_same_ = true;
    bool has_large_delta_ = false;
  };

  void Clear();
  bool AddDeltaSize(DeltaSize delta_size);

  uint16_t base_seq_no_ = 0;
  uint16_t num_seq_no_ = 0;
  int32_t base_time_ticks_ = 0;
  uint8_t feedback_seq_ = 0;
  bool include_timestamps_;
  int64_t last_timestamp_us_ = 0;
  std::vector<ReceivedPacket> received_packets_;
  std::vector<uint16_t> encoded_chunks_;
  LastChunk last_chunk_;
  size_t size_bytes_;
};

}  // namespace rtcp
}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_TRANSPORT_FEEDBACK_H_
