// Reading and writing the "candidate" attribute, inside a media section and
// on its own as a trickled candidate.
#include <algorithm>

#include "absl/strings/match.h"
#include "api/candidate_sdp.h"
#include "pc/internal/sdp_serializer_lines.h"
#include "pc/sdp_serializer.h"

namespace vrtc {
namespace sdp_internal {
namespace {

// Network-cost values above this are clamped to it, so "network-cost 5000" is stored as 999.
constexpr int kMaxNetworkCost = 999;

// Candidate types as SDP names them and as the candidate does.
const char* CandidateTypeFromSdp(absl::string_view name) {
  // The SDP token is mapped to the name the candidate stores, so "host" becomes "local" and
  // "srflx" becomes "stun"; any other token, "local" included, yields null and the line is
  // rejected.
  if (name == "host") return "local";
  if (name == "srflx") return "stun";
  if (name == "relay") return "relay";
  if (name == "prflx") return "prflx";
  return nullptr;
}

// The canonical name of a transport a candidate line may carry; "tls" is
// a known protocol but cannot be signalled.
const char* CandidateProtocol(absl::string_view name) {
  // Matching ignores case but returns the lower-case entry, so "TCP" is stored as "tcp"; "tls",
  // "sctp" and anything else yield null.
  static const char* const kAccepted[] = {"udp", "tcp", "ssltcp"};
  for (const char* accepted : kAccepted) {
    if (absl::EqualsIgnoreCase(name, accepted)) return accepted;
  }
  return nullptr;
}

bool HasLineBreakOrNul(absl::string_view text) {
  // The view gets an explicit length of 3 so the NUL is part of the search set; a view built from
  // the bare literal would stop at it.
  return text.find_first_of(absl::string_view("\r\n\0", 3)) != absl::string_view::npos;
}

// The value is read as a signed 32-bit integer first, so "-1" and "70000" parse and then fail the
// 0 to 65535 check with "Invalid port number."
bool ReadPort(absl::string_view line, absl::string_view text, int* port, SdpReadError* error) {
  int32_t value = 0;
  if (!ReadInt(line, text, &value, error)) return false;
  if (value < 0 || value > 65535) return ReportLineError(line, "Invalid port number.", error);
  *port = value;
  return true;
}

}  // namespace

// The result is built in a local candidate and copied out only after every check passes, so a
// failed read leaves *candidate unchanged; raw only picks the wording of the expected-line error.
bool ReadCandidateLine(absl::string_view text, rtcmedia::Candidate* candidate,
                       SdpReadError* error, bool raw) {
  size_t pos = 0;
  std::string line_storage;
  absl::string_view line = text;
  // When NextSdpLine frames the text as a line, the framed copy is parsed; otherwise the whole
  // text is, so a trailing line ending stays in the last field and fails later, as "typ host\r\n"
  // does as an unknown type.
  if (NextSdpLine(text, &pos, &line_storage)) {
    line = line_storage;
    // Only "\n"s may follow the one line.
    if (text.find_first_not_of('\n', pos) != absl::string_view::npos) {
      return ReportLineError(line, "Expect one line only", error);
    }
  }
  absl::string_view body = line;
  if (body.substr(0, 2) == "a=") body.remove_prefix(2);

  std::string name, value;
  if (!SplitFirst(body, ':', &name, &value) || name != "candidate") {
    return ReportLineError(line,
                           raw ? "Expect line: candidate:<candidate-str>"
                               : "Expect line: a=candidate",
                           error);
  }
  std::vector<std::string> fields = Split(value, ' ');
  // The minimum is foundation, component, transport, priority, address, port, the literal "typ"
  // and the type; a misspelt "typ" is also reported as too few fields.
  if (fields.size() < 8 || fields[6] != "typ") return ReportMinFieldCount(line, 8, error);

  const std::string& foundation = fields[0];
  int32_t component = 0;
  uint32_t priority = 0;
  int port = 0;
  // The first failing number sets the error; a priority of 4294967296 overflows uint32 and fails
  // here.
  if (!ReadInt(line, fields[1], &component, error) ||
      !ReadUint32(line, fields[3], &priority, error) || !ReadPort(line, fields[5], &port, error)) {
    return false;
  }
  rtc::SocketAddress address(fields[4], port);

  const char* protocol = CandidateProtocol(fields[2]);
  if (!protocol) return ReportLineError(line, "Unsupported transport type.", error);
  const char* type = CandidateTypeFromSdp(fields[7]);
  if (!type) return ReportLineError(line, "Unsupported candidate type.", error);

  // at indexes the next unread field; raddr, rport and tcptype are recognised only in that order
  // right after the type, and one found later falls into the key-value loop, which ignores it.
  size_t at = 8;
  rtc::SocketAddress related;
  if (fields.size() >= 10 && fields[at] == "raddr") {
    related.SetIP(fields[at + 1]);
    at += 2;
  }
  // rport without raddr is accepted and sets only the port, leaving the related IP nil.
  if (fields.size() >= at + 2 && fields[at] == "rport") {
    int related_port = 0;
    if (!ReadPort(line, fields[at + 1], &related_port, error)) return false;
    related.SetPort(related_port);
    at += 2;
  }
  std::string tcptype;
  if (fields.size() >= at + 2 && fields[at] == "tcptype") {
    tcptype = fields[at + 1];
    // The value is checked before the transport, so an unknown value on a UDP line reports the
    // value; only "tcp" may then carry a tcptype.
    if (tcptype != "active" && tcptype != "passive" && tcptype != "so") {
      return ReportLineError(line, "Invalid TCP candidate type.", error);
    }
    if (std::string(protocol) != "tcp") {
      return ReportLineError(line, "Invalid non-TCP candidate", error);
    }
    at += 2;
  }

  uint32_t generation = 0;
  std::string username, password;
  uint16_t network_id = 0;
  uint16_t network_cost = 0;
  // Unknown keys such as "future x" are skipped, and a trailing token with no value is dropped.
  for (; at + 1 < fields.size(); at += 2) {
    const std::string& key = fields[at];
    const std::string& item = fields[at + 1];
    if (key == "generation") {
      if (!ReadUint32(line, item, &generation, error)) return false;
    } else if (key == "ufrag") {
      username = item;
    } else if (key == "pwd") {
      password = item;
    } else if (key == "network-id") {
      if (!ReadUint16(line, item, &network_id, error)) return false;
    } else if (key == "network-cost") {
      if (!ReadUint16(line, item, &network_cost, error)) return false;
      network_cost = std::min<uint16_t>(network_cost, kMaxNetworkCost);
    }
  }

  // Text fields end up in written lines; line breaks and NULs may not.
  const std::string* const texts[] = {&foundation, &fields[4], &username, &password};
  for (const std::string* text : texts) {
    if (HasLineBreakOrNul(*text)) return ReportLineError(line, "Invalid value: " + *text + ".", error);
  }
  // The related address is checked only at field 8, the only place it is accepted above.
  if (fields.size() >= 10 && fields[8] == "raddr" && HasLineBreakOrNul(fields[9])) {
    return ReportLineError(line, "Invalid value: " + fields[9] + ".", error);
  }

  rtcmedia::Candidate read(component, protocol, address, priority, username, password, type,
                           generation, foundation, network_id, network_cost);
  read.set_related_address(related);
  read.set_tcptype(tcptype);
  *candidate = read;
  return true;
}

void WriteCandidateLines(const std::vector<rtcmedia::Candidate>& candidates, bool include_ufrag,
                         std::string* out) {
  for (const rtcmedia::Candidate& candidate : candidates) {
    const std::string text = CandidateToSdp(candidate, include_ufrag);
    // An empty result, as for an unknown candidate type, skips the candidate rather than writing a
    // bare "a=" line.
    if (text.empty()) continue;
    // A line break inside a field would start a line of its own.
    if (text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) continue;
    *out += "a=" + text + "\r\n";
  }
}

}  // namespace sdp_internal

bool SdpToCandidate(const std::string& sdp, JsepIceCandidate* candidate, SdpReadError* error) {
  if (!candidate) return false;
  rtcmedia::Candidate read;
  if (!sdp_internal::ReadCandidateLine(sdp, &read, error, /*raw=*/true)) return false;
  candidate->SetCandidate(read);
  return true;
}

bool SdpToCandidate(const std::string& transport_name, const std::string& sdp,
                    rtcmedia::Candidate* candidate, SdpReadError* error) {
  if (!candidate) return false;
  rtcmedia::Candidate read;
  // The transport name is set on the local copy after parsing, so the caller's candidate is
  // untouched on failure.
  if (!sdp_internal::ReadCandidateLine(sdp, &read, error, /*raw=*/true)) return false;
  read.set_transport_name(transport_name);
  *candidate = read;
  return true;
}

std::string CandidateToSdp(const IceCandidateInterface& candidate) {
  return vrtc::CandidateToSdp(candidate.candidate());
}

}  // namespace vrtc
