// Natives of com.norvane.vexo.jnitest.VideoEncoderProbe: a native encoder
// wrapper over a Java encoder with a callback that records what it is given,
// driven call by call from the JVM tests, plus the encoder factory and the
// benchmark of the encoded-frame entry.
#include <jni.h>

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/video/i420_buffer.h"
#include "api/video/video_bitrate_allocation.h"
#include "api/video/video_frame.h"
#include "api/video_codecs/sdp_video_format.h"
#include "api/video_codecs/video_codec.h"
#include "api/video_codecs/video_encoder.h"
#include "benchmark/benchmark.h"
#include "jni/java_types.h"
#include "jni/jvm.h"
#include "jni/scoped_java_ref.h"
#include "jni/video/video_encoder_factory_wrapper.h"
#include "jni/video/video_encoder_wrapper.h"
#include "modules/video_coding/include/video_codec_interface.h"

namespace {

// Records each encoded image as
// "rtp=R capture=C qp=Q type=T size=WxH frags=o+l,...[ vp9=...][ vp8=...];".
class RecordingEncodedCallback : public vrtc::EncodedImageCallback {
 public:
  // Each delivery becomes one line, built before the lock is taken so that only the append is
  // guarded. The result is OK, with the image's RTP timestamp as the frame id.
  Result OnEncodedImage(const vrtc::EncodedImage& image, const vrtc::CodecSpecificInfo* info,
                        const vrtc::RTPFragmentationHeader* fragments) override {
    std::ostringstream line;
    line << "rtp=" << image.Timestamp() << " capture=" << image.capture_time_ms_
         << " qp=" << image.qp_ << " type=" << static_cast<int>(image._frameType)
         << " size=" << image._encodedWidth << "x" << image._encodedHeight << " frags=";
    // The null check sits in the loop condition, so a delivery without a fragmentation header
    // leaves "frags=" with nothing after it. Two fragments at offsets 0 and 10 with lengths 10 and
    // 5 print as "frags=0+10,10+5".
    for (size_t i = 0; fragments != nullptr && i < fragments->fragmentationVectorSize; ++i) {
      line << (i > 0 ? "," : "") << fragments->fragmentationOffset[i] << "+"
           << fragments->fragmentationLength[i];
    }
    // The uint8 fields are cast to int so they print as numbers, not characters. Bools print as 1
    // or 0, because no boolalpha is set.
    if (info != nullptr && info->codecType == vrtc::kVideoCodecVP9) {
      const vrtc::CodecSpecificInfoVP9& vp9 = info->codecSpecific.VP9;
      line << " vp9=gof" << static_cast<int>(vp9.gof_idx) << ",ss" << vp9.ss_data_available
           << ",inter" << vp9.inter_pic_predicted << ",tl" << static_cast<int>(vp9.temporal_idx)
           << ",res" << vp9.spatial_layer_resolution_present;
      // The layer-0 size and the first pid diff of the group of frames are read only when the
      // resolution flag is set.
      if (vp9.spatial_layer_resolution_present) {
        line << "," << vp9.width[0] << "x" << vp9.height[0] << ",frames"
             << vp9.gof.num_frames_in_gof << ",diff" << static_cast<int>(vp9.gof.pid_diff[0][0]);
      }
    }
    // VP8 extras are written only when codec-specific info is given and names VP8. The temporal
    // index and key index are printed as ints.
    if (info != nullptr && info->codecType == vrtc::kVideoCodecVP8) {
      const vrtc::CodecSpecificInfoVP8& vp8 = info->codecSpecific.VP8;
      line << " vp8=tl" << static_cast<int>(vp8.temporalIdx) << ",key"
           << static_cast<int>(vp8.keyIdx) << ",nonref" << vp8.nonReference;
    }
    line << ";";
    // Deliveries may come from encoder threads while Take runs on a test thread. The lock makes
    // each line land whole.
    std::lock_guard<std::mutex> lock(mutex_);
    images_ += line.str();
    return Result(Result::OK, image.Timestamp());
  }

  // Swapping hands back everything recorded so far and leaves the buffer empty. A second call with
  // no deliveries in between returns "".
  std::string Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string images;
    images.swap(images_);
    return images;
  }

 private:
  std::mutex mutex_;
  std::string images_;
};

// The callback is declared before the encoder, so the encoder is destroyed first. The wrapper
// never outlives the callback it was registered with.
struct EncoderRig {
  RecordingEncodedCallback callback;
  std::unique_ptr<vrtc::jni::VideoEncoderWrapper> encoder;
};

