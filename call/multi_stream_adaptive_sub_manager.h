// The multi-stream adaptive subscription manager: decides, for every remote
// video stream a client receives, which spatial and temporal layer it should
// be subscribed at, or whether it should be unsubscribed, so that the
// downlink, the received audio and the device keep up when many remote
// videos are shown. It changes no subscription itself: it keeps one decision
// record per stream, runs a decision pass every "mas_monitor_interval" ms
// while some stream asks for it (real-time-live mode), changes at most one
// stream per pass and reports each decision to its observer (the room
// client) on the signaling thread.
//
// One manager serves every call of a peer-connection factory. Everything
// runs on the worker thread; a call from any other thread is fatal.
//
//   rtc::scoped_refptr<vrtc::MultiStreamAdaptiveSubManager> mas(
//       new rtc::RefCountedObject<vrtc::MultiStreamAdaptiveSubManager>(worker, signaling));
//   mas->SetObserver(&room_client);
//   mas->RegisterReceiveSideCongestionController(&receive_side_cc);  // per call
//   mas->OnAddVideoReceiveStream(stream, &receive_side_cc);
//   mas->OnVideoSsrc2StreamIdNotify(ssrc, info, /*is_rtl=*/true);  // activates
#ifndef CALL_MULTI_STREAM_ADAPTIVE_SUB_MANAGER_H_
#define CALL_MULTI_STREAM_ADAPTIVE_SUB_MANAGER_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/call/multi_stream_adaptive_sub.h"
#include "call/internal/mas_config_parsers.h"
#include "call/internal/mas_decision_basis.h"
#include "call/internal/mas_layer_math.h"
#include "call/internal/mas_operation_pacer.h"
#include "call/internal/mas_strategy.h"
#include "call/mas_streams.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/vexo_perf_monitor.h"

class VexoGlobalConfig;

namespace rtc {
class MonotonicClock;
class Thread;
}  // namespace rtc

namespace vrtc {

// The manager's copy of its configuration keys.
struct MASSettings {
  int32_t mas_mode = 1;
  bool fast_degradation = false;
  int32_t downgrade_capability = kAllowAudioOnly;
  int64_t monitor_interval_ms = 500;
  uint16_t bwe_overusing_threshold = 2;
  int64_t downgrade_min_interval_ms = 2500;
  int64_t upgrade_min_interval_ms = 300;
  int32_t min_valid_ssbwe_bps = 300000;
  float audio_block_threshold = 0.5f;
  float audio_expand_threshold = 6.0f;
  float screen_block_threshold = 0.0f;
  float final_bwe_scale = 1.0f;
  float recv_base_bwe_scale = 0.8f;
  int32_t active_recover_confidence_threshold = 4;
  int32_t active_recover_rtt_threshold_ms = 500;
  float active_recover_loss_threshold = 0.0f;
  bool perf_enabled = false;
  int32_t perf_activate_level = 7;
  MASLayerSettings layers;
  MASPacingSettings pacing;
  MASPerfProfileTable perf_profile = BuiltInMASPerfProfile();

