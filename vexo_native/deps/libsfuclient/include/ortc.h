// RTP capability and parameter negotiation of the SFU client layer: pure
// functions over the JSON records exchanged with the media server.
//
// - Validators complete a record in place with its defaults and report each
//   broken rule with an error line (only with a layer log handler installed);
//   they never throw.
// - Codec classifiers and capability probes tell RTX and the three FEC
//   schemes apart and what the router offers.
// - getExtendedRtpCapabilities matches local and router capabilities; the
//   receive capabilities, the can-send / can-receive checks and the sending
//   RTP parameters are derived from its result.
// - Codec parameter readers read H.264 / VP9 format parameters and the kind of
//   a mime type, with fixed defaults.
//
//   nlohmann::json native = ...;   // from the local SDP offer
//   nlohmann::json router = ...;   // from the media server
//   nlohmann::json extended = sfuclient::ortc::getExtendedRtpCapabilities(native, router);
//   nlohmann::json recv = sfuclient::ortc::getRecvRtpCapabilities(extended);
//   if (sfuclient::ortc::canSend("video", extended)) {
//     nlohmann::json sending =
//         sfuclient::ortc::getSendingRtpParameters("video", extended, "video/H264");
//   }
//
// Malformed input that the computation would have to read through (a codec
// without a payload type, a list that is not an array) is declined: the entry
// is left out, or the whole call gives its empty result, with an error line
// in the RTC log. Exceptions that may leave these functions:
// sfuclient::SfuClientTypeError (capabilities that are not an object or whose
// lists are not arrays, in getExtendedRtpCapabilities) and the JSON library's
// type error (the text readers on a parameter that is neither text nor a
// number).
#ifndef VEXO_NATIVE_DEPS_LIBSFUCLIENT_INCLUDE_ORTC_H_
#define VEXO_NATIVE_DEPS_LIBSFUCLIENT_INCLUDE_ORTC_H_

#include <stdint.h>

#include <string>

#include "nlohmann/json.hpp"

namespace sfuclient {
namespace ortc {

using json = nlohmann::json;

// Validators.
void validateRtpCapabilities(json& caps);
void validateRtpCodecCapability(json& codec);
void validateRtcpFeedback(json& fb);
void validateRtpHeaderExtension(json& ext);
void validateRtpParameters(json& params);
void validateRtpCodecParameters(json& codec);
void validateRtpHeaderExtensionParameters(json& ext);
void validateRtpEncodingParameters(json& encoding);
void validateRtcpParameters(json& rtcp);
void validateSctpCapabilities(json& caps);
void validateNumSctpStreams(json& numStreams);
void validateSctpParameters(json& params);
void validateSctpStreamParameters(json& params);
void validateIceParameters(json& params);
void validateIceCandidates(json& params);
void validateIceCandidate(json& params);
void validateDtlsParameters(json& params);
void validateDtlsFingerprint(json& params);
void validateProducerCodecOptions(json& params);

// Codec classifiers: the whole "mimeType" against "audio/" or "video/" and
// the codec name, letter case ignored ("rtx" exactly; the FEC names as given).
// False when the codec has no text "mimeType".
bool isRtxCodec(const json& codec);
bool isFlexFecCodec(const json& codec);
bool isRSFecCodec(const json& codec);
bool isRQFecCodec(const json& codec);

// Capability probes over validated RTP capabilities.
bool RtpCapabilitiesIsSupportAudioRtx(const json& caps);
bool RtpCapabilitiesIsSupportAudioFec(const json& caps);
// Bit 0 FlexFEC, bit 1 RS-FEC, bit 2 RQ-FEC among the video codecs.
uint32_t RtpCapabilitiesGetVideoFecType(const json& caps);

// Extended RTP capabilities. Both arguments are validated (completed) in
// place, and a matched local H.264 codec's "profile-level-id" may be
// rewritten to the answer's.
json getExtendedRtpCapabilities(json& localCaps, json& remoteCaps);

// What this client can receive: every extended codec with the router's
// payload types, each followed by its RTX / FEC companions.
json getRecvRtpCapabilities(const json& extendedRtpCapabilities);
bool canSend(const std::string& kind, const json& extendedRtpCapabilities);
// Validates `rtpParameters` in place; true when its first codec's payload
// type is a negotiated router payload type.
bool canReceive(json& rtpParameters, const json& extendedRtpCapabilities);

// Sending RTP parameters of one kind: local payload types, and the local
// (getSendingRtpParameters) or router (getSendingRemoteRtpParameters) codec
// parameters. A non-empty `preferredMimeType` that the extended capabilities
// offer for the kind keeps only that codec and its companions.
json getSendingRtpParameters(const std::string& kind, const json& extendedRtpCapabilities,
                             const std::string& preferredMimeType);
json getSendingRemoteRtpParameters(const std::string& kind, const json& extendedRtpCapabilities,
                                   const std::string& preferredMimeType);
bool hasCodec(const std::string& kind, const json& extendedRtpCapabilities,
              const std::string& mimeType);

// Codec parameter readers. A missing or non-object "parameters" counts as
// empty.
uint8_t getH264PacketizationMode(const json& codec);
uint8_t getH264LevelAssimetryAllowed(const json& codec);
// A number is given as its decimal text (truncated to a 32-bit integer); a
// value that is neither text nor a number raises the JSON type error.
std::string getH264ProfileLevelId(const json& codec);
std::string getVP9ProfileId(const json& codec);
// The first run of at most five non-blank characters of "mimeType" before a
// slash ("audio" for "audio/opus"); empty when there is no text "mimeType".
std::string getMimeTypeKind(const json& codec);

}  // namespace ortc
}  // namespace sfuclient

#endif  // VEXO_NATIVE_DEPS_LIBSFUCLIENT_INCLUDE_ORTC_H_
