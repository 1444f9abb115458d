/*
 * Native peers of the Java record and track objects. Each peer registers its own address with its
 * Java object, drives that object's init, start and stop methods through cached method ids, and
 * feeds or drains an AudioDeviceBuffer whenever Java calls back through the exported natives at
 * the bottom. The standard and custom flavors are different Java classes, so class refs and method
 * ids are cached per flavor in two-slot arrays picked by Index. Java first reports a direct byte
 * buffer through nativeCacheDirectBufferAddress, and while running calls nativeDataIsRecorded or
 * nativeGetPlayoutData for each buffer. The peer then copies one frame between that buffer and the
 * device buffer.
 */
#include "jni/audio_device/audio_record_jni.h"

#include <stdlib.h>

#include <string>

#include "jni/jni_generator_helper.h"
#include "jni/jvm.h"
#include "modules/audio_device/audio_device_buffer.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace jni {
namespace {

// Index of a flavor in the per-flavor class and method slots: the two
// flavors are different Java classes, so their ids differ too.
int Index(JavaAudioFlavor flavor) { return flavor == JavaAudioFlavor::kStandard ? 0 : 1; }

// Lazily filled class refs, one per flavor, in the same order as the class paths below.
JavaClassSlot g_record_classes[2] = {{nullptr}, {nullptr}};
JavaClassSlot g_track_classes[2] = {{nullptr}, {nullptr}};
constexpr const char* kRecordClassPaths[2] = {"com/norvane/vexo/core/audio/VrtcAudioRecord",
                                              "com/norvane/vexo/core/audio/CustomAudioRecord"};
constexpr const char* kTrackClassPaths[2] = {"com/norvane/vexo/core/audio/VrtcAudioTrack",
                                             "com/norvane/vexo/core/audio/CustomAudioTrack"};

// One cached method id per flavor of one call site.
struct MethodSlots {
  // Two ids because the same method name resolves to a different id in each flavor's class; For
  // picks the slot for a flavor.
  JavaMethodSlot ids[2] = {{nullptr}, {nullptr}};
  JavaMethodSlot* For(JavaAudioFlavor flavor) { return &ids[Index(flavor)]; }
};

// Logs "<name>: <ms>" for a timed Java call; metrics are never collected, so
// the log line is where the duration shows.
class ScopedDurationLog {
 public:
  // Times from construction to destruction on the monotonic clock, so scoping a timer in a block
  // measures just the Java call inside it.
  explicit ScopedDurationLog(const char* name) : name_(name), start_ms_(rtc::MonotonicMillis()) {}
  ~ScopedDurationLog() {
    RTC_LOG(LS_INFO) << name_ << ": " << rtc::MonotonicMillis() - start_ms_;
  }

 private:
  const char* const name_;
  const int64_t start_ms_;
};

}  // namespace

// ---- record ---------------------------------------------------------------

AudioRecordJni::AudioRecordJni(JNIEnv* env, const DeviceAudioParameters& audio_parameters,
                               int total_delay_ms, const JavaRef<jobject>& j_audio_record,
                               JavaAudioFlavor flavor)
    : j_audio_record_(env, j_audio_record),
      audio_parameters_(audio_parameters),
      total_delay_ms_(total_delay_ms),
      flavor_(flavor) {
  RTC_LOG(LS_INFO) << "ctor";
  // Static, so each call site resolves its id once per flavor and every peer reuses it. The peer's
  // address goes to Java as a jlong, and the exported natives cast it back, so the peer must
  // outlive any Java callback that carries it.
  static MethodSlots set_native;
  CallInstanceMethod<void>(env, JavaClass(env), j_audio_record_.obj(), "setNativeAudioRecord",
                           "(J)V", set_native.For(flavor_),
                           static_cast<jlong>(reinterpret_cast<intptr_t>(this)));
}

AudioRecordJni::~AudioRecordJni() {
  RTC_LOG(LS_INFO) << "dtor";
  // Terminate only stops recording, so destroying a peer that is still recording stops the Java
  // side first.
  Terminate();
}

jclass AudioRecordJni::JavaClass(JNIEnv* env) const {
  // Resolved on first use for this peer's flavor and cached for all later peers of the same
  // flavor.
  return LazyGetClass(env, kRecordClassPaths[Index(flavor_)],
                      &g_record_classes[Index(flavor_)]);
}

