/*
 * Forwards each engine event to the application's IRtcEngineEventHandler while letting setHandler
 * replace or clear that handler as events arrive. Every callback first takes a HandlerLease from
 * handlerSnapshot, which reads the handler and counts the call under the current generation; the
 * lease's destructor hands that count back through Release. setHandler installs the new pointer,
 * advances the generation, and blocks until every call still running on an older handler has
 * released, unless the calling thread is itself inside a callback. A std::exception thrown by the
 * application is caught and logged per callback, and onError and onWarning also log the event
 * itself before forwarding it.
 */
#include "vexo_native/VexoEngine/VEngine/VexoEngineEventHandlerImp.h"

#include <exception>

#include "rtc_base/logging.h"

namespace VexoEngine {

namespace {
// Callbacks this thread is inside: a replacement made from one of them
// must not wait for itself.
thread_local int callbacks_on_this_thread = 0;
}  // namespace

// Counts this thread as inside a callback only when there is a handler to call, matching
// handlerSnapshot, which counts the call only in that case; an empty lease changes no counter,
// either here or in its destructor.
VexoEngineEventHandlerImp::HandlerLease::HandlerLease(VexoEngineEventHandlerImp* owner,
                                                      IRtcEngineEventHandler* handler,
                                                      uint64_t generation)
    : owner_(owner), handler_(handler), generation_(generation) {
  if (handler_) ++callbacks_on_this_thread;
}

// Moving empties the source, so only the destination lowers the thread counter and calls Release;
// otherwise the returned lease and the object it came from would both release the same call.
VexoEngineEventHandlerImp::HandlerLease::HandlerLease(HandlerLease&& other) noexcept
    : owner_(other.owner_), handler_(other.handler_), generation_(other.generation_) {
  other.handler_ = nullptr;
}

// As a local of the callback, the lease is destroyed after the handler returns or its exception is
// caught; Release then counts the call against the generation it started under, not the current
// one.
VexoEngineEventHandlerImp::HandlerLease::~HandlerLease() {
  if (!handler_) return;
  --callbacks_on_this_thread;
  owner_->Release(generation_);
}

// Worked example: two calls are running under generation 5, so running_current_ is 2. setHandler
// moves to generation 6, sets running_previous_ to 2 and waits. A call starting meanwhile counts
// under generation 6 and does not hold up the wait. Each of the two old calls lowers
// running_previous_ by one when it releases, and the second one wakes this method. Once it
// returns, the old handler is no longer being called by this object.
void VexoEngineEventHandlerImp::setHandler(IRtcEngineEventHandler* handler) {
  std::unique_lock<std::mutex> lock(mutex_);
  handler_ = handler;
  ++generation_;
  // running_previous_ adds up calls from every earlier generation, because Release can only tell a
  // current lease from an older one.
  running_previous_ += running_current_;
  running_current_ = 0;
  // A thread inside a callback holds a lease counted in running_previous_, and that lease is
  // released only after this method returns, so waiting here would never end. In that case the
  // method returns at once and also does not wait for old calls on other threads.
  if (callbacks_on_this_thread > 0) return;
  // The wait gives up mutex_, which lets Release run on other threads while this one sleeps.
  drained_.wait(lock, [this] { return running_previous_ == 0; });
}

// The count rises under the same lock that reads handler_ and generation_, so a setHandler cannot
// slip in between reading the pointer and counting the call.
VexoEngineEventHandlerImp::HandlerLease VexoEngineEventHandlerImp::handlerSnapshot() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (handler_) ++running_current_;
  return HandlerLease(this, handler_, generation_);
}

void VexoEngineEventHandlerImp::Release(uint64_t generation) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The lease still belongs to the installed handler, so only the current count falls and nobody
  // is waiting on it.
  if (generation == generation_) {
    --running_current_;
  } else if (--running_previous_ == 0) {
    // The last call on any older handler has finished, so a setHandler blocked in its wait may now
    // return.
    drained_.notify_all();
  }
}

