// Natives of com.norvane.vexo.jnitest.VideoDecoderProbe: a native decoder
// wrapper over a Java decoder with a callback that records what it is given,
// driven call by call from the JVM tests.
#include <jni.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "api/video/encoded_image.h"
#include "api/video_codecs/video_codec.h"
#include "jni/java_types.h"
#include "jni/scoped_java_ref.h"
#include "jni/video/video_decoder_wrapper.h"

namespace {

// Deliveries that wait for each other: each one that arrives waits (10 s at
// most) until `expected` have arrived, so they meet only if they run at the
// same time.
class DecodeRendezvous {
 public:
  void Reset(int expected) {
    std::lock_guard<std::mutex> lock(mutex_);
    expected_ = expected;
    arrived_ = 0;
  }
  // Whether every expected delivery arrived before the deadline.
  bool Meet() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [this] { return arrived_ >= expected_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int expected_ = 0;
  int arrived_ = 0;
};

DecodeRendezvous g_decode_rendezvous;

// Records each decoded frame as "rtp=R ntp=N qp=Q decode=D sei=S;" (with
// " met" or " alone" after the rendezvous when it waits at one).
class RecordingCallback : public vrtc::DecodedImageCallback {
 public:
  int32_t Decoded(vrtc::VideoFrame& frame) override {
    Decoded(frame, absl::nullopt, absl::nullopt);
    return 0;
  }
  void Decoded(vrtc::VideoFrame& frame, absl::optional<int32_t> decode_time_ms,
               absl::optional<uint8_t> qp) override {
    std::string line = "rtp=" + std::to_string(frame.timestamp()) +
                       " ntp=" + std::to_string(frame.ntp_time_ms()) +
                       " qp=" + (qp ? std::to_string(*qp) : "none") +
                       " decode=" + (decode_time_ms ? std::to_string(*decode_time_ms) : "none") +
                       " sei=" + frame.sei_message().value_or("none");
    if (meet_) line += g_decode_rendezvous.Meet() ? " met" : " alone";
    std::lock_guard<std::mutex> lock(mutex_);
    frames_ += line + ";";
  }
  std::string Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string frames;
    frames.swap(frames_);
    return frames;
  }
  void set_meet(bool meet) { meet_ = meet; }

 private:
  std::mutex mutex_;
  std::string frames_;
  std::atomic<bool> meet_{false};
};

// The wrapper lives in storage of the rig's own, so a new wrapper can be made
// at the very address of an ended one.
struct DecoderRig {
  ~DecoderRig() {
    if (decoder != nullptr) decoder->~VideoDecoderWrapper();
  }
  void Make(JNIEnv* env, jobject j_decoder) {
    decoder = new (storage) vrtc::jni::VideoDecoderWrapper(
        env, vrtc::JavaParamRef<jobject>(env, j_decoder));
    decoder->RegisterDecodeCompleteCallback(&callback);
  }

  RecordingCallback callback;
  alignas(vrtc::jni::VideoDecoderWrapper) unsigned char storage[sizeof(
      vrtc::jni::VideoDecoderWrapper)];
  vrtc::jni::VideoDecoderWrapper* decoder = nullptr;
};

DecoderRig* DecoderRigOf(jlong rig) { return reinterpret_cast<DecoderRig*>(rig); }

}  // namespace

#define DECODER_PROBE(result, name) \
  extern "C" JNIEXPORT result JNICALL Java_com_norvane_vexo_jnitest_VideoDecoderProbe_##name

DECODER_PROBE(jlong, create)(JNIEnv* env, jclass, jobject j_decoder) {
  auto* rig = new DecoderRig;
  rig->Make(env, j_decoder);
  return reinterpret_cast<jlong>(rig);
}

// Ends the wrapper and makes one over `j_decoder` at the same address; the
// old Java decoder keeps its callback. Answers whether the address is the same.
DECODER_PROBE(jboolean, recreateInPlace)(JNIEnv* env, jclass, jlong rig, jobject j_decoder) {
  DecoderRig* r = DecoderRigOf(rig);
  const void* before = r->decoder;
  r->decoder->~VideoDecoderWrapper();
  r->decoder = nullptr;
  r->Make(env, j_decoder);
  return static_cast<const void*>(r->decoder) == before;
}

// From now on each frame delivered to this rig waits at the rendezvous.
DECODER_PROBE(void, meetOnDecoded)(JNIEnv*, jclass, jlong rig) {
  DecoderRigOf(rig)->callback.set_meet(true);
}

DECODER_PROBE(void, expectAtRendezvous)(JNIEnv*, jclass, jint count) {
  g_decode_rendezvous.Reset(count);
}

DECODER_PROBE(jstring, facts)(JNIEnv* env, jclass, jlong rig) {
  const std::string facts = std::string(DecoderRigOf(rig)->decoder->ImplementationName()) +
                            " late=" + (DecoderRigOf(rig)->decoder->PrefersLateDecoding() ? "true" : "false");
  return vrtc::NativeToJavaString(env, facts).Release();
}

