// The SDP text of one ICE candidate ("candidate:..." without "a=" and line
// ending), as trickled to the peer and written into media sections.
//
//   std::string line = vrtc::CandidateToSdp(candidate);
//   // "candidate:1 1 udp 2122260223 192.0.2.1 54321 typ host generation 0 ufrag Ab12"
//   if (line.empty()) ...;  // a candidate type SDP cannot name
#ifndef API_CANDIDATE_SDP_H_
#define API_CANDIDATE_SDP_H_

#include <string>

#include "api/candidate.h"

namespace vrtc {

// Empty for a candidate whose type is not local, stun, relay or prflx. The
// password is never written; the user fragment is, when set.
std::string CandidateToSdp(const rtcmedia::Candidate& candidate);

// As above; the user fragment only when `include_ufrag` is set (a media
// section carries it once in "a=ice-ufrag" instead).
std::string CandidateToSdp(const rtcmedia::Candidate& candidate, bool include_ufrag);

}  // namespace vrtc

#endif  // API_CANDIDATE_SDP_H_
