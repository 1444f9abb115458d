// Remembers which synchronization and contributing sources delivered frames
// in the last ten seconds, most recent first, with the audio level and RTP
// timestamp each last had.
//
//   vrtc::SourceTracker tracker(clock);
//   tracker.OnFrameDelivered(frame.packet_infos());   // on delivery
//   for (const vrtc::RtpSource& source : tracker.GetSources()) ...
//
// Fed from frame delivery, read from API threads: every call takes a lock.
#ifndef MODULES_RTP_RTCP_SOURCE_SOURCE_TRACKER_H_
#define MODULES_RTP_RTCP_SOURCE_SOURCE_TRACKER_H_

#include <stddef.h>
#include <stdint.h>

#include <list>
#include <unordered_map>
#include <utility>
#include <vector>

#include "absl/types/optional.h"
#include "api/rtp_packet_infos.h"
#include "api/rtp_source.h"
#include "rtc_base/synchronization/recursive_lock.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {

class SourceTracker {
 public:
  // Sources not seen for longer than this are forgotten.
  static constexpr int64_t kTimeoutMs = 10000;

  explicit SourceTracker(Clock* clock);
  ~SourceTracker();
  SourceTracker(const SourceTracker&) = delete;
  SourceTracker& operator=(const SourceTracker&) = delete;

  // Marks the frame's CSRCs, then its SSRC, of every packet as seen now.
  void OnFrameDelivered(const RtpPacketInfos& packet_infos);

  // The sources seen in the last ten seconds, most recent first.
  std::vector<RtpSource> GetSources() const;

 private:
  struct SourceKey {
    RtpSource::SourceType source_type;
    uint32_t source;
    bool operator==(const SourceKey& other) const {
      return source_type == other.source_type && source == other.source;
    }
  };
  struct SourceKeyHasher {
    size_t operator()(const SourceKey& key) const {
      return (static_cast<size_t>(key.source) << 1) ^ static_cast<size_t>(key.source_type);
    }
  };
  struct SourceEntry {
    int64_t timestamp_ms = 0;
    absl::optional<uint8_t> audio_level;
    uint32_t rtp_timestamp = 0;
  };
  using SourceList = std::list<std::pair<const SourceKey, SourceEntry>>;

  SourceEntry& UpdateEntry(const SourceKey& key);
  void PruneEntries(int64_t now_ms) const;

  Clock* const clock_;
  mutable rtc::RecursiveLock lock_;
  // Most recently seen first; the map points into the list.
  mutable SourceList list_;
  mutable std::unordered_map<SourceKey, SourceList::iterator, SourceKeyHasher> map_;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_SOURCE_TRACKER_H_