EncoderRig* EncoderRigOf(jlong rig) { return reinterpret_cast<EncoderRig*>(rig); }

// A null Java array gives an empty vector, and no JNI array call is made for it.
std::vector<jint> IntArray(JNIEnv* env, jintArray j_array) {
  std::vector<jint> values(j_array != nullptr ? env->GetArrayLength(j_array) : 0);
  if (!values.empty()) {
    env->GetIntArrayRegion(j_array, 0, static_cast<jsize>(values.size()), values.data());
  }
  return values;
}

// Bools print as 1 or 0. Missing thresholds print "off". Each bitrate limit prints as a tuple, in
// the order the info holds them.
std::string EncoderInfoText(const vrtc::VideoEncoder::EncoderInfo& info) {
  std::ostringstream text;
  text << info.implementation_name << " hw=" << info.is_hardware_accelerated
       << " native=" << info.supports_native_handle << " internal=" << info.has_internal_source
       << " scaling=";
  if (info.scaling_settings.thresholds) {
    text << info.scaling_settings.thresholds->low << "," << info.scaling_settings.thresholds->high;
  } else {
    text << "off";
  }
  text << " min=" << info.scaling_settings.min_pixels_per_frame << " limits=";
  for (const auto& limits : info.resolution_bitrate_limits) {
    text << "(" << limits.frame_size_pixels << "," << limits.min_start_bitrate_bps << ","
         << limits.min_bitrate_bps << "," << limits.max_bitrate_bps << ")";
  }
  return text.str();
}

}  // namespace

#define ENCODER_PROBE(result, name) \
  extern "C" JNIEXPORT result JNICALL Java_com_norvane_vexo_jnitest_VideoEncoderProbe_##name

// The recorder is registered right after construction, so images from the very first encode are
// recorded.
ENCODER_PROBE(jlong, create)(JNIEnv* env, jclass, jobject j_encoder) {
  auto* rig = new EncoderRig;
  rig->encoder = std::make_unique<vrtc::jni::VideoEncoderWrapper>(
      env, vrtc::JavaParamRef<jobject>(env, j_encoder));
  rig->encoder->RegisterEncodeCompleteCallback(&rig->callback);
  return reinterpret_cast<jlong>(rig);
}

ENCODER_PROBE(jstring, info)(JNIEnv* env, jclass, jlong rig) {
  return vrtc::NativeToJavaString(env, EncoderInfoText(EncoderRigOf(rig)->encoder->GetEncoderInfo()))
      .Release();
}

// `codec` = {type, width, height, start kbps, max fps, simulcast streams,
// frame dropping, automatic resize, loss notification, cores}; `streams` =
// 7 values per stream {width, height, active, max fps, target kbps, max
// kbps, temporal layers}.
ENCODER_PROBE(jint, init)(JNIEnv* env, jclass, jlong rig, jintArray j_codec, jintArray j_streams) {
  // Indices 0 to 9 of `c` are read without a size check, so the caller must pass at least ten
  // values. `s` may be shorter.
  const std::vector<jint> c = IntArray(env, j_codec);
  const std::vector<jint> s = IntArray(env, j_streams);
  vrtc::VideoCodec codec;
  codec.codecType = static_cast<vrtc::VideoCodecType>(c[0]);
  codec.width = static_cast<unsigned short>(c[1]);
  codec.height = static_cast<unsigned short>(c[2]);
  codec.startBitrate = static_cast<unsigned int>(c[3]);
  codec.maxFramerate = static_cast<uint32_t>(c[4]);
  codec.numberOfSimulcastStreams = static_cast<unsigned char>(c[5]);
  // H264 and H265 take only frame dropping, so c[7] is ignored for them. Any other codec type
  // ignores both c[6] and c[7].
  switch (codec.codecType) {
    case vrtc::kVideoCodecVP8:
      codec.VP8()->frameDroppingOn = c[6] != 0;
      codec.VP8()->automaticResizeOn = c[7] != 0;
      break;
    case vrtc::kVideoCodecVP9:
      codec.VP9()->frameDroppingOn = c[6] != 0;
      codec.VP9()->automaticResizeOn = c[7] != 0;
      break;
    case vrtc::kVideoCodecH264:
      codec.H264()->frameDroppingOn = c[6] != 0;
      break;
    case vrtc::kVideoCodecH265:
      codec.H265()->frameDroppingOn = c[6] != 0;
      break;
    default:
      break;
  }
  // Only whole groups of seven values are used, and at most kMaxSimulcastStreams of them. With 16
  // values, streams 0 and 1 come from s[0..13] and s[14..15] are ignored. numberOfSimulcastStreams
  // comes from c[5], not from the number of groups.
  for (size_t i = 0; i + 7 <= s.size() && i / 7 < vrtc::kMaxSimulcastStreams; i += 7) {
    vrtc::SimulcastStream& stream = codec.simulcastStream[i / 7];
    stream.width = static_cast<unsigned short>(s[i]);
    stream.height = static_cast<unsigned short>(s[i + 1]);
    stream.active = s[i + 2] != 0;
    stream.maxFramerate = static_cast<float>(s[i + 3]);
    stream.targetBitrate = static_cast<unsigned int>(s[i + 4]);
    stream.maxBitrate = static_cast<unsigned int>(s[i + 5]);
    stream.numberOfTemporalLayers = static_cast<unsigned char>(s[i + 6]);
  }
  // Loss notification comes from c[8] and the core count from c[9]. The max payload size is fixed
  // at 1200.
  const vrtc::VideoEncoder::Settings settings(vrtc::VideoEncoder::Capabilities(c[8] != 0), c[9],
                                              /*max_payload_size=*/1200);
  return EncoderRigOf(rig)->encoder->InitEncode(&codec, settings);
}

