// VexoEngine::VexoEngineImp: the one engine of the process. The Java bridge
// obtains it, initialises it and installs the application's handler; the
// engine serialises its work on a thread of its own, "sdk_thread", where its
// room and context live, and ticks its room once a second there.
//
//   VexoEngine::VexoEngineImp* engine = VexoEngine::VexoEngineImp::getInstance();
//   engine->initialize(engine_context);       // posted; returns 0 at once
//   engine->setEventHandler(&handler);        // waits for "sdk_thread"
//   ...
//   VexoEngine::VexoEngineImp::destroyInstance();
//
// The room comes from the room maker (SetRtcRoomMaker), called by the
// initialisation task with the engine's context; without one the engine has
// no room and the room operations refuse as before a join. The context comes
// from the context maker (SetRtcContextMaker), by default the context over
// the platform (Java device facts, the SDK configuration store, the
// peer-connection factory of the registered makers).
//
// Never call destroyInstance, setEventHandler or registerRoomAudioFrameObserver
// from "sdk_thread" work that the caller waits for: they block until
// "sdk_thread" has run them.
#ifndef VEXO_NATIVE_VEXOENGINE_VENGINE_VEXOENGINEIMP_H_
#define VEXO_NATIVE_VEXOENGINE_VENGINE_VEXOENGINEIMP_H_

#include <stdint.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rtc_base/async_invoker.h"
#include "rtc_base/thread.h"
#include "vexo_native/VexoEngine/VContext/IRtcContext.h"
#include "vexo_native/VexoEngine/VEngine/IRtcEngine.h"
#include "vexo_native/VexoEngine/VEngine/VexoEngineEventHandlerImp.h"
#include "vexo_native/VexoEngine/VRoom/IRtcRoom.h"

namespace VexoEngine {

using RtcRoomMaker = std::function<std::unique_ptr<IRtcRoom>(IRtcContext* context)>;
using RtcContextMaker = std::function<std::unique_ptr<IRtcContext>()>;

// Replace the process-wide makers; engines created or initialised later use
// them. An empty context maker restores the default.
void SetRtcRoomMaker(RtcRoomMaker maker);
void SetRtcContextMaker(RtcContextMaker maker);

class CaptureSourceProvider;
class VexoVideoCaptureManager;

class VexoEngineImp : public IRtcEngine, public IRtcRoomObserver {
 public:
  // The instance, made on first use (under a process-wide mutex).
  static VexoEngineImp* getInstance();
  // Deletes the instance, if any; a later getInstance makes a new one.
  static void destroyInstance();

  // Posts the initialisation task; 0.
  int32_t initialize(const EngineContext& context) override;
  // Stores the handler on "sdk_thread" and returns after the store.
  void setEventHandler(IRtcEngineEventHandler* handler) override;
  void setVideoFrameEventHandler(IRtcVideoFrameEventHandler* handler) override;
  void registerAudioFrameObserver(IRtcAudioFrameObserver* observer) override;
  void registerRoomAudioFrameObserver(IRtcRoomAudioFrameObserver* observer) override;

