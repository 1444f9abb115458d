// The echo canceller front end's small parts: the render queue between the
// render and capture threads, the 80-sample sub-frame to 64-sample block
// converters, the fixed capture delay line and the call-order jitter
// statistics.
#ifndef MODULES_AUDIO_PROCESSING_AEC3_INTERNAL_ECHO_CANCELLER3_PARTS_H_
#define MODULES_AUDIO_PROCESSING_AEC3_INTERNAL_ECHO_CANCELLER3_PARTS_H_

#include <atomic>
#include <cstddef>
#include <vector>

#include "modules/audio_processing/aec3/aec3_common.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace aec3_internal {

constexpr size_t kBandFrameLength = 160;
constexpr size_t kSubFrameLength = 80;
constexpr size_t kRenderQueueLength = 100;

// [band][channel][160]
using BandFrames = std::vector<std::vector<std::vector<float>>>;

inline BandFrames MakeBandFrames(size_t num_bands, size_t num_channels) {
  return BandFrames(num_bands, std::vector<std::vector<float>>(
                                   num_channels, std::vector<float>(kBandFrameLength, 0.f)));
}

// Single producer (render thread), single consumer (capture thread). Items
// are exchanged with the caller's, never copied or allocated; the atomic
// count is the only state both threads touch, and its release/acquire
// ordering publishes the item contents.
class RenderTransferQueue {
 public:
  RenderTransferQueue(size_t num_bands, size_t num_channels);
  // False (and `item` untouched) when all slots are full.
  bool Insert(BandFrames* item);
  // False when empty.
  bool Remove(BandFrames* item);

 private:
  std::vector<BandFrames> slots_;
  size_t read_ = 0;   // consumer only
  size_t write_ = 0;  // producer only
  std::atomic<size_t> count_{0};
};

// Cuts 80-sample sub-frames into 64-sample blocks.
class FrameToBlockConverter {
 public:
  FrameToBlockConverter(size_t num_bands, size_t num_channels);
  // `sub_frame`: [band][channel] pointers to 80 samples.
  void InsertSubFrameAndExtractBlock(const std::vector<std::vector<float*>>& sub_frame,
                                     Aec3Block* block);
  bool IsBlockAvailable() const { return buffer_[0][0].size() == kBlockSize; }
  void ExtractBlock(Aec3Block* block);

 private:
  std::vector<std::vector<std::vector<float>>> buffer_;
};

// Turns 64-sample blocks back into 80-sample sub-frames; starts one block of
// zeros ahead, which is the canceller's 4 ms latency.
class BlockToFrameConverter {
 public:
  BlockToFrameConverter(size_t num_bands, size_t num_channels);
  void InsertBlockAndExtractSubFrame(const Aec3Block& block,
                                     const std::vector<std::vector<float*>>& sub_frame);
  // Only when the buffer is empty.
  void InsertBlock(const Aec3Block& block);

 private:
  std::vector<std::vector<std::vector<float>>> buffer_;
};

// Delays every band of one channel by a fixed number of samples.
class CaptureDelayLine {
 public:
  CaptureDelayLine(size_t num_bands, size_t frame_length, size_t delay_samples);
  // `bands`: one pointer per band to `frame_length` samples.
  void Delay(float* const* bands);

 private:
  const size_t frame_length_;
  std::vector<std::vector<float>> rings_;
  size_t position_ = 0;
};

// How regularly render and capture calls alternate: the longest and shortest
// runs of each kind, reported every 1000 capture chunks.
class CallJitterStatistics {
 public:
  struct Run {
    int max = 0;
    int min = 0x7fffffff;
    void Update(int n);
  };
  void OnRenderCall();
  void OnCaptureCall();

  int reports() const { return reports_; }
  const Run& render_run() const { return render_; }
  const Run& capture_run() const { return capture_; }

 private:
  void Report();

  Run render_;
  Run capture_;
  int calls_in_a_row_ = 0;
  int chunks_since_report_ = 0;
  bool last_call_was_render_ = false;
  bool proper_pattern_observed_ = false;
  int reports_ = 0;
};

}  // namespace aec3_internal
}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AEC3_INTERNAL_ECHO_CANCELLER3_PARTS_H_
