// Natives of com.norvane.vexo.mediacodectest.MediaCodecProbe: scenarios that
// drive the native MediaCodec encoder and decoder against the desktop
// stand-in of the platform codec (platform/android/media) through the SDK's
// Java classes. Each scenario answers "" or the checks that failed.
#include <jni.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/task_queue/task_queue_base.h"
#include "benchmark/benchmark.h"
#include "api/video/encoded_image.h"
#include "api/video/i420_buffer.h"
#include "api/video/video_frame.h"
#include "api/video_codecs/sdp_video_format.h"
#include "api/video_codecs/video_codec.h"
#include "api/video_codecs/video_error_codes.h"
#include "jni/class_loader.h"
#include "jni/java_types.h"
#include "jni/mediacodec/media_codec_video_decoder.h"
#include "jni/mediacodec/media_codec_video_encoder.h"
#include "jni/scoped_java_ref.h"
#include "jni/test/jvm_global_refs.h"
#include "jni/video/codec_values.h"
#include "jni/video/video_frame.h"
#include "libyuv/compare.h"
#include "libyuv/convert_from.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "rtc_base/logging.h"
#include "rtc_base/message_digest.h"
#include "rtc_base/monotonic_clock.h"

extern "C" JNIEXPORT jlong JNICALL Java_com_norvane_vexo_core_MediaCodecVideoEncoder_nativeCreateEncoder(
    JNIEnv* env, jclass, jobject j_info, jboolean has_egl_context);
extern "C" JNIEXPORT jlong JNICALL Java_com_norvane_vexo_core_MediaCodecVideoDecoder_nativeCreateDecoder(
    JNIEnv* env, jclass, jstring j_codec, jboolean use_surface);

namespace {

using vrtc::jni::MediaCodecVideoDecoder;
using vrtc::jni::MediaCodecVideoEncoder;

// The frame size of every scenario except the 320x240 resize and the 720p benchmark.
// EncoderSettings, DecoderSettings and the padded decoder layouts all derive from it.
constexpr int kWidth = 176;
constexpr int kHeight = 144;
// Default timeout of WaitUntil. EncodeFrames, Drain and DecodeAll report failure when a codec has
// not answered by then.
constexpr auto kDeadline = std::chrono::seconds(20);
// JNI paths of the SDK's Java codec classes. Their static fields (initEncodeCalls, released,
// handedOut and the like) are read before and after native calls to see what the native side asked
// of Java.
constexpr char kEncoderClass[] = "com/norvane/vexo/core/MediaCodecVideoEncoder";
constexpr char kDecoderClass[] = "com/norvane/vexo/core/MediaCodecVideoDecoder";

// ---- checks ------------------------------------------------------------------

class Checks {
 public:
  // Failed checks are joined into one string with "; " between them. An empty text means every
  // check passed, and run hands that text back to Java.
  void Expect(bool ok, const std::string& what) {
    if (!ok) text_ += (text_.empty() ? "" : "; ") + what;
  }
  template <typename A, typename B>
  void ExpectEq(const A& expected, const B& actual, const std::string& what) {
    if (!(expected == actual)) {
      Expect(false, what + ": expected " + std::to_string(expected) + ", got " +
                        std::to_string(actual));
    }
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Polls `condition` every millisecond on the calling thread and returns false once the deadline
// has passed. The condition runs at least once, so even a zero timeout tests it, and callers use
// it to pump codec outputs while they wait.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::steady_clock::duration timeout = kDeadline) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// ---- the Java side -----------------------------------------------------------

// The test's own raw JNI calls must not throw; a pending exception is shown
// and cleared so the next call is legal, and counts as a failed check.
bool NoJavaException(JNIEnv* env) {
  if (!env->ExceptionCheck()) return true;
  env->ExceptionDescribe();
  env->ExceptionClear();
  printf("FAIL: Java exception in the test's own call\n");
  return false;
}

vrtc::ScopedJavaLocalRef<jclass> JavaClass(JNIEnv* env, const char* path) {
  return vrtc::GetClass(env, path);
}

// Looks up the class and the field by name on every call. Scenarios read a counter before and
// after a native call and compare the two values.
int StaticInt(JNIEnv* env, const char* class_path, const char* field) {
  vrtc::ScopedJavaLocalRef<jclass> clazz = JavaClass(env, class_path);
  const int value =
      env->GetStaticIntField(clazz.obj(), env->GetStaticFieldID(clazz.obj(), field, "I"));
  NoJavaException(env);
  return value;
}

// Same lookup as StaticInt, with the "Z" signature for Java boolean fields.
bool StaticBool(JNIEnv* env, const char* class_path, const char* field) {
  vrtc::ScopedJavaLocalRef<jclass> clazz = JavaClass(env, class_path);
  const bool value =
      env->GetStaticBooleanField(clazz.obj(), env->GetStaticFieldID(clazz.obj(), field, "Z"));
  NoJavaException(env);
  return value;
}

// The encoder outputs the Java class handed out since the last call, as the
// platform codec gave them (parameter sets in front of key frames).
std::vector<std::vector<uint8_t>> HandedOutEncoderOutputs(JNIEnv* env) {
  // The local reference frame frees the list, its class and the method lookups when the function
  // returns. Each element's reference is still deleted inside the loop, so a long list does not
  // hold many local references at once.
  vrtc::ScopedLocalRefFrame frame(env);
  vrtc::ScopedJavaLocalRef<jclass> clazz = JavaClass(env, kEncoderClass);
  jobject list = env->GetStaticObjectField(
      clazz.obj(), env->GetStaticFieldID(clazz.obj(), "handedOut", "Ljava/util/List;"));
  jclass list_class = env->GetObjectClass(list);
  const jint count = env->CallIntMethod(list, env->GetMethodID(list_class, "size", "()I"));
  NoJavaException(env);
  jmethodID get = env->GetMethodID(list_class, "get", "(I)Ljava/lang/Object;");
  std::vector<std::vector<uint8_t>> outputs;
  for (jint i = 0; i < count; ++i) {
    // Each element is one output as a Java byte array, copied into a native vector.
    auto bytes = static_cast<jbyteArray>(env->CallObjectMethod(list, get, i));
    NoJavaException(env);
    std::vector<uint8_t> output = vrtc::JavaByteArrayToByteVector(env, bytes);
    outputs.push_back(std::move(output));
    env->DeleteLocalRef(bytes);
  }
  // Clearing the list means the next call returns only the outputs handed out after this one.
  // EncoderRoundTrip calls it once before encoding, to discard outputs left by earlier scenarios.
  env->CallVoidMethod(list, env->GetMethodID(list_class, "clear", "()V"));
  NoJavaException(env);
  return outputs;
}

// Follows the same pattern as HandedOutEncoderOutputs, for the decoder class's list of queued
// presentation times: it reads every element, then clears the list. DecoderFramePath calls it once
// to empty the list before decoding.
std::vector<int64_t> QueuedPresentationTimesUs(JNIEnv* env) {
  vrtc::ScopedLocalRefFrame frame(env);
  vrtc::ScopedJavaLocalRef<jclass> clazz = JavaClass(env, kDecoderClass);
  jobject list = env->GetStaticObjectField(
      clazz.obj(), env->GetStaticFieldID(clazz.obj(), "queuedPresentationTimesUs",
                                         "Ljava/util/List;"));
  jclass list_class = env->GetObjectClass(list);
  jmethodID size = env->GetMethodID(list_class, "size", "()I");
  jmethodID get = env->GetMethodID(list_class, "get", "(I)Ljava/lang/Object;");
  std::vector<int64_t> times;
  const jint count = env->CallIntMethod(list, size);
  NoJavaException(env);
  for (jint i = 0; i < count; ++i) {
    jobject value = env->CallObjectMethod(list, get, i);
    NoJavaException(env);
    times.push_back(vrtc::JavaToNativeLong(env, value));
    env->DeleteLocalRef(value);
  }
  env->CallVoidMethod(list, env->GetMethodID(list_class, "clear", "()V"));
  NoJavaException(env);
  return times;
}

// The fault script of the platform codec stand-in.
class FaultScript {
 public:
  // Every call goes to a static Java method, so the wrapper holds no state of its own. Scenarios
  // set a fault through a temporary FaultScript(env), and a codec made afterwards meets it. The
  // class reference is local, so a FaultScript lives only within the native call that made it.
  explicit FaultScript(JNIEnv* env)
      : env_(env), clazz_(JavaClass(env, "android/media/MediaCodecFaultScript")) {}
  void NextInputIndex(int index) { CallInt("nextInputIndex", index); }
  void NextOutputIndex(int index) { CallInt("nextOutputIndex", index); }
  void SetEncoderColorFormat(int format) { CallInt("setEncoderColorFormat", format); }
  void SetDecoderLayout(int color_format, int stride, int slice_height) {
    env_->CallStaticVoidMethod(clazz_.obj(),
                               env_->GetStaticMethodID(clazz_.obj(), "setDecoderLayout", "(III)V"),
                               color_format, stride, slice_height);
    NoJavaException(env_);
  }
  void SetNonDirectBuffers(bool value) { CallBool("setNonDirectBuffers", value); }
  void SetShortBuffers(bool value) { CallBool("setShortBuffers", value); }
  void SetNullTexture(bool value) { CallBool("setNullTexture", value); }
  void SetStalled(bool value) { CallBool("setStalled", value); }
  void SetLatencyMs(int value) { CallInt("setLatencyMs", value); }
  void ThrowOnNext(const char* method) {
    vrtc::ScopedJavaLocalRef<jstring> j_method = vrtc::NativeToJavaString(env_, method);
    env_->CallStaticVoidMethod(
        clazz_.obj(),
        env_->GetStaticMethodID(clazz_.obj(), "throwOnNext", "(Ljava/lang/String;)V"),
        j_method.obj());
    NoJavaException(env_);
  }
  void Reset() {
    env_->CallStaticVoidMethod(clazz_.obj(), env_->GetStaticMethodID(clazz_.obj(), "reset", "()V"));
    NoJavaException(env_);
  }

 private:
  // Looks up the static method by name with signature "(I)V" on every call. CallBool differs only
  // in its "(Z)V" signature and the jboolean cast.
  void CallInt(const char* name, int value) {
    env_->CallStaticVoidMethod(clazz_.obj(), env_->GetStaticMethodID(clazz_.obj(), name, "(I)V"),
                               value);
    NoJavaException(env_);
  }
  void CallBool(const char* name, bool value) {
    env_->CallStaticVoidMethod(clazz_.obj(), env_->GetStaticMethodID(clazz_.obj(), name, "(Z)V"),
                               static_cast<jboolean>(value));
    NoJavaException(env_);
  }

  JNIEnv* const env_;
  vrtc::ScopedJavaLocalRef<jclass> clazz_;
};

// ---- frames --------------------------------------------------------------------

// A moving picture with detail in every plane, frame `n`.
rtc::scoped_refptr<vrtc::I420Buffer> Picture(int width, int height, int n) {
  rtc::scoped_refptr<vrtc::I420Buffer> buffer = vrtc::I420Buffer::Create(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Luma is a diagonal ramp that shifts by 4 per frame, with 30 added on alternate 16x16
      // squares. At x=0, y=0, n=0 the value is 40, and every value stays between 40 and 229, so
      // nothing overflows uint8_t.
      buffer->MutableDataY()[y * buffer->StrideY() + x] =
          static_cast<uint8_t>(40 + (x * 3 + y * 2 + n * 4) % 160 + ((x / 16 + y / 16) % 2) * 30);
    }
  }
  // The chroma planes are half size, rounded up, so odd sizes are covered. U runs from 90 to 149
  // along x, and V from 150 down to 101 along y; both shift with n.
  for (int y = 0; y < (height + 1) / 2; ++y) {
    for (int x = 0; x < (width + 1) / 2; ++x) {
      buffer->MutableDataU()[y * buffer->StrideU() + x] = static_cast<uint8_t>(90 + (x + n) % 60);
      buffer->MutableDataV()[y * buffer->StrideV() + x] = static_cast<uint8_t>(150 - (y + n) % 50);
    }
  }
  return buffer;
}

// RTP timestamps step 3000 per frame, one 30 fps period of the 90 kHz video clock: frame 0 is
// 90000 and frame 2 is 96000. EncoderRoundTrip inverts this to find the source picture of a
// decoded frame.
uint32_t RtpOf(int n) { return 90000 + static_cast<uint32_t>(n) * 3000; }

// Capture time starts at 1000 ms and steps 33 ms per frame; frame 3 carries 1099. EncoderRoundTrip
// expects the same value back as capture_time_ms.
vrtc::VideoFrame FrameOf(const rtc::scoped_refptr<vrtc::VideoFrameBuffer>& buffer, int n) {
  vrtc::VideoFrame frame = vrtc::VideoFrame::Builder()
                               .set_video_frame_buffer(buffer)
                               .set_timestamp_rtp(RtpOf(n))
                               .set_timestamp_ms(1000 + n * 33)
                               .set_rotation(vrtc::kVideoRotation_0)
                               .Build();
  return frame;
}

// A Java texture frame buffer (TextureBufferStandIn over the picture) as a
// native buffer.
rtc::scoped_refptr<vrtc::VideoFrameBuffer> TextureBuffer(JNIEnv* env,
                                                          rtc::scoped_refptr<vrtc::I420Buffer> picture) {
  // The Java I420 wrapper of `picture` goes into TextureBufferStandIn's constructor, and the
  // result is wrapped as an AndroidVideoBuffer. The encoder therefore receives a Java-backed
  // buffer rather than an I420 one, which is how EncoderTextures reaches the texture path.
  vrtc::ScopedJavaLocalRef<jobject> j_i420 = vrtc::jni::NativeToJavaI420Buffer(env, picture);
  vrtc::ScopedJavaLocalRef<jclass> clazz = JavaClass(env, "com/norvane/vexo/core/TextureBufferStandIn");
  vrtc::ScopedJavaLocalRef<jobject> j_texture(
      env, env->NewObject(clazz.obj(),
                          env->GetMethodID(clazz.obj(), "<init>",
                                           "(Lcom/norvane/vexo/core/VideoFrame$I420Buffer;)V"),
                          j_i420.obj()));
  NoJavaException(env);
  return vrtc::jni::AndroidVideoBuffer::Create(env, j_texture);
}

// ---- encoder rig -----------------------------------------------------------------

struct EncodedRecord {
  // The record owns its copy of the payload, so it can outlive the callback and later be fed to a
  // decoder through ImageOf.
  std::vector<uint8_t> data;
  vrtc::VideoFrameType type;
  uint32_t rtp;
  uint32_t width;
  uint32_t height;
  int qp;
  vrtc::VideoContentType content_type;
  // Offset and length pairs from the fragmentation header, left empty when the encoder passed no
  // header. EncoderRoundTrip expects NAL units for H.264, one whole-payload fragment for VP8 and
  // none for H.265.
  std::vector<std::pair<size_t, size_t>> fragments;
  // Copy of the codec-specific info; it stays default-constructed when the encoder passed null.
  vrtc::CodecSpecificInfo info;
  int64_t capture_time_ms;
};

// Records every encoded image in arrival order and takes no lock. The encoder scenarios read
// records on the same thread that pumps outputs, through DeliverPendingOutputsForTesting or
// ManualTaskQueue::RunPending.
class RecordingEncodedSink : public vrtc::EncodedImageCallback {
 public:
  Result OnEncodedImage(const vrtc::EncodedImage& image, const vrtc::CodecSpecificInfo* info,
                        const vrtc::RTPFragmentationHeader* fragmentation) override {
    EncodedRecord record;
    record.data.assign(image.data(), image.data() + image.size());
    record.type = image._frameType;
    record.rtp = image.Timestamp();
    record.width = image._encodedWidth;
    record.height = image._encodedHeight;
    record.qp = image.qp_;
    record.content_type = image.content_type_;
    record.capture_time_ms = image.capture_time_ms_;
    if (info) record.info = *info;
    if (fragmentation) {
      for (size_t i = 0; i < fragmentation->Size(); ++i) {
        record.fragments.emplace_back(fragmentation->Offset(i), fragmentation->Length(i));
      }
    }
    records.push_back(std::move(record));
    // drop_next is one-shot: the output that sees it asks the encoder to drop the next frame, and
    // the flag is cleared. EncoderFramePath expects that frame to be counted as dropped and never
    // encoded.
    Result result(Result::OK);
    result.drop_next_frame = drop_next;
    drop_next = false;
    return result;
  }
  std::vector<EncodedRecord> records;
  bool drop_next = false;
};

// Any type other than VP8, VP9 and H.264 maps to H265. The H.264 parameters are passed as given.
vrtc::SdpVideoFormat FormatOf(vrtc::VideoCodecType type) {
  switch (type) {
    case vrtc::kVideoCodecVP8: return vrtc::SdpVideoFormat("VP8");
    case vrtc::kVideoCodecVP9: return vrtc::SdpVideoFormat("VP9");
    case vrtc::kVideoCodecH264:
      return vrtc::SdpVideoFormat("H264", {{"level-asymmetry-allowed", "1"},
                                           {"packetization-mode", "1"},
                                           {"profile-level-id", "42e01f"}});
    default: return vrtc::SdpVideoFormat("H265");
  }
}

// Settings for one 600 kbps, 30 fps stream. Automatic resize starts on for VP8 and VP9, and
// EncoderSetUp switches it off to read both QP-threshold variants.
vrtc::VideoCodec EncoderSettings(vrtc::VideoCodecType type, int width = kWidth,
                                 int height = kHeight) {
  vrtc::VideoCodec codec;
  codec.codecType = type;
  codec.width = static_cast<uint16_t>(width);
  codec.height = static_cast<uint16_t>(height);
  codec.startBitrate = 600;
  codec.maxFramerate = 30;
  codec.numberOfSimulcastStreams = 1;
  codec.mode = vrtc::VideoCodecMode::kRealtimeVideo;
  if (type == vrtc::kVideoCodecVP8) codec.VP8()->automaticResizeOn = true;
  if (type == vrtc::kVideoCodecVP9) codec.VP9()->automaticResizeOn = true;
  return codec;
}

const vrtc::VideoEncoder::Settings kEncoderSettings(vrtc::VideoEncoder::Capabilities(false), 1,
                                                    1200);

struct EncoderRig {
  // Member order matters: clock and sink are declared before encoder. Both therefore exist when
  // the encoder receives their addresses, and both outlive it when the rig is destroyed.
  EncoderRig(JNIEnv* env, vrtc::VideoCodecType type, bool has_egl_context = false)
      : encoder(std::make_unique<MediaCodecVideoEncoder>(env, FormatOf(type), has_egl_context,
                                                         &clock)) {
    encoder->RegisterEncodeCompleteCallback(&sink);
  }
  // Encodes `count` frames one frame period apart, keeping at most two in
  // the codec so none is dropped, then waits for all outputs.
  bool EncodeFrames(int first, int count, int width = kWidth, int height = kHeight,
                    std::vector<rtc::scoped_refptr<vrtc::I420Buffer>>* sources = nullptr) {
    // Each iteration first pumps outputs until fewer than two frames are in flight, so with the
    // new frame at most two are in flight. EncoderFramePath shows that the encoder drops a frame
    // once three are in flight.
    for (int n = first; n < first + count; ++n) {
      if (!WaitUntil([&] {
            encoder->DeliverPendingOutputsForTesting();
            return encoder->frames_in_flight_for_testing() < 2;
          })) {
        return false;
      }
      rtc::scoped_refptr<vrtc::I420Buffer> picture = Picture(width, height, n);
      if (sources) sources->push_back(picture);
      // Only the first frame of each call asks for a key frame. EncoderFramePath relies on this to
      // place the requested key frames at frames 0 and 3.
      const std::vector<vrtc::VideoFrameType> types = {
          n == first ? vrtc::VideoFrameType::kVideoFrameKey : vrtc::VideoFrameType::kVideoFrameDelta};
      if (encoder->Encode(FrameOf(picture, n), &types) != VRTC_VIDEO_CODEC_OK) return false;
      // The manual clock moves one 33 ms frame period after each Encode. The forced key-frame rule
      // in EncoderFramePath measures pauses with this same clock.
      clock.AdvanceMs(33);
    }
    return Drain();
  }
  bool Drain() {
    // True once every frame has come out. Outputs are pumped on this thread, so the sink has them
    // all when this returns.
    return WaitUntil([&] {
      encoder->DeliverPendingOutputsForTesting();
      return encoder->frames_in_flight_for_testing() == 0;
    });
  }

