/*
 * Builds and runs the checking front over a platform device. CreateForTest refuses
 * kWindowsCoreAudio2 outright, then records the platform, picks a device for the layer (an
 * installed Android factory's, the null device for the platform default or dummy layer, or none)
 * and attaches the module's buffer to it; with no device creation returns null. Init runs the
 * device's Init once and sets initialized_, which every gated method tests through the
 * CHECK_INITIALIZED macros before it touches the device. Start and stop calls bracket the device
 * with the buffer: the buffer starts first and stops last.
 */
#include "modules/audio_device/audio_device_impl.h"

#include <atomic>
#include <utility>

#include "modules/audio_device/audio_device_dummy.h"
#include "modules/audio_device/include/audio_transport.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"

// Not-initialised answers: the device is never reached before Init.
#define CHECK_INITIALIZED() \
  if (!initialized_) return -1
// The bool form, for queries answered by true or false, so before Init "not initialised" reads as
// "no".
#define CHECK_INITIALIZED_BOOL() \
  if (!initialized_) return false

namespace vrtc {

using internal::ForwardQuery;

namespace {
// Null until a library installs a factory; atomic so an install and a load on different threads
// each see a whole pointer.
std::atomic<AudioDeviceModuleImpl::AndroidPlatformFactory> g_android_platform_factory{nullptr};
}  // namespace

// Only creations after this call see the new factory, since it is read in
// CreatePlatformSpecificObjects.
void AudioDeviceModuleImpl::SetAndroidPlatformFactory(AndroidPlatformFactory factory) {
  g_android_platform_factory.store(factory);
}

rtc::scoped_refptr<AudioDeviceModule> AudioDeviceModule::Create(
    AudioLayer layer, TaskQueueFactory* task_queue_factory) {
  RTC_LOG(LS_INFO) << "Create";
  return CreateForTest(layer, task_queue_factory);
}

rtc::scoped_refptr<AudioDeviceModule> AudioDeviceModule::CreateForTest(
    AudioLayer layer, TaskQueueFactory* task_queue_factory) {
  RTC_LOG(LS_INFO) << "CreateForTest";
  // This layer is refused before any module is built, so its error is the first logged and the
  // device code never runs.
  if (layer == kWindowsCoreAudio2) {
    RTC_LOG(LS_ERROR) << "Use the CreateWindowsCoreAudioAudioDeviceModule() factory method "
                         "instead for this option.";
    return nullptr;
  }
  rtc::scoped_refptr<AudioDeviceModuleImpl> module(
      new rtc::RefCountedObject<AudioDeviceModuleImpl>(layer, task_queue_factory));
  module->CheckPlatform();
  // A failed device choice returns null here and the refptr deletes the module; attaching must
  // come after, since AttachAudioBuffer dereferences the device.
  if (module->CreatePlatformSpecificObjects() == -1) return nullptr;
  module->AttachAudioBuffer();
  return module;
}

// Leaves the device null; CreatePlatformSpecificObjects must run before anything reaches it.
AudioDeviceModuleImpl::AudioDeviceModuleImpl(AudioLayer layer,
                                             TaskQueueFactory* task_queue_factory)
    : audio_layer_(layer), audio_device_buffer_(task_queue_factory) {
  RTC_LOG(LS_INFO) << "AudioDeviceModuleImpl";
}

// The device must be non-null, since AttachAudioBuffer dereferences it; audio_layer_ records the
// platform default whatever device is given.
AudioDeviceModuleImpl::AudioDeviceModuleImpl(std::unique_ptr<AudioDeviceGeneric> device,
                                             TaskQueueFactory* task_queue_factory)
    : audio_layer_(kPlatformDefaultAudio),
      audio_device_buffer_(task_queue_factory),
      audio_device_(std::move(device)) {
  RTC_LOG(LS_INFO) << "AudioDeviceModuleImpl";
  CheckPlatform();
  AttachAudioBuffer();
}

AudioDeviceModuleImpl::~AudioDeviceModuleImpl() {
  RTC_LOG(LS_INFO) << "~AudioDeviceModuleImpl";
  // The device goes first, while the audio manager and the buffer it may point to still exist.
  audio_device_.reset();
}

// Sets the Android platform type unconditionally and returns 0.
int32_t AudioDeviceModuleImpl::CheckPlatform() {
  RTC_LOG(LS_INFO) << "CheckPlatform";
  RTC_LOG(LS_INFO) << "current platform is Android";
  platform_type_ = kPlatformAndroid;
  return 0;
}

// Chooses the device from audio_layer_ and returns -1 when none results. From the layer
// constructor with no factory: the platform default gets the null device and 0; kDummyAudio logs
// the unsupported-layer error yet also gets it and 0; the other Android layers, the two AAudio
// layers and every other layer end with no device and -1.
int32_t AudioDeviceModuleImpl::CreatePlatformSpecificObjects() {
  RTC_LOG(LS_INFO) << "CreatePlatformSpecificObjects";
  RTC_LOG(LS_INFO) << "PlatformAudioLayer";
  switch (audio_layer_) {
    case kPlatformDefaultAudio:
    case kAndroidJavaAudio:
    case kAndroidOpenSLESAudio:
    case kAndroidJavaInputAndOpenSLESOutputAudio:
      // Drops any previous device, so a factory that returns none leaves it null.
      audio_device_.reset();
      // With a factory installed its objects win, even for the platform default; the null-device
      // fallback runs only when none is installed.
      if (AndroidPlatformFactory factory = g_android_platform_factory.load()) {
        AndroidPlatformObjects objects = factory(audio_layer_);
        // The manager is kept for the module's life; the destructor resets the device before it
        // goes.
        audio_manager_ = std::move(objects.audio_manager);
        audio_device_ = std::move(objects.device);
      } else if (audio_layer_ == kPlatformDefaultAudio) {
        // A desktop host has no Android devices. The platform default is what
        // a factory asks for when given no module, and without one the voice
        // engine cannot start: the null device stands in, so calls still
        // negotiate and carry audio they neither capture nor play.
        audio_device_.reset(new AudioDeviceDummy());
        RTC_LOG(LS_INFO) << "No platform audio devices installed; Dummy Audio APIs will be utilized.";
      }
      break;
    // No device is made for these two layers, so they reach the null check with whatever device is
    // already present.
    case kAndroidAAudioAudio:
    case kAndroidJavaInputAndAAudioOutputAudio:
      break;
    default:
      RTC_LOG(LS_ERROR) << "The requested audio layer is not supported";
      audio_device_.reset();
      // kDummyAudio takes this branch too, so it logs the unsupported error and then succeeds with
      // the null device.
      if (audio_layer_ == kDummyAudio) {
        audio_device_.reset(new AudioDeviceDummy());
        RTC_LOG(LS_INFO) << "Dummy Audio APIs will be utilized.";
      }
      break;
  }
  // The one failure point for every layer that gets past CreateForTest's early refusal.
  if (!audio_device_) {
    RTC_LOG(LS_ERROR) << "Failed to create the platform specific ADM implementation.";
    return -1;
  }
  return 0;
}

int32_t AudioDeviceModuleImpl::AttachAudioBuffer() {
  RTC_LOG(LS_INFO) << "AttachAudioBuffer";
  audio_device_->AttachAudioBuffer(&audio_device_buffer_);
  return 0;
}

// Not gated by Init. The device fills a local, and *layer changes only when the device does not
// return -1; layer must be non-null.
int32_t AudioDeviceModuleImpl::ActiveAudioLayer(AudioLayer* layer) const {
  RTC_LOG(LS_INFO) << "ActiveAudioLayer";
  AudioLayer active;
  if (audio_device_->ActiveAudioLayer(active) == -1) return -1;
  *layer = active;
  return 0;
}

// Goes to the buffer rather than the device and needs no Init.
int32_t AudioDeviceModuleImpl::RegisterAudioCallback(AudioTransport* transport) {
  RTC_LOG(LS_INFO) << "RegisterAudioCallback";
  return audio_device_buffer_.RegisterAudioCallback(transport);
}

// Not gated by Init; a device that keeps the default body ignores the callback.
void AudioDeviceModuleImpl::RegisterAudioEventCallback(AudioDeviceEventCallback* callback) {
  RTC_LOG(LS_INFO) << "RegisterAudioEventCallback";
  audio_device_->RegisterAudioEventCallback(callback);
}

// Not gated by Init: asks the transport registered through RegisterAudioCallback, and answers -1
// while none is registered.
int32_t AudioDeviceModuleImpl::GetCaptureAverageLevel() {
  AudioTransport* transport = audio_device_buffer_.audio_transport();
  return transport ? transport->GetCaptureAverageLevel() : -1;
}

// Sample rates cannot be set here: both setters answer -1 whatever the rate and whether or not
// Init ran.
int32_t AudioDeviceModuleImpl::SetPlayoutSampleRate(int32_t) { return -1; }
int32_t AudioDeviceModuleImpl::SetRecordingSampleRate(int32_t) { return -1; }

// Runs the device's Init until it succeeds once; a failure leaves initialized_ false, so a later
// call tries again.
int32_t AudioDeviceModuleImpl::Init() {
  RTC_LOG(LS_INFO) << "Init";
  // A repeated call returns 0 without reaching the device.
  if (initialized_) return 0;
  // Crashes rather than returning when there is no device.
  RTC_CHECK(audio_device_) << "audio_device_";
  const AudioDeviceGeneric::InitStatus status = audio_device_->Init();
  // Any of statuses 1 to 3 becomes the same -1; the log does not say which side failed.
  if (status != AudioDeviceGeneric::kOk) {
    RTC_LOG(LS_ERROR) << "Audio device initialization failed.";
    return -1;
  }
  initialized_ = true;
  return 0;
}

// Before Init the macro's -1 is returned as an int16_t; afterwards the device's count passes
// through unchanged.
int16_t AudioDeviceModuleImpl::PlayoutDevices() {
  RTC_LOG(LS_INFO) << "PlayoutDevices";
  CHECK_INITIALIZED();
  const int16_t n = audio_device_->PlayoutDevices();
  RTC_LOG(LS_INFO) << "output: " << n;
  return n;
}

int16_t AudioDeviceModuleImpl::RecordingDevices() {
  RTC_LOG(LS_INFO) << "RecordingDevices";
  CHECK_INITIALIZED();
  const int16_t n = audio_device_->RecordingDevices();
  RTC_LOG(LS_INFO) << "output: " << n;
  return n;
}

int32_t AudioDeviceModuleImpl::PlayoutDeviceName(uint16_t index, char* name, char* guid) {
  RTC_LOG(LS_INFO) << "PlayoutDeviceName(" << index << ", ...)";
  CHECK_INITIALIZED();
  // name is required and guid is optional: a null guid is handed on to the device and only skipped
  // in the log.
  if (name == nullptr) return -1;
  if (audio_device_->PlayoutDeviceName(index, name, guid) == -1) return -1;
  RTC_LOG(LS_INFO) << "output: name = " << name;
  if (guid != nullptr) RTC_LOG(LS_INFO) << "output: guid = " << guid;
  return 0;
}

int32_t AudioDeviceModuleImpl::RecordingDeviceName(uint16_t index, char* name, char* guid) {
  RTC_LOG(LS_INFO) << "RecordingDeviceName(" << index << ", ...)";
  CHECK_INITIALIZED();
  if (name == nullptr) return -1;
  if (audio_device_->RecordingDeviceName(index, name, guid) == -1) return -1;
  RTC_LOG(LS_INFO) << "output: name = " << name;
  if (guid != nullptr) RTC_LOG(LS_INFO) << "output: guid = " << guid;
  return 0;
}

// On -1 the method returns before the output line, so *available is read only after the device
// succeeded.
int32_t AudioDeviceModuleImpl::PlayoutIsAvailable(bool* available) {
  RTC_LOG(LS_INFO) << "PlayoutIsAvailable";
  CHECK_INITIALIZED();
  if (ForwardQuery(available, [&](bool& v) { return audio_device_->PlayoutIsAvailable(v); }) ==
      -1) {
    return -1;
  }
  RTC_LOG(LS_INFO) << "output: " << *available;
  return 0;
}

int32_t AudioDeviceModuleImpl::InitPlayout() {
  RTC_LOG(LS_INFO) << "InitPlayout";
  CHECK_INITIALIZED();
  // Returns 0 when playout already reports initialised, without calling the device again.
  if (PlayoutIsInitialized()) return 0;
  const int32_t result = audio_device_->InitPlayout();
  RTC_LOG(LS_INFO) << "output: " << result;
  return result;
}

int32_t AudioDeviceModuleImpl::RecordingIsAvailable(bool* available) {
  RTC_LOG(LS_INFO) << "RecordingIsAvailable";
  CHECK_INITIALIZED();
  if (ForwardQuery(available, [&](bool& v) { return audio_device_->RecordingIsAvailable(v); }) ==
      -1) {
    return -1;
  }
  RTC_LOG(LS_INFO) << "output: " << *available;
  return 0;
}

int32_t AudioDeviceModuleImpl::InitRecording() {
  RTC_LOG(LS_INFO) << "InitRecording";
  CHECK_INITIALIZED();
  if (RecordingIsInitialized()) return 0;
  const int32_t result = audio_device_->InitRecording();
  RTC_LOG(LS_INFO) << "output: " << result;
  return result;
}

int32_t AudioDeviceModuleImpl::StartPlayout() {
  RTC_LOG(LS_INFO) << "StartPlayout";
  CHECK_INITIALIZED();
  // While Playing() reports true, a second start returns 0 and touches neither the buffer nor the
  // device.
  if (Playing()) return 0;
  // The buffer is started before the device, so it is already playing when the device starts using
  // it.
  audio_device_buffer_.StartPlayout();
  const int32_t result = audio_device_->StartPlayout();
  RTC_LOG(LS_INFO) << "output: " << result;
  return result;
}

// No already-stopped guard: each call reaches the device, then stops the buffer, the reverse of
// the start order, and returns the device's result.
int32_t AudioDeviceModuleImpl::StopPlayout() {
  RTC_LOG(LS_INFO) << "StopPlayout";
  CHECK_INITIALIZED();
  const int32_t result = audio_device_->StopPlayout();
  audio_device_buffer_.StopPlayout();
  RTC_LOG(LS_INFO) << "output: " << result;
  return result;
}

int32_t AudioDeviceModuleImpl::StartRecording() {
  RTC_LOG(LS_INFO) << "StartRecording";
  CHECK_INITIALIZED();
  // Same guard and buffer-first order as StartPlayout, for the recording side.
  if (Recording()) return 0;
  audio_device_buffer_.StartRecording();
  const int32_t result = audio_device_->StartRecording();
  RTC_LOG(LS_INFO) << "output: " << result;
  return result;
}

int32_t AudioDeviceModuleImpl::StopRecording() {
  RTC_LOG(LS_INFO) << "StopRecording";
  CHECK_INITIALIZED();
  const int32_t result = audio_device_->StopRecording();
  audio_device_buffer_.StopRecording();
  RTC_LOG(LS_INFO) << "output: " << result;
  return result;
}

bool AudioDeviceModuleImpl::Recording() const {
  RTC_LOG(LS_INFO) << "Recording";
  CHECK_INITIALIZED_BOOL();
  return audio_device_->Recording();
}

bool AudioDeviceModuleImpl::SpeakerIsInitialized() const {
  RTC_LOG(LS_INFO) << "SpeakerIsInitialized";
  CHECK_INITIALIZED_BOOL();
  const bool is_initialized = audio_device_->SpeakerIsInitialized();
  RTC_LOG(LS_INFO) << "output: " << is_initialized;
  return is_initialized;
}

bool AudioDeviceModuleImpl::MicrophoneIsInitialized() const {
  RTC_LOG(LS_INFO) << "MicrophoneIsInitialized";
  CHECK_INITIALIZED_BOOL();
  const bool is_initialized = audio_device_->MicrophoneIsInitialized();
  RTC_LOG(LS_INFO) << "output: " << is_initialized;
  return is_initialized;
}

// The plain queries: name, check, forward, "output: " line.
#define FORWARD_QUERY_LOGGED(Name, Type, out)                                   \
  RTC_LOG(LS_INFO) << #Name;                                                    \
  CHECK_INITIALIZED();                                                          \
  if (ForwardQuery(out, [&](Type& v) { return audio_device_->Name(v); }) == -1) \
    return -1;                                                                  \
  RTC_LOG(LS_INFO) << "output: " << *out;                                       \
  return 0

// The same steps with no log lines; it returns ForwardQuery's result itself rather than 0.
#define FORWARD_QUERY_SILENT(Name, Type, out) \
  CHECK_INITIALIZED();                        \
  return ForwardQuery(out, [&](Type& v) { return audio_device_->Name(v); })

int32_t AudioDeviceModuleImpl::SpeakerVolumeIsAvailable(bool* available) {
  FORWARD_QUERY_LOGGED(SpeakerVolumeIsAvailable, bool, available);
}

int32_t AudioDeviceModuleImpl::SpeakerVolume(uint32_t* volume) const {
  FORWARD_QUERY_LOGGED(SpeakerVolume, uint32_t, volume);
}

int32_t AudioDeviceModuleImpl::MicrophoneVolumeIsAvailable(bool* available) {
  FORWARD_QUERY_LOGGED(MicrophoneVolumeIsAvailable, bool, available);
}

int32_t AudioDeviceModuleImpl::MicrophoneVolume(uint32_t* volume) const {
  FORWARD_QUERY_LOGGED(MicrophoneVolume, uint32_t, volume);
}

int32_t AudioDeviceModuleImpl::SpeakerMuteIsAvailable(bool* available) {
  FORWARD_QUERY_LOGGED(SpeakerMuteIsAvailable, bool, available);
}

int32_t AudioDeviceModuleImpl::SpeakerMute(bool* enabled) const {
  FORWARD_QUERY_LOGGED(SpeakerMute, bool, enabled);
}

int32_t AudioDeviceModuleImpl::MicrophoneMuteIsAvailable(bool* available) {
  FORWARD_QUERY_LOGGED(MicrophoneMuteIsAvailable, bool, available);
}

int32_t AudioDeviceModuleImpl::MicrophoneMute(bool* enabled) const {
  FORWARD_QUERY_LOGGED(MicrophoneMute, bool, enabled);
}

int32_t AudioDeviceModuleImpl::StereoPlayoutIsAvailable(bool* available) const {
  FORWARD_QUERY_LOGGED(StereoPlayoutIsAvailable, bool, available);
}

int32_t AudioDeviceModuleImpl::StereoPlayout(bool* enabled) const {
  FORWARD_QUERY_LOGGED(StereoPlayout, bool, enabled);
}

int32_t AudioDeviceModuleImpl::StereoRecordingIsAvailable(bool* available) const {
  FORWARD_QUERY_LOGGED(StereoRecordingIsAvailable, bool, available);
}

// Only -1 from the device counts as failure: a device result of 3 succeeds and sets two recording
// channels.
int32_t AudioDeviceModuleImpl::SetStereoRecording(bool enable) {
  RTC_LOG(LS_INFO) << "SetStereoRecording(" << enable << ")";
  CHECK_INITIALIZED();
  // Stereo can change only before recording is initialised; after that the request is refused
  // without reaching the device's setter.
  if (audio_device_->RecordingIsInitialized()) {
    RTC_LOG(LS_ERROR) << "unable to set stereo mode after recording is initialized";
    return -1;
  }
  if (audio_device_->SetStereoRecording(enable) == -1) {
    // A failed switch back to mono is not logged; only a failed enable warns.
    if (enable) RTC_LOG(LS_WARNING) << "failed to enable stereo recording";
    return -1;
  }
  // Keeps the buffer's channel count in step with the device: true gives 2, false gives 1.
  audio_device_buffer_.SetRecordingChannels(enable ? 2 : 1);
  return 0;
}

int32_t AudioDeviceModuleImpl::StereoRecording(bool* enabled) const {
  FORWARD_QUERY_LOGGED(StereoRecording, bool, enabled);
}

// A device keeping the default body answers false here, and before Init the answer is false too.
bool AudioDeviceModuleImpl::BuiltInAECIsAvailable() const {
  RTC_LOG(LS_INFO) << "BuiltInAECIsAvailable";
  CHECK_INITIALIZED_BOOL();
  const bool available = audio_device_->BuiltInAECIsAvailable();
  RTC_LOG(LS_INFO) << "output: " << available;
  return available;
}

bool AudioDeviceModuleImpl::BuiltInAGCIsAvailable() const {
  RTC_LOG(LS_INFO) << "BuiltInAGCIsAvailable";
  CHECK_INITIALIZED_BOOL();
  const bool available = audio_device_->BuiltInAGCIsAvailable();
  RTC_LOG(LS_INFO) << "output: " << available;
  return available;
}

bool AudioDeviceModuleImpl::BuiltInNSIsAvailable() const {
  RTC_LOG(LS_INFO) << "BuiltInNSIsAvailable";
  CHECK_INITIALIZED_BOOL();
  const bool available = audio_device_->BuiltInNSIsAvailable();
  RTC_LOG(LS_INFO) << "output: " << available;
  return available;
}

// -1 comes back both before Init and from a device that keeps the default body, whatever enable
// is.
int32_t AudioDeviceModuleImpl::EnableBuiltInAEC(bool enable) {
  RTC_LOG(LS_INFO) << "EnableBuiltInAEC(" << enable << ")";
  CHECK_INITIALIZED();
  const int32_t result = audio_device_->EnableBuiltInAEC(enable);
  RTC_LOG(LS_INFO) << "output: " << result;
  return result;
}

int32_t AudioDeviceModuleImpl::EnableBuiltInAGC(bool enable) {
  RTC_LOG(LS_INFO) << "EnableBuiltInAGC(" << enable << ")";
  CHECK_INITIALIZED();
  const int32_t result = audio_device_->EnableBuiltInAGC(enable);
  RTC_LOG(LS_INFO) << "output: " << result;
  return result;
}

int32_t AudioDeviceModuleImpl::EnableBuiltInNS(bool enable) {
  RTC_LOG(LS_INFO) << "EnableBuiltInNS(" << enable << ")";
  CHECK_INITIALIZED();
  const int32_t result = audio_device_->EnableBuiltInNS(enable);
  RTC_LOG(LS_INFO) << "output: " << result;
  return result;
}

// Logs at LS_SENSITIVE like the default body; -1 means either not initialised or no count on this
// device.
int32_t AudioDeviceModuleImpl::GetPlayoutUnderrunCount() const {
  RTC_LOG(LS_SENSITIVE) << "GetPlayoutUnderrunCount";
  CHECK_INITIALIZED();
  const int32_t count = audio_device_->GetPlayoutUnderrunCount();
  RTC_LOG(LS_SENSITIVE) << "output: " << count;
  return count;
}

}  // namespace vrtc
