// Stand-ins for send-side video coding services that the codecs and the
// simulcast adapter use and whose owners have not landed in this tree yet:
// the simulcast utility (stream and temporal-layer counts, layout validity,
// conference-mode screen sharing), the simulcast rate allocator and the
// per-stream frame-rate controller. Each is written from the behaviour the codecs rely
// on; drop each once the rate-control work provides the real class (same
// names, same namespace, so callers do not change).
//
//   size_t streams = vrtc::SimulcastUtility::NumberOfSimulcastStreams(codec);
//   vrtc::SimulcastRateAllocator allocator(codec);
//   vrtc::VideoBitrateAllocation allocation = allocator.Allocate(
//       vrtc::VideoBitrateAllocationParameters(vrtc::DataRate::KilobitsPerSec(900), 30));
//   vrtc::StreamFramerateController limiter(/*max_fps=*/15, /*mode=*/0);
//   if (!limiter.DropFrame(now_ms)) limiter.AddFrame(now_ms);
#ifndef MODULES_VIDEO_CODING_UTILITY_VIDEO_CODING_STAND_IN_H_
#define MODULES_VIDEO_CODING_UTILITY_VIDEO_CODING_STAND_IN_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>

#include "absl/types/optional.h"
#include "api/video/video_bitrate_allocation.h"
#include "api/video/video_bitrate_allocator.h"
#include "api/video_codecs/video_codec.h"

namespace vrtc {

class SimulcastUtility {
 public:
  // max(1, the configured count), or 1 when the streams' maximum bitrates sum
  // to 0.
  static size_t NumberOfSimulcastStreams(const VideoCodec& codec);
  // The top stream has the codec's size, every stream its aspect ratio, VP8
  // widths never shrink (other codecs double from stream to stream), and all
  // share the maximum frame rate and temporal-layer count. `num_streams`
  // stays within the stream entries.
  static bool ValidSimulcastParameters(const VideoCodec& codec, int num_streams);
  // The codec's temporal-layer count, raised to the stream entry's when
  // streams are configured; at least 1.
  static int NumberOfTemporalLayers(const VideoCodec& codec, int stream_index);
  // Screen sharing in legacy conference mode, for VP8 or H.264.
  static bool IsConferenceModeScreenshare(const VideoCodec& codec);
};

// Splits a total over the active simulcast streams, lowest first: each
// stream gets its minimum while the total covers it, lower streams are then
// filled to their target and the highest sending stream takes the rest up to
// its maximum. Within a stream, the temporal layers share the stream's rate
// 100 % (1 layer), 60/40 (2), 40/20/40 (3) or 25/15/20/40 (4). Without
// simulcast streams the codec's own minimum and maximum bound the total.
class SimulcastRateAllocator : public VideoBitrateAllocator {
 public:
  explicit SimulcastRateAllocator(const VideoCodec& codec);
  VideoBitrateAllocation Allocate(VideoBitrateAllocationParameters parameters) override;

 private:
  void DistributeOverTemporalLayers(size_t stream, uint32_t stream_bps,
                                    VideoBitrateAllocation* allocation) const;
  const VideoCodec codec_;
};

// Decides which frames of one simulcast stream go to its encoder.
//  - mode 0: at most the maximum rate over any 1000 ms window, and no two
//    frames closer than 85 % of the frame interval;
//  - mode 2: a due-time pacer: the first frame passes and sets the due time
//    one interval later; a frame at least one interval before the due time is
//    dropped; a passing frame moves the due time one interval on from its own
//    time, or half an interval when it came three or more intervals late.
class StreamFramerateController {
 public:
  StreamFramerateController(double max_framerate, int mode);

  double max_framerate() const { return max_framerate_; }
  void SetMaxFramerate(double fps);
  bool DropFrame(int64_t time_ms);
  void AddFrame(int64_t time_ms);

 private:
  static constexpr int64_t kWindowMs = 1000;

  bool DropFrameFixedRate(int64_t time_ms);
  bool DropFrameDueTime(int64_t time_ms);

  double max_framerate_;
  const int mode_;
  int64_t min_interval_ms_ = 0;
  std::deque<int64_t> kept_frames_ms_;
  absl::optional<int64_t> due_time_ms_;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_UTILITY_VIDEO_CODING_STAND_IN_H_
