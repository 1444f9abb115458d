// Stand-ins for the video coding layer's simulcast helpers that the VP8
// encoder needs before that layer lands: the simulcast utility (stream and
// layer counts, layout validity, conference-mode screen sharing), a simulcast
// rate allocator and the frame-rate controller. Each follows the contract the
// encoder relies on and goes away when its owner lands; keep them small.
//
//   size_t streams = vrtc::SimulcastUtility::NumberOfSimulcastStreams(codec);
//   vrtc::SimulcastRateAllocator allocator(codec);
//   vrtc::VideoBitrateAllocation allocation = allocator.Allocate(
//       vrtc::VideoBitrateAllocationParameters(codec.startBitrate * 1000, 30));
//   vrtc::FramerateController limiter(5.0);
//   if (!limiter.DropFrame(now_ms)) limiter.AddFrame(now_ms);
#ifndef MODULES_VIDEO_CODING_CODECS_VP8_VIDEO_CODING_STAND_INS_H_
#define MODULES_VIDEO_CODING_CODECS_VP8_VIDEO_CODING_STAND_INS_H_

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <vector>

#include "absl/types/optional.h"
#include "api/video/video_bitrate_allocation.h"
#include "api/video/video_bitrate_allocator.h"
#include "api/video_codecs/video_codec.h"
#include "rtc_base/rate_statistics.h"

namespace vrtc {

class SimulcastUtility {
 public:
  static size_t NumberOfSimulcastStreams(const VideoCodec& codec) {
    uint32_t max_bitrate_sum = 0;
    for (size_t i = 0; i < codec.numberOfSimulcastStreams && i < kMaxSimulcastStreams; ++i) {
      max_bitrate_sum += codec.simulcastStream[i].maxBitrate;
    }
    if (max_bitrate_sum == 0) return 1;
    return std::max<size_t>(1, codec.numberOfSimulcastStreams);
  }

  // The caller keeps `num_streams` within the four stream entries.
  static bool ValidSimulcastParameters(const VideoCodec& codec, int num_streams) {
    const SimulcastStream* streams = codec.simulcastStream;
    const SimulcastStream& top = streams[num_streams - 1];
    if (codec.width != top.width || codec.height != top.height) return false;
    for (int i = 0; i < num_streams; ++i) {
      // Same aspect ratio, compared by cross-multiplication.
      if (codec.width * streams[i].height != codec.height * streams[i].width) return false;
    }
    for (int i = 1; i < num_streams; ++i) {
      if (codec.codecType == kVideoCodecVP8) {
        if (streams[i].width < streams[i - 1].width) return false;
      } else if (streams[i].width != streams[i - 1].width * 2) {
        return false;
      }
      if (streams[i].maxFramerate != streams[0].maxFramerate) return false;
      if (streams[i].numberOfTemporalLayers != streams[0].numberOfTemporalLayers) return false;
    }
    return true;
  }

  static int NumberOfTemporalLayers(const VideoCodec& codec, int stream_index) {
    int layers = 1;
    if (codec.codecType == kVideoCodecVP8) {
      layers = codec.VP8().numberOfTemporalLayers;
    } else if (codec.codecType == kVideoCodecVP9) {
      layers = codec.VP9().numberOfTemporalLayers;
    } else if (codec.codecType == kVideoCodecH264) {
      layers = codec.H264().numberOfTemporalLayers;
    }
    if (codec.numberOfSimulcastStreams > 0 && stream_index >= 0 &&
        static_cast<size_t>(stream_index) < kMaxSimulcastStreams) {
      layers = std::max<int>(layers, codec.simulcastStream[stream_index].numberOfTemporalLayers);
    }
    return std::max(layers, 1);
  }

  static bool IsConferenceModeScreenshare(const VideoCodec& codec) {
    return codec.mode == VideoCodecMode::kScreensharing && codec.legacy_conference_mode &&
           (codec.codecType == kVideoCodecVP8 || codec.codecType == kVideoCodecH264);
  }
};

// Fills the streams from the lowest: each gets its target (the highest active
// one up to its maximum) while bits remain; a stream whose minimum no longer
// fits, and every stream above it, gets nothing (the lowest always gets what
// there is). Temporal layers split a stream by fixed shares.
class SimulcastRateAllocator : public VideoBitrateAllocator {
 public:
  explicit SimulcastRateAllocator(const VideoCodec& codec) : codec_(codec) {}