void VexoEngineEventHandlerImp::onJoinRoomSuccess(const RtcConnection& connection,
                                                  int32_t elapsed) {
  // The lease lives to the end of the method, across the call and the catch, so setHandler cannot
  // return while this handler call is still running.
  HandlerLease handler = handlerSnapshot();
  // With no handler installed the event is dropped; nothing was counted, so nothing is released.
  if (!handler) return;
  // Only std::exception is caught; an exception of any other type leaves this method, and the
  // lease's destructor still releases the call while the stack unwinds.
  try {
    handler->onJoinRoomSuccess(connection, elapsed);
  } catch (const std::exception& e) {
    // This log line may come back into onLogMessage on the same thread while this lease is still
    // held; the nested call takes its own lease, and callbacks_on_this_thread reaches 2.
    RTC_LOG(LS_ERROR) << "VexoEngineEventHandlerImp::onJoinRoomSuccess exception: " << e.what();
  }
}

void VexoEngineEventHandlerImp::onLeaveRoom(const RtcConnection& connection) {
  HandlerLease handler = handlerSnapshot();
  if (!handler) return;
  try {
    handler->onLeaveRoom(connection);
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "VexoEngineEventHandlerImp::onLeaveRoom exception: " << e.what();
  }
}

void VexoEngineEventHandlerImp::onUserJoined(const RtcConnection& connection,
                                             const char* remoteUserId, const char* nickName,
                                             int32_t elapsed) {
  HandlerLease handler = handlerSnapshot();
  if (!handler) return;
  try {
    handler->onUserJoined(connection, remoteUserId, nickName, elapsed);
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "VexoEngineEventHandlerImp::onUserJoined exception: " << e.what();
  }
}

void VexoEngineEventHandlerImp::onUserOffline(const RtcConnection& connection,
                                              const char* remoteUserId) {
  HandlerLease handler = handlerSnapshot();
  if (!handler) return;
  try {
    handler->onUserOffline(connection, remoteUserId);
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "VexoEngineEventHandlerImp::onUserOffline exception: " << e.what();
  }
}

void VexoEngineEventHandlerImp::onAudioStreamPublishStateChanged(const RtcConnection& connection,
                                                                 int32_t oldState, int32_t newState,
                                                                 int32_t elapsed) {
  HandlerLease handler = handlerSnapshot();
  if (!handler) return;
  try {
    handler->onAudioStreamPublishStateChanged(connection, oldState, newState, elapsed);
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "VexoEngineEventHandlerImp::onAudioStreamPublishStateChanged exception: "
                      << e.what();
  }
}

void VexoEngineEventHandlerImp::onVideoStreamPublishStateChanged(const RtcConnection& connection,
                                                                 VideoSourceType sourceType,
                                                                 int32_t oldState, int32_t newState,
                                                                 int32_t elapsed) {
  HandlerLease handler = handlerSnapshot();
  if (!handler) return;
  try {
    // Unlike the audio variant above, the video publish state also carries the source type, so
    // camera and screen report separately.
    handler->onVideoStreamPublishStateChanged(connection, sourceType, oldState, newState, elapsed);
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "VexoEngineEventHandlerImp::onVideoStreamPublishStateChanged exception: "
                      << e.what();
  }
}

void VexoEngineEventHandlerImp::onUserMuteAudio(const RtcConnection& connection,
                                                const char* remoteUserId, bool muted) {
  HandlerLease handler = handlerSnapshot();
  if (!handler) return;
  try {
    handler->onUserMuteAudio(connection, remoteUserId, muted);
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "VexoEngineEventHandlerImp::onUserMuteAudio exception: " << e.what();
  }
}

void VexoEngineEventHandlerImp::onUserMuteVideo(const RtcConnection& connection,
                                                const char* remoteUserId,
                                                VideoSourceType sourceType, bool muted) {
  HandlerLease handler = handlerSnapshot();
  if (!handler) return;
  try {
    handler->onUserMuteVideo(connection, remoteUserId, sourceType, muted);
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "VexoEngineEventHandlerImp::onUserMuteVideo exception: " << e.what();
  }
}

void VexoEngineEventHandlerImp::onAudioSubscribeStateChanged(const RtcConnection& connection,
                                                             const char* remoteUserId,
                                                             int32_t oldState, int32_t newState,
                                                             int32_t elapsed) {
  HandlerLease handler = handlerSnapshot();
  if (!handler) return;
  try {
    handler->onAudioSubscribeStateChanged(connection, remoteUserId, oldState, newState, elapsed);
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "VexoEngineEventHandlerImp::onAudioSubscribeStateChanged exception: "
                      << e.what();
  }
}

