/*
 * Implements the playout peer of the Java track class. The constructor registers two native
 * callbacks on that class and creates the Java object, handing it this object's address.
 * InitPlayout, StartPlayout and StopPlayout forward to the Java object and keep the initialized_
 * and playing_ flags. Java later calls back through the static trampolines: first to share a
 * direct byte buffer, whose size fixes frames_per_buffer_, then once per period to have the buffer
 * refilled from the attached AudioDeviceBuffer. AttachAudioBuffer must come before playout
 * callbacks, or each callback only logs an error.
 */
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "modules/audio_device/android/audio_record_jni.h"
#include "modules/audio_device/audio_device_buffer.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace {

// Packs the peer's address into a jlong so the Java object can hand it back on every native call;
// the static callbacks undo this cast.
jlong TrackPeerAddress(void* peer) { return static_cast<jlong>(reinterpret_cast<intptr_t>(peer)); }

}  // namespace

// Each method ID is resolved once here, and a missing name or signature is fatal, so a mismatch
// with the Java class stops the process at construction rather than during playout.
AudioTrackJni::JavaAudioTrack::JavaAudioTrack(NativeRegistration* native_reg,
                                              std::unique_ptr<GlobalRef> audio_track)
    : audio_track_(std::move(audio_track)),
      init_playout_(native_reg->GetMethodId("initPlayout", "(IID)Z")),
      start_playout_(native_reg->GetMethodId("startPlayout", "()Z")),
      stop_playout_(native_reg->GetMethodId("stopPlayout", "()Z")),
      set_stream_volume_(native_reg->GetMethodId("setStreamVolume", "(I)Z")),
      get_stream_max_volume_(native_reg->GetMethodId("getStreamMaxVolume", "()I")),
      get_stream_volume_(native_reg->GetMethodId("getStreamVolume", "()I")) {}

bool AudioTrackJni::JavaAudioTrack::InitPlayout(int sample_rate, int channels,
                                                double buffer_size_factor) {
  // The arguments travel through varargs, so each one is cast to the exact JNI type its signature
  // letter expects (I, I, D).
  return audio_track_->CallBooleanMethod(init_playout_, static_cast<jint>(sample_rate),
                                         static_cast<jint>(channels),
                                         static_cast<jdouble>(buffer_size_factor));
}

bool AudioTrackJni::JavaAudioTrack::StartPlayout() {
  return audio_track_->CallBooleanMethod(start_playout_);
}

bool AudioTrackJni::JavaAudioTrack::StopPlayout() {
  return audio_track_->CallBooleanMethod(stop_playout_);
}

bool AudioTrackJni::JavaAudioTrack::SetStreamVolume(int volume) {
  return audio_track_->CallBooleanMethod(set_stream_volume_, static_cast<jint>(volume));
}

int AudioTrackJni::JavaAudioTrack::GetStreamMaxVolume() {
  return audio_track_->CallIntMethod(get_stream_max_volume_);
}

int AudioTrackJni::JavaAudioTrack::GetStreamVolume() {
  return audio_track_->CallIntMethod(get_stream_volume_);
}

AudioTrackJni::AudioTrackJni(AudioManagerInterface* audio_manager)
    : j_environment_(JVM::GetInstance()->environment()),
      audio_parameters_(audio_manager->GetPlayoutAudioParameters()),
      direct_buffer_address_(nullptr),
      direct_buffer_capacity_in_bytes_(0),
      frames_per_buffer_(0),
      initialized_(false),
      playing_(false),
      audio_device_buffer_(nullptr) {
  RTC_LOG(LS_INFO) << "ctor";
  // attach_thread_if_needed_ is declared before j_environment_, so the thread is already attached
  // when environment() runs; a null environment is fatal.
  RTC_CHECK(j_environment_) << "j_environment_";
  JNINativeMethod native_methods[] = {
      {const_cast<char*>("nativeCacheDirectBufferAddress"),
       const_cast<char*>("(Ljava/nio/ByteBuffer;J)V"),
       reinterpret_cast<void*>(&AudioTrackJni::CacheDirectBufferAddress)},
      {const_cast<char*>("nativeGetPlayoutData"), const_cast<char*>("(IJ)V"),
       reinterpret_cast<void*>(&AudioTrackJni::GetPlayoutData)}};
  // The count 2 must match native_methods. The natives stay registered for as long as
  // j_native_registration_ lives.
  j_native_registration_ = j_environment_->RegisterNatives(
      "com/norvane/vexo/core/voiceengine/VrtcAudioTrack", native_methods, 2);
  j_audio_track_.reset(new JavaAudioTrack(
      j_native_registration_.get(),
      j_native_registration_->NewObject("<init>", "(J)V", TrackPeerAddress(this))));
}

// Playout is stopped while the Java object still exists; its global reference is then dropped
// before the natives are unregistered.
AudioTrackJni::~AudioTrackJni() {
  RTC_LOG(LS_INFO) << "dtor";
  Terminate();
  j_audio_track_.reset();
  j_native_registration_.reset();
  j_environment_.reset();
}

int32_t AudioTrackJni::Init() {
  RTC_LOG(LS_INFO) << "Init";
  return 0;
}

int32_t AudioTrackJni::Terminate() {
  RTC_LOG(LS_INFO) << "Terminate";
  StopPlayout();
  return 0;
}

// strtod returns 0 when the text starts with no number, so "" or "Enabled" yields 0 and then 1.0.
double AudioTrackJni::PlayoutBufferSizeFactor() {
  const std::string text = FindFieldTrial("VRTC-AudioDevicePlayoutBufferSizeFactor");
  const double factor = strtod(text.c_str(), nullptr);
  return factor == 0 ? 1.0 : factor;
}

