// The SDP parser: turns the text of a session description into a JSON
// description (session members at the top level, one object per m= section in
// "media") that callers read and edit before sdpengine::write turns it back
// into text; and splits one format line's parameter text into an object.
//
//   nlohmann::json session = sdpengine::parse(sdp_text);
//   for (const auto& media : session["media"]) {
//     std::string mid = media.value("mid", "");
//   }
//   nlohmann::json params = sdpengine::parseFormatParameters("minptime=10;useinbandfec=1");
//   // {"minptime": 10, "useinbandfec": 1}
//
// Two interpreters share one line splitter, chosen per line by a process-wide
// switch: grammar mode (the default) applies the rules of sdp_engine/grammar.h;
// scan mode uses the fixed-format parsers of sdp_engine/scan_parsers.h, and
// prints "SdpEngine Error: <message>" on standard output for each line they
// reject before going on with the next line.
//
// SDP from the media server is untrusted: every pattern runs on rtc::Regex,
// whose time is linear in the line length and whose stack use does not grow
// with it, and the scan parsers write into no fixed-size buffers.
#ifndef SDP_ENGINE_PARSER_H_
#define SDP_ENGINE_PARSER_H_

#include <string>

#include "nlohmann/json.hpp"

namespace sdpengine {

// Parses a whole description. Never fails on malformed text: lines that are
// not "<lower-case letter>=<content>", or that no rule or parser takes, are
// skipped. The result always has a "media" array.
nlohmann::json parse(const std::string& sdp);

// Splits "name=value;name;..." into an object. Values are integers or
// floating-point numbers when they read as such, strings otherwise;
// "profile-level-id" and "profile-id" always stay strings and
// "packetization-mode" is always an integer. Pieces that do not parse are
// skipped; a later piece replaces an earlier one of the same name.
nlohmann::json parseFormatParameters(const std::string& text);

// The parser-mode switch, process-wide and safe to flip from any thread while
// other threads parse: true selects grammar mode (the initial state), false
// scan mode. Each line reads it once, so a parse running during a change may
// use either mode for its remaining lines.
void setUseRegexSdpParser(bool use_grammar);
bool useRegexSdpParser();

}  // namespace sdpengine

#endif  // SDP_ENGINE_PARSER_H_
