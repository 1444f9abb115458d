/*
 * Concatenates only the parameter values, so the keys affect the result just through their sort
 * order, then hashes that text with the key and hex-encodes the raw digest; an empty map signs the
 * empty text.
 */
#include "vexo_native/vexo/client/api/TokenUtils.h"

#include <stdint.h>

#include "rtc_base/logging.h"
#include "rtc_base/message_digest.h"

namespace vexo {
namespace client {
namespace api {

std::string calcSign(const std::map<std::string, std::string>& params, const std::string& key) {
  std::string text;
  for (auto it = params.begin(); it != params.end(); ++it) {
    if (it != params.begin()) text += "&";
    text += it->second;
  }
  uint8_t mac[32];
  size_t size = rtc::ComputeHmac("sha-256", key.data(), key.size(), text.data(), text.size(), mac,
                                 sizeof(mac));
  static const char kHex[] = "0123456789abcdef";
  std::string sign;
  sign.reserve(2 * size);
  // size is the byte count ComputeHmac reports, at most the 32-byte buffer, and each byte becomes
  // two digits with the high nibble first, so 0x3c gives "3c".
  for (size_t i = 0; i < size; ++i) {
    sign += kHex[mac[i] >> 4];
    sign += kHex[mac[i] & 0xf];
  }
  RTC_LOG(LS_INFO) << "calcSign sign:" << sign;
  return sign;
}

}  // namespace api
}  // namespace client
}  // namespace vexo
