// Stateless helpers that read RTP and transport parameters out of a parsed
// session description (sdpengine::parse) and write a few values back.
//
//   nlohmann::json sdp = sdpengine::parse(local_offer);
//   nlohmann::json caps = sfuclient::Sdp::Utils::extractRtpCapabilities(sdp);
//   nlohmann::json dtls = sfuclient::Sdp::Utils::extractDtlsParameters(sdp);
//   nlohmann::json encodings = sfuclient::Sdp::Utils::getRtpEncodings(sdp["media"][0]);
//
// Values of the wrong JSON type raise the JSON library's errors; texts that
// are not numbers raise std::invalid_argument or std::out_of_range.
#ifndef VEXO_NATIVE_DEPS_LIBSFUCLIENT_SRC_SDP_UTILS_H_
#define VEXO_NATIVE_DEPS_LIBSFUCLIENT_SRC_SDP_UTILS_H_

#include <string>

#include "nlohmann/json.hpp"

namespace sfuclient {
namespace Sdp {
namespace Utils {

// Codecs and header extensions of the first audio and first video section.
nlohmann::json extractRtpCapabilities(const nlohmann::json& sdpObject);
// {"role", "fingerprints"} from the active section (first with "iceUfrag" and
// a port other than 0) or the session; {} when there is no fingerprint.
nlohmann::json extractDtlsParameters(const nlohmann::json& sdpObject);
// The active section's "crypto", else the session's, else null.
nlohmann::json extractSrtpParameters(const nlohmann::json& sdpObject);
// The value of the section's first a=ssrc line (its cname line), or "".
std::string getCname(const nlohmann::json& offerMediaObject);
// One encoding per sending SSRC, ascending, with its RTX and FEC companions.
nlohmann::json getRtpEncodings(const nlohmann::json& offerMediaObject);
// Turns "rsfec"/"rqfec"/"flexfec" of each encoding into the "fec" list the
// SFU expects, the kind chosen by the parameters' codecs.
void fillFecEncodings(nlohmann::json& rtpParameters);
// "video/H264" -> "H264" (kind up to 5 characters, name cut to 12).
std::string getCodecName(const nlohmann::json& codec);
// Writes "stereo" into the answer's opus fmtp from the offer's "sprop-stereo".
void applyCodecParameters(const nlohmann::json& offerRtpParameters,
                          nlohmann::json& answerMediaObject);
// Marks the first application section with "qz-sctp" and "optimize-sctp".
void setApplicationSctpOptions(nlohmann::json& sdpObject, bool qzSctp, bool optimizeSctp);
// The SDP engine parser's process-wide line mode (true: grammar mode).
void setParseSdpUseRegex(bool useRegex);

}  // namespace Utils
}  // namespace Sdp
}  // namespace sfuclient

#endif  // VEXO_NATIVE_DEPS_LIBSFUCLIENT_SRC_SDP_UTILS_H_
