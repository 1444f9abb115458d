// An IRtcEngine that records every call as one text line, for the JVM tests
// of the SDK class's natives: the line names the operation and its
// arguments as the engine received them (texts quoted, null as null,
// records field by field). Results are fixed: ints `int_result()`, booleans
// true, floats 2.5, texts `text_result()`.
#ifndef JNI_SDK_TEST_RECORDING_ENGINE_H_
#define JNI_SDK_TEST_RECORDING_ENGINE_H_

#include <atomic>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "api/video/video_frame.h"
#include "jni/scoped_java_ref.h"
#include "vexo_native/VexoEngine/VEngine/IRtcEngine.h"

namespace vexo {
namespace test {

using namespace VexoEngine;  // NOLINT: the engine's records by their own names

// Each override first turns its own name and arguments into one line through Record, then returns
// a fixed result. Only setEventHandler and the two audio observer registrations keep the pointer
// they receive. The two canvas setups also delete the canvas view's global reference. The JVM
// tests read the recorded lines back through TakeCalls and the kept pointers through the accessors
// below.
class RecordingEngine : public IRtcEngine {
 public:
  // Takes the recorded lines, oldest first, and forgets them.
  std::vector<std::string> TakeCalls() {
    // The lock makes the swap wait for any Record appending on another thread, so each line lands
    // either in the returned batch or in the next one, never split between them.
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> calls;
    // Swapping leaves calls_ empty, so a second TakeCalls right after the first returns only the
    // lines recorded in between, or nothing.
    calls.swap(calls_);
    return calls;
  }
  // The probe reads this from native threads while a Java thread may be calling setEventHandler;
  // the atomic field makes that load race-free. It is null until setEventHandler runs, and again
  // after setEventHandler(nullptr).
  IRtcEngineEventHandler* handler() const { return handler_; }
  IRtcAudioFrameObserver* observer() const { return observer_; }
  IRtcRoomAudioFrameObserver* room_observer() const { return room_observer_; }
  // Sets what isFrontCamera returns; the value starts as true.
  void set_front_camera(bool front) { front_camera_ = front; }
  // Only the pointer is stored, so the caller must keep the characters alive while getVersion or
  // getErrorDescription may run; nullptr makes both return null.
  void set_text_result(const char* text) { text_result_ = text; }

