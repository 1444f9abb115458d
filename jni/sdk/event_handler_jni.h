// vexo::android::RtcEngineEventHandler: the engine's callback interface
// forwarded to the application's Java handler
// (com/norvane/vexo/IRtcEngineEventHandler), on the engine thread that
// raises the event (attached to the JVM on first use).
//
//   static vexo::android::RtcEngineEventHandler bridge;  // made by the export
//   engine->setEventHandler(&bridge);
//
// The Java handler is the one nativeSetEventHandler keeps; with none set the
// callbacks write their log lines and return. A Java exception thrown by the
// handler is described, cleared and logged, so an engine thread never runs on
// with one pending.
#ifndef JNI_SDK_EVENT_HANDLER_JNI_H_
#define JNI_SDK_EVENT_HANDLER_JNI_H_

#include <string>

#include "vexo_native/VexoEngine/VEngine/IRtcEngine.h"

namespace vexo {
namespace android {

// Overrides the engine's event-handler interface with one declaration per forwarded event, and the
// bodies are defined elsewhere. Each one carries override, so a callback renamed or re-typed in
// IRtcEngine.h stops the build here instead of leaving a method the engine never calls. The two
// aliases let the signatures name the engine's connection and video-source types without the
// VexoEngine prefix.
class RtcEngineEventHandler : public VexoEngine::IRtcEngineEventHandler {
 public:
  using RtcConnection = VexoEngine::RtcConnection;
  using VideoSourceType = VexoEngine::VideoSourceType;

  // Connection-scoped callbacks receive the RtcConnection by const reference, which gives the
  // handler no ownership, so anything kept past the call has to be copied out.
  void onJoinRoomSuccess(const RtcConnection& connection, int32_t elapsed) override;
  void onLeaveRoom(const RtcConnection& connection) override;
  // User ids and nick names arrive as borrowed const char* texts; the handler owns none of them.
  void onUserJoined(const RtcConnection& connection, const char* remoteUserId,
                    const char* nickName, int32_t elapsed) override;
  void onUserOffline(const RtcConnection& connection, const char* remoteUserId) override;
  // Publish changes report the old and new state as plain int32_t values plus the elapsed time, so
  // nothing in the signature limits which states can arrive.
  void onAudioStreamPublishStateChanged(const RtcConnection& connection, int32_t oldState,
                                        int32_t newState, int32_t elapsed) override;
  // The VideoSourceType argument sets the video callbacks apart from their audio counterparts,
  // here and in the mute and subscribe pairs.
  void onVideoStreamPublishStateChanged(const RtcConnection& connection,
                                        VideoSourceType sourceType, int32_t oldState,
                                        int32_t newState, int32_t elapsed) override;
  void onUserMuteAudio(const RtcConnection& connection, const char* remoteUserId,
                       bool muted) override;
  void onUserMuteVideo(const RtcConnection& connection, const char* remoteUserId,
                       VideoSourceType sourceType, bool muted) override;
  void onAudioSubscribeStateChanged(const RtcConnection& connection, const char* remoteUserId,
                                    int32_t oldState, int32_t newState,
                                    int32_t elapsed) override;
  void onVideoSubscribeStateChanged(const RtcConnection& connection, const char* remoteUserId,
                                    VideoSourceType sourceType, int32_t oldState,
                                    int32_t newState, int32_t elapsed) override;
  // speakers arrives as a raw pointer with a separate speakerCount, not as a container.
  void onAudioVolumeIndication(const RtcConnection& connection,
                               const VexoEngine::AudioVolumeInfo* speakers, int32_t speakerCount,
                               int32_t totalVolume) override;
  void onVideoSizeChanged(const RtcConnection& connection, VideoSourceType sourceType,
                          const char* userId, int32_t width, int32_t height,
                          int32_t rotation) override;
  void onKeyFrameRequested(const RtcConnection& connection, VideoSourceType sourceType,
                           const char* text) override;
  // kbps is the only unsigned argument among these callbacks.
  void onTargetBitrateUpdated(const RtcConnection& connection, VideoSourceType sourceType,
                              uint32_t kbps) override;
  void onConnectOtherRoom(const RtcConnection& connection, const char* userId, int32_t code,
                          const char* message) override;
  void onDisconnectOtherRoom(const RtcConnection& connection, const char* userId, int32_t code,
                             const char* message) override;
  // This callback and onLogMessage are the only ones without an RtcConnection, so neither can be
  // tied to a room.
  void onEventReportCallback(const char* info) override;
  // The tag comes as a std::string reference, while every other text in this class is a const
  // char*.
  void onLogMessage(const char* message, int32_t severity, const std::string& tag) override;
  void onSEIMessageReceived(const RtcConnection& connection, const char* remoteUserId,
                            const char* message) override;
  void onCustomRoomMessage(const RtcConnection& connection, const char* userId,
                           const char* nickName, const char* eventName,
                           const char* data) override;
  void onCustomMessage(const RtcConnection& connection, const char* userId, const char* nickName,
                       const char* eventName, const char* data) override;
  void onFirstRemoteVideoFrameReceived(const RtcConnection& connection, const char* remoteUserId,
                                       VideoSourceType sourceType, int32_t width, int32_t height,
                                       int32_t elapsed) override;
  // onError and onWarning share one shape: a code plus a message text.
  void onError(const RtcConnection& connection, int32_t code, const char* message) override;
  void onWarning(const RtcConnection& connection, int32_t code, const char* message) override;
  void onNetworkTypeChanged(const RtcConnection& connection, int32_t networkType) override;
  void onConnectionLost(const RtcConnection& connection) override;
  void onConnectionStateChanged(const RtcConnection& connection, int32_t state,
                                int32_t reason) override;
  // The stats record comes by const reference, like the connection.
  void onRtcStats(const RtcConnection& connection, const VexoEngine::RtcStats& stats) override;
};

}  // namespace android
}  // namespace vexo

#endif  // JNI_SDK_EVENT_HANDLER_JNI_H_
