// The peer connection's SDP serializer: reads the text of an offer or answer
// into a JSEP session description (its session description model and the
// ICE candidates the text carries), writes that model back as SDP text, and
// reads single "candidate:" lines as they are trickled.
//
//   vrtc::JsepSessionDescription remote(vrtc::SdpType::kOffer);
//   vrtc::SdpReadError error;
//   if (!vrtc::SdpToSessionDescription(sdp_text, &remote, &error)) {
//     RTC_LOG(LS_WARNING) << error.line << ": " << error.description;
//   }
//   std::string text = vrtc::SessionDescriptionToSdp(remote);  // "v=0\r\n..."
//
// Reading is a pure function of its input and may run on any thread; on
// failure the JSEP description is left as it was. Every line written ends in
// "\r\n", and the writer writes only lines its reader takes.
//
// What a peer's text can make a read cost grows linearly with its size: a
// description above 1 MiB is refused, a codec keeps at most 32 feedback
// entries, and the session-level lists every section receives a copy of keep
// at most 64 ICE options, 64 crypto lines and 255 header extensions (what is
// left out is logged).
// A line holding a CR or NUL of its own (besides the CR of its CRLF ending) is
// an invalid line, where a plain line split would accept it: such bytes would
// travel into values and break the lines written from them.
#ifndef PC_SDP_SERIALIZER_H_
#define PC_SDP_SERIALIZER_H_

#include <string>

#include "api/candidate.h"
#include "api/jsep.h"
#include "api/jsep_ice_candidate.h"

namespace vrtc {

class JsepSessionDescription;

// The whole SDP text; empty when `jdesc` holds no session description.
std::string SessionDescriptionToSdp(const JsepSessionDescription& jdesc);

// Reads `sdp` into `jdesc` (session description, session id and version,
// and the candidates of every section). False with `error` (when given)
// holding the first failure; `jdesc` is then untouched.
bool SdpToSessionDescription(const std::string& sdp, JsepSessionDescription* jdesc,
                             SdpReadError* error);

// Reads one candidate line ("candidate:..." or "a=candidate:...\r\n") into
// `candidate`, which keeps its media-section id and index.
bool SdpToCandidate(const std::string& sdp, JsepIceCandidate* candidate, SdpReadError* error);

// As above, into a bare candidate whose transport name becomes
// `transport_name`.
bool SdpToCandidate(const std::string& transport_name, const std::string& sdp,
                    rtcmedia::Candidate* candidate, SdpReadError* error);

// The "candidate:..." text of a candidate object (no "a=", no line ending);
// empty for a candidate type SDP cannot name.
std::string CandidateToSdp(const IceCandidateInterface& candidate);

}  // namespace vrtc

#endif  // PC_SDP_SERIALIZER_H_
