/*
 * Native peers for the Java recorder and player: each registers its address with its Java object,
 * drives it through Java calls whose class and method slots live in statics, and is called back by
 * the Java audio threads through the extern "C" natives at the end. Control runs Init (caching the
 * caller's JNIEnv), then InitRecording or InitPlayout, during which Java shares a direct byte
 * buffer, then Start and Stop. On each callback the record side hands that buffer to the attached
 * AudioDeviceBuffer, and the track side fills it from there. Java call times and buffer sizes go
 * to histograms.
 */
#include "jni/audio_device/audio_record_jni.h"

#include <stdlib.h>

#include <string>

#include "jni/jni_generator_helper.h"
#include "jni/jvm.h"
#include "modules/audio_device/audio_device_buffer.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "system_wrappers/include/field_trial.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace ovelo {
namespace jni {
namespace {

// Class names for LazyGetClass, with slots that start null and are shared by every peer in the
// process.
constexpr char kRecordClass[] = "org/vrtc/audio/VrtcAudioRecord";
constexpr char kTrackClass[] = "org/vrtc/audio/VrtcAudioTrack";
JavaClassSlot g_record_class(nullptr);
JavaClassSlot g_track_class(nullptr);

jclass RecordClass(JNIEnv* env) { return LazyGetClass(env, kRecordClass, &g_record_class); }
jclass TrackClass(JNIEnv* env) { return LazyGetClass(env, kTrackClass, &g_track_class); }

// Both helpers drop the sample when the factory returns no histogram, so metrics may be off
// without failing a call.
void AddCounts(const char* name, int sample, int min, int max, int buckets) {
  metrics::RtcHistogram* histogram = metrics::HistogramFactoryGetCounts(name, min, max, buckets);
  if (histogram) histogram->Add(sample);
}

// Two-bucket enumeration: true is sample 1, false sample 0.
void AddBoolean(const char* name, bool value) {
  metrics::RtcHistogram* histogram = metrics::HistogramFactoryGetEnumeration(name, 2);
  if (histogram) histogram->Add(value ? 1 : 0);
}

// Adds the milliseconds its scope lasted to the counts histogram `name`
// (1..1000, 50 buckets) and logs them.
class ScopedHistogramTimer {
 public:
  explicit ScopedHistogramTimer(const char* name)
      : name_(name), start_ms_(rtc::ovelo::TimeMillis()) {}
  ~ScopedHistogramTimer() {
    // Measured from construction to the end of the enclosing block, so only the code inside that
    // block is counted; the result is cast to int before adding.
    const int64_t elapsed_ms = rtc::ovelo::TimeMillis() - start_ms_;
    AddCounts(name_, static_cast<int>(elapsed_ms), 1, 1000, 50);
    RTC_LOG(LS_INFO) << name_ << ": " << elapsed_ms;
  }

