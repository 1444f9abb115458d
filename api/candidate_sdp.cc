#include "api/candidate_sdp.h"

namespace vrtc {
namespace {

// Candidate types as the candidate names them and as SDP does.
const char* SdpTypeName(const std::string& type) {
  static const struct {
    const char* candidate;
    const char* sdp;
  } kTypes[] = {{"local", "host"}, {"stun", "srflx"}, {"relay", "relay"}, {"prflx", "prflx"}};
  for (const auto& t : kTypes) {
    if (type == t.candidate) return t.sdp;
  }
  return nullptr;
}

}  // namespace

std::string CandidateToSdp(const rtcmedia::Candidate& candidate) {
  return CandidateToSdp(candidate, /*include_ufrag=*/true);
}

std::string CandidateToSdp(const rtcmedia::Candidate& c, bool include_ufrag) {
  const char* type = SdpTypeName(c.type());
  if (!type) return std::string();
  const rtc::SocketAddress& address = c.address();
  std::string out = "candidate:" + c.foundation() + " " + std::to_string(c.component()) + " " +
                    c.protocol() + " " + std::to_string(c.priority()) + " " +
                    (address.IsUnresolvedIP() ? address.hostname() : address.ipaddr().ToString()) +
                    " " + std::to_string(address.port()) + " typ " + type + " ";
  if (!c.related_address().IsNil()) {
    out += "raddr " + c.related_address().ipaddr().ToString() + " rport " +
           std::to_string(c.related_address().port()) + " ";
  }
  if (c.protocol() == "tcp") out += "tcptype " + c.tcptype() + " ";
  out += "generation " + std::to_string(c.generation());
  if (include_ufrag && !c.username().empty()) out += " ufrag " + c.username();
  if (c.network_id() > 0) out += " network-id " + std::to_string(c.network_id());
  if (c.network_cost() > 0) out += " network-cost " + std::to_string(c.network_cost());
  return out;
}

}  // namespace vrtc