  // Starts at 100000 and moves only through AdvanceMs, so the encoder's timing depends on the
  // scenario's calls and not on wall time.
  rtc::ManualMonotonicClock clock{100000};
  RecordingEncodedSink sink;
  std::unique_ptr<MediaCodecVideoEncoder> encoder;
};

// ---- decoder rig -----------------------------------------------------------------

struct DecodedRecord {
  uint32_t rtp;
  int64_t ntp;
  // Absent when the decoder gives no QP. EncoderRoundTrip expects none for H.265 and a value
  // parsed from the input otherwise.
  absl::optional<uint8_t> qp;
  absl::optional<int32_t> decode_time;
  // Width and height of the I420 view. For 176x144, i420 holds 25344 luma bytes and two 6336-byte
  // chroma planes, 38016 bytes in all.
  int width;
  int height;
  std::vector<uint8_t> i420;  // packed planes
  // True when the decoder delivered a native buffer. DecoderFramePath expects this exactly in
  // surface mode.
  bool native;
};

// Copies each decoded frame into packed I420 and keeps it. count and records may be called while
// frames arrive, so every access to records_ takes mutex_.
class RecordingDecodedSink : public vrtc::DecodedImageCallback {
 public:
  // The one-argument overload forwards with no decode time and no QP.
  int32_t Decoded(vrtc::VideoFrame& frame) override {
    Decoded(frame, absl::nullopt, absl::nullopt);
    return 0;
  }
  void Decoded(vrtc::VideoFrame& frame, absl::optional<int32_t> decode_time_ms,
               absl::optional<uint8_t> qp) override {
    DecodedRecord record;
    record.rtp = frame.timestamp();
    record.ntp = frame.ntp_time_ms();
    record.qp = qp;
    record.decode_time = decode_time_ms;
    record.native = frame.video_frame_buffer()->type() == vrtc::VideoFrameBuffer::Type::kNative;
    // ToI420 gives a readable view whatever the buffer type, so native outputs are recorded the
    // same way as byte-buffer outputs.
    rtc::scoped_refptr<vrtc::I420BufferInterface> i420 = frame.video_frame_buffer()->ToI420();
    record.width = i420->width();
    record.height = i420->height();
    const int cw = (record.width + 1) / 2;
    const int ch = (record.height + 1) / 2;
    // Rows are copied without their stride padding, Y then U then V. This is the layout PsnrOf
    // reads and the layout ffmpeg's yuv420p framemd5 digests.
    for (int y = 0; y < record.height; ++y) {
      record.i420.insert(record.i420.end(), i420->DataY() + y * i420->StrideY(),
                         i420->DataY() + y * i420->StrideY() + record.width);
    }
    for (int y = 0; y < ch; ++y) {
      record.i420.insert(record.i420.end(), i420->DataU() + y * i420->StrideU(),
                         i420->DataU() + y * i420->StrideU() + cw);
    }
    for (int y = 0; y < ch; ++y) {
      record.i420.insert(record.i420.end(), i420->DataV() + y * i420->StrideV(),
                         i420->DataV() + y * i420->StrideV() + cw);
    }
    // The copy is built outside the lock; only the push needs it.
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(std::move(record));
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_.size();
  }
  std::vector<DecodedRecord> records() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, so the caller can iterate while more frames arrive.
    return records_;
  }

