// The natives of the android.media.MediaCodec stand-in: each Java codec holds
// the address of a MediaCodecEngine, created at configure() and deleted at
// release().
#include <jni.h>

#include <memory>
#include <string>

#include "platform/android/media/media_codec_engine.h"

namespace {

// Turns a handle from nativeCreate back into the engine pointer, going through intptr_t so that a
// 32-bit build narrows the 64-bit jlong to pointer width.
platform::MediaCodecEngine* Engine(jlong handle) {
  return reinterpret_cast<platform::MediaCodecEngine*>(static_cast<intptr_t>(handle));
}

// Builds a Java array of direct ByteBuffers over the engine's own input or output memory, one per
// buffer index, each as large as that side's capacity. JNI wraps the memory without copying it, so
// the buffers are only usable while the engine lives. On any JNI failure it returns null with the
// JNI exception pending.
jobjectArray WrapBuffers(JNIEnv* env, platform::MediaCodecEngine* engine, bool input) {
  jclass byte_buffer = env->FindClass("java/nio/ByteBuffer");
  if (!byte_buffer) return nullptr;
  const int count = input ? engine->input_buffer_count() : engine->output_buffer_count();
  const size_t capacity = input ? engine->input_capacity() : engine->output_capacity();
  jobjectArray array = env->NewObjectArray(count, byte_buffer, nullptr);
  // The array already holds the class, so the local reference can go now.
  env->DeleteLocalRef(byte_buffer);
  if (!array) return nullptr;
  for (int i = 0; i < count; ++i) {
    uint8_t* data = input ? engine->input_buffer(i) : engine->output_buffer(i);
    jobject buffer = env->NewDirectByteBuffer(data, static_cast<jlong>(capacity));
    if (!buffer) return nullptr;
    env->SetObjectArrayElement(array, i, buffer);
    // Freed on each pass so that many buffers do not fill the local reference table.
    env->DeleteLocalRef(buffer);
  }
  return array;
}

}  // namespace

