// vrtc::PeerNetworkFeedback keeps what the media server reports about each
// remote consumer of the local send streams (bitrate, round-trip time,
// jitter, loss, expected redundancy, received layers): the latest report per
// consumer for 5 seconds, with a loss figure that rises fast and falls slowly.
//
// The reports arrive as reliable RTCP message content; the video sender and
// the audio send stream forward it with the key of the sending stream:
//
//   vrtc::PeerNetworkFeedback feedback;
//   feedback.OnReliableRTCP(stream_key, kind, /*type=*/2, content, size);
//   for (const auto& consumer : feedback.GetNetworkInfos(/*source=*/0))
//     Use(consumer.report.bitrate);  // highest priority first
//
// The media server may name any number of consumers: at most
// kMaxConsumers records are kept (over all sources); a new consumer beyond
// that replaces the one reported least recently. Each report costs a few
// logarithmic steps per entry, whatever the number of records.
#ifndef CALL_PEER_NETWORK_FEEDBACK_H_
#define CALL_PEER_NETWORK_FEEDBACK_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "rtc_base/monotonic_clock.h"
#include "rtc_base/synchronization/recursive_lock.h"

namespace vrtc {

// One consumer's report, in the order of its wire entry, host byte order.
// Not packed: callers bind references to its fields.
struct RemoteConsumerNetWorkInfo {
  uint32_t peerId = 0;
  uint32_t bitrate = 0;
  uint16_t rtt = 0;
  uint16_t jitter = 0;
  uint16_t fec_expect_ratio = 0;
  uint8_t priority = 0;
  uint8_t loss_255 = 0;
  uint8_t loss_type = 0;
  uint16_t spatialLayer = 0;
  uint16_t temporalLayer = 0;
  uint16_t maxDowngradeLayer = 0;
};

class PeerNetworkFeedback {
 public:
  static constexpr size_t kMaxConsumers = 4096;

  struct ConsumerRecord {
    uint64_t source = 0;
    RemoteConsumerNetWorkInfo report;
    int64_t last_update_ms = 0;
  };

  // `clock` (not owned) defaults to the process's monotonic clock.
  explicit PeerNetworkFeedback(const rtc::MonotonicClock* clock = rtc::MonotonicClock::System());
  PeerNetworkFeedback(const PeerNetworkFeedback&) = delete;
  PeerNetworkFeedback& operator=(const PeerNetworkFeedback&) = delete;

  // `source` names the local sending stream that received the message;
  // `type` only appears in the log. `message_kind` is not read.
  void OnReliableRTCP(uint64_t source, int message_kind, int32_t type, const uint8_t* content,
                      size_t length);

  // Records of `source` (every source, ascending, when 0), highest priority
  // first and by ascending peerId within a priority.
  std::vector<ConsumerRecord> GetNetworkInfos(uint64_t source);

  size_t NumConsumersForTesting();

 private:
  // (last update, source, peerId): the records in the order they fall
  // silent.
  using UpdateKey = std::tuple<int64_t, uint64_t, uint32_t>;

  // Drops records silent for more than 5 s.
  void Refresh(int64_t now_ms);  // under lock_
  void Store(uint64_t source, const RemoteConsumerNetWorkInfo& report,
             int64_t now_ms);  // under lock_
  // Removes a record from both maps and the update order.
  void Erase(uint64_t source, uint32_t peer_id);  // under lock_

  const rtc::MonotonicClock* const clock_;
  rtc::RecursiveLock lock_;
  // Written outside the lock by every reporting thread; it only throttles
  // the per-entry log severity.
  std::atomic<int64_t> last_info_log_ms_{0};
  std::map<uint64_t, std::map<uint32_t, ConsumerRecord>> infos_;
  // Kept in step with infos_ record by record, not rebuilt: rebuilding it on
  // every report made a report's cost grow with all the records kept.
  std::map<uint64_t, std::map<uint8_t, std::set<uint32_t>>> priority_index_;
  std::set<UpdateKey> update_order_;
  size_t num_consumers_ = 0;
};

}  // namespace vrtc

#endif  // CALL_PEER_NETWORK_FEEDBACK_H_
