/*
 * Reads RTP capabilities, DTLS and SRTP parameters, the cname and per-SSRC encodings out of a
 * session description already parsed into nlohmann::json, and writes opus stereo and SCTP options
 * back into parsed descriptions. The public functions keep no state of their own. The only shared
 * setting is the parser line mode, which setParseSdpUseRegex passes on to sdpengine. The anonymous
 * helpers choose the first active media section, split SSRC group text and turn it into numbers.
 * getRtpEncodings leaves "rsfec"/"rqfec"/"flexfec" keys on its encodings, and fillFecEncodings
 * reads and then removes exactly those keys.
 */
#include "vexo_native/deps/libsfuclient/src/sdp/utils.h"

#include <stdint.h>
#include <stdio.h>

#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sdp_engine/parser.h"
#include "vexo_native/deps/libsfuclient/include/logger.h"

// Each file names its own class in log lines; files compiled in one batch
// would otherwise see the previous file's name.
#undef SFU_CLASS
// Log lines from the functions below carry this class name.
#define SFU_CLASS "Sdp::Utils"

using json = nlohmann::json;

namespace sfuclient {
namespace Sdp {
namespace Utils {
namespace {

// Returns the first media entry that is an object with "iceUfrag" whose port is not 0. A missing
// port counts as active. It returns null when "media" is missing or not an array, or when no entry
// qualifies. The pointer points into sdpObject, so it is valid only while that object lives
// unchanged.
const json* FindActiveSection(const json& sdpObject) {
  if (!sdpObject.contains("media") || !sdpObject["media"].is_array()) return nullptr;
  for (const json& media : sdpObject["media"]) {
    if (!media.is_object() || !media.contains("iceUfrag")) continue;
    // A port of 0 marks a rejected section, which cannot carry the transport.
    if (media.contains("port") && media["port"] == 0) continue;
    return &media;
  }
  return nullptr;
}

// Parses decimal text with std::stoull. Text that is not a number throws std::invalid_argument.
// Values above 4294967295 throw std::out_of_range, and so does "-1", because stoull wraps it to
// 2^64-1. Trailing characters after the digits are ignored, since `used` is never checked.
uint32_t ToSsrc(const std::string& text) {
  size_t used = 0;
  unsigned long long value = std::stoull(text, &used, 10);
  if (value > std::numeric_limits<uint32_t>::max())
    throw std::out_of_range("ssrc out of range: " + text);
  return static_cast<uint32_t>(value);
}

// Splits at every single space and keeps empty pieces, so there is always at least one piece. For
// example, "1 2" gives {"1","2"}, "1  2" gives {"1","","2"}, and "" gives {""}. For the last piece
// `space` is npos, and substr takes the rest of the text.
std::vector<std::string> SplitAtSpaces(const std::string& text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    size_t space = text.find(' ', start);
    pieces.push_back(text.substr(start, space - start));
    if (space == std::string::npos) break;
    start = space + 1;
  }
  return pieces;
}

}  // namespace

// Only the first audio section and the first video section are read; every other section is
// skipped. Codecs live in a map keyed by payload type, so the output is sorted by ascending
// payload type. An rtp line with a payload number that has already been seen replaces the earlier
// codec. The fmtp and rtcp-fb lookups search every codec collected so far, from both sections.
json extractRtpCapabilities(const json& sdpObject) {
  SFU_TRACE();
  std::map<uint8_t, json> codecs;
  json headerExtensions = json::array();
  bool gotAudio = false;
  bool gotVideo = false;
  if (sdpObject.contains("media")) {
    for (const json& m : sdpObject["media"]) {
      const std::string kind = m.at("type").get<std::string>();
      if (kind == "audio") {
        if (gotAudio) continue;
        gotAudio = true;
      } else if (kind == "video") {
        if (gotVideo) continue;
        gotVideo = true;
      } else {
        continue;
      }
      if (m.contains("rtp")) {
        for (const json& rtp : m["rtp"]) {
          // Builds the MIME type from the section kind, so a "opus" line in an audio section
          // becomes "audio/opus".
          json codec = {{"mimeType", kind + "/" + rtp.at("codec").get<std::string>()},
                        {"kind", kind},
                        {"clockRate", rtp.at("rate")},
                        {"preferredPayloadType", rtp.at("payload")},
                        {"rtcpFeedback", json::array()},
                        {"parameters", json::object()}};
          // The encoding text is the channel count, so "2" gives 2. When it is absent, 1 is used.
          // Text that is not a number makes stoi throw.
          if (kind == "audio") {
            if (rtp.contains("encoding") && rtp["encoding"].is_string())
              codec["channels"] = std::stoi(rtp["encoding"].get<std::string>());
            else
              codec["channels"] = 1;
          }
          uint8_t pt = rtp.at("payload").get<uint8_t>();
          codecs[pt] = codec;
        }
      }
      if (m.contains("fmtp")) {
        for (const json& fmtp : m["fmtp"]) {
          uint8_t pt = fmtp.at("payload").get<uint8_t>();
          auto it = codecs.find(pt);
          // Format parameters for a payload that has no rtp line are dropped.
          if (it == codecs.end()) continue;
          it->second["parameters"] =
              sdpengine::parseFormatParameters(fmtp.at("config").get<std::string>());
        }
      }
      if (m.contains("rtcpFb")) {
        for (const json& fb : m["rtcpFb"]) {
          // Here the payload is read as text and converted with stoi, unlike in the rtp and fmtp
          // lines.
          uint8_t pt = static_cast<uint8_t>(std::stoi(fb.at("payload").get<std::string>()));
          auto it = codecs.find(pt);
          if (it == codecs.end()) continue;
          json feedback = {{"type", fb.at("type")}};
          if (fb.contains("subtype")) feedback["parameter"] = fb["subtype"];
          it->second["rtcpFeedback"].push_back(feedback);
        }
      }
      // Header extensions are not deduplicated. Each entry in each section that is read adds one
      // item tagged with that section's kind.
      if (m.contains("ext")) {
        for (const json& ext : m["ext"])
          headerExtensions.push_back(
              {{"kind", kind}, {"uri", ext.at("uri")}, {"preferredId", ext.at("value")}});
      }
    }
  }
  json result = {{"headerExtensions", headerExtensions},
                 {"codecs", json::array()},
                 {"fecMechanisms", json::array()}};
  for (auto& entry : codecs) result["codecs"].push_back(entry.second);
  return result;
}

// Takes the fingerprint from the active section, or else from the session level. The setup
// attribute maps as follows: active gives "client", passive gives "server", actpass gives "auto".
// Any other value, or no value, gives an empty role. Exactly one fingerprint is returned, with
// "type" as the algorithm and "hash" as the value.
json extractDtlsParameters(const json& sdpObject) {
  SFU_TRACE();
  const json* media = FindActiveSection(sdpObject);
  json fingerprint;
  if (media != nullptr && media->contains("fingerprint"))
    fingerprint = (*media)["fingerprint"];
  else if (sdpObject.contains("fingerprint"))
    fingerprint = sdpObject["fingerprint"];
  // When no fingerprint is found, `fingerprint` is still a default-constructed null, and the
  // result is an empty object.
  if (fingerprint.is_null() || fingerprint.empty()) return json::object();
  std::string role;
  // Only the active section's setup is consulted. A session-level setup is not read.
  if (media != nullptr && media->contains("setup")) {
    const std::string setup = (*media)["setup"].get<std::string>();
    if (setup == "active") role = "client";
    else if (setup == "passive") role = "server";
    else if (setup == "actpass") role = "auto";
  }
  return {{"role", role},
          {"fingerprints",
           json::array({{{"algorithm", fingerprint.at("type")}, {"value", fingerprint.at("hash")}}})}};
}

// Returns the crypto JSON exactly as found, or null when neither level has it.
json extractSrtpParameters(const json& sdpObject) {
  SFU_TRACE();
  const json* media = FindActiveSection(sdpObject);
  if (media != nullptr && media->contains("crypto")) return (*media)["crypto"];
  if (sdpObject.contains("crypto")) return sdpObject["crypto"];
  return nullptr;
}

std::string getCname(const json& offerMediaObject) {
  SFU_TRACE();
  if (!offerMediaObject.contains("ssrcs")) return std::string();
  // The first entry with a string "attribute" decides the result, whatever that attribute is
  // named. Entries without one are skipped.
  for (const json& line : offerMediaObject["ssrcs"]) {
    if (line.contains("attribute") && line["attribute"].is_string()) {
      // An entry without a value (a bare "a=ssrc:1 cname" line) names no cname.
      if (line.contains("value") && line["value"].is_string())
        return line["value"].get<std::string>();
      return std::string();
    }
  }
  return std::string();
}

// Example: ssrcs {1,2,3,4}, FID "1 2" and FEC-FR "3 4". The FID group leaves {3,4} with rtx {1:2}.
// The FEC group removes 4 and gives fecFr {3:4}. Ssrc 3 then gets rtx 0. The result is [{ssrc 1,
// rtx 2}, {ssrc 3, flexfec 4}].
json getRtpEncodings(const json& offerMediaObject) {
  SFU_TRACE();
  std::set<uint32_t> ssrcs;
  if (offerMediaObject.contains("ssrcs")) {
    for (const json& line : offerMediaObject["ssrcs"]) ssrcs.insert(line.at("id").get<uint32_t>());
  }
  // With no a=ssrc lines an error is only logged. Processing continues, and the result can be
  // empty.
  if (ssrcs.empty())
    SFU_ERROR("throwing SfuClientError: %s", "no a=ssrc lines found");

  std::map<uint32_t, uint32_t> rtx, fecFr, fecRs, fecRq;
  if (offerMediaObject.contains("ssrcGroups")) {
    for (const json& group : offerMediaObject["ssrcGroups"]) {
      const std::vector<std::string> pieces = SplitAtSpaces(group.at("ssrcs").get<std::string>());
      // A group needs a media and a companion SSRC; a shorter one binds
      // nothing and is left out.
      if (pieces.size() < 2) continue;
      const uint32_t media = ToSsrc(pieces[0]);
      const uint32_t other = ToSsrc(pieces[1]);
      const std::string semantics = group.at("semantics").get<std::string>();
      // Both SSRCs leave the set only while the media SSRC is still in it. The RTX pair is
      // recorded even when it is not.
      if (semantics == "FID") {
        if (ssrcs.count(media) != 0) {
          ssrcs.erase(media);
          ssrcs.erase(other);
        }
        rtx[media] = other;
      } else if (semantics == "FEC-FR" || semantics == "FEC-RS" || semantics == "FEC-RQ") {
        // Only the FEC companion is removed. The media SSRC stays in the set and becomes its own
        // encoding at the loop below.
        ssrcs.erase(other);
        (semantics == "FEC-FR" ? fecFr : semantics == "FEC-RS" ? fecRs : fecRq)[media] = other;
      }
    }
  }
  // Each SSRC that is left becomes an encoding without RTX. Zero means "no RTX", so an RTX SSRC of
  // 0 would read as absent.
  for (uint32_t ssrc : ssrcs) rtx[ssrc] = 0;

  json encodings = json::array();
  // Encodings come out in ascending media SSRC order because they come from a std::map.
  for (const auto& entry : rtx) {
    json encoding = {{"ssrc", entry.first}};
    if (entry.second != 0) encoding["rtx"] = {{"ssrc", entry.second}};
    // Attaches the FEC companion under `key` when that FEC map has an entry for this media SSRC.
    auto add = [&](const std::map<uint32_t, uint32_t>& fec, const char* key) {
      auto it = fec.find(entry.first);
      if (it != fec.end()) encoding[key] = {{"ssrc", it->second}};
    };
    add(fecRs, "rsfec");
    add(fecRq, "rqfec");
    add(fecFr, "flexfec");
    encodings.push_back(encoding);
  }
  return encodings;
}

// The mode comes from the first codec that is either audio or one of the three FEC names; the scan
// stops there. For example, codecs [VP8, rq-fec] give "rqfec", and any audio codec gives "rsfec".
// All three companion keys are removed from every encoding in every mode, including kNone.
void fillFecEncodings(json& rtpParameters) {
  enum class Mode { kNone, kAudio, kRq, kRs, kFr } mode = Mode::kNone;
  if (rtpParameters.contains("codecs")) {
    for (const json& codec : rtpParameters["codecs"]) {
      const std::string mime = codec.at("mimeType").get<std::string>();
      const size_t slash = mime.find('/');
      // The compare only matches when the text before the slash is exactly "audio". For
      // "audio/opus" the slash is at index 5.
      if (slash != std::string::npos && slash <= 5 && mime.compare(0, slash, "audio") == 0) {
        mode = Mode::kAudio;
        break;
      }
      const std::string name = getCodecName(codec);
      if (name == "rq-fec") mode = Mode::kRq;
      else if (name == "rs-fec") mode = Mode::kRs;
      else if (name == "flexfec-03") mode = Mode::kFr;
      if (mode != Mode::kNone) break;
    }
  }
  const char* source = mode == Mode::kAudio || mode == Mode::kRs ? "rsfec"
                       : mode == Mode::kRq                      ? "rqfec"
                       : mode == Mode::kFr                      ? "flexfec"
                                                                : nullptr;
  if (!rtpParameters.contains("encodings")) return;
  for (json& encoding : rtpParameters["encodings"]) {
    // An encoding without its mode's FEC companion simply gets no "fec".
    if (source != nullptr && encoding.contains(source)) {
      // The "fec" list holds one entry: the SSRC of that mode's companion.
      encoding["fec"] =
          json::array({{{"ssrc", encoding[source].at("ssrc").get<uint32_t>()}}});
    }
    encoding.erase("rsfec");
    encoding.erase("rqfec");
    encoding.erase("flexfec");
  }
}

// %5s stops at whitespace, not at '/'. "video/H264" reads "video", then matches the literal '/',
// then reads "H264". "application/x" reads "appli", fails at 'c', and returns "". Names longer
// than 12 characters are cut. The buffer sizes leave room for the terminator.
std::string getCodecName(const json& codec) {
  const std::string mime = codec.at("mimeType").get<std::string>();
  char kind[6] = {0};
  char name[13] = {0};
  if (sscanf(mime.c_str(), "%5s/%12s", kind, name) != 2) return std::string();
  return name;
}

// For each offered codec whose ASCII-lowercased type is "audio/opus" and whose payloadType is
// among the answer's rtp entries, it finds or adds that payload's fmtp. It then parses the config,
// sets "stereo" from a boolean sprop-stereo, and writes the config back. A sprop-stereo that is
// not a boolean leaves stereo as it was.
void applyCodecParameters(const json& offerRtpParameters, json& answerMediaObject) {
  SFU_TRACE();
  if (!offerRtpParameters.contains("codecs")) return;
  for (const json& codec : offerRtpParameters["codecs"]) {
    std::string mime = codec.at("mimeType").get<std::string>();
    for (char& c : mime)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (mime != "audio/opus") continue;
    const json& payloadType = codec.at("payloadType");
    bool listed = false;
    if (answerMediaObject.contains("rtp")) {
      for (const json& rtp : answerMediaObject["rtp"]) {
        // Payloads are compared as JSON values, so the number 111 does not equal the string "111".
        if (rtp.at("payload") == payloadType) {
          listed = true;
          break;
        }
      }
    }
    if (!listed) continue;
    if (!answerMediaObject.contains("fmtp")) answerMediaObject["fmtp"] = json::array();
    json* fmtp = nullptr;
    for (json& entry : answerMediaObject["fmtp"]) {
      if (entry.at("payload") == payloadType) {
        fmtp = &entry;
        break;
      }
    }
    if (fmtp == nullptr) {
      answerMediaObject["fmtp"].push_back({{"payload", payloadType}, {"config", ""}});
      // The pointer is taken again from back() after push_back, so it refers to the new element.
      fmtp = &answerMediaObject["fmtp"].back();
    }
    json parameters = sdpengine::parseFormatParameters(fmtp->at("config").get<std::string>());
    if (codec.contains("parameters") && codec["parameters"].contains("sprop-stereo") &&
        codec["parameters"]["sprop-stereo"].is_boolean())
      parameters["stereo"] = codec["parameters"]["sprop-stereo"].get<bool>() ? 1 : 0;
    std::ostringstream config;
    bool first = true;
    // nlohmann::json keeps object keys sorted, so the output is in key order, e.g.
    // "minptime=10;stereo=1;useinbandfec=1". Values that are neither strings nor numbers are
    // written as "key=" with nothing after the sign.
    for (auto it = parameters.begin(); it != parameters.end(); ++it) {
      if (!first) config << ';';
      first = false;
      config << it.key() << '=';
      const json& value = it.value();
      if (value.is_string()) config << value.get<std::string>();
      else if (value.is_number_float()) config << value.get<double>();
      else if (value.is_number_unsigned()) config << value.get<uint64_t>();
      else if (value.is_number_integer()) config << value.get<int64_t>();
    }
    (*fmtp)["config"] = config.str();
  }
}

// Does nothing unless sdpObject is an object with "media". The options are written as the strings
// "1"/"0", and only the first application section is marked.
void setApplicationSctpOptions(json& sdpObject, bool qzSctp, bool optimizeSctp) {
  if (!sdpObject.is_object() || !sdpObject.contains("media")) return;
  for (json& media : sdpObject["media"]) {
    if (media.is_object() && media.contains("type") && media["type"] == "application") {
      media["qz-sctp"] = qzSctp ? "1" : "0";
      media["optimize-sctp"] = optimizeSctp ? "1" : "0";
      return;
    }
  }
}

// Changes state held in sdpengine, so every later parse is affected, not just calls made through
// this file.
void setParseSdpUseRegex(bool useRegex) { sdpengine::setUseRegexSdpParser(useRegex); }

}  // namespace Utils
}  // namespace Sdp
}  // namespace sfuclient