  // The application's operations: joining, publishing, subscribing
  // (VexoEngineOperations.cc), capture and those not implemented
  // (VexoEngineOperationsCapture.cc), external media
  // (VexoEngineExternalMedia.cc).
  int32_t setSDKConfig(const char* config) override;
  const char* getVersion() override;
  const char* getErrorDescription(int32_t code) override;
  int32_t queryDeviceScore() override;
  void setDeviceId(const char* deviceId) override;
  void setEnv(bool isGray) override;
  int32_t joinRoom(const RtcConnection& connection, const RtcAuthInfo& auth, const RtcRoomConfigInfo& config, const RoomMediaOptions& options) override;
  int32_t leaveRoom(const RtcConnection& connection) override;
  int32_t connectOtherRoom(bool isMutual, const char* remoteUserId, const char* remoteRoomId, const RtcConnection& connection) override;
  int32_t disconnectOtherRoom(const char* remoteUserId, const char* remoteRoomId, const RtcConnection& connection) override;
  UserInfo* getUserInfoByUserId(const char* userId, UserInfo* out) override;
  int32_t registerLocalUserInfo(const char* appId, const char* userId, const char* nickName) override;
  int32_t setupLocalVideo(const VideoCanvas& canvas) override;
  int32_t startPreview(VideoSourceType sourceType) override;
  int32_t stopPreview(VideoSourceType sourceType) override;
  int32_t muteLocalAudioStream(bool mute) override;
  int32_t muteLocalAudioStream(bool mute, const RtcConnection& connection) override;
  int32_t muteLocalVideoStream(bool mute, VideoSourceType sourceType) override;
  int32_t muteLocalVideoStream(bool mute, VideoSourceType sourceType, const RtcConnection& connection) override;
  int32_t setupRemoteVideo(const VideoCanvas& canvas, const char* remoteUserId, const RtcConnection& connection) override;
  int32_t muteRemoteAudioStream(bool mute, const char* remoteUserId, const RtcConnection& connection) override;
  int32_t muteRemoteVideoStream(bool mute, const char* remoteUserId, VideoSourceType sourceType, const RtcConnection& connection) override;
  int32_t muteAllRemoteAudioStreams(bool mute, const char* unused) override;
  int32_t muteAllRemoteVideoStreams(bool mute, const char* unused) override;
  int32_t subscribeMillionAudio(const RtcConnection& connection) override;
  int32_t unSubscribeMillionAudio(const RtcConnection& connection) override;
  int32_t setVideoEncoderConfiguration(const VideoEncoderConfiguration& config) override;
  int32_t setVideoEncoderConfiguration(const VideoEncoderConfiguration& config, const RtcConnection& connection) override;
  int32_t setLocalRenderMode(VideoSourceType sourceType, int32_t renderMode, int32_t mirrorMode) override;
  int32_t setLocalRenderTargetFps(VideoSourceType sourceType, int32_t targetFps) override;
  int32_t setRemoteRenderTargetFps(VideoSourceType sourceType, int32_t targetFps) override;
  int32_t setRemoteRenderMode(const char* userId, VideoSourceType sourceType, int32_t renderMode, int32_t mirrorMode, const RtcConnection& connection) override;
  int32_t startCameraCapture(const VideoCaptureConfig& config) override;
  int32_t stopCameraCapture() override;
  int32_t setCameraDeviceOrientation(int32_t type, int32_t orientation) override;
  int32_t startScreenCapture(const VideoCaptureConfig& config) override;
  int32_t stopScreenCapture() override;
  int32_t setScreenCaptureOrientation(int32_t type, int32_t orientation) override;
  int32_t switchCamera(bool front) override;
  int32_t setCameraZoomRatio(float ratio) override;
  int32_t enableCameraTorch(bool enable) override;
  int32_t setCameraFocusPosition(float x, float y) override;
  int32_t enableCameraAutoFocus(bool enable) override;
  bool isFrontCamera() override;
  bool isCameraZoomSupported() override;
  float getCameraZoomMaxRatio() override;
  bool isCameraTorchSupported() override;
  int32_t enableAudioVolumeIndication(int32_t interval, int32_t smooth, bool reportVad) override;
  int32_t enableInEarMonitoring(bool enabled) override;
  int32_t enableLoopbackRecording(bool enabled, const char* deviceName) override;
  int32_t adjustLoopbackSignalVolume(int32_t volume) override;
  int32_t getLoopbackRecordingVolume() override;
  void setAudioCaptureVolume(int32_t channel, int32_t volume) override;
  int32_t setSubscribeAudioBlocklist(const char** userIds, int32_t userIdNumber, const RtcConnection& connection) override;
  int32_t setSubscribeAudioAllowlist(const char** userIds, int32_t userIdNumber, const RtcConnection& connection) override;
  int32_t setSubscribeVideoBlocklist(const char** userIds, int32_t userIdNumber, const RtcConnection& connection) override;
  int32_t setSubscribeVideoAllowlist(const char** userIds, int32_t userIdNumber, const RtcConnection& connection) override;
  int32_t setRemoteVideoSubscriptionOptions(const char* userId, const VideoSubscriptionOptions& options, const RtcConnection& connection) override;
  int32_t changeSubscribeVideoStream(const char* remoteUserId, VideoStreamModelType modelType, VideoStreamType streamType, VideoSourceType sourceType, const RtcConnection& connection) override;
  int32_t startPublishMixStream(const StreamEncoderParam* encoderParam, const StreamMixingConfig* mixingConfig) override;
  int32_t stopPublishMixStream() override;
  bool sendSEIMsg(const char* message, const RtcConnection& connection) override;
  bool sendCustomRoomMessage(const char* eventName, const char* data, const RtcConnection& connection) override;
  bool sendCustomMessage(const char* userId, const char* eventName, const char* data, const RtcConnection& connection) override;
  void mixExternalAudioData(const AudioFrame& frame, const RtcConnection& connection) override;
  void mixExternalAudioDataForType1(const AudioFrame& frame, const RtcConnection& connection) override;
  void pushExternalVideoBuffer(VideoSourceType sourceType, const vrtc::VideoFrame& frame, int32_t value1, int32_t value2) override;
  void pushExternalVideoFrame(VideoSourceType sourceType, const ExternalVideoFrame& frame) override;
  void pushExternalAudioFrame(const AudioFrame& frame) override;
  void cleanSendBuffer(float fadeOutSeconds) override;
  int32_t setLogLevel(int32_t level) override;
  int32_t writeLog(int32_t level, const char* text) override;

