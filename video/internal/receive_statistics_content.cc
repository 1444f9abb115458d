/*
 * Merges the per-content-type statistics records and builds the names the end-of-stream summary
 * reports them under. AggregateContentStats copies each record into a new map under up to three
 * masked keys, and ContentPrefix with ContentSuffix turn such a key into a name.
 * DecodeTimeHistogramName stands apart: it names a histogram only for a few codec and resolution
 * pairs.
 */
#include "video/internal/receive_statistics_content.h"

#include "api/video/video_content_type.h"

namespace vrtc {
namespace receive_statistics_internal {
namespace {

constexpr uint8_t kClearSimulcastId = 0xC7;   // bits 3-5 cleared
constexpr uint8_t kClearExperimentId = 0xF1;  // bits 1-3 cleared
constexpr uint8_t kClearBoth = 0xC1;          // bits 1-5 cleared

bool StartsWith(const std::string& text, const char* prefix) {
  // A text shorter than the prefix compares unequal, so it never matches.
  return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

}  // namespace

ContentSpecificStats::ContentSpecificStats() = default;
ContentSpecificStats::~ContentSpecificStats() = default;
ContentSpecificStats::ContentSpecificStats(const ContentSpecificStats&) = default;

void ContentSpecificStats::Add(const ContentSpecificStats& other) {
  e2e_delay_counter.Add(other.e2e_delay_counter);
  interframe_delay_counter.Add(other.interframe_delay_counter);
  flow_duration_ms += other.flow_duration_ms;
  total_media_bytes += other.total_media_bytes;
  received_height.Add(other.received_height);
  received_width.Add(other.received_width);
  qp_counter.Add(other.qp_counter);
  key_frames += other.key_frames;
  delta_frames += other.delta_frames;
  interframe_delay_percentiles.Add(other.interframe_delay_percentiles);
}

std::map<uint8_t, ContentSpecificStats> AggregateContentStats(
    const std::map<uint8_t, ContentSpecificStats>& stats) {
  std::map<uint8_t, ContentSpecificStats> aggregated;
  for (const auto& entry : stats) {
    const uint8_t content_type = entry.first;
    if (videocontenttype::GetSimulcastId(content_type) != 0) {
      aggregated[content_type & kClearSimulcastId].Add(entry.second);
    }
    if (videocontenttype::GetExperimentId(content_type) != 0) {
      aggregated[content_type & kClearExperimentId].Add(entry.second);
    }
    // Every entry reaches the key with all id bits cleared, so that key totals all simulcast
    // streams and experiment groups of camera or of screen; an entry with both ids is added under
    // three keys.
    aggregated[content_type & kClearBoth].Add(entry.second);
  }
  return aggregated;
}

std::string ContentPrefix(uint8_t content_type) {
  return videocontenttype::IsScreenshare(content_type) ? "VRTC.Video.Screenshare" : "VRTC.Video";
}

std::string ContentSuffix(uint8_t content_type) {
  std::string suffix;
  const int simulcast_id = videocontenttype::GetSimulcastId(content_type);
  // Ids are stored one above the reported number: simulcast id 2 with experiment id 1 gives
  // ".S1.ExperimentGroup0", and the simulcast part always comes first.
  if (simulcast_id != 0) suffix += ".S" + std::to_string(simulcast_id - 1);
  const int experiment_id = videocontenttype::GetExperimentId(content_type);
  if (experiment_id != 0) suffix += ".ExperimentGroup" + std::to_string(experiment_id - 1);
  return suffix;
}

absl::optional<std::string> DecodeTimeHistogramName(VideoCodecType codec, int width, int height,
                                                    const std::string& decoder_name) {
  const char* resolution = nullptr;
  // Resolution is checked before codec and must match exactly, so 1080 x 1920 or 1280 x 720 yields
  // nothing.
  if ((width == 4096 || width == 3840) && height == 2160) {
    resolution = "4k";
  } else if (width == 1920 && height == 1080) {
    resolution = "Hd";
  } else {
    return absl::nullopt;
  }
  const char* codec_name = nullptr;
  bool software = false;
  if (codec == kVideoCodecH264) {
    codec_name = "H264";
    software = StartsWith(decoder_name, "FFmpeg");
  } else if (codec == kVideoCodecVP9) {
    codec_name = "Vp9";
    software = StartsWith(decoder_name, "libvpx");
  } else {
    return absl::nullopt;
  }
  // Example: VP9 at 1920 x 1080 from a decoder whose name starts with "libvpx" gives
  // VRTC.Video.DecodeTimePerFrameInMs.Vp9.Hd.Sw.
  return std::string("VRTC.Video.DecodeTimePerFrameInMs.") + codec_name + "." + resolution +
         (software ? ".Sw" : ".Hw");
}

}  // namespace receive_statistics_internal
}  // namespace vrtc
