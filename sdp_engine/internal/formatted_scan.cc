/*
 * Implements a bounded sscanf. FormattedScan walks the format one directive at a time and moves a
 * single position through the text. It takes the typed outputs in order, one per conversion. Each
 * conversion either stores its value and adds to the count, or stops the scan and returns the
 * count so far. Running out of text gives -1 before the first store and the count after it. A
 * format that disagrees with its outputs throws std::logic_error. ReadInteger turns a sign and
 * digits into a magnitude checked against a per-sign limit, and LeadingInt reuses it.
 */
#include "sdp_engine/internal/formatted_scan.h"

#include <bitset>
#include <limits>
#include <stdexcept>
#include <vector>

namespace sdpengine {
namespace internal {

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void SkipSpace(absl::string_view text, size_t* pos) {
  while (*pos < text.size() && IsSpace(text[*pos])) ++*pos;
}

// Reads [sign] digits at *pos into a magnitude bounded by `limit`; false when
// there are no digits or the value goes past the limit.
bool ReadInteger(absl::string_view text, size_t* pos, bool allow_minus, uint64_t positive_limit,
                 uint64_t negative_limit, bool* negative, uint64_t* magnitude) {
  size_t p = *pos;
  *negative = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
    *negative = text[p] == '-';
    // A minus for %u is a matching failure rather than a wrapped value.
    if (*negative && !allow_minus) return false;
    ++p;
  }
  if (p >= text.size() || !IsDigit(text[p])) return false;
  const uint64_t limit = *negative ? negative_limit : positive_limit;
  uint64_t value = 0;
  bool overflow = false;
  while (p < text.size() && IsDigit(text[p])) {
    uint64_t digit = static_cast<uint64_t>(text[p] - '0');
    // Tests value * 10 + digit <= limit without overflowing. Take the negative int32 limit
    // 2147483648 and value 214748364. Digit 8 gives (2147483648 - 8) / 10 = 214748364, which
    // passes. Digit 9 gives 214748363, which flags overflow.
    if (value > (limit - digit) / 10) overflow = true;
    if (!overflow) value = value * 10 + digit;
    ++p;
  }
  // On overflow *pos is left untouched, so the digits already walked are not consumed.
  if (overflow) return false;
  *magnitude = value;
  *pos = p;
  return true;
}

}  // namespace

