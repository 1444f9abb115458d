/*
 * Tracks, for each watched send SSRC, whether its first packet has been recorded. RecordStreams
 * replaces the watched set with every SSRC marked unseen. IsFirstPacket stays true for a watched
 * SSRC until RecordFirstPacket marks it, and ClearAll forgets everything. Each public method
 * called off the owner thread re-runs itself there through a blocking Invoke and then returns, so
 * both containers are touched only on that thread.
 */
#include "pc/channel_first_packet_detector.h"

#include <algorithm>

#include "rtc_base/location.h"
#include "rtc_base/thread.h"

namespace rtcmedia {

FirstPacketDetector::FirstPacketDetector(rtc::Thread* owner_thread)
    : owner_thread_(owner_thread) {}

bool FirstPacketDetector::IsWatched(uint32_t ssrc) const {
  return std::find(recorded_ssrcs_.begin(), recorded_ssrcs_.end(), ssrc) != recorded_ssrcs_.end();
}

bool FirstPacketDetector::IsFirstPacket(uint32_t ssrc) {
  // A call from another thread blocks until the same call has run on the owner thread, and returns
  // the bool computed there.
  if (owner_thread_ != nullptr && !owner_thread_->IsCurrent()) {
    return owner_thread_->Invoke<bool>(
        rtc::Location("IsFirstPacket", "../../pc/rtc_first_frame_detector.cc:29"),
        [this, ssrc] { return IsFirstPacket(ssrc); });
  }
  if (!IsWatched(ssrc)) return false;
  auto it = sent_seen_.find(ssrc);
  return it != sent_seen_.end() && !it->second;
}

void FirstPacketDetector::RecordStreams(const std::vector<uint32_t>& ssrcs) {
  if (owner_thread_ != nullptr && !owner_thread_->IsCurrent()) {
    owner_thread_->Invoke<void>(
        rtc::Location("RecordStreams", "../../pc/rtc_first_frame_detector.cc:64"),
        [this, &ssrcs] { RecordStreams(ssrcs); });
    return;
  }
  // Clearing both containers first means an SSRC from an earlier call that is missing from `ssrcs`
  // stops being watched, while one that is repeated starts unseen again. A duplicate in `ssrcs` is
  // pushed twice to the list but keeps a single map entry.
  recorded_ssrcs_.clear();
  sent_seen_.clear();
  for (uint32_t ssrc : ssrcs) {
    recorded_ssrcs_.push_back(ssrc);
    sent_seen_[ssrc] = false;
  }
}

void FirstPacketDetector::RecordFirstPacket(uint32_t ssrc) {
  if (owner_thread_ != nullptr && !owner_thread_->IsCurrent()) {
    owner_thread_->Invoke<void>(
        rtc::Location("RecordFirstPacket", "../../pc/rtc_first_frame_detector.cc:81"),
        [this, ssrc] { RecordFirstPacket(ssrc); });
    return;
  }
  auto it = sent_seen_.find(ssrc);
  // Both lookups must hit. Before RecordStreams or after ClearAll the map is empty, so the call
  // changes nothing.
  if (it != sent_seen_.end() && IsWatched(ssrc)) it->second = true;
}

void FirstPacketDetector::ClearAll() {
  if (owner_thread_ != nullptr && !owner_thread_->IsCurrent()) {
    owner_thread_->Invoke<void>(
        rtc::Location("ClearAll", "../../pc/rtc_first_frame_detector.cc:130"), [this] { ClearAll(); });
    return;
  }
  recorded_ssrcs_.clear();
  sent_seen_.clear();
}

}  // namespace rtcmedia
