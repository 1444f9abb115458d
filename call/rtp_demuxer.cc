/*
 * Routes received RTP packets to sinks registered by MID, MID plus RSID, RSID, SSRC or payload
 * type. AddSink rejects criteria that would clash with existing rules, then fills the tables. Both
 * adding and removing sinks rebuild known_mids_, which ResolveSink uses to drop packets naming an
 * unknown MID. For each packet, ResolveSink latches the packet's MID and RSID per SSRC and tries
 * the tables in a fixed order; a match found through a MID, an RSID or a payload type also binds
 * the SSRC to that sink. Both the latch tables and the bindings are capped at kMaxSsrcBindings
 * entries.
 */
#include "call/rtp_demuxer.h"

#include "absl/types/optional.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "rtc_base/logging.h"
#include "rtc_base/strings/string_builder.h"

namespace vrtc {

namespace {

// Erases every entry that points at the sink, not just the first, and reports whether any was
// erased.
template <typename Map>
bool EraseSink(Map* table, const RtpPacketSinkInterface* sink) {
  bool erased = false;
  for (auto it = table->begin(); it != table->end();) {
    if (it->second == sink) {
      it = table->erase(it);
      erased = true;
    } else {
      ++it;
    }
  }
  return erased;
}

}  // namespace

RtpDemuxer::RtpDemuxer() = default;
RtpDemuxer::~RtpDemuxer() = default;

// Payload types and RSID-only criteria never count as conflicts here.
bool RtpDemuxer::CriteriaWouldConflict(const RtpDemuxerCriteria& criteria) const {
  if (!criteria.mid.empty()) {
    if (criteria.rsid.empty()) {
      // A bare-MID rule would shadow, or be shadowed by, any rule for it.
      if (known_mids_.count(criteria.mid) != 0) return true;
    } else {
      // A MID-with-RSID rule conflicts with the same pair or with a bare-MID rule for that MID.
      if (sink_by_mid_and_rsid_.count({criteria.mid, criteria.rsid}) != 0) return true;
      if (sink_by_mid_.count(criteria.mid) != 0) return true;
    }
  }
  for (uint32_t ssrc : criteria.ssrcs) {
    if (sink_by_ssrc_.count(ssrc) != 0) return true;
  }
  return false;
}

bool RtpDemuxer::AddSink(const RtpDemuxerCriteria& criteria, RtpPacketSinkInterface* sink) {
  if (CriteriaWouldConflict(criteria)) return false;
  // An RSID is filed under the MID pair when a MID is given, and alone only when there is none.
  if (!criteria.mid.empty()) {
    if (criteria.rsid.empty()) {
      sink_by_mid_.emplace(criteria.mid, sink);
    } else {
      sink_by_mid_and_rsid_.emplace(std::make_pair(criteria.mid, criteria.rsid), sink);
    }
  } else if (!criteria.rsid.empty()) {
    // A second sink for the same RSID leaves the first in place.
    sink_by_rsid_.emplace(criteria.rsid, sink);
  }
  for (uint32_t ssrc : criteria.ssrcs) sink_by_ssrc_.emplace(ssrc, sink);
  for (uint8_t payload_type : criteria.payload_types) {
    sinks_by_payload_type_.emplace(payload_type, sink);
  }
  // Rebuilt after every change, because ResolveSink trusts it to reject packets with unregistered
  // MIDs.
  RefreshKnownMids();
  return true;
}

bool RtpDemuxer::AddSink(uint32_t ssrc, RtpPacketSinkInterface* sink) {
  RtpDemuxerCriteria criteria;
  criteria.ssrcs.insert(ssrc);
  return AddSink(criteria, sink);
}

bool RtpDemuxer::RemoveSink(const RtpPacketSinkInterface* sink) {
  // Every table is swept, whatever the earlier ones held.
  bool erased = EraseSink(&sink_by_mid_, sink);
  // The call sits left of ||, so a true result from an earlier table never skips it.
  erased = EraseSink(&sink_by_ssrc_, sink) || erased;
  erased = EraseSink(&sinks_by_payload_type_, sink) || erased;
  erased = EraseSink(&sink_by_mid_and_rsid_, sink) || erased;
  erased = EraseSink(&sink_by_rsid_, sink) || erased;
  RefreshKnownMids();
  return erased;
}

void RtpDemuxer::RefreshKnownMids() {
  known_mids_.clear();
  for (const auto& entry : sink_by_mid_) known_mids_.insert(entry.first);
  for (const auto& entry : sink_by_mid_and_rsid_) known_mids_.insert(entry.first.first);
}

bool RtpDemuxer::OnRtpPacket(const RtpPacketReceived& packet) {
  RtpPacketSinkInterface* sink = ResolveSink(packet);
  if (sink == nullptr) return false;
  sink->OnRtpPacket(packet);
  return true;
}

// An empty value returns the previously latched string, or null if there is none; a non-empty one
// replaces it. At the cap, a new SSRC is not stored, and the caller's own string is returned,
// which lives only as long as that string. Each table warns only once.
const std::string* RtpDemuxer::Latch(std::map<uint32_t, std::string>* table, uint32_t ssrc,
                                     const std::string& value, bool* warned) {
  auto it = table->find(ssrc);
  if (value.empty()) return it == table->end() ? nullptr : &it->second;
  if (it != table->end()) {
    it->second = value;
    return &it->second;
  }
  if (table->size() >= kMaxSsrcBindings) {
    if (!*warned) {
      *warned = true;
      RTC_LOG(LS_WARNING) << "New SSRC=" << ssrc << " MID/RSID latch ignored; limit of "
                          << kMaxSsrcBindings << " latched SSRCs has been reached.";
    }
    return &value;
  }
  return &table->emplace(ssrc, value).first->second;
}

RtpPacketSinkInterface* RtpDemuxer::ResolveSink(const RtpPacketReceived& packet) {
  std::string packet_mid;
  // MIDs are read only when use_mid_ is set; otherwise the MID stays empty and the MID paths are
  // skipped unless an earlier packet latched a MID for this SSRC.
  if (use_mid_) packet.GetExtension<RtpMid>(&packet_mid);
  std::string packet_rsid;
  // The repaired-stream RSID, when present, takes precedence over the plain RSID.
  if (!packet.GetExtension<RepairedRtpStreamId>(&packet_rsid)) {
    packet.GetExtension<RtpStreamId>(&packet_rsid);
  }

  // A packet naming a MID with no rule is dropped before anything is latched for its SSRC.
  if (!packet_mid.empty() && known_mids_.count(packet_mid) == 0) return nullptr;

  const uint32_t ssrc = packet.Ssrc();
  const std::string* mid = Latch(&mid_by_ssrc_, ssrc, packet_mid, &warned_mid_latch_limit_);
  const std::string* rsid = Latch(&rsid_by_ssrc_, ssrc, packet_rsid, &warned_rsid_latch_limit_);

  // Once a MID is known for the SSRC, there is no fall back to RSID, SSRC or payload type:
  // unmatched means dropped.
  if (mid != nullptr) {
    auto by_mid = sink_by_mid_.find(*mid);
    if (by_mid != sink_by_mid_.end()) {
      BindSsrc(ssrc, by_mid->second);
      return by_mid->second;
    }
    if (rsid != nullptr) {
      auto by_pair = sink_by_mid_and_rsid_.find(std::make_pair(*mid, *rsid));
      if (by_pair != sink_by_mid_and_rsid_.end()) {
        BindSsrc(ssrc, by_pair->second);
        return by_pair->second;
      }
    }
    return nullptr;
  }

  if (rsid != nullptr) {
    auto by_rsid = sink_by_rsid_.find(*rsid);
    if (by_rsid != sink_by_rsid_.end()) {
      BindSsrc(ssrc, by_rsid->second);
      return by_rsid->second;
    }
  }

  // A direct SSRC hit needs no binding because the entry already exists.
  auto by_ssrc = sink_by_ssrc_.find(ssrc);
  if (by_ssrc != sink_by_ssrc_.end()) return by_ssrc->second;

  auto range = sinks_by_payload_type_.equal_range(packet.PayloadType());
  // A payload type routes only when exactly one sink claims it; two sinks for the same type leave
  // the packet unrouted.
  if (range.first != range.second && std::next(range.first) == range.second) {
    BindSsrc(ssrc, range.first->second);
    return range.first->second;
  }
  return nullptr;
}

// Shares sink_by_ssrc_ with explicitly registered SSRCs, so a binding can replace the sink an
// explicit SSRC rule named. A new SSRC past the cap is not bound and logs on every attempt.
void RtpDemuxer::BindSsrc(uint32_t ssrc, RtpPacketSinkInterface* sink) {
  auto it = sink_by_ssrc_.find(ssrc);
  if (it != sink_by_ssrc_.end()) {
    it->second = sink;
    return;
  }
  if (sink_by_ssrc_.size() >= kMaxSsrcBindings) {
    RTC_LOG(LS_WARNING) << "New SSRC=" << ssrc << " sink binding ignored; limit of"
                        << kMaxSsrcBindings << " bindings has been reached.";
    return;
  }
  sink_by_ssrc_.emplace(ssrc, sink);
}

// Reads the MID whatever use_mid_ says, so the log shows every header extension that is present.
std::string RtpDemuxer::DescribePacket(const RtpPacketReceived& packet) {
  rtc::StringBuilder out;
  out << "PT=" << static_cast<int>(packet.PayloadType()) << " SSRC=" << packet.Ssrc();
  std::string value;
  if (packet.GetExtension<RtpMid>(&value)) out << " MID=" << value;
  if (packet.GetExtension<RtpStreamId>(&value)) out << " RSID=" << value;
  if (packet.GetExtension<RepairedRtpStreamId>(&value)) out << " RRSID=" << value;
  return out.Release();
}

}  // namespace vrtc
