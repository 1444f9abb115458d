/*
 * Implements a device that has no hardware behind it. Init reports kOk and Initialized is true,
 * while every state query answers false. Both stops and Terminate return 0, and every other query,
 * selection or start returns -1 without writing its output arguments. AttachAudioBuffer keeps
 * nothing, so no frame ever reaches an AudioDeviceBuffer, and the object holds no state that calls
 * could change.
 */
#include "modules/audio_device/audio_device_dummy.h"

namespace vrtc {

// `layer` is left unwritten, so a caller must check for -1 before reading it.
int32_t AudioDeviceDummy::ActiveAudioLayer(AudioLayer& /*layer*/) const { return -1; }
// Init and Terminate succeed, so an owner can bring the module up and down around this device.
AudioDeviceGeneric::InitStatus AudioDeviceDummy::Init() { return kOk; }
int32_t AudioDeviceDummy::Terminate() { return 0; }
bool AudioDeviceDummy::Initialized() const { return true; }
// The device counts are -1, an error, not 0.
int16_t AudioDeviceDummy::PlayoutDevices() { return -1; }
int16_t AudioDeviceDummy::RecordingDevices() { return -1; }
// The name and guid buffers are left as the caller passed them.
int32_t AudioDeviceDummy::PlayoutDeviceName(uint16_t, char*, char*) { return -1; }
int32_t AudioDeviceDummy::RecordingDeviceName(uint16_t, char*, char*) { return -1; }
int32_t AudioDeviceDummy::SetPlayoutDevice(uint16_t) { return -1; }
int32_t AudioDeviceDummy::SetPlayoutDevice(WindowsDeviceType) { return -1; }
int32_t AudioDeviceDummy::SetRecordingDevice(uint16_t) { return -1; }
int32_t AudioDeviceDummy::SetRecordingDevice(WindowsDeviceType) { return -1; }
// `available` is not set, so only the -1 result is meaningful.
int32_t AudioDeviceDummy::PlayoutIsAvailable(bool&) { return -1; }
int32_t AudioDeviceDummy::InitPlayout() { return -1; }
bool AudioDeviceDummy::PlayoutIsInitialized() const { return false; }
int32_t AudioDeviceDummy::RecordingIsAvailable(bool&) { return -1; }
int32_t AudioDeviceDummy::InitRecording() { return -1; }
bool AudioDeviceDummy::RecordingIsInitialized() const { return false; }
int32_t AudioDeviceDummy::StartPlayout() { return -1; }
// Stops return 0 even though no start ever succeeded, so teardown that checks results still
// passes.
int32_t AudioDeviceDummy::StopPlayout() { return 0; }
// Always false, matching the StartPlayout that always fails.
bool AudioDeviceDummy::Playing() const { return false; }
int32_t AudioDeviceDummy::StartRecording() { return -1; }
int32_t AudioDeviceDummy::StopRecording() { return 0; }
bool AudioDeviceDummy::Recording() const { return false; }
int32_t AudioDeviceDummy::InitSpeaker() { return -1; }
bool AudioDeviceDummy::SpeakerIsInitialized() const { return false; }
int32_t AudioDeviceDummy::InitMicrophone() { return -1; }
bool AudioDeviceDummy::MicrophoneIsInitialized() const { return false; }
int32_t AudioDeviceDummy::SpeakerVolumeIsAvailable(bool&) { return -1; }
int32_t AudioDeviceDummy::SetSpeakerVolume(uint32_t) { return -1; }
int32_t AudioDeviceDummy::SpeakerVolume(uint32_t&) const { return -1; }
int32_t AudioDeviceDummy::MaxSpeakerVolume(uint32_t&) const { return -1; }
int32_t AudioDeviceDummy::MinSpeakerVolume(uint32_t&) const { return -1; }
int32_t AudioDeviceDummy::MicrophoneVolumeIsAvailable(bool&) { return -1; }
int32_t AudioDeviceDummy::SetMicrophoneVolume(uint32_t) { return -1; }
int32_t AudioDeviceDummy::MicrophoneVolume(uint32_t&) const { return -1; }
int32_t AudioDeviceDummy::MaxMicrophoneVolume(uint32_t&) const { return -1; }
int32_t AudioDeviceDummy::MinMicrophoneVolume(uint32_t&) const { return -1; }
int32_t AudioDeviceDummy::SpeakerMuteIsAvailable(bool&) { return -1; }
int32_t AudioDeviceDummy::SetSpeakerMute(bool) { return -1; }
int32_t AudioDeviceDummy::SpeakerMute(bool&) const { return -1; }
int32_t AudioDeviceDummy::MicrophoneMuteIsAvailable(bool&) { return -1; }
int32_t AudioDeviceDummy::SetMicrophoneMute(bool) { return -1; }
int32_t AudioDeviceDummy::MicrophoneMute(bool&) const { return -1; }
int32_t AudioDeviceDummy::StereoPlayoutIsAvailable(bool&) { return -1; }
int32_t AudioDeviceDummy::SetStereoPlayout(bool) { return -1; }
int32_t AudioDeviceDummy::StereoPlayout(bool&) const { return -1; }
int32_t AudioDeviceDummy::StereoRecordingIsAvailable(bool&) { return -1; }
int32_t AudioDeviceDummy::SetStereoRecording(bool) { return -1; }
int32_t AudioDeviceDummy::StereoRecording(bool&) const { return -1; }
// `delay_ms` is not written.
int32_t AudioDeviceDummy::PlayoutDelay(uint16_t&) const { return -1; }
// The buffer pointer is dropped. No callback into it is ever made.
void AudioDeviceDummy::AttachAudioBuffer(AudioDeviceBuffer*) {}

}  // namespace vrtc