  // The context prints as ctx{option1,option2}, with both fields streamed as they are.
  int32_t initialize(const EngineContext& context) override {
    Record("initialize", context);
    return int_result_;
  }
  // The handler is kept after recording, so handler() returns the last one set, including nullptr.
  void setEventHandler(IRtcEngineEventHandler* handler) override {
    Record("setEventHandler", handler);
    handler_ = handler;
  }
  // Recorded only; the handler is not kept, and no accessor returns it.
  void setVideoFrameEventHandler(IRtcVideoFrameEventHandler* handler) override {
    Record("setVideoFrameEventHandler", handler);
  }
  // Kept for observer(), so the probe's remoteFrame can call back into whatever the bridge
  // registered; nullptr clears it.
  void registerAudioFrameObserver(IRtcAudioFrameObserver* observer) override {
    Record("registerAudioFrameObserver", observer);
    observer_ = observer;
  }
  // Kept for room_observer(), which the probe's roomFrame and benchmark read.
  void registerRoomAudioFrameObserver(IRtcRoomAudioFrameObserver* observer) override {
    Record("registerRoomAudioFrameObserver", observer);
    room_observer_ = observer;
  }
  // The config prints quoted, or as null when the bridge passes a null pointer.
  int32_t setSDKConfig(const char* config) override {
    Record("setSDKConfig", config);
    return int_result_;
  }
  // Returns the text_result_ pointer itself, which is null after set_text_result(nullptr).
  const char* getVersion() override {
    Record("getVersion");
    return text_result_;
  }
  const char* getErrorDescription(int32_t code) override {
    Record("getErrorDescription", code);
    return text_result_;
  }
  int32_t queryDeviceScore() override {
    Record("queryDeviceScore");
    return int_result_;
  }
  void setDeviceId(const char* deviceId) override {
    Record("setDeviceId", deviceId);
  }
  void setEnv(bool isGray) override {
    Record("setEnv", isGray);
  }
  int32_t joinRoom(const RtcConnection& connection, const RtcAuthInfo& auth, const RtcRoomConfigInfo& config, const RoomMediaOptions& options) override {
    Record("joinRoom", connection, auth, config, options);
    return int_result_;
  }
  int32_t leaveRoom(const RtcConnection& connection) override {
    Record("leaveRoom", connection);
    return int_result_;
  }
  int32_t connectOtherRoom(bool isMutual, const char* remoteUserId, const char* remoteRoomId, const RtcConnection& connection) override {
    Record("connectOtherRoom", isMutual, remoteUserId, remoteRoomId, connection);
    return int_result_;
  }
  int32_t disconnectOtherRoom(const char* remoteUserId, const char* remoteRoomId, const RtcConnection& connection) override {
    Record("disconnectOtherRoom", remoteUserId, remoteRoomId, connection);
    return int_result_;
  }
  // Records only whether out is set ("ptr" or "nullptr"), then returns the same pointer without
  // writing through it.
  UserInfo* getUserInfoByUserId(const char* userId, UserInfo* out) override {
    Record("getUserInfoByUserId", userId, out);
    return out;
  }
  int32_t registerLocalUserInfo(const char* appId, const char* userId, const char* nickName) override {
    Record("registerLocalUserInfo", appId, userId, nickName);
    return int_result_;
  }
  // After the line is recorded, the view's global reference is deleted, so the test engine holds
  // no Java view once the call returns; setupRemoteVideo does the same.
  int32_t setupLocalVideo(const VideoCanvas& canvas) override {
    Record("setupLocalVideo", canvas);
    ReleaseView(canvas);
    return int_result_;
  }
  int32_t startPreview(VideoSourceType sourceType) override {
    Record("startPreview", sourceType);
    return int_result_;
  }
  int32_t stopPreview(VideoSourceType sourceType) override {
    Record("stopPreview", sourceType);
    return int_result_;
  }
  int32_t muteLocalAudioStream(bool mute) override {
    Record("muteLocalAudioStream", mute);
    return int_result_;
  }
  int32_t muteLocalAudioStream(bool mute, const RtcConnection& connection) override {
    Record("muteLocalAudioStream", mute, connection);
    return int_result_;
  }
  int32_t muteLocalVideoStream(bool mute, VideoSourceType sourceType) override {
    Record("muteLocalVideoStream", mute, sourceType);
    return int_result_;
  }
  int32_t muteLocalVideoStream(bool mute, VideoSourceType sourceType, const RtcConnection& connection) override {
    Record("muteLocalVideoStream", mute, sourceType, connection);
    return int_result_;
  }
  int32_t setupRemoteVideo(const VideoCanvas& canvas, const char* remoteUserId, const RtcConnection& connection) override {
    Record("setupRemoteVideo", canvas, remoteUserId, connection);
    ReleaseView(canvas);
    return int_result_;
  }
  int32_t muteRemoteAudioStream(bool mute, const char* remoteUserId, const RtcConnection& connection) override {
    Record("muteRemoteAudioStream", mute, remoteUserId, connection);
    return int_result_;
  }
  int32_t muteRemoteVideoStream(bool mute, const char* remoteUserId, VideoSourceType sourceType, const RtcConnection& connection) override {
    Record("muteRemoteVideoStream", mute, remoteUserId, sourceType, connection);
    return int_result_;
  }
  // The second argument is recorded like any other text, quoted or null.
  int32_t muteAllRemoteAudioStreams(bool mute, const char* unused) override {
    Record("muteAllRemoteAudioStreams", mute, unused);
    return int_result_;
  }
  int32_t muteAllRemoteVideoStreams(bool mute, const char* unused) override {
    Record("muteAllRemoteVideoStreams", mute, unused);
    return int_result_;
  }
  int32_t subscribeMillionAudio(const RtcConnection& connection) override {
    Record("subscribeMillionAudio", connection);
    return int_result_;
  }
  int32_t unSubscribeMillionAudio(const RtcConnection& connection) override {
    Record("unSubscribeMillionAudio", connection);
    return int_result_;
  }
  int32_t setVideoEncoderConfiguration(const VideoEncoderConfiguration& config) override {
    Record("setVideoEncoderConfiguration", config);
    return int_result_;
  }
  int32_t setVideoEncoderConfiguration(const VideoEncoderConfiguration& config, const RtcConnection& connection) override {
    Record("setVideoEncoderConfiguration", config, connection);
    return int_result_;
  }
  int32_t setLocalRenderMode(VideoSourceType sourceType, int32_t renderMode, int32_t mirrorMode) override {
    Record("setLocalRenderMode", sourceType, renderMode, mirrorMode);
    return int_result_;
  }
  int32_t setLocalRenderTargetFps(VideoSourceType sourceType, int32_t targetFps) override {
    Record("setLocalRenderTargetFps", sourceType, targetFps);
    return int_result_;
  }
  int32_t setRemoteRenderTargetFps(VideoSourceType sourceType, int32_t targetFps) override {
    Record("setRemoteRenderTargetFps", sourceType, targetFps);
    return int_result_;
  }
  int32_t setRemoteRenderMode(const char* userId, VideoSourceType sourceType, int32_t renderMode, int32_t mirrorMode, const RtcConnection& connection) override {
    Record("setRemoteRenderMode", userId, sourceType, renderMode, mirrorMode, connection);
    return int_result_;
  }
  int32_t startCameraCapture(const VideoCaptureConfig& config) override {
    Record("startCameraCapture", config);
    return int_result_;
  }
  int32_t stopCameraCapture() override {
    Record("stopCameraCapture");
    return int_result_;
  }
  int32_t setCameraDeviceOrientation(int32_t type, int32_t orientation) override {
    Record("setCameraDeviceOrientation", type, orientation);
    return int_result_;
  }
  int32_t startScreenCapture(const VideoCaptureConfig& config) override {
    Record("startScreenCapture", config);
    return int_result_;
  }
  int32_t stopScreenCapture() override {
    Record("stopScreenCapture");
    return int_result_;
  }
  int32_t setScreenCaptureOrientation(int32_t type, int32_t orientation) override {
    Record("setScreenCaptureOrientation", type, orientation);
    return int_result_;
  }
  int32_t switchCamera(bool front) override {
    Record("switchCamera", front);
    return int_result_;
  }
  int32_t setCameraZoomRatio(float ratio) override {
    Record("setCameraZoomRatio", ratio);
    return int_result_;
  }
  int32_t enableCameraTorch(bool enable) override {
    Record("enableCameraTorch", enable);
    return int_result_;
  }
  int32_t setCameraFocusPosition(float x, float y) override {
    Record("setCameraFocusPosition", x, y);
    return int_result_;
  }
  int32_t enableCameraAutoFocus(bool enable) override {
    Record("enableCameraAutoFocus", enable);
    return int_result_;
  }
  // Returns what set_front_camera stored, so a caller that asks for the current side before
  // switching can be steered from Java.
  bool isFrontCamera() override {
    Record("isFrontCamera");
    return front_camera_;
  }
  bool isCameraZoomSupported() override {
    Record("isCameraZoomSupported");
    return true;
  }
  // Always 2.5, a non-integer that shows whether a float comes through unchanged.
  float getCameraZoomMaxRatio() override {
    Record("getCameraZoomMaxRatio");
    return 2.5f;
  }
  bool isCameraTorchSupported() override {
    Record("isCameraTorchSupported");
    return true;
  }
  int32_t enableAudioVolumeIndication(int32_t interval, int32_t smooth, bool reportVad) override {
    Record("enableAudioVolumeIndication", interval, smooth, reportVad);
    return int_result_;
  }
  int32_t enableInEarMonitoring(bool enabled) override {
    Record("enableInEarMonitoring", enabled);
    return int_result_;
  }
  int32_t enableLoopbackRecording(bool enabled, const char* deviceName) override {
    Record("enableLoopbackRecording", enabled, deviceName);
    return int_result_;
  }
  int32_t adjustLoopbackSignalVolume(int32_t volume) override {
    Record("adjustLoopbackSignalVolume", volume);
    return int_result_;
  }
  int32_t getLoopbackRecordingVolume() override {
    Record("getLoopbackRecordingVolume");
    return int_result_;
  }
  // Void operations record their line and return nothing.
  void setAudioCaptureVolume(int32_t channel, int32_t volume) override {
    Record("setAudioCaptureVolume", channel, volume);
  }
  // The ids print as a bracketed list of userIdNumber entries, followed by the count: ids "a" and
  // null with count 2 give setSubscribeAudioBlocklist(["a",null],2,conn{...}); a null array prints
  // nullptr before the count.
  int32_t setSubscribeAudioBlocklist(const char** userIds, int32_t userIdNumber, const RtcConnection& connection) override {
    Record("setSubscribeAudioBlocklist", List(userIds, userIdNumber), userIdNumber, connection);
    return int_result_;
  }
  int32_t setSubscribeAudioAllowlist(const char** userIds, int32_t userIdNumber, const RtcConnection& connection) override {
    Record("setSubscribeAudioAllowlist", List(userIds, userIdNumber), userIdNumber, connection);
    return int_result_;
  }
  int32_t setSubscribeVideoBlocklist(const char** userIds, int32_t userIdNumber, const RtcConnection& connection) override {
    Record("setSubscribeVideoBlocklist", List(userIds, userIdNumber), userIdNumber, connection);
    return int_result_;
  }
  int32_t setSubscribeVideoAllowlist(const char** userIds, int32_t userIdNumber, const RtcConnection& connection) override {
    Record("setSubscribeVideoAllowlist", List(userIds, userIdNumber), userIdNumber, connection);
    return int_result_;
  }
  int32_t setRemoteVideoSubscriptionOptions(const char* userId, const VideoSubscriptionOptions& options, const RtcConnection& connection) override {
    Record("setRemoteVideoSubscriptionOptions", userId, options, connection);
    return int_result_;
  }
  int32_t changeSubscribeVideoStream(const char* remoteUserId, VideoStreamModelType modelType, VideoStreamType streamType, VideoSourceType sourceType, const RtcConnection& connection) override {
    Record("changeSubscribeVideoStream", remoteUserId, modelType, streamType, sourceType, connection);
    return int_result_;
  }
  // Both pointers go to the pointer overloads below, which print one field each, or -1 when the
  // pointer is null.
  int32_t startPublishMixStream(const StreamEncoderParam* encoderParam, const StreamMixingConfig* mixingConfig) override {
    Record("startPublishMixStream", encoderParam, mixingConfig);
    return int_result_;
  }
  int32_t stopPublishMixStream() override {
    Record("stopPublishMixStream");
    return int_result_;
  }
  // The three message senders record the call and always return true.
  bool sendSEIMsg(const char* message, const RtcConnection& connection) override {
    Record("sendSEIMsg", message, connection);
    return true;
  }
  bool sendCustomRoomMessage(const char* eventName, const char* data, const RtcConnection& connection) override {
    Record("sendCustomRoomMessage", eventName, data, connection);
    return true;
  }
  bool sendCustomMessage(const char* userId, const char* eventName, const char* data, const RtcConnection& connection) override {
    Record("sendCustomMessage", userId, eventName, data, connection);
    return true;
  }
  // The frame prints through its header fields only; the sample bytes are never read.
  void mixExternalAudioData(const AudioFrame& frame, const RtcConnection& connection) override {
    Record("mixExternalAudioData", frame, connection);
  }
  void mixExternalAudioDataForType1(const AudioFrame& frame, const RtcConnection& connection) override {
    Record("mixExternalAudioDataForType1", frame, connection);
  }
  // Only the frame's size, rotation and RTP timestamp are printed; the pixels are not read.
  void pushExternalVideoBuffer(VideoSourceType sourceType, const vrtc::VideoFrame& frame, int32_t value1, int32_t value2) override {
    Record("pushExternalVideoBuffer", sourceType, frame, value1, value2);
  }
  void pushExternalVideoFrame(VideoSourceType sourceType, const ExternalVideoFrame& frame) override {
    Record("pushExternalVideoFrame", sourceType, frame);
  }
  void pushExternalAudioFrame(const AudioFrame& frame) override {
    Record("pushExternalAudioFrame", frame);
  }
  void cleanSendBuffer(float fadeOutSeconds) override {
    Record("cleanSendBuffer", fadeOutSeconds);
  }
  int32_t setLogLevel(int32_t level) override {
    Record("setLogLevel", level);
    return int_result_;
  }
  int32_t writeLog(int32_t level, const char* text) override {
    Record("writeLog", level, text);
    return int_result_;
  }

