// Argument conversion shared by the SDK class's natives: Java Strings,
// connections, canvases and String arrays to the engine's records, each
// owning its texts for the duration of one export.
#ifndef JNI_SDK_INTERNAL_EXPORT_SUPPORT_H_
#define JNI_SDK_INTERNAL_EXPORT_SUPPORT_H_

#include <jni.h>

#include <string>
#include <vector>

#include "vexo_native/VexoEngine/VEngine/IRtcEngine.h"

namespace vexo {
namespace android {

// A Java String as native text; a null String stays a null text, which the
// engine refuses with its own code.
class NativeText {
 public:
  NativeText(JNIEnv* env, jstring j_text);
  const char* get() const { return null_ ? nullptr : text_.c_str(); }

 private:
  bool null_ = true;
  std::string text_;
};

// A com/norvane/vexo/RtcConnection read through getRoomId/getUserId.
class NativeConnection {
 public:
  NativeConnection(JNIEnv* env, jobject j_connection);
  const VexoEngine::RtcConnection& get() const { return connection_; }

 private:
  std::string room_id_;
  std::string user_id_;
  VexoEngine::RtcConnection connection_;
};

// A VEXOOrvixJni$VideoCanvas; the view becomes a new global reference that
// the engine keeps.
VexoEngine::VideoCanvas ToVideoCanvas(JNIEnv* env, jobject j_canvas);

// A String[] as texts in array order; empty gives a null pointer array.
class NativeTextList {
 public:
  NativeTextList(JNIEnv* env, jobjectArray j_texts);
  const char** data() { return pointers_.empty() ? nullptr : pointers_.data(); }
  int32_t size() const { return static_cast<int32_t>(pointers_.size()); }

 private:
  std::vector<std::string> texts_;
  std::vector<const char*> pointers_;
};

// Samples per channel of `bytes` bytes of 16-bit PCM; 0 channels gives 0.
inline uint64_t PcmSamplesPerChannel(uint64_t bytes, uint32_t channels) {
  return channels == 0 ? 0 : bytes / (2ull * channels);
}

// 90, 180 and 270 pass; every other rotation becomes 0.
inline int32_t NormalizedRotation(int32_t rotation) {
  return (rotation == 90 || rotation == 180 || rotation == 270) ? rotation : 0;
}

}  // namespace android
}  // namespace vexo

#endif  // JNI_SDK_INTERNAL_EXPORT_SUPPORT_H_
