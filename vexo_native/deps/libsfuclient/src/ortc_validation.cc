// Validation of the layer's JSON records, the codec classifiers, the
// capability probes and the codec parameter readers.
//
// A validator checks its record rule by rule, writes the defaults of optional
// members and reports each broken rule with an error line; it goes on after a
// broken rule except where going on would read through the broken member (a
// record that is not an object, a list that is not an array, a text member
// that is not text): there it skips what depends on that member.
#include <ctype.h>

#include <cmath>
#include <string>

#include "rtc_base/regex.h"
#include "vexo_native/deps/libsfuclient/include/logger.h"
#include "vexo_native/deps/libsfuclient/include/ortc.h"
#include "vexo_native/deps/libsfuclient/src/internal/ortc_patterns.h"

// Each file names its own class in log lines; files compiled in one batch
// would otherwise see the previous file's name.
#undef SFU_CLASS
#define SFU_CLASS "ortc"

namespace sfuclient {
namespace ortc {
namespace {

// Server input: matched with the linear-time engine, letter case ignored,
// whole text only. Each pattern is compiled once and shared read-only.
rtc::RegexOptions IgnoreCase() {
  // Letter case is ignored in every pattern below, so "Video/RTX" and "video/rtx" classify alike.
  rtc::RegexOptions options;
  options.case_sensitive = false;
  return options;
}

// FullMatch needs the whole text, and "(.+)" needs at least one character after the slash, so
// "audio/" is rejected. Group 1 keeps the input's own case: "AUDIO/opus" yields the kind "AUDIO".
const rtc::Regex& MimeTypePattern() {
  static const rtc::Regex pattern("^(audio|video)/(.+)", IgnoreCase());
  return pattern;
}
// Accepts only the exact name in any case: "video/rtx" matches, but "video/rtx2" does not.
const rtc::Regex& RtxPattern() {
  static const rtc::Regex pattern("^(audio|video)/rtx$", IgnoreCase());
  return pattern;
}
// With a full match, the missing closing "$" changes nothing: "video/flexfec-03" matches, but
// "video/flexfec-03x" and "video/flexfec" do not.
const rtc::Regex& FlexFecPattern() {
  static const rtc::Regex pattern("^(audio|video)/flexfec-03", IgnoreCase());
  return pattern;
}
const rtc::Regex& RSFecPattern() {
  static const rtc::Regex pattern("^(audio|video)/rs-fec", IgnoreCase());
  return pattern;
}
const rtc::Regex& RQFecPattern() {
  static const rtc::Regex pattern("^(audio|video)/rq-fec", IgnoreCase());
  return pattern;
}
// Unanchored, but matched whole, so "udp" or "TCP" pass and "udp4" fails.
const rtc::Regex& ProtocolPattern() {
  static const rtc::Regex pattern("(udp|tcp)", IgnoreCase());
  return pattern;
}
const rtc::Regex& CandidateTypePattern() {
  static const rtc::Regex pattern("(host|srflx|prflx|relay)", IgnoreCase());
  return pattern;
}
const rtc::Regex& DtlsRolePattern() {
  static const rtc::Regex pattern("(auto|client|server)", IgnoreCase());
  return pattern;
}

// Counts a member whose value is null as present, so a null optional member is reported as invalid
// rather than replaced by its default.
bool Has(const json& object, const char* key) { return object.contains(key); }

template <typename Predicate>
bool MemberIs(const json& object, const char* key, Predicate predicate) {
  // The JSON library's find returns end() on a value that is not an object, so every Is* check
  // below is false for a non-object record instead of throwing.
  const auto it = object.find(key);
  return it != object.end() && predicate(*it);
}

// True for signed and unsigned integers alike, but false for a float such as 48000.0, which is
// reported as a missing integer.
bool IsInteger(const json& object, const char* key) {
  return MemberIs(object, key, [](const json& v) { return v.is_number_integer(); });
}
// A negative number fails this check even though it is an integer.
bool IsUnsigned(const json& object, const char* key) {
  return MemberIs(object, key, [](const json& v) { return v.is_number_unsigned(); });
}
bool IsString(const json& object, const char* key) {
  return MemberIs(object, key, [](const json& v) { return v.is_string(); });
}
bool IsNonEmptyString(const json& object, const char* key) {
  return MemberIs(object, key, [](const json& v) {
    // An empty text fails, so "" gives the "missing" error line rather than an "invalid" one.
    return v.is_string() && !v.get_ref<const std::string&>().empty();
  });
}
bool IsBoolean(const json& object, const char* key) {
  return MemberIs(object, key, [](const json& v) { return v.is_boolean(); });
}
bool IsObject(const json& object, const char* key) {
  return MemberIs(object, key, [](const json& v) { return v.is_object(); });
}
bool IsArray(const json& object, const char* key) {
  return MemberIs(object, key, [](const json& v) { return v.is_array(); });
}

bool MimeTypeMatches(const json& codec, const rtc::Regex& pattern) {
  // Never throws: a non-object, or a missing or non-text mimeType, gives false, so the classifiers
  // can be called on any JSON value.
  if (!codec.is_object()) return false;
  const auto it = codec.find("mimeType");
  if (it == codec.end() || !it->is_string()) return false;
  return pattern.FullMatch(it->get_ref<const std::string&>());
}

// The members both codec forms share, in the order of their checks: mime type,
// kind, payload type, clock rate, channels, parameters, RTCP feedback.
void ValidateCodec(json& codec, bool capability_form, const char* function) {
  if (!codec.is_object()) {
    SFU_TYPE_ERROR_NAMED(function, "codec is not an object");
    return;
  }

  // Stays empty when mimeType is missing or does not match. The capability form then writes
  // "kind": "" and the codec loses its channels.
  std::string kind;
  if (!IsString(codec, "mimeType")) {
    // Not text: never read as text; the kind stays empty.
    SFU_TYPE_ERROR_NAMED(function, "missing codec.mimeType");
  } else if (!internal::MatchMimeType(codec["mimeType"].get<std::string>(), &kind)) {
    SFU_TYPE_ERROR_NAMED(function, "invalid codec.mimeType");
  }

  if (capability_form) {
    // Always written, replacing any kind the caller gave; this is the value the rest of the layer
    // compares with "audio" and "video".
    codec["kind"] = kind;
    // Optional in the capability form: it is checked only when present, and an absent member is
    // left absent.
    if (Has(codec, "preferredPayloadType") && !IsInteger(codec, "preferredPayloadType"))
      SFU_TYPE_ERROR_NAMED(function, "invalid codec.preferredPayloadType");
  } else if (!IsInteger(codec, "payloadType")) {
    SFU_TYPE_ERROR_NAMED(function, "missing codec.payloadType");
  }

  if (!IsInteger(codec, "clockRate")) SFU_TYPE_ERROR_NAMED(function, "missing codec.clockRate");

  if (kind == "audio") {
    // An audio codec whose channels is absent or not an integer (for example the text "2")
    // silently gets 1. This branch writes no error line.
    if (!IsInteger(codec, "channels")) codec["channels"] = 1;
  } else {
    // Any non-audio codec, including one with an empty kind, has channels removed even when the
    // caller gave it.
    codec.erase("channels");
  }

  // A "parameters" that is absent or is not an object is replaced by an empty one without an error
  // line, so the loop below can always walk it.
  if (!IsObject(codec, "parameters")) codec["parameters"] = json::object();
  for (const auto& parameter : codec["parameters"].items()) {
    const json& value = parameter.value();
    // Text, numbers and null are accepted; "apt": true fails both checks and gives two lines,
    // while "apt": "96" passes this one and fails only the apt check.
    if (!value.is_string() && !value.is_number() && !value.is_null())
      SFU_TYPE_ERROR_NAMED(function, "invalid codec parameter");
    if (parameter.key() == "apt" && !value.is_number_integer())
      SFU_TYPE_ERROR_NAMED(function, "invalid codec apt parameter");
  }

  // The same defaulting applies to rtcpFeedback. Entries that are not objects are reported one by
  // one by validateRtcpFeedback but stay in the array.
  if (!IsArray(codec, "rtcpFeedback")) codec["rtcpFeedback"] = json::array();
  for (json& fb : codec["rtcpFeedback"]) validateRtcpFeedback(fb);
}

void RequireInteger(const json& record, const char* key, const char* tail, const char* function) {
  if (!IsInteger(record, key)) SFU_TYPE_ERROR_NAMED(function, tail);
}

void RequireNonEmptyString(const json& record, const char* key, const char* tail,
                           const char* function) {
  if (!IsNonEmptyString(record, key)) SFU_TYPE_ERROR_NAMED(function, tail);
}

// A text member that must be present, non-empty and match `pattern`.
void RequireMatchingString(const json& record, const char* key, const rtc::Regex& pattern,
                           const char* missing_tail, const char* invalid_tail,
                           const char* function) {
  // Emptiness is tested first, so "" gets the missing tail; the pattern is only tried on non-empty
  // text.
  if (!IsNonEmptyString(record, key)) {
    SFU_TYPE_ERROR_NAMED(function, missing_tail);
  } else if (!pattern.FullMatch(record.at(key).get_ref<const std::string&>())) {
    SFU_TYPE_ERROR_NAMED(function, invalid_tail);
  }
}

// The capability probes' own check of "codecs"; false when it cannot be
// walked.
bool ProbeCodecsWalkable(const json& caps, const char* function) {
  // Unlike validateRtpCapabilities, this check does not change caps and treats an absent "codecs"
  // as an error instead of defaulting it.
  if (!caps.is_object()) {
    SFU_TYPE_ERROR_NAMED(function, "caps is not an object");
    return false;
  }
  if (!Has(caps, "codecs")) {
    SFU_TYPE_ERROR_NAMED(function, "caps.codecs is not find");
    return false;
  }
  if (!IsArray(caps, "codecs")) {
    SFU_TYPE_ERROR_NAMED(function, "caps.codecs is not an array");
    return false;
  }
  return true;
}

}  // namespace

namespace internal {

// On failure *kind is left untouched; on success, "video/VP8" writes "video".
bool MatchMimeType(const std::string& mime_type, std::string* kind) {
  rtc::RegexMatch match;
  if (!MimeTypePattern().FullMatch(mime_type, &match)) return false;
  *kind = std::string(match.Group(1));
  return true;
}

// Turns any JSON value into an integer without throwing. Non-numbers give 0, and floats are cut
// toward zero, so 2.9 gives 2 and -2.9 gives -2.
int64_t TruncateNumber(const json& number) {
  if (number.is_number_unsigned()) return static_cast<int64_t>(number.get<uint64_t>());
  if (number.is_number_integer()) return number.get<int64_t>();
  if (!number.is_number_float()) return 0;
  const double value = std::trunc(number.get<double>());
  // The bound 9.2e18 lies inside the int64 range, so the cast below is always defined; NaN,
  // infinities and larger magnitudes give 0.
  if (!std::isfinite(value) || value <= -9.2e18 || value >= 9.2e18) return 0;
  return static_cast<int64_t>(value);
}

}  // namespace internal

void validateRtpCapabilities(json& caps) {
  SFU_TRACE();
  // Returns at once, because every step below indexes caps as an object.
  if (!caps.is_object()) {
    SFU_TYPE_ERROR("caps is not an object");
    return;
  }
  // An absent list gets an empty default. A present list that is not an array gets an error line
  // and is left as given, so the loop below, guarded again by IsArray, skips it.
  if (!Has(caps, "codecs")) {
    caps["codecs"] = json::array();
  } else if (!IsArray(caps, "codecs")) {
    SFU_TYPE_ERROR("caps.codecs is not an array");
  }
  if (IsArray(caps, "codecs")) {
    for (json& codec : caps["codecs"]) validateRtpCodecCapability(codec);
  }
  if (!Has(caps, "headerExtensions")) {
    caps["headerExtensions"] = json::array();
  } else if (!IsArray(caps, "headerExtensions")) {
    SFU_TYPE_ERROR("caps.headerExtensions is not an array");
  }
  if (IsArray(caps, "headerExtensions")) {
    for (json& ext : caps["headerExtensions"]) validateRtpHeaderExtension(ext);
  }
}

void validateRtpCodecCapability(json& codec) {
  SFU_TRACE();
  ValidateCodec(codec, /*capability_form=*/true, __func__);
}

// Each RTCP feedback entry needs a text "type", which may be empty. A "parameter" that is absent
// or not text is replaced by "".
void validateRtcpFeedback(json& fb) {
  SFU_TRACE();
  if (!fb.is_object()) {
    SFU_TYPE_ERROR("fb is not an object");
    return;
  }
  if (!IsString(fb, "type")) SFU_TYPE_ERROR("missing fb.type");
  if (!IsString(fb, "parameter")) fb["parameter"] = "";
}

void validateRtpHeaderExtension(json& ext) {
  SFU_TRACE();
  if (!ext.is_object()) {
    SFU_TYPE_ERROR("ext is not an object");
    return;
  }
  if (!IsString(ext, "kind")) {
    // A kind that is absent or not text becomes "". Given text is compared case-sensitively, so
    // "Audio" is reported.
    ext["kind"] = "";
  } else {
    const std::string& kind = ext["kind"].get_ref<const std::string&>();
    if (!kind.empty() && kind != "audio" && kind != "video") SFU_TYPE_ERROR("invalid ext.kind");
  }
  if (!IsNonEmptyString(ext, "uri")) SFU_TYPE_ERROR("missing ext.uri");
  if (!IsInteger(ext, "preferredId")) SFU_TYPE_ERROR("missing ext.preferredId");
  // Only an absent member gets the default. A present non-boolean, null included, is reported and
  // kept.
  if (!Has(ext, "preferredEncrypt")) {
    ext["preferredEncrypt"] = false;
  } else if (!IsBoolean(ext, "preferredEncrypt")) {
    SFU_TYPE_ERROR("invalid ext.preferredEncrypt");
  }
  if (!Has(ext, "direction")) {
    ext["direction"] = "sendrecv";
  } else if (!IsString(ext, "direction")) {
    // Direction is only type-checked; any text is accepted.
    SFU_TYPE_ERROR("invalid ext.direction");
  }
}

void validateRtpParameters(json& params) {
  SFU_TRACE();
  if (!params.is_object()) {
    SFU_TYPE_ERROR("params is not an object");
    return;
  }
  // mid is optional, but when present it must be non-empty text.
  if (Has(params, "mid") && !IsNonEmptyString(params, "mid"))
    SFU_TYPE_ERROR("params.mid is not a string");

  // codecs has no default here: a missing or non-array list is reported and its entries are not
  // walked.
  if (!IsArray(params, "codecs")) {
    SFU_TYPE_ERROR("missing params.codecs");
  } else {
    for (json& codec : params["codecs"]) validateRtpCodecParameters(codec);
  }

  if (!Has(params, "headerExtensions")) {
    params["headerExtensions"] = json::array();
  } else if (!IsArray(params, "headerExtensions")) {
    SFU_TYPE_ERROR("params.headerExtensions is not an array");
  }
  if (IsArray(params, "headerExtensions")) {
    for (json& ext : params["headerExtensions"]) validateRtpHeaderExtensionParameters(ext);
  }

  if (!Has(params, "encodings")) {
    params["encodings"] = json::array();
  } else if (!IsArray(params, "encodings")) {
    SFU_TYPE_ERROR("params.encodings is not an array");
  }
  if (IsArray(params, "encodings")) {
    for (json& encoding : params["encodings"]) validateRtpEncodingParameters(encoding);
  }

  // The default is written first so the call below always has a member to read. A non-object rtcp
  // such as 5 therefore gives two lines: "params.rtcp is not an object" here, then "rtcp is not an
  // object".
  if (!Has(params, "rtcp")) {
    params["rtcp"] = json::object();
  } else if (!IsObject(params, "rtcp")) {
    SFU_TYPE_ERROR("params.rtcp is not an object");
  }
  validateRtcpParameters(params["rtcp"]);
}

void validateRtpCodecParameters(json& codec) {
  SFU_TRACE();
  ValidateCodec(codec, /*capability_form=*/false, __func__);
}

// Header extension parameters follow a stricter value rule than codec parameters: null is rejected
// here.
void validateRtpHeaderExtensionParameters(json& ext) {
  SFU_TRACE();
  if (!ext.is_object()) {
    SFU_TYPE_ERROR("ext is not an object");
    return;
  }
  if (!IsNonEmptyString(ext, "uri")) SFU_TYPE_ERROR("missing ext.uri");
  if (!IsInteger(ext, "id")) SFU_TYPE_ERROR("missing ext.id");
  if (!Has(ext, "encrypt")) {
    ext["encrypt"] = false;
  } else if (!IsBoolean(ext, "encrypt")) {
    SFU_TYPE_ERROR("invalid ext.encrypt");
  }
  if (!IsObject(ext, "parameters")) ext["parameters"] = json::object();
  for (const auto& parameter : ext["parameters"].items()) {
    const json& value = parameter.value();
    if (!value.is_string() && !value.is_number())
      SFU_TYPE_ERROR("invalid header extension parameter");
  }
}

// ssrc, rid and scalabilityMode are optional and checked only when present. rtx, if present, must
// be an object holding an integer ssrc.
void validateRtpEncodingParameters(json& encoding) {
  SFU_TRACE();
  if (!encoding.is_object()) {
    SFU_TYPE_ERROR("encoding is not an object");
    return;
  }
  if (Has(encoding, "ssrc") && !IsInteger(encoding, "ssrc"))
    SFU_TYPE_ERROR("invalid encoding.ssrc");
  if (Has(encoding, "rid") && !IsNonEmptyString(encoding, "rid"))
    SFU_TYPE_ERROR("invalid encoding.rid");
  if (Has(encoding, "rtx")) {
    if (!IsObject(encoding, "rtx")) {
      SFU_TYPE_ERROR("invalid encoding.rtx");
    } else if (!IsInteger(encoding["rtx"], "ssrc")) {
      SFU_TYPE_ERROR("missing encoding.rtx.ssrc");
    }
  }
  // A dtx that is absent or not a boolean is replaced by false without an error line.
  if (!IsBoolean(encoding, "dtx")) encoding["dtx"] = false;
  if (Has(encoding, "scalabilityMode") && !IsNonEmptyString(encoding, "scalabilityMode"))
    SFU_TYPE_ERROR("invalid encoding.scalabilityMode");
}

void validateRtcpParameters(json& rtcp) {
  SFU_TRACE();
  if (!rtcp.is_object()) {
    SFU_TYPE_ERROR("rtcp is not an object");
    return;
  }
  // cname is optional and may be empty text. A reducedSize that is absent or not a boolean becomes
  // true.
  if (Has(rtcp, "cname") && !IsString(rtcp, "cname")) SFU_TYPE_ERROR("invalid rtcp.cname");
  if (!IsBoolean(rtcp, "reducedSize")) rtcp["reducedSize"] = true;
}

void validateSctpCapabilities(json& caps) {
  SFU_TRACE();
  if (!caps.is_object()) {
    SFU_TYPE_ERROR("caps is not an object");
    return;
  }
  // Stops here, because numStreams is needed to go on and has no default.
  if (!IsObject(caps, "numStreams")) {
    SFU_TYPE_ERROR("missing caps.numStreams");
    return;
  }
  validateNumSctpStreams(caps["numStreams"]);
}

void validateNumSctpStreams(json& numStreams) {
  SFU_TRACE();
  if (!numStreams.is_object()) {
    SFU_TYPE_ERROR("numStreams is not an object");
    return;
  }
  // OS and MIS are both required, and each missing one gets its own line.
  RequireInteger(numStreams, "OS", "missing numStreams.OS", __func__);
  RequireInteger(numStreams, "MIS", "missing numStreams.MIS", __func__);
}

void validateSctpParameters(json& params) {
  SFU_TRACE();
  if (!params.is_object()) {
    SFU_TYPE_ERROR("params is not an object");
    return;
  }
  // Each of the four members is required and checked on its own, so a record missing all four gets
  // four lines.
  RequireInteger(params, "port", "missing params.port", __func__);
  RequireInteger(params, "OS", "missing params.OS", __func__);
  RequireInteger(params, "MIS", "missing params.MIS", __func__);
  RequireInteger(params, "maxMessageSize", "missing params.maxMessageSize", __func__);
}

void validateSctpStreamParameters(json& params) {
  SFU_TRACE();
  if (!params.is_object()) {
    SFU_TYPE_ERROR("params is not an object");
    return;
  }
  RequireInteger(params, "streamId", "missing params.streamId", __func__);

  const bool ordered_given = IsBoolean(params, "ordered");
  if (!ordered_given) params["ordered"] = true;

  // Has, not IsInteger: a non-integer limit such as "3" still counts as given for the rules below,
  // then is replaced by 0 on the next lines.
  const bool lifetime_given = Has(params, "maxPacketLifeTime");
  const bool retransmits_given = Has(params, "maxRetransmits");
  if (!IsInteger(params, "maxPacketLifeTime")) params["maxPacketLifeTime"] = 0u;
  if (!IsInteger(params, "maxRetransmits")) params["maxRetransmits"] = 0u;

  if (lifetime_given && retransmits_given)
    SFU_TYPE_ERROR("cannot provide both maxPacketLifeTime and maxRetransmits");

  // {streamId: 1, maxRetransmits: 3} leaves ordered false and maxPacketLifeTime 0. {ordered: true,
  // maxPacketLifeTime: 100} gives the ordered error line.
  if (lifetime_given || retransmits_given) {
    if (!ordered_given) {
      params["ordered"] = false;
    } else if (params["ordered"].get<bool>()) {
      SFU_TYPE_ERROR("cannot be ordered with maxPacketLifeTime or maxRetransmits");
    }
  }

  // Each of these that is absent or not text becomes "".
  for (const char* key : {"priority", "label", "protocol"}) {
    if (!IsString(params, key)) params[key] = "";
  }
}

void validateIceParameters(json& params) {
  SFU_TRACE();
  if (!params.is_object()) {
    SFU_TYPE_ERROR("params is not an object");
    return;
  }
  // Both strings must be non-empty. An iceLite that is absent or not a boolean becomes false.
  RequireNonEmptyString(params, "usernameFragment", "missing params.usernameFragment", __func__);
  RequireNonEmptyString(params, "password", "missing params.password", __func__);
  if (!IsBoolean(params, "iceLite")) params["iceLite"] = false;
}

void validateIceCandidates(json& params) {
  SFU_TRACE();
  if (!params.is_array()) {
    SFU_TYPE_ERROR("params is not an array");
    return;
  }
  // An empty array passes with no error line.
  for (json& candidate : params) validateIceCandidate(candidate);
}

void validateIceCandidate(json& params) {
  SFU_TRACE();
  if (!params.is_object()) {
    SFU_TYPE_ERROR("params is not an object");
    return;
  }
  RequireNonEmptyString(params, "foundation", "missing params.foundation", __func__);
  // priority and port must be non-negative integers; -1 fails.
  if (!IsUnsigned(params, "priority")) SFU_TYPE_ERROR("missing params.priority");
  RequireNonEmptyString(params, "ip", "missing params.ip", __func__);
  RequireMatchingString(params, "protocol", ProtocolPattern(), "missing params.protocol",
                        "invalid params.protocol", __func__);
  if (!IsUnsigned(params, "port")) SFU_TYPE_ERROR("missing params.port");
  RequireMatchingString(params, "type", CandidateTypePattern(), "missing params.type",
                        "invalid params.type", __func__);
}

void validateDtlsParameters(json& params) {
  SFU_TRACE();
  if (!params.is_object()) {
    SFU_TYPE_ERROR("params is not an object");
    return;
  }
  RequireMatchingString(params, "role", DtlsRolePattern(), "missing params.role",
                        "invalid params.role", __func__);
  // Stops after this line, because the fingerprints cannot be walked; an empty array is reported
  // the same way as an absent one.
  if (!IsArray(params, "fingerprints") || params["fingerprints"].empty()) {
    SFU_TYPE_ERROR("missing params.fingerprints");
    return;
  }
  for (json& fingerprint : params["fingerprints"]) validateDtlsFingerprint(fingerprint);
}

void validateDtlsFingerprint(json& params) {
  SFU_TRACE();
  if (!params.is_object()) {
    SFU_TYPE_ERROR("params is not an object");
    return;
  }
  RequireNonEmptyString(params, "algorithm", "missing params.algorithm", __func__);
  RequireNonEmptyString(params, "value", "missing params.value", __func__);
}

void validateProducerCodecOptions(json& params) {
  SFU_TRACE();
  if (!params.is_object()) {
    SFU_TYPE_ERROR("params is not an object");
    return;
  }
  // Each rule pairs a key with a type test. Captureless lambdas convert to the function pointers
  // stored here, and the table is built once.
  struct Rule {
    const char* key;
    bool (*accepts)(const json&);
    const char* tail;
  };
  static const Rule kRules[] = {
      {"opusStereo", [](const json& v) { return v.is_boolean(); }, "invalid params.opusStereo"},
      {"opusFec", [](const json& v) { return v.is_boolean(); }, "invalid params.opusFec"},
      {"opusDtx", [](const json& v) { return v.is_boolean(); }, "invalid params.opusDtx"},
      {"opusMaxPlaybackRate", [](const json& v) { return v.is_number_unsigned(); },
       "invalid params.opusMaxPlaybackRate"},
      {"opusMaxAverageBitrate", [](const json& v) { return v.is_number_unsigned(); },
       "invalid params.opusMaxAverageBitrate"},
      {"opusPtime", [](const json& v) { return v.is_number_integer(); },
       "invalid params.opusPtime"},
      {"videoVrtcStartBitrate", [](const json& v) { return v.is_number_integer(); },
       "invalid params.videoVrtcStartBitrate"},
      {"videoVrtcMaxBitrate", [](const json& v) { return v.is_number_integer(); },
       "invalid params.videoVrtcMaxBitrate"},
      {"videoVrtcMinBitrate", [](const json& v) { return v.is_number_integer(); },
       "invalid params.videoVrtcMinBitrate"},
  };
  for (const Rule& rule : kRules) {
    const auto it = params.find(rule.key);
    // Only keys that are present are checked. Absent options are neither reported nor defaulted.
    if (it != params.end() && !rule.accepts(*it)) SFU_TYPE_ERROR(rule.tail);
  }
}

bool isRtxCodec(const json& codec) {
  SFU_TRACE();
  // The four classifiers differ only in their pattern and accept any JSON value.
  return MimeTypeMatches(codec, RtxPattern());
}

bool isFlexFecCodec(const json& codec) {
  SFU_TRACE();
  return MimeTypeMatches(codec, FlexFecPattern());
}

bool isRSFecCodec(const json& codec) {
  SFU_TRACE();
  return MimeTypeMatches(codec, RSFecPattern());
}

bool isRQFecCodec(const json& codec) {
  SFU_TRACE();
  return MimeTypeMatches(codec, RQFecPattern());
}

// Kind comes from getMimeTypeKind, which compares with case. So "AUDIO/RTX" passes isRtxCodec but
// yields kind "AUDIO", and is not counted.
bool RtpCapabilitiesIsSupportAudioRtx(const json& caps) {
  SFU_TRACE();
  if (!ProbeCodecsWalkable(caps, __func__)) return false;
  for (const json& codec : caps.at("codecs")) {
    if (getMimeTypeKind(codec) == "audio" && isRtxCodec(codec)) return true;
  }
  return false;
}

// Only RS-FEC counts as audio FEC here; FlexFEC and RQ-FEC audio codecs give false.
bool RtpCapabilitiesIsSupportAudioFec(const json& caps) {
  SFU_TRACE();
  if (!ProbeCodecsWalkable(caps, __func__)) return false;
  for (const json& codec : caps.at("codecs")) {
    if (getMimeTypeKind(codec) == "audio" && isRSFecCodec(codec)) return true;
  }
  return false;
}

uint32_t RtpCapabilitiesGetVideoFecType(const json& caps) {
  SFU_TRACE();
  if (!ProbeCodecsWalkable(caps, __func__)) return 0;
  // One bit per scheme found among video codecs. video/flexfec-03 plus video/rq-fec gives 1 | 4 =
  // 5, and no FEC at all gives 0.
  uint32_t bits = 0;
  for (const json& codec : caps.at("codecs")) {
    if (getMimeTypeKind(codec) != "video") continue;
    if (isFlexFecCodec(codec)) {
      bits |= 1u;
    } else if (isRSFecCodec(codec)) {
      bits |= 2u;
    } else if (isRQFecCodec(codec)) {
      bits |= 4u;
    }
  }
  return bits;
}

namespace {

// The codec's parameter `key`, or nullptr when the codec has no such
// parameter (a "parameters" that is not an object has none).
const json* FindParameter(const json& codec, const char* key) {
  if (!codec.is_object()) return nullptr;
  const auto parameters = codec.find("parameters");
  if (parameters == codec.end() || !parameters->is_object()) return nullptr;
  const auto it = parameters->find(key);
  return it == parameters->end() ? nullptr : &*it;
}

uint8_t ReadSmallInteger(const json& codec, const char* key) {
  const json* value = FindParameter(codec, key);
  // Text and floats give 0, so "packetization-mode": "1" reads as 0. Larger integers keep their
  // low eight bits: 257 gives 1.
  if (value == nullptr || !value->is_number_integer()) return 0;
  return static_cast<uint8_t>(internal::TruncateNumber(*value));
}

std::string ReadText(const json& codec, const char* key, const char* absent) {
  const json* value = FindParameter(codec, key);
  // An absent parameter gives the caller's default: "" for profile-level-id and "0" for
  // profile-id.
  if (value == nullptr) return absent;
  if (value->is_number()) {
    // Numbers are written in decimal after truncation, so 42 gives "42" and 3.7 gives "3".
    return std::to_string(static_cast<int32_t>(internal::TruncateNumber(*value)));
  }
  // Text as it is; any other kind raises the JSON library's type error.
  return value->get<std::string>();
}

}  // namespace

uint8_t getH264PacketizationMode(const json& codec) {
  SFU_TRACE();
  return ReadSmallInteger(codec, "packetization-mode");
}

uint8_t getH264LevelAssimetryAllowed(const json& codec) {
  SFU_TRACE();
  return ReadSmallInteger(codec, "level-asymmetry-allowed");
}

std::string getH264ProfileLevelId(const json& codec) {
  SFU_TRACE();
  return ReadText(codec, "profile-level-id", "");
}

std::string getVP9ProfileId(const json& codec) {
  SFU_TRACE();
  return ReadText(codec, "profile-id", "0");
}

std::string getMimeTypeKind(const json& codec) {
  // Never throws: anything without a text mimeType gives "".
  if (!codec.is_object()) return std::string();
  const auto it = codec.find("mimeType");
  if (it == codec.end() || !it->is_string()) return std::string();
  // What a "%5s" scan takes: blanks skipped, then at most five non-blank
  // characters (a C string: the text ends at a NUL byte).
  const char* text = it->get_ref<const std::string&>().c_str();
  while (*text != '\0' && isspace(static_cast<unsigned char>(*text))) ++text;
  std::string kind;
  while (*text != '\0' && !isspace(static_cast<unsigned char>(*text)) && kind.size() < 5) {
    kind += *text++;
  }
  // "video/VP8" gives "video", "  audio/opus" gives "audio", and "application/x" gives "appli".
  // The slash is never checked.
  return kind;
}

}  // namespace ortc
}  // namespace sfuclient