 private:
  std::mutex mutex_;
  std::vector<DecodedRecord> records_;
};

// Rebuilds decoder input from a record, copying the payload into a new buffer. The NTP time is RTP
// divided by 90 ticks per ms, plus 5000: RTP 93000 gives 6033. EncoderRoundTrip checks that this
// value comes back unchanged.
vrtc::EncodedImage ImageOf(const EncodedRecord& record) {
  vrtc::EncodedImage image;
  image.SetEncodedData(vrtc::EncodedImageBuffer::Create(record.data.data(), record.data.size()));
  image.set_size(record.data.size());
  image._frameType = record.type;
  image._completeFrame = true;
  image._encodedWidth = record.width;
  image._encodedHeight = record.height;
  image.SetTimestamp(record.rtp);
  image.ntp_time_ms_ = 5000 + record.rtp / 90;
  return image;
}

// The decoder is given only the type, the size and the frame rate. DecoderFramePath expects
// presentation times one 1000000 / 30 us step apart at the default fps.
vrtc::VideoCodec DecoderSettings(vrtc::VideoCodecType type, int fps = 30) {
  vrtc::VideoCodec codec;
  codec.codecType = type;
  codec.width = kWidth;
  codec.height = kHeight;
  codec.maxFramerate = fps;
  return codec;
}

const char* NameOf(vrtc::VideoCodecType type) {
  switch (type) {
    case vrtc::kVideoCodecVP8: return "VP8";
    case vrtc::kVideoCodecVP9: return "VP9";
    case vrtc::kVideoCodecH264: return "H264";
    default: return "H265";
  }
}

struct DecoderRig {
  DecoderRig(JNIEnv* env, vrtc::VideoCodecType type, bool use_surface) {
    // Made through the exported native, as the Java class makes it.
    vrtc::ScopedJavaLocalRef<jstring> j_name = vrtc::NativeToJavaString(env, NameOf(type));
    // The returned jlong is the decoder's address, and unique_ptr owns it from here. sink is
    // declared before decoder, so the sink outlives the decoder that holds its address.
    decoder.reset(reinterpret_cast<MediaCodecVideoDecoder*>(
        Java_com_norvane_vexo_core_MediaCodecVideoDecoder_nativeCreateDecoder(env, nullptr,
                                                                              j_name.obj(),
                                                                              use_surface)));
    decoder->RegisterDecodeCompleteCallback(&sink);
  }
  // Decodes every record and waits for that many more decoded frames.
  bool DecodeAll(const std::vector<EncodedRecord>& records, Checks* checks) {
    // Counting starts from the sink's current total, so frames this decoder delivered earlier do
    // not satisfy the final wait.
    const size_t before = sink.count();
    for (const EncodedRecord& record : records) {
      // Paced so the codec never holds as many frames as Decode would wait
      // for: the one-second drain is for stuck codecs, and a loaded machine
      // must not look like one.
      WaitUntil([&] {
        // Goes ahead when the codec is not set up, when fewer frames are pending than
        // max_pending_frames, or when none are pending. The last case lets a codec with
        // max_pending_frames 0, like H.265 in DecoderRecovery, take the next frame once the
        // previous one is out. A timeout here is ignored, and the frame is sent anyway.
        const MediaCodecVideoDecoder::Counters counters = decoder->CountersForTesting();
        return !counters.inited ||
               counters.frames_received - counters.frames_decoded < counters.max_pending_frames ||
               counters.frames_received == counters.frames_decoded;
      });
      // The first failed Decode is recorded and ends the loop, so later records are not sent.
      const int32_t result = decoder->Decode(ImageOf(record), false, 0);
      if (result != VRTC_VIDEO_CODEC_OK) {
        checks->Expect(false, "Decode returned " + std::to_string(result));
        return false;
      }
    }
    // Waits for at least one output per record, so frames the decoder drops make this time out.
    return WaitUntil([&] { return sink.count() >= before + records.size(); });
  }
  RecordingDecodedSink sink;
  std::unique_ptr<MediaCodecVideoDecoder> decoder;
};

// Reads the packed planes at their offsets. For 176x144, U starts at 25344 and V at 31680, each
// with a stride equal to its plane width, while the source keeps its own strides. The size is
// taken from the decoded frame.
double PsnrOf(const vrtc::I420BufferInterface& source, const DecodedRecord& decoded) {
  const int w = decoded.width, h = decoded.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
  const uint8_t* y = decoded.i420.data();
  const uint8_t* u = y + w * h;
  const uint8_t* v = u + cw * ch;
  return libyuv::I420Psnr(source.DataY(), source.StrideY(), source.DataU(), source.StrideU(),
                          source.DataV(), source.StrideV(), y, w, u, cw, v, cw, w, h);
}

// The digest of the packed bytes, compared with the last column of ffmpeg's framemd5 output.
std::string Md5Of(const std::vector<uint8_t>& bytes) {
  return rtc::ComputeDigest(rtc::DIGEST_MD5,
                            std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// ---- a task queue the test runs by hand -------------------------------------------

class ManualTaskQueue : public vrtc::TaskQueueBase {
 public:
  // Delete frees the queue itself, so the queue must be made with new. EncoderPollingTask does so,
  // and calls Delete only after the encoder that posted to it is gone.
  void Delete() override { delete this; }
  void PostTask(std::unique_ptr<vrtc::QueuedTask> task) override {
    tasks_.push_back(std::move(task));
  }
  // Delays are recorded but not waited for: a delayed task runs on the next RunPending like any
  // other. last_delay_ms keeps only the latest delay.
  void PostDelayedTask(std::unique_ptr<vrtc::QueuedTask> task, uint32_t delay_ms) override {
    last_delay_ms = delay_ms;
    tasks_.push_back(std::move(task));
  }
  // Runs what is queued now; true when a task ran.
  bool RunPending() {
    std::vector<std::unique_ptr<vrtc::QueuedTask>> tasks;
    // The list is taken first, so tasks posted while these run, such as the encoder's re-posted
    // polling task, wait for the next RunPending instead of running in this one.
    tasks.swap(tasks_);
    // While the setter lives, this queue is the current one, so tasks that post to the current
    // queue post here.
    CurrentTaskQueueSetter current(this);
    for (std::unique_ptr<vrtc::QueuedTask>& task : tasks) {
      ++runs;
      vrtc::QueuedTask* raw = task.release();
      // A Run that returns true hands the task back to the queue to delete. False means the task
      // kept ownership of itself, so the pointer is only released. deleted counts only the first
      // case.
      if (raw->Run()) {
        ++deleted;
        delete raw;
      }
    }
    // True when this call ran at least one task; tasks posted during the run are not counted.
    return !tasks.empty();
  }
  // Runs `work` with this queue current, as code on the queue runs.
  void RunAsCurrent(const std::function<void()>& work) {
    // Lets Encode run as if on the queue, so the encoder finds a current queue to post its polling
    // task to.
    CurrentTaskQueueSetter current(this);
    work();
  }
  size_t queued() const { return tasks_.size(); }
  // runs counts every task run, and deleted counts those whose Run returned true.
  // EncoderPollingTask uses deleted to see the polling task end after Release.
  int runs = 0;
  int deleted = 0;
  uint32_t last_delay_ms = 0;

 private:
  std::vector<std::unique_ptr<vrtc::QueuedTask>> tasks_;
};

// ---- encoder scenarios -------------------------------------------------------------

// Frames through the native encoder and back through the native decoder.
std::string EncoderRoundTrip(JNIEnv* env, vrtc::VideoCodecType type, int color_format) {
  Checks checks;
  // The colour format is set before the rig exists, so the encoder's set-up meets it. The
  // HandedOutEncoderOutputs call that follows discards outputs left by earlier scenarios.
  FaultScript(env).SetEncoderColorFormat(color_format);
  HandedOutEncoderOutputs(env);
  EncoderRig rig(env, type);
  vrtc::VideoCodec settings = EncoderSettings(type);
  checks.ExpectEq(VRTC_VIDEO_CODEC_OK, rig.encoder->InitEncode(&settings, kEncoderSettings),
                  "InitEncode");
  std::vector<rtc::scoped_refptr<vrtc::I420Buffer>> sources;
  checks.Expect(rig.EncodeFrames(0, 12, kWidth, kHeight, &sources), "all frames encoded");
  const std::vector<EncodedRecord>& records = rig.sink.records;
  // Twelve frames in must give twelve images out, since EncodeFrames keeps at most two frames in
  // flight and none should be dropped.
  checks.ExpectEq(12u, records.size(), "encoded images");
  for (size_t i = 0; i < records.size(); ++i) {
    const EncodedRecord& r = records[i];
    // Images must come back in input order, with the RTP and capture times of FrameOf: image 5
    // carries RTP 105000 and capture time 1165 ms.
    checks.ExpectEq(RtpOf(static_cast<int>(i)), r.rtp, "RTP timestamp in order");
    checks.ExpectEq(1000 + static_cast<int64_t>(i) * 33, r.capture_time_ms, "capture time");
    checks.ExpectEq(static_cast<uint32_t>(kWidth), r.width, "encoded width");
    checks.Expect(r.content_type == vrtc::VideoContentType::UNSPECIFIED, "content type");
    checks.Expect(r.info.codecType == type, "codec type of the codec-specific information");
    if (type == vrtc::kVideoCodecH264) {
      checks.Expect(!r.fragments.empty(), "H.264 NAL fragments");
      for (const auto& fragment : r.fragments) {
        // Each fragment offset must follow a three-byte 00 00 01 start code. fragment.first >= 3
        // is tested first, so the three indexes stay inside the data.
        checks.Expect(fragment.first >= 3 && r.data[fragment.first - 1] == 1 &&
                          r.data[fragment.first - 2] == 0 && r.data[fragment.first - 3] == 0,
                      "fragment starts after a start code");
        checks.Expect(fragment.first + fragment.second <= r.data.size(), "fragment inside");
      }
      // H.264 QPs run from 0 to 51; the VP8 header QP below runs from 0 to 127.
      checks.Expect(r.qp >= 0 && r.qp <= 51, "H.264 slice QP parsed");
    } else if (type == vrtc::kVideoCodecVP8) {
      checks.Expect(r.fragments.size() == 1 && r.fragments[0].first == 0 &&
                        r.fragments[0].second == r.data.size(),
                    "VP8: one fragment over the payload");
      checks.Expect(r.qp >= 0 && r.qp <= 127, "VP8 header QP parsed");
      checks.ExpectEq(255, static_cast<int>(r.info.codecSpecific.VP8.temporalIdx), "VP8 temporal");
      checks.ExpectEq(-1, static_cast<int>(r.info.codecSpecific.VP8.keyIdx), "VP8 key index");
    } else {
      checks.Expect(r.fragments.empty(), "H.265: no fragments");
      checks.ExpectEq(-1, r.qp, "H.265: no QP");
    }
  }
  // Guarded so that an empty result shows up only as the count failure above, with no out-of-range
  // read.
  if (!records.empty()) {
    checks.Expect(records[0].type == vrtc::VideoFrameType::kVideoFrameKey, "first is a key frame");
  }
  // Each encoded image holds exactly the bytes the platform codec gave.
  const std::vector<std::vector<uint8_t>> handed_out = HandedOutEncoderOutputs(env);
  // A count mismatch is reported once; after that only the common prefix is compared byte for
  // byte.
  checks.ExpectEq(records.size(), handed_out.size(), "outputs handed out");
  for (size_t i = 0; i < records.size() && i < handed_out.size(); ++i) {
    checks.Expect(records[i].data == handed_out[i],
                  "image " + std::to_string(i) + " equals the codec's output byte for byte");
  }

  // The decoder is built only after the encoder's outputs are complete. records refers into the
  // encoder's sink, which stays valid because rig lives to the end of the function.
  DecoderRig decoder(env, type, /*use_surface=*/false);
  vrtc::VideoCodec decoder_settings = DecoderSettings(type);
  checks.ExpectEq(VRTC_VIDEO_CODEC_OK, decoder.decoder->InitDecode(&decoder_settings, 1),
                  "InitDecode");
  checks.Expect(decoder.DecodeAll(records, &checks), "all frames decoded");
  std::vector<DecodedRecord> decoded = decoder.sink.records();
  double worst = 100;
  for (const DecodedRecord& d : decoded) {
    // Finds the source picture from the RTP timestamp: 99000 gives n = 3. An RTP below 90000 wraps
    // in unsigned arithmetic to a large n, which the range check rejects.
    const int n = static_cast<int>((d.rtp - RtpOf(0)) / 3000);
    if (n < 0 || n >= static_cast<int>(sources.size())) {
      checks.Expect(false, "decoded RTP timestamp " + std::to_string(d.rtp));
      continue;
    }
    // Keeps the lowest PSNR over all decoded frames. worst starts at 100, so a decode with no
    // frames is reported through DecodeAll's check instead.
    worst = std::min(worst, PsnrOf(*sources[n], d));
    // The NTP time set by ImageOf must come back unchanged.
    checks.ExpectEq(5000 + static_cast<int64_t>(d.rtp / 90), d.ntp, "NTP time carried");
    checks.Expect(d.decode_time.has_value(), "decode time present");
    if (type == vrtc::kVideoCodecH265) checks.Expect(!d.qp, "H.265: no QP");
    else checks.Expect(d.qp.has_value(), "QP parsed from the input");
  }
  checks.Expect(worst >= 30, "PSNR " + std::to_string(worst) + " dB at least 30");
  printf("%s colour format %d: %zu frames, worst PSNR %.2f dB\n", NameOf(type), color_format,
         decoded.size(), worst);
  checks.ExpectEq(VRTC_VIDEO_CODEC_OK, rig.encoder->Release(), "encoder Release");
  checks.ExpectEq(VRTC_VIDEO_CODEC_OK, decoder.decoder->Release(), "decoder Release");
  return checks.text();
}

std::string EncoderSetUp(JNIEnv* env) {
  Checks checks;
  // Two simulcast streams: software fallback asked for, the Java side untouched.
  {
    // Two simulcast streams must be refused with the software-fallback code before any Java call,
    // and without latching fallback. A later one-stream InitEncode on the same encoder must
    // therefore still succeed.
    EncoderRig rig(env, vrtc::kVideoCodecVP8);
    vrtc::VideoCodec settings = EncoderSettings(vrtc::kVideoCodecVP8);
    settings.numberOfSimulcastStreams = 2;
    const int calls = StaticInt(env, kEncoderClass, "initEncodeCalls");
    checks.ExpectEq(VRTC_VIDEO_CODEC_FALLBACK_SOFTWARE,
                    rig.encoder->InitEncode(&settings, kEncoderSettings), "two streams");
    checks.ExpectEq(calls, StaticInt(env, kEncoderClass, "initEncodeCalls"), "no Java call");
    checks.Expect(!rig.encoder->sw_fallback_required_for_testing(), "fallback not latched");
    settings.numberOfSimulcastStreams = 1;
    checks.ExpectEq(VRTC_VIDEO_CODEC_OK, rig.encoder->InitEncode(&settings, kEncoderSettings),
                    "one stream afterwards");
  }
  // The QP thresholds by codec and resize flag.
  struct ThresholdCase {
    vrtc::VideoCodecType type;
    bool resize;
    int low;
    int high;
  } cases[] = {{vrtc::kVideoCodecVP8, true, 29, 95},  {vrtc::kVideoCodecVP8, false, -1, -1},
               {vrtc::kVideoCodecVP9, true, 96, 185}, {vrtc::kVideoCodecVP9, false, -1, -1},
               {vrtc::kVideoCodecH264, true, 24, 37}, {vrtc::kVideoCodecH265, true, -1, -1}};
  // The expected thresholds are -1 where the encoder reports none: VP8 and VP9 without automatic
  // resize, and H.265. Each case builds its own encoder, so no setting carries over between cases.
  for (const ThresholdCase& c : cases) {
    EncoderRig rig(env, c.type);
    vrtc::VideoCodec settings = EncoderSettings(c.type);
    if (c.type == vrtc::kVideoCodecVP8) settings.VP8()->automaticResizeOn = c.resize;
    if (c.type == vrtc::kVideoCodecVP9) settings.VP9()->automaticResizeOn = c.resize;
    rig.encoder->InitEncode(&settings, kEncoderSettings);  // VP9 has no engine here
    const vrtc::VideoEncoder::EncoderInfo info = rig.encoder->GetEncoderInfo();
    const std::string name = std::string(NameOf(c.type)) + (c.resize ? " resize" : " fixed");
    // A missing thresholds value reads as -1, so it can be compared with the table.
    checks.ExpectEq(c.low, info.scaling_settings.thresholds ? info.scaling_settings.thresholds->low
                                                            : -1,
                    name + " low QP");
    checks.ExpectEq(c.high, info.scaling_settings.thresholds
                                ? info.scaling_settings.thresholds->high
                                : -1,
                    name + " high QP");
    // Every case must report the same minimum pixel count, hardware acceleration, no internal
    // source and the same implementation name.
    checks.ExpectEq(14400, info.scaling_settings.min_pixels_per_frame, name + " min pixels");
    checks.Expect(info.implementation_name == "MediaCodec", name + " implementation name");
    checks.Expect(info.is_hardware_accelerated && !info.has_internal_source, name + " flags");
  }
  // Frame rates at set-up: 0 means 30; 60 reaches Java, 30 is kept.
  {
    EncoderRig rig(env, vrtc::kVideoCodecH265);
    vrtc::VideoCodec settings = EncoderSettings(vrtc::kVideoCodecH265);
    settings.maxFramerate = 0;
    rig.encoder->InitEncode(&settings, kEncoderSettings);
    checks.ExpectEq(30, StaticInt(env, kEncoderClass, "lastInitFps"), "fps 0 → Java 30");
    checks.ExpectEq(30u, rig.encoder->last_set_fps_for_testing(), "fps 0 → 30 kept");
    settings.maxFramerate = 60;
    rig.encoder->InitEncode(&settings, kEncoderSettings);
    checks.ExpectEq(60, StaticInt(env, kEncoderClass, "lastInitFps"), "fps 60 → Java 60");
    checks.ExpectEq(30u, rig.encoder->last_set_fps_for_testing(), "fps 60 → 30 kept");
    // A start bitrate of 0 is not passed on: Java still sees the 600 kbps of the previous
    // InitEncode.
    settings.startBitrate = 0;
    rig.encoder->InitEncode(&settings, kEncoderSettings);
    checks.ExpectEq(600, StaticInt(env, kEncoderClass, "lastInitKbps"), "kbps 0 keeps the last");
    // Release twice: the second makes no Java call.
    const int released = StaticInt(env, kEncoderClass, "released");
    checks.ExpectEq(VRTC_VIDEO_CODEC_OK, rig.encoder->Release(), "first Release");
    checks.ExpectEq(VRTC_VIDEO_CODEC_OK, rig.encoder->Release(), "second Release");
    checks.ExpectEq(released + 1, StaticInt(env, kEncoderClass, "released"), "one Java release");
  }
  // A second InitEncode gives the first codec back; the destructor releases.
  {
    // Held in a unique_ptr so the rig can be destroyed mid-block and the release counter read
    // afterwards.
    auto rig = std::make_unique<EncoderRig>(env, vrtc::kVideoCodecH264);
    vrtc::VideoCodec settings = EncoderSettings(vrtc::kVideoCodecH264);
    const int released = StaticInt(env, kEncoderClass, "released");
    checks.ExpectEq(VRTC_VIDEO_CODEC_OK, rig->encoder->InitEncode(&settings, kEncoderSettings),
                    "first InitEncode");
    checks.ExpectEq(VRTC_VIDEO_CODEC_OK, rig->encoder->InitEncode(&settings, kEncoderSettings),
                    "second InitEncode");
    // The second InitEncode releases the Java codec of the first, which is one release; destroying
    // the rig is the second.
    checks.ExpectEq(released + 1, StaticInt(env, kEncoderClass, "released"),
                    "second InitEncode released the first");
    checks.Expect(rig->EncodeFrames(0, 3), "encodes after a second InitEncode");
    rig.reset();
    checks.ExpectEq(released + 2, StaticInt(env, kEncoderClass, "released"),
                    "destructor released");
  }
  return checks.text();
}

std::string EncoderRates(JNIEnv* env) {
  Checks checks;
  EncoderRig rig(env, vrtc::kVideoCodecH265);
  vrtc::VideoCodec settings = EncoderSettings(vrtc::kVideoCodecH265);
  // One encoder serves every case, and each SetRates is compared with what the previous case left,
  // so the order of the table matters. The third case makes no call only because the first two
  // left 800 kbps and 60 fps.
  rig.encoder->InitEncode(&settings, kEncoderSettings);
  struct RateCase {
    uint32_t bps;
    double fps;
    bool java_call;
    uint32_t kbps;
    uint32_t kept_fps;
  } cases[] = {
      {800000, 59.5, true, 800, 60},  // rounds up to 60
      {800000, 75, false, 800, 60},   // capped at 60: unchanged
      {800000, 60, false, 800, 60},   // unchanged: no call
      {500, 24, true, 800, 24},       // below 1000 bps keeps the old rate
      {300000, 0, true, 300, 24},     // no frame rate keeps the old one
  };
  for (const RateCase& c : cases) {
    vrtc::VideoBitrateAllocation allocation;
    // Only spatial layer 0, temporal layer 0 carries a bitrate, so c.bps is the total.
    allocation.SetBitrate(0, 0, c.bps);
    const int calls = StaticInt(env, kEncoderClass, "setRatesCalls");
    rig.encoder->SetRates(vrtc::VideoEncoder::RateControlParameters(allocation, c.fps));
    const std::string name = std::to_string(c.bps) + " bps " + std::to_string(c.fps) + " fps";
    checks.ExpectEq(calls + (c.java_call ? 1 : 0), StaticInt(env, kEncoderClass, "setRatesCalls"),
                    name + ": Java calls");
    checks.ExpectEq(c.kbps, rig.encoder->last_set_bitrate_kbps_for_testing(), name + ": kbps");
    checks.ExpectEq(c.kept_fps, rig.encoder->last_set_fps_for_testing(), name + ": fps");
    if (c.java_call) {
      checks.ExpectEq(static_cast<int>(c.kbps), StaticInt(env, kEncoderClass, "lastRatesKbps"),
                      name + ": Java kbps");
      checks.ExpectEq(static_cast<int>(c.kept_fps),
                      StaticInt(env, kEncoderClass, "lastRatesFps"), name + ": Java fps");
    }
  }
  // The frame period follows the kept rate.
  const int64_t before = rig.encoder->current_timestamp_us_for_testing();
  checks.Expect(rig.EncodeFrames(0, 1), "one frame");
  // 1000000 / 24 truncates to 41666 us per frame at the kept 24 fps.
  checks.ExpectEq(before + 1000000 / 24, rig.encoder->current_timestamp_us_for_testing(),
                  "one 24 fps period");
  return checks.text();
}

std::string EncoderColorFormats(JNIEnv* env) {
  Checks checks;
  struct FormatCase {
    int color_format;
    vrtc::VideoCodecType type;
    int32_t init_result;
    bool fallback;
  } cases[] = {
      {0x7FA30C04, vrtc::kVideoCodecH265, VRTC_VIDEO_CODEC_OK, false},
      {20, vrtc::kVideoCodecVP8, VRTC_VIDEO_CODEC_ERROR, true},
      {20, vrtc::kVideoCodecH265, VRTC_VIDEO_CODEC_ERROR, false},
  };
  // Format 20 fails set-up for both codecs, but only VP8 latches software fallback; H.265 gets a
  // plain error.
  for (const FormatCase& c : cases) {
    FaultScript(env).SetEncoderColorFormat(c.color_format);
    EncoderRig rig(env, c.type);
    vrtc::VideoCodec settings = EncoderSettings(c.type);
    const std::string name = std::string(NameOf(c.type)) + " format " + std::to_string(c.color_format);
    checks.ExpectEq(c.init_result, rig.encoder->InitEncode(&settings, kEncoderSettings), name);
    checks.ExpectEq(c.fallback, rig.encoder->sw_fallback_required_for_testing(),
                    name + ": fallback");
    if (c.fallback) {
      std::vector<vrtc::VideoFrameType> types = {vrtc::VideoFrameType::kVideoFrameKey};
      // Once fallback is latched, Encode answers with the fallback code, and a further InitEncode
      // returns OK without changing that.
      checks.ExpectEq(VRTC_VIDEO_CODEC_FALLBACK_SOFTWARE,
                      rig.encoder->Encode(FrameOf(Picture(kWidth, kHeight, 0), 0), &types),
                      name + ": Encode after fallback");
      checks.ExpectEq(VRTC_VIDEO_CODEC_OK, rig.encoder->InitEncode(&settings, kEncoderSettings),
                      name + ": InitEncode after fallback does nothing");
    }
    // Frames are encoded only for a case whose set-up succeeded.
    if (c.init_result == VRTC_VIDEO_CODEC_OK) checks.Expect(rig.EncodeFrames(0, 3), name + " encodes");
  }
  // Device buffers that cannot hold a picture are a codec failure, not a crash.
  for (int fault = 0; fault < 2; ++fault) {
    FaultScript script(env);
    // Reset comes first, so the colour formats set above do not mix with the buffer fault.
    script.Reset();
    if (fault == 0) script.SetShortBuffers(true);
    else script.SetNonDirectBuffers(true);
    EncoderRig rig(env, vrtc::kVideoCodecH265);
    vrtc::VideoCodec settings = EncoderSettings(vrtc::kVideoCodecH265);
    // Input buffers that are too short or not direct must fail InitEncode with an error.
    checks.ExpectEq(VRTC_VIDEO_CODEC_ERROR, rig.encoder->InitEncode(&settings, kEncoderSettings),
                    fault == 0 ? "short input buffers" : "heap input buffers");
  }
  // A throwing getInputBuffers.
  {
    FaultScript script(env);
    script.Reset();
    script.ThrowOnNext("getInputBuffers");
    EncoderRig rig(env, vrtc::kVideoCodecH265);
    vrtc::VideoCodec settings = EncoderSettings(vrtc::kVideoCodecH265);
    checks.ExpectEq(VRTC_VIDEO_CODEC_ERROR, rig.encoder->InitEncode(&settings, kEncoderSettings),
                    "getInputBuffers throws");
  }
  return checks.text();
}

std::string EncoderRecovery(JNIEnv* env) {
  Checks checks;
  struct RecoveryCase {
    vrtc::VideoCodecType type;
    int32_t result;
    bool fallback;
  } cases[] = {{vrtc::kVideoCodecVP8, VRTC_VIDEO_CODEC_FALLBACK_SOFTWARE, true},
               {vrtc::kVideoCodecH264, VRTC_VIDEO_CODEC_FALLBACK_SOFTWARE, true},
               {vrtc::kVideoCodecH265, VRTC_VIDEO_CODEC_ERROR, false}};
  for (const RecoveryCase& c : cases) {
    EncoderRig rig(env, c.type);
    vrtc::VideoCodec settings = EncoderSettings(c.type);
    // Each case encodes two frames first, so the failure hits a running codec.
    rig.encoder->InitEncode(&settings, kEncoderSettings);
    checks.Expect(rig.EncodeFrames(0, 2), "frames before the error");
    const int inits = StaticInt(env, kEncoderClass, "initEncodeCalls");
    // Scripts the next input index as -2. The Encode that meets it must return the case's result.
    FaultScript(env).NextInputIndex(-2);
    std::vector<vrtc::VideoFrameType> types = {vrtc::VideoFrameType::kVideoFrameDelta};
    const std::string name = NameOf(c.type);
    checks.ExpectEq(c.result, rig.encoder->Encode(FrameOf(Picture(kWidth, kHeight, 2), 2), &types),
                    name + ": codec error");
    checks.ExpectEq(c.fallback, rig.encoder->sw_fallback_required_for_testing(),
                    name + ": fallback");
    // Without fallback the encoder resets itself: Java sees one more initEncode, the encoder stays
    // set up, and it goes on producing outputs from frame 3.
    if (!c.fallback) {
      checks.ExpectEq(inits + 1, StaticInt(env, kEncoderClass, "initEncodeCalls"),
                      name + ": reset re-initialised");
      checks.Expect(rig.encoder->inited_for_testing(), name + ": inited after the reset");
      const size_t before = rig.sink.records.size();
      checks.Expect(rig.EncodeFrames(3, 3), name + ": encodes after the reset");
      checks.Expect(rig.sink.records.size() >= before + 3, name + ": outputs after the reset");
    }
  }
  // An output index of -1 is an error; an H.264 output with no start code
  // too (its bytes are logged, at most six).
  {
    EncoderRig rig(env, vrtc::kVideoCodecH265);
    vrtc::VideoCodec settings = EncoderSettings(vrtc::kVideoCodecH265);
    rig.encoder->InitEncode(&settings, kEncoderSettings);
    checks.Expect(rig.EncodeFrames(0, 1), "frame before the output error");
    const int inits = StaticInt(env, kEncoderClass, "initEncodeCalls");
    // Scripts an output index of -5. The next output pump must then reset H.265, which counts as
    // one more initEncode.
    FaultScript(env).NextOutputIndex(-5);
    rig.encoder->DeliverPendingOutputsForTesting();
    checks.ExpectEq(inits + 1, StaticInt(env, kEncoderClass, "initEncodeCalls"),
                    "output error resets H.265");
  }
  return checks.text();
}

std::string EncoderFramePath(JNIEnv* env) {
  Checks checks;
  std::vector<vrtc::VideoFrameType> delta = {vrtc::VideoFrameType::kVideoFrameDelta};
  // Null frame types: a delta frame; two entries: a parameter error.
  {
    EncoderRig rig(env, vrtc::kVideoCodecH264);
    vrtc::VideoCodec settings = EncoderSettings(vrtc::kVideoCodecH264);
    rig.encoder->InitEncode(&settings, kEncoderSettings);
    // With null frame types the frame is sent as a delta and succeeds. Two entries must be refused
    // as a parameter error.
    checks.ExpectEq(VRTC_VIDEO_CODEC_OK,
                    rig.encoder->Encode(FrameOf(Picture(kWidth, kHeight, 0), 0), nullptr),
                    "null frame types");
    std::vector<vrtc::VideoFrameType> two = {vrtc::VideoFrameType::kVideoFrameKey,
                                             vrtc::VideoFrameType::kVideoFrameKey};
    checks.ExpectEq(VRTC_VIDEO_CODEC_ERR_PARAMETER,
                    rig.encoder->Encode(FrameOf(Picture(kWidth, kHeight, 1), 1), &two),
                    "two frame types");
    checks.Expect(rig.Drain(), "drained");
  }
  // No input buffer on the first frame: no drop counted, the count restarts.
  {
    EncoderRig rig(env, vrtc::kVideoCodecH264);
    vrtc::VideoCodec settings = EncoderSettings(vrtc::kVideoCodecH264);
    rig.encoder->InitEncode(&settings, kEncoderSettings);
    // Input index -1 on the very first frame: Encode still returns OK, but neither frames received
    // nor frames dropped move, and the timestamp stays at 0.
    FaultScript(env).NextInputIndex(-1);
    checks.ExpectEq(VRTC_VIDEO_CODEC_OK,
                    rig.encoder->Encode(FrameOf(Picture(kWidth, kHeight, 0), 0), &delta),
                    "no input buffer");
    checks.ExpectEq(0, rig.encoder->frames_received_for_testing(), "frames received restart");
    checks.ExpectEq(0, rig.encoder->frames_dropped_for_testing(), "no drop counted");
    checks.ExpectEq(int64_t{0}, rig.encoder->current_timestamp_us_for_testing(), "clock kept");
    checks.Expect(rig.EncodeFrames(1, 2), "then frames go through");
    // The same fault after frames have gone through is a counted drop. The timestamp then advances
    // one 30 fps period, 1000000 / 30 truncated to 33333 us.
    FaultScript(env).NextInputIndex(-1);
    const int64_t before = rig.encoder->current_timestamp_us_for_testing();
    rig.encoder->Encode(FrameOf(Picture(kWidth, kHeight, 3), 3), &delta);
    checks.ExpectEq(1, rig.encoder->frames_dropped_for_testing(), "later: a drop");
    checks.ExpectEq(before + 33333, rig.encoder->current_timestamp_us_for_testing(),
                    "later: the clock advances");
  }
  // Three in flight: the fourth is dropped; the 60th drop in a row is a stuck
  // codec (H.265 has no software encoder: reset).
  {
    EncoderRig rig(env, vrtc::kVideoCodecH265);
    vrtc::VideoCodec settings = EncoderSettings(vrtc::kVideoCodecH265);
    rig.encoder->InitEncode(&settings, kEncoderSettings);
    // With the codec stalled, no outputs come back, so the three frames stay in flight.
    FaultScript(env).SetStalled(true);
    for (int n = 0; n < 3; ++n) rig.encoder->Encode(FrameOf(Picture(kWidth, kHeight, n), n), &delta);
    checks.ExpectEq(size_t{3}, rig.encoder->frames_in_flight_for_testing(), "three in flight");
    const int64_t before = rig.encoder->current_timestamp_us_for_testing();
    checks.ExpectEq(VRTC_VIDEO_CODEC_OK,
                    rig.encoder->Encode(FrameOf(Picture(kWidth, kHeight, 3), 3), &delta),
                    "fourth frame dropped");
    checks.ExpectEq(1, rig.encoder->frames_dropped_for_testing(), "one drop");
    checks.ExpectEq(before + 33333, rig.encoder->current_timestamp_us_for_testing(),
                    "drop advances the clock");
    int32_t result = VRTC_VIDEO_CODEC_OK;
    const int inits = StaticInt(env, kEncoderClass, "initEncodeCalls");
    int n = 4;
    // Drops so far: one at frame 3, then one per frame. At n = 61 that makes 59, and frame 62 is
    // the 60th in a row; its Encode returns the error and resets the codec.
    for (; n < 70; ++n) {
      result = rig.encoder->Encode(FrameOf(Picture(kWidth, kHeight, n), n), &delta);
      if (result != VRTC_VIDEO_CODEC_OK) break;
      if (n == 61) checks.ExpectEq(59, rig.encoder->frames_dropped_for_testing(), "59 drops");
    }
    checks.ExpectEq(VRTC_VIDEO_CODEC_ERROR, result, "60th drop: error processing");
    // n ends at 62 only because the loop breaks on the first error; reaching 70 would mean no
    // error came.
    checks.ExpectEq(62, n, "the 60th drop in a row is the error");
    checks.ExpectEq(inits + 1, StaticInt(env, kEncoderClass, "initEncodeCalls"), "codec reset");
    // Once unstalled, the reset codec must encode again.
    FaultScript(env).SetStalled(false);
    checks.Expect(rig.EncodeFrames(70, 2), "encodes after the reset");
  }
  // A key frame after a pause of more than 350 ms once more than 6 frames
  // arrived; never in screen sharing.
  for (int mode = 0; mode < 2; ++mode) {
    EncoderRig rig(env, vrtc::kVideoCodecH264);
    vrtc::VideoCodec settings = EncoderSettings(vrtc::kVideoCodecH264);
    // Mode 0 is real-time video and mode 1 is screen sharing. Both run the same frames and pauses,
    // and they differ only in the key frames expected.
    settings.mode = mode == 0 ? vrtc::VideoCodecMode::kRealtimeVideo
                              : vrtc::VideoCodecMode::kScreensharing;
    rig.encoder->InitEncode(&settings, kEncoderSettings);
    checks.Expect(rig.EncodeFrames(0, 3), "first frames");
    rig.clock.AdvanceMs(400);  // 3 frames + 6: counter at 9 > 6
    checks.Expect(rig.EncodeFrames(3, 2), "after the first pause");  // first is a key anyway
    rig.clock.AdvanceMs(400);  // counter restarted: 2 frames, no key
    // Delta frames only, so any key frame after frame 3 comes from the encoder's own pause rule.
    const std::vector<vrtc::VideoFrameType> delta_only = delta;
    rig.encoder->Encode(FrameOf(Picture(kWidth, kHeight, 5), 5), &delta_only);
    checks.Expect(rig.Drain(), "drained");
    // Draining before each Encode keeps nothing in flight, so none of these frames is dropped and
    // the key frames depend only on the pauses.
    for (int n = 6; n < 13; ++n) {
      rig.clock.AdvanceMs(33);
      checks.Expect(rig.Drain(), "drained");
      rig.encoder->Encode(FrameOf(Picture(kWidth, kHeight, n), n), &delta_only);
    }
    rig.clock.AdvanceMs(400);  // 7 frames since the last pause: forced
    rig.encoder->Encode(FrameOf(Picture(kWidth, kHeight, 13), 13), &delta_only);
    checks.Expect(rig.Drain(), "drained");
    std::vector<uint32_t> keys;
    for (const EncodedRecord& r : rig.sink.records) {
      if (r.type == vrtc::VideoFrameType::kVideoFrameKey) keys.push_back(r.rtp);
    }
    const std::string name = mode == 0 ? "real time" : "screen sharing";
    if (mode == 0) {
      // In real time the two requested key frames are joined by one forced at frame 13, after the
      // last 400 ms pause.
      checks.Expect(keys.size() == 3 && keys[0] == RtpOf(0) && keys[1] == RtpOf(3) &&
                        keys[2] == RtpOf(13),
                    name + ": key frames at 0, 3 and 13, got " + std::to_string(keys.size()));
    } else {
      checks.Expect(keys.size() == 2 && keys[0] == RtpOf(0) && keys[1] == RtpOf(3),
                    name + ": only the asked key frames, got " + std::to_string(keys.size()));
      // Screen sharing also marks its images with the SCREENSHARE content type.
      checks.Expect(!rig.sink.records.empty() &&
                        rig.sink.records[0].content_type == vrtc::VideoContentType::SCREENSHARE,
                    name + ": content type");
    }
  }
  // A new size reconfigures with the last bitrate and 30 fps.
  {
    EncoderRig rig(env, vrtc::kVideoCodecH264);
    vrtc::VideoCodec settings = EncoderSettings(vrtc::kVideoCodecH264);
    rig.encoder->InitEncode(&settings, kEncoderSettings);
    checks.Expect(rig.EncodeFrames(0, 2), "small frames");
    const int inits = StaticInt(env, kEncoderClass, "initEncodeCalls");
    // 320x240 frames on a 176x144 set-up make the encoder set itself up again, once, with the last
    // bitrate and 30 fps. Later images carry the new width.
    checks.Expect(rig.EncodeFrames(2, 3, 320, 240), "larger frames");
    checks.ExpectEq(inits + 1, StaticInt(env, kEncoderClass, "initEncodeCalls"), "reconfigured");
    checks.ExpectEq(600, StaticInt(env, kEncoderClass, "lastInitKbps"), "last bitrate");
    checks.ExpectEq(30, StaticInt(env, kEncoderClass, "lastInitFps"), "30 fps");
    checks.Expect(!rig.sink.records.empty() && rig.sink.records.back().width == 320,
                  "new encoded width");
  }
  // A callback asking to drop the next frame.
  {
    EncoderRig rig(env, vrtc::kVideoCodecH264);
    vrtc::VideoCodec settings = EncoderSettings(vrtc::kVideoCodecH264);
    rig.encoder->InitEncode(&settings, kEncoderSettings);
    // Set before the first frame, so frame 0's output carries the request and frame 1 is the frame
    // dropped.
    rig.sink.drop_next = true;
    checks.Expect(rig.EncodeFrames(0, 1), "first frame");
    const size_t before = rig.sink.records.size();
    rig.encoder->Encode(FrameOf(Picture(kWidth, kHeight, 1), 1), &delta);
    checks.ExpectEq(1, rig.encoder->frames_dropped_for_testing(), "dropped on request");
    checks.Expect(rig.Drain() && rig.sink.records.size() == before, "nothing encoded");
  }
  // No callback: outputs are still collected and released.
  {
    EncoderRig rig(env, vrtc::kVideoCodecH264);
    // Removes the callback the rig registered; outputs must still be drained and counted.
    rig.encoder->RegisterEncodeCompleteCallback(nullptr);
    vrtc::VideoCodec settings = EncoderSettings(vrtc::kVideoCodecH264);
    rig.encoder->InitEncode(&settings, kEncoderSettings);
    checks.Expect(rig.EncodeFrames(0, 5), "encoded without a callback");
    checks.ExpectEq(5, rig.encoder->frames_encoded_for_testing(), "outputs counted");
  }
  return checks.text();
}

std::string EncoderTextures(JNIEnv* env) {
  Checks checks;
  std::vector<vrtc::VideoFrameType> key = {vrtc::VideoFrameType::kVideoFrameKey};
  // The texture frame is set up with surface input only when the encoder has a graphics context.
  // Without one, the encoder must take the frame without reconfiguring and stay in byte mode.
  for (int has_context = 0; has_context < 2; ++has_context) {
    EncoderRig rig(env, vrtc::kVideoCodecH264, has_context == 1);
    vrtc::VideoCodec settings = EncoderSettings(vrtc::kVideoCodecH264);
    rig.encoder->InitEncode(&settings, kEncoderSettings);
    checks.Expect(rig.EncodeFrames(0, 2), "byte frames");
    const int inits = StaticInt(env, kEncoderClass, "initEncodeCalls");
    rtc::scoped_refptr<vrtc::I420Buffer> picture = Picture(kWidth, kHeight, 2);
    checks.ExpectEq(VRTC_VIDEO_CODEC_OK,
                    rig.encoder->Encode(FrameOf(TextureBuffer(env, picture), 2), &key),
                    "texture frame");
    // Waits for the texture frame's output before the mode is checked.
    checks.Expect(rig.Drain(), "texture frame out");
    const std::string name = has_context ? "with a graphics context" : "without one";
    if (has_context) {
      checks.ExpectEq(inits + 1, StaticInt(env, kEncoderClass, "initEncodeCalls"),
                      name + ": reconfigured");
      checks.Expect(StaticBool(env, kEncoderClass, "lastInitUseSurface"), name + ": surface");
      checks.Expect(rig.encoder->use_surface_for_testing(), name + ": surface mode");
      // And back to bytes.
      checks.Expect(rig.EncodeFrames(3, 1), name + ": byte frame again");
      checks.Expect(!rig.encoder->use_surface_for_testing(), name + ": byte mode again");
    } else {
      checks.ExpectEq(inits, StaticInt(env, kEncoderClass, "initEncodeCalls"),
                      name + ": no reconfiguration");
      checks.Expect(!rig.encoder->use_surface_for_testing(), name + ": byte mode kept");
    }
    // With a context, frames 0 and 1, the texture frame 2 and the byte frame 3 give four outputs;
    // without one, there are three.
    checks.ExpectEq(has_context ? 4u : 3u, rig.sink.records.size(), name + ": outputs");
  }
  return checks.text();
}

std::string EncoderPollingTask(JNIEnv* env) {
  Checks checks;
  // Made with new because ManualTaskQueue::Delete frees it. It outlives the block below, so the
  // encoder is gone before the queue is deleted.
  auto* queue = new ManualTaskQueue;
  {
    EncoderRig rig(env, vrtc::kVideoCodecH264);
    vrtc::VideoCodec settings = EncoderSettings(vrtc::kVideoCodecH264);
    rig.encoder->InitEncode(&settings, kEncoderSettings);
    checks.Expect(rig.encoder->encode_task_parked_for_testing(), "task parked at set-up");
    std::vector<vrtc::VideoFrameType> key = {vrtc::VideoFrameType::kVideoFrameKey};
    // Encode runs with the queue current, so it posts the polling task there.
    queue->RunAsCurrent([&] { rig.encoder->Encode(FrameOf(Picture(kWidth, kHeight, 0), 0), &key); });
    checks.Expect(!rig.encoder->encode_task_parked_for_testing(), "task posted by Encode");
    checks.ExpectEq(size_t{1}, queue->queued(), "one task queued");
    // The task collects the output and re-posts itself: 10 ms while frames
    // are in flight, 100 ms when none are.
    checks.Expect(WaitUntil([&] {
                    // Each RunPending runs the task once: it delivers any output and posts itself
                    // again.
                    queue->RunPending();
                    return rig.sink.records.size() == 1;
                  }),
                  "the task delivers the output");
    // One more run with nothing in flight must re-post with the 100 ms idle delay.
    queue->RunPending();
    checks.ExpectEq(100u, queue->last_delay_ms, "idle period");
    checks.ExpectEq(VRTC_VIDEO_CODEC_OK, rig.encoder->Release(), "Release");
    checks.ExpectEq(size_t{1}, queue->queued(), "task still queued");
    const int deleted = queue->deleted;
    // After Release, running the queued task ends it: Run returns true and the queue deletes it.
    queue->RunPending();
    checks.ExpectEq(deleted + 1, queue->deleted, "released: the task ends");
    // Set up again: a new parked task; without a current queue it stays parked.
    rig.encoder->InitEncode(&settings, kEncoderSettings);
    rig.encoder->Encode(FrameOf(Picture(kWidth, kHeight, 1), 1), &key);
    // With no task polling, this frame's output comes only through the
    // DeliverPendingOutputsForTesting pumping inside Drain.
    checks.Expect(rig.encoder->encode_task_parked_for_testing(), "no queue: task stays parked");
    checks.Expect(rig.Drain(), "outputs still collected at Encode");
  }
  queue->Delete();
  return checks.text();
}

// The encoder made through the exported native, as the Java class makes it.
std::string EncoderExport(JNIEnv* env) {
  Checks checks;
  vrtc::ScopedJavaLocalRef<jobject> j_info =
      vrtc::jni::SdpVideoFormatToVideoCodecInfo(env, FormatOf(vrtc::kVideoCodecVP8));
  // The exported native returns the encoder's address as a jlong, and unique_ptr owns it from
  // here. Passing true for the graphics context must show up as support for native handles.
  std::unique_ptr<vrtc::VideoEncoder> encoder(reinterpret_cast<vrtc::VideoEncoder*>(
      Java_com_norvane_vexo_core_MediaCodecVideoEncoder_nativeCreateEncoder(env, nullptr,
                                                                            j_info.obj(), true)));
  RecordingEncodedSink sink;
  encoder->RegisterEncodeCompleteCallback(&sink);
  vrtc::VideoCodec settings = EncoderSettings(vrtc::kVideoCodecVP8);
  checks.ExpectEq(VRTC_VIDEO_CODEC_OK, encoder->InitEncode(&settings, kEncoderSettings),
                  "InitEncode");
  checks.Expect(encoder->GetEncoderInfo().supports_native_handle, "native handles with a context");
  // The static_cast relies on the exported native making a MediaCodecVideoEncoder; it gives access
  // to the testing pump.
  vrtc::jni::MediaCodecVideoEncoder* native = static_cast<MediaCodecVideoEncoder*>(encoder.get());
  std::vector<vrtc::VideoFrameType> key = {vrtc::VideoFrameType::kVideoFrameKey};
  encoder->Encode(FrameOf(Picture(kWidth, kHeight, 0), 0), &key);
  checks.Expect(WaitUntil([&] {
                  native->DeliverPendingOutputsForTesting();
                  return sink.records.size() == 1;
                }),
                "one VP8 image");
  // isSupportVQC is answered by the Java class, which is expected to say false here.
  checks.Expect(!encoder->isSupportVQC(), "VQC answer from Java");
  encoder->Release();
  return checks.text();
}

// ---- decoder scenarios -------------------------------------------------------------

std::vector<EncodedRecord> EncodeStream(JNIEnv* env, vrtc::VideoCodecType type, int frames,
                                        Checks* checks) {
  // Encodes `frames` frames and returns a copy of the images. The encoder is released and
  // destroyed before returning, so the stream no longer depends on any codec. A short stream is
  // reported through checks and still returned.
  EncoderRig rig(env, type);
  vrtc::VideoCodec settings = EncoderSettings(type);
  rig.encoder->InitEncode(&settings, kEncoderSettings);
  checks->Expect(rig.EncodeFrames(0, frames), "stream encoded");
  rig.encoder->Release();
  return rig.sink.records;
}

// The ffmpeg decode of `stream` as framemd5 lines' digests.
std::vector<std::string> FfmpegFrameMd5(const std::vector<EncodedRecord>& stream,
                                        const char* format) {
  // mkstemp replaces the X's in place, so path must be a writable array. If it fails, no digests
  // are returned and the caller's count check fails.
  char path[] = "/tmp/mediacodec_probe_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  // Images are written back to back as one raw stream; a short write stops the writing and leaves
  // a truncated file.
  for (const EncodedRecord& r : stream) {
    if (write(fd, r.data.data(), r.data.size()) != static_cast<ssize_t>(r.data.size())) break;
  }
  close(fd);
  // ffmpeg must be on the PATH. It decodes the file to yuv420p and prints one framemd5 line per
  // frame; its stderr is discarded.
  const std::string command = std::string("ffmpeg -v error -f ") + format + " -i " + path +
                              " -pix_fmt yuv420p -f framemd5 - 2>/dev/null";
  std::vector<std::string> digests;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char line[512];
    while (fgets(line, sizeof(line), pipe)) {
      // Lines starting with # are the header. Each frame line ends with the digest after the last
      // comma, trimmed of spaces and of the line end.
      if (line[0] == '#') continue;
      std::string text(line);
      const size_t comma = text.rfind(',');
      if (comma == std::string::npos) continue;
      std::string digest = text.substr(comma + 1);
      digest.erase(0, digest.find_first_not_of(' '));
      digest.erase(digest.find_last_not_of(" \n\r") + 1);
      digests.push_back(digest);
    }
    pclose(pipe);
  }
  // The temporary file is removed whether or not ffmpeg ran.
  unlink(path);
  return digests;
}

std::string DecoderLayouts(JNIEnv* env) {
  Checks checks;
  const std::vector<EncodedRecord> stream = EncodeStream(env, vrtc::kVideoCodecH264, 10, &checks);
  // ffmpeg's decode of the same stream is the reference, with one digest expected per encoded
  // image.
  const std::vector<std::string> reference = FfmpegFrameMd5(stream, "h264");
  checks.ExpectEq(stream.size(), reference.size(), "ffmpeg framemd5 lines");
  struct Layout {
    int color_format;
    int stride;
    int slice_height;
  } layouts[] = {{19, 0, 0},
                 {21, 0, 0},
                 {0x7FA30C04, 0, 0},
                 {19, kWidth + 16, kHeight + 8},
                 {21, kWidth + 32, kHeight + 1},
                 {21, kWidth + 2, kHeight + 16}};
  // Each layout is set before a new decoder is made. Padded strides and slice heights must be
  // stripped, so the packed output matches ffmpeg's digests frame for frame.
  for (const Layout& layout : layouts) {
    FaultScript(env).SetDecoderLayout(layout.color_format, layout.stride, layout.slice_height);
    DecoderRig decoder(env, vrtc::kVideoCodecH264, false);
    vrtc::VideoCodec settings = DecoderSettings(vrtc::kVideoCodecH264);
    decoder.decoder->InitDecode(&settings, 1);
    const std::string name = "layout " + std::to_string(layout.color_format) + "/" +
                             std::to_string(layout.stride) + "/" +
                             std::to_string(layout.slice_height);
    checks.Expect(decoder.DecodeAll(stream, &checks), name + ": decoded");
    const std::vector<DecodedRecord> decoded = decoder.sink.records();
    // Compared only up to the shorter list; a count mismatch has already been reported above.
    for (size_t i = 0; i < decoded.size() && i < reference.size(); ++i) {
      checks.Expect(Md5Of(decoded[i].i420) == reference[i],
                    name + ": frame " + std::to_string(i) + " equals ffmpeg's");
    }
    decoder.decoder->Release();
  }
  printf("H264 layouts: %zu frames each framemd5-equal to ffmpeg\n", reference.size());
  return checks.text();
}

std::string DecoderFramePath(JNIEnv* env) {
  Checks checks;
  const std::vector<EncodedRecord> stream = EncodeStream(env, vrtc::kVideoCodecH264, 6, &checks);
  // The steps below index stream[0] and stream[1] and decode the whole stream, so a short stream
  // ends the scenario with its reason appended.
  if (stream.size() < 6) return checks.text() + "; stream too short";
  // A delta frame first is refused and the requirement stays; an empty key
  // frame clears it and is refused.
  {
    DecoderRig decoder(env, vrtc::kVideoCodecH264, false);
    vrtc::VideoCodec settings = DecoderSettings(vrtc::kVideoCodecH264);
    checks.ExpectEq(VRTC_VIDEO_CODEC_OK, decoder.decoder->InitDecode(&settings, 1), "InitDecode");
    // H.264 may have up to four frames pending, which is what paces DecodeAll.
    checks.ExpectEq(4, decoder.decoder->CountersForTesting().max_pending_frames, "H.264 pending");
    // stream[1] is a delta frame. It is refused while a key frame is required, and the requirement
    // stays set.
    checks.ExpectEq(VRTC_VIDEO_CODEC_ERROR, decoder.decoder->Decode(ImageOf(stream[1]), false, 0),
                    "delta first");
    checks.Expect(decoder.decoder->CountersForTesting().key_frame_required, "still required");
    // A default EncodedImage has no data. Marked as a complete key frame, it clears the
    // requirement but is still refused.
    vrtc::EncodedImage empty_key;
    empty_key._frameType = vrtc::VideoFrameType::kVideoFrameKey;
    empty_key._completeFrame = true;
    checks.ExpectEq(VRTC_VIDEO_CODEC_ERROR, decoder.decoder->Decode(empty_key, false, 0),
                    "empty key frame");
    checks.Expect(!decoder.decoder->CountersForTesting().key_frame_required, "requirement cleared");
    // The presentation times: n x 1000000 / 30.
    QueuedPresentationTimesUs(env);
    checks.Expect(decoder.DecodeAll(stream, &checks), "stream decoded");
    const std::vector<int64_t> times = QueuedPresentationTimesUs(env);
    // The 4th frame, index 3, is at 3 x 1000000 / 30 = 100000 us.
    checks.Expect(times.size() >= 4 && times[3] == 100000, "4th frame at 100000 us");
    const MediaCodecVideoDecoder::Counters counters = decoder.decoder->CountersForTesting();
    // Once every frame is out, no QP is left queued.
    checks.ExpectEq(0u, counters.pending_frame_qps, "QPs taken");
    const int released = StaticInt(env, kDecoderClass, "released");
    decoder.decoder->Release();
    checks.ExpectEq(released + 1, StaticInt(env, kDecoderClass, "released"), "one Java release");
    decoder.decoder->Release();
    checks.ExpectEq(released + 1, StaticInt(env, kDecoderClass, "released"),
                    "Release when released: no Java call");
  }
  // Resolution change: a soft reset for H.264 in surface mode, a full
  // re-initialisation otherwise; a key frame is then needed again.
  for (int surface = 0; surface < 2; ++surface) {
    DecoderRig decoder(env, vrtc::kVideoCodecH264, surface == 1);
    vrtc::VideoCodec settings = DecoderSettings(vrtc::kVideoCodecH264);
    // The decoder is set up for 320x240, so the 176x144 stream is a new size. A delta frame at
    // that size is refused; H.264 in surface mode soft-resets, while byte-buffer mode initialises
    // again.
    settings.width = 320;
    settings.height = 240;
    decoder.decoder->InitDecode(&settings, 1);
    const int inits = StaticInt(env, kDecoderClass, "initDecodeCalls");
    const int resets = StaticInt(env, kDecoderClass, "resetCalls");
    const std::string name = surface ? "surface" : "byte buffer";
    checks.ExpectEq(VRTC_VIDEO_CODEC_ERROR, decoder.decoder->Decode(ImageOf(stream[1]), false, 0),
                    name + ": new size, delta");
    checks.ExpectEq(surface ? inits : inits + 1, StaticInt(env, kDecoderClass, "initDecodeCalls"),
                    name + ": initialisations");
    checks.ExpectEq(surface ? resets + 1 : resets, StaticInt(env, kDecoderClass, "resetCalls"),
                    name + ": soft resets");
    // Decoding from stream[0], a key frame, then works. Decoded frames must be native exactly in
    // surface mode.
    checks.Expect(decoder.DecodeAll(stream, &checks), name + ": decodes from the key frame");
    const std::vector<DecodedRecord> decoded = decoder.sink.records();
    checks.Expect(!decoded.empty() && decoded[0].native == (surface == 1),
                  name + ": texture output wrapped");
  }
  // A texture the Java side dropped: counted as decoded, nothing delivered,
  // the QP stays queued.
  {
    FaultScript(env).SetNullTexture(true);
    DecoderRig decoder(env, vrtc::kVideoCodecH264, true);
    vrtc::VideoCodec settings = DecoderSettings(vrtc::kVideoCodecH264);
    decoder.decoder->InitDecode(&settings, 1);
    checks.ExpectEq(VRTC_VIDEO_CODEC_OK, decoder.decoder->Decode(ImageOf(stream[0]), false, 0),
                    "null texture: decode");
    checks.Expect(WaitUntil([&] {
                    return decoder.decoder->CountersForTesting().frames_decoded == 1;
                  }),
                  "null texture: counted as decoded");
    checks.ExpectEq(size_t{0}, decoder.sink.count(), "null texture: no callback");
    checks.ExpectEq(size_t{1}, decoder.decoder->CountersForTesting().pending_frame_qps,
                    "null texture: QP left");
  }
  return checks.text();
}

std::string DecoderRecovery(JNIEnv* env) {
  Checks checks;
  const std::vector<EncodedRecord> h264 = EncodeStream(env, vrtc::kVideoCodecH264, 4, &checks);
  const std::vector<EncodedRecord> h265 = EncodeStream(env, vrtc::kVideoCodecH265, 4, &checks);
  // Both streams need four frames for the indexes used below.
  if (h264.size() < 4 || h265.size() < 4) return checks.text() + "; streams too short";
  // H.265: no frames pending, and the first error switches to software.
  {
    DecoderRig decoder(env, vrtc::kVideoCodecH265, false);
    vrtc::VideoCodec settings = DecoderSettings(vrtc::kVideoCodecH265);
    decoder.decoder->InitDecode(&settings, 1);
    // H.265 allows no pending frames, so DecodeAll waits for each output before sending the next
    // frame.
    checks.ExpectEq(0, decoder.decoder->CountersForTesting().max_pending_frames, "H.265 pending");
    checks.Expect(decoder.DecodeAll({h265[0]}, &checks), "H.265 first frame");
    FaultScript script(env);
    script.NextInputIndex(-2);
    script.NextInputIndex(-2);
    // After the first error H.265 latches software fallback: later Decode calls answer with the
    // fallback code, and InitDecode still returns OK.
    checks.ExpectEq(VRTC_VIDEO_CODEC_FALLBACK_SOFTWARE,
                    decoder.decoder->Decode(ImageOf(h265[1]), false, 0), "H.265 error");
    checks.ExpectEq(VRTC_VIDEO_CODEC_FALLBACK_SOFTWARE,
                    decoder.decoder->Decode(ImageOf(h265[2]), false, 0), "H.265 stays in fallback");
    checks.ExpectEq(VRTC_VIDEO_CODEC_OK, decoder.decoder->InitDecode(&settings, 1),
                    "InitDecode in fallback");
  }
  // H.264: restarted in place; it needs a key frame and keeps polling.
  {
    DecoderRig decoder(env, vrtc::kVideoCodecH264, false);
    vrtc::VideoCodec settings = DecoderSettings(vrtc::kVideoCodecH264);
    decoder.decoder->InitDecode(&settings, 1);
    checks.Expect(decoder.DecodeAll({h264[0], h264[1]}, &checks), "H.264 first frames");
    const int inits = StaticInt(env, kDecoderClass, "initDecodeCalls");
    FaultScript script(env);
    script.NextInputIndex(-2);
    script.NextInputIndex(-2);
    // H.264 restarts in place: Java sees one more initDecode, and the decoder is set up and not in
    // fallback. The delta frame h264[3] is still refused until a key frame comes.
    checks.ExpectEq(VRTC_VIDEO_CODEC_ERROR, decoder.decoder->Decode(ImageOf(h264[2]), false, 0),
                    "H.264 error");
    checks.ExpectEq(inits + 1, StaticInt(env, kDecoderClass, "initDecodeCalls"), "restarted");
    const MediaCodecVideoDecoder::Counters counters = decoder.decoder->CountersForTesting();
    checks.Expect(counters.inited && !counters.sw_fallback_required, "usable again");
    checks.ExpectEq(VRTC_VIDEO_CODEC_ERROR, decoder.decoder->Decode(ImageOf(h264[3]), false, 0),
                    "a key frame is needed");
    // Output held back until after Decode returned: only the polling message
    // can deliver it.
    script.SetLatencyMs(30);
    // h264[0] is a key frame. The sink then holds the two earlier frames plus this one, three in
    // all.
    checks.ExpectEq(VRTC_VIDEO_CODEC_OK, decoder.decoder->Decode(ImageOf(h264[0]), false, 0),
                    "key frame after the restart");
    checks.Expect(WaitUntil([&] { return decoder.sink.count() == 3; }),
                  "the polling delivers after the restart");
  }
  // Output layouts that cannot be read as described are hardware errors.
  struct BadLayout {
    int color_format;
    int stride;
    int slice_height;
  } bad_layouts[] = {{19, kWidth + 1, 0}, {19, 0, kHeight + 1}, {21, 0, kHeight - 2}};
  // The stride or slice height in each entry does not fit the frame for its format. Each entry
  // gets a fresh script and decoder, which must latch fallback and deliver nothing.
  for (const BadLayout& layout : bad_layouts) {
    FaultScript script(env);
    script.Reset();
    script.SetDecoderLayout(layout.color_format, layout.stride, layout.slice_height);
    DecoderRig decoder(env, vrtc::kVideoCodecVP8, false);
    const std::vector<EncodedRecord> vp8 = EncodeStream(env, vrtc::kVideoCodecVP8, 2, &checks);
    vrtc::VideoCodec settings = DecoderSettings(vrtc::kVideoCodecVP8);
    decoder.decoder->InitDecode(&settings, 1);
    int32_t result = VRTC_VIDEO_CODEC_OK;
    // Decoding stops at the first non-OK result. The wait that follows lets fallback be latched
    // after Decode has returned.
    for (const EncodedRecord& r : vp8) {
      if (result == VRTC_VIDEO_CODEC_OK) result = decoder.decoder->Decode(ImageOf(r), false, 0);
    }
    const std::string name = "bad layout " + std::to_string(layout.color_format) + "/" +
                             std::to_string(layout.stride) + "/" +
                             std::to_string(layout.slice_height);
    checks.Expect(WaitUntil([&] {
                    return decoder.decoder->CountersForTesting().sw_fallback_required;
                  }),
                  name + ": VP8 falls back");
    checks.ExpectEq(size_t{0}, decoder.sink.count(), name + ": nothing delivered");
  }
  // Device input buffers that are not direct, and a throwing getInputBuffers.
  {
    FaultScript script(env);
    script.Reset();
    script.SetNonDirectBuffers(true);
    DecoderRig decoder(env, vrtc::kVideoCodecVP8, false);
    vrtc::VideoCodec settings = DecoderSettings(vrtc::kVideoCodecVP8);
    decoder.decoder->InitDecode(&settings, 1);
    // Non-direct input buffers make the first Decode fall back to software.
    checks.ExpectEq(VRTC_VIDEO_CODEC_FALLBACK_SOFTWARE,
                    decoder.decoder->Decode(ImageOf(h264[0]), false, 0), "heap input buffers");
    script.Reset();
    script.ThrowOnNext("getInputBuffers");
    DecoderRig throwing(env, vrtc::kVideoCodecVP8, false);
    // A throwing getInputBuffers makes InitDecode itself return the fallback code.
    checks.ExpectEq(VRTC_VIDEO_CODEC_FALLBACK_SOFTWARE, throwing.decoder->InitDecode(&settings, 1),
                    "getInputBuffers throws");
  }
  // Release before InitDecode makes no Java call.
  {
    DecoderRig decoder(env, vrtc::kVideoCodecVP8, false);
    const int released = StaticInt(env, kDecoderClass, "released");
    // Release on a decoder that was never set up returns OK, and the Java release counter stays
    // the same.
    checks.ExpectEq(VRTC_VIDEO_CODEC_OK, decoder.decoder->Release(), "Release before InitDecode");
    checks.ExpectEq(released, StaticInt(env, kDecoderClass, "released"), "no Java release");
  }
  return checks.text();
}

using Scenario = std::string (*)(JNIEnv* env);
const std::map<std::string, Scenario>& Scenarios() {
  // Built once and never destroyed. std::map keeps the names sorted, so scenarios lists them in
  // alphabetical order. Capture-free lambdas fix the codec and colour format of each round trip.
  static const auto* scenarios = new std::map<std::string, Scenario>{
      {"encoder_roundtrip_h264", [](JNIEnv* env) { return EncoderRoundTrip(env, vrtc::kVideoCodecH264, 21); }},
      {"encoder_roundtrip_h264_planar", [](JNIEnv* env) { return EncoderRoundTrip(env, vrtc::kVideoCodecH264, 19); }},
      {"encoder_roundtrip_h264_vendor_nv12", [](JNIEnv* env) { return EncoderRoundTrip(env, vrtc::kVideoCodecH264, 0x7FA30C00); }},
      {"encoder_roundtrip_vp8", [](JNIEnv* env) { return EncoderRoundTrip(env, vrtc::kVideoCodecVP8, 21); }},
      {"encoder_roundtrip_h265", [](JNIEnv* env) { return EncoderRoundTrip(env, vrtc::kVideoCodecH265, 21); }},
      {"encoder_set_up", EncoderSetUp},
      {"encoder_rates", EncoderRates},
      {"encoder_color_formats", EncoderColorFormats},
      {"encoder_recovery", EncoderRecovery},
      {"encoder_frame_path", EncoderFramePath},
      {"encoder_textures", EncoderTextures},
      {"encoder_polling_task", EncoderPollingTask},
      {"encoder_export", EncoderExport},
      {"decoder_layouts", DecoderLayouts},
      {"decoder_frame_path", DecoderFramePath},
      {"decoder_recovery", DecoderRecovery},
  };
  return *scenarios;
}

}  // namespace

// Pastes the method name onto the JNI symbol prefix of the probe class, so each use below defines
// one exported native.
#define MEDIACODEC_PROBE(result, name) \
  extern "C" JNIEXPORT result JNICALL Java_com_norvane_vexo_mediacodectest_MediaCodecProbe_##name

MEDIACODEC_PROBE(jobjectArray, scenarios)(JNIEnv* env, jclass) {
  // Warnings and errors of the codecs go to standard error, so a failed
  // scenario shows what the codecs saw.
  rtc::SetLogSeverityThreshold(rtc::LS_WARNING);
  rtc::SetLogConsoleEcho(true);
  // NORVANE_MEDIACODEC_SCENARIO=name runs only that scenario (debugging).
  const char* only = getenv("NORVANE_MEDIACODEC_SCENARIO");
  std::vector<std::string> names;
  // With the variable unset every scenario is listed; a name that matches none gives an empty
  // array.
  for (const auto& entry : Scenarios()) {
    if (only == nullptr || entry.first == only) names.push_back(entry.first);
  }
  // Release hands the local reference to Java as the return value.
  return vrtc::NativeToJavaStringArray(env, names).Release();
}

// "" when every check passed, else the failed checks. Also fails when the
// scenario left JNI global references behind.
MEDIACODEC_PROBE(jstring, run)(JNIEnv* env, jclass, jstring j_name) {
  const std::string name = vrtc::JavaToStdString(env, j_name);
  auto it = Scenarios().find(name);
  // A name missing from the map answers with text, which is not "" and so reads as a failure.
  if (it == Scenarios().end()) return vrtc::NativeToJavaString(env, "unknown scenario").Release();
  // Classes resolved on first use keep one global reference each for the
  // process: a scenario whose first run grew the count runs again, and that
  // run must give back every global reference it took.
  std::string failures;
  for (int pass = 0; pass < 2; ++pass) {
    // -1 when JVMTI is missing. In that case after is -1 too, the growth check passes, and only
    // the note appended below fails the scenario.
    const int64_t before = norvane_test::CountJniGlobalReferences(env);
    {
      // The local frame frees every local reference the scenario left, so none builds up across
      // passes.
      vrtc::ScopedLocalRefFrame frame(env);
      failures = it->second(env);
    }
    // References a codec thread or the platform codec's worker gives back
    // just after the scenario ends are waited for.
    int64_t after = norvane_test::CountJniGlobalReferences(env);
    // References given back on other threads get up to 5 s to return. after keeps the last count
    // even on a timeout.
    WaitUntil([&] {
      after = norvane_test::CountJniGlobalReferences(env);
      return after <= before;
    }, std::chrono::seconds(5));
    // Both counts are printed on every pass, so a rerun shows up as two lines.
    printf("%s: JNI global references %lld before, %lld after\n", name.c_str(),
           static_cast<long long>(before), static_cast<long long>(after));
    fflush(stdout);
    if (before < 0) failures += "; no JVMTI to count global references";
    // Fewer after: a reference from before (a frame buffer released late)
    // went meanwhile.
    if (!failures.empty() || after <= before) break;
    if (pass == 1) {
      failures = "global references grew from " + std::to_string(before) + " to " +
                 std::to_string(after);
    }
    // Faults scripted by the first pass are cleared before the rerun.
    FaultScript(env).Reset();
  }
  return vrtc::NativeToJavaString(env, failures).Release();
}

// A byte-buffer Encode at 720p over a Java codec that does nothing (its
// input accepted, a 16-byte output at once) beside libyuv's I420 to NV12
// conversion of the same frame: what the native path adds to the one copy
// it must make.
MEDIACODEC_PROBE(jstring, benchmark)(JNIEnv* env, jclass) {
  constexpr int kBenchWidth = 1280;
  constexpr int kBenchHeight = 720;
  rtc::scoped_refptr<vrtc::I420Buffer> picture = Picture(kBenchWidth, kBenchHeight, 1);
  // H.265 at 1280x720 in screen-sharing mode, so no key frames are forced into the timed loop.
  EncoderRig rig(env, vrtc::kVideoCodecH265);
  vrtc::VideoCodec settings = EncoderSettings(vrtc::kVideoCodecH265, kBenchWidth, kBenchHeight);
  settings.mode = vrtc::VideoCodecMode::kScreensharing;  // no forced key frames
  if (rig.encoder->InitEncode(&settings, kEncoderSettings) != VRTC_VIDEO_CODEC_OK) {
    return vrtc::NativeToJavaString(env, "FAIL: no-op encoder did not initialise").Release();
  }
  const std::vector<vrtc::VideoFrameType> delta = {vrtc::VideoFrameType::kVideoFrameDelta};
  // The lambdas capture rig, picture and nv12 by reference. This holds because
  // RunSpecifiedBenchmarks below runs them before the function returns.
  benchmark::RegisterBenchmark("BM_MediaCodecEncodeByteBuffer720p", [&](benchmark::State& state) {
    int n = 0;
    for (auto _ : state) {
      // Each frame gets a new n and so a new RTP timestamp. Records are cleared every iteration,
      // so the sink does not grow over the run.
      rig.encoder->Encode(FrameOf(picture, n++), &delta);
      rig.sink.records.clear();
    }
  })->Unit(benchmark::kMicrosecond);
  // NV12 is a full luma plane followed by one interleaved chroma plane of half height: 1280 x 720
  // x 3 / 2 = 1382400 bytes, with chroma at offset 921600 and stride 1280.
  std::vector<uint8_t> nv12(kBenchWidth * kBenchHeight * 3 / 2);
  benchmark::RegisterBenchmark("BM_LibyuvI420ToNV12_720p", [&](benchmark::State& state) {
    for (auto _ : state) {
      libyuv::I420ToNV12(picture->DataY(), picture->StrideY(), picture->DataU(), picture->StrideU(),
                         picture->DataV(), picture->StrideV(), nv12.data(), kBenchWidth,
                         nv12.data() + kBenchWidth * kBenchHeight, kBenchWidth, kBenchWidth,
                         kBenchHeight);
      // Keeps the compiler from dropping a conversion whose result is never read.
      benchmark::DoNotOptimize(nv12.data());
    }
  })->Unit(benchmark::kMicrosecond);
  std::ostringstream report;
  // The console reporter writes into a string, which is returned to Java as the report.
  benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_None);
  reporter.SetOutputStream(&report);
  reporter.SetErrorStream(&report);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Cleared so that a later call registers the two benchmarks afresh instead of running them
  // alongside ones whose captures no longer exist.
  benchmark::ClearRegisteredBenchmarks();
  rig.encoder->Release();
  return vrtc::NativeToJavaString(env, report.str()).Release();
}
