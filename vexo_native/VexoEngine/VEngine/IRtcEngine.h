// The SDK's public native interface: the engine (VexoEngine::IRtcEngine), the
// application's callback interface and frame observers, and the plain records
// that cross them. The Java bridge drives the engine through this header.
//
//   VexoEngine::IRtcEngine* engine = VexoEngine::VexoEngineImp::getInstance();
//   VexoEngine::EngineContext context{true, true, app_context_ref};
//   engine->initialize(context);
//   engine->setEventHandler(&my_handler);     // my_handler : IRtcEngineEventHandler
//
// Records are plain structures: the caller owns them and every text in them,
// and they are valid only during the call that receives them. Texts are
// NUL-terminated UTF-8 and may be null. The order of the virtual operations is
// the order of the engine's table, which the Java bridge relies on.
#ifndef VEXO_NATIVE_VEXOENGINE_VENGINE_IRTCENGINE_H_
#define VEXO_NATIVE_VEXOENGINE_VENGINE_IRTCENGINE_H_

#include <stdint.h>

#include <string>

namespace vrtc {
// Only declared here: pushExternalVideoBuffer takes vrtc::VideoFrame by reference, which an
// incomplete type allows, so this header needs no include for it.
class VideoFrame;
}  // namespace vrtc

namespace VexoEngine {

// 0 camera (and the custom capturer), 2 screen.
using VideoSourceType = int32_t;
constexpr VideoSourceType kVideoSourceCamera = 0;
constexpr VideoSourceType kVideoSourceScreen = 2;
// Remote stream to subscribe to: 0 or 1.
using VideoStreamType = int32_t;
// Subscription model of changeSubscribeVideoStream: 1 or 2.
using VideoStreamModelType = int32_t;

// Identifies the room and the local user for an operation; many engine operations take it by const
// reference, and so does every handler callback except onEventReportCallback and onLogMessage. A
// default-constructed connection carries two null ids. Because the texts belong to the caller, a
// handler that keeps roomId or userId after its callback returns has to copy the characters, not
// the pointer.
struct RtcConnection {
  const char* roomId = nullptr;
  const char* userId = nullptr;
};

// Credentials for joinRoom; all four fields, timestamp included, are texts rather than numbers, so
// a numeric timestamp has to be formatted into text by the caller first.
struct RtcAuthInfo {
  const char* appId = nullptr;
  const char* token = nullptr;
  const char* nonce = nullptr;
  const char* timestamp = nullptr;
};

// Room settings for joinRoom; every default is null, zero or false.
struct RtcRoomConfigInfo {
  const char* pushLiveUrl = nullptr;
  int32_t roomTemplate = 0;
  bool usedLive = false;
  bool isBroadcaster = false;
};

struct RoomMediaOptions {
  // Copied into the join parameters and passed along; nothing reads them.
  bool reservedFlag1 = true;
  bool reservedFlag2 = true;
  bool reservedFlag3 = true;
  bool reservedFlag4 = true;
  bool publishEncodedVideo = false;
  bool enableCustomAudioCapture = false;
};

// The fields are in the order that a brace initializer like the one in the example above fills
// them (option1, option2, context); inserting or reordering a field ahead of context changes which
// value each position lands in and breaks such initializers.
struct EngineContext {
  bool option1 = false;
  bool option2 = false;
  // The platform's application context (on Android the global reference to
  // the Java application context).
  void* context = nullptr;
};

// Where and how video is drawn: setupLocalVideo takes it alone, setupRemoteVideo together with a
// remote user id and a connection. Here sourceType is uint32_t, while VideoSourceType and the
// other records use int32_t.
struct VideoCanvas {
  uint32_t sourceType = 0;
  void* view = nullptr;
  int32_t renderMode = 0;
  int32_t mirrorMode = 0;
};

// The defaults keep minBitrate (1000000) below maxBitrate (1400000) and frameRate equal to
// maxFrameRate (25). Both overloads of setVideoEncoderConfiguration take this record, one of them
// with a connection as well.
struct VideoEncoderConfiguration {
  int32_t sourceType = 0;
  int32_t captureResolutionLevel = 4;
  int32_t resolutionLevel = 3;
  int32_t orientationMode = 0;
  int32_t frameRate = 25;
  int32_t maxFrameRate = 25;
  int32_t maxBitrate = 1400000;
  int32_t minBitrate = 1000000;
  bool multiStream = false;
  int32_t codecType = 0;
};

// Shared by startCameraCapture and startScreenCapture; every field defaults to 0.
struct VideoCaptureConfig {
  int32_t resolutionLevel = 0;
  int32_t frameRate = 0;
  int32_t bitrate = 0;
  int32_t reserved = 0;
};

// Limits for one remote user's video, given to setRemoteVideoSubscriptionOptions together with
// that user's id; every limit defaults to 0.
struct VideoSubscriptionOptions {
  int32_t sourceType = 0;
  int32_t maxWidth = 0;
  int32_t maxHeight = 0;
  int32_t maxBitrate = 0;
};

// Unlike the other records, its two texts default to empty literals rather than null, so a
// default-constructed record never passes a null text. With the defaults the video is 640 × 480, a
// videoGop of 30 at videoFrame 15 spans two seconds, and the audio is 44100 Hz with 2 channels.
struct StreamEncoderParam {
  const char* pushLiveUrl = "";
  int32_t audioSampleRate = 44100;
  int32_t audioBitrate = 64;
  int32_t audioChannels = 2;
  int32_t videoBitrate = 1000;
  int32_t videoWidth = 640;
  int32_t videoHeight = 480;
  int32_t videoFrame = 15;
  int32_t videoGop = 30;
  const char* seiText = "";
};

// One tile of the mixed stream: the user it takes media from, its rectangle (locationX, locationY,
// width, height) and its layer. audioMix and videoMix both default to true, so a user is mixed in
// both media unless one flag is cleared; renderMode defaults to 2, not 0 as in VideoCanvas.
struct MixStreamLayout {
  const char* userId = nullptr;
  int32_t locationX = 0;
  int32_t locationY = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t layer = 0;
  bool audioMix = true;
  bool videoMix = true;
  uint32_t backgroundColor = 0;
  int32_t sourceType = 0;
  const char* backgroundImg = nullptr;
  int32_t renderMode = 2;
};

// Holds the background for the whole mix beside the per-tile backgrounds in MixStreamLayout.
// startPublishMixStream receives it by pointer together with a StreamEncoderParam.
struct StreamMixingConfig {
  uint32_t backgroundColor = 0;
  const char* backgroundImg = nullptr;
  // Entries are read only when `layouts` is set and the count is positive.
  const MixStreamLayout* layouts = nullptr;
  // Number of entries in layouts; three mixed users mean an array of three MixStreamLayout records
  // and layoutCount 3.
  int32_t layoutCount = 0;
};

// Worked example: 10 ms of 48000 Hz stereo PCM has samples 480, channels 2, sampleRate 48000 and
// dataSize 480 × 2 × 2 = 1920 bytes. The same record carries pushed and mixed external audio and
// reaches both audio frame observers.
struct AudioFrame {
  int32_t type = 0;  // 0 raw 16-bit PCM, 1 one encoded Opus frame
  const void* data = nullptr;
  int64_t samples = 0;  // per channel
  int64_t channels = 0;
  int32_t sampleRate = 0;
  int64_t dataSize = 0;  // bytes; for PCM samples × channels × 2
};

// For an unpadded 640 × 480 I420 frame (format 0), strideY is 640, strideU and strideV are 320,
// and dataSize is 640 × 480 × 3 / 2 = 460800 bytes: a full-size Y plane followed by U and V planes
// at half width and half height. pushExternalVideoFrame takes it together with a source type.
struct ExternalVideoFrame {
  int32_t format = 0;  // 0 I420; 1 and 2 already encoded
  const void* data = nullptr;
  uint64_t dataSize = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t strideY = 0;
  int32_t strideU = 0;
  int32_t strideV = 0;
  int64_t timestamp = 0;
  int32_t rotation = 0;
};

// One captured camera frame on its way from the capture side to the
// application's video frame handler; only passed through.
struct VideoFrameData;

// The out-record of getUserInfoByUserId (not implemented by the engine).
struct UserInfo;

// Figures for one local stream; RtcStats points to an array of these.
struct RtcLocalStats {
  int32_t width = 0;
  int32_t height = 0;
  int32_t frameRate = 0;
  int32_t videoBitrate = 0;  // kbit/s
  int32_t audioSampleRate = 0;
  int32_t audioBitrate = 0;  // kbit/s
  int32_t streamType = 0;
  int32_t audioCaptureState = 0;
};

// Figures for one remote user's stream, keyed by userId; RtcStats points to an array of these.
struct RtcRemoteStats {
  const char* userId = nullptr;
  int32_t audioPacketLoss = 0;
  int32_t videoPacketLoss = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t frameRate = 0;
  int32_t videoBitrate = 0;
  int32_t audioSampleRate = 0;
  int32_t audioBitrate = 0;
  int32_t jitterBufferDelay = 0;
  int32_t point2PointDelay = 0;
  int32_t audioTotalBlockTime = 0;
  int32_t audioBlockRate = 0;
  int32_t videoTotalBlockTime = 0;
  int32_t videoBlockRate = 0;
  int32_t remoteNetworkUplinkLoss = 0;
  int32_t remoteNetworkRTT = 0;
  int32_t streamType = 0;
};

// Delivered through onRtcStats. localStats and remoteStats point to arrays of localStatsCount and
// remoteStatsCount entries; walk them by those counts, and copy anything needed later, since the
// arrays are valid only during the callback like the record itself.
struct RtcStats {
  int32_t appCpu = 0;
  int32_t systemCpu = 0;
  int32_t upLoss = 0;
  int32_t downLoss = 0;
  int32_t rtt = 0;
  int32_t gatewayRtt = 0;
  int64_t sentBytes = 0;
  int64_t receivedBytes = 0;
  RtcLocalStats* localStats = nullptr;
  int32_t localStatsCount = 0;
  RtcRemoteStats* remoteStats = nullptr;
  int32_t remoteStatsCount = 0;
};

// One entry of the speakers array that onAudioVolumeIndication receives, next to speakerCount and
// a separate totalVolume.
struct AudioVolumeInfo {
  const char* userId = nullptr;
  uint32_t volume = 0;
  bool vad = false;
};

// Implemented by the application and installed with setEventHandler. Every method is pure virtual,
// so an implementation must override all of them. Calls reach it through
// VexoEngineEventHandlerImp, which catches and logs any std::exception an override throws; an
// exception of any other type passes back out to the code that called the wrapper.
class IRtcEngineEventHandler {
 public:
  virtual ~IRtcEngineEventHandler() = default;
  virtual void onJoinRoomSuccess(const RtcConnection& connection, int32_t elapsed) = 0;
  virtual void onLeaveRoom(const RtcConnection& connection) = 0;
  virtual void onUserJoined(const RtcConnection& connection, const char* remoteUserId,
                            const char* nickName, int32_t elapsed) = 0;
  virtual void onUserOffline(const RtcConnection& connection, const char* remoteUserId) = 0;
  virtual void onAudioStreamPublishStateChanged(const RtcConnection& connection, int32_t oldState,
                                                int32_t newState, int32_t elapsed) = 0;
  virtual void onVideoStreamPublishStateChanged(const RtcConnection& connection,
                                                VideoSourceType sourceType, int32_t oldState,
                                                int32_t newState, int32_t elapsed) = 0;
  virtual void onUserMuteAudio(const RtcConnection& connection, const char* remoteUserId,
                               bool muted) = 0;
  virtual void onUserMuteVideo(const RtcConnection& connection, const char* remoteUserId,
                               VideoSourceType sourceType, bool muted) = 0;
  virtual void onAudioSubscribeStateChanged(const RtcConnection& connection,
                                            const char* remoteUserId, int32_t oldState,
                                            int32_t newState, int32_t elapsed) = 0;
  virtual void onVideoSubscribeStateChanged(const RtcConnection& connection,
                                            const char* remoteUserId, VideoSourceType sourceType,
                                            int32_t oldState, int32_t newState,
                                            int32_t elapsed) = 0;
  // speakers points to speakerCount entries that stay valid only until this call returns.
  virtual void onAudioVolumeIndication(const RtcConnection& connection,
                                       const AudioVolumeInfo* speakers, int32_t speakerCount,
                                       int32_t totalVolume) = 0;
  virtual void onVideoSizeChanged(const RtcConnection& connection, VideoSourceType sourceType,
                                  const char* userId, int32_t width, int32_t height,
                                  int32_t rotation) = 0;
  virtual void onKeyFrameRequested(const RtcConnection& connection, VideoSourceType sourceType,
                                   const char* text) = 0;
  virtual void onTargetBitrateUpdated(const RtcConnection& connection, VideoSourceType sourceType,
                                      uint32_t kbps) = 0;
  virtual void onConnectOtherRoom(const RtcConnection& connection, const char* userId,
                                  int32_t code, const char* message) = 0;
  virtual void onDisconnectOtherRoom(const RtcConnection& connection, const char* userId,
                                     int32_t code, const char* message) = 0;
  virtual void onEventReportCallback(const char* info) = 0;
  // Unlike the other callbacks, tag arrives as a std::string reference; an exception thrown here
  // is swallowed by the wrapper and not logged.
  virtual void onLogMessage(const char* message, int32_t severity, const std::string& tag) = 0;
  virtual void onSEIMessageReceived(const RtcConnection& connection, const char* remoteUserId,
                                    const char* message) = 0;
  virtual void onCustomRoomMessage(const RtcConnection& connection, const char* userId,
                                   const char* nickName, const char* eventName,
                                   const char* data) = 0;
  virtual void onCustomMessage(const RtcConnection& connection, const char* userId,
                               const char* nickName, const char* eventName, const char* data) = 0;
  virtual void onFirstRemoteVideoFrameReceived(const RtcConnection& connection,
                                               const char* remoteUserId,
                                               VideoSourceType sourceType, int32_t width,
                                               int32_t height, int32_t elapsed) = 0;
  virtual void onError(const RtcConnection& connection, int32_t code, const char* message) = 0;
  virtual void onWarning(const RtcConnection& connection, int32_t code, const char* message) = 0;
  virtual void onNetworkTypeChanged(const RtcConnection& connection, int32_t networkType) = 0;
  virtual void onConnectionLost(const RtcConnection& connection) = 0;
  virtual void onConnectionStateChanged(const RtcConnection& connection, int32_t state,
                                        int32_t reason) = 0;
  virtual void onRtcStats(const RtcConnection& connection, const RtcStats& stats) = 0;
};

// Receives remote audio frames tagged with the sending user's id; installed through
// registerAudioFrameObserver.
class IRtcAudioFrameObserver {
 public:
  virtual ~IRtcAudioFrameObserver() = default;
  virtual void onRemoteAudioFrame(const char* remoteUserId, const AudioFrame& frame) = 0;
};

// Receives frames with no user id attached; installed through registerRoomAudioFrameObserver.
class IRtcRoomAudioFrameObserver {
 public:
  virtual ~IRtcRoomAudioFrameObserver() = default;
  virtual void onRoomAudioFrame(const AudioFrame& frame) = 0;
};

// Installed through setVideoFrameEventHandler; it receives each VideoFrameData declared above and
// answers with a bool.
class IRtcVideoFrameEventHandler {
 public:
  virtual ~IRtcVideoFrameEventHandler() = default;
  virtual bool onCaptureVideoFrame(const VideoFrameData& frame) = 0;
};

// As in the example at the top, the instance comes from VexoEngineImp::getInstance, and initialize
// runs before setEventHandler. Most operations answer with an int32_t code, which
// getErrorDescription takes; the three message senders answer with a bool instead.
class IRtcEngine {
 public:
  virtual ~IRtcEngine() = default;

