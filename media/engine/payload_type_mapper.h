// rtcmedia::PayloadTypeMapper: RTP payload types for audio formats. The RFC
// 3551 static types and the ones this system always uses come first; every
// other format gets the next free number from 96 to 127, and nothing once
// those run out. All "rtx" formats share one number.
//
//   rtcmedia::PayloadTypeMapper mapper;
//   absl::optional<int> pt = mapper.GetMappingFor(vrtc::SdpAudioFormat("PCMU", 8000, 1));  // 0
//   absl::optional<rtcmedia::AudioCodec> codec = mapper.ToAudioCodec(format);
//
// Numbers are never given back, so one mapper serves one codec list.
#ifndef MEDIA_ENGINE_PAYLOAD_TYPE_MAPPER_H_
#define MEDIA_ENGINE_PAYLOAD_TYPE_MAPPER_H_

#include <map>
#include <set>

#include "absl/types/optional.h"
#include "api/audio_codecs/audio_format.h"
#include "media/base/codec.h"

namespace rtcmedia {

class PayloadTypeMapper {
 public:
  PayloadTypeMapper();
  ~PayloadTypeMapper();

  // The format's number, mapping it first when it is new.
  absl::optional<int> GetMappingFor(const vrtc::SdpAudioFormat& format);
  // An audio codec of the format under its number (bitrate 0).
  absl::optional<AudioCodec> ToAudioCodec(const vrtc::SdpAudioFormat& format);

 private:
  // Clock rate, channels, lower-cased name, then the parameters.
  struct SdpAudioFormatOrdering {
    bool operator()(const vrtc::SdpAudioFormat& a, const vrtc::SdpAudioFormat& b) const;
  };

  int next_unused_payload_type_;
  int max_payload_type_;
  std::map<vrtc::SdpAudioFormat, int, SdpAudioFormatOrdering> mappings_;
  std::set<int> used_payload_types_;
};

}  // namespace rtcmedia

#endif  // MEDIA_ENGINE_PAYLOAD_TYPE_MAPPER_H_
