// The engine as its room's observer: every room event becomes an application
// callback with a connection built from the room's current ids.
#include <exception>
#include <string>

#include "rtc_base/logging.h"
#include "vexo_native/VexoEngine/VEngine/VexoEngineImp.h"
#include "vexo_native/VexoEngine/VEngine/VexoEngineStats.h"

namespace VexoEngine {
namespace {

// The texts of a callback's connection, owned for the callback's duration.
class CallbackConnection {
 public:
  // A null room leaves both ids empty, so the callback gets empty texts rather than null pointers.
  explicit CallbackConnection(IRtcRoom* room) {
    if (room) {
      room_id_ = room->getRoomId();
      user_id_ = room->getUserId();
    }
    connection_.roomId = room_id_.c_str();
    connection_.userId = user_id_.c_str();
  }
  // Copies the given ids, so the connection does not depend on the caller's strings.
  CallbackConnection(const std::string& room_id, const std::string& user_id)
      : room_id_(room_id), user_id_(user_id) {
    connection_.roomId = room_id_.c_str();
    connection_.userId = user_id_.c_str();
  }
  // The pointers in the connection point into this object's own strings. They are valid only while
  // this object lives, which is for the one callback that uses it.
  const RtcConnection& get() const { return connection_; }

 private:
  std::string room_id_;
  std::string user_id_;
  RtcConnection connection_;
};

// Runs one observer entry; an exception ends it with a log line.
template <typename F>
void Guarded(const char* prefix, F body) {
  try {
    body();
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << prefix << " exception: " << e.what();
  }
}

}  // namespace

// First hands the room audio frame observer, if one is set, to the context wrapper's forwarder.
// Then it tells the application. Nothing is logged when context_ is null; a warning is logged only
// when the wrapper or forwarder is missing.
void VexoEngineImp::onJoinRoomSuccess(IRtcRoom* room, int32_t elapsed) {
  Guarded("VexoEngineImp::onJoinRoomSuccess [ROOM]", [&] {
    RTC_LOG(LS_INFO) << "VexoEngineImp::onJoinRoomSuccess [ROOM] elapsed=" << elapsed;
    if (IRtcRoomAudioFrameObserver* observer = roomAudioFrameObserver()) {
      if (context_) {
        IRtcContextWrapper* wrapper = context_->getContextWrapper();
        IRoomAudioFrameForwarder* forwarder = wrapper ? wrapper->getAudioFrameObserver() : nullptr;
        if (forwarder) {
          forwarder->setRoomAudioFrameObserver(observer);
        } else {
          RTC_LOG(LS_WARNING) << "VexoEngineImp::onJoinRoomSuccess ADM observer is null";
        }
      }
    }
    // Unlike most entries, this one also needs a non-null room. A null room or a missing handler
    // gives one warning and no callback.
    if (room && event_handler_) {
      CallbackConnection connection(room);
      event_handler_->onJoinRoomSuccess(connection.get(), elapsed);
    } else {
      RTC_LOG(LS_WARNING) << "VexoEngineImp::onJoinRoomSuccess [ROOM] eventHandler or room is null";
    }
  });
}

// Rejoin success is consumed here and never reaches the application.
void VexoEngineImp::onRejoinRoomSuccess(IRtcRoom*, int32_t) {}

void VexoEngineImp::onUserJoined(IRtcRoom* room, const std::string& userId,
                                 const std::string& nickName, int32_t elapsed) {
  Guarded("VexoEngineImp::onUserJoined [USER]", [&] {
    // Like most entries, it returns silently when no handler is set.
    if (!event_handler_) return;
    CallbackConnection connection(room);
    event_handler_->onUserJoined(connection.get(), userId.c_str(), nickName.c_str(), elapsed);
  });
}

void VexoEngineImp::onUserOffline(IRtcRoom* room, const std::string& userId) {
  Guarded("VexoEngineImp::onUserOffline [USER]", [&] {
    if (!event_handler_) return;
    CallbackConnection connection(room);
    event_handler_->onUserOffline(connection.get(), userId.c_str());
  });
}

// User-reserved events are consumed here and not forwarded.
void VexoEngineImp::onUserReserved(IRtcRoom*) {}

void VexoEngineImp::onLeaveRoom(IRtcRoom* room) {
  Guarded("VexoEngineImp::onLeaveRoom [ROOM]", [&] {
    if (!event_handler_) return;
    CallbackConnection connection(room);
    event_handler_->onLeaveRoom(connection.get());
  });
}

void VexoEngineImp::onSEIMessageReceived(IRtcRoom* room, const std::string& userId,
                                         const std::string& message) {
  Guarded("VexoEngineImp::onSEIMessageReceived [ROOM]", [&] {
    if (!event_handler_) return;
    CallbackConnection connection(room);
    event_handler_->onSEIMessageReceived(connection.get(), userId.c_str(), message.c_str());
  });
}

void VexoEngineImp::onCustomRoomMessage(IRtcRoom* room, const std::string& userId,
                                        const std::string& nickName, const std::string& eventName,
                                        const std::string& data) {
  Guarded("VexoEngineImp::onCustomRoomMessage [ROOM]", [&] {
    if (!event_handler_) return;
    CallbackConnection connection(room);
    event_handler_->onCustomRoomMessage(connection.get(), userId.c_str(), nickName.c_str(),
                                        eventName.c_str(), data.c_str());
  });
}

void VexoEngineImp::onCustomMessage(IRtcRoom* room, const std::string& userId,
                                    const std::string& nickName, const std::string& eventName,
                                    const std::string& data) {
  Guarded("VexoEngineImp::onCustomMessage [ROOM]", [&] {
    if (!event_handler_) return;
    CallbackConnection connection(room);
    event_handler_->onCustomMessage(connection.get(), userId.c_str(), nickName.c_str(),
                                    eventName.c_str(), data.c_str());
  });
}

void VexoEngineImp::onAudioStreamPublishStateChanged(IRtcRoom* room, int32_t oldState,
                                                     int32_t newState, int32_t elapsed) {
  Guarded("VexoEngineImp::onAudioStreamPublishStateChanged [PUBLISH]", [&] {
    if (!event_handler_) return;
    CallbackConnection connection(room);
    event_handler_->onAudioStreamPublishStateChanged(connection.get(), oldState, newState, elapsed);
  });
}

void VexoEngineImp::onVideoStreamPublishStateChanged(IRtcRoom* room, VideoSourceType sourceType,
                                                     int32_t oldState, int32_t newState,
                                                     int32_t elapsed) {
  Guarded("VexoEngineImp::onVideoStreamPublishStateChanged [PUBLISH]", [&] {
    if (!event_handler_) return;
    CallbackConnection connection(room);
    event_handler_->onVideoStreamPublishStateChanged(connection.get(), sourceType, oldState,
                                                     newState, elapsed);
  });
}

void VexoEngineImp::onConnectOtherRoom(IRtcRoom* room, const std::string& userId, int32_t code,
                                       const std::string& message) {
  Guarded("VexoEngineImp::onConnectOtherRoom [ROOM]", [&] {
    // Connecting and disconnecting another room are forwarded only with both a room and a handler.
    // Either one missing logs a warning.
    if (!room || !event_handler_) {
      RTC_LOG(LS_WARNING) << "VexoEngineImp::onConnectOtherRoom [ROOM] eventHandler or room is null";
      return;
    }
    CallbackConnection connection(room);
    event_handler_->onConnectOtherRoom(connection.get(), userId.c_str(), code, message.c_str());
  });
}

void VexoEngineImp::onDisconnectOtherRoom(IRtcRoom* room, const std::string& userId, int32_t code,
                                          const std::string& message) {
  Guarded("VexoEngineImp::onDisconnectOtherRoom [ROOM]", [&] {
    if (!room || !event_handler_) {
      RTC_LOG(LS_WARNING)
          << "VexoEngineImp::onDisconnectOtherRoom [ROOM] eventHandler or room is null";
      return;
    }
    CallbackConnection connection(room);
    event_handler_->onDisconnectOtherRoom(connection.get(), userId.c_str(), code, message.c_str());
  });
}

// Always logs the error at info level. It forwards even with a null room, in which case the
// connection's ids are empty.
void VexoEngineImp::onError(IRtcRoom* room, int32_t code, const std::string& message) {
  Guarded("VexoEngineImp::onError [NETWORK]", [&] {
    RTC_LOG(LS_INFO) << "VexoEngineImp::onError [NETWORK] err=" << code << ", msg=" << message;
    if (!event_handler_) {
      RTC_LOG(LS_WARNING) << "VexoEngineImp::onError [NETWORK] eventHandler or room is null";
      return;
    }
    CallbackConnection connection(room);
    event_handler_->onError(connection.get(), code, message.c_str());
  });
}

// The warning is logged before the handler check, so it is recorded even when no handler is set.
void VexoEngineImp::onWarning(IRtcRoom* room, int32_t code, const std::string& message) {
  Guarded("VexoEngineImp::onWarning [NETWORK]", [&] {
    RTC_LOG(LS_WARNING) << "VexoEngineImp::onWarning [NETWORK] warn=" << code
                        << ", msg=" << message;
    if (!event_handler_) {
      RTC_LOG(LS_WARNING) << "VexoEngineImp::onWarning [NETWORK] eventHandler or room is null";
      return;
    }
    CallbackConnection connection(room);
    event_handler_->onWarning(connection.get(), code, message.c_str());
  });
}

// Every subscribe-state change is reported as a camera source. The room event carries no source
// type.
void VexoEngineImp::onVideoSubscribeStateChanged(IRtcRoom* room, const std::string& userId,
                                                 int32_t oldState, int32_t newState,
                                                 int32_t elapsed) {
  Guarded("VexoEngineImp::onVideoSubscribeStateChanged [SUBSCRIBE]", [&] {
    if (!event_handler_) return;
    CallbackConnection connection(room);
    event_handler_->onVideoSubscribeStateChanged(connection.get(), userId.c_str(),
                                                 kVideoSourceCamera, oldState, newState, elapsed);
  });
}

void VexoEngineImp::onAudioSubscribeStateChanged(IRtcRoom* room, const std::string& userId,
                                                 int32_t oldState, int32_t newState,
                                                 int32_t elapsed) {
  Guarded("VexoEngineImp::onAudioSubscribeStateChanged [SUBSCRIBE]", [&] {
    if (!event_handler_) return;
    CallbackConnection connection(room);
    event_handler_->onAudioSubscribeStateChanged(connection.get(), userId.c_str(), oldState,
                                                 newState, elapsed);
  });
}

void VexoEngineImp::onUserMuteAudio(IRtcRoom* room, const std::string& userId, bool muted) {
  Guarded("VexoEngineImp::onUserMuteAudio [USER]", [&] {
    if (!event_handler_) return;
    CallbackConnection connection(room);
    event_handler_->onUserMuteAudio(connection.get(), userId.c_str(), muted);
  });
}

void VexoEngineImp::onUserMuteVideo(IRtcRoom* room, const std::string& userId, bool muted) {
  Guarded("VexoEngineImp::onUserMuteVideo [USER]", [&] {
    if (!event_handler_) return;
    CallbackConnection connection(room);
    event_handler_->onUserMuteVideo(connection.get(), userId.c_str(), kVideoSourceCamera, muted);
  });
}

// Parses the statistics text with the context's device information when there is a context, or
// null otherwise. The callback gets a view of the parsed result.
void VexoEngineImp::onSDKStatsReceived(IRtcRoom* room, const std::string& json) {
  Guarded("VexoEngineImp::onSDKStatsReceived [NETWORK]", [&] {
    if (!event_handler_) {
      RTC_LOG(LS_WARNING) << "VexoEngineImp::onSDKStatsReceived [NETWORK] eventHandler is null";
      return;
    }
    CallbackConnection connection(room);
    ParsedRtcStats parsed =
        parseStatsFromJSON(json, context_ ? context_->getDeviceInfo() : nullptr);
    event_handler_->onRtcStats(connection.get(), parsed.view());
  });
}

// Ignores the room and builds no connection. The frame goes only to the audio frame observer, when
// one is set.
void VexoEngineImp::onRemoteAudioFrame(IRtcRoom*, const std::string& userId,
                                       const AudioFrame& frame) {
  Guarded("VexoEngineImp::onRemoteAudioFrame [AUDIO]", [&] {
    if (IRtcAudioFrameObserver* observer = audioFrameObserver()) {
      observer->onRemoteAudioFrame(userId.c_str(), frame);
    }
  });
}

// The stream id is mapped to a source type, and the third argument is always an empty text.
void VexoEngineImp::onKeyFrameRequested(IRtcRoom* room, const std::string& streamId) {
  Guarded("VexoEngineImp::onKeyFrameRequested [VIDEO]", [&] {
    if (!event_handler_) return;
    CallbackConnection connection(room);
    event_handler_->onKeyFrameRequested(connection.get(), SourceTypeOfStream(streamId), "");
  });
}

// Converts bits per second to kilobits by integer division: 1500 bps gives 1, and anything below
// 1000 gives 0.
void VexoEngineImp::onTargetBitrateUpdated(IRtcRoom* room, const std::string& streamId,
                                           uint32_t bitrateBps) {
  Guarded("VexoEngineImp::onTargetBitrateUpdated [VIDEO]", [&] {
    if (!event_handler_) return;
    CallbackConnection connection(room);
    event_handler_->onTargetBitrateUpdated(connection.get(), SourceTypeOfStream(streamId),
                                           bitrateBps / 1000);
  });
}

// The connection is built from the given room id and the remote user's id, not the local user's,
// because no room object is passed here. The last argument passed on is always 0.
void VexoEngineImp::onFirstVideoFrameReceived(const std::string& remoteUserId,
                                              const std::string& /*unused*/,
                                              const std::string& roomId, float width,
                                              float height) {
  Guarded("VexoEngineImp::onFirstVideoFrameReceived [RENDER][NETWORK]", [&] {
    if (!event_handler_) {
      RTC_LOG(LS_WARNING)
          << "VexoEngineImp::onFirstVideoFrameReceived [RENDER][NETWORK] eventHandler is null";
      return;
    }
    CallbackConnection connection(roomId, remoteUserId);
    // Truncation of an out-of-range float is undefined; such sizes are 0.
    auto to_int = [](float value) {
      // A value inside the range is cut toward zero, so 1280.7 becomes 1280. 3e9 fails the upper
      // bound, and NaN fails both comparisons; each gives 0.
      return (value > -2147483648.0f && value < 2147483648.0f) ? static_cast<int32_t>(value) : 0;
    };
    event_handler_->onFirstRemoteVideoFrameReceived(connection.get(), remoteUserId.c_str(),
                                                    kVideoSourceCamera, to_int(width),
                                                    to_int(height), 0);
    RTC_LOG(LS_INFO)
        << "VexoEngineImp::onFirstVideoFrameReceived [RENDER][NETWORK] callback forwarded";
  });
}

}  // namespace VexoEngine