 private:
  // Pairs an id array with its length so both reach Put together; the texts are read only during
  // Record, never kept.
  struct TextList {
    const char** texts;
    int32_t count;
  };
  // Builds the pair that selects the list overload of Put instead of the plain pointer one.
  static TextList List(const char** texts, int32_t count) { return {texts, count}; }

  // A null text prints as the bare word null, which a quoted text "null" can still be told apart
  // from.
  static void Put(std::ostream& out, const char* text) {
    if (text) {
      out << '"' << text << '"';
    } else {
      out << "null";
    }
  }
  // Top-level booleans print as words, not as 1 or 0.
  static void Put(std::ostream& out, bool value) { out << (value ? "true" : "false"); }
  static void Put(std::ostream& out, int32_t value) { out << value; }
  static void Put(std::ostream& out, uint32_t value) { out << value; }
  // Floats use the stream's default format, so 2.5f prints as 2.5 and 0.5f as 0.5.
  static void Put(std::ostream& out, float value) { out << value; }
  // Pointers show only whether they are set, never an address, so the lines stay the same from run
  // to run.
  static void Put(std::ostream& out, const void* pointer) { out << (pointer ? "ptr" : "nullptr"); }
  // Example: texts {"a", nullptr} with count 2 print ["a",null]; a non-null array with count 0
  // prints [].
  static void Put(std::ostream& out, const TextList& list) {
    if (!list.texts) {
      out << "nullptr";
      return;
    }
    out << "[";
    for (int32_t i = 0; i < list.count; ++i) {
      if (i) out << ",";
      Put(out, list.texts[i]);
    }
    out << "]";
  }
  // Only the room and user ids go into the line, for example conn{"room-1","user-1"}, or
  // conn{null,null} for an empty connection.
  static void Put(std::ostream& out, const RtcConnection& c) {
    out << "conn{";
    Put(out, c.roomId);
    out << ",";
    Put(out, c.userId);
    out << "}";
  }
  static void Put(std::ostream& out, const EngineContext& c) {
    out << "ctx{" << c.option1 << "," << c.option2 << "}";
  }
  static void Put(std::ostream& out, const RtcAuthInfo& a) {
    out << "auth{";
    Put(out, a.appId);
    out << ",";
    Put(out, a.token);
    out << "}";
  }
  // The record overloads from here on stream their fields directly instead of through Put, so
  // texts are not quoted and values appear in the stream's default form.
  static void Put(std::ostream& out, const RtcRoomConfigInfo& c) {
    out << "config{" << c.roomTemplate << "," << c.usedLive << "," << c.isBroadcaster << "}";
  }
  static void Put(std::ostream& out, const RoomMediaOptions& o) {
    out << "options{" << o.publishEncodedVideo << "," << o.enableCustomAudioCapture << "}";
  }
  // The engine owns the global reference to a canvas's view (it releases it
  // when the view is replaced or unbound); this one only records it.
  static void ReleaseView(const VideoCanvas& c) {
    vrtc::DeleteGlobalRef(static_cast<jobject>(c.view));
  }

