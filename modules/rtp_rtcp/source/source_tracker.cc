/*
 * Keeps the most recently seen SSRC and CSRC sources of delivered frames in a list ordered newest
 * first, with map_ pointing each key to its list node. OnFrameDelivered stamps every source of
 * every packet with the clock time and moves it to the front. Both it and GetSources then drop
 * entries older than kTimeoutMs from the back, and both work under lock_.
 */
#include "modules/rtp_rtcp/source/source_tracker.h"

namespace vrtc {


SourceTracker::SourceTracker(Clock* clock) : clock_(clock) {
  map_.max_load_factor(1.0f);
}

SourceTracker::~SourceTracker() = default;

void SourceTracker::OnFrameDelivered(const RtpPacketInfos& packet_infos) {
  // Empty frames return before reading the clock or locking, so no pruning happens.
  if (packet_infos.empty()) return;
  const int64_t now_ms = clock_->NowMs();
  rtc::RecursiveLockScope scope(&lock_);
  for (const RtpPacketInfo& packet_info : packet_infos) {
    for (uint32_t csrc : packet_info.csrcs()) {
      SourceEntry& entry = UpdateEntry(SourceKey{RtpSource::SourceType::kCsrc, csrc});
      entry.timestamp_ms = now_ms;
      entry.audio_level = packet_info.audio_level();
      entry.rtp_timestamp = packet_info.rtp_timestamp();
    }
    SourceEntry& entry = UpdateEntry(SourceKey{RtpSource::SourceType::kSsrc, packet_info.ssrc()});
    entry.timestamp_ms = now_ms;
    entry.audio_level = packet_info.audio_level();
    entry.rtp_timestamp = packet_info.rtp_timestamp();
  }
  // Pruning after updating keeps the just-stamped front entries. With a non-decreasing clock the
  // list stays sorted by timestamp, which the back-to-front loop relies on.
  PruneEntries(now_ms);
}

std::vector<RtpSource> SourceTracker::GetSources() const {
  const int64_t now_ms = clock_->NowMs();
  rtc::RecursiveLockScope scope(&lock_);
  PruneEntries(now_ms);
  std::vector<RtpSource> sources;
  sources.reserve(list_.size());
  for (const auto& pair : list_) {
    RtpSource source;
    source.timestamp_ms = pair.second.timestamp_ms;
    source.source_id = pair.first.source;
    source.source_type = pair.first.source_type;
    source.audio_level = pair.second.audio_level;
    source.rtp_timestamp = pair.second.rtp_timestamp;
    sources.push_back(source);
  }
  return sources;
}

SourceTracker::SourceEntry& SourceTracker::UpdateEntry(const SourceKey& key) {
  auto map_it = map_.find(key);
  if (map_it == map_.end()) {
    list_.emplace_front(key, SourceEntry());
    map_.emplace(key, list_.begin());
  } else if (map_it->second != list_.begin()) {
    // Move to the front without copying the entry.
    list_.splice(list_.begin(), list_, map_it->second);
  }
  // New entries are default-constructed, so the caller must set every field.
  return list_.front().second;
}

void SourceTracker::PruneEntries(int64_t now_ms) const {
  const int64_t prune_before_ms = now_ms - kTimeoutMs;
  while (!list_.empty() && list_.back().second.timestamp_ms < prune_before_ms) {
    map_.erase(list_.back().first);
    list_.pop_back();
  }
}

}  // namespace vrtc
