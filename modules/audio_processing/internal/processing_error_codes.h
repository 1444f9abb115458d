// The processing module's int codes, as the echo wrappers return them.
//
//   return vrtc::apm_codes::kBadParameterError;
#ifndef MODULES_AUDIO_PROCESSING_INTERNAL_PROCESSING_ERROR_CODES_H_
#define MODULES_AUDIO_PROCESSING_INTERNAL_PROCESSING_ERROR_CODES_H_

namespace vrtc {
namespace apm_codes {

constexpr int kNoError = 0;
constexpr int kUnspecifiedError = -1;
constexpr int kUnsupportedFunctionError = -4;
constexpr int kNullPointerError = -5;
constexpr int kBadParameterError = -6;
constexpr int kStreamParameterNotSetError = -11;
constexpr int kBadStreamParameterWarning = -13;

}  // namespace apm_codes
}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_INTERNAL_PROCESSING_ERROR_CODES_H_
