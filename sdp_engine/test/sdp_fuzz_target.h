// One fuzzing step for the SDP engine, shared by the libFuzzer entry point
// (sdp_engine_fuzzer.cc) and the bounded random-input test that CI runs under
// AddressSanitizer (sdp_engine_fuzz_unittest.cc).
//
// Arbitrary bytes go through both parser modes, the format-parameter parser
// and write(parse(x)). Nothing may crash or trip a sanitizer; the only error
// allowed out is the writer's refusal of values holding CR, LF or NUL, which
// parsed text can legitimately contain (a stray CR inside a line, a NUL).
#ifndef SDP_ENGINE_TEST_SDP_FUZZ_TARGET_H_
#define SDP_ENGINE_TEST_SDP_FUZZ_TARGET_H_

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "nlohmann/json.hpp"
#include "sdp_engine/parser.h"
#include "sdp_engine/writer.h"

namespace sdpengine {
namespace test {

// Returns the number of descriptions that were written back.
inline int FuzzSdpEngineOnce(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  int written = 0;
  const bool previous_mode = useRegexSdpParser();
  for (bool grammar_mode : {true, false}) {
    setUseRegexSdpParser(grammar_mode);
    nlohmann::json session = parse(text);
    if (!session.is_object() || !session["media"].is_array()) {
      throw std::logic_error("parse returned no description");
    }
    try {
      std::string out = write(session);
      ++written;
      setUseRegexSdpParser(true);
      nlohmann::json again = parse(out);
      write(again);
    } catch (const std::invalid_argument&) {
      // A value with CR, LF or NUL: refused, as it must be.
    }
  }
  setUseRegexSdpParser(previous_mode);
  parseFormatParameters(text);
  return written;
}

}  // namespace test
}  // namespace sdpengine

#endif  // SDP_ENGINE_TEST_SDP_FUZZ_TARGET_H_
