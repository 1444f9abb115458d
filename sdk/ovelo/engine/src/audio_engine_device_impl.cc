/*
 * Each facade call takes device_mutex_ for its whole run and forwards to module_, answering -1
 * when the constructor got a null factory and so made no module. Volume calls first ask the module
 * whether that volume is available and answer -2 when it is not. The share switch and the
 * transport pointer have their own locks, so PushShareAudioData never waits on device_mutex_.
 * Where two locks are held, device_mutex_ is always taken first.
 */
#include "engine/src/audio_engine_device_impl.h"

#include <utility>

#include "rtc_base/logging.h"

namespace OveloEngine {
namespace {

void LogMissingModule(const char* operation) {
  RTC_LOG(LS_ERROR) << "[ovelo] " << operation << " audio_device_ is null!";
}

}  // namespace

OveloEngineDeviceImpl::OveloEngineDeviceImpl(
    std::unique_ptr<PlatformAudioDeviceFactory> platform_factory, void* application_context) {
  // With a null factory module_ stays empty, and every later call takes its no-module branch.
  if (!platform_factory) return;
  module_ = std::make_unique<OveloAudioDeviceImpl>(std::move(platform_factory));
  // The result of Init is not checked here.
  module_->Init(application_context);
}

// The module stops playout and recording and terminates on its own thread.
OveloEngineDeviceImpl::~OveloEngineDeviceImpl() = default;

// Both reserved values are only stored; nothing in this file reads them back.
void OveloEngineDeviceImpl::SetReservedValue1(int value) {
  vrtc::ovelo::MutexLock lock(&device_mutex_);
  reserved_value1_ = value;
}

void OveloEngineDeviceImpl::SetReservedValue2(int value) {
  vrtc::ovelo::MutexLock lock(&device_mutex_);
  reserved_value2_ = value;
}

int OveloEngineDeviceImpl::RecordingDevices() {
  vrtc::ovelo::MutexLock lock(&device_mutex_);
  return module_ ? module_->RecordingDevices() : -1;
}

int OveloEngineDeviceImpl::PlayoutDevices() {
  vrtc::ovelo::MutexLock lock(&device_mutex_);
  return module_ ? module_->PlayoutDevices() : -1;
}

// The module is never queried: -2 with a module, -1 without one.
int OveloEngineDeviceImpl::PlayoutDefaultDeviceName() {
  vrtc::ovelo::MutexLock lock(&device_mutex_);
  return module_ ? -2 : -1;
}

int OveloEngineDeviceImpl::RecordingDefaultDeviceName() {
  vrtc::ovelo::MutexLock lock(&device_mutex_);
  return module_ ? -2 : -1;
}

// The index is passed through unchanged, and the module fills the two 128-char buffers.
int OveloEngineDeviceImpl::PlayoutDeviceName(uint16_t index, char name[128], char guid[128]) {
  vrtc::ovelo::MutexLock lock(&device_mutex_);
  return module_ ? module_->PlayoutDeviceName(index, name, guid) : -1;
}

int OveloEngineDeviceImpl::RecordingDeviceName(uint16_t index, char name[128], char guid[128]) {
  vrtc::ovelo::MutexLock lock(&device_mutex_);
  return module_ ? module_->RecordingDeviceName(index, name, guid) : -1;
}

int OveloEngineDeviceImpl::SetRecordDeviceVolume(uint32_t volume) {
  vrtc::ovelo::MutexLock lock(&device_mutex_);
  if (!module_) return -1;
  bool available = false;
  // The query's own result is ignored. If the query fails, available stays false and the call
  // returns -2.
  module_->MicrophoneVolumeIsAvailable(&available);
  return available ? module_->SetMicrophoneVolume(volume) : -2;
}

int OveloEngineDeviceImpl::GetRecordDeviceVolume(uint32_t* volume) {
  vrtc::ovelo::MutexLock lock(&device_mutex_);
  // A null out pointer gives -1, the same as a missing module.
  if (!module_ || !volume) return -1;
  bool available = false;
  module_->MicrophoneVolumeIsAvailable(&available);
  return available ? module_->MicrophoneVolume(volume) : -2;
}

int OveloEngineDeviceImpl::SetPlayoutDeviceVolume(uint32_t volume) {
  vrtc::ovelo::MutexLock lock(&device_mutex_);
  if (!module_) return -1;
  bool available = false;
  module_->SpeakerVolumeIsAvailable(&available);
  return available ? module_->SetSpeakerVolume(volume) : -2;
}

int OveloEngineDeviceImpl::GetPlayoutDeviceVolume(uint32_t* volume) {
  vrtc::ovelo::MutexLock lock(&device_mutex_);
  if (!module_ || !volume) return -1;
  bool available = false;
  module_->SpeakerVolumeIsAvailable(&available);
  return available ? module_->SpeakerVolume(volume) : -2;
}

int OveloEngineDeviceImpl::PushShareAudioData(const void* data, int samples_per_channel,
                                              int bytes_per_frame, int channels,
                                              int sample_rate_hz) {
  {
    // The sharing check and the transport call use separate locks taken one after the other. A
    // StopShareAudio that lands between them does not stop the frame already past the check.
    vrtc::ovelo::MutexLock lock(&sharing_mutex_);
    if (!sharing_) return -1;
  }
  vrtc::ovelo::MutexLock lock(&transport_mutex_);
  if (transport_) {
    // The trailing 0 is a fixed last argument. The call returns 0 even when no transport is set.
    transport_->ShareDataIsAvailable(data, samples_per_channel, bytes_per_frame, channels,
                                     sample_rate_hz, 0);
  }
  return 0;
}

int OveloEngineDeviceImpl::StartRecording() {
  vrtc::ovelo::MutexLock lock(&device_mutex_);
  if (!module_) {
    LogMissingModule("StartRecording");
    return -1;
  }
  // A failure at either init step returns -2 without calling the module's StartRecording.
  // Otherwise the module's own result is returned.
  if (module_->InitMicrophone() != 0) {
    RTC_LOG(LS_ERROR) << "[ovelo] " << "StartRecording" << " InitMicrophone is FAIL!";
    return -2;
  }
  if (module_->InitRecording() != 0) {
    RTC_LOG(LS_ERROR) << "[ovelo] " << "StartRecording" << " InitRecording is FAIL!";
    return -2;
  }
  return module_->StartRecording();
}

int OveloEngineDeviceImpl::StopRecording() {
  vrtc::ovelo::MutexLock lock(&device_mutex_);
  if (!module_) {
    LogMissingModule("StopRecording");
    return -1;
  }
  return module_->StopRecording();
}

int OveloEngineDeviceImpl::IsRecording() {
  vrtc::ovelo::MutexLock lock(&device_mutex_);
  // && binds before ?:, so the result is 1 only when a module exists and it reports recording.
  return module_ && module_->Recording() ? 1 : 0;
}

int OveloEngineDeviceImpl::StartPlayout() {
  vrtc::ovelo::MutexLock lock(&device_mutex_);
  if (!module_) {
    LogMissingModule("StartPlayout");
    return -1;
  }
  // The platform may start playout even when these report trouble.
  module_->InitSpeaker();
  module_->InitPlayout();
  return module_->StartPlayout();
}

int OveloEngineDeviceImpl::StopPlayout() {
  vrtc::ovelo::MutexLock lock(&device_mutex_);
  if (!module_) {
    LogMissingModule("StopPlayout");
    return -1;
  }
  return module_->StopPlayout();
}

// Without a device nothing plays.
int OveloEngineDeviceImpl::IsPlaying() {
  vrtc::ovelo::MutexLock lock(&device_mutex_);
  return module_ && module_->Playing() ? 1 : 0;
}

int OveloEngineDeviceImpl::StartShareAudio() {
  vrtc::ovelo::MutexLock lock(&device_mutex_);
  // The sharing flag needs no module, so sharing can be 1 on a facade without a device.
  vrtc::ovelo::MutexLock sharing_lock(&sharing_mutex_);
  sharing_ = true;
  return 0;
}

int OveloEngineDeviceImpl::StopShareAudio() {
  vrtc::ovelo::MutexLock lock(&device_mutex_);
  vrtc::ovelo::MutexLock sharing_lock(&sharing_mutex_);
  sharing_ = false;
  return 0;
}

int OveloEngineDeviceImpl::IsSharing() {
  vrtc::ovelo::MutexLock lock(&device_mutex_);
  vrtc::ovelo::MutexLock sharing_lock(&sharing_mutex_);
  return sharing_ ? 1 : 0;
}

void OveloEngineDeviceImpl::SetTransport(OveloAudioTransport* transport) {
  vrtc::ovelo::MutexLock lock(&device_mutex_);
  {
    // The transport is swapped under its own lock first, so the next PushShareAudioData already
    // uses the new pointer. A null pointer detaches both paths.
    vrtc::ovelo::MutexLock transport_lock(&transport_mutex_);
    transport_ = transport;
  }
  if (module_) module_->RegisterAudioCallback(transport);
}

void OveloEngineDeviceImpl::SetStateObserver(OveloAudioStateObserver* observer) {
  vrtc::ovelo::MutexLock lock(&device_mutex_);
  // Without a module the observer is dropped, not kept for later.
  if (module_) module_->SetAudioStateObserver(observer);
}

}  // namespace OveloEngine
