/*
 * Implements the report as an id-keyed map owning its statistics objects. Add files an object only
 * under an unused id, and Copy and TakeAllFrom build on it, so both inherit that duplicate rule.
 * Walks and ToJson follow the map's id order, and iterators hold a reference to the report.
 */
#include "api/stats/rtc_stats_report.h"

#include <utility>

#include "rtc_base/ref_counted_object.h"

namespace vrtc {

rtc::scoped_refptr<RTCStatsReport> RTCStatsReport::Create(int64_t timestamp_us) {
  return rtc::scoped_refptr<RTCStatsReport>(
      new rtc::RefCountedObject<RTCStatsReport>(timestamp_us));
}

rtc::scoped_refptr<RTCStatsReport> RTCStatsReport::Copy() const {
  rtc::scoped_refptr<RTCStatsReport> copy = Create(timestamp_us_);
  // Each object is duplicated through its own Copy, in id order.
  for (const auto& entry : stats_) copy->Add(entry.second->Copy());
  return copy;
}

void RTCStatsReport::Add(std::unique_ptr<const RTCStats> stats) {
  if (!stats) return;
  // The id is copied out before ownership of stats moves into the map.
  const std::string id = stats->id();
  stats_.emplace(id, std::move(stats));  // a taken id keeps its object
}

const RTCStats* RTCStatsReport::Get(const std::string& id) const {
  auto it = stats_.find(id);
  return it == stats_.end() ? nullptr : it->second.get();
}

std::unique_ptr<const RTCStats> RTCStatsReport::Take(const std::string& id) {
  auto it = stats_.find(id);
  if (it == stats_.end()) return nullptr;
  std::unique_ptr<const RTCStats> taken = std::move(it->second);
  stats_.erase(it);
  return taken;
}

void RTCStatsReport::TakeAllFrom(rtc::scoped_refptr<RTCStatsReport> other) {
  // Refusing self keeps the loop from adding into the very map it walks.
  if (!other || other.get() == this) return;
  for (auto& entry : other->stats_) Add(std::move(entry.second));
  // Entries whose ids were already taken were dropped by Add; clearing removes all the emptied
  // entries.
  other->stats_.clear();
}

std::vector<const RTCStats*> RTCStatsReport::StatsOfType(const std::string& type) const {
  std::vector<const RTCStats*> out;
  for (const auto& entry : stats_) {
    if (type == entry.second->Type()) out.push_back(entry.second.get());
  }
  return out;
}

RTCStatsReport::ConstIterator RTCStatsReport::begin() const {
  // Taking a reference to this keeps the report alive as long as any iterator exists.
  return ConstIterator(rtc::scoped_refptr<const RTCStatsReport>(this), stats_.cbegin());
}

RTCStatsReport::ConstIterator RTCStatsReport::end() const {
  return ConstIterator(rtc::scoped_refptr<const RTCStatsReport>(this), stats_.cend());
}

std::string RTCStatsReport::ToJson() const {
  // An empty report gives an empty text, not [].
  if (stats_.empty()) return std::string();
  std::string out = "[";
  bool first = true;
  for (const auto& entry : stats_) {
    if (!first) out += ',';
    first = false;
    entry.second->AppendJson(&out);
  }
  out += ']';
  return out;
}

}  // namespace vrtc
