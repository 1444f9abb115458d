// vrtc::video_coding::FrameBuffer: the complete encoded frames between frame
// assembly and decoding. It keeps each inserted frame until it is decoded or
// passed over, tracks which frames are continuous (everything they reference
// is present) and decodable (everything they reference was decoded), picks
// the next decodable superframe (all spatial layers of one picture), waits
// until its render time less the decode and render delays, and hands it to
// the caller's handler on the caller's task queue. Each delivery feeds the
// jitter estimator and the timing.
//
//   vrtc::video_coding::FrameBuffer buffer(clock, &timing, &stats_proxy,
//                                          /*burst_control_enabled=*/false);
//   buffer.InsertFrame(std::move(frame));                  // network side
//   buffer.NextFrame(/*max_wait_ms=*/200, /*keyframe_required=*/false, decode_queue,
//       [](std::unique_ptr<EncodedFrame> frame, FrameBuffer::ReturnReason reason) {
//         if (frame) Decode(*frame);                          // on decode_queue
//       });
//
// Thread-safe: every operation takes the buffer's recursive lock. The handler
// and the statistics callbacks run with that lock held. Stop() runs on the
// callback queue, and the buffer outlives the tasks it posted there (destroy
// it after the queue).
#ifndef MODULES_VIDEO_CODING_FRAME_BUFFER2_H_
#define MODULES_VIDEO_CODING_FRAME_BUFFER2_H_

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <map>
#include <utility>
#include <memory>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "absl/types/optional.h"
#include "api/task_queue/task_queue_base.h"
#include "call/receive_jitter_statistics.h"
#include "modules/video_coding/decoded_frames_history.h"
#include "modules/video_coding/frame_object.h"
#include "modules/video_coding/include/video_coding_defines.h"
#include "modules/video_coding/inter_frame_delay.h"
#include "modules/video_coding/jitter_estimator.h"
#include "modules/video_coding/ncb_delay_estimator.h"
#include "modules/video_coding/timing.h"
#include "rtc_base/synchronization/recursive_lock.h"
#include "rtc_base/task_utils/repeating_task.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {
namespace video_coding {

class FrameBuffer {
 public:
  enum ReturnReason { kFrameFound = 0, kTimeout = 1 };
  using FrameHandler = std::function<void(std::unique_ptr<EncodedFrame>, ReturnReason)>;

  static constexpr size_t kMaxFramesBuffered = 800;

  // `stats_callback` may be null. `config` null: the process-wide
  // configuration (smooth render timing, burst floor settings).
  FrameBuffer(Clock* clock, VCMTiming* timing, VCMReceiveStatisticsCallback* stats_callback,
              bool burst_control_enabled, const VexoGlobalConfig* config = nullptr);
  virtual ~FrameBuffer();
  FrameBuffer(const FrameBuffer&) = delete;
  FrameBuffer& operator=(const FrameBuffer&) = delete;

  // One request at a time: the handler runs once on `callback_queue`, with a
  // frame or after `max_wait_ms` with none, unless Stop() comes first.
  void NextFrame(int64_t max_wait_ms, bool keyframe_required, TaskQueueBase* callback_queue,
                 FrameHandler handler);
  // The picture id of the last continuous frame afterwards, or -1.
  int64_t InsertFrame(std::unique_ptr<EncodedFrame> frame);

  // 1: NACK; 3: NACK with FEC (the jitter estimate then adds no RTT).
  void SetProtectionMode(int mode);
  void Start();
  void Stop();
  void Clear();
  void UpdateRtt(int64_t rtt_ms);
  void SetNcbEnabled(bool enabled);
  void OnReceiveJitterStats(const ReceiveJitterStats& stats, int64_t now_ms);
  void SetPacketLoss(float fraction);
  void UpdateRenderBlockRatio(float ratio);

  int64_t JitterHistogramDelayMs();
  int TargetVideoDelayMs() const;
  int CurrentVideoDelayMs() const;
  float RenderBlockRatio() const;
  float PacketLoss() const;
  int64_t LastRttMs() const;
  size_t frames_buffered() const;

 private:
  struct FrameInfo {
    FrameInfo();
    FrameInfo(FrameInfo&&);
    ~FrameInfo();
    absl::InlinedVector<VideoLayerFrameId, 8> dependent_frames;
    size_t num_missing_continuous = 0;
    size_t num_missing_decodable = 0;
    bool continuous = false;
    std::unique_ptr<EncodedFrame> frame;
  };
  using FrameMap = std::map<VideoLayerFrameId, FrameInfo>;

  bool ValidReferences(const EncodedFrame& frame) const;
  size_t NewEntriesFor(const EncodedFrame& frame) const;
  void StartWaitForNextFrameOnQueue();
  TimeDelta RunWaitStep();
  void CancelCallback();
  int64_t FindNextFrame(int64_t now_ms);
  std::unique_ptr<EncodedFrame> GetNextFrame();
  bool HasBadRenderTiming(const EncodedFrame& frame, int64_t now_ms);
  void PropagateContinuity(FrameMap::iterator start);
  void PropagateDecodability(const FrameInfo& info);
  bool UpdateFrameInfoWithIncomingFrame(const EncodedFrame& frame, FrameMap::iterator info);
  void UpdateJitterDelay();
  void UpdateTimingFrameInfo();
  void ClearFramesAndHistory();
  bool IsCompleteSuperFrame(const EncodedFrame& frame);
  std::unique_ptr<EncodedFrame> CombineAndDeleteFrames(
      std::vector<std::unique_ptr<EncodedFrame>> frames) const;
  void RestartWaitIfIdle();

  FrameMap frames_;
  DecodedFramesHistory decoded_frames_history_;
  mutable rtc::RecursiveLock mutex_;
  Clock* const clock_;
  TaskQueueBase* callback_queue_ = nullptr;
  RepeatingTaskHandle callback_task_;
  FrameHandler frame_handler_;
  int64_t latest_return_time_ms_ = 0;
  bool keyframe_required_ = false;
  VCMJitterEstimator jitter_estimator_;
  NcbDelayEstimator ncb_delay_estimator_;
  VCMTiming* const timing_;
  VCMInterFrameDelay inter_frame_delay_;
  absl::optional<VideoLayerFrameId> last_continuous_frame_;
  std::vector<FrameMap::iterator> frames_to_decode_;
  bool stopped_ = false;
  int protection_mode_ = 1;
  VCMReceiveStatisticsCallback* const stats_callback_;
  int64_t last_log_non_decoded_ms_ = -5000;
  const bool add_rtt_to_playout_delay_;
  const bool rtt_mult_enabled_;
  const absl::optional<std::pair<float, double>> rtt_mult_settings_;
  VCMInterFrameDelay histogram_inter_frame_delay_;
  int32_t retransmitted_streak_ = 0;
  bool burst_control_configured_ = false;
  bool burst_control_enabled_;
  const bool smooth_render_timing_;
};

}  // namespace video_coding
}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_FRAME_BUFFER2_H_
