/*
 * Line-level helpers shared by the SDP readers. NextSdpLine and NextLineOfType walk the text one
 * line at a time, advancing the position only when a well-formed line is taken. The line readers
 * split a single attribute line into fields with Split, SplitFirst and AttributeValue, convert
 * numbers, and fill model values such as addresses, fingerprints, setup roles, crypto and extmap
 * entries. Every failure goes through ReportError, which logs, records the offending line and
 * reason when an error record is given, and always returns false.
 */
#include "pc/internal/sdp_serializer_lines.h"

#include <ctype.h>
#include <sys/socket.h>

#include "absl/strings/ascii.h"
#include "rtc_base/logging.h"
#include "rtc_base/string_to_number.h"

namespace vrtc {
namespace sdp_internal {
namespace {

// ASCII lower-case letters only; the check does not depend on the locale.
bool IsLowerLetter(char c) {
  return c >= 'a' && c <= 'z';
}

// The line of `text` that starts at `start`, without "\n" or a "\r" before it.
absl::string_view LineAt(absl::string_view text, size_t start) {
  // A start past the end gives an empty view. A start at the end gives an empty line.
  if (start > text.size()) return absl::string_view();
  absl::string_view rest = text.substr(start);
  size_t end = rest.find('\n');
  // With no newline, `end` is npos and the whole rest is the line.
  absl::string_view line = rest.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The text of an "a=" line after "a=".
absl::string_view AfterType(absl::string_view line) {
  // The first two characters are dropped without checking that they are "a=".
  return line.size() >= 2 ? line.substr(2) : absl::string_view();
}

template <typename T>
bool ReadNumber(absl::string_view line, absl::string_view text, T* out, SdpReadError* error) {
  // Parses the whole of `text` as a number of type T. A failure is reported against `line` and
  // quotes the text.
  absl::optional<T> value = rtc::StringToNumber<T>(text);
  if (!value) return ReportLineError(line, "Invalid value: " + std::string(text) + ".", error);
  *out = *value;
  return true;
}

}  // namespace

bool NextSdpLine(absl::string_view text, size_t* pos, std::string* line) {
  // The position is left unchanged on every failure, so the caller can retry with another reader.
  if (*pos > text.size()) return false;
  const size_t newline = text.find('\n', *pos);
  // Only lines ended by '\n' are taken, so a final line without a newline is never returned.
  if (newline == absl::string_view::npos) return false;
  absl::string_view candidate = text.substr(*pos, newline - *pos);
  if (!candidate.empty() && candidate.back() == '\r') candidate.remove_suffix(1);
  // Lines must look like "x=" plus at least one character, with x a lower-case letter. For
  // example, "v=" (size 2) is rejected.
  if (candidate.size() < 3 || !IsLowerLetter(candidate[0]) || candidate[1] != '=') return false;
  // A space right after '=' is allowed only on the s= line. For example, "s= " is accepted, but
  // "v= 0" is rejected.
  if (candidate[0] != 's' && candidate[2] == ' ') return false;
  // A CR inside a line or a NUL would travel into values and break the line
  // structure of anything written from them.
  if (candidate.find_first_of(absl::string_view("\r\0", 2)) != absl::string_view::npos) {
    return false;
  }
  line->assign(candidate.data(), candidate.size());
  *pos = newline + 1;
  return true;
}

bool NextLineOfType(absl::string_view text, size_t* pos, std::string* line, char type) {
  // Peeks at the type letter and '=' before consuming, so a line of another type is left for the
  // next reader.
  if (*pos + 2 > text.size() || text[*pos] != type || text[*pos + 1] != '=') return false;
  return NextSdpLine(text, pos, line);
}

bool LineHasAttribute(absl::string_view line, absl::string_view attribute) {
  // The first two characters are skipped as the type prefix. The name must then end the line or be
  // followed by ':' or ' '. For example, "a=setup:active" matches "setup", but "a=setupx" does
  // not.
  if (line.size() < 2 + attribute.size()) return false;
  if (line.substr(2, attribute.size()) != attribute) return false;
  const size_t end = 2 + attribute.size();
  return end == line.size() || line[end] == ':' || line[end] == ' ';
}

// Empty fields are kept. For example, "a  b" gives "a", "", "b", and empty text gives one empty
// field.
std::vector<std::string> Split(absl::string_view text, char delimiter) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    const size_t next = text.find(delimiter, start);
    if (next == absl::string_view::npos) {
      fields.emplace_back(text.substr(start));
      return fields;
    }
    fields.emplace_back(text.substr(start, next - start));
    start = next + 1;
  }
}

bool SplitFirst(absl::string_view text, char delimiter, std::string* first, std::string* rest) {
  // Returns false when the delimiter is absent, leaving both outputs untouched.
  const size_t at = text.find(delimiter);
  if (at == absl::string_view::npos) return false;
  size_t after = at;
  while (after < text.size() && text[after] == delimiter) ++after;
  first->assign(text.data(), at);
  rest->assign(text.substr(after).data(), text.size() - after);
  return true;
}

bool ReportError(absl::string_view text, size_t line_start, const std::string& description,
                 SdpReadError* error) {
  const absl::string_view line = LineAt(text, line_start);
  // The error record may be null; the failure is logged either way.
  if (error) {
    error->line.assign(line.data(), line.size());
    error->description = description;
  }
  RTC_LOG(LS_ERROR) << "Failed to parse: \"" << line << "\". Reason: " << description;
  return false;
}

bool ReportLineError(absl::string_view line, const std::string& description,
                     SdpReadError* error) {
  // The line is treated as a whole text that starts at offset 0.
  return ReportError(line, 0, description, error);
}

bool ReportExpectLine(absl::string_view text, size_t line_start, const std::string& expected,
                      SdpReadError* error) {
  return ReportError(text, line_start, "Expect line: " + expected, error);
}

bool ReportFieldCount(absl::string_view line, int expected, SdpReadError* error) {
  return ReportLineError(line, "Expects " + std::to_string(expected) + " fields.", error);
}

bool ReportMinFieldCount(absl::string_view line, int expected, SdpReadError* error) {
  return ReportLineError(line, "Expects at least " + std::to_string(expected) + " fields.",
                         error);
}

bool AttributeValue(absl::string_view line, absl::string_view attribute, std::string* value,
                    SdpReadError* error) {
  std::string before, after;
  if (!SplitFirst(line, ':', &before, &after) || before.size() < attribute.size() ||
      absl::string_view(before).substr(before.size() - attribute.size()) != attribute) {
    return ReportLineError(
        line, "Failed to get the value of attribute: " + std::string(attribute), error);
  }
  *value = std::move(after);
  return true;
}

bool ReadInt(absl::string_view line, absl::string_view text, int32_t* out, SdpReadError* error) {
  return ReadNumber(line, text, out, error);
}

bool ReadUint32(absl::string_view line, absl::string_view text, uint32_t* out,
                SdpReadError* error) {
  return ReadNumber(line, text, out, error);
}

bool ReadUint16(absl::string_view line, absl::string_view text, uint16_t* out,
                SdpReadError* error) {
  return ReadNumber(line, text, out, error);
}

bool ReadPayloadType(absl::string_view line, absl::string_view text, int* out,
                     SdpReadError* error) {
  int32_t value = 0;
  if (!ReadInt(line, text, &value, error)) return false;
  // Payload types are limited to 0..127.
  if (value < 0 || value > 127) return false;
  *out = value;
  return true;
}

bool DecimalPrefixIsNonZero(absl::string_view text) {
  // Skips leading whitespace and one sign, then returns true at the first non-zero digit of the
  // leading digit run. For example, "007" gives true, while "0", "-0", "0x1" and "abc" give false.
  size_t i = 0;
  while (i < text.size() && isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  for (; i < text.size() && isdigit(static_cast<unsigned char>(text[i])); ++i) {
    if (text[i] != '0') return true;
  }
  return false;
}

bool ReadConnectionLine(absl::string_view line, rtc::SocketAddress* address,
                        SdpReadError* error) {
  std::string type, rest;
  if (!SplitFirst(line, '=', &type, &rest)) {
    return ReportLineError(line, "Failed to parse the network type.", error);
  }
  std::string network_type, address_part;
  if (!SplitFirst(rest, ' ', &network_type, &address_part)) {
    return ReportLineError(line, "Failed to parse the network type.", error);
  }
  if (network_type != "IN") {
    return ReportLineError(
        line, "Failed to parse the connection data. The network type is not currently supported.",
        error);
  }
  std::string address_type, address_text;
  if (!SplitFirst(address_part, ' ', &address_type, &address_text)) {
    return ReportLineError(line, "Failed to parse the address type.", error);
  }
  // Any '/' in the address part counts as multicast and is refused.
  if (address_text.find('/') != std::string::npos) {
    return ReportLineError(
        line, "Failed to parse the connection data. Multicast is not currently supported.", error);
  }
  address->SetIP(address_text);
  const int family = address->ipaddr().family();
  // The address type must agree with the family of the parsed address. On a mismatch, the address
  // is cleared before failing.
  if ((family == AF_INET && address_type != "IP4") ||
      (family == AF_INET6 && address_type != "IP6")) {
    address->Clear();
    return ReportLineError(
        line, "Failed to parse the connection data. The address type is mismatching.", error);
  }
  return true;
}

bool ReadFingerprintLine(absl::string_view line, std::unique_ptr<rtc::SSLFingerprint>* fingerprint,
                         SdpReadError* error) {
  // The line must start with "a=" and carry the fingerprint attribute.
  if (line.size() < 2 || line.substr(0, 2) != "a=" || !LineHasAttribute(line, "fingerprint")) {
    return ReportExpectLine(line, 0, "a=fingerprint", error);
  }
  std::vector<std::string> fields = Split(AfterType(line), ' ');
  // Exactly two fields are expected: "fingerprint:<algorithm>" and the digest.
  if (fields.size() != 2) return ReportFieldCount(line, 2, error);
  std::string algorithm;
  if (!AttributeValue(fields[0], "fingerprint", &algorithm, error)) return false;
  // The algorithm name is lowered before the fingerprint is built, so "SHA-256" and "sha-256" read
  // the same.
  algorithm = absl::AsciiStrToLower(algorithm);
  std::unique_ptr<rtc::SSLFingerprint> made =
      rtc::SSLFingerprint::CreateFromRfc4572(algorithm, fields[1]);
  if (!made) return ReportLineError(line, "Failed to create fingerprint from the digest.", error);
  *fingerprint = std::move(made);
  return true;
}

bool ReadSetupLine(absl::string_view line, rtcmedia::SetupRole* role, SdpReadError* error) {
  // "a=setup:actpass" gives the two fields "setup" and "actpass". The first field's name is not
  // checked.
  std::vector<std::string> fields = Split(AfterType(line), ':');
  if (fields.size() != 2) return ReportFieldCount(line, 2, error);
  if (!rtcmedia::SetupRoleFromString(fields[1], role)) {
    return ReportLineError(line, "Invalid attribute value.", error);
  }
  return true;
}

bool ReadIceOptionsLine(absl::string_view line, std::vector<std::string>* options,
                        SdpReadError* error) {
  std::string value;
  if (!AttributeValue(line, "ice-options", &value, error)) return false;
  // Each space-separated option is appended to those already in `options`.
  for (std::string& field : Split(value, ' ')) options->push_back(std::move(field));
  return true;
}

bool ReadCryptoLine(absl::string_view line, std::vector<rtcmedia::CryptoAttribute>* cryptos,
                    SdpReadError* error) {
  std::vector<std::string> fields = Split(AfterType(line), ' ');
  // The fields are "crypto:<tag>", suite and key params, with an optional fourth field for session
  // params. Any further fields are ignored.
  if (fields.size() < 3) return ReportMinFieldCount(line, 3, error);
  std::string tag_text;
  if (!AttributeValue(fields[0], "crypto", &tag_text, error)) return false;
  int32_t tag = 0;
  if (!ReadInt(line, tag_text, &tag, error)) return false;
  cryptos->emplace_back(tag, fields[1], fields[2], fields.size() > 3 ? fields[3] : std::string());
  return true;
}

bool ReadExtmapLine(absl::string_view line, RtpExtension* extension, SdpReadError* error) {
  std::vector<std::string> fields = Split(AfterType(line), ' ');
  if (fields.size() < 2) return ReportMinFieldCount(line, 2, error);
  std::string id_text;
  if (!AttributeValue(fields[0], "extmap", &id_text, error)) return false;
  int32_t id = 0;
  // Only the part before '/' is the id. For example, "extmap:3/sendonly" gives id 3.
  if (!ReadInt(line, Split(id_text, '/')[0], &id, error)) return false;
  std::string uri = fields[1];
  bool encrypted = false;
  // The encryption URI is followed by the real URI in the third field. A second encryption URI
  // there is refused.
  if (uri == RtpExtension::kEncryptHeaderExtensionsUri) {
    if (fields.size() < 3) return ReportMinFieldCount(line, 3, error);
    uri = fields[2];
    if (uri == RtpExtension::kEncryptHeaderExtensionsUri) {
      return ReportLineError(line, "Recursive encrypted header.", error);
    }
    encrypted = true;
  }
  *extension = RtpExtension(uri, id, encrypted);
  return true;
}

bool ReadSctpFlagLine(absl::string_view line, bool* flag, SdpReadError* error) {
  std::vector<std::string> fields = Split(AfterType(line), ':');
  // The value is the text after the first ':'. Any later ':'-separated parts are ignored.
  if (fields.size() < 2) return ReportMinFieldCount(line, 2, error);
  *flag = DecimalPrefixIsNonZero(fields[1]);
  return true;
}

bool IsUsableExtensionId(int id, bool allow_mixed) {
  // Ids 1..14 are usable without mixed mode and 1..255 with it. 0 is never usable.
  return id >= 1 && id <= (allow_mixed ? 255 : 14);
}

int CandidatePreference(const rtcmedia::Candidate& candidate) {
  // Ranks "local" as 1, "stun" as 2 and "relay" as 3. Any other type ranks 0.
  if (candidate.type() == "local") return 1;
  if (candidate.type() == "stun") return 2;
  if (candidate.type() == "relay") return 3;
  return 0;
}

}  // namespace sdp_internal
}  // namespace vrtc
