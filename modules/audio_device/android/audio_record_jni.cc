/*
 * Records audio through a Java recorder peer and feeds it to an AudioDeviceBuffer. The constructor
 * takes the record parameters from the audio manager, registers two native callbacks and creates
 * the Java peer with this object's address. InitRecording asks Java to prepare at that sample rate
 * and channel count; the Java side must report its direct ByteBuffer through
 * CacheDirectBufferAddress by then. After StartRecording, each DataIsRecorded callback hands one
 * buffer from that shared memory to the attached AudioDeviceBuffer, together with the manager's
 * delay estimate. AttachAudioBuffer must come before data arrives, and InitRecording before
 * StartRecording.
 */
#include "modules/audio_device/android/audio_record_jni.h"

#include <stdint.h>

#include "modules/audio_device/audio_device_buffer.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace vrtc {
namespace {

// Packs this object's address for the Java peer; the static callbacks cast it back through
// intptr_t.
jlong RecordPeerAddress(void* peer) { return static_cast<jlong>(reinterpret_cast<intptr_t>(peer)); }

// Logs how long a step took under its histogram's name (metrics themselves
// are not kept by this build).
class ScopedRecordTimer {
 public:
  // The clock starts at construction and the destructor logs the elapsed milliseconds, so a step
  // is timed up to whichever return ends the scope; e.g. started at 1000 and destroyed at 1042, it
  // logs 42.
  explicit ScopedRecordTimer(const char* name) : name_(name), start_ms_(rtc::MonotonicMillis()) {}
  ~ScopedRecordTimer() {
    RTC_LOG(LS_INFO) << name_ << ": " << (rtc::MonotonicMillis() - start_ms_);
  }

 private:
  const char* const name_;
  const int64_t start_ms_;
};

}  // namespace

// initRecording takes sample rate and channel count and returns an int that InitRecording treats
// as frames per buffer, negative on failure; the two enable methods take a boolean and report
// success.
AudioRecordJni::JavaAudioRecord::JavaAudioRecord(NativeRegistration* native_reg,
                                                 std::unique_ptr<GlobalRef> audio_record)
    : audio_record_(std::move(audio_record)),
      init_recording_(native_reg->GetMethodId("initRecording", "(II)I")),
      start_recording_(native_reg->GetMethodId("startRecording", "()Z")),
      stop_recording_(native_reg->GetMethodId("stopRecording", "()Z")),
      enable_built_in_aec_(native_reg->GetMethodId("enableBuiltInAEC", "(Z)Z")),
      enable_built_in_ns_(native_reg->GetMethodId("enableBuiltInNS", "(Z)Z")) {}

int AudioRecordJni::JavaAudioRecord::InitRecording(int sample_rate, size_t channels) {
  return audio_record_->CallIntMethod(init_recording_, static_cast<jint>(sample_rate),
                                      static_cast<jint>(channels));
}

bool AudioRecordJni::JavaAudioRecord::StartRecording() {
  return audio_record_->CallBooleanMethod(start_recording_);
}

bool AudioRecordJni::JavaAudioRecord::StopRecording() {
  return audio_record_->CallBooleanMethod(stop_recording_);
}

bool AudioRecordJni::JavaAudioRecord::EnableBuiltInAEC(bool enable) {
  return audio_record_->CallBooleanMethod(enable_built_in_aec_, static_cast<jboolean>(enable));
}

bool AudioRecordJni::JavaAudioRecord::EnableBuiltInNS(bool enable) {
  return audio_record_->CallBooleanMethod(enable_built_in_ns_, static_cast<jboolean>(enable));
}

