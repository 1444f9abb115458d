// Details of the receive statistics proxy: the per-content-type record that
// splits its lifetime figures by camera/screen, simulcast id and experiment
// group, the aggregation and naming of those records in the end-of-stream
// summary, and the name of the per-resolution decode-time histogram.
#ifndef VIDEO_INTERNAL_RECEIVE_STATISTICS_CONTENT_H_
#define VIDEO_INTERNAL_RECEIVE_STATISTICS_CONTENT_H_

#include <stdint.h>

#include <map>
#include <string>

#include "absl/types/optional.h"
#include "api/video/video_codec_type.h"
#include "rtc_base/numerics/histogram_percentile_counter.h"
#include "rtc_base/numerics/sample_counter.h"

namespace vrtc {
namespace receive_statistics_internal {

// Interframe delays up to this many ms are counted exactly for percentiles.
constexpr uint32_t kInterframeDelayPercentileExactMs = 500;

struct ContentSpecificStats {
  ContentSpecificStats();
  ~ContentSpecificStats();
  ContentSpecificStats(const ContentSpecificStats&);
  ContentSpecificStats& operator=(const ContentSpecificStats&) = delete;

  // Adds the counters and sums, keeps the larger maxima, merges the
  // percentiles.
  void Add(const ContentSpecificStats& other);

  rtc::SampleCounter e2e_delay_counter;
  rtc::SampleCounter interframe_delay_counter;
  int64_t flow_duration_ms = 0;
  int64_t total_media_bytes = 0;
  rtc::SampleCounter received_width;
  rtc::SampleCounter received_height;
  rtc::SampleCounter qp_counter;
  int32_t key_frames = 0;
  int32_t delta_frames = 0;
  rtc::HistogramPercentileCounter interframe_delay_percentiles{kInterframeDelayPercentileExactMs};
};

// The records merged as the summary reports them: each content type also
// under its simulcast-less key (when it has a simulcast id), its
// experiment-less key (when it has an experiment id) and its bare
// camera/screen key.
std::map<uint8_t, ContentSpecificStats> AggregateContentStats(
    const std::map<uint8_t, ContentSpecificStats>& stats);

// "VRTC.Video" or "VRTC.Video.Screenshare", and the ".S<n>" /
// ".ExperimentGroup<n>" suffix of an aggregated key.
std::string ContentPrefix(uint8_t content_type);
std::string ContentSuffix(uint8_t content_type);

// The decode-time histogram a decoded frame records into, or nothing: only
// H.264 and VP9 at 4k (4096 or 3840 x 2160) and HD (1920 x 1080), software
// when the decoder's name says so ("FFmpeg" for H.264, "libvpx" for VP9).
absl::optional<std::string> DecodeTimeHistogramName(VideoCodecType codec, int width, int height,
                                                    const std::string& decoder_name);

}  // namespace receive_statistics_internal
}  // namespace vrtc

#endif  // VIDEO_INTERNAL_RECEIVE_STATISTICS_CONTENT_H_