  virtual int32_t initialize(const EngineContext& context) = 0;
  virtual void setEventHandler(IRtcEngineEventHandler* handler) = 0;
  virtual void setVideoFrameEventHandler(IRtcVideoFrameEventHandler* handler) = 0;
  virtual void registerAudioFrameObserver(IRtcAudioFrameObserver* observer) = 0;
  virtual void registerRoomAudioFrameObserver(IRtcRoomAudioFrameObserver* observer) = 0;
  virtual int32_t setSDKConfig(const char* config) = 0;
  virtual const char* getVersion() = 0;
  virtual const char* getErrorDescription(int32_t code) = 0;
  virtual int32_t queryDeviceScore() = 0;
  virtual void setDeviceId(const char* deviceId) = 0;
  virtual void setEnv(bool isGray) = 0;
  virtual int32_t joinRoom(const RtcConnection& connection, const RtcAuthInfo& auth,
                           const RtcRoomConfigInfo& config, const RoomMediaOptions& options) = 0;
  virtual int32_t leaveRoom(const RtcConnection& connection) = 0;
  virtual int32_t connectOtherRoom(bool isMutual, const char* remoteUserId,
                                   const char* remoteRoomId, const RtcConnection& connection) = 0;
  virtual int32_t disconnectOtherRoom(const char* remoteUserId, const char* remoteRoomId,
                                      const RtcConnection& connection) = 0;
  virtual UserInfo* getUserInfoByUserId(const char* userId, UserInfo* out) = 0;
  virtual int32_t registerLocalUserInfo(const char* appId, const char* userId,
                                        const char* nickName) = 0;
  virtual int32_t setupLocalVideo(const VideoCanvas& canvas) = 0;
  virtual int32_t startPreview(VideoSourceType sourceType) = 0;
  virtual int32_t stopPreview(VideoSourceType sourceType) = 0;
  virtual int32_t muteLocalAudioStream(bool mute) = 0;
  virtual int32_t muteLocalAudioStream(bool mute, const RtcConnection& connection) = 0;
  virtual int32_t muteLocalVideoStream(bool mute, VideoSourceType sourceType) = 0;
  virtual int32_t muteLocalVideoStream(bool mute, VideoSourceType sourceType,
                                       const RtcConnection& connection) = 0;
  virtual int32_t setupRemoteVideo(const VideoCanvas& canvas, const char* remoteUserId,
                                   const RtcConnection& connection) = 0;
  virtual int32_t muteRemoteAudioStream(bool mute, const char* remoteUserId,
                                        const RtcConnection& connection) = 0;
  virtual int32_t muteRemoteVideoStream(bool mute, const char* remoteUserId,
                                        VideoSourceType sourceType,
                                        const RtcConnection& connection) = 0;
  virtual int32_t muteAllRemoteAudioStreams(bool mute, const char* unused) = 0;
  virtual int32_t muteAllRemoteVideoStreams(bool mute, const char* unused) = 0;
  virtual int32_t subscribeMillionAudio(const RtcConnection& connection) = 0;
  virtual int32_t unSubscribeMillionAudio(const RtcConnection& connection) = 0;
  virtual int32_t setVideoEncoderConfiguration(const VideoEncoderConfiguration& config) = 0;
  virtual int32_t setVideoEncoderConfiguration(const VideoEncoderConfiguration& config,
                                               const RtcConnection& connection) = 0;
  virtual int32_t setLocalRenderMode(VideoSourceType sourceType, int32_t renderMode,
                                     int32_t mirrorMode) = 0;
  virtual int32_t setLocalRenderTargetFps(VideoSourceType sourceType, int32_t targetFps) = 0;
  virtual int32_t setRemoteRenderTargetFps(VideoSourceType sourceType, int32_t targetFps) = 0;
  virtual int32_t setRemoteRenderMode(const char* userId, VideoSourceType sourceType,
                                      int32_t renderMode, int32_t mirrorMode,
                                      const RtcConnection& connection) = 0;
  virtual int32_t startCameraCapture(const VideoCaptureConfig& config) = 0;
  virtual int32_t stopCameraCapture() = 0;
  virtual int32_t setCameraDeviceOrientation(int32_t type, int32_t orientation) = 0;
  virtual int32_t startScreenCapture(const VideoCaptureConfig& config) = 0;
  virtual int32_t stopScreenCapture() = 0;
  virtual int32_t setScreenCaptureOrientation(int32_t type, int32_t orientation) = 0;
  virtual int32_t switchCamera(bool front) = 0;
  virtual int32_t setCameraZoomRatio(float ratio) = 0;
  virtual int32_t enableCameraTorch(bool enable) = 0;
  virtual int32_t setCameraFocusPosition(float x, float y) = 0;
  virtual int32_t enableCameraAutoFocus(bool enable) = 0;
  virtual bool isFrontCamera() = 0;
  virtual bool isCameraZoomSupported() = 0;
  virtual float getCameraZoomMaxRatio() = 0;
  virtual bool isCameraTorchSupported() = 0;
  virtual int32_t enableAudioVolumeIndication(int32_t interval, int32_t smooth,
                                              bool reportVad) = 0;
  virtual int32_t enableInEarMonitoring(bool enabled) = 0;
  virtual int32_t enableLoopbackRecording(bool enabled, const char* deviceName) = 0;
  virtual int32_t adjustLoopbackSignalVolume(int32_t volume) = 0;
  virtual int32_t getLoopbackRecordingVolume() = 0;
  virtual void setAudioCaptureVolume(int32_t channel, int32_t volume) = 0;
  // userIds points to userIdNumber texts; the four list setters here share this shape and differ
  // only in audio or video and in block or allow.
  virtual int32_t setSubscribeAudioBlocklist(const char** userIds, int32_t userIdNumber,
                                             const RtcConnection& connection) = 0;
  virtual int32_t setSubscribeAudioAllowlist(const char** userIds, int32_t userIdNumber,
                                             const RtcConnection& connection) = 0;
  virtual int32_t setSubscribeVideoBlocklist(const char** userIds, int32_t userIdNumber,
                                             const RtcConnection& connection) = 0;
  virtual int32_t setSubscribeVideoAllowlist(const char** userIds, int32_t userIdNumber,
                                             const RtcConnection& connection) = 0;
  virtual int32_t setRemoteVideoSubscriptionOptions(const char* userId,
                                                    const VideoSubscriptionOptions& options,
                                                    const RtcConnection& connection) = 0;
  // Model, stream type and source type are all int32_t aliases, so arguments passed in the wrong
  // order compile without a warning; check each against the values listed in the comments on their
  // types.
  virtual int32_t changeSubscribeVideoStream(const char* remoteUserId,
                                             VideoStreamModelType modelType,
                                             VideoStreamType streamType,
                                             VideoSourceType sourceType,
                                             const RtcConnection& connection) = 0;
  virtual int32_t startPublishMixStream(const StreamEncoderParam* encoderParam,
                                        const StreamMixingConfig* mixingConfig) = 0;
  virtual int32_t stopPublishMixStream() = 0;
  virtual bool sendSEIMsg(const char* message, const RtcConnection& connection) = 0;
  virtual bool sendCustomRoomMessage(const char* eventName, const char* data,
                                     const RtcConnection& connection) = 0;
  virtual bool sendCustomMessage(const char* userId, const char* eventName, const char* data,
                                 const RtcConnection& connection) = 0;
  virtual void mixExternalAudioData(const AudioFrame& frame, const RtcConnection& connection) = 0;
  virtual void mixExternalAudioDataForType1(const AudioFrame& frame,
                                            const RtcConnection& connection) = 0;
  // Takes a vrtc::VideoFrame plus two integers, whereas pushExternalVideoFrame below takes the
  // plain ExternalVideoFrame record.
  virtual void pushExternalVideoBuffer(VideoSourceType sourceType, const vrtc::VideoFrame& frame,
                                       int32_t value1, int32_t value2) = 0;
  virtual void pushExternalVideoFrame(VideoSourceType sourceType,
                                      const ExternalVideoFrame& frame) = 0;
  virtual void pushExternalAudioFrame(const AudioFrame& frame) = 0;
  virtual void cleanSendBuffer(float fadeOutSeconds) = 0;
  virtual int32_t setLogLevel(int32_t level) = 0;
  virtual int32_t writeLog(int32_t level, const char* text) = 0;
};

}  // namespace VexoEngine

#endif  // VEXO_NATIVE_VEXOENGINE_VENGINE_IRTCENGINE_H_
