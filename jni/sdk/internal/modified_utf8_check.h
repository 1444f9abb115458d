// A decoder of the JVM's modified UTF-8, written from the JNI
// specification's description of the format, used to check what the SDK
// hands to NewStringUTF: no NUL byte; 1-byte forms 0x01..0x7F; 2-byte forms
// 110xxxxx 10xxxxxx (0xC0 0x80 is the encoded NUL); 3-byte forms 1110xxxx
// 10xxxxxx 10xxxxxx; no 4-byte forms (supplementary characters are two
// 3-byte surrogates).
#ifndef JNI_SDK_INTERNAL_MODIFIED_UTF8_CHECK_H_
#define JNI_SDK_INTERNAL_MODIFIED_UTF8_CHECK_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace vexo {
namespace android {

inline bool IsValidModifiedUtf8(const std::string& bytes) {
  size_t i = 0;
  const size_t n = bytes.size();
  auto cont = [&](size_t k) { return k < n && (static_cast<uint8_t>(bytes[k]) & 0xC0) == 0x80; };
  while (i < n) {
    const uint8_t b = static_cast<uint8_t>(bytes[i]);
    if (b == 0) return false;
    if (b < 0x80) {
      i += 1;
    } else if ((b & 0xE0) == 0xC0) {
      if (!cont(i + 1)) return false;
      i += 2;
    } else if ((b & 0xF0) == 0xE0) {
      if (!cont(i + 1) || !cont(i + 2)) return false;
      i += 3;
    } else {
      return false;  // a continuation byte without a lead, or a 4-byte form
    }
  }
  return true;
}

}  // namespace android
}  // namespace vexo

#endif  // JNI_SDK_INTERNAL_MODIFIED_UTF8_CHECK_H_
