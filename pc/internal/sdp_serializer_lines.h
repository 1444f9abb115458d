// Line-level pieces of the SDP serializer shared by the session reader, the
// media-section reader, the candidate reader and the writer: line framing,
// attribute matching, field splitting, number reading, the failure
// reporter and the readers of single attribute lines.
//
//   size_t pos = 0;
//   std::string line;
//   while (sdp_internal::NextSdpLine(text, &pos, &line)) { ... }
//
// Not part of the serializer's interface; tests use it directly.
#ifndef PC_INTERNAL_SDP_SERIALIZER_LINES_H_
#define PC_INTERNAL_SDP_SERIALIZER_LINES_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/string_view.h"
#include "api/candidate.h"
#include "api/jsep.h"
#include "api/rtp_parameters.h"
#include "p2p/base/transport_description.h"
#include "rtc_base/socket_address.h"
#include "rtc_base/ssl_fingerprint.h"

namespace vrtc {
namespace sdp_internal {

// The line from `*pos` up to the next "\n" (a "\r" before it dropped);
// moves `*pos` past the "\n". False, with `*pos` unchanged, when no "\n"
// follows or the line is not "<lower-case letter>=<non-blank>..." (a blank
// is allowed right after "s="), or holds a CR or NUL of its own.
bool NextSdpLine(absl::string_view text, size_t* pos, std::string* line);
// NextSdpLine, only when the text at `*pos` starts with `type` and "=".
bool NextLineOfType(absl::string_view text, size_t* pos, std::string* line, char type);
// The line (from its third character) names `attribute`, followed by the end
// of the line, ":" or a blank.
bool LineHasAttribute(absl::string_view line, absl::string_view attribute);

// Fields between single `delimiter`s; empty fields are kept.
std::vector<std::string> Split(absl::string_view text, char delimiter);
// Splits at the first `delimiter`, skipping a run of further ones; false
// when there is none.
bool SplitFirst(absl::string_view text, char delimiter, std::string* first, std::string* rest);

// Stores `description` and the line of `text` starting at `line_start` in
// `error` (when given), logs the failure, and returns false.
bool ReportError(absl::string_view text, size_t line_start, const std::string& description,
                 SdpReadError* error);
// ReportError of a single line.
bool ReportLineError(absl::string_view line, const std::string& description,
                     SdpReadError* error);
// "Expect line: <type>=<text>".
bool ReportExpectLine(absl::string_view text, size_t line_start, const std::string& expected,
                      SdpReadError* error);
// "Expects <n> fields." / "Expects at least <n> fields."
bool ReportFieldCount(absl::string_view line, int expected, SdpReadError* error);
bool ReportMinFieldCount(absl::string_view line, int expected, SdpReadError* error);

// The value after the first ":" (a run of ":" counts as one), when the part
// before it ends with `attribute`; otherwise "Failed to get the value of
// attribute: <attribute>".
bool AttributeValue(absl::string_view line, absl::string_view attribute, std::string* value,
                    SdpReadError* error);

// Whole decimal text into the type; "Invalid value: <text>." otherwise.
bool ReadInt(absl::string_view line, absl::string_view text, int32_t* out, SdpReadError* error);
bool ReadUint32(absl::string_view line, absl::string_view text, uint32_t* out,
                SdpReadError* error);
bool ReadUint16(absl::string_view line, absl::string_view text, uint16_t* out,
                SdpReadError* error);
// A payload type 0 to 127; outside that range it fails without text.
bool ReadPayloadType(absl::string_view line, absl::string_view text, int* out,
                     SdpReadError* error);
// Leading blanks and a sign allowed, digits up to the first other character;
// true when the number is not zero. Never overflows.
bool DecimalPrefixIsNonZero(absl::string_view text);

// Readers of single attribute lines ("a=...") and the connection line.
bool ReadConnectionLine(absl::string_view line, rtc::SocketAddress* address,
                        SdpReadError* error);
bool ReadFingerprintLine(absl::string_view line, std::unique_ptr<rtc::SSLFingerprint>* fingerprint,
                         SdpReadError* error);
bool ReadSetupLine(absl::string_view line, rtcmedia::SetupRole* role, SdpReadError* error);
bool ReadIceOptionsLine(absl::string_view line, std::vector<std::string>* options,
                        SdpReadError* error);
bool ReadCryptoLine(absl::string_view line, std::vector<rtcmedia::CryptoAttribute>* cryptos,
                    SdpReadError* error);
bool ReadExtmapLine(absl::string_view line, RtpExtension* extension, SdpReadError* error);
bool ReadSctpFlagLine(absl::string_view line, bool* flag, SdpReadError* error);

// Whether a header-extension id may be used: 1 to 14, or 1 to 255 when
// one- and two-byte headers may be mixed.
bool IsUsableExtensionId(int id, bool allow_mixed);

// One candidate line; `raw` for a candidate on its own, false inside a media
// section. `candidate` is changed only on success.
bool ReadCandidateLine(absl::string_view text, rtcmedia::Candidate* candidate,
                       SdpReadError* error, bool raw);
// Appends "a=candidate:...\r\n" per candidate that SDP can name.
void WriteCandidateLines(const std::vector<rtcmedia::Candidate>& candidates, bool include_ufrag,
                         std::string* out);

// The payload type of a codec entry that stands for every payload type
// ("*" on the wire).
constexpr int kWildcardPayloadType = -1;

// The rank the session description and the writer give a candidate type when
// choosing the default address: host 1, server-reflexive 2, relay 3, other 0.
int CandidatePreference(const rtcmedia::Candidate& candidate);

}  // namespace sdp_internal
}  // namespace vrtc

#endif  // PC_INTERNAL_SDP_SERIALIZER_LINES_H_