// A 4x2 I420 frame with this RTP timestamp and capture time; `frame_types`
// null passes no list.
ENCODER_PROBE(jint, encode)(JNIEnv* env, jclass, jlong rig, jint rtp, jlong timestamp_us,
                            jintArray j_frame_types) {
  const vrtc::VideoFrame frame = vrtc::VideoFrame::Builder()
                                     .set_video_frame_buffer(vrtc::I420Buffer::Create(4, 2))
                                     .set_timestamp_rtp(static_cast<uint32_t>(rtp))
                                     .set_timestamp_us(timestamp_us)
                                     .Build();
  // A null array passes no list at all, while an empty Java array passes a pointer to an empty
  // list. This keeps the two cases apart for the wrapper.
  if (j_frame_types == nullptr) return EncoderRigOf(rig)->encoder->Encode(frame, nullptr);
  std::vector<vrtc::VideoFrameType> frame_types;
  for (jint type : IntArray(env, j_frame_types)) {
    frame_types.push_back(static_cast<vrtc::VideoFrameType>(type));
  }
  return EncoderRigOf(rig)->encoder->Encode(frame, &frame_types);
}

// `bitrates` = {spatial, temporal, bps} triples.
ENCODER_PROBE(void, setRates)(JNIEnv* env, jclass, jlong rig, jintArray j_bitrates, jdouble fps) {
  // Trailing values that do not make a full triple are dropped. {0,0,300000, 0,1,200000} sets
  // spatial 0 to 300000 bps on temporal layer 0 and 200000 bps on temporal layer 1.
  const std::vector<jint> b = IntArray(env, j_bitrates);
  vrtc::VideoBitrateAllocation allocation;
  for (size_t i = 0; i + 3 <= b.size(); i += 3) {
    allocation.SetBitrate(static_cast<size_t>(b[i]), static_cast<size_t>(b[i + 1]),
                          static_cast<uint32_t>(b[i + 2]));
  }
  EncoderRigOf(rig)->encoder->SetRates(
      vrtc::VideoEncoder::RateControlParameters(allocation, fps));
}

ENCODER_PROBE(jint, release)(JNIEnv*, jclass, jlong rig) {
  return EncoderRigOf(rig)->encoder->Release();
}

// The two calls any thread may make, here from a native thread of the probe's
// own (attached by the bridge on first use).
ENCODER_PROBE(jboolean, activeAndVqcFromNativeThread)(JNIEnv*, jclass, jlong rig,
                                                      jint active_bits, jint count) {
  std::vector<bool> active;
  // Bit i of `active_bits` gives stream i. active_bits 5 with count 3 gives {true, false, true}.
  for (jint i = 0; i < count; ++i) active.push_back(((active_bits >> i) & 1) != 0);
  bool vqc = false;
  // The lambda captures by reference. The join below keeps `active` and `vqc` alive until the
  // thread is done, and lets `vqc` be read safely afterwards.
  std::thread thread([&] {
    EncoderRigOf(rig)->encoder->OnActiveSimulcastUpdate(active);
    vqc = EncoderRigOf(rig)->encoder->isSupportVQC();
  });
  thread.join();
  return vqc;
}