int32_t AudioRecordJni::Init() {
  RTC_LOG(LS_INFO) << "Init";
  // Caches the calling thread's JNIEnv. Every later Java call goes through env_, so the control
  // calls need Init first and, as JNIEnv is per thread, the same thread.
  env_ = AttachCurrentThreadIfNeeded();
  return 0;
}

int32_t AudioRecordJni::Terminate() {
  RTC_LOG(LS_INFO) << "Terminate";
  StopRecording();
  return 0;
}

int32_t AudioRecordJni::InitRecording() {
  RTC_LOG(LS_INFO) << "InitRecording";
  // Idempotent: a second call keeps the first setup and does not call Java again.
  if (initialized_) return 0;
  jint frames_per_buffer;
  {
    ScopedDurationLog timer("VRTC.Audio.InitRecordingDurationMs");
    static MethodSlots init_recording;
    // Java returns the frames per buffer, or a negative value on failure. The capacity check below
    // only passes if nativeCacheDirectBufferAddress ran before initRecording returned.
    frames_per_buffer = CallInstanceMethod<jint>(
        env_, JavaClass(env_), j_audio_record_.obj(), "initRecording", "(II)I",
        init_recording.For(flavor_), static_cast<jint>(audio_parameters_.sample_rate()),
        static_cast<jint>(audio_parameters_.channels()));
  }
  if (frames_per_buffer < 0) {
    // Dropping the address keeps OnDataIsRecorded from reading a buffer that failed setup.
    direct_buffer_address_ = nullptr;
    RTC_LOG(LS_ERROR) << "InitRecording failed";
    return -1;
  }
  frames_per_buffer_ = static_cast<size_t>(frames_per_buffer);
  RTC_LOG(LS_INFO) << "frames_per_buffer: " << frames_per_buffer_;
  const size_t bytes_per_frame = audio_parameters_.channels() * sizeof(int16_t);
  // The buffer hands the device buffer exactly one 10 ms frame per call.
  RTC_CHECK(direct_buffer_capacity_in_bytes_ == frames_per_buffer_ * bytes_per_frame);
  RTC_CHECK(frames_per_buffer_ == audio_parameters_.frames_per_10ms_buffer());
  initialized_ = true;
  return 0;
}

int32_t AudioRecordJni::StartRecording() {
  RTC_LOG(LS_INFO) << "StartRecording";
  // Returns 0 without starting when InitRecording has not succeeded, so only Recording() tells
  // whether capture began.
  if (recording_ || !initialized_) return 0;
  bool started;
  {
    ScopedDurationLog timer("VRTC.Audio.StartRecordingDurationMs");
    static MethodSlots start_recording;
    started = CallInstanceMethod<jboolean>(env_, JavaClass(env_), j_audio_record_.obj(),
                                           "startRecording", "()Z",
                                           start_recording.For(flavor_));
  }
  if (!started) {
    RTC_LOG(LS_ERROR) << "StartRecording failed";
    return -1;
  }
  recording_ = true;
  return 0;
}

int32_t AudioRecordJni::StopRecording() {
  RTC_LOG(LS_INFO) << "StopRecording";
  // There is nothing to stop unless the peer is both initialized and recording. A failed Java stop
  // returns -1 and leaves all state as it was.
  if (!initialized_ || !recording_) return 0;
  // Only the standard flavor is asked about its audio config, so these ids are single slots; the
  // answer is only logged.
  if (flavor_ == JavaAudioFlavor::kStandard) {
    static JavaMethodSlot verified_id(nullptr);
    static JavaMethodSlot matching_id(nullptr);
    if (CallInstanceMethod<jboolean>(env_, JavaClass(env_), j_audio_record_.obj(),
                                     "isAudioConfigVerified", "()Z", &verified_id)) {
      const bool matches = CallInstanceMethod<jboolean>(
          env_, JavaClass(env_), j_audio_record_.obj(), "isAudioSourceMatchingRecordingSession",
          "()Z", &matching_id);
      RTC_LOG(LS_INFO) << "HISTOGRAM(VRTC.Audio.SourceMatchesRecordingSession): " << matches;
    }
  }
  static MethodSlots stop_recording;
  if (!CallInstanceMethod<jboolean>(env_, JavaClass(env_), j_audio_record_.obj(),
                                    "stopRecording", "()Z", stop_recording.For(flavor_))) {
    RTC_LOG(LS_ERROR) << "StopRecording failed";
    return -1;
  }
  // Clearing initialized_ means the next start needs InitRecording again; clearing the address
  // stops OnDataIsRecorded from reading.
  initialized_ = false;
  recording_ = false;
  direct_buffer_address_ = nullptr;
  return 0;
}

