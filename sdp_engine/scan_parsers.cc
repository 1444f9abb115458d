/*
 * Turns the content of SDP description lines into fields of an nlohmann::json object.
 * sdpIterParsers maps a line's letter to a stateless parser object, and its parse call forwards to
 * one scan function. The 'a' function looks the attribute up again in a keyword table and takes
 * the first prefix match. Each scan function reads its fields with format strings and writes them
 * into the caller's location. Array members persist across calls, so repeated lines accumulate
 * there. A text that does not fit its format, and every refused line or attribute, throws
 * std::runtime_error, while attributes that match no keyword are dropped.
 */
#include "sdp_engine/scan_parsers.h"

#include <cstdint>
#include <stdexcept>
#include <utility>

namespace sdpengine {

using Json = nlohmann::json;
using ScanParseFunction = void (*)(std::string content, Json& location);

// ---------------------------------------------------------------------------
// Scan primitives.

void throwScanFailure(absl::string_view text, absl::string_view format) {
  // Text and format are joined with no separator after the colons, so text "x" with format "%d"
  // gives "parsing error:x format:%d". Appending by data and size keeps this correct for
  // string_views that are not null-terminated.
  std::string message = "parsing error:";
  message.append(text.data(), text.size());
  message += " format:";
  message.append(format.data(), format.size());
  throw std::runtime_error(message);
}

void throwUndisposedAttribute(const char* name, const std::string& content) {
  // The content is copied verbatim into the message, which is why RefuseKeyLine hides the key
  // before calling this.
  throw std::runtime_error(std::string("Undisposed Attribute:") + name + " content:" + content);
}

void ensureArrayMember(Json& location, const char* name) {
  // Creates the empty array only when the member is absent, so a second line of the same kind
  // appends to the existing list instead of resetting it. Callers run this before scanning, so a
  // line that then fails still leaves the empty array behind.
  if (!location.contains(name)) location[name] = Json::array();
}

void readKeyString(const std::string& content, Json& location, const char* key,
                   const char* member) {
  // The format is the keyword, a colon and everything up to a newline. For example, "mid:audio 1"
  // with key "mid" stores "audio 1" under "mid", or under member when one is given.
  std::string format = std::string(key) + ":%[^\n]";
  std::string value;
  scanExact(1, content, format.c_str(), &value);
  location[member ? member : key] = value;
}

void readKeyInt(const std::string& content, Json& location, const char* key) {
  // Same pattern with an integer: "maxptime:120" stores the number 120 under "maxptime".
  std::string format = std::string(key) + ":%d";
  int32_t value = 0;
  scanExact(1, content, format.c_str(), &value);
  location[key] = value;
}

void readWord(const std::string& content, Json& location, const char* member) {
  std::string word;
  // Takes the first whitespace-delimited word of the whole content, keyword included. For a flag
  // attribute such as "sendrecv" the content is the keyword itself, so that word becomes the
  // stored value.
  scanExact(1, content, "%s", &word);
  location[member] = word;
}

void readInt(const std::string& content, Json& location, const char* member) {
  int32_t value = 0;
  // Used for v= lines: content "0" stores 0 under "version".
  scanExact(1, content, "%d", &value);
  location[member] = value;
}

namespace {

// Splits `text` at its first space: `text` keeps what stands before it and the
// rest goes to `*after`. Returns false (and changes nothing) without a space.
bool SplitAtFirstSpace(std::string* text, std::string* after) {
  // Only the first space splits: "a b c" leaves "a" in text and "b c" in after, and a doubled
  // space leaves after starting with a space.
  size_t space = text->find(' ');
  if (space == std::string::npos) return false;
  *after = text->substr(space + 1);
  text->resize(space);
  return true;
}

// Key material must not reach an error text: the value of an "inline:" key
// parameter of a crypto attribute becomes "<redacted>".
std::string RedactInlineKeys(const std::string& text) {
  static const std::string kInline = "inline:";
  std::string out = text;
  size_t at = 0;
  // Scanning resumes at the start of the replaced value, and "<redacted>" contains no "inline:",
  // so the loop ends. For example, "inline:abc|1 x" becomes "inline:<redacted> x".
  while ((at = out.find(kInline, at)) != std::string::npos) {
    size_t start = at + kInline.size();
    // The value ends at the next space or tab, or at the end of the text.
    size_t end = out.find_first_of(" \t", start);
    if (end == std::string::npos) end = out.size();
    out.replace(start, end - start, "<redacted>");
    at = start;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Attribute parsers with one value. Each is the function object of one
// keyword; where grammar mode reads the value differently it is noted.

constexpr char kMid[] = "mid";
constexpr char kMsid[] = "msid";
constexpr char kSetup[] = "setup";
constexpr char kRtcpMux[] = "rtcp-mux";
constexpr char kRtcpReducedSize[] = "rtcp-rsize";
constexpr char kPtime[] = "ptime";
constexpr char kCrypto[] = "crypto";
constexpr char kExtmapAllowMixed[] = "extmap-allow-mixed";
constexpr char kControl[] = "control";
constexpr char kMaxptime[] = "maxptime";
constexpr char kSendrecv[] = "sendrecv";
constexpr char kRecvonly[] = "recvonly";
constexpr char kSendonly[] = "sendonly";
constexpr char kInactive[] = "inactive";
constexpr char kIceLite[] = "ice-lite";
constexpr char kIceUfrag[] = "ice-ufrag";
constexpr char kIcePwd[] = "ice-pwd";
constexpr char kEndOfCandidates[] = "end-of-candidates";
constexpr char kRemoteCandidates[] = "remote-candidates";
constexpr char kIceOptions[] = "ice-options";
constexpr char kXVrtcFlag[] = "x-vrtc-flag";
constexpr char kImageattr[] = "imageattr";
constexpr char kFramerate[] = "framerate";
constexpr char kSourceFilter[] = "source-filter";
constexpr char kTsRefclk[] = "ts-refclk";
constexpr char kMediaclk[] = "mediaclk";

// Keyed by the address of a keyword array, which is why the keywords are named constexpr arrays
// rather than string literals, since a literal cannot be a template argument. func is only
// declared, so each keyword used in kAttributeParsers needs its own specialization below or the
// program fails to link.
template <const char* kKeyword>
struct AttributeParser {
  static void func(std::string content, Json& location);
};

// The rest of the line, spaces included (grammar mode stops at white space
// for mid, ice-ufrag, ice-pwd, ice-options and x-vrtc-flag, and takes only
// word characters for setup).
template <const char* kKeyword>
void ReadRestOfLine(std::string content, Json& location) {
  readKeyString(content, location, kKeyword);
}
template <const char* kKeyword, const char* kMember>
void ReadRestOfLineAs(std::string content, Json& location) {
  // Same as ReadRestOfLine, but the value is stored under kMember, so "ice-ufrag:abcd" lands in
  // "iceUfrag".
  readKeyString(content, location, kKeyword, kMember);
}
template <const char* kMember>
void ReadFirstWord(std::string content, Json& location) {
  // The stored value is the line's first word, so "rtcp-mux" sets rtcpMux to the string
  // "rtcp-mux", not to a boolean.
  readWord(content, location, kMember);
}
template <const char* kKeyword>
void Refuse(std::string content, Json&) {
  // Always throws, so the whole description fails instead of the line being dropped, unlike
  // attributes that match no keyword.
  throwUndisposedAttribute(kKeyword, content);
}

// JSON member names for keywords whose stored name differs from the keyword; these are arrays too
// so that they can be template arguments.
constexpr char kRtcpMuxMember[] = "rtcpMux";
constexpr char kRtcpRsizeMember[] = "rtcpRsize";
constexpr char kExtmapAllowMixedMember[] = "extmapAllowMixed";
constexpr char kDirectionMember[] = "direction";
constexpr char kIceliteMember[] = "icelite";
constexpr char kIceUfragMember[] = "iceUfrag";
constexpr char kIcePwdMember[] = "icePwd";
constexpr char kIceOptionsMember[] = "iceOptions";
constexpr char kXVrtcFlagMember[] = "xVrtcFlag";
constexpr char kTsRefclkMember[] = "tsRefclk";

template <>
void AttributeParser<kMid>::func(std::string content, Json& location) {
  ReadRestOfLine<kMid>(std::move(content), location);
}
template <>
void AttributeParser<kMsid>::func(std::string content, Json& location) {
  ReadRestOfLine<kMsid>(std::move(content), location);
}
template <>
void AttributeParser<kSetup>::func(std::string content, Json& location) {
  ReadRestOfLine<kSetup>(std::move(content), location);
}
template <>
void AttributeParser<kRtcpMux>::func(std::string content, Json& location) {
  ReadFirstWord<kRtcpMuxMember>(std::move(content), location);
}
template <>
void AttributeParser<kRtcpReducedSize>::func(std::string content, Json& location) {
  ReadFirstWord<kRtcpRsizeMember>(std::move(content), location);
}
// A string here; grammar mode reads an integer.
template <>
void AttributeParser<kPtime>::func(std::string content, Json& location) {
  ReadRestOfLine<kPtime>(std::move(content), location);
}
template <>
void AttributeParser<kExtmapAllowMixed>::func(std::string content, Json& location) {
  ReadFirstWord<kExtmapAllowMixedMember>(std::move(content), location);
}
template <>
void AttributeParser<kControl>::func(std::string content, Json& location) {
  ReadRestOfLine<kControl>(std::move(content), location);
}
template <>
void AttributeParser<kMaxptime>::func(std::string content, Json& location) {
  // Needs a number after "maxptime:", and the integer, not the text, is stored.
  readKeyInt(content, location, kMaxptime);
}
template <>
void AttributeParser<kSendrecv>::func(std::string content, Json& location) {
  // All four direction keywords write the same "direction" member, so the last one in a location
  // wins: "sendonly" followed by "inactive" leaves "inactive".
  ReadFirstWord<kDirectionMember>(std::move(content), location);
}
template <>
void AttributeParser<kRecvonly>::func(std::string content, Json& location) {
  ReadFirstWord<kDirectionMember>(std::move(content), location);
}
template <>
void AttributeParser<kSendonly>::func(std::string content, Json& location) {
  ReadFirstWord<kDirectionMember>(std::move(content), location);
}
template <>
void AttributeParser<kInactive>::func(std::string content, Json& location) {
  ReadFirstWord<kDirectionMember>(std::move(content), location);
}
template <>
void AttributeParser<kIceLite>::func(std::string content, Json& location) {
  // icelite holds the word "ice-lite", not a boolean.
  ReadFirstWord<kIceliteMember>(std::move(content), location);
}
template <>
void AttributeParser<kIceUfrag>::func(std::string content, Json& location) {
  ReadRestOfLineAs<kIceUfrag, kIceUfragMember>(std::move(content), location);
}
template <>
void AttributeParser<kIcePwd>::func(std::string content, Json& location) {
  ReadRestOfLineAs<kIcePwd, kIcePwdMember>(std::move(content), location);
}
// Dropped in this mode; grammar mode sets "endOfCandidates".
template <>
void AttributeParser<kEndOfCandidates>::func(std::string, Json&) {}
template <>
void AttributeParser<kRemoteCandidates>::func(std::string content, Json& location) {
  // remote-candidates, imageattr, framerate and source-filter are all refused with an exception
  // carrying the line's content.
  Refuse<kRemoteCandidates>(std::move(content), location);
}
template <>
void AttributeParser<kIceOptions>::func(std::string content, Json& location) {
  ReadRestOfLineAs<kIceOptions, kIceOptionsMember>(std::move(content), location);
}
template <>
void AttributeParser<kXVrtcFlag>::func(std::string content, Json& location) {
  ReadRestOfLineAs<kXVrtcFlag, kXVrtcFlagMember>(std::move(content), location);
}
template <>
void AttributeParser<kImageattr>::func(std::string content, Json& location) {
  Refuse<kImageattr>(std::move(content), location);
}
template <>
void AttributeParser<kFramerate>::func(std::string content, Json& location) {
  Refuse<kFramerate>(std::move(content), location);
}
template <>
void AttributeParser<kSourceFilter>::func(std::string content, Json& location) {
  Refuse<kSourceFilter>(std::move(content), location);
}
template <>
void AttributeParser<kTsRefclk>::func(std::string content, Json& location) {
  ReadRestOfLineAs<kTsRefclk, kTsRefclkMember>(std::move(content), location);
}
template <>
void AttributeParser<kMediaclk>::func(std::string content, Json& location) {
  ReadRestOfLine<kMediaclk>(std::move(content), location);
}

// ---------------------------------------------------------------------------
// Attribute parsers with structured values. Each scans completely before it
// appends or sets anything (ensureArrayMember aside).

// Every group line starts "groups" afresh, so only a location's last group
// line survives (grammar mode appends).
void ParseGroup(std::string content, Json& location) {
  // The reset happens before the scan, so a group line that fails to scan still clears the groups
  // read earlier. "group:BUNDLE 0 1" gives type "BUNDLE" and mids "0 1" as one string.
  location["groups"] = Json::array();
  std::string type, mids;
  scanExact(2, content, "group:%s %[^\n]", &type, &mids);
  location["groups"].push_back({{"type", type}, {"mids", mids}});
}

// Grammar mode names the first field "semantic".
void ParseMsidSemantic(std::string content, Json& location) {
  std::string text;
  scanExact(1, content, "msid-semantic: %[^\n]", &text);
  Json value = Json::object();
  std::string token;
  // "msid-semantic: WMS s1" gives text "WMS s1", which splits into semantics "WMS" and token "s1".
  // Without a second word no token member is set.
  if (SplitAtFirstSpace(&text, &token)) value["token"] = token;
  value["semantics"] = text;
  location["msidSemantic"] = std::move(value);
}

void ParseRtcpFb(std::string content, Json& location) {
  ensureArrayMember(location, "rtcpFb");
  std::string payload, rest, subtype;
  // "rtcp-fb:96 nack pli" gives payload "96" as a string, type "nack" and subtype "pli";
  // "rtcp-fb:96 nack" has no subtype.
  scanExact(2, content, "rtcp-fb:%s %[^\n]", &payload, &rest);
  Json value = {{"payload", payload}};
  if (SplitAtFirstSpace(&rest, &subtype)) value["subtype"] = subtype;
  value["type"] = rest;
  location["rtcpFb"].push_back(std::move(value));
}

void ParseSsrcGroup(std::string content, Json& location) {
  ensureArrayMember(location, "ssrcGroups");
  std::string semantics, ssrcs;
  // The ssrc ids stay one string, so "ssrc-group:FID 1 2" gives ssrcs "1 2".
  scanExact(2, content, "ssrc-group:%s %[^\n]", &semantics, &ssrcs);
  location["ssrcGroups"].push_back({{"semantics", semantics}, {"ssrcs", ssrcs}});
}

// An ssrc line needs "attribute:value" here; grammar mode also takes a bare
// attribute or none.
void ParseSsrc(std::string content, Json& location) {
  ensureArrayMember(location, "ssrcs");
  uint32_t id = 0;
  std::string attribute, value;
  // %[^:] stops at the first colon and the value takes the rest, so "ssrc:1 msid:a:b" gives id 1,
  // attribute "msid" and value "a:b".
  scanExact(3, content, "ssrc:%u %[^:]:%[^\n]", &id, &attribute, &value);
  location["ssrcs"].push_back({{"id", id}, {"attribute", attribute}, {"value", value}});
}

// Text after the third word is ignored (grammar mode keeps it as
// "sessionConfig").
void ParseCrypto(std::string content, Json& location) {
  ensureArrayMember(location, "crypto");
  int32_t id = 0;
  std::string suite, config;
  static const char kFormat[] = "crypto:%d %s %s";
  // Scanned here instead of through scanExact so that the failure message carries the content with
  // its inline keys redacted.
  if (internal::FormattedScan(content, kFormat, {&id, &suite, &config}) != 3) {
    throwScanFailure(RedactInlineKeys(content), kFormat);
  }
  location["crypto"].push_back({{"id", id}, {"suite", suite}, {"config", config}});
}

// "extmap:<id>[/<direction>] <uri>"; later words are ignored (grammar mode
// also reads "encrypt-uri" and "config"). The direction is read into
// "direction" as grammar mode does, rather than taken for the uri.
void ParseExtmap(std::string content, Json& location) {
  ensureArrayMember(location, "ext");
  static const char kFormat[] = "extmap:%d %s";
  int32_t value = 0;
  std::string after_id, direction, uri;
  // The first scan takes the id and everything after it. That remainder either starts with "/" and
  // a direction or with the space before the uri.
  if (internal::FormattedScan(content, "extmap:%d%[^\n]", {&value, &after_id}) != 2) {
    throwScanFailure(content, kFormat);
  }
  Json entry = {{"value", value}};
  // "extmap:2/recvonly urn:x" gives direction "recvonly" and uri "urn:x", while "extmap:2 urn:x"
  // sets only the uri. Each failure names the format of the branch that failed.
  if (after_id[0] == '/') {
    if (internal::FormattedScan(after_id, "/%[^ \t] %s", {&direction, &uri}) != 2) {
      throwScanFailure(content, "extmap:%d/%s %s");
    }
    entry["direction"] = direction;
  } else if (internal::FormattedScan(after_id, " %s", {&uri}) != 1) {
    throwScanFailure(content, kFormat);
  }
  entry["uri"] = uri;
  location["ext"].push_back(std::move(entry));
}

// "opus/48000/2": codec "opus", rate 48000, encoding "2".
void ParseRtpmap(std::string content, Json& location) {
  ensureArrayMember(location, "rtp");
  int32_t payload = 0;
  std::string rest;
  scanExact(2, content, "rtpmap:%d %[^\n]", &payload, &rest);
  Json entry = {{"payload", payload}};
  // Without a slash the whole text is the codec and neither rate nor encoding is set, and
  // "PCMU/8000" sets rate 8000 with no encoding.
  size_t slash = rest.find('/');
  if (slash != std::string::npos) {
    std::string after = rest.substr(slash + 1);
    size_t second = after.find('/');
    if (second != std::string::npos) {
      entry["encoding"] = after.substr(second + 1);
      after.resize(second);
    }
    // The rate is the leading integer of the middle part, read by internal::LeadingInt.
    entry["rate"] = internal::LeadingInt(after);
    rest.resize(slash);
  }
  entry["codec"] = rest;
  location["rtp"].push_back(std::move(entry));
}

void ParseFmtp(std::string content, Json& location) {
  ensureArrayMember(location, "fmtp");
  int32_t payload = 0;
  std::string config;
  // The config after the payload keeps its spaces and semicolons as one string.
  scanExact(2, content, "fmtp:%d %[^\n]", &payload, &config);
  location["fmtp"].push_back({{"payload", payload}, {"config", config}});
}

void ParseFingerprint(std::string content, Json& location) {
  std::string type, hash;
  scanExact(2, content, "fingerprint:%s %[^\n]", &type, &hash);
  // A second fingerprint line replaces the first, since this member is an object, not an array.
  location["fingerprint"] = {{"type", type}, {"hash", hash}};
}

bool IsIntegerCandidateKey(const std::string& key) {
  // Only these four keys get integer values; every other extension key is stored as a string.
  return key == "generation" || key == "network-id" || key == "network-cost" || key == "rport";
}

// The extensions after the type are key/value pairs. The numeric keys take
// integers; every other key ("tcptype", "raddr", "ufrag", ...) keeps its
// value as a string, as grammar mode keeps "raddr".
void ParseCandidate(std::string content, Json& location) {
  ensureArrayMember(location, "candidates");
  std::string foundation, transport, ip, rest;
  int32_t component = 0, priority = 0, port = 0;
  // The seven fixed fields come before "typ", and rest holds the type followed by any extensions.
  scanExact(7, content, "candidate:%s %d %s %d %s %d typ %[^\n]", &foundation, &component,
            &transport, &priority, &ip, &port, &rest);
  Json entry = {{"foundation", foundation}, {"component", component}, {"transport", transport},
                {"priority", priority},     {"ip", ip},               {"port", port}};
  std::string extensions;
  // Rest "host generation 0 ufrag ab" splits into type "host" and extensions "generation 0 ufrag
  // ab". With no extensions only the type is kept.
  if (SplitAtFirstSpace(&rest, &extensions)) {
    std::string list = extensions;
    // Each pass reads one key and its value from the front of list, then cuts those two words off.
    // "generation 0 ufrag ab" stores generation 0 and becomes "ufrag ab", then stores ufrag "ab"
    // and stops because no space follows the value.
    while (true) {
      std::string key;
      // A list starting "tcptype" takes that key directly; otherwise the first word is the key.
      if (list.compare(0, 7, "tcptype") != 0) {
        std::string peek;
        scanExact(1, list, "%s", &peek);
        key = peek;
      } else {
        key = "tcptype";
      }
      if (IsIntegerCandidateKey(key)) {
        int32_t number = 0;
        scanExact(2, list, "%s %d", &key, &number);
        // A key that appears twice overwrites its earlier value in entry.
        entry[key] = number;
      } else {
        std::string text;
        scanExact(2, list, "%s %s", &key, &text);
        entry[key] = text;
      }
      // A one-word list cannot hold both a key and a value, so it ends with an exception.
      size_t first_space = list.find(' ');
      if (first_space == std::string::npos) {
        throwUndisposedAttribute("UnSupport Candidate", "");
      }
      size_t second_space = list.find(' ', first_space + 1);
      // No further space means the value just read was the last word.
      if (second_space == std::string::npos) break;
      list = list.substr(second_space + 1);
    }
  }
  entry["type"] = rest;
  location["candidates"].push_back(std::move(entry));
}

// Needs the address part; grammar mode also takes a bare port.
void ParseRtcp(std::string content, Json& location) {
  int32_t port = 0, ip_version = 0;
  std::string net_type, address;
  scanExact(4, content, "rtcp: %d %s IP%d %s", &port, &net_type, &ip_version, &address);
  location["rtcp"] = {
      {"port", port}, {"netType", net_type}, {"ipVer", ip_version}, {"address", address}};
}

void ParseSctpmap(std::string content, Json& location) {
  int32_t number = 0;
  std::string rest, size_text;
  scanExact(2, content, "sctpmap:%d %[^\n]", &number, &rest);
  Json value = {{"sctpmapNumber", number}};
  // "sctpmap:5000 webrtc-datachannel 1024" gives app "webrtc-datachannel" and maxMessageSize 1024;
  // without a third word no size is set.
  if (SplitAtFirstSpace(&rest, &size_text)) {
    int32_t max_message_size = 0;
    scanExact(1, size_text, "%d", &max_message_size);
    value["maxMessageSize"] = max_message_size;
  }
  value["app"] = rest;
  location["sctpmap"] = std::move(value);
}

void ParseRid(std::string content, Json& location) {
  ensureArrayMember(location, "rids");
  std::string id, rest, params;
  scanExact(2, content, "rid:%s %[^\n]", &id, &rest);
  Json entry = {{"id", id}};
  // "rid:1 send max-width=1280" gives id "1", direction "send" and params "max-width=1280".
  if (SplitAtFirstSpace(&rest, &params)) entry["params"] = params;
  entry["direction"] = rest;
  location["rids"].push_back(std::move(entry));
}

void ParseSimulcast(std::string content, Json& location) {
  std::string dir1, rest, second, dir2, list2;
  scanExact(2, content, "simulcast:%s %[^\n]", &dir1, &rest);
  Json value = {{"dir1", dir1}};
  // "simulcast:send 1;2 recv 3" gives dir1 "send", list1 "1;2", dir2 "recv" and list2 "3". A
  // second part must have both a direction and a list.
  if (SplitAtFirstSpace(&rest, &second)) {
    scanExact(2, second, "%s %[^\n]", &dir2, &list2);
    value["dir2"] = dir2;
    value["list2"] = list2;
  }
  value["list1"] = rest;
  location["simulcast"] = std::move(value);
}

// Pairs a keyword prefix with the function that parses attribute contents starting with it.
struct KeywordParser {
  const char* keyword;
  ScanParseFunction parse;
};

// Prefix order matters: "msid-semantic" before "mid" and "msid", the rtcp-*
// attributes before "rtcp", "ssrc-group" before "ssrc", "extmap-allow-mixed"
// before "extmap". Any other attribute starting "rtcp" reaches the rtcp
// parser and fails there.
constexpr KeywordParser kAttributeParsers[] = {
    {"group", ParseGroup},
    {"msid-semantic", ParseMsidSemantic},
    {kMid, AttributeParser<kMid>::func},
    {kMsid, AttributeParser<kMsid>::func},
    {kSetup, AttributeParser<kSetup>::func},
    {"rtcp-fb", ParseRtcpFb},
    {kRtcpMux, AttributeParser<kRtcpMux>::func},
    {kRtcpReducedSize, AttributeParser<kRtcpReducedSize>::func},
    {"ssrc-group", ParseSsrcGroup},
    {"ssrc", ParseSsrc},
    {kPtime, AttributeParser<kPtime>::func},
    {kCrypto, ParseCrypto},
    {kExtmapAllowMixed, AttributeParser<kExtmapAllowMixed>::func},
    {"extmap", ParseExtmap},
    {"rtpmap", ParseRtpmap},
    {"fmtp", ParseFmtp},
    {kControl, AttributeParser<kControl>::func},
    {kMaxptime, AttributeParser<kMaxptime>::func},
    {kSendrecv, AttributeParser<kSendrecv>::func},
    {kRecvonly, AttributeParser<kRecvonly>::func},
    {kSendonly, AttributeParser<kSendonly>::func},
    {kInactive, AttributeParser<kInactive>::func},
    {kIceLite, AttributeParser<kIceLite>::func},
    {kIceUfrag, AttributeParser<kIceUfrag>::func},
    {kIcePwd, AttributeParser<kIcePwd>::func},
    {"fingerprint", ParseFingerprint},
    {"candidate", ParseCandidate},
    {kEndOfCandidates, AttributeParser<kEndOfCandidates>::func},
    {kRemoteCandidates, AttributeParser<kRemoteCandidates>::func},
    {kIceOptions, AttributeParser<kIceOptions>::func},
    {"rtcp", ParseRtcp},
    {"sctpmap", ParseSctpmap},
    {kXVrtcFlag, AttributeParser<kXVrtcFlag>::func},
    {"rid", ParseRid},
    {kImageattr, AttributeParser<kImageattr>::func},
    {"simulcast", ParseSimulcast},
    {kFramerate, AttributeParser<kFramerate>::func},
    {kSourceFilter, AttributeParser<kSourceFilter>::func},
    {kTsRefclk, AttributeParser<kTsRefclk>::func},
    {kMediaclk, AttributeParser<kMediaclk>::func},
};

}  // namespace

void parseAttribute(std::string content, Json& location) {
  for (const KeywordParser& entry : kAttributeParsers) {
    // A content shorter than the keyword compares unequal, so it does not match. The first
    // matching entry in table order parses the line, and no later entry is tried.
    if (content.compare(0, std::char_traits<char>::length(entry.keyword), entry.keyword) == 0) {
      entry.parse(std::move(content), location);
      return;
    }
  }
  // No keyword fits ("qz-sctp", "sctp-port", ...): dropped without an error.
}

// ---------------------------------------------------------------------------
// Line parsers by letter.

namespace {

// o= and t= numbers are read as 64-bit integers: session ids commonly use
// more than 32 bits. A value beyond the 64-bit range fails the scan.
void ParseOrigin(std::string content, Json& location) {
  std::string username, net_type, address;
  int64_t session_id = 0, session_version = 0;
  int32_t ip_version = 0;
  scanExact(6, content, "%s %lld %lld %s IP%d %s", &username, &session_id, &session_version,
            &net_type, &ip_version, &address);
  location["origin"] = {{"username", username},   {"sessionId", session_id},
                        {"sessionVersion", session_version}, {"netType", net_type},
                        {"ipVer", ip_version},    {"address", address}};
}

void ParseTiming(std::string content, Json& location) {
  int64_t start = 0, stop = 0;
  // Content "0 0" stores start 0 and stop 0.
  scanExact(2, content, "%lld %lld", &start, &stop);
  location["timing"] = {{"start", start}, {"stop", stop}};
}

void ParseConnection(std::string content, Json& location) {
  int32_t version = 0;
  std::string address;
  scanExact(2, content, "IN IP%d %[^\n]", &version, &address);
  Json value = {{"version", version}};
  size_t slash = address.find('/');
  if (slash != std::string::npos) {
    int32_t ttl = 0;
    scanExact(1, absl::string_view(address).substr(slash + 1), "%d", &ttl);
    value["ttl"] = ttl;
    address.resize(slash);
  }
  value["ip"] = address;
  location["connection"] = std::move(value);
}

void ParseBandwidth(std::string content, Json& location) {
  ensureArrayMember(location, "bandwidth");
  static const char kFormat[] = "%[^:]:%d";
  // Splits at the first colon by hand, so "AS:512" gives type "AS" and limit 512. A missing colon
  // or a non-number after it throws with the whole content.
  size_t colon = content.find(':');
  if (colon == std::string::npos) throwScanFailure(content, kFormat);
  int32_t limit = 0;
  if (internal::FormattedScan(absl::string_view(content).substr(colon + 1), "%d", {&limit}) != 1) {
    throwScanFailure(content, kFormat);
  }
  location["bandwidth"].push_back({{"type", content.substr(0, colon)}, {"limit", limit}});
}

// Sets the fields on the media object that parse() has just created.
void ParseMedia(std::string content, Json& location) {
  std::string type, protocol, payloads;
  int32_t port = 0;
  // "audio 9 UDP/TLS/RTP/SAVPF 111 0" gives type "audio", port 9 and payloads "111 0" as one
  // string.
  scanExact(4, content, "%s %d %s %[^\n]", &type, &port, &protocol, &payloads);
  location["type"] = type;
  location["port"] = port;
  location["protocol"] = protocol;
  location["payloads"] = payloads;
}

// A k= line carries an encryption key after its method: keep the method
// ("prompt", "clear", ...) and hide the key.
void RefuseKeyLine(std::string content, Json&) {
  size_t colon = content.find(':');
  // "base64:abc" becomes "base64:<redacted>", and content without a colon is passed on unchanged.
  if (colon != std::string::npos) content = content.substr(0, colon + 1) + "<redacted>";
  throwUndisposedAttribute("k", content);
}

template <SdpIterType kType>
struct SdpParseFunc {
  // One function pointer per line letter. Only the specializations below are defined, so ParserOf
  // needs one for every letter it is instantiated with.
  static const ScanParseFunction func;
};

template <> const ScanParseFunction SdpParseFunc<SdpIterType::a>::func = parseAttribute;
template <> const ScanParseFunction SdpParseFunc<SdpIterType::b>::func = ParseBandwidth;
template <> const ScanParseFunction SdpParseFunc<SdpIterType::c>::func = ParseConnection;
template <> const ScanParseFunction SdpParseFunc<SdpIterType::m>::func = ParseMedia;
template <> const ScanParseFunction SdpParseFunc<SdpIterType::o>::func = ParseOrigin;
template <> const ScanParseFunction SdpParseFunc<SdpIterType::t>::func = ParseTiming;
template <>
const ScanParseFunction SdpParseFunc<SdpIterType::v>::func = [](std::string content, Json& location) {
  readInt(content, location, "version");
};
// s, u, e, p, z and r keep their first word only (grammar mode keeps the
// whole content).
template <>
const ScanParseFunction SdpParseFunc<SdpIterType::s>::func = [](std::string content, Json& location) {
  readWord(content, location, "name");
};
template <>
const ScanParseFunction SdpParseFunc<SdpIterType::u>::func = [](std::string content, Json& location) {
  readWord(content, location, "uri");
};
template <>
const ScanParseFunction SdpParseFunc<SdpIterType::e>::func = [](std::string content, Json& location) {
  readWord(content, location, "email");
};
template <>
const ScanParseFunction SdpParseFunc<SdpIterType::p>::func = [](std::string content, Json& location) {
  readWord(content, location, "phone");
};
template <>
const ScanParseFunction SdpParseFunc<SdpIterType::z>::func = [](std::string content, Json& location) {
  readWord(content, location, "timezones");
};
template <>
const ScanParseFunction SdpParseFunc<SdpIterType::r>::func = [](std::string content, Json& location) {
  readWord(content, location, "repeats");
};
template <>
const ScanParseFunction SdpParseFunc<SdpIterType::i>::func = [](std::string content, Json&) {
  // i= lines always throw, failing the parse instead of being skipped.
  throwUndisposedAttribute("i", content);
};
template <> const ScanParseFunction SdpParseFunc<SdpIterType::k>::func = RefuseKeyLine;

template <SdpIterType kType>
class SdpIterParserImpl final : public SdpIterParser {
 public:
  // Holds no state, so one const instance per letter can be shared by every caller.
  void parse(std::string content, Json& location) const override {
    SdpParseFunc<kType>::func(std::move(content), location);
  }
};

template <SdpIterType kType>
const SdpIterParser* ParserOf() {
  // The function-local static is built once on first call, and the returned pointer stays valid
  // for the rest of the program.
  static const SdpIterParserImpl<kType> parser;
  return &parser;
}

// Builds the registry during this file's static initialization instead of at its first lookup.
[[maybe_unused]] const auto& registry_at_load = sdpIterParsers();

}  // namespace

const std::map<char, const SdpIterParser*>& sdpIterParsers() {
  // Fifteen letters are mapped, and a lookup of any other letter finds no entry.
  static const std::map<char, const SdpIterParser*> parsers = {
      {'a', ParserOf<SdpIterType::a>()}, {'b', ParserOf<SdpIterType::b>()},
      {'c', ParserOf<SdpIterType::c>()}, {'e', ParserOf<SdpIterType::e>()},
      {'i', ParserOf<SdpIterType::i>()}, {'k', ParserOf<SdpIterType::k>()},
      {'m', ParserOf<SdpIterType::m>()}, {'o', ParserOf<SdpIterType::o>()},
      {'p', ParserOf<SdpIterType::p>()}, {'r', ParserOf<SdpIterType::r>()},
      {'s', ParserOf<SdpIterType::s>()}, {'t', ParserOf<SdpIterType::t>()},
      {'u', ParserOf<SdpIterType::u>()}, {'v', ParserOf<SdpIterType::v>()},
      {'z', ParserOf<SdpIterType::z>()},
  };
  return parsers;
}

}  // namespace sdpengine