  // The view shows only as view or noview; nothing else about it is printed.
  static void Put(std::ostream& out, const VideoCanvas& c) {
    out << "canvas{" << c.sourceType << "," << (c.view ? "view" : "noview") << ","
        << c.renderMode << "," << c.mirrorMode << "}";
  }
  static void Put(std::ostream& out, const VideoEncoderConfiguration& c) {
    out << "encoder{" << c.sourceType << "," << c.frameRate << "," << c.maxBitrate << "}";
  }
  static void Put(std::ostream& out, const VideoCaptureConfig& c) {
    out << "capture{" << c.resolutionLevel << "," << c.frameRate << "," << c.bitrate << "}";
  }
  static void Put(std::ostream& out, const VideoSubscriptionOptions& o) {
    out << "sub{" << o.sourceType << "," << o.maxWidth << "," << o.maxHeight << "}";
  }
  // A null pointer prints -1 in place of the field, as in encoderParam{-1}; a set one prints its
  // videoWidth.
  static void Put(std::ostream& out, const StreamEncoderParam* p) {
    out << "encoderParam{" << (p ? p->videoWidth : -1) << "}";
  }
  // Only the layout count is shown, or -1 for a null config, so the layouts' own fields never
  // reach the line.
  static void Put(std::ostream& out, const StreamMixingConfig* c) {
    out << "mixing{" << (c ? c->layoutCount : -1) << "}";
  }
  static void Put(std::ostream& out, const AudioFrame& f) {
    out << "audio{type=" << f.type << ",samples=" << f.samples << ",channels=" << f.channels
        << ",rate=" << f.sampleRate << ",size=" << f.dataSize << "}";
  }
  static void Put(std::ostream& out, const ExternalVideoFrame& f) {
    out << "video{format=" << f.format << ",size=" << f.dataSize << "," << f.width << "x"
        << f.height << ",strides=" << f.strideY << "/" << f.strideU << "/" << f.strideV
        << ",ts=" << f.timestamp << ",rotation=" << f.rotation << "}";
  }
  static void Put(std::ostream& out, const vrtc::VideoFrame& f) {
    out << "frame{" << f.width() << "x" << f.height() << ",rotation=" << f.rotation()
        << ",rtp=" << f.timestamp() << "}";
  }
  // An exact non-template match for UserInfo*, printing ptr or nullptr like every other pointer.
  static void Put(std::ostream& out, UserInfo* info) { Put(out, static_cast<const void*>(info)); }
  // Catches the remaining pointer arguments, such as the handler and observer pointers, and prints
  // ptr or nullptr. The non-template overloads above win an exact tie, so const char*, UserInfo*
  // and the two parameter-record pointers never reach this template.
  template <typename T>
  static void Put(std::ostream& out, T* pointer) {
    Put(out, static_cast<const void*>(pointer));
  }

