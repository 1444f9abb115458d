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

// A host name stays a host name; an IP is written as its text.
std::string AddressText(const rtc::SocketAddress& address) {
  return address.IsUnresolvedIP() ? address.hostname() : address.ipaddr().ToString();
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
                    AddressText(address) +
                    " " + std::to_string(address.port()) + " typ " + type + " ";
  if (!c.related_address().IsNil()) {
    out += "raddr " + AddressText(c.related_address()) + " rport " +
           std::to_string(c.related_address().port()) + " ";
  }
  // A TCP candidate read without a type has none; an empty "tcptype" field
  // would make the line unreadable.
  if (c.protocol() == "tcp" && !c.tcptype().empty()) out += "tcptype " + c.tcptype() + " ";
  out += "generation " + std::to_string(c.generation());
  if (include_ufrag && !c.username().empty()) out += " ufrag " + c.username();
  if (c.network_id() > 0) out += " network-id " + std::to_string(c.network_id());
  if (c.network_cost() > 0) out += " network-cost " + std::to_string(c.network_cost());
  return out;
}

}  // namespace vrtc
