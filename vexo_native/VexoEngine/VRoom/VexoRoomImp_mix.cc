// The room's mix stream and its links to users of other rooms.
#include <exception>

#include <nlohmann/json.hpp>

#include "rtc_base/logging.h"
#include "vexo_native/VexoEngine/VRoom/VexoRemoteUserImp.h"
#include "vexo_native/VexoEngine/VRoom/VexoRoomImp.h"

namespace VexoEngine {

namespace {

std::string CompactMixJson(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Source types 0 and 98 take a user's camera stream. Every other type takes the local screen
// stream.
bool IsCameraMixSource(VideoSourceType type) { return type == 0 || type == 98; }

}  // namespace

// Builds the mix request in one pass over the layouts. Layouts with no userId are skipped, so
// layouts [null userId, own camera] give one mcuUserInfos entry. Any layout whose stream can't be
// found makes the whole result an empty string, which startPublishMixStream treats as failure.
std::string VexoRoomImp::convertPublishMixStreamParams(const MixStreamParams& params) {
  nlohmann::json encode = {
      {"audioSampleRate", params.audioSampleRate}, {"audioBitrate", params.audioBitrate},
      {"audioChannels", params.audioChannels},     {"videoBitrate", params.videoBitrate},
      {"videoWidth", params.videoWidth},           {"videoHeight", params.videoHeight},
      {"videoFrame", params.videoFrame},           {"videoGop", params.videoGop}};
  // Optional encode members go in only when set. A background color of 0 counts as unset and is
  // left out.
  if (!params.seiText.empty()) encode["seiText"] = params.seiText;
  if (params.backgroundColor != 0) encode["backgroundColor"] = params.backgroundColor;
  if (!params.backgroundImg.empty()) encode["backgroundImg"] = params.backgroundImg;

  nlohmann::json users = nlohmann::json::array();
  for (size_t index = 0; index < params.layouts.size(); ++index) {
    const MixStreamLayout& layout = params.layouts[index];
    if (!layout.userId || layout.userId[0] == '\0') {
      RTC_LOG(LS_WARNING) << "Skipping layout with empty userId at index " << index;
      continue;
    }
    const std::string userId = layout.userId;
    std::string streamId;
    // A camera layout is looked up by owner: this user's own id reads localUser_, and any other id
    // reads the remote user map.
    if (IsCameraMixSource(layout.sourceType)) {
      if (userId == userId_) {
        if (localUser_) {
          streamId = localUser_->getCameraStreamId();
        } else {
          RTC_LOG(LS_ERROR) << "Local user is not initialized or invalid";
        }
      } else {
        VexoRemoteUserImp* user = getRemoteUserImpl(userId);
        if (!user) {
          RTC_LOG(LS_ERROR) << "convertPublishMixStreamParams: Remote user not found for userId: "
                            << userId;
          // An unknown remote user fails the whole mix rather than dropping just this layout.
          return "";
        }
        streamId = user->getVideoStreamId();
      }
    } else if (localUser_) {
      // A screen layout always shows this device's screen.
      streamId = localUser_->getScreenStreamId();
    }
    // The id is empty here when localUser_ is missing or its camera or screen stream has no id
    // yet.
    if (streamId.empty()) {
      RTC_LOG(LS_ERROR) << "convertPublishMixStreamParams: streamId not found for userId: " << userId;
      return "";
    }
    // The audioMix and videoMix booleans are sent as 1 or 0.
    nlohmann::json user = {{"userId", userId},
                           {"streamId", streamId},
                           {"width", layout.width},
                           {"height", layout.height},
                           {"locationX", layout.locationX},
                           {"locationY", layout.locationY},
                           {"layer", layout.layer},
                           {"audioMix", layout.audioMix ? 1 : 0},
                           {"videoMix", layout.videoMix ? 1 : 0},
                           {"renderMode", layout.renderMode}};
    if (layout.backgroundColor != 0) user["backgroundColor"] = layout.backgroundColor;
    if (layout.backgroundImg && layout.backgroundImg[0] != '\0') {
      user["backgroundImg"] = std::string(layout.backgroundImg);
    }
    users.push_back(std::move(user));
  }
  // layoutTemplate and outputType are fixed at 2 for every request.
  nlohmann::json mix = {{"pushLiveUrl", params.pushLiveUrl},
                        {"layoutTemplate", 2},
                        {"outputType", 2},
                        {"outputEncode", std::move(encode)},
                        {"mcuUserInfos", std::move(users)}};
  return CompactMixJson(mix);
}

// Returns -1 for empty request text, and only that case tells the observer, with -112. A missing
// room context gives -2. A std::exception gives -3 and any other exception gives -4. Otherwise the
// room context's own result is returned.
int32_t VexoRoomImp::startPublishMixStream(const MixStreamParams& params) {
  RTC_LOG(LS_INFO) << "VexoRoomImp::startPublishMixStream";
  try {
    const std::string text = convertPublishMixStreamParams(params);
    if (text.empty()) {
      RTC_LOG(LS_ERROR) << "Invalid parameters: params is empty";
      if (observer_) {
        observer_->onError(this, -112, "Failed to start publish mix stream: cannot find streamId for userId");
      }
      return -1;
    }
    if (!roomContext_) {
      RTC_LOG(LS_ERROR) << "Room context not initialized";
      return -2;
    }
    return roomContext_->startPublishMixStream(text);
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "Exception in startPublishMixStream: " << e.what();
    return -3;
  } catch (...) {
    RTC_LOG(LS_ERROR) << "Unknown exception in startPublishMixStream";
    return -4;
  }
}

int32_t VexoRoomImp::connectOtherRoom(const OtherRoomLink& link) {
  // The early return also leaves otherRoomList_ unchanged.
  if (remoteUsersMap_.count(link.userId)) return 0;  // already here: nothing to forward
  if (!roomContext_) return -1;
  const nlohmann::json body = {
      {"userRoomId", link.userRoomId}, {"userId", link.userId}, {"mutualPulling", link.mutualPulling}};
  const int32_t result = roomContext_->connectOtherRoom(CompactMixJson(body));
  // Entries are matched on the userRoomId and userId pair. A matching entry is marked connected.
  // Otherwise the link is appended as passed and logged.
  if (result == 0) {
    bool known = false;
    for (OtherRoomLink& entry : otherRoomList_) {
      if (entry.userRoomId == link.userRoomId && entry.userId == link.userId) {
        entry.connected = true;
        known = true;
        break;
      }
    }
    if (!known) {
      otherRoomList_.push_back(link);
      RTC_LOG(LS_INFO) << "Cross-room connected, userRoomId=" << link.userRoomId
                       << ", userId=" << link.userId;
    }
  }
  return result;
}

int32_t VexoRoomImp::disconnectOtherRoom(const OtherRoomLink& link) {
  auto it = remoteUsersMap_.find(link.userId);
  // Incoming audio and video are muted before the request, so they stay muted even when the room
  // context is missing or refuses.
  if (it != remoteUsersMap_.end()) {
    it->second->muteRemoteAudioStream(true);
    it->second->muteRemoteVideoStream(true);
  } else {
    RTC_LOG(LS_WARNING) << "VexoRoomImp::disconnectOtherRoom remote user not found for userId="
                        << link.userId;
  }
  if (!roomContext_) return -1;
  const nlohmann::json body = {{"userRoomId", link.userRoomId}, {"userId", link.userId}};
  const int32_t result = roomContext_->disconnectOtherRoom(CompactMixJson(body));
  // On success the entry is kept with connected set to false rather than removed, so a later
  // connectOtherRoom marks the same entry again instead of adding a copy.
  if (result == 0) {
    bool known = false;
    for (OtherRoomLink& entry : otherRoomList_) {
      if (entry.userRoomId == link.userRoomId && entry.userId == link.userId) {
        entry.connected = false;
        known = true;
        break;
      }
    }
    if (!known) {
      RTC_LOG(LS_WARNING) << "VexoRoomImp::disconnectOtherRoom room not found in connected list: "
                          << "userRoomId=" << link.userRoomId << ", userId=" << link.userId;
    }
  }
  return result;
}

}  // namespace VexoEngine
