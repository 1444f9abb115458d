// Room-access tokens made on the device from the application's identifiers
// and a signing key the caller supplies (the library keeps no key of its own
// and never logs the one it is given).
//
//   std::string token = vexo::android::GenerateToken(app_id, app_key, room_id,
//                                                    user_id, signing_key, now_s);
//
// The token is Base64(Base64(HMAC-SHA256(key, json))) with '+', '/' and '='
// written '*', '-' and '_': 60 characters ending in '_'. `json` is the
// compact object {"appId","appKey","roomId","timestamp","userId"} in that
// key order, non-ASCII text written as UTF-8.
#ifndef JNI_TOKEN_GENERATOR_H_
#define JNI_TOKEN_GENERATOR_H_

#include <stdint.h>

#include <string>

namespace vexo {
namespace android {

// The document that is signed.
std::string TokenDocument(const std::string& app_id, const std::string& app_key,
                          const std::string& room_id, const std::string& user_id,
                          int64_t timestamp);

// Each text is cut at its first NUL byte first. Text that is not valid UTF-8
// cannot be written as JSON: the result is then "" after an error log.
std::string GenerateToken(const std::string& app_id, const std::string& app_key,
                          const std::string& room_id, const std::string& user_id,
                          const std::string& key, int64_t timestamp);

}  // namespace android
}  // namespace vexo

#endif  // JNI_TOKEN_GENERATOR_H_
