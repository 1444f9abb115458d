// The request bodies, encodings and event texts of the room context: pure
// functions over JSON values, kept apart from the calls that send them.
#include <sstream>

#include <nlohmann/json.hpp>

#include "vexo_native/VexoEngine/VContext/VexoRoomContextImp.h"

namespace VexoEngine {
namespace room_context {

namespace {

using json = nlohmann::json;

struct LevelEncoding {
  int width;
  int height;
  int maxBitrate;
  int minBitrate;
};

// Camera encodings by resolution level (landscape).
constexpr LevelEncoding kCameraLevels[] = {
    {320, 180, 1000000, 800000},   {640, 360, 1000000, 800000},
    {960, 540, 1000000, 800000},   {1280, 720, 1400000, 1000000},
    {1920, 1080, 2500000, 1500000},
};

// Levels 0 to 4 map to their height as text. Any other level, negatives included, reads "720": for
// level 7 the app data says "720" while BuildVideoEncodings gives no resolution at all.
const char* CameraResolutionText(int32_t level) {
  switch (level) {
    case 0: return "180";
    case 1: return "360";
    case 2: return "540";
    case 3: return "720";
    case 4: return "1080";
    default: return "720";
  }
}

// Only levels 2 and 3 have their own text. Every other level, including 0, 1 and 4, reads "1080".
const char* ScreenResolutionText(int32_t level) {
  switch (level) {
    case 2: return "540";
    case 3: return "720";
    default: return "1080";
  }
}

// frameRate wins only when it is positive and strictly below maxFrameRate; otherwise a positive
// maxFrameRate is used; otherwise 15. Examples: 30/25 gives 25, 20/25 gives 20, 25/25 gives 25,
// and -5/0 gives 15.
int MaxFramerate(const VideoEncoderConfiguration& config) {
  if (config.frameRate > 0 && config.frameRate < config.maxFrameRate) return config.frameRate;
  if (config.maxFrameRate > 0) return config.maxFrameRate;
  return 15;
}

// The unsigned cast turns negative levels into huge indexes, so one bounds check sends them, like
// levels of 4 and up, to 1080.
int LevelHeight(int32_t level) {
  static constexpr int kHeights[] = {180, 360, 540, 720};
  const uint32_t index = static_cast<uint32_t>(level);
  return index < 4 ? kHeights[index] : 1080;
}

// The dump is compact, with no spaces. nlohmann::json's default object type orders members by key,
// so keys come out alphabetically whatever order they were built in.
std::string Dump(const json& value) { return value.dump(); }

}  // namespace

// Produces {"streamIds":[id]}. Escaping is left to json, so a quote in the id comes out as \".
std::string StreamListBody(const std::string& streamId) {
  return Dump(json{{"streamIds", json::array({streamId})}});
}

std::string SubscriptionInfoBody(const std::string& streamId, int32_t spatialLayer,
                                 int32_t subModel) {
  json info = {{"spatialLayer", spatialLayer}, {"streamId", streamId}, {"subModel", subModel}};
  return Dump(json{{"subInfos", json::array({info})}});
}

// Only codecType 1 adds preferCodec "H265"; every other codec value adds nothing.
std::string CameraAppData(const VideoEncoderConfiguration& config) {
  json appData = {{"streamName", "video"},
                  {"highPriority", 0},
                  {"resolution", CameraResolutionText(config.resolutionLevel)}};
  if (config.codecType == 1) appData["preferCodec"] = "H265";
  return Dump(appData);
}

// Differs from the camera data by deviceType 3 and by the resolution text table it uses.
std::string ScreenAppData(const VideoEncoderConfiguration& config) {
  json appData = {{"streamName", "video"},
                  {"deviceType", 3},
                  {"highPriority", 0},
                  {"resolution", ScreenResolutionText(config.resolutionLevel)}};
  if (config.codecType == 1) appData["preferCodec"] = "H265";
  return Dump(appData);
}

std::string AudioAppData() {
  return Dump(json{{"streamName", "audio"}, {"highPriority", 0}, {"stereo", 0}});
}

// Levels 0 to 4 take their size and bitrate pair from kCameraLevels; the configured maxBitrate and
// minBitrate are ignored. Any other level, negatives included through the unsigned cast, leaves
// requested_resolution unset and falls back to 700000/100000. scale_resolution_down_by is never
// set here.
vrtc::RtpEncodingParameters BuildVideoEncodings(const VideoEncoderConfiguration& config) {
  vrtc::RtpEncodingParameters encoding;
  const uint32_t level = static_cast<uint32_t>(config.resolutionLevel);
  if (level < sizeof(kCameraLevels) / sizeof(kCameraLevels[0])) {
    const LevelEncoding& row = kCameraLevels[level];
    vrtc::Resolution resolution;
    // orientationMode 1 swaps the table's sides, so level 3 asks for 720x1280 instead of 1280x720.
    const bool portrait = config.orientationMode == 1;
    resolution.width = portrait ? row.height : row.width;
    resolution.height = portrait ? row.width : row.height;
    encoding.requested_resolution = resolution;
    encoding.max_bitrate_bps = row.maxBitrate;
    encoding.min_bitrate_bps = row.minBitrate;
  } else {
    encoding.max_bitrate_bps = 700000;
    encoding.min_bitrate_bps = 100000;
  }
  encoding.max_framerate = MaxFramerate(config);
  encoding.active = true;
  return encoding;
}

// The configured pair is used only when both values are positive. Otherwise level 3 gives
// 2500000/1500000, level 4 gives 4000000/2000000, and every other level gives 1500000/1000000.
// requested_resolution is never set; size is controlled only by the scale.
vrtc::RtpEncodingParameters BuildScreenEncodings(const VideoEncoderConfiguration& config) {
  vrtc::RtpEncodingParameters encoding;
  encoding.max_framerate = MaxFramerate(config);
  if (config.maxBitrate >= 1 && config.minBitrate > 0) {
    encoding.max_bitrate_bps = config.maxBitrate;
    encoding.min_bitrate_bps = config.minBitrate;
  } else if (config.resolutionLevel == 3) {
    encoding.max_bitrate_bps = 2500000;
    encoding.min_bitrate_bps = 1500000;
  } else if (config.resolutionLevel == 4) {
    encoding.max_bitrate_bps = 4000000;
    encoding.min_bitrate_bps = 2000000;
  } else {
    encoding.max_bitrate_bps = 1500000;
    encoding.min_bitrate_bps = 1000000;
  }
  encoding.scale_resolution_down_by =
      ComputeScaleResolutionDownBy(config.captureResolutionLevel, config.resolutionLevel);
  encoding.active = true;
  return encoding;
}

// Divides the capture height by the target height and clamps the result to at least 1, so the
// encoder never upscales. Capture 4 (1080) over level 1 (360) gives 3.0. Capture 0 (180) over
// level 3 (720) gives 0.25, which becomes 1.0.
double ComputeScaleResolutionDownBy(int32_t captureResolutionLevel, int32_t resolutionLevel) {
  const double scale = static_cast<double>(LevelHeight(captureResolutionLevel)) /
                       static_cast<double>(LevelHeight(resolutionLevel));
  return scale < 1.0 ? 1.0 : scale;
}

// Bitrates are divided by 1000 with integer division, so 1400000 prints as 1400k.
std::string DescribeEncodings(const std::vector<vrtc::RtpEncodingParameters>& encodings) {
  std::ostringstream text;
  text << "encodings=[";
  for (size_t i = 0; i < encodings.size(); ++i) {
    const vrtc::RtpEncodingParameters& e = encodings[i];
    if (i > 0) text << ", ";
    text << "{layer:" << i << ", maxBitrate:" << e.max_bitrate_bps.value_or(0) / 1000 << "k"
         << ", minBitrate:" << e.min_bitrate_bps.value_or(0) / 1000 << "k"
         << ", scale:" << e.scale_resolution_down_by.value_or(1.0)
         << ", active:" << (e.active ? "true" : "false") << "}";
  }
  text << "]";
  return text.str();
}

// For example, event 32 with message "m" gives "label:32 value:m".
std::string RoomErrorText(int32_t eventType, const std::string& message) {
  return "label:" + std::to_string(eventType) + " value:" + message;
}

CustomMessage ParseCustomMessage(const std::string& message) {
  // Parsing without exceptions turns bad text into a discarded value that is not an object. Every
  // lookup below then falls back: peerId and nickName become "-1", and eventName becomes empty.
  const json value = json::parse(message, nullptr, /*allow_exceptions=*/false);
  // Returns the fallback when the container is not an object, when the key is missing, or when the
  // member is not a string.
  auto stringMember = [](const json& object, const char* key, const std::string& fallback) {
    if (!object.is_object()) return fallback;
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
  };
  CustomMessage parsed;
  // A missing fromPeer becomes a null json value, which stringMember treats as a non-object.
  const json fromPeer =
      value.is_object() && value.contains("fromPeer") ? value["fromPeer"] : json();
  const std::string peerId = stringMember(fromPeer, "peerId", "-1");
  parsed.nickName = stringMember(fromPeer, "nickName", "-1");
  parsed.eventName = stringMember(value, "eventName", "");
  // An object appData supplies its "data" string, and a string appData is used whole. Any other
  // type, or a non-string "data", leaves data without a value from the message.
  if (value.is_object() && value.contains("appData")) {
    const json& appData = value["appData"];
    if (appData.is_object()) {
      parsed.data = stringMember(appData, "data", "");
    } else if (appData.is_string()) {
      parsed.data = appData.get<std::string>();
    }
  }
  // The nickName becomes the sender when peerId is missing or is literally "-1". So
  // {"peerId":"-1","nickName":"Cy"} gives sender "Cy".
  parsed.sender = peerId == "-1" ? parsed.nickName : peerId;
  return parsed;
}

}  // namespace room_context
}  // namespace VexoEngine