DECODER_PROBE(jint, init)(JNIEnv*, jclass, jlong rig, jint codec_type, jint width, jint height) {
  vrtc::VideoCodec codec{};
  codec.codecType = static_cast<vrtc::VideoCodecType>(codec_type);
  codec.width = static_cast<unsigned short>(width);
  codec.height = static_cast<unsigned short>(height);
  return DecoderRigOf(rig)->decoder->InitDecode(&codec, /*number_of_cores=*/3);
}

DECODER_PROBE(jint, decode)(JNIEnv* env, jclass, jlong rig, jint rtp, jlong ntp_ms, jint qp,
                            jbyteArray j_data) {
  const jsize size = env->GetArrayLength(j_data);
  auto buffer = vrtc::EncodedImageBuffer::Create(static_cast<size_t>(size));
  env->GetByteArrayRegion(j_data, 0, size, reinterpret_cast<jbyte*>(buffer->data()));
  vrtc::EncodedImage image;
  image.SetEncodedData(buffer);
  image.SetTimestamp(static_cast<uint32_t>(rtp));
  image.ntp_time_ms_ = ntp_ms;
  image.qp_ = qp;
  return DecoderRigOf(rig)->decoder->Decode(image, /*missing_frames=*/false, /*render_time_ms=*/0);
}

DECODER_PROBE(jint, release)(JNIEnv*, jclass, jlong rig) { return DecoderRigOf(rig)->decoder->Release(); }

DECODER_PROBE(jstring, takeDecoded)(JNIEnv* env, jclass, jlong rig) {
  return vrtc::NativeToJavaString(env, DecoderRigOf(rig)->callback.Take()).Release();
}

// Ends the wrapper; Java keeps its callback (and the wrapper's old id).
DECODER_PROBE(void, destroy)(JNIEnv*, jclass, jlong rig) { delete DecoderRigOf(rig); }

// ---- the decoder factory ------------------------------------------------------

#include "api/video_codecs/sdp_video_format.h"
#include "jni/video/video_decoder_factory_wrapper.h"

namespace {

// A native decoder a Java decoder may hand out as its own.
class NativeTestDecoder : public vrtc::VideoDecoder {
 public:
  int32_t InitDecode(const vrtc::VideoCodec*, int32_t) override { return 0; }
  int32_t Decode(const vrtc::EncodedImage&, bool, int64_t) override { return 0; }
  int32_t RegisterDecodeCompleteCallback(vrtc::DecodedImageCallback*) override { return 0; }
  int32_t Release() override { return 0; }
  const char* ImplementationName() const override { return "NativeTestDecoder"; }
};

}  // namespace

DECODER_PROBE(jlong, newNativeDecoder)(JNIEnv*, jclass) {
  return reinterpret_cast<jlong>(static_cast<vrtc::VideoDecoder*>(new NativeTestDecoder));
}

// "none" without a factory; else the supported format names, then for each
// asked name the implementation name of the decoder made, or "none".
DECODER_PROBE(jstring, factoryAnswers)(JNIEnv* env, jclass, jobject j_factory,
                                       jobjectArray j_names) {
  std::unique_ptr<vrtc::VideoDecoderFactory> factory =
      vrtc::jni::CreateVideoDecoderFactory(env, vrtc::JavaParamRef<jobject>(env, j_factory));
  if (!factory) return vrtc::NativeToJavaString(env, "none").Release();
  std::string answer = "formats=";
  for (const vrtc::SdpVideoFormat& format : factory->GetSupportedFormats()) {
    answer += format.name + ",";
  }
  for (jsize i = 0; i < env->GetArrayLength(j_names); ++i) {
    auto j_name = static_cast<jstring>(env->GetObjectArrayElement(j_names, i));
    const std::string name = vrtc::JavaToStdString(env, j_name);
    env->DeleteLocalRef(j_name);
    std::unique_ptr<vrtc::VideoDecoder> decoder =
        factory->CreateVideoDecoder(vrtc::SdpVideoFormat(name));
    answer += " " + name + "=" + (decoder ? decoder->ImplementationName() : "none");
  }
  return vrtc::NativeToJavaString(env, answer).Release();
}

// The implementation name of a decoder made by a Java native; deleted after.
DECODER_PROBE(jstring, nameAndDelete)(JNIEnv* env, jclass, jlong j_decoder) {
  std::unique_ptr<vrtc::VideoDecoder> decoder(reinterpret_cast<vrtc::VideoDecoder*>(j_decoder));
  vrtc::VideoCodec codec{};
  codec.codecType = vrtc::kVideoCodecVP8;
  codec.width = 64;
  codec.height = 48;
  decoder->InitDecode(&codec, 1);
  const std::string name = decoder->ImplementationName();
  decoder->Release();
  return vrtc::NativeToJavaString(env, name).Release();
}
