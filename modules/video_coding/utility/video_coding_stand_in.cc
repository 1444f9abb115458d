/*
 * Implements the simulcast utility queries, a bitrate allocator that splits a total over simulcast
 * streams and their temporal layers, and a per-stream frame-rate limiter. SimulcastRateAllocator
 * keeps its own copy of the codec. Allocate first decides which streams can send, then tops them
 * up, then passes each stream's rate to DistributeOverTemporalLayers. StreamFramerateController
 * picks its dropping strategy by mode; in mode 0 the caller must call AddFrame for each kept
 * frame, since only AddFrame fills the window DropFrameFixedRate counts.
 */
#include "modules/video_coding/utility/video_coding_stand_in.h"

#include <algorithm>

namespace vrtc {

size_t SimulcastUtility::NumberOfSimulcastStreams(const VideoCodec& codec) {
  uint64_t max_bitrate_sum = 0;
  // Only the first kMaxSimulcastStreams entries are summed, in 64 bits.
  for (size_t i = 0; i < codec.numberOfSimulcastStreams && i < kMaxSimulcastStreams; ++i) {
    max_bitrate_sum += codec.simulcastStream[i].maxBitrate;
  }
  if (max_bitrate_sum == 0) return 1;
  return std::max<size_t>(1, codec.numberOfSimulcastStreams);
}

bool SimulcastUtility::ValidSimulcastParameters(const VideoCodec& codec, int num_streams) {
  // Counts outside 1..kMaxSimulcastStreams are rejected before any entry is indexed.
  if (num_streams < 1 || static_cast<size_t>(num_streams) > kMaxSimulcastStreams) return false;
  const SimulcastStream* streams = codec.simulcastStream;
  const SimulcastStream& top = streams[num_streams - 1];
  if (codec.width != top.width || codec.height != top.height) return false;
  for (int i = 0; i < num_streams; ++i) {
    // Same aspect ratio, compared by cross-multiplication.
    if (uint32_t{codec.width} * streams[i].height != uint32_t{codec.height} * streams[i].width) {
      return false;
    }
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

int SimulcastUtility::NumberOfTemporalLayers(const VideoCodec& codec, int stream_index) {
  int layers = 1;
  if (codec.codecType == kVideoCodecVP8) {
    layers = codec.VP8().numberOfTemporalLayers;
  } else if (codec.codecType == kVideoCodecVP9) {
    layers = codec.VP9().numberOfTemporalLayers;
  } else if (codec.codecType == kVideoCodecH264) {
    layers = codec.H264().numberOfTemporalLayers;
  }
  // The per-stream count can only raise the codec-level count; an out-of-range index keeps the
  // codec value.
  if (codec.numberOfSimulcastStreams > 0 && stream_index >= 0 &&
      static_cast<size_t>(stream_index) < kMaxSimulcastStreams) {
    layers = std::max<int>(layers, codec.simulcastStream[stream_index].numberOfTemporalLayers);
  }
  return std::max(layers, 1);
}

bool SimulcastUtility::IsConferenceModeScreenshare(const VideoCodec& codec) {
  return codec.mode == VideoCodecMode::kScreensharing && codec.legacy_conference_mode &&
         (codec.codecType == kVideoCodecVP8 || codec.codecType == kVideoCodecH264);
}

SimulcastRateAllocator::SimulcastRateAllocator(const VideoCodec& codec) : codec_(codec) {}

VideoBitrateAllocation SimulcastRateAllocator::Allocate(
    VideoBitrateAllocationParameters parameters) {
  VideoBitrateAllocation allocation;
  // A negative total is treated as 0; arithmetic is in bps while the codec's limits are kbps,
  // hence the factors of 1000.
  uint64_t left_bps = static_cast<uint64_t>(std::max<int64_t>(0, parameters.total_bitrate.bps()));
  const size_t streams = std::min<size_t>(codec_.numberOfSimulcastStreams, kMaxSimulcastStreams);
  if (streams == 0) {
    uint64_t bps = left_bps;
    if (codec_.maxBitrate > 0) bps = std::min<uint64_t>(bps, codec_.maxBitrate * 1000ull);
    // Without simulcast, the codec maximum caps the total, and a nonzero total below the codec
    // minimum is raised to it; a total of 0 stays 0.
    if (bps > 0 && bps < codec_.minBitrate * 1000ull) bps = codec_.minBitrate * 1000ull;
    DistributeOverTemporalLayers(0, static_cast<uint32_t>(bps), &allocation);
    return allocation;
  }
  // Which active streams the total reaches with their minimum.
  uint64_t stream_bps[kMaxSimulcastStreams] = {};
  size_t last_sending = streams;
  uint64_t remaining = left_bps;
  // First pass, lowest stream first: each active stream takes its minimum until the remainder no
  // longer covers one, and every higher stream then gets nothing. Inactive streams are skipped
  // without ending the pass. Example: minimums of 50 and 150 kbps with a 900 kbps total leave 700
  // kbps, with last_sending at 1.
  for (size_t i = 0; i < streams; ++i) {
    const SimulcastStream& stream = codec_.simulcastStream[i];
    if (!stream.active) continue;
    const uint64_t min_bps = stream.minBitrate * 1000ull;
    if (remaining < min_bps || remaining == 0) break;
    stream_bps[i] = min_bps;
    remaining -= min_bps;
    last_sending = i;
  }
  // last_sending still equal to streams means no active stream could be given its minimum, so the
  // allocation stays empty.
  if (last_sending == streams) return allocation;
  // Fill the lower ones to their target, the top sending one to its maximum.
  for (size_t i = 0; i <= last_sending && remaining > 0; ++i) {
    const SimulcastStream& stream = codec_.simulcastStream[i];
    if (!stream.active) continue;
    const uint64_t ceiling =
        (i == last_sending ? stream.maxBitrate : stream.targetBitrate) * 1000ull;
    const uint64_t add = ceiling > stream_bps[i] ? std::min(remaining, ceiling - stream_bps[i]) : 0;
    stream_bps[i] += add;
    remaining -= add;
  }
  for (size_t i = 0; i <= last_sending; ++i) {
    if (stream_bps[i] > 0) {
      DistributeOverTemporalLayers(i, static_cast<uint32_t>(stream_bps[i]), &allocation);
    }
  }
  return allocation;
}

void SimulcastRateAllocator::DistributeOverTemporalLayers(
    size_t stream, uint32_t stream_bps, VideoBitrateAllocation* allocation) const {
  static constexpr int kShares[4][4] = {
      {100, 0, 0, 0}, {60, 40, 0, 0}, {40, 20, 40, 0}, {25, 15, 20, 40}};
  int layers = 1;
  if (codec_.numberOfSimulcastStreams > 0) {
    layers = codec_.simulcastStream[stream].numberOfTemporalLayers;
  } else if (codec_.codecType == kVideoCodecH264) {
    layers = codec_.H264().numberOfTemporalLayers;
  } else if (codec_.codecType == kVideoCodecVP8) {
    layers = codec_.VP8().numberOfTemporalLayers;
  }
  layers = std::max(1, std::min(4, layers));
  uint32_t given = 0;
  for (int t = 0; t < layers; ++t) {
    // The last layer takes what is left rather than its percentage, so rounding never loses bits:
    // 1001 bps over three layers gives 400, 200 and 401.
    const uint32_t bps =
        t == layers - 1
            ? stream_bps - given
            : static_cast<uint32_t>(uint64_t{stream_bps} * kShares[layers - 1][t] / 100);
    allocation->SetBitrate(stream, static_cast<size_t>(t), bps);
    given += bps;
  }
}

StreamFramerateController::StreamFramerateController(double max_framerate, int mode)
    : max_framerate_(0), mode_(mode) {
  SetMaxFramerate(max_framerate);
}

void StreamFramerateController::SetMaxFramerate(double fps) {
  max_framerate_ = fps;
  // The mode 0 spacing floor is 85 % of the frame interval, truncated: 30 fps gives 28 ms and 15
  // fps gives 56 ms; a rate of 0 or less disables it.
  min_interval_ms_ = fps > 0 ? static_cast<int64_t>(0.85 * 1000.0 / fps) : 0;
}

bool StreamFramerateController::DropFrame(int64_t time_ms) {
  return mode_ == 2 ? DropFrameDueTime(time_ms) : DropFrameFixedRate(time_ms);
}

void StreamFramerateController::AddFrame(int64_t time_ms) {
  if (mode_ == 2) return;
  // A timestamp earlier than the last kept one restarts the window, so a backwards clock jump
  // leaves no stale entries.
  if (!kept_frames_ms_.empty() && time_ms < kept_frames_ms_.back()) kept_frames_ms_.clear();
  kept_frames_ms_.push_back(time_ms);
}

bool StreamFramerateController::DropFrameFixedRate(int64_t time_ms) {
  if (!kept_frames_ms_.empty() && time_ms < kept_frames_ms_.back()) return false;
  if (max_framerate_ <= 0) return true;
  while (!kept_frames_ms_.empty() && kept_frames_ms_.front() <= time_ms - kWindowMs) {
    kept_frames_ms_.pop_front();
  }
  // With a 15 fps limit and 15 frames kept in the last 1000 ms, the new frame would be the 16th,
  // so it is dropped.
  if (static_cast<double>(kept_frames_ms_.size() + 1) > max_framerate_) return true;
  return !kept_frames_ms_.empty() && time_ms - kept_frames_ms_.back() < min_interval_ms_;
}

bool StreamFramerateController::DropFrameDueTime(int64_t time_ms) {
  // Below 0.5 fps every frame is dropped; above 1000 fps the truncated interval would be 0 ms, so
  // every frame passes.
  if (max_framerate_ < 0.5) return true;
  const double interval_ms = 1000.0 / max_framerate_;
  if (interval_ms < 1.0) return false;
  const int64_t interval = static_cast<int64_t>(interval_ms);
  if (!due_time_ms_) {
    due_time_ms_ = time_ms + interval;
    return false;
  }
  // due_time - interval is the previous passing frame's time, so any frame at or before it is
  // dropped; at 30 fps the interval truncates to 33 ms.
  if (time_ms <= *due_time_ms_ - interval) return true;
  // Example at 30 fps with a due time of 133: a frame at 232 or later (133 + 3 * 33) is very late,
  // and the next due time falls only 16 ms after it.
  const bool very_late = time_ms >= *due_time_ms_ + 3 * interval;
  due_time_ms_ = time_ms + (very_late ? interval / 2 : interval);
  return false;
}

}  // namespace vrtc