extern "C" {

// Returns the new engine's address, or 0 on failure. A settings array whose length is not exactly
// 8 gives 0 without throwing. A rejected config throws IllegalArgumentException carrying Create's
// message.
JNIEXPORT jlong JNICALL Java_android_media_MediaCodec_nativeCreate(
    JNIEnv* env, jclass, jstring mime, jboolean encoder, jintArray settings) {
  // settings: width, height, colour format, bitrate, frame rate, key-frame
  // interval, output stride, output slice height.
  jint values[8] = {};
  if (env->GetArrayLength(settings) != 8) return 0;
  env->GetIntArrayRegion(settings, 0, 8, values);
  // The UTF chars are copied into config.mime, a std::string, so they can be released at once.
  const char* chars = env->GetStringUTFChars(mime, nullptr);
  if (!chars) return 0;
  platform::MediaCodecEngine::Config config;
  config.mime = chars;
  env->ReleaseStringUTFChars(mime, chars);
  config.encoder = encoder;
  config.width = values[0];
  config.height = values[1];
  config.color_format = values[2];
  config.bitrate_bps = values[3];
  config.frame_rate = values[4];
  config.i_frame_interval_s = values[5];
  config.output_stride = values[6];
  config.output_slice_height = values[7];
  std::string error;
  std::unique_ptr<platform::MediaCodecEngine> engine =
      platform::MediaCodecEngine::Create(config, &error);
  if (!engine) {
    jclass exception = env->FindClass("java/lang/IllegalArgumentException");
    // If FindClass fails, it has already left its own exception pending, so 0 is still returned
    // with an error raised.
    if (exception) env->ThrowNew(exception, error.c_str());
    return 0;
  }
  // Ownership passes to the Java object, and only nativeRelease frees it.
  return static_cast<jlong>(reinterpret_cast<intptr_t>(engine.release()));
}

// The next few natives forward directly to the engine and check nothing about the handle's state.
JNIEXPORT void JNICALL Java_android_media_MediaCodec_nativeStart(JNIEnv*, jclass, jlong handle) {
  Engine(handle)->Start();
}

JNIEXPORT void JNICALL Java_android_media_MediaCodec_nativeStop(JNIEnv*, jclass, jlong handle) {
  Engine(handle)->Stop();
}

JNIEXPORT void JNICALL Java_android_media_MediaCodec_nativeFlush(JNIEnv*, jclass, jlong handle) {
  Engine(handle)->Flush();
}

JNIEXPORT void JNICALL Java_android_media_MediaCodec_nativeRelease(JNIEnv*, jclass,
                                                                  jlong handle) {
  // After this, neither the handle nor any ByteBuffer from nativeBuffers may be used, since those
  // buffers point into the deleted engine.
  delete Engine(handle);
}

JNIEXPORT jobjectArray JNICALL Java_android_media_MediaCodec_nativeBuffers(
    JNIEnv* env, jclass, jlong handle, jboolean input) {
  return WrapBuffers(env, Engine(handle), input);
}

JNIEXPORT jint JNICALL Java_android_media_MediaCodec_nativeDequeueInput(JNIEnv*, jclass,
                                                                       jlong handle,
                                                                       jlong timeout_us) {
  // Forwards the engine's result unchanged, whether an index or a negative value.
  return Engine(handle)->DequeueInput(timeout_us);
}

JNIEXPORT jboolean JNICALL Java_android_media_MediaCodec_nativeQueueInput(
    JNIEnv*, jclass, jlong handle, jint index, jint offset, jint size, jlong pts_us,
    jint flags) {
  // Offset, size, timestamp and flags pass straight through, and the engine's verdict becomes the
  // jboolean.
  return Engine(handle)->QueueInput(index, offset, size, pts_us, flags);
}

JNIEXPORT jint JNICALL Java_android_media_MediaCodec_nativeDequeueOutput(
    JNIEnv* env, jclass, jlong handle, jlong timeout_us, jlongArray info) {
  platform::MediaCodecEngine::OutputInfo output;
  // Only a non-negative index fills `info`, which must hold at least 4 longs in the order offset,
  // size, presentation time, flags. A negative result leaves `info` untouched and returns
  // unchanged.
  const int index = Engine(handle)->DequeueOutput(timeout_us, &output);
  if (index >= 0) {
    const jlong values[4] = {output.offset, output.size, output.presentation_time_us,
                             output.flags};
    env->SetLongArrayRegion(info, 0, 4, values);
  }
  return index;
}

JNIEXPORT jboolean JNICALL Java_android_media_MediaCodec_nativeReleaseOutput(JNIEnv*, jclass,
                                                                            jlong handle,
                                                                            jint index) {
  return Engine(handle)->ReleaseOutput(index);
}

JNIEXPORT void JNICALL Java_android_media_MediaCodec_nativeOutputFormat(JNIEnv* env, jclass,
                                                                       jlong handle,
                                                                       jintArray values) {
  const platform::MediaCodecEngine::OutputFormat format = Engine(handle)->output_format();
  // `values` must hold at least 5 ints, written in the order width, height, colour format, stride,
  // slice height.
  const jint out[5] = {format.width, format.height, format.color_format, format.stride,
                       format.slice_height};
  env->SetIntArrayRegion(values, 0, 5, out);
}

JNIEXPORT void JNICALL Java_android_media_MediaCodec_nativeRequestKeyFrame(JNIEnv*, jclass,
                                                                          jlong handle) {
  Engine(handle)->RequestKeyFrame();
}

JNIEXPORT void JNICALL Java_android_media_MediaCodec_nativeSetBitrate(JNIEnv*, jclass,
                                                                     jlong handle, jint bps) {
  Engine(handle)->SetBitrate(bps);
}

JNIEXPORT void JNICALL Java_android_media_MediaCodec_nativeSetLatencyMs(JNIEnv*, jclass,
                                                                       jlong handle, jint ms) {
  // The Java name says latency, but the engine receives it as its output latency in milliseconds.
  Engine(handle)->SetOutputLatencyMs(ms);
}

JNIEXPORT void JNICALL Java_android_media_MediaCodec_nativeSetStalled(JNIEnv*, jclass,
                                                                     jlong handle,
                                                                     jboolean stalled) {
  // Forwarded as is; the engine decides what a stalled codec does.
  Engine(handle)->SetStalled(stalled);
}

JNIEXPORT jint JNICALL Java_android_media_MediaCodec_nativeErrorCount(JNIEnv*, jclass,
                                                                     jlong handle) {
  return Engine(handle)->error_count();
}

}  // extern "C"