 private:
  const char* const name_;
  const int64_t start_ms_;
};

// Packs the peer's address into the jlong that Java keeps and passes back on every native call,
// where RecordPeer and TrackPeer reverse it.
jlong ToJava(const void* peer) { return static_cast<jlong>(reinterpret_cast<intptr_t>(peer)); }

}  // namespace

// ---- record ---------------------------------------------------------------

AudioRecordJni::AudioRecordJni(JNIEnv* env, const AudioParameters& audio_parameters,
                               int total_delay_ms, const JavaRef<jobject>& j_audio_record)
    : j_audio_record_(env, j_audio_record),
      audio_parameters_(audio_parameters),
      total_delay_ms_(total_delay_ms) {
  RTC_LOG(LS_INFO) << "ctor" << " rate " << audio_parameters_.sample_rate() << " channels "
                   << audio_parameters_.channels();
  // Function-local static slot: one per call site, shared by all instances of the class.
  static JavaMethodSlot id(nullptr);
  // From here on the Java object holds a raw pointer to this peer, so the peer must outlive every
  // callback Java makes with it.
  CallInstanceMethod<void>(env, RecordClass(env), j_audio_record_.obj(), "setNativeAudioRecord",
                           "(J)V", &id, ToJava(this));
}

AudioRecordJni::~AudioRecordJni() {
  RTC_LOG(LS_INFO) << "dtor";
  // Stops a recording still in progress, through the same Java calls as StopRecording.
  Terminate();
}

int32_t AudioRecordJni::Init() {
  RTC_LOG(LS_INFO) << "Init";
  // Caches the JNIEnv of the calling thread; every later control call uses env_, which JNI binds
  // to that one thread, so they must run on the thread that called Init.
  env_ = AttachCurrentThreadIfNeeded();
  return 0;
}

int32_t AudioRecordJni::Terminate() {
  RTC_LOG(LS_INFO) << "Terminate";
  // Only stops recording; nothing is released, so Init and InitRecording can run again.
  StopRecording();
  return 0;
}

int32_t AudioRecordJni::InitRecording() {
  RTC_LOG(LS_INFO) << "InitRecording";
  // A second call while initialized is a no-op that does not ask Java again.
  if (initialized_) return 0;
  jint frames_per_buffer;
  {
    // The braces limit the timer to the Java call, so the checks after it are not timed.
    ScopedHistogramTimer timer("VRTC.Audio.InitRecordingDurationMs");
    static JavaMethodSlot id(nullptr);
    // Java returns frames per buffer, or a negative value on failure.
    frames_per_buffer = CallInstanceMethod<jint>(
        env_, RecordClass(env_), j_audio_record_.obj(), "initRecording", "(II)I", &id,
        static_cast<jint>(audio_parameters_.sample_rate()),
        static_cast<jint>(audio_parameters_.channels()));
  }
  if (frames_per_buffer < 0) {
    // Clears any address Java may have shared, so DataIsRecorded keeps ignoring callbacks.
    direct_buffer_address_ = nullptr;
    RTC_LOG(LS_ERROR) << "InitRecording failed";
    return -1;
  }
  frames_per_buffer_ = static_cast<size_t>(frames_per_buffer);
  RTC_LOG(LS_INFO) << "frames_per_buffer: " << frames_per_buffer_;
  const size_t bytes_per_frame = audio_parameters_.channels() * sizeof(int16_t);
  // The device buffer takes exactly one 10 ms block per call.
  RTC_CHECK_EQ(direct_buffer_capacity_in_bytes_, frames_per_buffer_ * bytes_per_frame);
  RTC_CHECK_EQ(frames_per_buffer_, audio_parameters_.frames_per_10ms_buffer());
  initialized_ = true;
  return 0;
}

int32_t AudioRecordJni::StartRecording() {
  RTC_LOG(LS_INFO) << "StartRecording";
  // Returns 0 without calling Java when already recording or not yet initialized.
  if (recording_ || !initialized_) return 0;
  bool started;
  {
    ScopedHistogramTimer timer("VRTC.Audio.StartRecordingDurationMs");
    static JavaMethodSlot id(nullptr);
    started = CallInstanceMethod<jboolean>(env_, RecordClass(env_), j_audio_record_.obj(),
                                           "startRecording", "()Z", &id);
  }
  // recording_ stays false, so a later StartRecording calls Java again.
  if (!started) {
    RTC_LOG(LS_ERROR) << "StartRecording failed";
    return -1;
  }
  recording_ = true;
  return 0;
}

int32_t AudioRecordJni::StopRecording() {
  RTC_LOG(LS_INFO) << "StopRecording";
  if (!initialized_ || !recording_) return 0;
  static JavaMethodSlot verified_id(nullptr);
  static JavaMethodSlot matching_id(nullptr);
  // The session-match sample is taken only when Java reports the audio config verified, and before
  // the stop call.
  if (CallInstanceMethod<jboolean>(env_, RecordClass(env_), j_audio_record_.obj(),
                                   "isAudioConfigVerified", "()Z", &verified_id)) {
    const bool matches = CallInstanceMethod<jboolean>(env_, RecordClass(env_),
                                                      j_audio_record_.obj(),
                                                      "isAudioSourceMatchingRecordingSession",
                                                      "()Z", &matching_id);
    AddBoolean("VRTC.Audio.SourceMatchesRecordingSession", matches);
    RTC_LOG(LS_INFO) << "HISTOGRAM(VRTC.Audio.SourceMatchesRecordingSession): " << matches;
  }
  static JavaMethodSlot stop_id(nullptr);
  // On failure the flags stay set, so the peer still counts as recording and a later StopRecording
  // or Terminate tries again.
  if (!CallInstanceMethod<jboolean>(env_, RecordClass(env_), j_audio_record_.obj(),
                                    "stopRecording", "()Z", &stop_id)) {
    RTC_LOG(LS_ERROR) << "StopRecording failed";
    return -1;
  }
  // Clearing initialized_ makes the next InitRecording call Java anew, and dropping the address
  // makes late DataIsRecorded calls do nothing until Java shares a buffer again.
  initialized_ = false;
  recording_ = false;
  direct_buffer_address_ = nullptr;
  return 0;
}

void AudioRecordJni::AttachAudioBuffer(AudioDeviceBuffer* audio_buffer) {
  RTC_LOG(LS_INFO) << "AttachAudioBuffer";
  // A null buffer detaches and stops DataIsRecorded from delivering; otherwise the buffer is told
  // this side's rate and channel count.
  audio_device_buffer_ = audio_buffer;
  if (!audio_buffer) return;
  const int sample_rate = audio_parameters_.sample_rate();
  RTC_LOG(LS_INFO) << "SetRecordingSampleRate(" << sample_rate << ")";
  audio_buffer->SetRecordingSampleRate(sample_rate);
  const size_t channels = audio_parameters_.channels();
  RTC_LOG(LS_INFO) << "SetRecordingChannels(" << channels << ")";
  audio_buffer->SetRecordingChannels(channels);
}

// These queries and the Enable calls use env_, so they need Init first.
bool AudioRecordJni::IsAcousticEchoCancelerSupported() const {
  static JavaMethodSlot id(nullptr);
  return CallInstanceMethod<jboolean>(env_, RecordClass(env_), j_audio_record_.obj(),
                                      "isAcousticEchoCancelerSupported", "()Z", &id);
}

bool AudioRecordJni::IsNoiseSuppressorSupported() const {
  static JavaMethodSlot id(nullptr);
  return CallInstanceMethod<jboolean>(env_, RecordClass(env_), j_audio_record_.obj(),
                                      "isNoiseSuppressorSupported", "()Z", &id);
}

int32_t AudioRecordJni::EnableBuiltInAEC(bool enable) {
  RTC_LOG(LS_INFO) << "EnableBuiltInAEC(" << enable << ")";
  static JavaMethodSlot id(nullptr);
  // Java's boolean answer becomes 0 on true and -1 on false.
  return CallInstanceMethod<jboolean>(env_, RecordClass(env_), j_audio_record_.obj(),
                                      "enableBuiltInAEC", "(Z)Z", &id,
                                      static_cast<jboolean>(enable))
             ? 0
             : -1;
}

int32_t AudioRecordJni::EnableBuiltInNS(bool enable) {
  RTC_LOG(LS_INFO) << "EnableBuiltInNS(" << enable << ")";
  static JavaMethodSlot id(nullptr);
  return CallInstanceMethod<jboolean>(env_, RecordClass(env_), j_audio_record_.obj(),
                                      "enableBuiltInNS", "(Z)Z", &id,
                                      static_cast<jboolean>(enable))
             ? 0
             : -1;
}

// Called from Java with its own thread's env rather than env_. A buffer that is not direct yields
// a null address and capacity -1, which is stored as 0.
void AudioRecordJni::CacheDirectBufferAddress(JNIEnv* env, jobject byte_buffer) {
  RTC_LOG(LS_INFO) << "OnCacheDirectBufferAddress";
  direct_buffer_address_ = env->GetDirectBufferAddress(byte_buffer);
  const jlong capacity = env->GetDirectBufferCapacity(byte_buffer);
  direct_buffer_capacity_in_bytes_ = capacity > 0 ? static_cast<size_t>(capacity) : 0;
  RTC_LOG(LS_INFO) << "direct buffer capacity: " << direct_buffer_capacity_in_bytes_;
}

// Runs on the Java capture thread; the length argument is ignored and frames_per_buffer_ frames
// are handed over on each call.
void AudioRecordJni::DataIsRecorded(int /*length*/, int64_t capture_timestamp_ns) {
  if (!audio_device_buffer_) {
    RTC_LOG(LS_ERROR) << "AttachAudioBuffer has not been called";
    return;
  }
  // Before InitRecording shared a buffer there is nothing to read.
  if (!direct_buffer_address_) return;
  audio_device_buffer_->SetRecordedBuffer(direct_buffer_address_, frames_per_buffer_,
                                          capture_timestamp_ns);
  // Reports total_delay_ms_ as the delay, e.g. 150 with kJavaAudioDelayMs, and 0 as the second
  // argument.
  audio_device_buffer_->SetVQEData(total_delay_ms_, 0);
  // A failed delivery is only logged, and the next callback proceeds as usual.
  if (audio_device_buffer_->DeliverRecordedData() == -1) {
    RTC_LOG(LS_INFO) << "AudioDeviceBuffer::DeliverRecordedData failed";
  }
}

// ---- track ----------------------------------------------------------------

AudioTrackJni::AudioTrackJni(JNIEnv* env, const AudioParameters& audio_parameters,
                             const JavaRef<jobject>& j_audio_track)
    : j_audio_track_(env, j_audio_track), audio_parameters_(audio_parameters) {
  RTC_LOG(LS_INFO) << "ctor" << " rate " << audio_parameters_.sample_rate() << " channels "
                   << audio_parameters_.channels();
  static JavaMethodSlot id(nullptr);
  CallInstanceMethod<void>(env, TrackClass(env), j_audio_track_.obj(), "setNativeAudioTrack",
                           "(J)V", &id, ToJava(this));
}

AudioTrackJni::~AudioTrackJni() {
  RTC_LOG(LS_INFO) << "dtor";
  Terminate();
}

int32_t AudioTrackJni::Init() {
  RTC_LOG(LS_INFO) << "Init";
  env_ = AttachCurrentThreadIfNeeded();
  return 0;
}

int32_t AudioTrackJni::Terminate() {
  RTC_LOG(LS_INFO) << "Terminate";
  StopPlayout();
  return 0;
}

int32_t AudioTrackJni::InitPlayout() {
  RTC_LOG(LS_INFO) << "InitPlayout";
  if (initialized_) return 0;
  // The field trial's text is parsed with strtod; an empty or unparsable value gives 0, which
  // falls back to 1.0, while "1.5" passes 1.5 to Java.
  const std::string trial = FindFieldTrialValue("VRTC-AudioDevicePlayoutBufferSizeFactor");
  double factor = strtod(trial.c_str(), nullptr);
  if (factor == 0) factor = 1.0;
  static JavaMethodSlot id(nullptr);
  // Java's initPlayout takes rate, channels and the factor and returns a byte count, negative on
  // failure.
  const jint requested_bytes = CallInstanceMethod<jint>(
      env_, TrackClass(env_), j_audio_track_.obj(), "initPlayout", "(IID)I", &id,
      static_cast<jint>(audio_parameters_.sample_rate()),
      static_cast<jint>(audio_parameters_.channels()), static_cast<jdouble>(factor));
  if (requested_bytes < 0) {
    RTC_LOG(LS_ERROR) << "InitPlayout failed";
    return -1;
  }
  // A zero or negative rate falls back to 48000 so the millisecond divisions below never divide by
  // zero.
  const int rate = audio_parameters_.sample_rate() > 0 ? audio_parameters_.sample_rate() : 48000;
  AddCounts("VRTC.Audio.AndroidNativeRequestedAudioBufferSizeMs",
            static_cast<int>(static_cast<int64_t>(requested_bytes) * 1000 / (2 * rate)), 0,
            1000, 100);
  static JavaMethodSlot size_id(nullptr);
  const jint frames = CallInstanceMethod<jint>(env_, TrackClass(env_), j_audio_track_.obj(),
                                               "getBufferSizeInFrames", "()I", &size_id);
  // A negative frame count is not recorded; 4800 frames at 48000 Hz would record 100 ms.
  if (frames >= 0) {
    AddCounts("VRTC.Audio.AndroidNativeAudioBufferSizeMs",
              static_cast<int>(static_cast<int64_t>(frames) * 1000 / rate), 0, 1000, 100);
  }
  // Unlike the record side, no buffer-size check is made here; frames_per_buffer_ comes from the
  // shared buffer's capacity.
  initialized_ = true;
  return 0;
}

int32_t AudioTrackJni::StartPlayout() {
  RTC_LOG(LS_INFO) << "StartPlayout";
  if (playing_ || !initialized_) return 0;
  static JavaMethodSlot id(nullptr);
  if (!CallInstanceMethod<jboolean>(env_, TrackClass(env_), j_audio_track_.obj(),
                                    "startPlayout", "()Z", &id)) {
    RTC_LOG(LS_ERROR) << "StartPlayout failed";
    return -1;
  }
  playing_ = true;
  return 0;
}

int32_t AudioTrackJni::StopPlayout() {
  RTC_LOG(LS_INFO) << "StopPlayout";
  if (!initialized_ || !playing_) return 0;
  static JavaMethodSlot current_id(nullptr);
  static JavaMethodSlot initial_id(nullptr);
  // Samples buffer change since start before stopping: current 3840 and initial 4800 frames at
  // 48000 Hz record (3840 - 4800) * 1000 / 48000 = -20 ms, on a -500..100 ms scale.
  const jint current = CallInstanceMethod<jint>(env_, TrackClass(env_), j_audio_track_.obj(),
                                                "getBufferSizeInFrames", "()I", &current_id);
  const jint initial =
      CallInstanceMethod<jint>(env_, TrackClass(env_), j_audio_track_.obj(),
                               "getInitialBufferSizeInFrames", "()I", &initial_id);
  const int rate = audio_parameters_.sample_rate() > 0 ? audio_parameters_.sample_rate() : 48000;
  metrics::RtcHistogram* difference = metrics::HistogramFactoryGetCounts(
      "VRTC.Audio.AndroidNativeAudioBufferSizeDifferenceFromInitialMs", -500, 100, 100);
  if (difference) {
    difference->Add(static_cast<int>(static_cast<int64_t>(current - initial) * 1000 / rate));
  }
  static JavaMethodSlot stop_id(nullptr);
  if (!CallInstanceMethod<jboolean>(env_, TrackClass(env_), j_audio_track_.obj(), "stopPlayout",
                                    "()Z", &stop_id)) {
    RTC_LOG(LS_ERROR) << "StopPlayout failed";
    return -1;
  }
  // Same reset as StopRecording: the next InitPlayout calls Java again and late GetPlayoutData
  // calls return early.
  initialized_ = false;
  playing_ = false;
  direct_buffer_address_ = nullptr;
  return 0;
}

int AudioTrackJni::SetSpeakerVolume(uint32_t volume) {
  RTC_LOG(LS_INFO) << "SetSpeakerVolume(" << volume << ")";
  static JavaMethodSlot id(nullptr);
  return CallInstanceMethod<jboolean>(env_, TrackClass(env_), j_audio_track_.obj(),
                                      "setStreamVolume", "(I)Z", &id, static_cast<jint>(volume))
             ? 0
             : -1;
}

absl::optional<uint32_t> AudioTrackJni::SpeakerVolume() const {
  static JavaMethodSlot id(nullptr);
  const jint volume = CallInstanceMethod<jint>(env_, TrackClass(env_), j_audio_track_.obj(),
                                               "getStreamVolume", "()I", &id);
  RTC_LOG(LS_INFO) << "SpeakerVolume: " << volume;
  // Returns a value on every call: Java's int cast to uint32_t, never nullopt.
  return static_cast<uint32_t>(volume);
}

absl::optional<uint32_t> AudioTrackJni::MaxSpeakerVolume() const {
  static JavaMethodSlot id(nullptr);
  return static_cast<uint32_t>(CallInstanceMethod<jint>(
      env_, TrackClass(env_), j_audio_track_.obj(), "getStreamMaxVolume", "()I", &id));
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
  static JavaMethodSlot id(nullptr);
  return CallInstanceMethod<jint>(env_, TrackClass(env_), j_audio_track_.obj(),
                                  "GetPlayoutUnderrunCount", "()I", &id);
}

// Unlike the record side, the frame count is derived here from the capacity: 960 bytes mono give
// 960 / 2 = 480 frames, 1920 bytes stereo also give 480; zero channels give 0 instead of dividing
// by zero.
void AudioTrackJni::CacheDirectBufferAddress(JNIEnv* env, jobject byte_buffer) {
  RTC_LOG(LS_INFO) << "OnCacheDirectBufferAddress";
  direct_buffer_address_ = env->GetDirectBufferAddress(byte_buffer);
  const jlong capacity = env->GetDirectBufferCapacity(byte_buffer);
  direct_buffer_capacity_in_bytes_ = capacity > 0 ? static_cast<size_t>(capacity) : 0;
  RTC_LOG(LS_INFO) << "direct buffer capacity: " << direct_buffer_capacity_in_bytes_;
  const size_t bytes_per_frame = audio_parameters_.channels() * sizeof(int16_t);
  frames_per_buffer_ =
      bytes_per_frame == 0 ? 0 : direct_buffer_capacity_in_bytes_ / bytes_per_frame;
  RTC_LOG(LS_INFO) << "frames_per_buffer: " << frames_per_buffer_;
}

// Runs on the Java playout thread; length is ignored and frames_per_buffer_ frames are requested.
void AudioTrackJni::GetPlayoutData(size_t /*length*/) {
  if (!audio_device_buffer_) {
    RTC_LOG(LS_ERROR) << "AttachAudioBuffer has not been called";
    return;
  }
  if (!direct_buffer_address_) return;
  const int32_t frames = audio_device_buffer_->RequestPlayoutData(frames_per_buffer_);
  // Zero or negative means nothing was produced, so the direct buffer is left as Java last had it.
  if (frames <= 0) {
    RTC_LOG(LS_ERROR) << "AudioDeviceBuffer::RequestPlayoutData failed";
    return;
  }
  // The device buffer holds the frame count it was asked for, which is what
  // the direct buffer holds.
  audio_device_buffer_->GetPlayoutData(direct_buffer_address_);
}

}  // namespace jni
}  // namespace ovelo
}  // namespace vrtc