  // The whole line is built in a local stream before locking, so formatting never holds the mutex;
  // only the append is guarded. The fold writes a comma before every argument except the first:
  // Record("setCameraFocusPosition", 0.5f, 0.25f) gives setCameraFocusPosition(0.5,0.25), and
  // Record("getVersion") gives getVersion().
  template <typename... Args>
  void Record(const char* name, const Args&... args) {
    std::ostringstream out;
    out << name << "(";
    bool first = true;
    ((out << (first ? "" : ","), Put(out, args), first = false), ...);
    out << ")";
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(out.str());
  }

  // Guards calls_ only; the result fields and the atomics are read and written without it.
  std::mutex mutex_;
  std::vector<std::string> calls_;
  // These are atomic because the probe reads them from native threads while registration may
  // change them on a Java thread.
  std::atomic<IRtcEngineEventHandler*> handler_{nullptr};
  std::atomic<IRtcAudioFrameObserver*> observer_{nullptr};
  std::atomic<IRtcRoomAudioFrameObserver*> room_observer_{nullptr};
  std::atomic<bool> front_camera_{true};
  // The default text result; set_text_result replaces this pointer, never the characters it points
  // to.
  const char* text_result_ = "7.0.0";
  // Every int-returning override returns this value unchanged.
  int32_t int_result_ = 7;
};

}  // namespace test
}  // namespace vexo

#endif  // JNI_SDK_TEST_RECORDING_ENGINE_H_