void VexoEngineEventHandlerImp::onVideoSubscribeStateChanged(const RtcConnection& connection,
                                                             const char* remoteUserId,
                                                             VideoSourceType sourceType,
                                                             int32_t oldState, int32_t newState,
                                                             int32_t elapsed) {
  HandlerLease handler = handlerSnapshot();
  if (!handler) return;
  try {
    handler->onVideoSubscribeStateChanged(connection, remoteUserId, sourceType, oldState, newState,
                                          elapsed);
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "VexoEngineEventHandlerImp::onVideoSubscribeStateChanged exception: "
                      << e.what();
  }
}

void VexoEngineEventHandlerImp::onAudioVolumeIndication(const RtcConnection& connection,
                                                        const AudioVolumeInfo* speakers,
                                                        int32_t speakerCount, int32_t totalVolume) {
  HandlerLease handler = handlerSnapshot();
  if (!handler) return;
  try {
    // The speakers array is passed through uncopied, so the handler sees the engine's entries only
    // until this call returns.
    handler->onAudioVolumeIndication(connection, speakers, speakerCount, totalVolume);
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "VexoEngineEventHandlerImp::onAudioVolumeIndication exception: "
                      << e.what();
  }
}

void VexoEngineEventHandlerImp::onVideoSizeChanged(const RtcConnection& connection,
                                                   VideoSourceType sourceType, const char* userId,
                                                   int32_t width, int32_t height,
                                                   int32_t rotation) {
  HandlerLease handler = handlerSnapshot();
  if (!handler) return;
  try {
    handler->onVideoSizeChanged(connection, sourceType, userId, width, height, rotation);
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "VexoEngineEventHandlerImp::onVideoSizeChanged exception: " << e.what();
  }
}

void VexoEngineEventHandlerImp::onKeyFrameRequested(const RtcConnection& connection,
                                                    VideoSourceType sourceType, const char* text) {
  HandlerLease handler = handlerSnapshot();
  if (!handler) return;
  try {
    handler->onKeyFrameRequested(connection, sourceType, text);
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "VexoEngineEventHandlerImp::onKeyFrameRequested exception: " << e.what();
  }
}

void VexoEngineEventHandlerImp::onTargetBitrateUpdated(const RtcConnection& connection,
                                                       VideoSourceType sourceType, uint32_t kbps) {
  HandlerLease handler = handlerSnapshot();
  if (!handler) return;
  try {
    // kbps is unsigned here and goes through unchanged.
    handler->onTargetBitrateUpdated(connection, sourceType, kbps);
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "VexoEngineEventHandlerImp::onTargetBitrateUpdated exception: "
                      << e.what();
  }
}

void VexoEngineEventHandlerImp::onConnectOtherRoom(const RtcConnection& connection,
                                                   const char* userId, int32_t code,
                                                   const char* message) {
  HandlerLease handler = handlerSnapshot();
  if (!handler) return;
  try {
    handler->onConnectOtherRoom(connection, userId, code, message);
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "VexoEngineEventHandlerImp::onConnectOtherRoom exception: " << e.what();
  }
}

void VexoEngineEventHandlerImp::onDisconnectOtherRoom(const RtcConnection& connection,
                                                      const char* userId, int32_t code,
                                                      const char* message) {
  HandlerLease handler = handlerSnapshot();
  if (!handler) return;
  try {
    handler->onDisconnectOtherRoom(connection, userId, code, message);
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "VexoEngineEventHandlerImp::onDisconnectOtherRoom exception: " << e.what();
  }
}

void VexoEngineEventHandlerImp::onEventReportCallback(const char* info) {
  HandlerLease handler = handlerSnapshot();
  if (!handler) return;
  try {
    // No connection is involved, so the handler receives only the text.
    handler->onEventReportCallback(info);
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "VexoEngineEventHandlerImp::onEventReportCallback exception: " << e.what();
  }
}

void VexoEngineEventHandlerImp::onLogMessage(const char* message, int32_t severity,
                                             const std::string& tag) {
  HandlerLease handler = handlerSnapshot();
  if (!handler) return;
  try {
    // While this call runs, callbacks_on_this_thread is above zero, so a setHandler made from
    // inside the handler returns at once instead of waiting on this very lease.
    handler->onLogMessage(message, severity, tag);
  } catch (const std::exception& e) {
    // Not logged: the line would come straight back to this callback.
    (void)e;
  }
}

void VexoEngineEventHandlerImp::onSEIMessageReceived(const RtcConnection& connection,
                                                     const char* remoteUserId,
                                                     const char* message) {
  HandlerLease handler = handlerSnapshot();
  if (!handler) return;
  try {
    handler->onSEIMessageReceived(connection, remoteUserId, message);
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "VexoEngineEventHandlerImp::onSEIMessageReceived exception: " << e.what();
  }
}

