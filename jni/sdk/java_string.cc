/*
 * Rewrites arbitrary bytes into the modified UTF-8 that NewStringUTF accepts, in one left-to-right
 * pass. Well-formed 1- to 3-byte sequences are copied as they are, a 4-byte sequence is re-encoded
 * as two 3-byte surrogates, and each other byte is replaced with '?'. ToJavaString then builds the
 * String from that result.
 */
#include "jni/sdk/java_string.h"

#include <stddef.h>
#include <stdint.h>

namespace vexo {
namespace android {
namespace {

bool IsContinuation(const std::string& bytes, size_t i) {
  return i < bytes.size() && (static_cast<uint8_t>(bytes[i]) & 0xC0) == 0x80;
}

}  // namespace

std::string ToModifiedUtf8(const std::string& bytes) {
  std::string out;
  // The largest growth is a 4-byte form becoming 6 bytes, so half again the input size covers the
  // worst case.
  out.reserve(bytes.size() + bytes.size() / 2);
  size_t i = 0;
  while (i < bytes.size()) {
    const uint8_t b0 = static_cast<uint8_t>(bytes[i]);
    if (b0 < 0x80) {
      out.push_back(b0 == 0 ? '?' : static_cast<char>(b0));
      i += 1;
    } else if ((b0 & 0xE0) == 0xC0 && IsContinuation(bytes, i + 1)) {
      out.append(bytes, i, 2);
      i += 2;
    } else if ((b0 & 0xF0) == 0xE0 && IsContinuation(bytes, i + 1) &&
               IsContinuation(bytes, i + 2)) {
      out.append(bytes, i, 3);
      i += 3;
    } else if ((b0 & 0xF8) == 0xF0 && IsContinuation(bytes, i + 1) &&
               IsContinuation(bytes, i + 2) && IsContinuation(bytes, i + 3)) {
      const uint8_t b1 = static_cast<uint8_t>(bytes[i + 1]);
      const uint8_t b2 = static_cast<uint8_t>(bytes[i + 2]);
      const uint8_t b3 = static_cast<uint8_t>(bytes[i + 3]);
      out.push_back(static_cast<char>(0xED));
      // Adding 0x9F is 0xA0 plus the plane bits minus one. For F0 9F 98 80 this byte is 0x9F + 1 =
      // 0xA0 and the next is 0xBD, giving ED A0 BD; the low half below gives ED B8 80.
      out.push_back(static_cast<char>((((b0 & 7) << 2) | ((b1 >> 4) & 3)) + 0x9F));
      out.push_back(static_cast<char>(0x80 | ((b1 & 0x0F) << 2) | ((b2 >> 4) & 3)));
      out.push_back(static_cast<char>(0xED));
      out.push_back(static_cast<char>(0xB0 | (b2 & 0x0F)));
      out.push_back(static_cast<char>(0x80 | (b3 & 0x3F)));
      i += 4;
    } else {
      // Only one byte is consumed, so the rest of a broken sequence is re-read as lead bytes: E2
      // 82 'a' gives '?', '?', 'a'.
      out.push_back('?');
      i += 1;
    }
  }
  return out;
}

vrtc::ScopedJavaLocalRef<jstring> ToJavaString(JNIEnv* env, const std::string& bytes) {
  const std::string modified = ToModifiedUtf8(bytes);
  return vrtc::ScopedJavaLocalRef<jstring>(env, env->NewStringUTF(modified.c_str()));
}

vrtc::ScopedJavaLocalRef<jstring> ToJavaString(JNIEnv* env, const char* text) {
  return ToJavaString(env, std::string(text ? text : ""));
}

}  // namespace android
}  // namespace vexo