void AudioRecordJni::AttachAudioBuffer(AudioDeviceBuffer* audio_buffer) {
  RTC_LOG(LS_INFO) << "AttachAudioBuffer";
  audio_device_buffer_ = audio_buffer;
  // A null buffer detaches the peer; the sample rate and channel count are pushed only to a real
  // buffer.
  if (!audio_buffer) return;
  const int sample_rate = audio_parameters_.sample_rate();
  RTC_LOG(LS_INFO) << "SetRecordingSampleRate(" << sample_rate << ")";
  audio_buffer->SetRecordingSampleRate(sample_rate);
  const size_t channels = audio_parameters_.channels();
  RTC_LOG(LS_INFO) << "SetRecordingChannels(" << channels << ")";
  audio_buffer->SetRecordingChannels(channels);
}

bool AudioRecordJni::IsAcousticEchoCancelerSupported() const {
  static MethodSlots id;
  return CallInstanceMethod<jboolean>(env_, JavaClass(env_), j_audio_record_.obj(),
                                      "isAcousticEchoCancelerSupported", "()Z", id.For(flavor_));
}

bool AudioRecordJni::IsNoiseSuppressorSupported() const {
  static MethodSlots id;
  return CallInstanceMethod<jboolean>(env_, JavaClass(env_), j_audio_record_.obj(),
                                      "isNoiseSuppressorSupported", "()Z", id.For(flavor_));
}

int32_t AudioRecordJni::EnableBuiltInAEC(bool enable) {
  RTC_LOG(LS_INFO) << "EnableBuiltInAEC(" << enable << ")";
  static MethodSlots id;
  // The Java boolean maps to 0 for success and -1 for failure, the same convention EnableBuiltInNS
  // uses.
  return CallInstanceMethod<jboolean>(env_, JavaClass(env_), j_audio_record_.obj(),
                                      "enableBuiltInAEC", "(Z)Z", id.For(flavor_),
                                      static_cast<jboolean>(enable))
             ? 0
             : -1;
}

int32_t AudioRecordJni::EnableBuiltInNS(bool enable) {
  RTC_LOG(LS_INFO) << "EnableBuiltInNS(" << enable << ")";
  static MethodSlots id;
  return CallInstanceMethod<jboolean>(env_, JavaClass(env_), j_audio_record_.obj(),
                                      "enableBuiltInNS", "(Z)Z", id.For(flavor_),
                                      static_cast<jboolean>(enable))
             ? 0
             : -1;
}

void AudioRecordJni::OnCacheDirectBufferAddress(JNIEnv* env, jobject byte_buffer) {
  RTC_LOG(LS_INFO) << "OnCacheDirectBufferAddress";
  direct_buffer_address_ = env->GetDirectBufferAddress(byte_buffer);
  const jlong capacity = env->GetDirectBufferCapacity(byte_buffer);
  // GetDirectBufferCapacity yields -1 for a buffer that is not direct; that is stored as 0 rather
  // than converted to a huge size_t.
  direct_buffer_capacity_in_bytes_ = capacity > 0 ? static_cast<size_t>(capacity) : 0;
  RTC_LOG(LS_INFO) << "direct buffer capacity: " << direct_buffer_capacity_in_bytes_;
}

// The Java length is ignored: each delivery is frames_per_buffer_ frames, which InitRecording
// checked equals one 10 ms frame.
void AudioRecordJni::OnDataIsRecorded(int /*length*/) {
  if (!audio_device_buffer_) {
    RTC_LOG(LS_ERROR) << "AttachAudioBuffer has not been called";
    return;
  }
  // Before InitRecording shared a buffer there is nothing to read.
  if (!direct_buffer_address_) return;
  audio_device_buffer_->SetRecordedFrame(static_cast<const int16_t*>(direct_buffer_address_),
                                         frames_per_buffer_);
  // Every buffer reports the fixed total_delay_ms_ from the constructor, with 0 as the second
  // delay.
  audio_device_buffer_->SetDelays(total_delay_ms_, 0);
  audio_device_buffer_->DeliverRecordedData();
}

