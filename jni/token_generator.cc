/*
 * Builds a compact JSON object from four identifiers and a timestamp and signs it with HMAC-SHA256
 * under a key the caller supplies. The 32-byte MAC is then Base64-encoded twice, and '+', '/' and
 * '=' are replaced by '*', '-' and '_'. Each text, the key included, is cut at its first NUL
 * before use. The JNI entry returns null for any null String and otherwise converts every argument
 * for GenerateToken.
 */
#include "jni/token_generator.h"

#include <jni.h>
#include <string.h>

#include "jni/java_types.h"
#include "nlohmann/json.hpp"
#include "rtc_base/base64.h"
#include "rtc_base/logging.h"
#include "rtc_base/message_digest.h"

namespace vexo {
namespace android {
namespace {

// c_str() stops the copy at the first NUL, so std::string("u\0v", 3) becomes "u".
std::string CutAtNul(const std::string& text) { return std::string(text.c_str()); }

std::string Base64(const std::string& bytes) {
  std::string text;
  rtc::Base64Encode(bytes.data(), bytes.size(), &text);
  return text;
}

}  // namespace

std::string TokenDocument(const std::string& app_id, const std::string& app_key,
                          const std::string& room_id, const std::string& user_id,
                          int64_t timestamp) {
  nlohmann::json document = {
      {"appId", CutAtNul(app_id)},   {"appKey", CutAtNul(app_key)},
      {"roomId", CutAtNul(room_id)}, {"timestamp", timestamp},
      {"userId", CutAtNul(user_id)},
  };
  // Uses compact output (indent -1) and keeps non-ASCII as UTF-8 (ensure_ascii false). Strict
  // handling throws on invalid UTF-8 instead of replacing it, and GenerateToken catches that. Keys
  // come out alphabetical because the default object type is a sorted map.
  return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

std::string GenerateToken(const std::string& app_id, const std::string& app_key,
                          const std::string& room_id, const std::string& user_id,
                          const std::string& key, int64_t timestamp) {
  std::string document;
  try {
    document = TokenDocument(app_id, app_key, room_id, user_id, timestamp);
  } catch (const nlohmann::json::exception&) {
    RTC_LOG(LS_ERROR) << "GenerateToken: identifiers are not valid UTF-8";
    return "";
  }
  const std::string signing_key = CutAtNul(key);
  char mac[32];
  const size_t mac_size = rtc::ComputeHmac("sha-256", signing_key.data(), signing_key.size(),
                                           document.data(), document.size(), mac, sizeof(mac));
  // The digest must fill all 32 bytes; any other size aborts.
  RTC_CHECK_EQ(mac_size, sizeof(mac));
  // The 32 bytes encode to 44 characters ending in one '='. Those 44 encode to 60 characters, also
  // ending in '=', which becomes '_'.
  std::string token = Base64(Base64(std::string(mac, sizeof(mac))));
  for (char& c : token) {
    if (c == '+') c = '*';
    else if (c == '/') c = '-';
    else if (c == '=') c = '_';
  }
  return token;
}

}  // namespace android
}  // namespace vexo

extern "C" __attribute__((visibility("default"))) jstring
Java_com_norvane_vexo_VEXOOrvixJni_nativeGenerateToken(JNIEnv* env, jobject /*caller*/,
                                                       jstring j_app_id, jstring j_app_key,
                                                       jstring j_room_id, jstring j_user_id,
                                                       jstring j_key, jlong timestamp) {
  // A null String would end the process inside the conversion; refuse it
  // instead, so a missing key never turns into a token.
  for (jstring j_text : {j_app_id, j_app_key, j_room_id, j_user_id, j_key}) {
    if (env->IsSameObject(j_text, nullptr)) {
      RTC_LOG(LS_ERROR) << "nativeGenerateToken: null argument; no token";
      return nullptr;
    }
  }
  const std::string token = vexo::android::GenerateToken(
      vrtc::JavaToStdString(env, j_app_id), vrtc::JavaToStdString(env, j_app_key),
      vrtc::JavaToStdString(env, j_room_id), vrtc::JavaToStdString(env, j_user_id),
      vrtc::JavaToStdString(env, j_key), timestamp);
  // An empty token from invalid UTF-8 reaches Java as an empty String, unlike the null returned
  // for a null argument.
  return vrtc::NativeToJavaString(env, token).Release();
}