void VexoEngineEventHandlerImp::onCustomRoomMessage(const RtcConnection& connection,
                                                    const char* userId, const char* nickName,
                                                    const char* eventName, const char* data) {
  HandlerLease handler = handlerSnapshot();
  if (!handler) return;
  try {
    handler->onCustomRoomMessage(connection, userId, nickName, eventName, data);
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "VexoEngineEventHandlerImp::onCustomRoomMessage exception: " << e.what();
  }
}

void VexoEngineEventHandlerImp::onCustomMessage(const RtcConnection& connection, const char* userId,
                                                const char* nickName, const char* eventName,
                                                const char* data) {
  HandlerLease handler = handlerSnapshot();
  if (!handler) return;
  try {
    handler->onCustomMessage(connection, userId, nickName, eventName, data);
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "VexoEngineEventHandlerImp::onCustomMessage exception: " << e.what();
  }
}

void VexoEngineEventHandlerImp::onFirstRemoteVideoFrameReceived(const RtcConnection& connection,
                                                                const char* remoteUserId,
                                                                VideoSourceType sourceType,
                                                                int32_t width, int32_t height,
                                                                int32_t elapsed) {
  HandlerLease handler = handlerSnapshot();
  if (!handler) return;
  try {
    handler->onFirstRemoteVideoFrameReceived(connection, remoteUserId, sourceType, width, height,
                                             elapsed);
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "VexoEngineEventHandlerImp::onFirstRemoteVideoFrameReceived exception: "
                      << e.what();
  }
}

void VexoEngineEventHandlerImp::onError(const RtcConnection& connection, int32_t code,
                                        const char* message) {
  // Logged before the lease is taken, so the error reaches the log even when no handler is
  // installed; a null message prints as "null", because streaming a null char pointer is
  // undefined.
  RTC_LOG(LS_ERROR) << "Engine error: err=" << code << ", msg=" << (message ? message : "null");
  HandlerLease handler = handlerSnapshot();
  if (!handler) return;
  try {
    handler->onError(connection, code, message);
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "VexoEngineEventHandlerImp::onError exception: " << e.what();
  }
}

void VexoEngineEventHandlerImp::onWarning(const RtcConnection& connection, int32_t code,
                                          const char* message) {
  // Mirrors onError at warning severity, again logging before the handler is looked up.
  RTC_LOG(LS_WARNING) << "Engine warning: warn=" << code
                      << ", msg=" << (message ? message : "null");
  HandlerLease handler = handlerSnapshot();
  if (!handler) return;
  try {
    handler->onWarning(connection, code, message);
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "VexoEngineEventHandlerImp::onWarning exception: " << e.what();
  }
}

void VexoEngineEventHandlerImp::onNetworkTypeChanged(const RtcConnection& connection,
                                                     int32_t networkType) {
  HandlerLease handler = handlerSnapshot();
  if (!handler) return;
  try {
    handler->onNetworkTypeChanged(connection, networkType);
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "VexoEngineEventHandlerImp::onNetworkTypeChanged exception: " << e.what();
  }
}

void VexoEngineEventHandlerImp::onConnectionLost(const RtcConnection& connection) {
  HandlerLease handler = handlerSnapshot();
  if (!handler) return;
  try {
    handler->onConnectionLost(connection);
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "VexoEngineEventHandlerImp::onConnectionLost exception: " << e.what();
  }
}

void VexoEngineEventHandlerImp::onConnectionStateChanged(const RtcConnection& connection,
                                                         int32_t state, int32_t reason) {
  HandlerLease handler = handlerSnapshot();
  if (!handler) return;
  try {
    handler->onConnectionStateChanged(connection, state, reason);
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "VexoEngineEventHandlerImp::onConnectionStateChanged exception: "
                      << e.what();
  }
}

void VexoEngineEventHandlerImp::onRtcStats(const RtcConnection& connection, const RtcStats& stats) {
  HandlerLease handler = handlerSnapshot();
  if (!handler) return;
  try {
    // stats and the arrays it points to are passed by reference, not copied, so they are valid
    // only until this call returns.
    handler->onRtcStats(connection, stats);
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "VexoEngineEventHandlerImp::onRtcStats exception: " << e.what();
  }
}

}  // namespace VexoEngine