// ---- track ----------------------------------------------------------------

AudioTrackJni::AudioTrackJni(JNIEnv* env, const DeviceAudioParameters& audio_parameters,
                             const JavaRef<jobject>& j_audio_track, JavaAudioFlavor flavor)
    : j_audio_track_(env, j_audio_track), audio_parameters_(audio_parameters), flavor_(flavor) {
  RTC_LOG(LS_INFO) << "ctor";
  static MethodSlots set_native;
  // Same registration as the record peer: Java keeps this address and hands it back on each native
  // callback.
  CallInstanceMethod<void>(env, JavaClass(env), j_audio_track_.obj(), "setNativeAudioTrack",
                           "(J)V", set_native.For(flavor_),
                           static_cast<jlong>(reinterpret_cast<intptr_t>(this)));
}

AudioTrackJni::~AudioTrackJni() {
  RTC_LOG(LS_INFO) << "dtor";
  // Terminate only stops playout, so destroying a playing peer stops the Java side first.
  Terminate();
}

jclass AudioTrackJni::JavaClass(JNIEnv* env) const {
  return LazyGetClass(env, kTrackClassPaths[Index(flavor_)], &g_track_classes[Index(flavor_)]);
}

int32_t AudioTrackJni::Init() {
  RTC_LOG(LS_INFO) << "Init";
  // Same thread rule as the record peer: later Java calls all go through this env_.
  env_ = AttachCurrentThreadIfNeeded();
  return 0;
}

int32_t AudioTrackJni::Terminate() {
  RTC_LOG(LS_INFO) << "Terminate";
  StopPlayout();
  return 0;
}

double AudioTrackJni::PlayoutBufferSizeFactor() {
  // Parses the field trial text as a double. 0, which strtod also returns for text it cannot
  // parse, means 1.0; for example "1.5" gives 1.5.
  const std::string trial = FindFieldTrial("VRTC-AudioDevicePlayoutBufferSizeFactor");
  const double factor = strtod(trial.c_str(), nullptr);
  return factor == 0 ? 1.0 : factor;
}

int32_t AudioTrackJni::InitPlayout() {
  RTC_LOG(LS_INFO) << "InitPlayout";
  if (initialized_) return 0;
  bool ok;
  const jint rate = static_cast<jint>(audio_parameters_.sample_rate());
  const jint channels = static_cast<jint>(audio_parameters_.channels());
  // Only the standard class takes the buffer size factor, so the two flavors call methods with
  // different signatures and keep separate ids.
  if (flavor_ == JavaAudioFlavor::kStandard) {
    static JavaMethodSlot id(nullptr);
    ok = CallInstanceMethod<jboolean>(env_, JavaClass(env_), j_audio_track_.obj(),
                                      "initPlayout", "(IID)Z", &id, rate, channels,
                                      static_cast<jdouble>(PlayoutBufferSizeFactor()));
  } else {
    static JavaMethodSlot id(nullptr);
    ok = CallInstanceMethod<jboolean>(env_, JavaClass(env_), j_audio_track_.obj(),
                                      "initPlayout", "(II)Z", &id, rate, channels);
  }
  if (!ok) {
    RTC_LOG(LS_ERROR) << "InitPlayout failed";
    return -1;
  }
  initialized_ = true;
  return 0;
}

int32_t AudioTrackJni::StartPlayout() {
  RTC_LOG(LS_INFO) << "StartPlayout";
  // Returns 0 without starting when already playing or not initialized; the test's second
  // StartPlayout relies on the first case.
  if (playing_ || !initialized_) return 0;
  static MethodSlots id;
  if (!CallInstanceMethod<jboolean>(env_, JavaClass(env_), j_audio_track_.obj(), "startPlayout",
                                    "()Z", id.For(flavor_))) {
    RTC_LOG(LS_ERROR) << "StartPlayout failed";
    return -1;
  }
  playing_ = true;
  return 0;
}

