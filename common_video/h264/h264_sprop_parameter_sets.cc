/*
 * Splits an sprop-parameter-sets value at its first comma and Base64-decodes each side into the
 * SPS and PPS byte vectors, logging and returning false at the first failure.
 */
#include "common_video/h264/h264_sprop_parameter_sets.h"

#include "rtc_base/base64.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

bool DecodeBase64(const std::string& text, std::vector<uint8_t>* bytes) {
  // Uses strict decoding, and no count of consumed characters is requested.
  return rtc::Base64DecodeFromArray(text.data(), text.size(), rtc::kBase64DecodeStrict, bytes,
                                    nullptr);
}

}  // namespace

bool H264SpropParameterSets::Decode(const std::string& sprop) {
  RTC_LOG(LS_INFO) << "Parsing sprop \"" << sprop << "\"";
  const size_t separator = sprop.find(',');
  // npos is tested first, so an empty string never reaches size() - 1. For "A," the separator is 1
  // and size() - 1 is 1, so an empty PPS part is rejected, and so is an empty SPS part at position
  // 0.
  if (separator == std::string::npos || separator == 0 || separator >= sprop.size() - 1) {
    RTC_LOG(LS_WARNING) << "Invalid seperator position "
                        << static_cast<int64_t>(separator == std::string::npos ? -1 : separator)
                        << " *" << sprop << "*";
    return false;
  }
  if (!DecodeBase64(sprop.substr(0, separator), &sps_bytes)) {
    RTC_LOG(LS_WARNING) << "Failed to decode sprop/sps *" << sprop << "*";
    return false;
  }
  if (!DecodeBase64(sprop.substr(separator + 1), &pps_bytes)) {
    RTC_LOG(LS_WARNING) << "Failed to decode sprop/pps *" << sprop << "*";
    return false;
  }
  return true;
}

}  // namespace vrtc
