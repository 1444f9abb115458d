/*
 * Keeps the SSRCs of one media stream and the groups that tie them together, each group tagged by
 * a semantics string. Groups are matched by exact semantics and skipped when they hold no SSRCs.
 * GenerateSsrcs draws primaries from a generator and adds a SIM group when there is more than one
 * layer. It then pairs each primary with a fresh secondary per requested kind, as a two-element
 * group with the primary first. GetSecondarySsrc, GetPrimarySsrcs and GetFidSsrcs read those
 * groups back. ToString produces capped text, and the validity checks test ids, cname and rids
 * before they are written out.
 */
#include "media/base/stream_params.h"

#include <algorithm>

#include "absl/strings/ascii.h"
#include "rtc_base/unique_id_generator.h"

namespace rtcmedia {

// These are the strings that has_semantics compares against exactly, case included.
const char kSimSsrcGroupSemantics[] = "SIM";
const char kFidSsrcGroupSemantics[] = "FID";
const char kFecFrSsrcGroupSemantics[] = "FEC-FR";
const char kFecRsSsrcGroupSemantics[] = "FEC-RS";
const char kFecRqSsrcGroupSemantics[] = "FEC-RQ";

namespace {

// These are caps on ToString output: one for the whole text and a lower one for each group's text.
constexpr size_t kMaxText = 2047;
constexpr size_t kMaxGroupText = 1023;

// For example, {1, 2, 3} becomes "1,2,3" and an empty vector becomes "".
std::string JoinSsrcs(const std::vector<uint32_t>& ssrcs) {
  std::string out;
  for (size_t i = 0; i < ssrcs.size(); ++i) {
    if (i) out += ",";
    out += std::to_string(ssrcs[i]);
  }
  return out;
}

bool IsTokenChar(unsigned char c) {
  // token-char: %x21 / %x23-27 / %x2A-2B / %x2D-2E / %x30-39 / %x41-5A /
  // %x5E-7E
  return c == 0x21 || (c >= 0x23 && c <= 0x27) || c == 0x2A || c == 0x2B || c == 0x2D ||
         c == 0x2E || (c >= 0x30 && c <= 0x39) || (c >= 0x41 && c <= 0x5A) ||
         (c >= 0x5E && c <= 0x7E);
}

}  // namespace

bool SsrcGroup::has_semantics(const std::string& s) const {
  // A group with no SSRCs never matches, even when its semantics string is equal.
  return semantics == s && !ssrcs.empty();
}

StreamParams::StreamParams() = default;
StreamParams::StreamParams(const StreamParams&) = default;
StreamParams::StreamParams(StreamParams&&) = default;
StreamParams& StreamParams::operator=(const StreamParams&) = default;
StreamParams& StreamParams::operator=(StreamParams&&) = default;
StreamParams::~StreamParams() = default;

bool StreamParams::operator==(const StreamParams& o) const {
  return groupid == o.groupid && id == o.id && ssrcs == o.ssrcs && ssrc_groups == o.ssrc_groups &&
         cname == o.cname && is_need_sync == o.is_need_sync && stream_ids == o.stream_ids &&
         rids == o.rids;
}

// This is a linear scan of ssrcs.
bool StreamParams::has_ssrc(uint32_t ssrc) const {
  return std::find(ssrcs.begin(), ssrcs.end(), ssrc) != ssrcs.end();
}

// Returns the first matching group, or null; the pointer lives inside ssrc_groups, so it becomes
// invalid once that vector grows.
const SsrcGroup* StreamParams::get_ssrc_group(const std::string& semantics) const {
  for (const SsrcGroup& group : ssrc_groups) {
    if (group.has_semantics(semantics)) return &group;
  }
  return nullptr;
}

bool StreamParams::AddSecondarySsrc(const std::string& semantics,
                                    uint32_t primary,
                                    uint32_t secondary) {
  // Returns false without changing anything when the primary is not already among ssrcs.
  if (!has_ssrc(primary)) return false;
  // The secondary is appended after the existing SSRCs, and the pair is recorded as a new group
  // with the primary first.
  ssrcs.push_back(secondary);
  ssrc_groups.emplace_back(semantics, std::vector<uint32_t>{primary, secondary});
  return true;
}

bool StreamParams::GetSecondarySsrc(const std::string& semantics,
                                    uint32_t primary,
                                    uint32_t* secondary) const {
  for (const SsrcGroup& group : ssrc_groups) {
    // Only two-element-or-longer groups whose first SSRC is the primary count; the first such
    // group wins and its second SSRC is returned.
    if (group.has_semantics(semantics) && group.ssrcs.size() >= 2 && group.ssrcs[0] == primary) {
      *secondary = group.ssrcs[1];
      return true;
    }
  }
  return false;
}

// Appends to `out` without clearing it.
void StreamParams::GetPrimarySsrcs(std::vector<uint32_t>* out) const {
  const SsrcGroup* sim = get_ssrc_group(kSimSsrcGroupSemantics);
  if (sim) {
    out->insert(out->end(), sim->ssrcs.begin(), sim->ssrcs.end());
  } else {
    // Without a non-empty SIM group, only the value of first_ssrc() is added.
    out->push_back(first_ssrc());
  }
}

void StreamParams::GetFidSsrcs(const std::vector<uint32_t>& primary_ssrcs,
                               std::vector<uint32_t>* fid) const {
  for (uint32_t primary : primary_ssrcs) {
    uint32_t secondary = 0;
    // Primaries without a FID pair are skipped, so `fid` can end up shorter than `primary_ssrcs`.
    if (GetFidSsrc(primary, &secondary)) fid->push_back(secondary);
  }
}

void StreamParams::GenerateSsrcs(int num_layers,
                                 bool generate_fid,
                                 bool generate_fec_fr,
                                 bool generate_fec_rs,
                                 bool generate_fec_rq,
                                 rtc::UniqueRandomIdGenerator* ssrc_generator) {
  // For example, with 3 layers and only FID wanted: ssrcs becomes p1, p2, p3, f1, f2, f3, with one
  // SIM group {p1, p2, p3} and FID groups {p1, f1}, {p2, f2} and {p3, f3}.
  std::vector<uint32_t> primaries;
  for (int i = 0; i < num_layers; ++i) {
    primaries.push_back(ssrc_generator->GenerateId());
    add_ssrc(primaries.back());
  }
  // A single layer gets no SIM group; zero or negative layers add nothing at all, and no
  // secondaries follow.
  if (num_layers > 1) ssrc_groups.emplace_back(kSimSsrcGroupSemantics, primaries);
  const struct {
    bool wanted;
    const char* semantics;
  } kKinds[] = {{generate_fid, kFidSsrcGroupSemantics},
                {generate_fec_fr, kFecFrSsrcGroupSemantics},
                {generate_fec_rs, kFecRsSsrcGroupSemantics},
                {generate_fec_rq, kFecRqSsrcGroupSemantics}};
  // The table order fixes the order of the secondaries in ssrcs: all FID first, then FEC-FR,
  // FEC-RS, FEC-RQ.
  for (const auto& kind : kKinds) {
    if (!kind.wanted) continue;
    for (uint32_t primary : primaries) {
      // AddSecondarySsrc succeeds here because each primary was added just above.
      AddSecondarySsrc(kind.semantics, primary, ssrc_generator->GenerateId());
    }
  }
}

std::string StreamParams::ToString() const {
  std::string out = "{";
  if (!groupid.empty()) out += "groupid:" + groupid + ";";
  if (!id.empty()) out += "id:" + id + ";";
  out += "ssrcs:[" + JoinSsrcs(ssrcs) + "];ssrc_groups:";
  for (size_t i = 0; i < ssrc_groups.size(); ++i) {
    if (i) out += ",";
    std::string group =
        "{semantics:" + ssrc_groups[i].semantics + ";ssrcs:[" + JoinSsrcs(ssrc_groups[i].ssrcs) +
        "]}";
    // Each group's text is cut at 1023 characters, which can drop its closing bracket and brace.
    out += group.substr(0, kMaxGroupText);
  }
  out += ";";
  if (!cname.empty()) out += "cname:" + cname + ";";
  out += "stream_ids:";
  for (size_t i = 0; i < stream_ids.size(); ++i) {
    if (i) out += ",";
    out += stream_ids[i];
  }
  out += ";";
  if (!rids.empty()) {
    out += "rids:[";
    for (size_t i = 0; i < rids.size(); ++i) {
      if (i) out += ",";
      out += rids[i].rid;
    }
    out += "];";
  }
  out += "}";
  // The whole text is cut at 2047 characters, which can drop the final brace.
  return out.substr(0, kMaxText);
}

// The id must be 1 to 64 token characters.
bool IsSdpTokenId(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return IsTokenChar(static_cast<unsigned char>(c)); });
}