ENCODER_PROBE(jstring, takeEncoded)(JNIEnv* env, jclass, jlong rig) {
  return vrtc::NativeToJavaString(env, EncoderRigOf(rig)->callback.Take()).Release();
}

// Ends the wrapper; Java keeps its callback (and the wrapper's old id).
ENCODER_PROBE(void, destroy)(JNIEnv*, jclass, jlong rig) { delete EncoderRigOf(rig); }

// ---- the encoder factory --------------------------------------------------------

namespace {

// A native encoder a Java encoder may hand out as its own.
class NativeTestEncoder : public vrtc::VideoEncoder {
 public:
  int InitEncode(const vrtc::VideoCodec*, const Settings&) override { return 0; }
  int32_t RegisterEncodeCompleteCallback(vrtc::EncodedImageCallback*) override { return 0; }
  int32_t Release() override { return 0; }
  int32_t Encode(const vrtc::VideoFrame&, const std::vector<vrtc::VideoFrameType>*) override {
    return 0;
  }
  void SetRates(const RateControlParameters&) override {}
  // Only the name is set; every other field keeps EncoderInfo's defaults.
  EncoderInfo GetEncoderInfo() const override {
    EncoderInfo info;
    info.implementation_name = "NativeTestEncoder";
    return info;
  }
};

// Sets an encoder up (VP8 64x48, where the wrapper learns Java's name) and
// gives its implementation name and init status.
std::string InitNameAndRelease(vrtc::VideoEncoder* encoder) {
  // The codec is otherwise default-constructed.
  vrtc::VideoCodec codec;
  codec.codecType = vrtc::kVideoCodecVP8;
  codec.width = 64;
  codec.height = 48;
  codec.startBitrate = 300;
  codec.maxBitrate = 600;
  codec.maxFramerate = 30;
  const int status = encoder->InitEncode(
      &codec, vrtc::VideoEncoder::Settings(vrtc::VideoEncoder::Capabilities(false), 1, 1200));
  // The name is read after InitEncode, and the status is appended, as in "NativeTestEncoder
  // init=0".
  const std::string name =
      encoder->GetEncoderInfo().implementation_name + " init=" + std::to_string(status);
  encoder->Release();
  return name;
}

// Each name is followed by a comma. An empty list gives "".
std::string FormatNames(const std::vector<vrtc::SdpVideoFormat>& formats) {
  std::string names;
  for (const vrtc::SdpVideoFormat& format : formats) names += format.name + ",";
  return names;
}

}  // namespace

ENCODER_PROBE(jlong, newNativeEncoder)(JNIEnv*, jclass) {
  return reinterpret_cast<jlong>(static_cast<vrtc::VideoEncoder*>(new NativeTestEncoder));
}

// The factory's ownership passes to Java as a raw address, to be freed only through deleteFactory.
// An empty result becomes 0.
ENCODER_PROBE(jlong, newFactory)(JNIEnv* env, jclass, jobject j_factory) {
  return reinterpret_cast<jlong>(
      vrtc::jni::CreateVideoEncoderFactory(env, vrtc::JavaParamRef<jobject>(env, j_factory))
          .release());
}

// "formats=...; implementations=..." then for each asked name
// " NAME=implementation/hw" of the encoder made (or "none").
ENCODER_PROBE(jstring, factoryAnswers)(JNIEnv* env, jclass, jlong j_factory, jobjectArray j_names) {
  // `j_factory` must come from newFactory and not yet be deleted; it is not checked for zero.
  auto* factory = reinterpret_cast<vrtc::VideoEncoderFactory*>(j_factory);
  std::string answer = "formats=" + FormatNames(factory->GetSupportedFormats()) +
                       " implementations=" + FormatNames(factory->GetImplementations());
  for (jsize i = 0; i < env->GetArrayLength(j_names); ++i) {
    auto j_name = static_cast<jstring>(env->GetObjectArrayElement(j_names, i));
    const std::string name = vrtc::JavaToStdString(env, j_name);
    // Dropping each element's local reference keeps the count bounded for long name arrays.
    env->DeleteLocalRef(j_name);
    // The query runs even when no encoder can be made, so an entry can read "none/sw" or
    // "none/hw". A made encoder gives entries like " VP8=NativeTestEncoder init=0/sw".
    const vrtc::VideoEncoderFactory::CodecInfo info =
        factory->QueryVideoEncoder(vrtc::SdpVideoFormat(name));
    std::unique_ptr<vrtc::VideoEncoder> encoder =
        factory->CreateVideoEncoder(vrtc::SdpVideoFormat(name));
    answer += " " + name + "=" +
              (encoder ? InitNameAndRelease(encoder.get()) : std::string("none")) +
              "/" + (info.is_hardware_accelerated ? "hw" : "sw");
  }
  return vrtc::NativeToJavaString(env, answer).Release();
}

