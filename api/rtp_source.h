// One contributing or synchronisation source a receiver has seen: what a
// receiver's GetSources() answers, and what the source tracker behind it
// records. One definition for both, because the audio path hands the
// tracker's list to the receiver unchanged.
//
//   for (const vrtc::RtpSource& source : receiver->GetSources()) {
//     if (source.source_type == vrtc::RtpSource::SourceType::kCsrc) Show(source.source_id);
//   }
#ifndef API_RTP_SOURCE_H_
#define API_RTP_SOURCE_H_

#include <stdint.h>

#include "absl/types/optional.h"

namespace vrtc {

struct RtpSource {
  enum class SourceType : int32_t { kSsrc = 0, kCsrc = 1 };
  int64_t timestamp_ms = 0;  // last seen, on the receiver's clock
  uint32_t source_id = 0;
  SourceType source_type = SourceType::kSsrc;
  absl::optional<uint8_t> audio_level;
  uint32_t rtp_timestamp = 0;
};

}  // namespace vrtc

#endif  // API_RTP_SOURCE_H_