bool IsSdpCname(const std::string& cname) {
  if (cname.empty() || cname.size() > 255) return false;
  // The explicit length of 4 keeps the NUL byte in the set; a plain literal would end at it and
  // the set would be empty.
  return cname.find_first_of(std::string("\0\r\n ", 4)) == std::string::npos;
}

// The rid must be 1 to 16 ASCII letters or digits.
bool IsLegalRidName(const std::string& rid) {
  if (rid.empty() || rid.size() > 16) return false;
  return std::all_of(rid.begin(), rid.end(),
                     [](char c) { return absl::ascii_isalnum(static_cast<unsigned char>(c)); });
}

bool HasWritableIds(const StreamParams& stream) {
  // An empty id, stream id or cname is allowed; only a non-empty one is checked.
  auto ok = [](const std::string& id) { return id.empty() || IsSdpTokenId(id); };
  if (!ok(stream.id) || !(stream.cname.empty() || IsSdpCname(stream.cname))) return false;
  for (const std::string& s : stream.stream_ids) {
    if (!ok(s)) return false;
  }
  for (const RidDescription& rid : stream.rids) {
    // Rids get no such exemption: an empty rid fails IsLegalRidName, so the whole stream is
    // rejected.
    if (!IsLegalRidName(rid.rid)) return false;
  }
  return true;
}

}  // namespace rtcmedia
