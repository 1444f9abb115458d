/*
 * Builds the JSON object for one SDP media section. MediaSection fills in the ICE credentials and
 * candidates. AnswerMediaSection derives a receive-only section from a remote offer's media object
 * and the answer RTP parameters, while OfferMediaSection builds a send-only section from local RTP
 * parameters, including its SSRC lines. Both subclasses write into the shared mediaObject after
 * the base constructor has set the ICE fields, and GetObject hands out a mutable reference for
 * later edits. Disable and Close strip per-stream attributes. A required key that is missing
 * surfaces as the JSON library's out_of_range exception from at().
 */
#include "vexo_native/deps/libsfuclient/src/sdp/media_section.h"

#include <sstream>
#include <string>

#include "rtc_base/regex.h"
#include "vexo_native/deps/libsfuclient/include/logger.h"

// Each file names its own class in log lines; files compiled in one batch
// would otherwise see the previous file's name.
#undef SFU_CLASS
#define SFU_CLASS "Sdp::MediaSection"

using json = nlohmann::json;

namespace sfuclient {
namespace Sdp {
namespace {

// Inputs are read with at(): a missing key raises the JSON library's
// out_of_range error instead of reading past a const object.
void ApplyRoleToSetup(json& media, const std::string& role) {
  // Mapping: client becomes active, server becomes passive, auto becomes actpass. Any other role
  // leaves "setup" as it was.
  if (role == "client") {
    media["setup"] = "active";
  } else if (role == "server") {
    media["setup"] = "passive";
  } else if (role == "auto") {
    media["setup"] = "actpass";
  }
}

// True for null and for an empty object or array; nlohmann's empty() reports false for strings and
// numbers.
bool IsEmptyValue(const json& value) { return value.is_null() || value.empty(); }

// channels goes into "encoding" only when it is 2 or more, so mono codecs carry no encoding field.
json RtpEntry(const json& codec) {
  json rtp = {{"payload", codec.at("payloadType")},
              {"codec", CodecNameFromMimeType(codec.at("mimeType").get<std::string>())},
              {"rate", codec.at("clockRate")}};
  if (codec.contains("channels")) {
    uint8_t channels = codec["channels"].get<uint8_t>();
    if (channels >= 2) rtp["encoding"] = channels;
  }
  return rtp;
}

// Adds one rtcpFb entry per feedback item, tagged with the codec's payload type, with "parameter"
// renamed to "subtype". The constructors create the array first.
void AppendFeedback(json& media, const json& codec) {
  if (!codec.contains("rtcpFeedback")) return;
  for (const json& fb : codec["rtcpFeedback"]) {
    media["rtcpFb"].push_back({{"payload", codec.at("payloadType")},
                               {"type", fb.at("type")},
                               {"subtype", fb.at("parameter")}});
  }
}

// Keeps codec order; for example, payload types 111 and 0 give "111 0".
std::string PayloadList(const json& codecs) {
  std::string payloads;
  for (const json& codec : codecs) {
    if (!payloads.empty()) payloads += ' ';
    payloads += std::to_string(codec.at("payloadType").get<uint8_t>());
  }
  return payloads;
}

void WriteSctp(json& media, const json& sctpParameters) {
  media["payloads"] = "vrtc-datachannel";
  media["sctpPort"] = sctpParameters.at("port");
  media["maxMessageSize"] = sctpParameters.at("maxMessageSize");
}

// Codec options as written into the answer's codec parameters and, for the
// opus flags the local offer must carry too, into the matching offer codec.
void ApplyCodecOptions(const std::string& lowered_mime, const json& options,
                       json& parameters, json* offer_codec) {
  // A bool option is written as 1 or 0 into the answer parameters. When an offer key exists and a
  // matching offer codec was found, it is written there too; for example, opusStereo true sets
  // sprop-stereo=1 on the offer and stereo=1 on the answer.
  auto flag = [&](const char* option, const char* offer_key, const char* answer_key) {
    if (!options.contains(option)) return;
    int value = options[option].get<bool>() ? 1 : 0;
    if (offer_key != nullptr && offer_codec != nullptr)
      (*offer_codec)["parameters"][offer_key] = value;
    parameters[answer_key] = value;
  };
  // Numeric options go only into the answer parameters.
  auto number = [&](const char* option, const char* answer_key) {
    if (!options.contains(option)) return;
    parameters[answer_key] = options[option].get<uint32_t>();
  };
  // Compared in lower case; the caller lowers the MIME type before calling.
  if (lowered_mime == "audio/opus") {
    flag("opusStereo", "sprop-stereo", "stereo");
    flag("opusFec", "useinbandfec", "useinbandfec");
    flag("opusDtx", "usedtx", "usedtx");
    number("opusMaxPlaybackRate", "maxplaybackrate");
    number("opusMaxAverageBitrate", "maxaveragebitrate");
  } else if (lowered_mime == "video/vp8" || lowered_mime == "video/vp9" ||
             lowered_mime == "video/h264" || lowered_mime == "video/h265") {
    number("videoVrtcStartBitrate", "x-vrtc-start-bitrate");
    number("videoVrtcMaxBitrate", "x-vrtc-max-bitrate");
    number("videoVrtcMinBitrate", "x-vrtc-min-bitrate");
  }
}

}  // namespace

std::string CodecNameFromMimeType(const std::string& mimeType) {
  rtc::RegexOptions options;
  options.case_sensitive = false;
  // The static is compiled once, on the first call, with case-insensitive matching: "Video/H264"
  // yields "H264", and a type without the prefix is returned whole.
  static const rtc::Regex kPrefix("^(audio|video)/", options);
  rtc::RegexMatch match;
  if (kPrefix.Search(mimeType, &match)) return mimeType.substr(match.Group(0).size());
  return mimeType;
}

// Joins key=value pairs with ';' in the object's key order, which is sorted for nlohmann::json.
// For example, {"packetization-mode":1,"profile-level-id":"42e01f"} gives
// "packetization-mode=1;profile-level-id=42e01f". A non-object gives an empty string, and callers
// then skip the fmtp line.
std::string CodecParameterString(const json& parameters) {
  std::ostringstream out;
  bool first = true;
  if (!parameters.is_object()) return std::string();
  for (auto it = parameters.begin(); it != parameters.end(); ++it) {
    if (!first) out << ';';
    first = false;
    out << it.key() << '=';
    const json& value = it.value();
    if (value.is_string()) {
      out << value.get<std::string>();
    } else if (value.is_number_float()) {
      // Floats go through float and the stream's default precision of six significant digits.
      out << static_cast<float>(value.get<double>());
    } else if (value.is_number_unsigned()) {
      // Unsigned is tested first because nlohmann's is_number_integer is also true for unsigned
      // values. Booleans, null and containers match no branch and leave only "key=".
      out << value.get<uint64_t>();
    } else if (value.is_number_integer()) {
      out << value.get<int64_t>();
    }
  }
  return out.str();
}

MediaSection::MediaSection(const json& iceParameters, const json& iceCandidates) {
  SFU_TRACE_NAMED("MediaSection");
  mediaObject = json::object();
  // ICE credentials are read with at(), so a parameters object missing usernameFragment or
  // password throws before any candidate is added.
  SetIceParameters(iceParameters);
  mediaObject["candidates"] = json::array();
  // A non-array candidates value leaves the list empty. Every candidate gets component 1, and
  // tcpType is renamed to tcptype.
  if (iceCandidates.is_array()) {
    for (const json& candidate : iceCandidates) {
      json line = {{"component", 1},
                   {"foundation", candidate.at("foundation")},
                   {"ip", candidate.at("ip")},
                   {"port", candidate.at("port")},
                   {"priority", candidate.at("priority")},
                   {"transport", candidate.at("protocol")},
                   {"type", candidate.at("type")}};
      if (candidate.contains("tcpType")) line["tcptype"] = candidate["tcpType"];
      mediaObject["candidates"].push_back(line);
    }
  }
  mediaObject["endOfCandidates"] = "end-of-candidates";
  mediaObject["iceOptions"] = "renomination";
}

void MediaSection::SetIceParameters(const json& iceParameters) {
  SFU_TRACE();
  mediaObject["iceUfrag"] = iceParameters.at("usernameFragment");
  mediaObject["icePwd"] = iceParameters.at("password");
}

std::string MediaSection::GetMid() {
  SFU_TRACE();
  // The base constructor never sets "mid"; it comes from the subclass constructors, and at()
  // throws if it is absent.
  return mediaObject.at("mid").get<std::string>();
}

bool MediaSection::IsClosed() {
  SFU_TRACE();
  // Only a port equal to 0, as written by Close, counts as closed; Disable keeps the port.
  return mediaObject.contains("port") && mediaObject["port"] == 0;
}

json& MediaSection::GetObject() {
  SFU_TRACE();
  return mediaObject;
}

// Marks the section inactive but keeps the port and extmapAllowMixed, whereas Close also zeroes
// the port and removes extmapAllowMixed.
void MediaSection::Disable() {
  SFU_TRACE();
  mediaObject["direction"] = "inactive";
  for (const char* key : {"ext", "ssrcs", "ssrcGroups", "simulcast", "rids"})
    mediaObject.erase(key);
}

void MediaSection::Close() {
  SFU_TRACE();
  mediaObject["direction"] = "inactive";
  mediaObject["port"] = 0;
  for (const char* key : {"ext", "ssrcs", "ssrcGroups", "simulcast", "rids", "extmapAllowMixed"})
    mediaObject.erase(key);
}

AnswerMediaSection::AnswerMediaSection(const json& iceParameters, const json& iceCandidates,
                                       const json& dtlsParameters, const json& sctpParameters,
                                       const json& offerMediaObject, json& offerRtpParameters,
                                       const json& answerRtpParameters,
                                       const json* codecOptions)
    : MediaSection(iceParameters, iceCandidates) {
  SFU_TRACE_NAMED("AnswerMediaSection");
  const std::string kind = offerMediaObject.at("type").get<std::string>();
  mediaObject["mid"] = offerMediaObject.at("mid");
  mediaObject["type"] = kind;
  mediaObject["protocol"] = offerMediaObject.at("protocol");
  mediaObject["connection"] = {{"ip", "127.0.0.1"}, {"version", 4}};
  mediaObject["port"] = 7;
  // "setup" is written only when DTLS parameters are non-empty; otherwise the answer section has
  // none until SetDtlsRole is called.
  if (!IsEmptyValue(dtlsParameters))
    ApplyRoleToSetup(mediaObject, dtlsParameters.at("role").get<std::string>());

  if (kind == "audio" || kind == "video") {
    mediaObject["direction"] = "recvonly";
    mediaObject["rtp"] = json::array();
    mediaObject["rtcpFb"] = json::array();
    mediaObject["fmtp"] = json::array();
    const json& codecs = answerRtpParameters.at("codecs");
    // codecOptions may be null; null or empty options skip the option step for every codec.
    const bool haveOptions = codecOptions != nullptr && !IsEmptyValue(*codecOptions);
    for (const json& codec : codecs) {
      mediaObject["rtp"].push_back(RtpEntry(codec));
      json parameters = codec.contains("parameters") ? codec["parameters"] : json::object();
      if (haveOptions) {
        // An answer codec without a matching offer codec still gets its own
        // options; there is just no offer codec to write into.
        json* offerCodec = nullptr;
        // offerRtpParameters is taken by non-const reference because the opus flags are written
        // into the first offer codec with the same payload type.
        if (offerRtpParameters.is_object() && offerRtpParameters.contains("codecs")) {
          for (json& candidate : offerRtpParameters["codecs"]) {
            if (candidate.at("payloadType") == codec.at("payloadType")) {
              offerCodec = &candidate;
              break;
            }
          }
        }
        std::string mime = codec.at("mimeType").get<std::string>();
        // ASCII-only lowering, so "audio/OPUS" matches "audio/opus" in ApplyCodecOptions.
        for (char& c : mime)
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        ApplyCodecOptions(mime, *codecOptions, parameters, offerCodec);
      }
      std::string config = CodecParameterString(parameters);
      if (!config.empty())
        mediaObject["fmtp"].push_back({{"payload", codec.at("payloadType")}, {"config", config}});
      AppendFeedback(mediaObject, codec);
    }
    mediaObject["payloads"] = PayloadList(codecs);

    mediaObject["ext"] = json::array();
    // An answer header extension is kept only if the offer lists the same URI; its id comes from
    // the answer parameters.
    const json& offerExt = offerMediaObject.contains("ext") ? offerMediaObject["ext"] : json::array();
    if (answerRtpParameters.contains("headerExtensions")) {
      for (const json& ext : answerRtpParameters["headerExtensions"]) {
        bool offered = false;
        for (const json& o : offerExt) {
          if (o.contains("uri") && o["uri"] == ext.at("uri")) {
            offered = true;
            break;
          }
        }
        if (offered) mediaObject["ext"].push_back({{"uri", ext.at("uri")}, {"value", ext.at("id")}});
      }
    }
    if (offerMediaObject.contains("extmapAllowMixed") &&
        offerMediaObject["extmapAllowMixed"].is_string())
      mediaObject["extmapAllowMixed"] = "extmap-allow-mixed";
    // Simulcast is answered only when the offer has both a simulcast object and a rids array. Each
    // rid offered as "send" becomes a "recv" rid, and all other rids are dropped.
    if (offerMediaObject.contains("simulcast") && offerMediaObject["simulcast"].is_object() &&
        offerMediaObject.contains("rids") && offerMediaObject["rids"].is_array()) {
      mediaObject["simulcast"] = {{"dir1", "recv"},
                                  {"list1", offerMediaObject["simulcast"].at("list1")}};
      mediaObject["rids"] = json::array();
      for (const json& rid : offerMediaObject["rids"]) {
        if (rid.contains("direction") && rid["direction"] == "send")
          mediaObject["rids"].push_back({{"id", rid.at("id")}, {"direction", "recv"}});
      }
    }
    mediaObject["rtcpMux"] = "rtcp-mux";
    mediaObject["rtcpRsize"] = "rtcp-rsize";
  } else if (kind == "application") {
    WriteSctp(mediaObject, sctpParameters);
  }
}

void AnswerMediaSection::SetDtlsRole(const std::string& role) {
  SFU_TRACE();
  ApplyRoleToSetup(mediaObject, role);
}

OfferMediaSection::OfferMediaSection(const json& iceParameters, const json& iceCandidates,
                                     const json& /*dtlsParameters*/, const json& sctpParameters,
                                     const std::string& mid, const std::string& kind,
                                     const json& offerRtpParameters, const std::string& streamId,
                                     const std::string& trackId)
    : MediaSection(iceParameters, iceCandidates) {
  SFU_TRACE_NAMED("OfferMediaSection");
  mediaObject["mid"] = mid;
  mediaObject["type"] = kind;
  // A null sctpParameters selects the RTP profile; anything else selects the DTLS/SCTP profile.
  mediaObject["protocol"] = sctpParameters.is_null() ? "UDP/TLS/RTP/SAVPF" : "UDP/DTLS/SCTP";
  mediaObject["connection"] = {{"ip", "127.0.0.1"}, {"version", 4}};
  mediaObject["port"] = 7;
  mediaObject["setup"] = "actpass";

  if (kind == "audio" || kind == "video") {
    mediaObject["direction"] = "sendonly";
    mediaObject["rtp"] = json::array();
    mediaObject["rtcpFb"] = json::array();
    mediaObject["fmtp"] = json::array();
    bool rsFec = false;
    bool rqFec = false;
    bool noFecCodec = true;
    const json& codecs = offerRtpParameters.at("codecs");
    for (const json& codec : codecs) {
      json rtp = RtpEntry(codec);
      std::string config =
          CodecParameterString(codec.contains("parameters") ? codec["parameters"] : json());
      mediaObject["rtp"].push_back(rtp);
      if (!config.empty())
        mediaObject["fmtp"].push_back({{"payload", codec.at("payloadType")}, {"config", config}});
      AppendFeedback(mediaObject, codec);
      // Names are compared after the prefix is stripped and with case, so "video/rs-fec" counts
      // but "video/RS-FEC" does not.
      const std::string name = rtp["codec"].get<std::string>();
      if (name == "rs-fec") {
        rsFec = true;
        noFecCodec = false;
      } else if (name == "rq-fec") {
        rqFec = true;
        noFecCodec = false;
      }
    }
    mediaObject["payloads"] = PayloadList(codecs);
    mediaObject["ext"] = json::array();
    if (offerRtpParameters.contains("headerExtensions")) {
      for (const json& ext : offerRtpParameters["headerExtensions"])
        mediaObject["ext"].push_back({{"uri", ext.at("uri")}, {"value", ext.at("id")}});
    }
    mediaObject["rtcpMux"] = "rtcp-mux";
    mediaObject["rtcpRsize"] = "rtcp-rsize";

    // An empty encodings list reads as a JSON out_of_range error like any
    // other missing key.
    const json& encoding = offerRtpParameters.at("encodings").at(0);
    // Returns 0 when the rtx or fec entry or its ssrc is missing, so an SSRC of 0 is treated as
    // absent.
    auto companion = [&](const char* key) -> uint32_t {
      if (encoding.contains(key) && encoding[key].is_object() && encoding[key].contains("ssrc"))
        return encoding[key]["ssrc"].get<uint32_t>();
      return 0;
    };
    const uint32_t ssrc = encoding.at("ssrc").get<uint32_t>();
    const uint32_t rtxSsrc = companion("rtx");
    const uint32_t fecSsrc = companion("fec");
    mediaObject["ssrcs"] = json::array();
    mediaObject["ssrcGroups"] = json::array();
    const json* rtcp = offerRtpParameters.contains("rtcp") ? &offerRtpParameters["rtcp"] : nullptr;
    // SSRC lines and groups are written only when rtcp.cname is a string; otherwise both arrays
    // stay empty.
    if (rtcp != nullptr && rtcp->is_object() && rtcp->contains("cname") &&
        (*rtcp)["cname"].is_string()) {
      const std::string cname = (*rtcp)["cname"].get<std::string>();
      const std::string msid = streamId + " " + trackId;
      json& ssrcs = mediaObject["ssrcs"];
      json& groups = mediaObject["ssrcGroups"];
      auto lines = [&](uint32_t id) {
        ssrcs.push_back({{"id", id}, {"attribute", "cname"}, {"value", cname}});
        ssrcs.push_back({{"id", id}, {"attribute", "msid"}, {"value", msid}});
      };
      // Each group pairs the main SSRC with a companion; for example, ssrc 1111 with rtx 2222
      // gives an FID group "1111 2222".
      auto group = [&](const char* semantics, uint32_t other) {
        groups.push_back({{"semantics", semantics},
                          {"ssrcs", std::to_string(ssrc) + " " + std::to_string(other)}});
      };
      lines(ssrc);
      if (rtxSsrc != 0) {
        lines(rtxSsrc);
        group("FID", rtxSsrc);
      }
      if (fecSsrc != 0) {
        lines(fecSsrc);
        // FEC-FR is used only when no rs-fec or rq-fec codec was seen; otherwise one group is
        // added per FEC codec found.
        if (noFecCodec) group("FEC-FR", fecSsrc);
        if (rsFec) group("FEC-RS", fecSsrc);
        if (rqFec) group("FEC-RQ", fecSsrc);
      }
    }
  } else if (kind == "application") {
    WriteSctp(mediaObject, sctpParameters);
  }
}

void OfferMediaSection::SetDtlsRole(const std::string& /*role*/) {
  SFU_TRACE();
  // The role argument is ignored, and an offer section always keeps actpass.
  mediaObject["setup"] = "actpass";
}

}  // namespace Sdp
}  // namespace sfuclient
