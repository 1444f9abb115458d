// The pure rules of publishing, apart from the room client's threads and
// objects so that each can be checked on its own: the RTP encodings of a
// video publication, the codec options, the produce request's body values
// and the assembly of a pushed H.264 frame.
//
//   VideoEncodingRules rules;
//   rules.multiLayers = true;
//   rules.fpsList = "10,10,20,20";
//   std::vector<vrtc::RtpEncodingParameters> encodings = BuildVideoEncodingList(rules, /*deviceType=*/1);
//
//   PushedH264Frame frame = AssembleH264Frame(data, size, &last_sps, &last_pps);
#ifndef VEXO_CLIENT_ROOM_INTERNAL_ROOM_CLIENT_PUBLISH_RULES_H_
#define VEXO_CLIENT_ROOM_INTERNAL_ROOM_CLIENT_PUBLISH_RULES_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/rtp_parameters.h"
#include "common_video/h264/h264_common.h"

namespace vexo {
namespace client {
namespace room {

struct VideoEncodingRules {
  bool h265 = false;         // the H.265 encoder is on
  bool multiLayers = true;   // "enable_multi_layers"
  std::string fpsList = "10,10,20,20";  // "cam_multi_stream_fps_list"
  bool h264Svc = false;      // H.264 temporal layers are on
  int32_t temporalLayers = 1;
};

// The encodings the room client builds (device type 3 is screen sharing).
// `svcApplied` (may be null) tells whether temporal layers were given.
std::vector<vrtc::RtpEncodingParameters> BuildVideoEncodingList(const VideoEncodingRules& rules, int32_t deviceType,
                                                                bool* svcApplied = nullptr);
// The four frame rates of the multi-layer encodings.
std::vector<int> MultiLayerFrameRates(const std::string& fpsList);

// Opus options by appData's "stereo"; `stereo` (may be null) tells which.
nlohmann::json AudioCodecOptions(const nlohmann::json& appData, bool* stereo = nullptr);
// Bitrates in kbit/s, scaled by 1.5 for "resolution" "1080".
nlohmann::json VideoCodecOptions(const nlohmann::json& appData, int64_t startKbps, int64_t maxKbps, int64_t minKbps);

// The values of a "VEXO:Signal:Produce" body that come from the produce
// call; false (and `error`) when appData lacks what the kind needs.
struct ProduceBodyValues {
  std::string streamName;
  std::string resolution;
  int64_t highPriority = 0;
  std::string customStreamType = "0";
  int64_t deviceType = 0;
};
bool ReadProduceBodyValues(const std::string& transportId, const std::string& kind, const nlohmann::json& appData,
                           ProduceBodyValues* values, std::string* error);

// What a produce answer gives: the producer id ("" when absent) and the
// stream id ("" when absent). False (and `error`) for a text that is not a
// JSON object or whose members are not strings.
bool ParseProduceAnswer(const std::string& answer, std::string* streamId, std::string* producerId,
                        std::string* error);

// The room event a failed produce or data produce raises: false when the
// failure raises none. `label` is the kind (produce) or the label (data).
bool ProduceFailureEvent(bool data, int32_t code, const std::string& label, const nlohmann::json& appData,
                         int32_t* status, int32_t* event, std::string* text);

// One pushed H.264 frame made ready for the video RTP sender.
struct PushedH264Frame {
  std::vector<uint8_t> buffer;
  bool key = false;
  // NAL units of `buffer` (start codes excluded from the payloads).
  std::vector<vrtc::H264::NaluIndex> nalus;
};
// Splits `data` into NAL units, keeps the stream's last SPS and PPS (with
// their start codes) and puts them in front of an IDR frame that has none of
// its own.
PushedH264Frame AssembleH264Frame(const uint8_t* data, size_t size, std::vector<uint8_t>* lastSps,
                                  std::vector<uint8_t>* lastPps);

// 90 kHz RTP time of a capture time in ms, wrapped to 32 bits.
inline uint32_t RtpTimestampOfCaptureMs(int64_t captureMs) {
  return static_cast<uint32_t>(static_cast<uint64_t>(captureMs) * 90u);
}

}  // namespace room
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_ROOM_INTERNAL_ROOM_CLIENT_PUBLISH_RULES_H_
