// The scan-mode side of the SDP parser: one parser per line-type letter, built
// on fixed scan formats instead of the grammar's patterns, and for "a=" lines
// a keyword dispatcher that hands each attribute to its own parser.
//
// sdpengine::parse uses these when the parser-mode switch is off. They write
// the same kind of JSON description as grammar mode, mostly under the same
// member names (differences are noted beside each parser in the .cc file).
// A malformed line raises std::runtime_error with a message beginning
// "parsing error:" (a scan that did not read all its values) or
// "Undisposed Attribute:" (a line type or attribute this mode refuses).
//
//   nlohmann::json media = nlohmann::json::object();
//   sdpengine::sdpIterParsers().at('a')->parse("mid:0", media);  // media["mid"] == "0"
#ifndef SDP_ENGINE_SCAN_PARSERS_H_
#define SDP_ENGINE_SCAN_PARSERS_H_

#include <map>
#include <string>

#include "absl/strings/string_view.h"
#include "nlohmann/json.hpp"
#include "sdp_engine/internal/formatted_scan.h"

namespace sdpengine {

// A line-type letter; the value is the letter's character code.
enum class SdpIterType : char {
  a = 'a', b = 'b', c = 'c', d = 'd', e = 'e', f = 'f', g = 'g', h = 'h', i = 'i',
  j = 'j', k = 'k', l = 'l', m = 'm', n = 'n', o = 'o', p = 'p', q = 'q', r = 'r',
  s = 's', t = 't', u = 'u', v = 'v', w = 'w', x = 'x', y = 'y', z = 'z',
};

// The parser of one line type: content is the text after "x=", location the
// object that receives the line (the session or the current media object).
class SdpIterParser {
 public:
  virtual ~SdpIterParser() = default;
  virtual void parse(std::string content, nlohmann::json& location) const = 0;
};

// The registry: a parser for each of a b c e i k m o p r s t u v z. Built
// once, never changed; letters without an entry have no scan-mode parser.
const std::map<char, const SdpIterParser*>& sdpIterParsers();

// ---- Scan primitives shared by the line and attribute parsers ----

// Raises "parsing error:<text> format:<format>".
[[noreturn]] void throwScanFailure(absl::string_view text, absl::string_view format);

// Runs the scan and returns the number of values read when it is `expected`;
// otherwise raises the scan-failure error.
template <typename... Outputs>
int scanExact(int expected, absl::string_view text, const char* format, Outputs*... outputs) {
  int read = internal::FormattedScan(text, format, {internal::ScanOutput(outputs)...});
  if (read != expected) throwScanFailure(text, format);
  return read;
}

// Raises "Undisposed Attribute:<name> content:<content>".
[[noreturn]] void throwUndisposedAttribute(const char* name, const std::string& content);

// Sets location[name] to [] unless the member exists already.
void ensureArrayMember(nlohmann::json& location, const char* name);

// The value readers. readKeyString scans key + ":%[^\n]" and stores the rest
// of the line (spaces included) under `member` (or `key`); readKeyInt scans
// key + ":%d"; readWord stores the first word; readInt the leading integer.
void readKeyString(const std::string& content, nlohmann::json& location, const char* key,
                   const char* member = nullptr);
void readKeyInt(const std::string& content, nlohmann::json& location, const char* key);
void readWord(const std::string& content, nlohmann::json& location, const char* member);
void readInt(const std::string& content, nlohmann::json& location, const char* member);

// The "a=" dispatcher: the first fitting keyword's parser gets the content;
// attributes without a keyword are dropped silently.
void parseAttribute(std::string content, nlohmann::json& location);

}  // namespace sdpengine

#endif  // SDP_ENGINE_SCAN_PARSERS_H_
