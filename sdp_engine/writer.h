// The SDP writer: turns the JSON description of a session (the form that
// sdpengine::parse produces) back into SDP text.
//
// It walks the grammar (sdp_engine/grammar.h) in fixed line orders and writes
// one line for every rule whose member is present, or one line per element of
// a rule's list member. Every line ends with CR LF, the last one included.
//
//   nlohmann::json session = sdpengine::parse(offer_text);
//   session["media"][0]["direction"] = "recvonly";
//   std::string answer_text = sdpengine::write(session);
//
// write() fills in missing defaults ("version" 0, "name" "-", "media" [],
// "payloads" "") in the object it is given, so the caller's object changes.
#ifndef SDP_ENGINE_WRITER_H_
#define SDP_ENGINE_WRITER_H_

#include <ostream>
#include <string>

#include "nlohmann/json.hpp"
#include "sdp_engine/grammar.h"

namespace sdpengine {

// Session-level line types in writing order, then the media-level ones
// written after each m line.
inline constexpr char kSessionLineOrder[] = "vosiuepcbtrza";
inline constexpr char kMediaLineOrder[] = "icba";

// Throws std::invalid_argument "given session is not a JSON object" when
// `session` is not an object, and std::invalid_argument when a value to be
// written holds CR, LF or NUL (it would split or cut the line). JSON library
// errors (for instance a "media" element that is neither an object nor null)
// propagate unchanged.
std::string write(nlohmann::json& session);

// Appends the line of `rule` (of line type `type`) written from `object`,
// "x=" + content + CR LF, to `out`. Used by write().
void formatRuleLine(std::ostream& out, char type, const grammar::LineRule& rule,
                    const nlohmann::json& object);

}  // namespace sdpengine

#endif  // SDP_ENGINE_WRITER_H_