// Record parameters are copied from the manager once, here; GetRecordAudioParameters aborts unless
// the Java manager has already reported, so the AudioManager must be constructed first.
AudioRecordJni::AudioRecordJni(AudioManagerInterface* audio_manager)
    : j_environment_(JVM::GetInstance()->environment()),
      audio_manager_(audio_manager),
      audio_parameters_(audio_manager->GetRecordAudioParameters()),
      total_delay_in_milliseconds_(0),
      direct_buffer_address_(nullptr),
      direct_buffer_capacity_in_bytes_(0),
      frames_per_buffer_(0),
      initialized_(false),
      recording_(false),
      audio_device_buffer_(nullptr) {
  RTC_LOG(LS_INFO) << "ctor";
  RTC_CHECK(j_environment_) << "j_environment_";
  JNINativeMethod native_methods[] = {
      {const_cast<char*>("nativeCacheDirectBufferAddress"),
       const_cast<char*>("(Ljava/nio/ByteBuffer;J)V"),
       reinterpret_cast<void*>(&AudioRecordJni::CacheDirectBufferAddress)},
      {const_cast<char*>("nativeDataIsRecorded"), const_cast<char*>("(IJ)V"),
       reinterpret_cast<void*>(&AudioRecordJni::DataIsRecorded)}};
  // Both natives are registered before NewObject so the peer can call them; each receives this
  // object's address as its last argument.
  j_native_registration_ = j_environment_->RegisterNatives(
      "com/norvane/vexo/core/voiceengine/VrtcAudioRecord", native_methods, 2);
  j_audio_record_.reset(new JavaAudioRecord(
      j_native_registration_.get(),
      j_native_registration_->NewObject("<init>", "(J)V", RecordPeerAddress(this))));
}

AudioRecordJni::~AudioRecordJni() {
  RTC_LOG(LS_INFO) << "dtor";
  // Stops any active recording before the Java peer is released; the result is ignored.
  Terminate();
  j_audio_record_.reset();
  j_native_registration_.reset();
  j_environment_.reset();
}

int32_t AudioRecordJni::Init() {
  RTC_LOG(LS_INFO) << "Init";
  // Nothing to prepare here; setup happens in the constructor and in InitRecording.
  return 0;
}

int32_t AudioRecordJni::Terminate() {
  RTC_LOG(LS_INFO) << "Terminate";
  StopRecording();
  return 0;
}

int32_t AudioRecordJni::InitRecording() {
  RTC_LOG(LS_INFO) << "InitRecording";
  ScopedRecordTimer timer("VRTC.Audio.InitRecordingDurationMs");
  int frames_per_buffer = j_audio_record_->InitRecording(audio_parameters_.sample_rate(),
                                                         audio_parameters_.channels());
  // A negative value means the Java recorder could not be set up; the cached buffer address is
  // dropped so no stale pointer remains.
  if (frames_per_buffer < 0) {
    direct_buffer_address_ = nullptr;
    RTC_LOG(LS_ERROR) << "InitRecording failed";
    return -1;
  }
  frames_per_buffer_ = static_cast<size_t>(frames_per_buffer);
  RTC_LOG(LS_INFO) << "frames_per_buffer: " << frames_per_buffer_;
  // Samples are 16-bit, e.g. 480 frames of mono give 480 * 1 * 2 = 960 bytes.
  const size_t bytes_per_frame = audio_parameters_.channels() * sizeof(int16_t);
  // Passes only if the Java side reported a direct buffer of exactly one buffer's size before
  // initRecording returned; otherwise the process aborts.
  RTC_CHECK_EQ(direct_buffer_capacity_in_bytes_, frames_per_buffer_ * bytes_per_frame);
  // Each callback must carry exactly 10 ms of audio, because OnDataIsRecorded always delivers
  // frames_per_buffer_ frames.
  RTC_CHECK_EQ(frames_per_buffer_, audio_parameters_.frames_per_10ms_buffer());
  initialized_ = true;
  return 0;
}

int32_t AudioRecordJni::StartRecording() {
  RTC_LOG(LS_INFO) << "StartRecording";
  // Without a successful InitRecording this returns 0 and starts nothing.
  if (!initialized_) return 0;
  ScopedRecordTimer timer("VRTC.Audio.StartRecordingDurationMs");
  if (!j_audio_record_->StartRecording()) {
    RTC_LOG(LS_ERROR) << "StartRecording failed";
    return -1;
  }
  recording_ = true;
  return 0;
}

int32_t AudioRecordJni::StopRecording() {
  RTC_LOG(LS_INFO) << "StopRecording";
  // Returns 0 without calling Java when nothing is recording, so Terminate may call it at any
  // time.
  if (!initialized_ || !recording_) return 0;
  // On failure both flags stay set, so a later call tries to stop again.
  if (!j_audio_record_->StopRecording()) {
    RTC_LOG(LS_ERROR) << "StopRecording failed";
    return -1;
  }
  // The Java thread has ended: nothing reads the buffer any more.
  initialized_ = false;
  recording_ = false;
  direct_buffer_address_ = nullptr;
  return 0;
}

