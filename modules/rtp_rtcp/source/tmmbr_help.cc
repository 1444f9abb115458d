#include "modules/rtp_rtcp/source/tmmbr_help.h"

#include <float.h>

#include <algorithm>
#include <limits>

namespace vrtc {
namespace {

float MaxPacketRate(const rtcp::TmmbItem& item) {
  if (item.packet_overhead() == 0) return FLT_MAX;
  return static_cast<float>(item.bitrate_bps()) / item.packet_overhead();
}

}  // namespace

std::vector<rtcp::TmmbItem> TmmbrHelp::FindBoundingSet(std::vector<rtcp::TmmbItem> candidates) {
  // 1. Requests of bitrate 0 limit nothing.
  candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                  [](const rtcp::TmmbItem& c) { return c.bitrate_bps() == 0; }),
                   candidates.end());
  if (candidates.size() <= 1) return candidates;

  // 2. By overhead; stable, so on equal bitrates below the earlier stays.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const rtcp::TmmbItem& a, const rtcp::TmmbItem& b) {
                     return a.packet_overhead() < b.packet_overhead();
                   });

  // 3. Of equal overheads only the lowest bitrate can bound.
  for (size_t i = 0; i < candidates.size();) {
    size_t end = i + 1;
    while (end < candidates.size() &&
           candidates[end].packet_overhead() == candidates[i].packet_overhead()) {
      ++end;
    }
    size_t lowest = i;
    for (size_t j = i + 1; j < end; ++j) {
      if (candidates[j].bitrate_bps() < candidates[lowest].bitrate_bps()) lowest = j;
    }
    for (size_t j = i; j < end; ++j) {
      if (j != lowest) candidates[j].set_bitrate_bps(0);
    }
    i = end;
  }

  // 4. The lowest bitrate opens the set; on ties the largest overhead.
  size_t first = candidates.size();
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (candidates[i].bitrate_bps() == 0) continue;
    if (first == candidates.size() || candidates[i].bitrate_bps() <= candidates[first].bitrate_bps()) {
      first = i;
    }
  }
  std::vector<rtcp::TmmbItem> bounding;
  std::vector<float> intersection;
  std::vector<float> max_packet_rate;
  bounding.push_back(candidates[first]);
  intersection.push_back(0.0f);
  max_packet_rate.push_back(MaxPacketRate(candidates[first]));
  const uint16_t first_overhead = candidates[first].packet_overhead();
  // Candidates of smaller overhead lie under the first line everywhere.
  std::vector<rtcp::TmmbItem> remaining;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (i == first || candidates[i].bitrate_bps() == 0) continue;
    if (candidates[i].packet_overhead() < first_overhead) continue;
    remaining.push_back(candidates[i]);
  }

  // 5. Walk the rest in overhead order, keeping the lower envelope.
  size_t next = 0;
  while (next < remaining.size()) {
    const rtcp::TmmbItem& candidate = remaining[next];
    const rtcp::TmmbItem& last = bounding.back();
    const float packet_rate =
        static_cast<float>(candidate.bitrate_bps() - last.bitrate_bps()) /
        static_cast<float>(static_cast<int>(candidate.packet_overhead()) -
                           static_cast<int>(last.packet_overhead()));
    if (packet_rate <= intersection.back() && bounding.size() > 1) {
      // The last member is no longer on the envelope; try this one again.
      bounding.pop_back();
      intersection.pop_back();
      max_packet_rate.pop_back();
      continue;
    }
    if (packet_rate > intersection.back() && packet_rate < max_packet_rate.back()) {
      bounding.push_back(candidate);
      intersection.push_back(packet_rate);
      max_packet_rate.push_back(MaxPacketRate(candidate));
    }
    ++next;
  }
  return bounding;
}

bool TmmbrHelp::IsOwner(const std::vector<rtcp::TmmbItem>& bounding, uint32_t ssrc) {
  for (const rtcp::TmmbItem& item : bounding) {
    if (item.ssrc() == ssrc) return true;
  }
  return false;
}

uint64_t TmmbrHelp::MinBitrateBps(const std::vector<rtcp::TmmbItem>& candidates) {
  uint64_t min_bitrate = std::numeric_limits<uint64_t>::max();
  for (const rtcp::TmmbItem& item : candidates) {
    min_bitrate = std::min(min_bitrate, item.bitrate_bps());
  }
  return min_bitrate;
}

}  // namespace vrtc
