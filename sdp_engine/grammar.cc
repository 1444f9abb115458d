/*
 * Builds the SDP line-rule table. For each line-type letter it holds an ordered list of rules, and
 * each rule has a compiled pattern, a target member or list member, typed field names, and either
 * a fixed write format or a selector. Each selector checks which optional members carry a value
 * through memberHasValue and returns a format. In that format a "%v" stands for each absent field
 * that sits between present ones, so the arguments stay in line with fieldNames. Rule compiles
 * every pattern and stops the process if one is invalid. lineRules keeps the table in a
 * function-local static, and a namespace-scope reference makes it get built during static
 * initialisation.
 */
#include "sdp_engine/grammar.h"

#include <utility>

#include "rtc_base/checks.h"

namespace sdpengine {
namespace grammar {

// Any number counts as present, zero included; only strings must be non-empty. So {"generation":
// 0} is present and {"raddr": ""} is absent.
bool memberHasValue(const nlohmann::json& value, const std::string& name) {
  if (!value.is_object()) return false;
  auto it = value.find(name);
  if (it == value.end()) return false;
  if (it->is_number()) return true;
  return it->is_string() && !it->get_ref<const std::string&>().empty();
}

namespace {

using Json = nlohmann::json;
using Selector = std::function<std::string(const Json&)>;

// One rule: a one-value rule has no field names and one type letter.
LineRule Rule(std::string key, std::string member, std::string list_member,
              const std::string& pattern, std::vector<std::string> field_names,
              std::vector<char> field_types, std::string format, Selector selector = nullptr) {
  rtc::Regex compiled(pattern);
  RTC_CHECK(compiled.ok()) << compiled.error();  // a bad table entry fails at load
  // The braces fill LineRule in declaration order: key, member, listMember, pattern, fieldNames,
  // fieldTypes, format, formatSelector. Reordering the struct's fields would silently swap values
  // here.
  return LineRule{std::move(key),         std::move(member),      std::move(list_member),
                  std::move(compiled),    std::move(field_names), std::move(field_types),
                  std::move(format),      std::move(selector)};
}

std::string ConnectionFormat(const Json& o) {
  // For example, {"ttl": 127} gives "IN IP%d %s/%d", which has a third placeholder for the ttl.
  return memberHasValue(o, "ttl") ? "IN IP%d %s/%d" : "IN IP%d %s";
}

std::string MediaFormat(const Json& o) {
  // numPorts sits in the middle of the five fields, so when it is absent "%v" takes its place and
  // consumes the third argument. protocol and payloads then still line up.
  return memberHasValue(o, "numPorts") ? "%s %d/%d %s %s" : "%s %d%v %s %s";
}

std::string RtpmapFormat(const Json& o) {
  // The optional fields are trailing, so no "%v" is needed: the format ends after the last present
  // member, which is checked first. {"rate": 8000} gives "rtpmap:%d %s/%s".
  if (memberHasValue(o, "encoding")) return "rtpmap:%d %s/%s/%s";
  if (memberHasValue(o, "rate")) return "rtpmap:%d %s/%s";
  return "rtpmap:%d %s";
}

std::string RtcpFbFormat(const Json& o) {
  // {"subtype": ""} counts as absent and gets the two-field format.
  return memberHasValue(o, "subtype") ? "rtcp-fb:%s %s %s" : "rtcp-fb:%s %s";
}

std::string ExtmapFormat(const Json& o) {
  std::string format = "extmap:%d";
  // direction and encrypt-uri come before uri, so each absent one becomes "%v"; config is trailing
  // and is simply left off. {} gives "extmap:%d%v%v %s".
  format += memberHasValue(o, "direction") ? "/%s" : "%v";
  format += memberHasValue(o, "encrypt-uri") ? " %s" : "%v";
  format += " %s";
  if (memberHasValue(o, "config")) format += " %s";
  return format;
}

std::string CryptoFormat(const Json& o) {
  // sessionConfig is the last field, so leaving it off keeps the first three arguments in place.
  return memberHasValue(o, "sessionConfig") ? "crypto:%d %s %s %s" : "crypto:%d %s %s";
}

std::string CandidateFormat(const Json& o) {
  std::string format = "candidate:%s %d %s %d %s %d typ %s";
  // raddr alone decides the pair: when it is absent, two "%v" consume both the raddr and rport
  // arguments. One "%v" per absent field keeps all 13 arguments in line.
  format += memberHasValue(o, "raddr") ? " raddr %s rport %d" : "%v%v";
  format += memberHasValue(o, "tcptype") ? " tcptype %s" : "%v";
  format += memberHasValue(o, "generation") ? " generation %d" : "%v";
  format += memberHasValue(o, "network-id") ? " network-id %d" : "%v";
  format += memberHasValue(o, "network-cost") ? " network-cost %d" : "%v";
  return format;
}

std::string SsrcFormat(const Json& o) {
  std::string format = "ssrc:%d";
  // value is looked at only when attribute is present, so {"value": "x"} alone gives "ssrc:%d".
  if (memberHasValue(o, "attribute")) {
    format += " %s";
    if (memberHasValue(o, "value")) format += ":%s";
  }
  return format;
}

std::string RtcpFormat(const Json& o) {
  // address alone decides all three trailing fields: netType, ipVer and address.
  return memberHasValue(o, "address") ? "rtcp:%d %s IP%d %s" : "rtcp:%d";
}

std::string SctpmapFormat(const Json& o) {
  // maxMessageSize is trailing; without it the format stops after app.
  return memberHasValue(o, "maxMessageSize") ? "sctpmap:%s %s %s" : "sctpmap:%s %s";
}

std::string RidFormat(const Json& o) {
  // params is the last field, so it is appended only when it has a value.
  return memberHasValue(o, "params") ? "rid:%s %s %s" : "rid:%s %s";
}

std::string ImageattrFormat(const Json& o) {
  std::string format = "imageattr:%s %s %s";
  // dir2 decides both of the last two fields, dir2 and attrs2.
  if (memberHasValue(o, "dir2")) format += " %s %s";
  return format;
}

std::string SimulcastFormat(const Json& o) {
  std::string format = "simulcast:%s %s";
  // As for imageattr, dir2 decides both dir2 and list2.
  if (memberHasValue(o, "dir2")) format += " %s %s";
  return format;
}

LineRuleTable BuildTable() {
  LineRuleTable table;
  // A one-value rule: with no field names, the single capture is stored directly in "version" as
  // an integer.
  table['v'].push_back(Rule("", "version", "", R"re(^(\d*)$)re", {}, {'d'}, "%d"));
  // The pattern is anchored only at the start, so text after the address is ignored; ipVer is a
  // single digit.
  table['o'].push_back(Rule("", "origin", "", R"re(^(\S*) (\d*) (\d*) (\S*) IP(\d) (\S*))re",
                            {"username", "sessionId", "sessionVersion", "netType", "ipVer", "address"},
                            {'s', 'd', 'd', 's', 'd', 's'}, "%s %d %d %s IP%d %s"));
  // (.*) matches any content, including an empty one, so these free-text lines always fit their
  // rule.
  table['s'].push_back(Rule("", "name", "", R"re((.*))re", {}, {'s'}, "%s"));
  table['i'].push_back(Rule("", "description", "", R"re((.*))re", {}, {'s'}, "%s"));
  table['u'].push_back(Rule("", "uri", "", R"re((.*))re", {}, {'s'}, "%s"));
  table['e'].push_back(Rule("", "email", "", R"re((.*))re", {}, {'s'}, "%s"));
  table['p'].push_back(Rule("", "phone", "", R"re((.*))re", {}, {'s'}, "%s"));
  table['z'].push_back(Rule("", "timezones", "", R"re((.*))re", {}, {'s'}, "%s"));
  table['r'].push_back(Rule("", "repeats", "", R"re((.*))re", {}, {'s'}, "%s"));
  // Both numbers may be empty, since \d* accepts zero digits.
  table['t'].push_back(Rule("", "timing", "", R"re(^(\d*) (\d*))re", {"start", "stop"}, {'d', 'd'},
                            "%d %d"));
  // The address class is "[^\\S/]": no backslash, no letter S, no "/".
  table['c'].push_back(Rule("", "connection", "", R"re(^IN IP(\d) ([^\\S/]*)(?:/(\d*))?)re",
                            {"version", "ip", "ttl"}, {'d', 's', 'd'}, "", ConnectionFormat));
  // Each b line adds one {type, limit} object to the "bandwidth" array; type must be one of the
  // five listed words.
  table['b'].push_back(Rule("", "", "bandwidth", R"re(^(TIAS|AS|CT|RR|RS):(\d*))re",
                            {"type", "limit"}, {'s', 'd'}, "%s:%d"));
  // The m rule has neither member nor list member: its fields go straight
  // into the media object.
  table['m'].push_back(Rule("", "", "", R"re(^(\w*) (\d*)(?:/(\d*))? ([\w\/]*)(?: (.*))?)re",
                            {"type", "port", "numPorts", "protocol", "payloads"},
                            {'s', 'd', 'd', 's', 's'}, "", MediaFormat));

  // A reference into the map, so every push_back below adds to the table's own 'a' list.
  auto& a = table['a'];
  // Shared by the four direction rules, so each one accepts any of the four words.
  const std::string direction = R"re(^(sendrecv|recvonly|sendonly|inactive))re";
  // encoding can only be captured after a rate, because its group sits inside the rate's group.
  // "rtpmap:111 opus/48000/2" gives payload 111, codec "opus", rate 48000 and encoding "2".
  a.push_back(Rule("rtpmap", "", "rtp",
                   R"re(^rtpmap:(\d*) ([\w\-\.]*)(?:\s*\/(\d*)(?:\s*\/(\S*))?)?)re",
                   {"payload", "codec", "rate", "encoding"}, {'d', 's', 'd', 's'}, "", RtpmapFormat));
  // config takes the rest of the line, spaces included.
  a.push_back(Rule("fmtp", "", "fmtp", R"re(^fmtp:(\d*) (.*))re", {"payload", "config"},
                   {'d', 's'}, "fmtp:%d %s"));
  a.push_back(Rule("control", "control", "", R"re(^control:(.*))re", {}, {'s'}, "control:%s"));
  // payload is typed 's' because it may be "*".
  a.push_back(Rule("rtcp-fb", "", "rtcpFb", R"re(^rtcp-fb:(\*|\d*) ([\w\-_]*)(?: ([\w\-_]*))?)re",
                   {"payload", "type", "subtype"}, {'s', 's', 's'}, "", RtcpFbFormat));
  // The optional direction and encrypt-uri come between value and uri, which is why ExtmapFormat
  // needs "%v" for them.
  a.push_back(Rule("extmap", "", "ext",
                   R"re(^extmap:(\d+)(?:\/(\w+))?(?: (urn:ietf:params:rtp-hdrext:encrypt))? (\S*)(?: (\S*))?)re",
                   {"value", "direction", "encrypt-uri", "uri", "config"}, {'d', 's', 's', 's', 's'},
                   "", ExtmapFormat));
  // For flag attributes the capture is the attribute word itself, so the member holds
  // "extmap-allow-mixed".
  a.push_back(Rule("extmap-allow-mixed", "extmapAllowMixed", "", R"re(^(extmap-allow-mixed))re", {},
                   {'s'}, "%s"));
  a.push_back(Rule("setup", "setup", "", R"re(^setup:(\w*))re", {}, {'s'}, "setup:%s"));
  // The capture ends at the first white space.
  a.push_back(Rule("mid", "mid", "", R"re(^mid:([^\s]*))re", {}, {'s'}, "mid:%s"));
  // The member keeps the key's hyphenated spelling, unlike the camelCase members around it.
  a.push_back(Rule("qz-sctp", "qz-sctp", "", R"re(^qz-sctp:([^\s]*))re", {}, {'s'}, "qz-sctp:%s"));
  a.push_back(Rule("optimize-sctp", "optimize-sctp", "", R"re(^optimize-sctp:([^\s]*))re", {},
                   {'s'}, "optimize-sctp:%s"));
  a.push_back(Rule("msid", "msid", "", R"re(^msid:(.*))re", {}, {'s'}, "msid:%s"));
  // ptime and maxptime are stored as integers.
  a.push_back(Rule("ptime", "ptime", "", R"re(^ptime:(\d*))re", {}, {'d'}, "ptime:%d"));
  a.push_back(Rule("maxptime", "maxptime", "", R"re(^maxptime:(\d*))re", {}, {'d'}, "maxptime:%d"));
  // Four direction rules share one member; the writer writes it once.
  for (const char* word : {"sendrecv", "recvonly", "sendonly", "inactive"}) {
    // Each rule has its own key but the same member, and the member receives whichever word
    // matched.
    a.push_back(Rule(word, "direction", "", direction, {}, {'s'}, "%s"));
  }
  a.push_back(Rule("ice-lite", "icelite", "", R"re(^(ice-lite))re", {}, {'s'}, "%s"));
  a.push_back(Rule("ice-ufrag", "iceUfrag", "", R"re(^ice-ufrag:(\S*))re", {}, {'s'},
                   "ice-ufrag:%s"));
  a.push_back(Rule("ice-pwd", "icePwd", "", R"re(^ice-pwd:(\S*))re", {}, {'s'}, "ice-pwd:%s"));
  // The fourth field is optional, and CryptoFormat leaves it off when it has no value.
  a.push_back(Rule("crypto", "", "crypto", R"re(^crypto:(\d*) ([\w_]*) (\S*)(?: (\S*))?)re",
                   {"id", "suite", "config", "sessionConfig"}, {'d', 's', 's', 's'}, "",
                   CryptoFormat));
  a.push_back(Rule("fingerprint", "fingerprint", "", R"re(^fingerprint:(\S*) (\S*))re",
                   {"type", "hash"}, {'s', 's'}, "fingerprint:%s %s"));
  // raddr and rport share one optional group, so both or neither are captured. The other four
  // trailing fields are optional one by one, but only in this order.
  a.push_back(Rule(
      "candidate", "", "candidates",
      R"re(^candidate:(\S*) (\d*) (\S*) (\d*) (\S*) (\d*) typ (\S*)(?: raddr (\S*) rport (\d*))?(?: tcptype (\S*))?(?: generation (\d*))?(?: network-id (\d*))?(?: network-cost (\d*))?)re",
      {"foundation", "component", "transport", "priority", "ip", "port", "type", "raddr", "rport",
       "tcptype", "generation", "network-id", "network-cost"},
      {'s', 'd', 's', 'd', 's', 'd', 's', 's', 'd', 's', 'd', 'd', 'd'}, "", CandidateFormat));
  a.push_back(Rule("end-of-candidates", "endOfCandidates", "", R"re(^(end-of-candidates))re", {},
                   {'s'}, "%s"));
  a.push_back(Rule("remote-candidates", "remoteCandidates", "", R"re(^remote-candidates:(.*))re",
                   {}, {'s'}, "remote-candidates:%s"));
  a.push_back(Rule("ice-options", "iceOptions", "", R"re(^ice-options:(\S*))re", {}, {'s'},
                   "ice-options:%s"));
  a.push_back(Rule("ssrc-group", "", "ssrcGroups", R"re(^ssrc-group:([!#$%&'*+-.\w]*) (.*))re",
                   {"semantics", "ssrcs"}, {'s', 's'}, "ssrc-group:%s %s"));
  // attribute stops at ":" because its class excludes it, and value is everything after that.
  // "ssrc:1 cname:abc" gives id 1, attribute "cname" and value "abc".
  a.push_back(Rule("ssrc", "", "ssrcs", R"re(^ssrc:(\d*) ([\w_-]*)(?::(.*))?)re",
                   {"id", "attribute", "value"}, {'d', 's', 's'}, "", SsrcFormat));
  // Zero or one white-space character may follow the colon when reading, but the format always
  // writes exactly one space.
  a.push_back(Rule("msid-semantic", "msidSemantic", "", R"re(^msid-semantic:\s?(\w*) (\S*))re",
                   {"semantic", "token"}, {'s', 's'}, "msid-semantic: %s %s"));
  // mids takes the rest of the line as one string.
  a.push_back(Rule("group", "", "groups", R"re(^group:(\w*) (.*))re", {"type", "mids"}, {'s', 's'},
                   "group:%s %s"));
  a.push_back(Rule("rtcp-mux", "rtcpMux", "", R"re(^(rtcp-mux))re", {}, {'s'}, "%s"));
  a.push_back(Rule("rtcp-rsize", "rtcpRsize", "", R"re(^(rtcp-rsize))re", {}, {'s'}, "%s"));
  // The three address fields share one optional group after port.
  a.push_back(Rule("rtcp", "rtcp", "", R"re(^rtcp:(\d*)(?: (\S*) IP(\d) (\S*))?)re",
                   {"port", "netType", "ipVer", "address"}, {'d', 's', 'd', 's'}, "", RtcpFormat));
  // sctpmapNumber needs at least one digit, while maxMessageSize may be empty inside its optional
  // group.
  a.push_back(Rule("sctpmap", "sctpmap", "", R"re(^sctpmap:(\d+) (\S*)(?: (\d*))?)re",
                   {"sctpmapNumber", "app", "maxMessageSize"}, {'d', 's', 'd'}, "", SctpmapFormat));
  // Unanchored, unlike its neighbours.
  a.push_back(Rule("x-vrtc-flag", "xVrtcFlag", "", R"re(x-vrtc-flag:([^\s]*))re", {}, {'s'},
                   "x-vrtc-flag:%s"));
  a.push_back(Rule("rid", "", "rids", R"re(^rid:([\d\w]+) (\w+)(?: (.*))?)re",
                   {"id", "direction", "params"}, {'s', 's', 's'}, "", RidFormat));
  // Each attrs field is either "*" or one or more bracketed sets separated by spaces or tabs; the
  // second direction and its attrs are optional together.
  a.push_back(Rule(
      "imageattr", "", "imageattrs",
      R"re(^imageattr:(\d+|\*)[\s\t]+(send|recv)[\s\t]+(\*|\[\S+\](?:[\s\t]+\[\S+\])*)(?:[\s\t]+(recv|send)[\s\t]+(\*|\[\S+\](?:[\s\t]+\[\S+\])*))?)re",
      {"pt", "dir1", "attrs1", "dir2", "attrs2"}, {'s', 's', 's', 's', 's'}, "", ImageattrFormat));
  // Anchored at both ends, so the whole content must fit. The second direction and its list are
  // optional together, and the space before them may be left out.
  a.push_back(Rule(
      "simulcast", "simulcast", "",
      R"re(^simulcast:(send|recv) ([a-zA-Z0-9\-_~;,]+)(?:\s?(send|recv) ([a-zA-Z0-9\-_~;,]+))?$)re",
      {"dir1", "list1", "dir2", "list2"}, {'s', 's', 's', 's'}, "", SimulcastFormat));
  // A second rule with the key "simulcast", with its own member. It needs a space after the colon,
  // and since it names one field it stores an object {"value": ...}, not a bare string.
  a.push_back(Rule("simulcast", "simulcast_03", "", R"re(^simulcast: (.+)$)re", {"value"}, {'s'},
                   "simulcast: %s"));
  // The digits must end the content or be followed by a fraction: "30" and "29.97" match, while
  // "30x" does not, since backtracking cannot reach either alternative.
  a.push_back(Rule("framerate", "framerate", "", R"re(^framerate:(\d+(?:$|\.\d+)))re", {}, {'f'},
                   "framerate:%s"));
  // At least one space or tab must follow the colon.
  a.push_back(Rule(
      "source-filter", "sourceFilter", "",
      R"re(^source-filter:[\s\t]+(excl|incl) (\S*) (IP4|IP6|\*) (\S*) (.*))re",
      {"filterMode", "netType", "addressTypes", "destAddress", "srcList"},
      {'s', 's', 's', 's', 's'}, "source-filter: %s %s %s %s %s"));
  // ts-refclk and mediaclk keep the whole rest of the line as one string.
  a.push_back(Rule("ts-refclk", "tsRefclk", "", R"re(^ts-refclk:(.*))re", {}, {'s'}, "ts-refclk:%s"));
  a.push_back(Rule("mediaclk", "mediaclk", "", R"re(^mediaclk:(.*))re", {}, {'s'}, "mediaclk:%s"));
  // No key: the parser never picks it; the writer writes `invalid` back.
  a.push_back(Rule("", "", "invalid", R"re((.*))re", {"value"}, {'s'}, "%s"));
  return table;
}

// Builds the table while the library loads, so no parse ever pays for it.
[[maybe_unused]] const LineRuleTable& table_at_load = lineRules();

}  // namespace

// The local static is initialised once even when called from several threads, so whichever caller
// comes first, table_at_load or another static initialiser, builds the table and the rest share
// it.
const LineRuleTable& lineRules() {
  static const LineRuleTable table = BuildTable();
  return table;
}

}  // namespace grammar
}  // namespace sdpengine
