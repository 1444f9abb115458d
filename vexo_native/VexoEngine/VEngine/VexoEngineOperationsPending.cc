// The engine's application operations that are not built yet: each logs one
// warning and refuses. They are replaced as a whole by the engine
// operations.
#include "rtc_base/logging.h"
#include "vexo_native/VexoEngine/VEngine/VexoEngineImp.h"

namespace VexoEngine {

int32_t VexoEngineImp::setSDKConfig(const char*) {
  RTC_LOG(LS_WARNING) << "VexoEngineImp::setSDKConfig [ENGINE] not available in this build";
  return -1;
}

// The empty string is a literal with static storage, so the returned pointer stays valid and must
// not be freed; a caller printing the version gets an empty field rather than a null pointer.
const char* VexoEngineImp::getVersion() {
  RTC_LOG(LS_WARNING) << "VexoEngineImp::getVersion [ENGINE] not available in this build";
  return "";
}

// Every error code maps to the same empty description, so callers cannot use this to tell codes
// apart.
const char* VexoEngineImp::getErrorDescription(int32_t) {
  RTC_LOG(LS_WARNING) << "VexoEngineImp::getErrorDescription [ENGINE] not available in this build";
  return "";
}

// -1 tells the caller that no score is available; no device measurement is attempted.
int32_t VexoEngineImp::queryDeviceScore() {
  RTC_LOG(LS_WARNING) << "VexoEngineImp::queryDeviceScore [ENGINE] not available in this build";
  return -1;
}

// The id is not stored anywhere; apart from the warning the call has no effect and gives no return
// value.
void VexoEngineImp::setDeviceId(const char*) {
  RTC_LOG(LS_WARNING) << "VexoEngineImp::setDeviceId [ENGINE] not available in this build";
}

// The flag is ignored, and being void the call cannot report that it did nothing.
void VexoEngineImp::setEnv(bool) {
  RTC_LOG(LS_WARNING) << "VexoEngineImp::setEnv [ENGINE] not available in this build";
}

// Joining is refused before any connection work, so no room state is created and a following
// leaveRoom also has nothing to act on and returns -1.
int32_t VexoEngineImp::joinRoom(const RtcConnection&, const RtcAuthInfo&, const RtcRoomConfigInfo&,
                                const RoomMediaOptions&) {
  RTC_LOG(LS_WARNING) << "VexoEngineImp::joinRoom [ENGINE] not available in this build";
  return -1;
}

int32_t VexoEngineImp::leaveRoom(const RtcConnection&) {
  RTC_LOG(LS_WARNING) << "VexoEngineImp::leaveRoom [ENGINE] not available in this build";
  return -1;
}

// Both room id strings are ignored; connect and disconnect refuse alike, so no cross-room link can
// exist.
int32_t VexoEngineImp::connectOtherRoom(bool, const char*, const char*, const RtcConnection&) {
  RTC_LOG(LS_WARNING) << "VexoEngineImp::connectOtherRoom [ENGINE] not available in this build";
  return -1;
}

int32_t VexoEngineImp::disconnectOtherRoom(const char*, const char*, const RtcConnection&) {
  RTC_LOG(LS_WARNING) << "VexoEngineImp::disconnectOtherRoom [ENGINE] not available in this build";
  return -1;
}

// The caller's UserInfo buffer is not written; check the result for nullptr before reading it.
UserInfo* VexoEngineImp::getUserInfoByUserId(const char*, UserInfo*) {
  RTC_LOG(LS_WARNING) << "VexoEngineImp::getUserInfoByUserId [ENGINE] not available in this build";
  return nullptr;
}

int32_t VexoEngineImp::registerLocalUserInfo(const char*, const char*, const char*) {
  RTC_LOG(LS_WARNING)
      << "VexoEngineImp::registerLocalUserInfo [ENGINE] not available in this build";
  return -1;
}

// The canvas is not kept, so startPreview has no view to render into; it refuses as well.
int32_t VexoEngineImp::setupLocalVideo(const VideoCanvas&) {
  RTC_LOG(LS_WARNING) << "VexoEngineImp::setupLocalVideo [ENGINE] not available in this build";
  return -1;
}

int32_t VexoEngineImp::startPreview(VideoSourceType) {
  RTC_LOG(LS_WARNING) << "VexoEngineImp::startPreview [ENGINE] not available in this build";
  return -1;
}

int32_t VexoEngineImp::stopPreview(VideoSourceType) {
  RTC_LOG(LS_WARNING) << "VexoEngineImp::stopPreview [ENGINE] not available in this build";
  return -1;
}

// Both overloads, with and without a connection, refuse the same way; the same holds for the
// muteLocalVideoStream and setVideoEncoderConfiguration pairs.
int32_t VexoEngineImp::muteLocalAudioStream(bool) {
  RTC_LOG(LS_WARNING) << "VexoEngineImp::muteLocalAudioStream [ENGINE] not available in this build";
  return -1;
}

int32_t VexoEngineImp::muteLocalAudioStream(bool, const RtcConnection&) {
  RTC_LOG(LS_WARNING) << "VexoEngineImp::muteLocalAudioStream [ENGINE] not available in this build";
  return -1;
}

int32_t VexoEngineImp::muteLocalVideoStream(bool, VideoSourceType) {
  RTC_LOG(LS_WARNING) << "VexoEngineImp::muteLocalVideoStream [ENGINE] not available in this build";
  return -1;
}

int32_t VexoEngineImp::muteLocalVideoStream(bool, VideoSourceType, const RtcConnection&) {
  RTC_LOG(LS_WARNING) << "VexoEngineImp::muteLocalVideoStream [ENGINE] not available in this build";
  return -1;
}

int32_t VexoEngineImp::setupRemoteVideo(const VideoCanvas&, const char*, const RtcConnection&) {
  RTC_LOG(LS_WARNING) << "VexoEngineImp::setupRemoteVideo [ENGINE] not available in this build";
  return -1;
}

// No mute state is recorded for remote users, so a later call can neither undo nor reflect an
// earlier one.
int32_t VexoEngineImp::muteRemoteAudioStream(bool, const char*, const RtcConnection&) {
  RTC_LOG(LS_WARNING)
      << "VexoEngineImp::muteRemoteAudioStream [ENGINE] not available in this build";
  return -1;
}

int32_t VexoEngineImp::muteRemoteVideoStream(bool, const char*, VideoSourceType,
                                             const RtcConnection&) {
  RTC_LOG(LS_WARNING)
      << "VexoEngineImp::muteRemoteVideoStream [ENGINE] not available in this build";
  return -1;
}

int32_t VexoEngineImp::muteAllRemoteAudioStreams(bool, const char*) {
  RTC_LOG(LS_WARNING)
      << "VexoEngineImp::muteAllRemoteAudioStreams [ENGINE] not available in this build";
  return -1;
}

int32_t VexoEngineImp::muteAllRemoteVideoStreams(bool, const char*) {
  RTC_LOG(LS_WARNING)
      << "VexoEngineImp::muteAllRemoteVideoStreams [ENGINE] not available in this build";
  return -1;
}

// Subscribe and unsubscribe both refuse, so there is never a subscription to balance.
int32_t VexoEngineImp::subscribeMillionAudio(const RtcConnection&) {
  RTC_LOG(LS_WARNING)
      << "VexoEngineImp::subscribeMillionAudio [ENGINE] not available in this build";
  return -1;
}

int32_t VexoEngineImp::unSubscribeMillionAudio(const RtcConnection&) {
  RTC_LOG(LS_WARNING)
      << "VexoEngineImp::unSubscribeMillionAudio [ENGINE] not available in this build";
  return -1;
}

int32_t VexoEngineImp::setVideoEncoderConfiguration(const VideoEncoderConfiguration&) {
  RTC_LOG(LS_WARNING)
      << "VexoEngineImp::setVideoEncoderConfiguration [ENGINE] not available in this build";
  return -1;
}

int32_t VexoEngineImp::setVideoEncoderConfiguration(const VideoEncoderConfiguration&,
                                                    const RtcConnection&) {
  RTC_LOG(LS_WARNING)
      << "VexoEngineImp::setVideoEncoderConfiguration [ENGINE] not available in this build";
  return -1;
}

int32_t VexoEngineImp::setLocalRenderMode(VideoSourceType, int32_t, int32_t) {
  RTC_LOG(LS_WARNING) << "VexoEngineImp::setLocalRenderMode [ENGINE] not available in this build";
  return -1;
}

int32_t VexoEngineImp::setLocalRenderTargetFps(VideoSourceType, int32_t) {
  RTC_LOG(LS_WARNING)
      << "VexoEngineImp::setLocalRenderTargetFps [ENGINE] not available in this build";
  return -1;
}

int32_t VexoEngineImp::setRemoteRenderTargetFps(VideoSourceType, int32_t) {
  RTC_LOG(LS_WARNING)
      << "VexoEngineImp::setRemoteRenderTargetFps [ENGINE] not available in this build";
  return -1;
}

int32_t VexoEngineImp::setRemoteRenderMode(const char*, VideoSourceType, int32_t, int32_t,
                                           const RtcConnection&) {
  RTC_LOG(LS_WARNING) << "VexoEngineImp::setRemoteRenderMode [ENGINE] not available in this build";
  return -1;
}

// No capture manager is created here, so camera and screen capture stay off, and every camera
// setter below refuses too.
int32_t VexoEngineImp::startCameraCapture(const VideoCaptureConfig&) {
  RTC_LOG(LS_WARNING) << "VexoEngineImp::startCameraCapture [ENGINE] not available in this build";
  return -1;
}

int32_t VexoEngineImp::stopCameraCapture() {
  RTC_LOG(LS_WARNING) << "VexoEngineImp::stopCameraCapture [ENGINE] not available in this build";
  return -1;
}

int32_t VexoEngineImp::setCameraDeviceOrientation(int32_t, int32_t) {
  RTC_LOG(LS_WARNING)
      << "VexoEngineImp::setCameraDeviceOrientation [ENGINE] not available in this build";
  return -1;
}

int32_t VexoEngineImp::startScreenCapture(const VideoCaptureConfig&) {
  RTC_LOG(LS_WARNING) << "VexoEngineImp::startScreenCapture [ENGINE] not available in this build";
  return -1;
}

int32_t VexoEngineImp::stopScreenCapture() {
  RTC_LOG(LS_WARNING) << "VexoEngineImp::stopScreenCapture [ENGINE] not available in this build";
  return -1;
}

int32_t VexoEngineImp::setScreenCaptureOrientation(int32_t, int32_t) {
  RTC_LOG(LS_WARNING)
      << "VexoEngineImp::setScreenCaptureOrientation [ENGINE] not available in this build";
  return -1;
}

int32_t VexoEngineImp::switchCamera(bool) {
  RTC_LOG(LS_WARNING) << "VexoEngineImp::switchCamera [ENGINE] not available in this build";
  return -1;
}

int32_t VexoEngineImp::setCameraZoomRatio(float) {
  RTC_LOG(LS_WARNING) << "VexoEngineImp::setCameraZoomRatio [ENGINE] not available in this build";
  return -1;
}

int32_t VexoEngineImp::enableCameraTorch(bool) {
  RTC_LOG(LS_WARNING) << "VexoEngineImp::enableCameraTorch [ENGINE] not available in this build";
  return -1;
}

int32_t VexoEngineImp::setCameraFocusPosition(float, float) {
  RTC_LOG(LS_WARNING)
      << "VexoEngineImp::setCameraFocusPosition [ENGINE] not available in this build";
  return -1;
}

int32_t VexoEngineImp::enableCameraAutoFocus(bool) {
  RTC_LOG(LS_WARNING)
      << "VexoEngineImp::enableCameraAutoFocus [ENGINE] not available in this build";
  return -1;
}

// The camera queries answer as for a device with no front camera, no zoom and no torch.
bool VexoEngineImp::isFrontCamera() {
  RTC_LOG(LS_WARNING) << "VexoEngineImp::isFrontCamera [ENGINE] not available in this build";
  return false;
}

bool VexoEngineImp::isCameraZoomSupported() {
  RTC_LOG(LS_WARNING)
      << "VexoEngineImp::isCameraZoomSupported [ENGINE] not available in this build";
  return false;
}

// The maximum zoom ratio is reported as 0.0f, below any usable ratio: a caller clamping a
// requested 2.0 against it gets 0.0, so checking isCameraZoomSupported first, which returns false,
// avoids acting on that value.
float VexoEngineImp::getCameraZoomMaxRatio() {
  RTC_LOG(LS_WARNING)
      << "VexoEngineImp::getCameraZoomMaxRatio [ENGINE] not available in this build";
  return 0.0f;
}

bool VexoEngineImp::isCameraTorchSupported() {
  RTC_LOG(LS_WARNING)
      << "VexoEngineImp::isCameraTorchSupported [ENGINE] not available in this build";
  return false;
}

int32_t VexoEngineImp::enableAudioVolumeIndication(int32_t, int32_t, bool) {
  RTC_LOG(LS_WARNING)
      << "VexoEngineImp::enableAudioVolumeIndication [ENGINE] not available in this build";
  return -1;
}

int32_t VexoEngineImp::enableInEarMonitoring(bool) {
  RTC_LOG(LS_WARNING)
      << "VexoEngineImp::enableInEarMonitoring [ENGINE] not available in this build";
  return -1;
}

int32_t VexoEngineImp::enableLoopbackRecording(bool, const char*) {
  RTC_LOG(LS_WARNING)
      << "VexoEngineImp::enableLoopbackRecording [ENGINE] not available in this build";
  return -1;
}

int32_t VexoEngineImp::adjustLoopbackSignalVolume(int32_t) {
  RTC_LOG(LS_WARNING)
      << "VexoEngineImp::adjustLoopbackSignalVolume [ENGINE] not available in this build";
  return -1;
}

int32_t VexoEngineImp::getLoopbackRecordingVolume() {
  RTC_LOG(LS_WARNING)
      << "VexoEngineImp::getLoopbackRecordingVolume [ENGINE] not available in this build";
  return -1;
}

// Being void, the call drops the volume change and the warning is the only trace of it.
void VexoEngineImp::setAudioCaptureVolume(int32_t, int32_t) {
  RTC_LOG(LS_WARNING)
      << "VexoEngineImp::setAudioCaptureVolume [ENGINE] not available in this build";
}

// The id array is never dereferenced, so a null array with any count is accepted.
int32_t VexoEngineImp::setSubscribeAudioBlocklist(const char**, int32_t, const RtcConnection&) {
  RTC_LOG(LS_WARNING)
      << "VexoEngineImp::setSubscribeAudioBlocklist [ENGINE] not available in this build";
  return -1;
}

int32_t VexoEngineImp::setSubscribeAudioAllowlist(const char**, int32_t, const RtcConnection&) {
  RTC_LOG(LS_WARNING)
      << "VexoEngineImp::setSubscribeAudioAllowlist [ENGINE] not available in this build";
  return -1;
}

int32_t VexoEngineImp::setSubscribeVideoBlocklist(const char**, int32_t, const RtcConnection&) {
  RTC_LOG(LS_WARNING)
      << "VexoEngineImp::setSubscribeVideoBlocklist [ENGINE] not available in this build";
  return -1;
}

int32_t VexoEngineImp::setSubscribeVideoAllowlist(const char**, int32_t, const RtcConnection&) {
  RTC_LOG(LS_WARNING)
      << "VexoEngineImp::setSubscribeVideoAllowlist [ENGINE] not available in this build";
  return -1;
}

int32_t VexoEngineImp::setRemoteVideoSubscriptionOptions(const char*,
                                                         const VideoSubscriptionOptions&,
                                                         const RtcConnection&) {
  RTC_LOG(LS_WARNING)
      << "VexoEngineImp::setRemoteVideoSubscriptionOptions [ENGINE] not available in this build";
  return -1;
}

int32_t VexoEngineImp::changeSubscribeVideoStream(const char*, VideoStreamModelType,
                                                  VideoStreamType, VideoSourceType,
                                                  const RtcConnection&) {
  RTC_LOG(LS_WARNING)
      << "VexoEngineImp::changeSubscribeVideoStream [ENGINE] not available in this build";
  return -1;
}

// Both configuration pointers are ignored, null included; stopPublishMixStream refuses too, so no
// mixing session exists to stop.
int32_t VexoEngineImp::startPublishMixStream(const StreamEncoderParam*, const StreamMixingConfig*) {
  RTC_LOG(LS_WARNING)
      << "VexoEngineImp::startPublishMixStream [ENGINE] not available in this build";
  return -1;
}

int32_t VexoEngineImp::stopPublishMixStream() {
  RTC_LOG(LS_WARNING) << "VexoEngineImp::stopPublishMixStream [ENGINE] not available in this build";
  return -1;
}

// For the send calls false is the refusal; the message strings are not read or logged.
bool VexoEngineImp::sendSEIMsg(const char*, const RtcConnection&) {
  RTC_LOG(LS_WARNING) << "VexoEngineImp::sendSEIMsg [ENGINE] not available in this build";
  return false;
}

bool VexoEngineImp::sendCustomRoomMessage(const char*, const char*, const RtcConnection&) {
  RTC_LOG(LS_WARNING)
      << "VexoEngineImp::sendCustomRoomMessage [ENGINE] not available in this build";
  return false;
}

bool VexoEngineImp::sendCustomMessage(const char*, const char*, const char*, const RtcConnection&) {
  RTC_LOG(LS_WARNING) << "VexoEngineImp::sendCustomMessage [ENGINE] not available in this build";
  return false;
}

// The frame is neither read nor queued, so audio passed here is dropped and the caller learns of
// it only from the log; the push calls below behave the same way.
void VexoEngineImp::mixExternalAudioData(const AudioFrame&, const RtcConnection&) {
  RTC_LOG(LS_WARNING) << "VexoEngineImp::mixExternalAudioData [ENGINE] not available in this build";
}

void VexoEngineImp::mixExternalAudioDataForType1(const AudioFrame&, const RtcConnection&) {
  RTC_LOG(LS_WARNING)
      << "VexoEngineImp::mixExternalAudioDataForType1 [ENGINE] not available in this build";
}

// Neither the frame nor the two trailing integers are read; no video reaches any room.
void VexoEngineImp::pushExternalVideoBuffer(VideoSourceType, const vrtc::VideoFrame&, int32_t,
                                            int32_t) {
  RTC_LOG(LS_WARNING)
      << "VexoEngineImp::pushExternalVideoBuffer [ENGINE] not available in this build";
}

void VexoEngineImp::pushExternalVideoFrame(VideoSourceType, const ExternalVideoFrame&) {
  RTC_LOG(LS_WARNING)
      << "VexoEngineImp::pushExternalVideoFrame [ENGINE] not available in this build";
}

void VexoEngineImp::pushExternalAudioFrame(const AudioFrame&) {
  RTC_LOG(LS_WARNING)
      << "VexoEngineImp::pushExternalAudioFrame [ENGINE] not available in this build";
}

// The float argument is ignored and no send buffer is touched.
void VexoEngineImp::cleanSendBuffer(float) {
  RTC_LOG(LS_WARNING) << "VexoEngineImp::cleanSendBuffer [ENGINE] not available in this build";
}

// The level is not applied; logging keeps its existing threshold.
int32_t VexoEngineImp::setLogLevel(int32_t) {
  RTC_LOG(LS_WARNING) << "VexoEngineImp::setLogLevel [ENGINE] not available in this build";
  return -1;
}

// The message text is dropped without being logged; only the call itself is reported.
int32_t VexoEngineImp::writeLog(int32_t, const char*) {
  RTC_LOG(LS_WARNING) << "VexoEngineImp::writeLog [ENGINE] not available in this build";
  return -1;
}

}  // namespace VexoEngine