int FormattedScan(absl::string_view text, absl::string_view format,
                  std::initializer_list<ScanOutput> outputs) {
  const ScanOutput* next_output = outputs.begin();
  int stored = 0;
  size_t pos = 0;
  // sscanf reports EOF when the input ends before the first conversion.
  auto input_end = [&]() { return stored == 0 ? -1 : stored; };

  for (size_t f = 0; f < format.size();) {
    char c = format[f];
    if (IsSpace(c)) {
      SkipSpace(text, &pos);
      ++f;
      continue;
    }
    if (c != '%') {
      // A literal character does not skip white space first. Text that is already exhausted counts
      // as input failure, not as a mismatch.
      if (pos >= text.size()) return input_end();
      if (text[pos] != c) return stored;
      ++pos;
      ++f;
      continue;
    }
    ++f;
    if (f < format.size() && format[f] == '%') {
      // %% skips leading white space before matching the percent sign, unlike an ordinary literal.
      SkipSpace(text, &pos);
      if (pos >= text.size()) return input_end();
      if (text[pos] != '%') return stored;
      ++pos;
      ++f;
      continue;
    }
    while (f < format.size() && format[f] == 'l') ++f;  // length comes from the output type
    if (f >= format.size()) throw std::logic_error("scan format ends inside a conversion");
    char conversion = format[f++];
    // Outputs are taken strictly in conversion order. Outputs left over at the end of the format
    // are ignored.
    if (next_output == outputs.end()) throw std::logic_error("scan format has more conversions than outputs");
    const ScanOutput& out = *next_output++;

    switch (conversion) {
      case 'd':
      case 'u': {
        SkipSpace(text, &pos);
        if (pos >= text.size()) return input_end();
        bool negative = false;
        uint64_t magnitude = 0;
        if (conversion == 'u') {
          if (out.kind() != ScanOutput::Kind::kUint32) throw std::logic_error("%u needs uint32_t");
          if (!ReadInteger(text, &pos, false, std::numeric_limits<uint32_t>::max(), 0, &negative,
                           &magnitude)) {
            return stored;
          }
          *static_cast<uint32_t*>(out.pointer()) = static_cast<uint32_t>(magnitude);
        } else if (out.kind() == ScanOutput::Kind::kInt32) {
          if (!ReadInteger(text, &pos, true, std::numeric_limits<int32_t>::max(),
                           uint64_t{1} << 31, &negative, &magnitude)) {
            return stored;
          }
          *static_cast<int32_t*>(out.pointer()) =
              negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude))
                       : static_cast<int32_t>(magnitude);
        } else if (out.kind() == ScanOutput::Kind::kInt64) {
          if (!ReadInteger(text, &pos, true, std::numeric_limits<int64_t>::max(),
                           uint64_t{1} << 63, &negative, &magnitude)) {
            return stored;
          }
          *static_cast<int64_t*>(out.pointer()) =
              negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
        } else {
          throw std::logic_error("%d needs an integer output");
        }
        ++stored;
        break;
      }
      case 's': {
        if (out.kind() != ScanOutput::Kind::kString) throw std::logic_error("%s needs a string");
        SkipSpace(text, &pos);
        if (pos >= text.size()) return input_end();
        size_t start = pos;
        while (pos < text.size() && !IsSpace(text[pos])) ++pos;
        // %s stops at the first white space or at the end of the text, so the stored string never
        // exceeds the input.
        static_cast<std::string*>(out.pointer())->assign(text.data() + start, pos - start);
        ++stored;
        break;
      }
      case '[': {
        if (out.kind() != ScanOutput::Kind::kString) throw std::logic_error("%[ needs a string");
        std::bitset<256> set;
        bool negate = false;
        // A leading '^' inverts membership. The run loop compares set.test against negate, so one
        // loop serves both forms.
        if (f < format.size() && format[f] == '^') {
          negate = true;
          ++f;
        }
        bool first = true;
        // `first` lets a ']' right after '[' or '[^' be a member instead of closing the set. For
        // example, "%[]x]" holds ']' and 'x'.
        while (f < format.size() && (format[f] != ']' || first)) {
          set.set(static_cast<unsigned char>(format[f]));
          first = false;
          ++f;
        }
        if (f >= format.size()) throw std::logic_error("scan set without ']'");
        ++f;
        // %[ does not skip white space, unlike %d, %u and %s.
        if (pos >= text.size()) return input_end();
        size_t start = pos;
        while (pos < text.size() && set.test(static_cast<unsigned char>(text[pos])) != negate) ++pos;
        // An empty run is a matching failure and leaves the output unchanged.
        if (pos == start) return stored;
        static_cast<std::string*>(out.pointer())->assign(text.data() + start, pos - start);
        ++stored;
        break;
      }
      default:
        throw std::logic_error(std::string("unsupported scan conversion %") + conversion);
    }
  }
  // The end of the format ends the scan even when text remains.
  return stored;
}

// Trailing text after the digits is ignored: "  -12abc" yields -12. A value out of int32 range
// yields 0, not a clamped value.
int32_t LeadingInt(absl::string_view text) {
  size_t pos = 0;
  SkipSpace(text, &pos);
  bool negative = false;
  uint64_t magnitude = 0;
  if (!ReadInteger(text, &pos, true, std::numeric_limits<int32_t>::max(), uint64_t{1} << 31,
                   &negative, &magnitude)) {
    return 0;
  }
  return negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude))
                  : static_cast<int32_t>(magnitude);
}

}  // namespace internal
}  // namespace sdpengine