  VideoBitrateAllocation Allocate(VideoBitrateAllocationParameters parameters) override {
    VideoBitrateAllocation allocation;
    uint32_t left_bps = static_cast<uint32_t>(
        std::min<int64_t>(parameters.total_bitrate.bps(), int64_t{0xFFFFFFFF}));
    if (codec_.maxBitrate > 0) left_bps = std::min(left_bps, codec_.maxBitrate * 1000);
    if (codec_.numberOfSimulcastStreams == 0) {
      if (!codec_.active) return allocation;
      if (left_bps < codec_.minBitrate * 1000) left_bps = codec_.minBitrate * 1000;
      SplitTemporal(0, left_bps, &allocation);
      return allocation;
    }
    const size_t streams = std::min<size_t>(codec_.numberOfSimulcastStreams, kMaxSimulcastStreams);
    size_t top_active = 0;
    for (size_t s = 0; s < streams; ++s) {
      if (codec_.simulcastStream[s].active) top_active = s;
    }
    bool first = true;
    for (size_t s = 0; s < streams && left_bps > 0; ++s) {
      const SimulcastStream& stream = codec_.simulcastStream[s];
      if (!stream.active) continue;
      const uint32_t min_bps = stream.minBitrate * 1000;
      if (!first && left_bps < min_bps) break;
      const uint32_t cap_bps = (s == top_active ? stream.maxBitrate : stream.targetBitrate) * 1000;
      const uint32_t bps = std::min(left_bps, std::max(cap_bps, first ? 0u : min_bps));
      SplitTemporal(s, bps, &allocation);
      left_bps -= bps;
      first = false;
    }
    return allocation;
  }

 private:
  void SplitTemporal(size_t stream, uint32_t bps, VideoBitrateAllocation* allocation) const {
    const int layers = SimulcastUtility::NumberOfTemporalLayers(codec_, static_cast<int>(stream));
    // Per-layer shares in percent (base layer first).
    static constexpr int kShares[4][4] = {
        {100, 0, 0, 0}, {60, 40, 0, 0}, {40, 20, 40, 0}, {25, 15, 20, 40}};
    const int* shares = kShares[std::min(layers, 4) - 1];
    uint32_t given = 0;
    for (int t = 0; t < std::min(layers, 4); ++t) {
      const uint32_t layer_bps = t == std::min(layers, 4) - 1
                                     ? bps - given
                                     : static_cast<uint32_t>(uint64_t{bps} * shares[t] / 100);
      allocation->SetBitrate(stream, t, layer_bps);
      given += layer_bps;
    }
  }

  const VideoCodec codec_;
};

class FramerateController {
 public:
  explicit FramerateController(double target_fps) : frame_rate_(1000, 1000.0f) {
    SetTargetRate(target_fps);
  }

  void SetTargetRate(double fps) {
    if (fps <= 0) {
      target_fps_.reset();
      return;
    }
    target_fps_ = fps;
    min_frame_interval_ms_ = 85.0 * (1000.0 / fps) / 100.0;
  }

  bool DropFrame(int64_t time_ms) {
    if (last_kept_ms_ && time_ms < *last_kept_ms_) return false;
    if (!target_fps_) return true;
    const absl::optional<uint32_t> rate = frame_rate_.Rate(time_ms);
    if (rate && *rate > *target_fps_) return true;
    return last_kept_ms_ && time_ms - *last_kept_ms_ < min_frame_interval_ms_;
  }

  void AddFrame(int64_t time_ms) {
    if (last_kept_ms_ && time_ms < *last_kept_ms_) frame_rate_.Reset();
    frame_rate_.Update(1, time_ms);
    last_kept_ms_ = time_ms;
  }

  void Reset() {
    frame_rate_.Reset();
    last_kept_ms_.reset();
  }

 private:
  absl::optional<double> target_fps_;
  double min_frame_interval_ms_ = 0;
  absl::optional<int64_t> last_kept_ms_;
  RateStatistics frame_rate_;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_CODECS_VP8_VIDEO_CODING_STAND_INS_H_
