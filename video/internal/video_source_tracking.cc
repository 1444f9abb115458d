/*
 * Passes each delivered frame's packet infos to a SourceTracker held by unique pointer and, on
 * request, copies every tracked entry field by field into the plain Source record.
 */
#include "video/internal/video_source_tracking.h"

#include "modules/rtp_rtcp/source/source_tracker.h"

namespace vrtc {

VideoSourceTracking::VideoSourceTracking(Clock* clock)
    : tracker_(std::make_unique<SourceTracker>(clock)) {}

VideoSourceTracking::~VideoSourceTracking() = default;

void VideoSourceTracking::OnFrameDelivered(const RtpPacketInfos& packet_infos) {
  tracker_->OnFrameDelivered(packet_infos);
}

std::vector<VideoSourceTracking::Source> VideoSourceTracking::GetSources() const {
  std::vector<Source> sources;
  for (const RtpSource& tracked : tracker_->GetSources()) {
    Source source;
    source.timestamp_ms = tracked.timestamp_ms;
    source.source_id = tracked.source_id;
    // Any source type other than kCsrc gives false.
    source.is_csrc = tracked.source_type == RtpSource::SourceType::kCsrc;
    source.audio_level = tracked.audio_level;
    source.rtp_timestamp = tracked.rtp_timestamp;
    sources.push_back(source);
  }
  return sources;
}

}  // namespace vrtc