int32_t AudioTrackJni::StopPlayout() {
  RTC_LOG(LS_INFO) << "StopPlayout";
  // A failed Java stop returns -1 and leaves the peer playing as far as its own state goes.
  if (!initialized_ || !playing_) return 0;
  static MethodSlots id;
  if (!CallInstanceMethod<jboolean>(env_, JavaClass(env_), j_audio_track_.obj(), "stopPlayout",
                                    "()Z", id.For(flavor_))) {
    RTC_LOG(LS_ERROR) << "StopPlayout failed";
    return -1;
  }
  // As on the record side, the next start needs InitPlayout again, and OnGetPlayoutData stops
  // writing once the address is cleared.
  initialized_ = false;
  playing_ = false;
  direct_buffer_address_ = nullptr;
  return 0;
}

int AudioTrackJni::SetSpeakerVolume(uint32_t volume) {
  RTC_LOG(LS_INFO) << "SetSpeakerVolume(" << volume << ")";
  static MethodSlots id;
  return CallInstanceMethod<jboolean>(env_, JavaClass(env_), j_audio_track_.obj(),
                                      "setStreamVolume", "(I)Z", id.For(flavor_),
                                      static_cast<jint>(volume))
             ? 0
             : -1;
}

absl::optional<uint32_t> AudioTrackJni::SpeakerVolume() const {
  static MethodSlots id;
  const jint volume = CallInstanceMethod<jint>(env_, JavaClass(env_), j_audio_track_.obj(),
                                               "getStreamVolume", "()I", id.For(flavor_));
  RTC_LOG(LS_INFO) << "SpeakerVolume: " << volume;
  // Always a value: the Java int is cast to unsigned as it is, so this optional is never empty.
  return static_cast<uint32_t>(volume);
}

absl::optional<uint32_t> AudioTrackJni::MaxSpeakerVolume() const {
  static MethodSlots id;
  return static_cast<uint32_t>(CallInstanceMethod<jint>(
      env_, JavaClass(env_), j_audio_track_.obj(), "getStreamMaxVolume", "()I", id.For(flavor_)));
}

void AudioTrackJni::AttachAudioBuffer(AudioDeviceBuffer* audio_buffer) {
  RTC_LOG(LS_INFO) << "AttachAudioBuffer";
  audio_device_buffer_ = audio_buffer;
  if (!audio_buffer) return;
  const int sample_rate = audio_parameters_.sample_rate();
  RTC_LOG(LS_INFO) << "SetPlayoutSampleRate(" << sample_rate << ")";
  audio_buffer->SetPlayoutSampleRate(sample_rate);
  const size_t channels = audio_parameters_.channels();
  RTC_LOG(LS_INFO) << "SetPlayoutChannels(" << channels << ")";
  audio_buffer->SetPlayoutChannels(channels);
}

int AudioTrackJni::GetPlayoutUnderrunCount() {
  // The custom flavor answers -2 without calling Java; only the standard class is asked.
  if (flavor_ == JavaAudioFlavor::kCustom) return -2;
  static JavaMethodSlot id(nullptr);
  return CallInstanceMethod<jint>(env_, JavaClass(env_), j_audio_track_.obj(),
                                  "GetPlayoutUnderrunCount", "()I", &id);
}

void AudioTrackJni::OnCacheDirectBufferAddress(JNIEnv* env, jobject byte_buffer) {
  RTC_LOG(LS_INFO) << "OnCacheDirectBufferAddress";
  direct_buffer_address_ = env->GetDirectBufferAddress(byte_buffer);
  const jlong capacity = env->GetDirectBufferCapacity(byte_buffer);
  direct_buffer_capacity_in_bytes_ = capacity > 0 ? static_cast<size_t>(capacity) : 0;
  RTC_LOG(LS_INFO) << "direct buffer capacity: " << direct_buffer_capacity_in_bytes_;
  // The playout frame count is derived from the buffer rather than checked. For example, 960 bytes
  // with one channel gives 480 frames, and with two channels 240; zero channels gives 0.
  const size_t bytes_per_frame = audio_parameters_.channels() * sizeof(int16_t);
  frames_per_buffer_ =
      bytes_per_frame == 0 ? 0 : direct_buffer_capacity_in_bytes_ / bytes_per_frame;
  RTC_LOG(LS_INFO) << "frames_per_buffer: " << frames_per_buffer_;
}