// On failure initialized_ stays false, and a later StartPlayout returns 0 without starting
// anything.
int32_t AudioTrackJni::InitPlayout() {
  RTC_LOG(LS_INFO) << "InitPlayout";
  if (!j_audio_track_->InitPlayout(audio_parameters_.sample_rate(),
                                   static_cast<int>(audio_parameters_.channels()),
                                   PlayoutBufferSizeFactor())) {
    RTC_LOG(LS_ERROR) << "InitPlayout failed";
    return -1;
  }
  initialized_ = true;
  return 0;
}

int32_t AudioTrackJni::StartPlayout() {
  RTC_LOG(LS_INFO) << "StartPlayout";
  // Returns success without calling Java; Playing() stays false.
  if (!initialized_) return 0;
  if (!j_audio_track_->StartPlayout()) {
    RTC_LOG(LS_ERROR) << "StartPlayout failed";
    return -1;
  }
  playing_ = true;
  return 0;
}

int32_t AudioTrackJni::StopPlayout() {
  RTC_LOG(LS_INFO) << "StopPlayout";
  // Only a successful Java stop clears both flags and forgets the buffer address, so InitPlayout
  // must run again before the next start.
  if (!initialized_ || !playing_) return 0;
  if (!j_audio_track_->StopPlayout()) {
    RTC_LOG(LS_ERROR) << "StopPlayout failed";
    return -1;
  }
  initialized_ = false;
  playing_ = false;
  direct_buffer_address_ = nullptr;
  return 0;
}

int AudioTrackJni::SetSpeakerVolume(uint32_t volume) {
  RTC_LOG(LS_INFO) << "SetSpeakerVolume(" << volume << ")";
  return j_audio_track_->SetStreamVolume(static_cast<int>(volume)) ? 0 : -1;
}

int AudioTrackJni::MaxSpeakerVolume(uint32_t& max_volume) const {
  max_volume = static_cast<uint32_t>(j_audio_track_->GetStreamMaxVolume());
  return 0;
}

int AudioTrackJni::SpeakerVolume(uint32_t& volume) const {
  volume = static_cast<uint32_t>(j_audio_track_->GetStreamVolume());
  RTC_LOG(LS_INFO) << "SpeakerVolume: " << volume;
  return 0;
}

// audio_buffer must be non-null, since it is dereferenced at once. The buffer is told the playout
// rate and channel count.
void AudioTrackJni::AttachAudioBuffer(AudioDeviceBuffer* audio_buffer) {
  RTC_LOG(LS_INFO) << "AttachAudioBuffer";
  audio_device_buffer_ = audio_buffer;
  const int sample_rate_hz = audio_parameters_.sample_rate();
  RTC_LOG(LS_INFO) << "SetPlayoutSampleRate(" << sample_rate_hz << ")";
  audio_device_buffer_->SetPlayoutSampleRate(static_cast<uint32_t>(sample_rate_hz));
  const size_t channels = audio_parameters_.channels();
  RTC_LOG(LS_INFO) << "SetPlayoutChannels(" << channels << ")";
  audio_device_buffer_->SetPlayoutChannels(channels);
}

// The jlong is the value given to the Java constructor, so this peer must outlive every callback
// from its Java object.
void JNICALL AudioTrackJni::CacheDirectBufferAddress(JNIEnv* env, jobject, jobject byte_buffer,
                                                     jlong native_audio_track) {
  reinterpret_cast<AudioTrackJni*>(static_cast<intptr_t>(native_audio_track))
      ->OnCacheDirectBufferAddress(env, byte_buffer);
}

void AudioTrackJni::OnCacheDirectBufferAddress(JNIEnv* env, jobject byte_buffer) {
  RTC_LOG(LS_INFO) << "OnCacheDirectBufferAddress";
  direct_buffer_address_ = env->GetDirectBufferAddress(byte_buffer);
  jlong capacity = env->GetDirectBufferCapacity(byte_buffer);
  RTC_LOG(LS_INFO) << "direct buffer capacity: " << capacity;
  // JNI reports -1 for a buffer that is not direct; that case becomes 0 bytes and so 0 frames.
  direct_buffer_capacity_in_bytes_ = capacity < 0 ? 0 : static_cast<size_t>(capacity);
  const size_t bytes_per_frame = audio_parameters_.channels() * sizeof(int16_t);
  // For example, 960 bytes of mono 16-bit audio gives 960 / 2 = 480 frames.
  frames_per_buffer_ = bytes_per_frame == 0 ? 0 : direct_buffer_capacity_in_bytes_ / bytes_per_frame;
  RTC_LOG(LS_INFO) << "frames_per_buffer: " << frames_per_buffer_;
}

void JNICALL AudioTrackJni::GetPlayoutData(JNIEnv*, jobject, jint length,
                                           jlong native_audio_track) {
  reinterpret_cast<AudioTrackJni*>(static_cast<intptr_t>(native_audio_track))
      ->OnGetPlayoutData(static_cast<size_t>(length));
}

// The length Java passes is ignored; the request size always comes from frames_per_buffer_.
void AudioTrackJni::OnGetPlayoutData(size_t) {
  if (!audio_device_buffer_) {
    RTC_LOG(LS_ERROR) << "AttachAudioBuffer has not been called";
    return;
  }
  int samples = audio_device_buffer_->RequestPlayoutData(frames_per_buffer_);
  // When nothing is produced, nothing is copied and the Java buffer keeps its previous contents.
  if (samples <= 0) {
    RTC_LOG(LS_ERROR) << "AudioDeviceBuffer::RequestPlayoutData failed";
    return;
  }
  audio_device_buffer_->CopyPlayoutData(direct_buffer_address_);
}

}  // namespace vrtc
