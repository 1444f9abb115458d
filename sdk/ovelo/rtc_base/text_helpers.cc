/*
 * Compares bytes without regard to case, folding only ASCII capitals, and labels network
 * preferences so that 0 reads as NEUTRAL and any other value as NOT_PREFERRED.
 */
#include "rtc_base/text_helpers.h"

namespace rtc {
namespace ovelo {
namespace {

int Fold(char c) {
  // The cast keeps bytes above 127 positive, so 'Q' against 0xE9 compares 113 with 233.
  const unsigned char byte = static_cast<unsigned char>(c);
  return byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte;
}

}  // namespace

int CompareIgnoreCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const int difference = Fold(a[i]) - Fold(b[i]);
    if (difference != 0) return difference;
  }
  return 0;
}

const char* NetworkPreferenceToString(int preference) {
  return preference == 0 ? "NEUTRAL" : "NOT_PREFERRED";
}

}  // namespace ovelo
}  // namespace rtc
