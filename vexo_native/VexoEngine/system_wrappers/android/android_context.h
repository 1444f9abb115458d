// vexo::AndroidContext: the Android platform context, holding the Java
// capture object (com/norvane/vexo/internal/VideoCapturerDevice) that the
// capture backends use and whose shared EGL context the video codec
// factories are made with.
//
//   auto platform = std::make_shared<vexo::AndroidContext>(env, app_context, false);
//   engine->setPlatformContextForCapture(platform);
#ifndef VEXO_NATIVE_VEXOENGINE_SYSTEM_WRAPPERS_ANDROID_ANDROID_CONTEXT_H_
#define VEXO_NATIVE_VEXOENGINE_SYSTEM_WRAPPERS_ANDROID_ANDROID_CONTEXT_H_

#include <jni.h>

#include "vexo_native/VexoEngine/VContext/IRtcContext.h"

namespace vexo {

class AndroidContext : public PlatformContext {
 public:
  // Constructs a VideoCapturerDevice with "<init>" "(Z)V" and `flag`; the
  // application context is not kept.
  AndroidContext(JNIEnv* env, jobject application_context, bool flag);
  // Calls the instance's "onDestroy" "()V", then drops both references.
  ~AndroidContext() override;

  void* getJavaCapturer() override { return capturer_; }
  void* getJavaCapturerClass() override { return capturer_class_; }

 private:
  jclass capturer_class_ = nullptr;
  jobject capturer_ = nullptr;
};

}  // namespace vexo

#endif  // VEXO_NATIVE_VEXOENGINE_SYSTEM_WRAPPERS_ANDROID_ANDROID_CONTEXT_H_
