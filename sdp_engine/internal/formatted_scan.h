// A bounds-safe stand-in for sscanf over the few conversions the scan-mode SDP
// parsers use, writing into typed outputs instead of fixed char buffers.
//
// Format directives follow the C rules: white space skips any amount of
// white space (none included), an ordinary character must match itself, and
//   %d   an optionally signed decimal integer (after white space) into an
//        int32_t, or into an int64_t when the output is one;
//   %u   an unsigned decimal integer (after white space) into a uint32_t;
//   %s   a run of non-white-space characters (after white space);
//   %[set] / %[^set]  a non-empty run of characters in (or not in) the set,
//        without skipping white space; "]" first in the set is a member.
// A number outside its output's range is a matching failure, never a wrapped
// or undefined value; strings take as many characters as they match, so no
// input can overflow anything.
//
//   int32_t port = 0;
//   std::string rest;
//   int n = FormattedScan("9 UDP/TLS", "%d %[^\n]", {&port, &rest});  // n == 2
#ifndef SDP_ENGINE_INTERNAL_FORMATTED_SCAN_H_
#define SDP_ENGINE_INTERNAL_FORMATTED_SCAN_H_

#include <cstdint>
#include <initializer_list>
#include <string>

#include "absl/strings/string_view.h"

namespace sdpengine {
namespace internal {

class ScanOutput {
 public:
  ScanOutput(int32_t* out) : kind_(Kind::kInt32), pointer_(out) {}    // NOLINT: implicit
  ScanOutput(int64_t* out) : kind_(Kind::kInt64), pointer_(out) {}    // NOLINT: implicit
  ScanOutput(uint32_t* out) : kind_(Kind::kUint32), pointer_(out) {}  // NOLINT: implicit
  ScanOutput(std::string* out) : kind_(Kind::kString), pointer_(out) {}  // NOLINT: implicit

  enum class Kind { kInt32, kInt64, kUint32, kString };
  Kind kind() const { return kind_; }
  void* pointer() const { return pointer_; }

 private:
  Kind kind_;
  void* pointer_;
};

// Returns the number of conversions stored, or -1 when the text ran out
// before the first conversion (as sscanf returns EOF). Throws
// std::logic_error when the format and the outputs do not fit together.
int FormattedScan(absl::string_view text, absl::string_view format,
                  std::initializer_list<ScanOutput> outputs);

// The leading integer of `text` as atoi reads it (white space, sign,
// digits), 0 when there is none or it does not fit in 32 bits.
int32_t LeadingInt(absl::string_view text);

}  // namespace internal
}  // namespace sdpengine

#endif  // SDP_ENGINE_INTERNAL_FORMATTED_SCAN_H_
