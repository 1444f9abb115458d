// The contributing sources of a video receive stream's delivered frames.
// The source tracker's record and the public source record share a name, so
// the tracker is kept in its own translation unit and its entries cross over
// as plain values.
//
//   vrtc::VideoSourceTracking sources(clock);
//   sources.OnFrameDelivered(frame.packet_infos());
//   for (const vrtc::VideoSourceTracking::Source& s : sources.GetSources()) ...
#ifndef VIDEO_INTERNAL_VIDEO_SOURCE_TRACKING_H_
#define VIDEO_INTERNAL_VIDEO_SOURCE_TRACKING_H_

#include <stdint.h>

#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "api/rtp_packet_infos.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {

class SourceTracker;

class VideoSourceTracking {
 public:
  struct Source {
    int64_t timestamp_ms = 0;
    uint32_t source_id = 0;
    bool is_csrc = false;
    absl::optional<uint8_t> audio_level;
    uint32_t rtp_timestamp = 0;
  };

  explicit VideoSourceTracking(Clock* clock);
  ~VideoSourceTracking();
  VideoSourceTracking(const VideoSourceTracking&) = delete;
  VideoSourceTracking& operator=(const VideoSourceTracking&) = delete;

  void OnFrameDelivered(const RtpPacketInfos& packet_infos);
  std::vector<Source> GetSources() const;

 private:
  std::unique_ptr<SourceTracker> tracker_;
};

}  // namespace vrtc

#endif  // VIDEO_INTERNAL_VIDEO_SOURCE_TRACKING_H_
