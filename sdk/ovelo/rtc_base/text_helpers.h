// Text helpers of the audio engine library that the text archive it shares
// with the SDK library does not have.
//
//   if (rtc::ovelo::CompareIgnoreCase(name, "OPUS", 4) == 0) ...
//   RTC_LOG(LS_INFO) << rtc::ovelo::NetworkPreferenceToString(preference);
#ifndef SDK_OVELO_RTC_BASE_TEXT_HELPERS_H_
#define SDK_OVELO_RTC_BASE_TEXT_HELPERS_H_

#include <stddef.h>

namespace rtc {
namespace ovelo {

// Compares `n` bytes with "A" to "Z" read as their lower-case letters: the
// difference of the first unequal (folded) bytes, or 0.
int CompareIgnoreCase(const char* a, const char* b, size_t n);

// 0 "NEUTRAL", -1 "NOT_PREFERRED" (the only two preferences).
const char* NetworkPreferenceToString(int preference);

}  // namespace ovelo
}  // namespace rtc

#endif  // SDK_OVELO_RTC_BASE_TEXT_HELPERS_H_
