// The pure rules of publishing: encodings, codec options, produce bodies and
// answers, pushed-frame assembly.
#include "vexo_native/vexo/client/room/internal/room_client_publish_rules.h"

#include <stdlib.h>

#include <utility>

#include "vexo_native/vexo/common/bounded_json.h"

namespace vexo {
namespace client {
namespace room {

using nlohmann::json;

namespace {

// NAL unit types, compared with the low five bits of each unit's header byte: 5 is an IDR slice, 7
// an SPS and 8 a PPS.
constexpr uint8_t kNaluIdr = 5;
constexpr uint8_t kNaluSps = 7;
constexpr uint8_t kNaluPps = 8;

// Decimal integer at the start of `text` (strtol's reading); 0 when none.
int LeadingInteger(const std::string& text) {
  // strtol stops at the first non-digit, so "12fps" gives 12 and "fps" gives 0.
  return static_cast<int>(strtol(text.c_str(), nullptr, 10));
}

// Only the frame rate, the downscale factor and the active flag are set; every other field keeps
// the RtpEncodingParameters default.
vrtc::RtpEncodingParameters Encoding(int framerate, double scale, bool active) {
  vrtc::RtpEncodingParameters encoding;
  encoding.max_framerate = framerate;
  encoding.scale_resolution_down_by = scale;
  encoding.active = active;
  return encoding;
}

}  // namespace

// Splits on commas, keeps the non-empty pieces and reads the leading integer of the first four;
// any pieces after those are ignored. With fewer than four pieces the fixed 10, 12, 15, 20 is
// returned, so the result always has four entries. Example: "15,20,25,30,60" gives 15, 20, 25, 30,
// while "15,,20" has two pieces and falls back.
std::vector<int> MultiLayerFrameRates(const std::string& fpsList) {
  std::vector<std::string> parts;
  size_t begin = 0;
  // The bound is <= so that the piece after the last comma is still read. An empty list makes one
  // pass, collects no pieces and so falls back.
  while (begin <= fpsList.size()) {
    size_t end = fpsList.find(',', begin);
    if (end == std::string::npos) end = fpsList.size();
    if (end > begin) parts.push_back(fpsList.substr(begin, end - begin));
    begin = end + 1;
  }
  if (parts.size() < 4) return {10, 12, 15, 20};
  return {LeadingInteger(parts[0]), LeadingInteger(parts[1]), LeadingInteger(parts[2]), LeadingInteger(parts[3])};
}

std::vector<vrtc::RtpEncodingParameters> BuildVideoEncodingList(const VideoEncodingRules& rules, int32_t deviceType,
                                                                bool* svcApplied) {
  // Cleared first, so every early return reports no SVC.
  if (svcApplied != nullptr) *svcApplied = false;
  // Device type 3 gets a single encoding with library defaults only.
  if (deviceType == 3) return {vrtc::RtpEncodingParameters()};
  // With H.265 on, or without multi-layer mode, there are two layers: a 15 fps quarter-resolution
  // layer that is sent, and a 20 fps full-resolution layer that starts inactive.
  if (rules.h265 || !rules.multiLayers) return {Encoding(15, 4.0, true), Encoding(20, 1.0, false)};
  const std::vector<int> rates = MultiLayerFrameRates(rules.fpsList);
  std::vector<vrtc::RtpEncodingParameters> encodings;
  for (size_t i = 0; i < rates.size(); ++i) {
    vrtc::RtpEncodingParameters encoding;
    encoding.max_framerate = rates[i];
    // Only the second of the four layers starts active, and none sets a downscale factor; temporal
    // layers are set only with H.264 SVC.
    encoding.active = i == 1;
    if (rules.h264Svc) encoding.num_temporal_layers = rules.temporalLayers;
    encodings.push_back(encoding);
  }
  // True only on this multi-layer path with H.264 SVC on.
  if (svcApplied != nullptr) *svcApplied = rules.h264Svc;
  return encodings;
}

json AudioCodecOptions(const json& appData, bool* stereo) {
  // Any non-zero number counts as stereo; a missing, non-numeric or zero "stereo" selects mono.
  const bool is_stereo = appData.is_object() && appData.contains("stereo") && appData["stereo"].is_number() &&
                         appData["stereo"].get<double>() != 0;
  if (stereo != nullptr) *stereo = is_stereo;
  json options = json::object();
  if (is_stereo) {
    options["opusStereo"] = true;
    options["opusDtx"] = true;
    options["opusFec"] = true;
  } else {
    options["opusStereo"] = false;
    options["opusDtx"] = true;
    options["opusFec"] = true;
    // Mono also caps playback at 16000 and the average bitrate at 32000; DTX and FEC are on in
    // both cases.
    options["opusMaxPlaybackRate"] = 16000;
    options["opusMaxAverageBitrate"] = 32000;
  }
  return options;
}

json VideoCodecOptions(const json& appData, int64_t startKbps, int64_t maxKbps, int64_t minKbps) {
  const bool full_hd = appData.is_object() && appData.contains("resolution") && appData["resolution"].is_string() &&
                       appData["resolution"].get<std::string>() == "1080";
  auto scaled = [full_hd](int64_t kbps) {
    // For "1080" each bitrate is multiplied by 1.5 and truncated, so 1000 becomes 1500 and 333
    // becomes 499.
    return full_hd ? static_cast<int64_t>(static_cast<double>(kbps) * 1.5) : kbps;
  };
  std::string codec = "H264";
  if (appData.is_object() && appData.contains("preferCodec") && appData["preferCodec"].is_string()) {
    // Any string is passed through unchanged; H264 is used otherwise.
    codec = appData["preferCodec"].get<std::string>();
  }
  return {{"videoVrtcStartBitrate", scaled(startKbps)},
          {"videoVrtcMaxBitrate", scaled(maxKbps)},
          {"videoVrtcMinBitrate", scaled(minKbps)},
          {"preferCodec", codec}};
}

// Returns false with *error on the first bad member; fields written before that point stay
// written.
bool ReadProduceBodyValues(const std::string& transportId, const std::string& kind, const json& appData,
                           ProduceBodyValues* values, std::string* error) {
  // Every kind other than "audio" follows the video rules.
  const bool audio = kind == "audio";
  // The kind is appended to the transport id, e.g. "t1" becomes "t1video".
  values->streamName = transportId + (audio ? "audio" : "video");
  if (audio) {
    values->resolution = "1";
  } else if (appData.is_object() && appData.contains("resolution") && appData["resolution"].is_string()) {
    values->resolution = appData["resolution"].get<std::string>();
  } else {
    *error = "video appData has no string \"resolution\"";
    return false;
  }
  // Only audio can get here with a non-object, and audio needs nothing more.
  if (!appData.is_object()) return true;
  if (appData.contains("highPriority")) {
    if (!appData["highPriority"].is_number_integer()) {
      *error = "\"highPriority\" is not an integer";
      return false;
    }
    values->highPriority = appData["highPriority"].get<int64_t>();
  }
  if (appData.contains("customStreamType")) {
    if (!appData["customStreamType"].is_string()) {
      *error = "\"customStreamType\" is not a string";
      return false;
    }
    values->customStreamType = appData["customStreamType"].get<std::string>();
  }
  // A non-integer deviceType is silently skipped, while a bad highPriority or customStreamType is
  // rejected.
  if (appData.contains("deviceType") && appData["deviceType"].is_number_integer()) {
    values->deviceType = appData["deviceType"].get<int64_t>();
  }
  return true;
}

bool ParseProduceAnswer(const std::string& answer, std::string* streamId, std::string* producerId,
                        std::string* error) {
  // Cleared first, so any failure leaves both empty; a missing member leaves its output empty and
  // still counts as success.
  streamId->clear();
  producerId->clear();
  json parsed;
  if (!common::ReadBoundedJson(answer, &parsed) || !parsed.is_object()) {
    *error = "answer is not a JSON object";
    return false;
  }
  for (const auto& member : {std::make_pair("streamId", streamId), std::make_pair("producerId", producerId)}) {
    auto it = parsed.find(member.first);
    if (it == parsed.end()) continue;
    if (!it->is_string()) {
      *error = std::string("\"") + member.first + "\" is not a string";
      // A wrong type clears both outputs, including one already filled by the earlier pair.
      streamId->clear();
      producerId->clear();
      return false;
    }
    *member.second = it->get<std::string>();
  }
  return true;
}

// Returns false when no mapping applies. Codes -1401 and -1521 are checked before the data flag
// and the label, so they win over both.
bool ProduceFailureEvent(bool data, int32_t code, const std::string& label, const json& appData, int32_t* status,
                         int32_t* event, std::string* text) {
  if (code == -1401) {
    *status = -1401;
    *event = 38;
    *text = "onProduce error";
    return true;
  }
  if (code == -1521) {
    // Without an integer "deviceType" there is nothing true to report as
    // one; the event still goes up, with the member null.
    json body = json::object();
    body["kind"] = label;
    auto it = appData.is_object() ? appData.find("deviceType") : appData.end();
    if (appData.is_object() && it != appData.end() && it->is_number_integer()) {
      body["deviceType"] = it->get<int64_t>();
    } else {
      body["deviceType"] = nullptr;
    }
    *status = -1521;
    *event = 38;
    *text = body.dump();
    return true;
  }
  // For data, only the labels "image" and "asr" map, both with event 39; any other label gives
  // false.
  if (data) {
    if (label == "image") {
      *status = -1203;
      *event = 39;
      *text = "publish image stream error";
      return true;
    }
    if (label == "asr") {
      *status = -1204;
      *event = 39;
      *text = "publish asr stream error";
      return true;
    }
    return false;
  }
  if (label == "audio") {
    *status = -1203;
    *event = 38;
    *text = "publish  audio stream error:" + std::to_string(code);
    return true;
  }
  if (label == "video") {
    *status = -1204;
    *event = 38;
    *text = "publish  video stream error" + std::to_string(code);
    return true;
  }
  return false;
}

// *lastSps and *lastPps carry the most recent parameter sets across calls, so the caller keeps
// them alive per stream.
PushedH264Frame AssembleH264Frame(const uint8_t* data, size_t size, std::vector<uint8_t>* lastSps,
                                  std::vector<uint8_t>* lastPps) {
  PushedH264Frame frame;
  bool idr = false;
  int parameter_sets = 0;
  for (const vrtc::H264::NaluIndex& nalu : vrtc::H264::FindNaluIndices(data, size)) {
    if (nalu.payload_size == 0) continue;  // a start code at the very end
    // The low five bits of the first payload byte give the type, e.g. 0x65 & 0x1F = 5, an IDR
    // slice.
    const uint8_t type = data[nalu.payload_start_offset] & 0x1F;
    // Stored units begin at the start code, so they can be prepended as they are.
    const uint8_t* begin = data + nalu.start_offset;
    const uint8_t* end = data + nalu.payload_start_offset + nalu.payload_size;
    if (type == kNaluIdr) {
      idr = true;
    } else if (type == kNaluSps) {
      lastSps->assign(begin, end);
      ++parameter_sets;
    } else if (type == kNaluPps) {
      lastPps->assign(begin, end);
      ++parameter_sets;
    }
  }
  frame.key = idr;
  // An IDR frame without its own SPS or PPS gets the last stored pair in front. If either set was
  // never seen, the frame goes out unchanged.
  if (idr && parameter_sets == 0 && !lastSps->empty() && !lastPps->empty()) {
    frame.buffer.reserve(lastSps->size() + lastPps->size() + size);
    frame.buffer.insert(frame.buffer.end(), lastSps->begin(), lastSps->end());
    frame.buffer.insert(frame.buffer.end(), lastPps->begin(), lastPps->end());
  }
  frame.buffer.insert(frame.buffer.end(), data, data + size);
  // The units are indexed again on the assembled buffer, so the offsets point into frame.buffer
  // and not into the input.
  for (const vrtc::H264::NaluIndex& nalu : vrtc::H264::FindNaluIndices(frame.buffer.data(), frame.buffer.size())) {
    if (nalu.payload_size > 0) frame.nalus.push_back(nalu);
  }
  return frame;
}

}  // namespace room
}  // namespace client
}  // namespace vexo