void AudioRecordJni::AttachAudioBuffer(AudioDeviceBuffer* audio_buffer) {
  RTC_LOG(LS_INFO) << "AttachAudioBuffer";
  audio_device_buffer_ = audio_buffer;
  // audio_buffer is dereferenced at once, so it must not be null; rate and channels come from the
  // parameters fixed at construction.
  const int sample_rate_hz = audio_parameters_.sample_rate();
  RTC_LOG(LS_INFO) << "SetRecordingSampleRate(" << sample_rate_hz << ")";
  audio_device_buffer_->SetRecordingSampleRate(static_cast<uint32_t>(sample_rate_hz));
  const size_t channels = audio_parameters_.channels();
  RTC_LOG(LS_INFO) << "SetRecordingChannels(" << channels << ")";
  audio_device_buffer_->SetRecordingChannels(channels);
  // The delay is read only here, so the manager's layer must be set before attaching.
  total_delay_in_milliseconds_ = audio_manager_->GetDelayEstimateInMilliseconds();
  RTC_LOG(LS_INFO) << "total_delay_in_milliseconds: " << total_delay_in_milliseconds_;
}

int32_t AudioRecordJni::EnableBuiltInAEC(bool enable) {
  RTC_LOG(LS_INFO) << "EnableBuiltInAEC(" << enable << ")";
  return j_audio_record_->EnableBuiltInAEC(enable) ? 0 : -1;
}

int32_t AudioRecordJni::EnableBuiltInAGC(bool) {
  // Only AEC and NS are routed to the Java recorder; calling this aborts the process.
  RTC_FATAL() << "Should never be called";
  return -1;
}

int32_t AudioRecordJni::EnableBuiltInNS(bool enable) {
  RTC_LOG(LS_INFO) << "EnableBuiltInNS(" << enable << ")";
  return j_audio_record_->EnableBuiltInNS(enable) ? 0 : -1;
}

void JNICALL AudioRecordJni::CacheDirectBufferAddress(JNIEnv* env, jobject, jobject byte_buffer,
                                                      jlong native_audio_record) {
  // Static entry point: turns the jlong back into the AudioRecordJni that created the peer, which
  // must still be alive.
  reinterpret_cast<AudioRecordJni*>(static_cast<intptr_t>(native_audio_record))
      ->OnCacheDirectBufferAddress(env, byte_buffer);
}

void AudioRecordJni::OnCacheDirectBufferAddress(JNIEnv* env, jobject byte_buffer) {
  RTC_LOG(LS_INFO) << "OnCacheDirectBufferAddress";
  // JNI returns a null address for a buffer that is not direct.
  direct_buffer_address_ = env->GetDirectBufferAddress(byte_buffer);
  jlong capacity = env->GetDirectBufferCapacity(byte_buffer);
  RTC_LOG(LS_INFO) << "direct buffer capacity: " << capacity;
  // Not a direct buffer (-1) holds nothing the native side can use.
  direct_buffer_capacity_in_bytes_ = capacity < 0 ? 0 : static_cast<size_t>(capacity);
}

void JNICALL AudioRecordJni::DataIsRecorded(JNIEnv*, jobject, jint length,
                                            jlong native_audio_record) {
  reinterpret_cast<AudioRecordJni*>(static_cast<intptr_t>(native_audio_record))
      ->OnDataIsRecorded(length);
}

void AudioRecordJni::OnDataIsRecorded(int) {
  // Data that arrives before AttachAudioBuffer is dropped with an error.
  if (!audio_device_buffer_) {
    RTC_LOG(LS_ERROR) << "AttachAudioBuffer has not been called";
    return;
  }
  // The reported length is ignored: each callback hands over frames_per_buffer_ frames read from
  // the cached direct-buffer address.
  audio_device_buffer_->SetRecordedFrame(static_cast<const int16_t*>(direct_buffer_address_),
                                         frames_per_buffer_);
  // The record delay is the manager's fixed estimate; the playout delay is passed as 0.
  audio_device_buffer_->SetDelays(total_delay_in_milliseconds_, 0);
  // Delivery comes last, after this buffer's frame and delays are set.
  audio_device_buffer_->DeliverRecordedData();
}

}  // namespace vrtc
