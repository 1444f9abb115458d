// Extended RTP capabilities, receive capabilities, the can-send and
// can-receive checks and the sending RTP parameters.
//
// These functions read the records that the validators completed. An entry
// that lacks a member the computation needs (a codec without an integer
// payload type, a header extension without its id, an extended codec that
// misses a companion member) is left out with an error line in the RTC log:
// going on would read a missing member or hand an unusable entry onward.
#include <map>
#include <string>
#include <utility>

#include "api/rtp_parameters.h"
#include "media/base/h264_profile_level_id.h"
#include "vexo_native/deps/libsfuclient/include/errors.h"
#include "vexo_native/deps/libsfuclient/include/logger.h"
#include "vexo_native/deps/libsfuclient/include/ortc.h"
#include "vexo_native/deps/libsfuclient/src/internal/ortc_patterns.h"

// Each file names its own class in log lines; files compiled in one batch
// would otherwise see the previous file's name.
#undef SFU_CLASS
// Log lines from this file read "ortc::<function>()".
#define SFU_CLASS "ortc"

namespace sfuclient {
namespace ortc {
namespace {

// Requires a JSON integer, signed or unsigned. A floating value such as 96.0 fails, and so does an
// absent key.
bool IsIntegerMember(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_number_integer();
}

bool IsStringMember(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string();
}

// The key must be present. Only its value may be null.
bool IsIntegerOrNullMember(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && (it->is_number_integer() || it->is_null());
}

// Throws if the key is absent or not text, so callers check the member with IsStringMember or a
// usability check first.
const std::string& Text(const json& object, const char* key) {
  return object.at(key).get_ref<const std::string&>();
}

// An RTCP feedback list whose every entry has text "type" and "parameter".
bool IsFeedbackList(const json& list) {
  // An empty array passes, while null or an absent list does not.
  if (!list.is_array()) return false;
  for (const json& fb : list) {
    if (!fb.is_object() || !IsStringMember(fb, "type") || !IsStringMember(fb, "parameter"))
      return false;
  }
  return true;
}

// A codec capability the matching can read through: text mime type of the
// expected form, integer payload type and clock rate, parameters whose values
// are text, numbers or null (an integer "apt"), a clean feedback list.
bool IsUsableCodecCapability(const json& codec) {
  if (!codec.is_object() || !IsStringMember(codec, "mimeType") ||
      !IsStringMember(codec, "kind") || !IsIntegerMember(codec, "preferredPayloadType") ||
      !IsIntegerMember(codec, "clockRate")) {
    return false;
  }
  std::string kind;
  // Only the form of the mime type is checked here; the captured kind is not compared with the
  // "kind" member.
  if (!internal::MatchMimeType(Text(codec, "mimeType"), &kind)) return false;
  const auto channels = codec.find("channels");
  if (channels != codec.end() && !channels->is_number_integer()) return false;
  const auto parameters = codec.find("parameters");
  if (parameters == codec.end() || !parameters->is_object()) return false;
  for (const auto& parameter : parameters->items()) {
    const json& value = parameter.value();
    if (!value.is_string() && !value.is_number() && !value.is_null()) return false;
    // "apt" must be an integer, since AptEquals compares it with a payload type.
    if (parameter.key() == "apt" && !value.is_number_integer()) return false;
  }
  // An absent "rtcpFeedback" yields null, which is not an array, so a codec without the list is
  // unusable.
  return IsFeedbackList(codec.value("rtcpFeedback", json()));
}

bool IsUsableHeaderExtension(const json& ext) {
  if (!ext.is_object() || !IsStringMember(ext, "kind") || !IsIntegerMember(ext, "preferredId"))
    return false;
  const auto uri = ext.find("uri");
  // An empty uri is refused, since matching on uri would pair unrelated extensions.
  if (uri == ext.end() || !uri->is_string() || uri->get_ref<const std::string&>().empty())
    return false;
  const auto encrypt = ext.find("preferredEncrypt");
  return encrypt != ext.end() && encrypt->is_boolean();
}

// The companion's "apt" parameter equals `payload_type`; a companion without
// one names no codec.
bool AptEquals(const json& companion, const json& payload_type) {
  const auto parameters = companion.find("parameters");
  if (parameters == companion.end() || !parameters->is_object()) return false;
  const auto apt = parameters->find("apt");
  // nlohmann compares numbers by value across signed and unsigned integers, so an apt of 96
  // matches a payload type of 96 in either form.
  return apt != parameters->end() && apt->is_number_integer() && *apt == payload_type;
}

// Lower-cases ASCII letters only.
std::string AsciiLower(std::string text) {
  for (char& c : text) {
    // Bytes outside A-Z are left as they are, so mime comparison is case-insensitive only for
    // ASCII.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A profile parameter the text readers can read: absent, text or a number.
bool ReadableProfileParameter(const json& codec, const char* key) {
  // at() does not throw here because every caller passes codecs that IsUsableCodecCapability
  // accepted, which requires a "parameters" object.
  const json& parameters = codec.at("parameters");
  const auto it = parameters.find(key);
  return it == parameters.end() || it->is_string() || it->is_number();
}

// Compares mime type (ignoring ASCII case), clock rate and channels; "video/H264" and "video/h264"
// match. For H264 it may rewrite aCodec's profile-level-id to the answer's value, which is why
// aCodec is not const.
bool matchCodecs(json& aCodec, const json& bCodec) {
  SFU_TRACE();
  const std::string aMimeType = AsciiLower(Text(aCodec, "mimeType"));
  const std::string bMimeType = AsciiLower(Text(bCodec, "mimeType"));
  if (aMimeType != bMimeType) return false;
  if (aCodec.at("clockRate") != bCodec.at("clockRate")) return false;
  const bool aHasChannels = aCodec.contains("channels");
  const bool bHasChannels = bCodec.contains("channels");
  // Channels must be present on both codecs or on neither. When present, the values must be equal.
  if (aHasChannels != bHasChannels) return false;
  if (aHasChannels && aCodec.at("channels") != bCodec.at("channels")) return false;

  if (aMimeType == "video/h264") {
    if (!ReadableProfileParameter(aCodec, "profile-level-id") ||
        !ReadableProfileParameter(bCodec, "profile-level-id")) {
      // Logs a refusal and reports no match instead of throwing, so the remaining local codecs are
      // still tried.
      SFU_REFUSE_TYPE_ERROR("invalid codec parameter");
      return false;
    }
    const uint8_t aPacketizationMode = getH264PacketizationMode(aCodec);
    const uint8_t bPacketizationMode = getH264PacketizationMode(bCodec);
    // Differing packetization modes never match, whatever the profiles are.
    if (aPacketizationMode != bPacketizationMode) return false;

    // The H264 helpers read text values, so each number is turned into its decimal text first.
    const auto parameterMap = [](const json& codec, uint8_t packetizationMode) {
      vrtc::H264CodecParameterMap map;
      map["level-asymmetry-allowed"] = std::to_string(getH264LevelAssimetryAllowed(codec));
      map["packetization-mode"] = std::to_string(packetizationMode);
      map["profile-level-id"] = getH264ProfileLevelId(codec);
      return map;
    };
    const vrtc::H264CodecParameterMap aParameters = parameterMap(aCodec, aPacketizationMode);
    const vrtc::H264CodecParameterMap bParameters = parameterMap(bCodec, bPacketizationMode);
    if (!vrtc::H264IsSameProfile(aParameters, bParameters)) return false;

    vrtc::H264CodecParameterMap answer;
    // The answer's profile-level-id is written back into aCodec, the local capability. If the
    // answer holds none, the parameter is erased, so later matches against this local codec see
    // the changed value.
    vrtc::H264GenerateProfileLevelIdForAnswer(aParameters, bParameters, &answer);
    const auto profileLevelId = answer.find("profile-level-id");
    if (profileLevelId != answer.end()) {
      aCodec["parameters"]["profile-level-id"] = profileLevelId->second;
    } else {
      aCodec["parameters"].erase("profile-level-id");
    }
    return true;
  }

  if (aMimeType == "video/vp9") {
    if (!ReadableProfileParameter(aCodec, "profile-id") ||
        !ReadableProfileParameter(bCodec, "profile-id")) {
      SFU_REFUSE_TYPE_ERROR("invalid codec parameter");
      return false;
    }
    // VP9 codecs match only with equal profile ids. Codecs other than H264 and VP9 match on mime
    // type, clock rate and channels alone.
    if (getVP9ProfileId(aCodec) != getVP9ProfileId(bCodec)) return false;
  }
  return true;
}

// Keeps, in codecA's order, each of codecA's entries that codecB also lists with the same type and
// parameter, pushing codecB's copy. A duplicate in codecA is kept twice, while the break stops
// duplicates in codecB from adding more.
json reduceRtcpFeedback(const json& codecA, const json& codecB) {
  SFU_TRACE();
  json reduced = json::array();
  for (const json& aFb : codecA.at("rtcpFeedback")) {
    for (const json& bFb : codecB.at("rtcpFeedback")) {
      if (aFb.at("type") == bFb.at("type") && aFb.at("parameter") == bFb.at("parameter")) {
        reduced.push_back(bFb);
        break;
      }
    }
  }
  return reduced;
}

// Matches on kind and uri only; the preferred ids may differ, and the extended record keeps both.
bool matchHeaderExtensions(const json& aExt, const json& bExt) {
  SFU_TRACE();
  return aExt.at("kind") == bExt.at("kind") && aExt.at("uri") == bExt.at("uri");
}

// The list `key` of capabilities, which must be an array once validated.
const json& CapabilityList(const json& caps, const char* key, const char* tail) {
  // Throws SfuClientTypeError after logging, whereas ExtendedList logs and returns an empty list.
  if (!caps.is_object()) {
    SFU_REFUSE_TYPE_ERROR_NAMED("getExtendedRtpCapabilities", "caps is not an object");
    throw SfuClientTypeError("caps is not an object");
  }
  const auto it = caps.find(key);
  if (it == caps.end() || !it->is_array()) {
    SFU_REFUSE_TYPE_ERROR_NAMED("getExtendedRtpCapabilities", tail);
    throw SfuClientTypeError(tail);
  }
  return *it;
}

// The first codec of `codecs` that `accepts`, or nullptr.
template <typename Predicate>
const json* FirstCodec(const json& codecs, Predicate accepts) {
  for (const json& codec : codecs) {
    // Unusable entries are passed over without a log line.
    if (IsUsableCodecCapability(codec) && accepts(codec)) return &codec;
  }
  return nullptr;
}

// Pairs one companion of `extended`: a local companion first, then the router
// companion naming the extended codec's router payload type.
template <typename LocalPredicate, typename IsCompanion>
void PairCompanion(json& extended, const json& localCodecs, const json& remoteCodecs,
                   LocalPredicate local_accepts, IsCompanion is_companion,
                   const char* localMember, const char* remoteMember) {
  const json* local = FirstCodec(localCodecs, [&](const json& codec) {
    return is_companion(codec) && local_accepts(codec);
  });
  // Both members are written together or not at all. If the local or the router companion is
  // missing, both stay null.
  if (local == nullptr) return;
  const json& remotePayloadType = extended.at("remotePayloadType");
  const json* remote = FirstCodec(remoteCodecs, [&](const json& codec) {
    // The router companion must name, through its apt, the router payload type of this extended
    // codec.
    return is_companion(codec) && AptEquals(codec, remotePayloadType);
  });
  if (remote == nullptr) return;
  extended[localMember] = local->at("preferredPayloadType");
  extended[remoteMember] = remote->at("preferredPayloadType");
}

// Turns the router's direction into the client's. For example, a router "recvonly" means the
// client sends, giving "sendonly". Anything else gives nullptr.
const char* ExtendedDirection(const json& routerExt) {
  const auto it = routerExt.find("direction");
  if (it == routerExt.end() || !it->is_string()) return nullptr;
  const std::string& direction = it->get_ref<const std::string&>();
  if (direction == "sendrecv") return "sendrecv";
  if (direction == "recvonly") return "sendonly";
  if (direction == "sendonly") return "recvonly";
  if (direction == "inactive") return "inactive";
  return nullptr;
}

// The eight companion members, in local/remote pairs. Each is set to null on every new extended
// codec and filled by PairCompanion.
constexpr const char* kCompanionMembers[] = {
    "localRtxPayloadType",    "remoteRtxPayloadType",    "localFlexFecPayloadType",
    "remoteFlexFecPayloadType", "localRSFecPayloadType", "remoteRSFecPayloadType",
    "localRQFecPayloadType",  "remoteRQFecPayloadType",
};

// An extended codec with every member the derived records read.
bool IsUsableExtendedCodec(const json& codec) {
  if (!codec.is_object() || !IsStringMember(codec, "kind") ||
      !IsStringMember(codec, "mimeType") || !IsIntegerMember(codec, "clockRate") ||
      !IsIntegerMember(codec, "localPayloadType") ||
      !IsIntegerMember(codec, "remotePayloadType")) {
    return false;
  }
  for (const char* member : kCompanionMembers) {
    if (!IsIntegerOrNullMember(codec, member)) return false;
  }
  const auto channels = codec.find("channels");
  if (channels != codec.end() && !channels->is_number_integer()) return false;
  // Both parameter objects are required, because the sending side picks one and the receiving side
  // reads the local one.
  for (const char* member : {"localParameters", "remoteParameters"}) {
    const auto it = codec.find(member);
    if (it == codec.end() || !it->is_object()) return false;
  }
  const auto feedback = codec.find("rtcpFeedback");
  return feedback != codec.end() && IsFeedbackList(*feedback);
}

// An extended header extension with the members the derived records read;
// its "direction" is checked by the caller (unknown directions are skipped
// without a word).
bool IsUsableExtendedHeaderExtension(const json& ext) {
  if (!ext.is_object() || !IsStringMember(ext, "kind") || !IsIntegerMember(ext, "sendId") ||
      !IsIntegerMember(ext, "recvId"))
    return false;
  const auto uri = ext.find("uri");
  if (uri == ext.end() || !uri->is_string()) return false;
  const auto encrypt = ext.find("encrypt");
  return encrypt != ext.end() && encrypt->is_boolean();
}

// The list `key` of the extended capabilities, or an empty list (with the
// refusal line) when it cannot be walked.
const json& ExtendedList(const json& extended, const char* key, const char* function) {
  // A static empty array, returned by reference, lets callers' loops run zero times instead of
  // failing.
  static const json kEmpty = json::array();
  if (!extended.is_object()) {
    SFU_REFUSE_TYPE_ERROR_NAMED(function, "extendedRtpCapabilities is not an object");
    return kEmpty;
  }
  const auto it = extended.find(key);
  if (it == extended.end() || !it->is_array()) {
    // Only "codecs" and "headerExtensions" are passed as keys, so the first letter picks the
    // message.
    SFU_REFUSE_TYPE_ERROR_NAMED(function, key[0] == 'c'
                                              ? "extendedRtpCapabilities.codecs is not an array"
                                              : "extendedRtpCapabilities.headerExtensions is not "
                                                "an array");
    return kEmpty;
  }
  return *it;
}

// The apt parameter of a companion: the media codec's payload type as an
// unsigned 8-bit number.
json AptOf(const json& payloadType) {
  // Truncates, then keeps the low 8 bits: 101 stays 101, while 300 becomes 44.
  return json::object(
      {{"apt", static_cast<uint8_t>(internal::TruncateNumber(payloadType))}});
}

// Builds a companion codec record: the mime type is the extended kind plus the suffix ("video" +
// "/rtx" gives "video/rtx"). It takes the media codec's clock rate, an apt naming the media codec,
// and empty feedback.
json CompanionEntry(const json& extended, const char* suffix, const json& payloadType,
                    const char* payloadTypeMember, const json& mediaPayloadType) {
  json entry = json::object();
  entry["mimeType"] = Text(extended, "kind") + suffix;
  entry[payloadTypeMember] = payloadType;
  entry["clockRate"] = extended.at("clockRate");
  entry["parameters"] = AptOf(mediaPayloadType);
  entry["rtcpFeedback"] = json::array();
  return entry;
}

enum class SendingSide { kLocal, kRemote };

json SendingParameters(const std::string& kind, const json& extendedRtpCapabilities,
                       const std::string& preferredMimeType, SendingSide side,
                       const char* function) {
  // The preferred mime type narrows the codecs only if hasCodec finds it, by exact and
  // case-sensitive text, among codecs of this kind. Otherwise every codec of the kind is kept.
  const std::string preferred =
      !preferredMimeType.empty() && hasCodec(kind, extendedRtpCapabilities, preferredMimeType)
          ? preferredMimeType
          : std::string();

  json params = json::object();
  params["mid"] = nullptr;
  params["codecs"] = json::array();
  params["headerExtensions"] = json::array();
  params["encodings"] = json::array();
  params["rtcp"] = json::object();

  for (const json& extended : ExtendedList(extendedRtpCapabilities, "codecs", function)) {
    // A broken entry is logged and skipped, so one bad codec does not drop the rest.
    if (!IsUsableExtendedCodec(extended)) {
      SFU_REFUSE_TYPE_ERROR_NAMED(function, "invalid extended codec");
      continue;
    }
    if (Text(extended, "kind") != kind) continue;
    if (!preferred.empty() && Text(extended, "mimeType") != preferred) continue;

    json codec = json::object();
    codec["mimeType"] = extended.at("mimeType");
    // Both sides use the local payload type; only the parameters depend on `side`.
    codec["payloadType"] = extended.at("localPayloadType");
    codec["clockRate"] = extended.at("clockRate");
    codec["parameters"] = side == SendingSide::kLocal ? extended.at("localParameters")
                                                      : extended.at("remoteParameters");
    codec["rtcpFeedback"] = extended.at("rtcpFeedback");
    if (extended.contains("channels")) codec["channels"] = extended.at("channels");
    json& codecs = params["codecs"];
    codecs.push_back(std::move(codec));

    // Each companion's apt names this media codec's local payload type, and the companions follow
    // their media codec in the list.
    const json& mediaPayloadType = extended.at("localPayloadType");
    const json& rtx = extended.at("localRtxPayloadType");
    if (!rtx.is_null())
      codecs.push_back(CompanionEntry(extended, "/rtx", rtx, "payloadType", mediaPayloadType));
    // One FEC companion at most: RQ-FEC before RS-FEC before FlexFEC.
    const std::pair<const char*, const char*> kFecPreference[] = {
        {"localRQFecPayloadType", "/rq-fec"},
        {"localRSFecPayloadType", "/rs-fec"},
        {"localFlexFecPayloadType", "/flexfec-03"},
    };
    // Tries the three FEC kinds in order and stops at the first non-null one. For example, with
    // both RS-FEC and FlexFEC paired, only RS-FEC is added.
    for (const auto& fec : kFecPreference) {
      const json& payloadType = extended.at(fec.first);
      if (payloadType.is_null()) continue;
      codecs.push_back(
          CompanionEntry(extended, fec.second, payloadType, "payloadType", mediaPayloadType));
      break;
    }
  }

  for (const json& ext : ExtendedList(extendedRtpCapabilities, "headerExtensions", function)) {
    if (!IsUsableExtendedHeaderExtension(ext)) {
      SFU_REFUSE_TYPE_ERROR_NAMED(function, "invalid extended header extension");
      continue;
    }
    if (Text(ext, "kind") != kind) continue;
    const auto direction = ext.find("direction");
    if (direction == ext.end() || !direction->is_string()) continue;
    // Only extensions this client sends are kept, with the direction already flipped to the
    // client's view. The id is the local sendId.
    if (*direction != "sendrecv" && *direction != "sendonly") continue;
    json entry = json::object();
    entry["uri"] = ext.at("uri");
    entry["id"] = ext.at("sendId");
    entry["encrypt"] = ext.at("encrypt");
    entry["parameters"] = json::object();
    params["headerExtensions"].push_back(std::move(entry));
  }
  return params;
}

// For every codec, drops feedback entries whose type equals any of `types`, keeping the rest in
// order. The feedback lists were already checked, so every entry has a "type".
void RemoveFeedback(json& params, std::initializer_list<const char*> types) {
  for (json& codec : params["codecs"]) {
    json& feedback = codec["rtcpFeedback"];
    json kept = json::array();
    for (json& fb : feedback) {
      bool drop = false;
      for (const char* type : types) drop = drop || fb.at("type") == type;
      if (!drop) kept.push_back(std::move(fb));
    }
    feedback = std::move(kept);
  }
}

}  // namespace

// Validates both capability sets, then requires their codec and header extension lists to be
// arrays, throwing SfuClientTypeError otherwise. Each usable router media codec is paired with the
// first local codec that matches it. A second pass attaches RTX and FEC companions to every
// extended codec. Header extensions are then paired by kind and uri. Both caps are non-const
// because validation and H264 matching may change them.
json getExtendedRtpCapabilities(json& localCaps, json& remoteCaps) {
  SFU_TRACE();
  validateRtpCapabilities(localCaps);
  validateRtpCapabilities(remoteCaps);

  // Checked here; walked below through localCaps, whose codecs a match may
  // rewrite.
  CapabilityList(localCaps, "codecs", "caps.codecs is not an array");
  const json& remoteCodecs = CapabilityList(remoteCaps, "codecs", "caps.codecs is not an array");
  const json& localExts =
      CapabilityList(localCaps, "headerExtensions", "caps.headerExtensions is not an array");
  const json& remoteExts =
      CapabilityList(remoteCaps, "headerExtensions", "caps.headerExtensions is not an array");

  json extendedRtpCapabilities = {{"codecs", json::array()}, {"headerExtensions", json::array()}};
  json& extendedCodecs = extendedRtpCapabilities["codecs"];

  for (const json& remoteCodec : remoteCodecs) {
    if (!IsUsableCodecCapability(remoteCodec)) {
      SFU_REFUSE_TYPE_ERROR("invalid router codec");
      continue;
    }
    // Companion codecs never become extended codecs themselves; the second pass attaches them to
    // media codecs.
    if (isRtxCodec(remoteCodec) || isFlexFecCodec(remoteCodec) || isRSFecCodec(remoteCodec) ||
        isRQFecCodec(remoteCodec)) {
      continue;
    }
    // The local list is taken by reference: a match may rewrite the local
    // codec's profile-level-id, and later matches see the rewritten value.
    json* matchingLocalCodec = nullptr;
    // The first matching local codec wins, so the local list's order decides the pairing.
    for (json& localCodec : localCaps["codecs"]) {
      if (!IsUsableCodecCapability(localCodec)) continue;
      if (matchCodecs(localCodec, remoteCodec)) {
        matchingLocalCodec = &localCodec;
        break;
      }
    }
    if (matchingLocalCodec == nullptr) continue;
    const json& localCodec = *matchingLocalCodec;

    json extendedCodec = json::object();
    extendedCodec["mimeType"] = localCodec.at("mimeType");
    extendedCodec["kind"] = localCodec.at("kind");
    extendedCodec["clockRate"] = localCodec.at("clockRate");
    // The local preferred payload type is what this client uses, and the router's is kept as
    // remotePayloadType.
    extendedCodec["localPayloadType"] = localCodec.at("preferredPayloadType");
    extendedCodec["remotePayloadType"] = remoteCodec.at("preferredPayloadType");
    for (const char* member : kCompanionMembers) extendedCodec[member] = nullptr;
    extendedCodec["localParameters"] = localCodec.at("parameters");
    extendedCodec["remoteParameters"] = remoteCodec.at("parameters");
    extendedCodec["rtcpFeedback"] = reduceRtcpFeedback(localCodec, remoteCodec);
    // Channels come from the local codec; matchCodecs has already required them to agree.
    if (localCodec.contains("channels")) extendedCodec["channels"] = localCodec.at("channels");

    RTC_LOG(LS_INFO) << "[Debug SDP] AddCodec " << extendedCodec.dump();
    extendedCodecs.push_back(std::move(extendedCodec));
  }
  // The local list has not changed shape since; re-read it as constant.
  const json& matchedLocalCodecs = localCaps.at("codecs");

  // Runs after all media codecs exist, so every companion lookup sees the final local list.
  for (json& extendedCodec : extendedCodecs) {
    const std::string kind = Text(extendedCodec, "kind");
    const json localPayloadType = extendedCodec.at("localPayloadType");

    PairCompanion(
        extendedCodec, matchedLocalCodecs, remoteCodecs,
        [&](const json& codec) {
          // An audio RTX codec pairs with any audio extended codec without an apt check. For other
          // kinds, the local RTX codec's apt must equal the local payload type. For example, local
          // VP8 at 96 takes a local RTX with apt 96, and a router RTX whose apt equals the router
          // VP8 type.
          if (getMimeTypeKind(codec) == "audio") return kind == "audio";
          return AptEquals(codec, localPayloadType);
        },
        [](const json& codec) { return isRtxCodec(codec); }, "localRtxPayloadType",
        "remoteRtxPayloadType");

    // FlexFEC only for video. The first local FlexFEC codec is taken without a kind or apt check,
    // and only the router one must name the codec.
    if (kind == "video") {
      PairCompanion(
          extendedCodec, matchedLocalCodecs, remoteCodecs, [](const json&) { return true; },
          [](const json& codec) { return isFlexFecCodec(codec); }, "localFlexFecPayloadType",
          "remoteFlexFecPayloadType");
    }

    // RS-FEC for audio or video; the local RS-FEC codec must have the same mime kind.
    if (kind == "video" || kind == "audio") {
      PairCompanion(
          extendedCodec, matchedLocalCodecs, remoteCodecs,
          [&](const json& codec) { return getMimeTypeKind(codec) == kind; },
          [](const json& codec) { return isRSFecCodec(codec); }, "localRSFecPayloadType",
          "remoteRSFecPayloadType");
    }

    if (kind == "video") {
      PairCompanion(
          extendedCodec, matchedLocalCodecs, remoteCodecs, [](const json&) { return true; },
          [](const json& codec) { return isRQFecCodec(codec); }, "localRQFecPayloadType",
          "remoteRQFecPayloadType");
    }
  }

  // Walks router extensions in router order and takes the first usable local extension with the
  // same kind and uri.
  for (const json& remoteExt : remoteExts) {
    if (!IsUsableHeaderExtension(remoteExt)) {
      SFU_REFUSE_TYPE_ERROR("invalid router header extension");
      continue;
    }
    const json* matchingLocalExt = nullptr;
    for (const json& localExt : localExts) {
      if (IsUsableHeaderExtension(localExt) && matchHeaderExtensions(localExt, remoteExt)) {
        matchingLocalExt = &localExt;
        break;
      }
    }
    if (matchingLocalExt == nullptr) continue;

    json extendedExt = json::object();
    extendedExt["kind"] = remoteExt.at("kind");
    extendedExt["uri"] = remoteExt.at("uri");
    // sendId is the local preferred id and recvId the router's. Encryption follows the local
    // preference.
    extendedExt["sendId"] = matchingLocalExt->at("preferredId");
    extendedExt["recvId"] = remoteExt.at("preferredId");
    extendedExt["encrypt"] = matchingLocalExt->at("preferredEncrypt");
    // A direction outside the four SDP directions (or not text) leaves the
    // member out; the derived records then skip the extension.
    if (const char* direction = ExtendedDirection(remoteExt))
      extendedExt["direction"] = direction;
    extendedRtpCapabilities["headerExtensions"].push_back(std::move(extendedExt));
  }

  return extendedRtpCapabilities;
}

// Describes what this client can receive: router payload types with local codec parameters. Every
// paired companion is included.
json getRecvRtpCapabilities(const json& extendedRtpCapabilities) {
  SFU_TRACE();
  json rtpCapabilities = {{"codecs", json::array()}, {"headerExtensions", json::array()}};

  for (const json& extended : ExtendedList(extendedRtpCapabilities, "codecs", __func__)) {
    if (!IsUsableExtendedCodec(extended)) {
      SFU_REFUSE_TYPE_ERROR("invalid extended codec");
      continue;
    }
    json codec = json::object();
    codec["mimeType"] = extended.at("mimeType");
    codec["kind"] = extended.at("kind");
    // The router's payload type, since received packets carry the router's numbering.
    codec["preferredPayloadType"] = extended.at("remotePayloadType");
    codec["clockRate"] = extended.at("clockRate");
    codec["parameters"] = extended.at("localParameters");
    codec["rtcpFeedback"] = extended.at("rtcpFeedback");
    if (extended.contains("channels")) codec["channels"] = extended.at("channels");
    json& codecs = rtpCapabilities["codecs"];
    codecs.push_back(std::move(codec));

    const json& mediaPayloadType = extended.at("remotePayloadType");
    // Unlike the sending side, all four companions may appear, each with the router's payload type
    // and an apt naming the router media type.
    const std::pair<const char*, const char*> kCompanions[] = {
        {"remoteRtxPayloadType", "/rtx"},
        {"remoteFlexFecPayloadType", "/flexfec-03"},
        {"remoteRSFecPayloadType", "/rs-fec"},
        {"remoteRQFecPayloadType", "/rq-fec"},
    };
    for (const auto& companion : kCompanions) {
      const json& payloadType = extended.at(companion.first);
      if (payloadType.is_null()) continue;
      json entry = CompanionEntry(extended, companion.second, payloadType,
                                  "preferredPayloadType", mediaPayloadType);
      entry["kind"] = extended.at("kind");
      codecs.push_back(std::move(entry));
    }
  }

  for (const json& ext :
       ExtendedList(extendedRtpCapabilities, "headerExtensions", __func__)) {
    if (!IsUsableExtendedHeaderExtension(ext)) {
      SFU_REFUSE_TYPE_ERROR("invalid extended header extension");
      continue;
    }
    // Only what the router sends towards this client; an unknown direction
    // (no member) is skipped rather than failing the whole device load.
    const auto direction = ext.find("direction");
    if (direction == ext.end() || !direction->is_string()) continue;
    // In the extended record, "recvonly" comes from a router "sendonly", so the router sends these
    // extensions to this client.
    if (*direction != "sendrecv" && *direction != "recvonly") continue;
    json entry = json::object();
    entry["kind"] = ext.at("kind");
    entry["uri"] = ext.at("uri");
    entry["preferredId"] = ext.at("recvId");
    entry["preferredEncrypt"] = ext.at("encrypt");
    entry["direction"] = *direction;
    rtpCapabilities["headerExtensions"].push_back(std::move(entry));
  }
  return rtpCapabilities;
}

// True as soon as any extended codec has this kind. Usability of the entry is not checked.
bool canSend(const std::string& kind, const json& extendedRtpCapabilities) {
  SFU_TRACE();
  for (const json& codec : ExtendedList(extendedRtpCapabilities, "codecs", __func__)) {
    if (codec.is_object() && IsStringMember(codec, "kind") && Text(codec, "kind") == kind)
      return true;
  }
  return false;
}

// Validates the parameters, then compares only the first codec's payloadType with the
// remotePayloadType of each extended codec. Missing, null or empty codecs give false without a log
// line.
bool canReceive(json& rtpParameters, const json& extendedRtpCapabilities) {
  SFU_TRACE();
  validateRtpParameters(rtpParameters);
  if (!rtpParameters.is_object()) {
    SFU_REFUSE_TYPE_ERROR("params is not an object");
    return false;
  }
  const auto codecs = rtpParameters.find("codecs");
  if (codecs == rtpParameters.end() || codecs->is_null() || codecs->empty()) return false;
  if (!codecs->is_array()) {
    SFU_REFUSE_TYPE_ERROR("missing params.codecs");
    return false;
  }
  // Only the first entry is read; companions later in the list are not consulted.
  const json& firstMediaCodec = codecs->front();
  if (!firstMediaCodec.is_object()) return false;
  const auto payloadType = firstMediaCodec.find("payloadType");
  if (payloadType == firstMediaCodec.end()) return false;

  for (const json& codec : ExtendedList(extendedRtpCapabilities, "codecs", __func__)) {
    if (!codec.is_object()) continue;
    const auto remotePayloadType = codec.find("remotePayloadType");
    if (remotePayloadType != codec.end() && *remotePayloadType == *payloadType) return true;
  }
  return false;
}

json getSendingRtpParameters(const std::string& kind, const json& extendedRtpCapabilities,
                             const std::string& preferredMimeType) {
  SFU_TRACE();
  // The local side: payload types and parameters are both this client's own.
  json params = SendingParameters(kind, extendedRtpCapabilities, preferredMimeType,
                                  SendingSide::kLocal, __func__);
  SFU_DEBUG("[Debug SDP] %s getSendingRtpParameters :%s\n", kind.c_str(), params.dump().c_str());
  return params;
}

json getSendingRemoteRtpParameters(const std::string& kind, const json& extendedRtpCapabilities,
                                   const std::string& preferredMimeType) {
  SFU_TRACE();
  // The remote side: local payload types with the router's codec parameters.
  json params = SendingParameters(kind, extendedRtpCapabilities, preferredMimeType,
                                  SendingSide::kRemote, __func__);

  // Keep only the congestion-control feedback that the negotiated header
  // extensions can carry.
  const auto hasExtension = [&](const char* uri) {
    for (const json& ext : params["headerExtensions"]) {
      if (ext.at("uri") == uri) return true;
    }
    return false;
  };
  // With transport-wide sequence numbers negotiated, REMB feedback is dropped. With only
  // abs-send-time, transport-cc is dropped. With neither, both are dropped.
  if (hasExtension(vrtc::RtpExtension::kTransportSequenceNumberUri)) {
    RemoveFeedback(params, {"vrtc-remb"});
  } else if (hasExtension(vrtc::RtpExtension::kAbsSendTimeUri)) {
    RemoveFeedback(params, {"transport-cc"});
  } else {
    RemoveFeedback(params, {"transport-cc", "vrtc-remb"});
  }
  return params;
}

bool hasCodec(const std::string& kind, const json& extendedRtpCapabilities,
              const std::string& mimeType) {
  // An empty mime type matches any codec of the kind. Otherwise the mime text must match exactly,
  // letter case included.
  for (const json& codec : ExtendedList(extendedRtpCapabilities, "codecs", __func__)) {
    if (!codec.is_object() || !IsStringMember(codec, "kind") || Text(codec, "kind") != kind)
      continue;
    if (mimeType.empty()) return true;
    if (IsStringMember(codec, "mimeType") && Text(codec, "mimeType") == mimeType) return true;
  }
  return false;
}

}  // namespace ortc
}  // namespace sfuclient