  // Hands the platform context to the context wrapper and the capture
  // manager; caller's thread.
  void setPlatformContextForCapture(std::shared_ptr<vexo::PlatformContext> platformContext);

  // The capture manager, made on first use (any thread); it lives until the
  // engine is destroyed.
  VexoVideoCaptureManager* getVideoCaptureManager();
  void createVideoCaptureManagerIfNeeded();

  // The one-second tick of the room on "sdk_thread". Starting while it runs
  // and stopping while stopped only log; a restart ends the earlier chain.
  void startTimerService();
  void stopTimerService();
  void onTimerTick();

  // The context wrapper's first-frame callback.
  void onFirstVideoFrameReceived(const std::string& remoteUserId, const std::string& unused,
                                 const std::string& roomId, float width, float height);

  // IRtcRoomObserver; each runs on the thread that raised the event.
  void onJoinRoomSuccess(IRtcRoom* room, int32_t elapsed) override;
  void onRejoinRoomSuccess(IRtcRoom* room, int32_t elapsed) override;
  void onUserJoined(IRtcRoom* room, const std::string& userId, const std::string& nickName,
                    int32_t elapsed) override;
  void onUserOffline(IRtcRoom* room, const std::string& userId) override;
  void onUserReserved(IRtcRoom* room) override;
  void onLeaveRoom(IRtcRoom* room) override;
  void onSEIMessageReceived(IRtcRoom* room, const std::string& userId,
                            const std::string& message) override;
  void onCustomRoomMessage(IRtcRoom* room, const std::string& userId, const std::string& nickName,
                           const std::string& eventName, const std::string& data) override;
  void onCustomMessage(IRtcRoom* room, const std::string& userId, const std::string& nickName,
                       const std::string& eventName, const std::string& data) override;
  void onAudioStreamPublishStateChanged(IRtcRoom* room, int32_t oldState, int32_t newState,
                                        int32_t elapsed) override;
  void onVideoStreamPublishStateChanged(IRtcRoom* room, VideoSourceType sourceType,
                                        int32_t oldState, int32_t newState,
                                        int32_t elapsed) override;
  void onConnectOtherRoom(IRtcRoom* room, const std::string& userId, int32_t code,
                          const std::string& message) override;
  void onDisconnectOtherRoom(IRtcRoom* room, const std::string& userId, int32_t code,
                             const std::string& message) override;
  void onError(IRtcRoom* room, int32_t code, const std::string& message) override;
  void onWarning(IRtcRoom* room, int32_t code, const std::string& message) override;
  void onVideoSubscribeStateChanged(IRtcRoom* room, const std::string& userId, int32_t oldState,
                                    int32_t newState, int32_t elapsed) override;
  void onAudioSubscribeStateChanged(IRtcRoom* room, const std::string& userId, int32_t oldState,
                                    int32_t newState, int32_t elapsed) override;
  void onUserMuteAudio(IRtcRoom* room, const std::string& userId, bool muted) override;
  void onUserMuteVideo(IRtcRoom* room, const std::string& userId, bool muted) override;
  void onSDKStatsReceived(IRtcRoom* room, const std::string& json) override;
  void onRemoteAudioFrame(IRtcRoom* room, const std::string& userId,
                          const AudioFrame& frame) override;
  void onKeyFrameRequested(IRtcRoom* room, const std::string& streamId) override;
  void onTargetBitrateUpdated(IRtcRoom* room, const std::string& streamId,
                              uint32_t bitrateBps) override;