// ---- natives of the Java record and track classes -------------------------

namespace {

// Reverses ToJava without any check; the handle must come from a live peer's setNative call.
vrtc::ovelo::jni::AudioRecordJni* RecordPeer(jlong native) {
  return reinterpret_cast<vrtc::ovelo::jni::AudioRecordJni*>(static_cast<intptr_t>(native));
}

vrtc::ovelo::jni::AudioTrackJni* TrackPeer(jlong native) {
  return reinterpret_cast<vrtc::ovelo::jni::AudioTrackJni*>(static_cast<intptr_t>(native));
}

}  // namespace

extern "C" {

// Exported under JNI's Java_<class>_<method> naming so the Java natives bind by name; each ignores
// the Java object and dispatches on the handle.
JNIEXPORT void JNICALL Java_org_vrtc_audio_VrtcAudioRecord_nativeCacheDirectBufferAddress(
    JNIEnv* env, jobject, jlong native, jobject byte_buffer) {
  RecordPeer(native)->CacheDirectBufferAddress(env, byte_buffer);
}

JNIEXPORT void JNICALL Java_org_vrtc_audio_VrtcAudioRecord_nativeDataIsRecorded(
    JNIEnv*, jobject, jlong native, jint length, jlong capture_timestamp_ns) {
  RecordPeer(native)->DataIsRecorded(length, capture_timestamp_ns);
}

JNIEXPORT void JNICALL Java_org_vrtc_audio_VrtcAudioTrack_nativeCacheDirectBufferAddress(
    JNIEnv* env, jobject, jlong native, jobject byte_buffer) {
  TrackPeer(native)->CacheDirectBufferAddress(env, byte_buffer);
}

JNIEXPORT void JNICALL Java_org_vrtc_audio_VrtcAudioTrack_nativeGetPlayoutData(JNIEnv*, jobject,
                                                                              jlong native,
                                                                              jint length) {
  // The Java length is cast and passed on, but GetPlayoutData does not use it.
  TrackPeer(native)->GetPlayoutData(static_cast<size_t>(length));
}

}  // extern "C"