ENCODER_PROBE(void, deleteFactory)(JNIEnv*, jclass, jlong j_factory) {
  delete reinterpret_cast<vrtc::VideoEncoderFactory*>(j_factory);
}

ENCODER_PROBE(jstring, nameAndDelete)(JNIEnv* env, jclass, jlong j_encoder) {
  // This takes ownership of the address from newNativeEncoder or a Java native, and deletes the
  // encoder on return.
  std::unique_ptr<vrtc::VideoEncoder> encoder(reinterpret_cast<vrtc::VideoEncoder*>(j_encoder));
  return vrtc::NativeToJavaString(env, InitNameAndRelease(encoder.get())).Release();
}


namespace {

// Counts what the benchmark delivers, so the timed loop records nothing.
class CountingEncodedCallback : public vrtc::EncodedImageCallback {
 public:
  // Only the last delivery's fragment count and QP are kept, and no text is built, so each
  // iteration costs little beyond the entry itself.
  Result OnEncodedImage(const vrtc::EncodedImage& image, const vrtc::CodecSpecificInfo*,
                        const vrtc::RTPFragmentationHeader* fragments) override {
    ++images;
    fragment_count = fragments != nullptr ? fragments->fragmentationVectorSize : 0;
    qp = image.qp_;
    return Result(Result::OK, image.Timestamp());
  }
  int64_t images = 0;
  size_t fragment_count = 0;
  int qp = 0;
};

}  // namespace

// libbenchmark on an attached native thread, timing the encoded-frame entry
// with the Java image made once; its console report is returned, with the
// fragment count and QP of the last delivery.
ENCODER_PROBE(jstring, benchmarkEncodedFrame)(JNIEnv* env, jclass, jlong rig, jobject j_image,
                                              jstring j_name) {
  const std::string name = vrtc::JavaToStdString(env, j_name);
  // The global reference lets the image be used on the benchmark's own thread, where this call's
  // local references are not valid.
  vrtc::ScopedJavaGlobalRef<jobject> image(env, vrtc::JavaParamRef<jobject>(env, j_image));
  vrtc::jni::VideoEncoderWrapper* encoder = EncoderRigOf(rig)->encoder.get();
  CountingEncodedCallback counting;
  // This swaps the rig's recorder out for the run, so benchmark images are not recorded. The
  // recorder is restored after the join, before `counting` goes out of scope.
  encoder->RegisterEncodeCompleteCallback(&counting);
  // The lambda holds the encoder pointer and a reference to `image`. Both stay valid because the
  // run is joined and the registration cleared before this call returns.
  benchmark::RegisterBenchmark(name.c_str(), [encoder, &image](benchmark::State& state) {
    // Each benchmark thread gets a JNIEnv of its own; the `env` passed to this call belongs only
    // to the calling thread.
    JNIEnv* env = vrtc::jni::AttachCurrentThreadIfNeeded();
    for (auto _ : state) {
      vrtc::jni::VideoEncoderWrapper::OnEncodedFrameIfAlive(env, encoder->java_handle(), image);
    }
  })->Unit(benchmark::kMicrosecond);
  std::ostringstream report;
  // The reporter writes both output and errors into `report`, with no colour codes.
  std::thread thread([&] {
    benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_None);
    reporter.SetOutputStream(&report);
    reporter.SetErrorStream(&report);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Clearing the registration keeps a later call from running this benchmark again, with its
    // references into a finished call.
    benchmark::ClearRegisteredBenchmarks();
  });
  thread.join();
  encoder->RegisterEncodeCompleteCallback(&EncoderRigOf(rig)->callback);
  // "images>0" prints 1 when at least one image reached the counting callback, else 0.
  report << "delivered fragments=" << counting.fragment_count << " qp=" << counting.qp
         << " images>0=" << (counting.images > 0) << "\n";
  return vrtc::NativeToJavaString(env, report.str()).Release();
}