  // For the Java bridge and tests.
  rtc::Thread* sdkThread() { return sdk_thread_.get(); }
  IRtcContext* context() { return context_.get(); }
  VexoEngineEventHandlerImp* eventHandler() { return event_handler_.get(); }
  bool timerRunning() const { return timer_running_.load(); }

 private:
  // The room the process-wide event hook reports to; cleared when the room
  // goes, so a late event reaches nothing.
  struct RoomEventTarget {
    std::mutex mutex;
    IRtcRoom* room = nullptr;
  };

  VexoEngineImp();
  ~VexoEngineImp() override;

  void InitializeTask(const EngineContext& context);
  void TimerTick(uint64_t generation);
  void DestroyOnSdkThread();
  // Posts `task` to "sdk_thread"; exceptions are logged with `prefix`.
  void PostTask(const char* prefix, std::function<void()> task);

  // The capture manager when it exists, else null; any thread.
  VexoVideoCaptureManager* captureManager() const { return capture_manager_.load(); }
  // The room when the initialisation task has made it, else null; for the
  // caller-side "not joined" tests on application threads.
  IRtcRoom* roomForCallers() const { return room_for_callers_.load(); }

  IRtcAudioFrameObserver* audioFrameObserver();
  IRtcRoomAudioFrameObserver* roomAudioFrameObserver();
  IRtcVideoFrameEventHandler* videoFrameHandler();

  std::unique_ptr<IRtcContext> context_;
  std::unique_ptr<VexoEngineEventHandlerImp> event_handler_;
  std::unique_ptr<IRtcRoom> room_;
  std::unique_ptr<rtc::Thread> sdk_thread_;
  std::unique_ptr<rtc::AsyncInvoker> invoker_;
  std::atomic<bool> timer_running_{false};
  // "sdk_thread" only: the tick chain that is current.
  uint64_t timer_generation_ = 0;
  bool initialized_ = false;
  // Set on "sdk_thread" when the engine is torn down. The destructor's
  // synchronous task runs ahead of tasks posted before it (an `initialize`
  // right before the destroy); those find the engine gone and do nothing.
  bool torn_down_ = false;
  std::shared_ptr<RoomEventTarget> event_target_;
  std::atomic<IRtcRoom*> room_for_callers_{nullptr};

  // Made once under the mutex, read without it through the atomic.
  std::mutex capture_manager_mutex_;
  std::unique_ptr<VexoVideoCaptureManager> capture_manager_owner_;
  std::atomic<VexoVideoCaptureManager*> capture_manager_{nullptr};
  // The manager as the rooms' video source provider while it lives.
  std::shared_ptr<CaptureSourceProvider> capture_source_provider_;

  std::mutex observers_mutex_;
  IRtcVideoFrameEventHandler* video_frame_handler_ = nullptr;
  IRtcAudioFrameObserver* audio_frame_observer_ = nullptr;
  IRtcRoomAudioFrameObserver* room_audio_frame_observer_ = nullptr;
};

}  // namespace VexoEngine

#endif  // VEXO_NATIVE_VEXOENGINE_VENGINE_VEXOENGINEIMP_H_
