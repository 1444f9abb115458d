// vrtc::RtpSequenceNumberMap: remembers, for recently sent RTP sequence
// numbers, which frame each packet belonged to, so that feedback naming
// packets (loss notifications, acknowledgements) can be turned into frames.
//
//   vrtc::RtpSequenceNumberMap map(8192);
//   map.InsertFrame(first_sequence_number, packet_count, rtp_timestamp);
//   absl::optional<vrtc::RtpSequenceNumberMap::Info> info = map.Get(seq);
//   if (info && info->is_first) ...;
//
// Not synchronised: the video RTP sender uses it under its FEC lock.
#ifndef MODULES_RTP_RTCP_SOURCE_RTP_SEQUENCE_NUMBER_MAP_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_SEQUENCE_NUMBER_MAP_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>

#include "absl/types/optional.h"

namespace vrtc {

class RtpSequenceNumberMap {
 public:
  struct Info {
    Info(uint32_t timestamp, bool is_first, bool is_last)
        : timestamp(timestamp), is_first(is_first), is_last(is_last) {}
    bool operator==(const Info& other) const {
      return timestamp == other.timestamp && is_first == other.is_first &&
             is_last == other.is_last;
    }
    // The frame's RTP timestamp without the sender's random offset.
    uint32_t timestamp;
    bool is_first;
    bool is_last;
  };

  // `max_entries` must be at least 4 so that a full map can drop a quarter.
  explicit RtpSequenceNumberMap(size_t max_entries);
  RtpSequenceNumberMap(const RtpSequenceNumberMap&) = delete;
  RtpSequenceNumberMap& operator=(const RtpSequenceNumberMap&) = delete;
  ~RtpSequenceNumberMap();

  void InsertPacket(uint16_t sequence_number, Info info);
  // `packet_count` consecutive numbers from `first_sequence_number` (16-bit
  // wrap); the first is marked first and the last marked last.
  void InsertFrame(uint16_t first_sequence_number, size_t packet_count, uint32_t timestamp);
  absl::optional<Info> Get(uint16_t sequence_number) const;

  size_t AssociationCountForTesting() const { return associations_.size(); }

 private:
  struct Association {
    Association(uint16_t sequence_number, Info info)
        : sequence_number(sequence_number), info(info) {}
    uint16_t sequence_number;
    Info info;
  };

  const size_t max_entries_;
  // In send order; the newest number is ahead of the oldest.
  std::deque<Association> associations_;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_SEQUENCE_NUMBER_MAP_H_
