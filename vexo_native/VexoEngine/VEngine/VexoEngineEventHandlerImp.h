// VexoEngine::VexoEngineEventHandlerImp: the engine's own event handler. Every
// application callback of the engine goes through it; it forwards each one to
// the application's handler when one is set and does nothing otherwise.
// onError and onWarning log their line either way.
//
//   VexoEngine::VexoEngineEventHandlerImp handler;
//   handler.setHandler(&app_handler);          // "sdk_thread"
//   handler.onError(connection, -111, "Join room timeout");   // any thread
//
// The application's handler is replaced on "sdk_thread" while events arrive
// on the room client's and the media threads: it is read under a mutex and
// called outside it. setHandler returns only once no callback is still
// running in the previous handler, so the application may destroy it then
// (a replacement made from inside a callback cannot wait for itself).
#ifndef VEXO_NATIVE_VEXOENGINE_VENGINE_VEXOENGINEEVENTHANDLERIMP_H_
#define VEXO_NATIVE_VEXOENGINE_VENGINE_VEXOENGINEEVENTHANDLERIMP_H_

#include <stdint.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "vexo_native/VexoEngine/VEngine/IRtcEngine.h"

namespace VexoEngine {

class VexoEngineEventHandlerImp : public IRtcEngineEventHandler {
 public:
  VexoEngineEventHandlerImp() = default;
  // Leaves the application's handler alone.
  ~VexoEngineEventHandlerImp() override = default;

  // The handler one callback runs in, held until the callback returns.
  class HandlerLease {
   public:
    HandlerLease(VexoEngineEventHandlerImp* owner, IRtcEngineEventHandler* handler,
                 uint64_t generation);
    HandlerLease(HandlerLease&& other) noexcept;
    HandlerLease(const HandlerLease&) = delete;
    HandlerLease& operator=(const HandlerLease&) = delete;
    HandlerLease& operator=(HandlerLease&&) = delete;
    ~HandlerLease();

    explicit operator bool() const { return handler_ != nullptr; }
    IRtcEngineEventHandler* operator->() const { return handler_; }

   private:
    VexoEngineEventHandlerImp* owner_;
    IRtcEngineEventHandler* handler_;
    uint64_t generation_;
  };

  // Null removes the handler.
  void setHandler(IRtcEngineEventHandler* handler);
  HandlerLease handlerSnapshot();

  void onJoinRoomSuccess(const RtcConnection& connection, int32_t elapsed) override;
  void onLeaveRoom(const RtcConnection& connection) override;
  void onUserJoined(const RtcConnection& connection, const char* remoteUserId, const char* nickName,
                    int32_t elapsed) override;
  void onUserOffline(const RtcConnection& connection, const char* remoteUserId) override;
  void onAudioStreamPublishStateChanged(const RtcConnection& connection, int32_t oldState,
                                        int32_t newState, int32_t elapsed) override;
  void onVideoStreamPublishStateChanged(const RtcConnection& connection, VideoSourceType sourceType,
                                        int32_t oldState, int32_t newState,
                                        int32_t elapsed) override;
  void onUserMuteAudio(const RtcConnection& connection, const char* remoteUserId,
                       bool muted) override;
  void onUserMuteVideo(const RtcConnection& connection, const char* remoteUserId,
                       VideoSourceType sourceType, bool muted) override;
  void onAudioSubscribeStateChanged(const RtcConnection& connection, const char* remoteUserId,
                                    int32_t oldState, int32_t newState, int32_t elapsed) override;
  void onVideoSubscribeStateChanged(const RtcConnection& connection, const char* remoteUserId,
                                    VideoSourceType sourceType, int32_t oldState, int32_t newState,
                                    int32_t elapsed) override;
  void onAudioVolumeIndication(const RtcConnection& connection, const AudioVolumeInfo* speakers,
                               int32_t speakerCount, int32_t totalVolume) override;
  void onVideoSizeChanged(const RtcConnection& connection, VideoSourceType sourceType,
                          const char* userId, int32_t width, int32_t height,
                          int32_t rotation) override;
  void onKeyFrameRequested(const RtcConnection& connection, VideoSourceType sourceType,
                           const char* text) override;
  void onTargetBitrateUpdated(const RtcConnection& connection, VideoSourceType sourceType,
                              uint32_t kbps) override;
  void onConnectOtherRoom(const RtcConnection& connection, const char* userId, int32_t code,
                          const char* message) override;
  void onDisconnectOtherRoom(const RtcConnection& connection, const char* userId, int32_t code,
                             const char* message) override;
  void onEventReportCallback(const char* info) override;
  void onLogMessage(const char* message, int32_t severity, const std::string& tag) override;
  void onSEIMessageReceived(const RtcConnection& connection, const char* remoteUserId,
                            const char* message) override;
  void onCustomRoomMessage(const RtcConnection& connection, const char* userId,
                           const char* nickName, const char* eventName, const char* data) override;
  void onCustomMessage(const RtcConnection& connection, const char* userId, const char* nickName,
                       const char* eventName, const char* data) override;
  void onFirstRemoteVideoFrameReceived(const RtcConnection& connection, const char* remoteUserId,
                                       VideoSourceType sourceType, int32_t width, int32_t height,
                                       int32_t elapsed) override;
  void onError(const RtcConnection& connection, int32_t code, const char* message) override;
  void onWarning(const RtcConnection& connection, int32_t code, const char* message) override;
  void onNetworkTypeChanged(const RtcConnection& connection, int32_t networkType) override;
  void onConnectionLost(const RtcConnection& connection) override;
  void onConnectionStateChanged(const RtcConnection& connection, int32_t state,
                                int32_t reason) override;
  void onRtcStats(const RtcConnection& connection, const RtcStats& stats) override;

 private:
  void Release(uint64_t generation);

  std::mutex mutex_;
  std::condition_variable drained_;
  IRtcEngineEventHandler* handler_ = nullptr;
  // Callbacks running in the current handler, and in any earlier one.
  uint64_t generation_ = 0;
  int running_current_ = 0;
  int running_previous_ = 0;
};

}  // namespace VexoEngine

#endif  // VEXO_NATIVE_VEXOENGINE_VENGINE_VEXOENGINEEVENTHANDLERIMP_H_