void AudioTrackJni::OnGetPlayoutData(size_t /*length*/) {
  if (!audio_device_buffer_) {
    RTC_LOG(LS_ERROR) << "AttachAudioBuffer has not been called";
    return;
  }
  // Before Java shares a buffer, or after a stop, there is nowhere to write.
  if (!direct_buffer_address_) return;
  // Asks for one buffer's worth of frames; a result at or below 0 leaves the direct buffer
  // unwritten for this call.
  const int32_t frames = audio_device_buffer_->RequestPlayoutData(frames_per_buffer_);
  if (frames <= 0) {
    RTC_LOG(LS_ERROR) << "AudioDeviceBuffer::RequestPlayoutData failed";
    return;
  }
  // The device buffer copies the frame count it was asked for, which the
  // direct buffer holds.
  audio_device_buffer_->CopyPlayoutData(direct_buffer_address_);
}

}  // namespace jni
}  // namespace vrtc

// ---- natives of the Java record and track classes -------------------------

#define AUDIO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Reverses the cast made in the record peer's constructor when it registered itself with Java.
vrtc::jni::AudioRecordJni* RecordPeer(jlong native) {
  return reinterpret_cast<vrtc::jni::AudioRecordJni*>(static_cast<intptr_t>(native));
}

// Reverses the cast made in the track peer's constructor.
vrtc::jni::AudioTrackJni* TrackPeer(jlong native) {
  return reinterpret_cast<vrtc::jni::AudioTrackJni*>(static_cast<intptr_t>(native));
}

}  // namespace

// Each flavor's Java class needs its own exported symbol; both symbols forward to the same peer
// method.
AUDIO_EXPORT void Java_com_norvane_vexo_core_audio_VrtcAudioRecord_nativeCacheDirectBufferAddress(
    JNIEnv* env, jobject, jlong native, jobject byte_buffer) {
  RecordPeer(native)->OnCacheDirectBufferAddress(env, byte_buffer);
}

AUDIO_EXPORT void Java_com_norvane_vexo_core_audio_CustomAudioRecord_nativeCacheDirectBufferAddress(
    JNIEnv* env, jobject, jlong native, jobject byte_buffer) {
  RecordPeer(native)->OnCacheDirectBufferAddress(env, byte_buffer);
}

// The length Java passes is forwarded, but OnDataIsRecorded does not use it.
AUDIO_EXPORT void Java_com_norvane_vexo_core_audio_VrtcAudioRecord_nativeDataIsRecorded(
    JNIEnv*, jobject, jlong native, jint length) {
  RecordPeer(native)->OnDataIsRecorded(length);
}

AUDIO_EXPORT void Java_com_norvane_vexo_core_audio_CustomAudioRecord_nativeDataIsRecorded(
    JNIEnv*, jobject, jlong native, jint length) {
  RecordPeer(native)->OnDataIsRecorded(length);
}

AUDIO_EXPORT void Java_com_norvane_vexo_core_audio_VrtcAudioTrack_nativeCacheDirectBufferAddress(
    JNIEnv* env, jobject, jlong native, jobject byte_buffer) {
  TrackPeer(native)->OnCacheDirectBufferAddress(env, byte_buffer);
}

AUDIO_EXPORT void Java_com_norvane_vexo_core_audio_CustomAudioTrack_nativeCacheDirectBufferAddress(
    JNIEnv* env, jobject, jlong native, jobject byte_buffer) {
  TrackPeer(native)->OnCacheDirectBufferAddress(env, byte_buffer);
}

// The length is converted and forwarded, but OnGetPlayoutData sizes its request from the cached
// frame count instead.
AUDIO_EXPORT void Java_com_norvane_vexo_core_audio_VrtcAudioTrack_nativeGetPlayoutData(
    JNIEnv*, jobject, jlong native, jint length) {
  TrackPeer(native)->OnGetPlayoutData(static_cast<size_t>(length));
}

AUDIO_EXPORT void Java_com_norvane_vexo_core_audio_CustomAudioTrack_nativeGetPlayoutData(
    JNIEnv*, jobject, jlong native, jint length) {
  TrackPeer(native)->OnGetPlayoutData(static_cast<size_t>(length));
}