  static MASSettings FromGlobalConfig(const VexoGlobalConfig& config);
};

class MultiStreamAdaptiveSubManager : public MultiStreamAdaptiveSubInterface,
                                      public rtc::MessageHandler,
                                      public rtc::VexoPerfProcessor {
 public:
  // What the manager reads besides the threads; null members take the
  // process's global configuration, performance monitor and monotonic clock,
  // and the registered controllers' own figures.
  struct Dependencies {
    const VexoGlobalConfig* global_config = nullptr;
    rtc::VexoPerfMonitor* perf_monitor = nullptr;
    const rtc::MonotonicClock* clock = nullptr;
    MASCongestionFigures* congestion_figures = nullptr;
  };

  // On the worker thread.
  MultiStreamAdaptiveSubManager(rtc::Thread* worker_thread, rtc::Thread* signaling_thread);
  MultiStreamAdaptiveSubManager(rtc::Thread* worker_thread, rtc::Thread* signaling_thread,
                                const Dependencies& dependencies);
  ~MultiStreamAdaptiveSubManager() override;
  MultiStreamAdaptiveSubManager(const MultiStreamAdaptiveSubManager&) = delete;
  MultiStreamAdaptiveSubManager& operator=(const MultiStreamAdaptiveSubManager&) = delete;

  // MultiStreamAdaptiveSubInterface.
  void SetObserver(MultiStreamAdaptiveSubObserver* observer) override;
  void RegisterReceiveSideCongestionController(ReceiveSideCongestionController* controller) override;
  void UnregisterReceiveSideCongestionController(ReceiveSideCongestionController* controller) override;
  void AddAudioStream(AudioReceiveStream* stream, ReceiveSideCongestionController* controller) override;
  void RemoveAudioStream(AudioReceiveStream* stream) override;
  void OnAddVideoReceiveStream(VideoReceiveStream* stream,
                               ReceiveSideCongestionController* controller) override;
  void OnRemoveVideoReceiveStream(VideoReceiveStream* stream) override;
  void OnUserPreferredLayersChanged(uint32_t ssrc, MultiStreamInfo info) override;
  void OnUserPauseRemoteStream(uint32_t ssrc) override;
  void OnUserResumeRemoteStream(uint32_t ssrc) override;
  void OnVideoSsrc2StreamIdNotify(uint32_t ssrc, MultiStreamInfo info, bool is_rtl) override;
  void OnUpdateViewPriority(const std::string& stream_id, int view_priority) override;
  // MultiStreamSourceBrObserver.
  void OnMultiStreamSourceBrUpdate(uint8_t fraction_lost, uint16_t rtt_ms,
                                   MultiStreamSourceBitrates bitrates) override;

  // An audio stream going away without RemoveAudioStream.
  void OnAudioStreamDestroyed(AudioReceiveStream* stream);

  // The same on the streams' adaptive subscription parts, which the
  // operations above reach by a cross cast.
  void AddAudioStream(MASAudioStream* stream, ReceiveSideCongestionController* controller);
  void RemoveAudioStream(MASAudioStream* stream);
  void OnAudioStreamDestroyed(MASAudioStream* stream);
  void OnAddVideoReceiveStream(MASVideoStream* stream, ReceiveSideCongestionController* controller);
  void OnRemoveVideoReceiveStream(MASVideoStream* stream);

  // rtc::MessageHandler: message 0 is the periodic tick.
  void OnMessage(rtc::Message* message) override;

  // rtc::VexoPerfProcessor; onPerfLevelChanged on any thread.
  ProcessorType GetProcessorType() override { return kMAS; }
  void onPerfLevelChanged(Level level) override;

  // For tests and statistics (worker thread).
  bool active() const { return active_; }
  MASStrategy strategy() const { return strategy_; }
  const MASOperationPacer& pacer() const { return pacer_; }
  const MASSettings& settings() const { return settings_; }
  int32_t current_perf_level() const { return curr_perf_level_; }
  // The records, least important first.
  std::vector<MASDecisionBasis> Records() const;

 private:
  struct Order {
    bool operator()(const MASDecisionBasis* a, const MASDecisionBasis* b) const;
  };
  struct AudioEntry {
    ReceiveSideCongestionController* controller = nullptr;
  };
  // Lets a level change posted by the monitor's thread find out, on the
  // worker thread, whether the manager still exists.
  struct PerfLink {
    MultiStreamAdaptiveSubManager* manager = nullptr;
  };
  // The pass's figures, computed afresh by each pass.
  struct PassFigures {
    uint64_t bandwidth_estimate = 0;
    uint64_t total_receiving = 0;
    uint64_t avoidable = 0;
    uint64_t unavoidable = 0;
    uint64_t budget = 0;
    uint64_t available = 0;
    bool audio_damaged = false;
    bool screen_damaged = false;
    bool overusing = false;
    int idealized = 0;
    int degraded = 0;
    int muted = 0;
  };

  void CheckOnWorker() const;
  int64_t NowMs() const;

  // Registry.
  MASDecisionBasis* FindBySsrc(uint32_t ssrc) const;
  void Insert(MASDecisionBasis* basis);
  void Erase(MASDecisionBasis* basis);
  void Reinsert(MASDecisionBasis* basis);
  void RemoveRecord(MASVideoStream* stream);
  bool AnyRtlRecord() const;
  void UpdateViewType(MASDecisionBasis* basis) const;

  void Activate();
  void Deactivate();
  void ScheduleTick();
  void ApplyPerfLevel(int32_t level);

  // Performance caps and mute flag of a record.
  bool PerfCapsApply(const MASDecisionBasis& basis) const;
  void PerfCaps(MASDecisionBasis* basis, int32_t* spatial, int32_t* temporal) const;
  bool PerfMuteFlag(MASDecisionBasis* basis) const;

  // Decisions carried out (mas_decision_pass.cc).
  void ChangePreferLayer(MASDecisionBasis* basis);
  void AdaptiveSubVideoStream(MASDecisionBasis* basis, MasDecision decision);
  void ApplyLayerStep(MASDecisionBasis* basis, MasDecision decision) const;
  void OperateDecision(MASDecisionBasis* basis, MasDecision decision, bool forced);

  // The decision pass (mas_decision_pass.cc).
  void RunPass();
  uint64_t EstimateBandwidth();
  void AssessAudio(PassFigures* figures);
  void AssessVideo(PassFigures* figures);
  bool ActiveRecoveryTest(int64_t rtt_ms, ReceiveSideCongestionController* controller);
  double LossPercent(ReceiveSideCongestionController* controller, bool reset, double cap);
  uint32_t SourceBitrateEstimate(const MASDecisionBasis& basis);
  uint32_t RequiredBitrate(const MASDecisionBasis& basis, int32_t layer);
  bool MayBeUnsubscribed(const MASDecisionBasis& basis) const;
  bool MayLowerLayer(const MASDecisionBasis& basis) const;
  MASDecisionBasis* BackoffCandidate(MasDecision* decision);
  MASDecisionBasis* RecoverCandidate(uint64_t budget, MasDecision* decision);
  MASDecisionBasis* PerfCandidate(MasDecision* decision);

  rtc::Thread* const worker_thread_;
  rtc::Thread* const signaling_thread_;
  const rtc::MonotonicClock* const clock_;
  rtc::VexoPerfMonitor* const perf_monitor_;
  std::unique_ptr<MASCongestionFigures> own_congestion_figures_;
  MASCongestionFigures* const congestion_figures_;
  const MASSettings settings_;

  bool active_ = false;
  MASOperationPacer pacer_;
  uint16_t overusing_count_ = 0;
  uint32_t confidence_count_ = 0;
  uint32_t pass_count_ = 0;
  int64_t active_audio_count_ = 0;
  int64_t damaged_audio_count_ = 0;
  MASStrategy strategy_ = MASStrategy::INACTIVE;
  MASStrategy prev_strategy_ = MASStrategy::INACTIVE;

  MultiStreamAdaptiveSubObserver* observer_ = nullptr;
  std::unordered_map<MASVideoStream*, std::unique_ptr<MASDecisionBasis>> records_;
  std::set<MASDecisionBasis*, Order> video_order_;
  std::map<MASAudioStream*, AudioEntry> audio_streams_;
  std::set<ReceiveSideCongestionController*> controllers_;
  MultiStreamSourceBitrates source_bitrates_;

  int32_t curr_perf_level_ = 1;
  int32_t prev_perf_level_ = 1;
  const std::shared_ptr<PerfLink> perf_link_;
};

}  // namespace vrtc

#endif  // CALL_MULTI_STREAM_ADAPTIVE_SUB_MANAGER_H_
