/*
 * Wraps a CustomAudioDevice in a reference-counted module that owns the device, an
 * AudioDeviceBuffer and the task queue factory the buffer needs. Init creates the buffer, attaches
 * it to the device and marks the module initialized; before that most queries and controls return
 * -1 or false through the CHECK_INITIALIZED macros. Most methods log their call, check
 * initialization, forward to the device and log its answer. PushExternalAudioData and
 * CleanRecordingBuffer are the application's ways to feed and flush capture audio, and
 * CreateCustomAudioDeviceModule sets channels, rates and the observer on a fresh module ahead of
 * Init.
 */
#include "modules/audio_device/custom/custom_audio_device_module.h"

#include "api/task_queue/default_task_queue_factory.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"

// Early return for int32_t and int16_t methods called before Init.
#define CHECK_INITIALIZED() \
  if (!initialized_) return -1
// The same check for methods that return bool.
#define CHECK_INITIALIZED_BOOL() \
  if (!initialized_) return false

namespace vrtc {
namespace ios_adm {

using internal::ForwardQuery;

// Any channel count other than 1 selects stereo, so 6 becomes 2. Rates are set before any buffer
// exists and are only stored; Init's AttachAudioBuffer later passes them to the new buffer.
rtc::scoped_refptr<CustomAudioDeviceModule> CreateCustomAudioDeviceModule(
    int recording_rate, int recording_channels, int playout_rate, int playout_channels,
    RemoteAudioDataObserver* observer, const rtc::MonotonicClock* clock) {
  rtc::scoped_refptr<CustomAudioDeviceModule> module(
      new rtc::RefCountedObject<CustomAudioDeviceModule>(clock));
  module->device()->SetStereoPlayout(playout_channels != 1);
  module->device()->SetStereoRecording(recording_channels != 1);
  module->SetPlayoutSampleRate(playout_rate);
  module->SetRecordingSampleRate(recording_rate);
  module->SetRemoteAudioDataObserver(observer);
  return module;
}

// The device gets the same clock as the buffer made in Init, so pacing and buffer timing share one
// time source.
CustomAudioDeviceModule::CustomAudioDeviceModule(const rtc::MonotonicClock* clock)
    : task_queue_factory_(CreateDefaultTaskQueueFactory()), clock_(clock) {
  RTC_LOG(LS_INFO) << "CustomAudioDeviceModule() current platform is IOS";
  RTC_LOG(LS_INFO) << "iPhone Audio APIs will be utilized.";
  audio_device_.reset(new CustomAudioDevice(clock));
  RTC_CHECK(audio_device_) << "audio_device_";
}

// The device goes first: its destructor stops both threads, which still call the buffer, before
// the buffer is freed.
CustomAudioDeviceModule::~CustomAudioDeviceModule() {
  RTC_LOG(LS_INFO) << "~CustomAudioDeviceModule";
  audio_device_.reset();
  audio_device_buffer_.reset();
  task_queue_factory_.reset();
}

// Forwards without an initialized check, so the observer can be set at creation time.
void CustomAudioDeviceModule::SetRemoteAudioDataObserver(RemoteAudioDataObserver* observer) {
  audio_device_->SetRemoteAudioDataObserver(observer);
}

// Forwards without an initialized check; the fade happens on the capture thread's next tick.
void CustomAudioDeviceModule::CleanRecordingBuffer(float seconds) {
  audio_device_->RequestRecordingBufferClean(seconds);
}

// Passes a raw pointer while the module keeps ownership; before Init it is null and the device is
// left without a buffer.
int32_t CustomAudioDeviceModule::AttachAudioBuffer() {
  RTC_LOG(LS_INFO) << "AttachAudioBuffer";
  audio_device_->AttachAudioBuffer(audio_device_buffer_.get());
  return 0;
}

// Not gated on Init; the device always answers -1.
int32_t CustomAudioDeviceModule::ActiveAudioLayer(AudioLayer* layer) const {
  RTC_LOG(LS_INFO) << "ActiveAudioLayer";
  return ForwardQuery(layer,
                          [&](AudioLayer& v) { return audio_device_->ActiveAudioLayer(v); });
}

int32_t CustomAudioDeviceModule::RegisterAudioCallback(AudioTransport* transport) {
  RTC_LOG(LS_INFO) << "RegisterAudioCallback";
  // No buffer exists before the first Init.
  if (!audio_device_buffer_) return -1;
  return audio_device_buffer_->RegisterAudioCallback(transport);
}

// The rate setters skip the initialized check, which lets CreateCustomAudioDeviceModule call them
// before Init.
int32_t CustomAudioDeviceModule::SetPlayoutSampleRate(int32_t sample_rate_hz) {
  return audio_device_->SetPlayoutSampleRate(sample_rate_hz);
}

int32_t CustomAudioDeviceModule::SetRecordingSampleRate(int32_t sample_rate_hz) {
  return audio_device_->SetRecordingSampleRate(sample_rate_hz);
}

// Recording() is false before Init, so pushes are dropped until then; the device drops them too
// once recording stops. size_bytes counts bytes, not samples.
void CustomAudioDeviceModule::PushExternalAudioData(const void* data, size_t size_bytes) {
  if (!Recording()) return;
  audio_device_->PushExternalAudioData(static_cast<const int16_t*>(data), size_bytes);
}

// A second call after success returns 0 at once.
int32_t CustomAudioDeviceModule::Init() {
  RTC_LOG(LS_INFO) << "Init";
  if (initialized_) return 0;
  // The device threads call the attached buffer outside the device lock:
  // while a direction runs the buffer in use stays.
  if (!audio_device_buffer_ || (!audio_device_->Playing() && !audio_device_->Recording())) {
    // A new buffer does not carry the transport registered on the old one, so
    // RegisterAudioCallback has to follow the Init that created the buffer.
    audio_device_buffer_.reset(new AudioDeviceBuffer(task_queue_factory_.get(), clock_));
  }
  // Always reattaches, so the device re-sends its current rates and channel counts to the buffer.
  AttachAudioBuffer();
  const AudioDeviceGeneric::InitStatus status = audio_device_->Init();
  if (status != AudioDeviceGeneric::kOk) {
    RTC_LOG(LS_ERROR) << "Init Audio device initialization failed.";
    return -1;
  }
  initialized_ = true;
  return 0;
}

// The device always reports one.
int16_t CustomAudioDeviceModule::PlayoutDevices() {
  RTC_LOG(LS_INFO) << "PlayoutDevices";
  CHECK_INITIALIZED();
  const int16_t n = audio_device_->PlayoutDevices();
  RTC_LOG(LS_INFO) << "PlayoutDevices output: " << n;
  return n;
}

int16_t CustomAudioDeviceModule::RecordingDevices() {
  RTC_LOG(LS_INFO) << "RecordingDevices";
  CHECK_INITIALIZED();
  const int16_t n = audio_device_->RecordingDevices();
  RTC_LOG(LS_INFO) << "output: RecordingDevices" << n;
  return n;
}

// name must be non-null; guid may be null, and then only the name is filled and logged.
int32_t CustomAudioDeviceModule::PlayoutDeviceName(uint16_t index, char* name, char* guid) {
  RTC_LOG(LS_INFO) << "PlayoutDeviceName(" << index << ", ...)";
  CHECK_INITIALIZED();
  if (name == nullptr) return -1;
  if (audio_device_->PlayoutDeviceName(index, name, guid) == -1) return -1;
  RTC_LOG(LS_INFO) << "PlayoutDeviceName output: name = " << name;
  if (guid != nullptr) RTC_LOG(LS_INFO) << "PlayoutDeviceName output: guid = " << guid;
  return 0;
}

// Same rules as PlayoutDeviceName; the device gives the same name and GUID.
int32_t CustomAudioDeviceModule::RecordingDeviceName(uint16_t index, char* name, char* guid) {
  RTC_LOG(LS_INFO) << "RecordingDeviceName(" << index << ", ...)";
  CHECK_INITIALIZED();
  if (name == nullptr) return -1;
  if (audio_device_->RecordingDeviceName(index, name, guid) == -1) return -1;
  RTC_LOG(LS_INFO) << "RecordingDeviceName output: name = " << name;
  if (guid != nullptr) RTC_LOG(LS_INFO) << "RecordingDeviceName output: guid = " << guid;
  return 0;
}

// Name, check, forward, and a result line: `prefix` followed by the value.
#define QUERY_WITH_RESULT_LOG(Name, Type, out, prefix)                                   \
  RTC_LOG(LS_INFO) << #Name;                                                             \
  CHECK_INITIALIZED();                                                                   \
  if (ForwardQuery(out, [&](Type& v) { return audio_device_->Name(v); }) == -1)      \
    return -1;                                                                           \
  RTC_LOG(LS_INFO) << prefix << *out;                                                    \
  return 0

// Same forwarding without logging; the result of ForwardQuery is returned as is.
#define QUERY_SILENT(Name, Type, out) \
  CHECK_INITIALIZED();                \
  return ForwardQuery(out, [&](Type& v) { return audio_device_->Name(v); })

// The device reports playout unavailable with -1, so this returns -1 and logs no result.
int32_t CustomAudioDeviceModule::PlayoutIsAvailable(bool* available) {
  QUERY_WITH_RESULT_LOG(PlayoutIsAvailable, bool, available, "PlayoutIsAvailable output: ");
}

// Skips the device when playout is already initialized; the device itself refuses while playing.
int32_t CustomAudioDeviceModule::InitPlayout() {
  RTC_LOG(LS_INFO) << "InitPlayout";
  CHECK_INITIALIZED();
  if (PlayoutIsInitialized()) return 0;
  const int32_t result = audio_device_->InitPlayout();
  RTC_LOG(LS_INFO) << "output: InitPlayout" << result;
  return result;
}

int32_t CustomAudioDeviceModule::RecordingIsAvailable(bool* available) {
  QUERY_WITH_RESULT_LOG(RecordingIsAvailable, bool, available, "RecordingIsAvailable output: ");
}

// Skips the device when recording is already initialized.
int32_t CustomAudioDeviceModule::InitRecording() {
  RTC_LOG(LS_INFO) << "InitRecording";
  CHECK_INITIALIZED();
  if (RecordingIsInitialized()) return 0;
  const int32_t result = audio_device_->InitRecording();
  RTC_LOG(LS_INFO) << "output: InitRecording" << result;
  return result;
}

// Already playing returns 0; the log shows 1 on success and 0 on failure.
int32_t CustomAudioDeviceModule::StartPlayout() {
  RTC_LOG(LS_INFO) << "StartPlayout";
  CHECK_INITIALIZED();
  if (Playing()) return 0;
  const int32_t result = audio_device_->StartPlayout();
  RTC_LOG(LS_INFO) << "output: VRTC.Audio.StartPlayoutSuccess" << (result == 0);
  return result;
}

// Forwards even when not playing; the device then only clears its frame.
int32_t CustomAudioDeviceModule::StopPlayout() {
  RTC_LOG(LS_INFO) << "StopPlayout";
  CHECK_INITIALIZED();
  const int32_t result = audio_device_->StopPlayout();
  RTC_LOG(LS_INFO) << "output: VRTC.Audio.StopPlayoutSuccess :" << (result == 0);
  return result;
}

// Already recording returns 0 without calling the device.
int32_t CustomAudioDeviceModule::StartRecording() {
  RTC_LOG(LS_INFO) << "StartRecording";
  CHECK_INITIALIZED();
  if (Recording()) return 0;
  const int32_t result = audio_device_->StartRecording();
  RTC_LOG(LS_INFO) << "output: VRTC.Audio.StartRecordingSuccess :" << (result == 0);
  return result;
}

// The device also empties its store, discarding audio not yet delivered.
int32_t CustomAudioDeviceModule::StopRecording() {
  RTC_LOG(LS_INFO) << "StopRecording";
  CHECK_INITIALIZED();
  const int32_t result = audio_device_->StopRecording();
  RTC_LOG(LS_INFO) << "output: VRTC.Audio.StopRecordingSuccess :" << (result == 0);
  return result;
}

// False before Init, which also gates PushExternalAudioData.
bool CustomAudioDeviceModule::Recording() const {
  CHECK_INITIALIZED_BOOL();
  return audio_device_->Recording();
}

bool CustomAudioDeviceModule::SpeakerIsInitialized() const {
  RTC_LOG(LS_INFO) << "SpeakerIsInitialized";
  CHECK_INITIALIZED_BOOL();
  const bool result = audio_device_->SpeakerIsInitialized();
  RTC_LOG(LS_INFO) << "SpeakerIsInitialized output: " << result;
  return result;
}

bool CustomAudioDeviceModule::MicrophoneIsInitialized() const {
  RTC_LOG(LS_INFO) << "MicrophoneIsInitialized";
  CHECK_INITIALIZED_BOOL();
  const bool result = audio_device_->MicrophoneIsInitialized();
  RTC_LOG(LS_INFO) << "MicrophoneIsInitialized output: " << result;
  return result;
}

// The volume and mute queries all reach device methods that return -1, so they fail after Init as
// well and log no result.
int32_t CustomAudioDeviceModule::SpeakerVolumeIsAvailable(bool* available) {
  QUERY_WITH_RESULT_LOG(SpeakerVolumeIsAvailable, bool, available,
                        "SpeakerVolumeIsAvailable output: ");
}

int32_t CustomAudioDeviceModule::SpeakerVolume(uint32_t* volume) const {
  QUERY_WITH_RESULT_LOG(SpeakerVolume, uint32_t, volume, "SpeakerVolume output: ");
}

int32_t CustomAudioDeviceModule::MicrophoneVolumeIsAvailable(bool* available) {
  QUERY_WITH_RESULT_LOG(MicrophoneVolumeIsAvailable, bool, available,
                        "MicrophoneVolumeIsAvailable output: ");
}

int32_t CustomAudioDeviceModule::MicrophoneVolume(uint32_t* volume) const {
  QUERY_WITH_RESULT_LOG(MicrophoneVolume, uint32_t, volume, "MicrophoneVolume output: ");
}

int32_t CustomAudioDeviceModule::SpeakerMuteIsAvailable(bool* available) {
  QUERY_WITH_RESULT_LOG(SpeakerMuteIsAvailable, bool, available,
                        "SpeakerMuteIsAvailable output: ");
}

int32_t CustomAudioDeviceModule::SpeakerMute(bool* enabled) const {
  QUERY_WITH_RESULT_LOG(SpeakerMute, bool, enabled, "SpeakerMute output: ");
}

int32_t CustomAudioDeviceModule::MicrophoneMuteIsAvailable(bool* available) {
  QUERY_WITH_RESULT_LOG(MicrophoneMuteIsAvailable, bool, available,
                        "MicrophoneMuteIsAvailable output: ");
}

int32_t CustomAudioDeviceModule::MicrophoneMute(bool* enabled) const {
  QUERY_WITH_RESULT_LOG(MicrophoneMute, bool, enabled, "MicrophoneMute output: ");
}

int32_t CustomAudioDeviceModule::StereoPlayoutIsAvailable(bool* available) const {
  QUERY_WITH_RESULT_LOG(StereoPlayoutIsAvailable, bool, available,
                        "StereoPlayoutIsAvailable output: ");
}

// Reports whether the device is set to two playout channels; succeeds once initialized.
int32_t CustomAudioDeviceModule::StereoPlayout(bool* enabled) const {
  QUERY_WITH_RESULT_LOG(StereoPlayout, bool, enabled, "StereoPlayout output: ");
}

int32_t CustomAudioDeviceModule::StereoRecordingIsAvailable(bool* available) const {
  QUERY_WITH_RESULT_LOG(StereoRecordingIsAvailable, bool, available,
                        "StereoRecordingIsAvailable output: ");
}

// Always returns 0 after Init; the device reads the new count on its next push and tick, and
// resizes its frame at the next start.
int32_t CustomAudioDeviceModule::SetStereoRecording(bool enable) {
  RTC_LOG(LS_INFO) << "SetStereoRecording(" << enable << ")";
  CHECK_INITIALIZED();
  audio_device_->SetStereoRecording(enable);
  return 0;
}

int32_t CustomAudioDeviceModule::StereoRecording(bool* enabled) const {
  QUERY_WITH_RESULT_LOG(StereoRecording, bool, enabled, "StereoRecording output: ");
}

// The built-in processing queries and toggles forward to methods the device inherits from
// AudioDeviceGeneric without overriding them.
bool CustomAudioDeviceModule::BuiltInAECIsAvailable() const {
  RTC_LOG(LS_INFO) << "BuiltInAECIsAvailable";
  CHECK_INITIALIZED_BOOL();
  const bool available = audio_device_->BuiltInAECIsAvailable();
  RTC_LOG(LS_INFO) << "output: BuiltInAECIsAvailable" << available;
  return available;
}

bool CustomAudioDeviceModule::BuiltInAGCIsAvailable() const {
  RTC_LOG(LS_INFO) << "BuiltInAGCIsAvailable";
  CHECK_INITIALIZED_BOOL();
  const bool available = audio_device_->BuiltInAGCIsAvailable();
  RTC_LOG(LS_INFO) << "output: BuiltInAGCIsAvailable" << available;
  return available;
}

bool CustomAudioDeviceModule::BuiltInNSIsAvailable() const {
  RTC_LOG(LS_INFO) << "BuiltInNSIsAvailable";
  CHECK_INITIALIZED_BOOL();
  const bool available = audio_device_->BuiltInNSIsAvailable();
  RTC_LOG(LS_INFO) << "output: BuiltInNSIsAvailable" << available;
  return available;
}

int32_t CustomAudioDeviceModule::EnableBuiltInAEC(bool enable) {
  RTC_LOG(LS_INFO) << "EnableBuiltInAEC(" << enable << ")";
  CHECK_INITIALIZED();
  const int32_t result = audio_device_->EnableBuiltInAEC(enable);
  RTC_LOG(LS_INFO) << "output: EnableBuiltInAEC" << result;
  return result;
}

int32_t CustomAudioDeviceModule::EnableBuiltInAGC(bool enable) {
  RTC_LOG(LS_INFO) << "EnableBuiltInAGC(" << enable << ")";
  CHECK_INITIALIZED();
  const int32_t result = audio_device_->EnableBuiltInAGC(enable);
  RTC_LOG(LS_INFO) << "output: EnableBuiltInAGC" << result;
  return result;
}

int32_t CustomAudioDeviceModule::EnableBuiltInNS(bool enable) {
  RTC_LOG(LS_INFO) << "EnableBuiltInNS(" << enable << ")";
  CHECK_INITIALIZED();
  const int32_t result = audio_device_->EnableBuiltInNS(enable);
  RTC_LOG(LS_INFO) << "output: EnableBuiltInNS" << result;
  return result;
}

// Logs at LS_SENSITIVE rather than LS_INFO, unlike the other methods.
int32_t CustomAudioDeviceModule::GetPlayoutUnderrunCount() const {
  RTC_LOG(LS_SENSITIVE) << "GetPlayoutUnderrunCount";
  CHECK_INITIALIZED();
  const int32_t count = audio_device_->GetPlayoutUnderrunCount();
  RTC_LOG(LS_SENSITIVE) << "output: GetPlayoutUnderrunCount" << count;
  return count;
}

}  // namespace ios_adm
}  // namespace vrtc
