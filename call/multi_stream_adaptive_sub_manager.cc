/*
 * Keeps receive video and audio streams, their congestion controllers and per-SSRC source bitrates
 * on the worker thread, which every entry point checks. Video records live in records_, keyed by
 * stream, and are also ordered in video_order_ by snapshot keys, so a change to any sort field
 * must happen between Erase and Insert. An RTL record activates the manager, which then runs a
 * pass and re-posts a tick every monitor interval until no RTL record remains. Performance levels
 * reach the worker from the monitor's thread through a shared link that the destructor cuts.
 */
#include "call/multi_stream_adaptive_sub_manager.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <utility>

#include "call/audio_receive_stream.h"
#include "call/video_receive_stream.h"
#include "modules/congestion_controller/include/receive_side_congestion_controller.h"
#include "rtc_base/checks.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/thread.h"
#include "rtc_base/vexo_global_config.h"

namespace vrtc {
namespace {

// The only message id that OnMessage acts on.
constexpr uint32_t kTickMessage = 0;
// A non-positive interval would re-post the tick without delay and keep the
// worker busy.
constexpr int64_t kMinMonitorIntervalMs = 100;
// Screen shares take this view priority instead of a layer number, which is always within 0 to 3.
constexpr int32_t kScreenViewPriority = 9;

// Saturates a 64-bit config value into int32. For example, 5000000000 becomes 2147483647, and
// anything below the int32 minimum becomes that minimum.
int32_t ClampToInt32(int64_t value) {
  return static_cast<int32_t>(std::max<int64_t>(std::numeric_limits<int32_t>::min(),
                                                std::min<int64_t>(std::numeric_limits<int32_t>::max(), value)));
}

// Reads the call's own controller.
class ControllerFigures : public MASCongestionFigures {
 public:
  uint32_t SendSideEstimateBps(ReceiveSideCongestionController* controller) override {
    return controller->GetSendSideBweEstimate();
  }
  uint32_t ReceiveSideEstimateBps(ReceiveSideCongestionController* controller) override {
    return controller->last_estimate_bps();
  }
  int LossPercent(ReceiveSideCongestionController* controller, bool reset) override {
    return controller->GetPacketLossPercent(reset);
  }
};

// Cross casts to the manager's parts. A stream that does not implement them yields null, which the
// part overloads ignore.
MASVideoStream* VideoPart(VideoReceiveStream* stream) { return dynamic_cast<MASVideoStream*>(stream); }
MASAudioStream* AudioPart(AudioReceiveStream* stream) { return dynamic_cast<MASAudioStream*>(stream); }

// Joins with commas and no spaces: {0, 1, 3} gives "0,1,3", and an empty list gives an empty
// string.
std::string JoinInts(const std::vector<int32_t>& values) {
  std::string text;
  for (int32_t v : values) text += (text.empty() ? "" : ",") + std::to_string(v);
  return text;
}

}  // namespace

// Copies the global config into settings with clamping. The monitor interval is at least 100 ms,
// the perf activation level is kept within 1 to 10, a negative max down layer means 4, and 64-bit
// values are saturated into int32. The pacer gets the same upgrade and downgrade spacing as the
// top-level settings.
MASSettings MASSettings::FromGlobalConfig(const VexoGlobalConfig& config) {
  MASSettings s;
  s.mas_mode = config.MasMode;
  s.fast_degradation = config.EnableMasFastDegration;
  s.downgrade_capability = config.DowngradeCapability;
  s.monitor_interval_ms = std::max<int64_t>(config.MasMonitorInterval, kMinMonitorIntervalMs);
  s.bwe_overusing_threshold = static_cast<uint16_t>(config.MasBweOverusingThreshold);
  s.downgrade_min_interval_ms = config.MasDowngradeMinInterval;
  s.upgrade_min_interval_ms = config.MasUpgradeMinInterval;
  s.min_valid_ssbwe_bps = ClampToInt32(config.MasMinValidSsbweBps);
  s.audio_block_threshold = static_cast<float>(config.MasAudioBlockThreshold);
  s.audio_expand_threshold = static_cast<float>(config.MasAudioExpandThreshold);
  s.screen_block_threshold = static_cast<float>(config.MasScreenBlockThreshold);
  s.final_bwe_scale = static_cast<float>(config.MasFinalBweScale);
  s.recv_base_bwe_scale = static_cast<float>(config.MasRecvBaseBweScale);
  s.active_recover_confidence_threshold = ClampToInt32(config.MasActiveRecoverConfidenceThreshold);
  s.active_recover_rtt_threshold_ms = ClampToInt32(config.MasActiveRecoverRttThreshold);
  s.active_recover_loss_threshold = static_cast<float>(config.MasActiveRecoverLossThreshold);
  s.perf_enabled = config.EnablePerfBasedMas;
  s.perf_activate_level = std::max(1, std::min(10, config.PerfBasedMasActivateLevel));

  // {0, 1, 3} is passed as the fallback list. The lowest valid layer is the first entry of the
  // normalized list.
  s.layers.valid_layers = NormalizeValidLayers(ParseMASIntList(config.MasValidLayers, {0, 1, 3}));
  s.layers.lowest_valid_layer = s.layers.valid_layers.front();
  RTC_LOG(LS_INFO) << "[MAS] Initialized valid spatial layers: " << config.MasValidLayers << " -> "
                   << JoinInts(s.layers.valid_layers);
  s.layers.bitrate_profile =
      ParseMASIntList(config.MasSpatialBitrateProfile, {100000, 200000, 550000, 1100000});
  RTC_LOG(LS_INFO) << "[MAS] Initialized valid spatial layers: " << config.MasSpatialBitrateProfile
                   << " -> " << JoinInts(s.layers.bitrate_profile);
  s.layers.max_down_layers = config.VideoMaxDownLayer < 0 ? 4 : config.VideoMaxDownLayer;
  s.layers.screen_bitrate_bps = ClampToInt32(config.MasScreenBitrateProfile);
  s.layers.ssbwe_rtt_threshold_ms = ClampToInt32(config.SsbweRttThreshold);
  s.layers.ssbwe_effective_threshold_ms = config.SsbweEffectiveThreshold;

  s.pacing.min_reupgrade_interval_ms = config.MasMinReupgradeIntervalMs;
  s.pacing.max_reupgrade_interval_ms = config.MasMaxReupgradeIntervalMs;
  s.pacing.reupgrade_growth_factor = static_cast<float>(config.MasReupgradeGrowthFactor);
  s.pacing.upgrade_min_interval_ms = config.MasUpgradeMinInterval;
  s.pacing.downgrade_min_interval_ms = config.MasDowngradeMinInterval;

  ParseMASPerfProfile(config.PerfBasedMasLayersProfile, &s.perf_profile);
  return s;
}

// Strict weak order for video_order_: non-screen records come before screen shares, then ascending
// view priority, peer priority and downgrade indication. The stream pointer is the last tie-break,
// so two distinct records never compare equal and both stay in the set. The first two keys are
// snapshots taken by Insert, but peer priority and downgrade indication are read live from info,
// so info must not change while the record is in the set.
bool MultiStreamAdaptiveSubManager::Order::operator()(const MASDecisionBasis* a,
                                                      const MASDecisionBasis* b) const {
  if (a->key_is_screen != b->key_is_screen) return !a->key_is_screen;
  if (a->key_view_priority != b->key_view_priority) return a->key_view_priority < b->key_view_priority;
  if (a->info.peer_priority != b->info.peer_priority) return a->info.peer_priority < b->info.peer_priority;
  if (a->info.downgrade_indication != b->info.downgrade_indication) {
    return a->info.downgrade_indication < b->info.downgrade_indication;
  }
  return std::less<const MASVideoStream*>()(a->figures, b->figures);
}

// Passes default dependencies, so every collaborator falls back to its process-wide default.
MultiStreamAdaptiveSubManager::MultiStreamAdaptiveSubManager(rtc::Thread* worker_thread,
                                                             rtc::Thread* signaling_thread)
    : MultiStreamAdaptiveSubManager(worker_thread, signaling_thread, Dependencies()) {}

// Each null dependency falls back: to the system monotonic clock, the perf monitor instance, a
// figures reader owned by the manager, and the global config. congestion_figures_ reads
// own_congestion_figures_ during initialization, so it relies on being declared after it.
MultiStreamAdaptiveSubManager::MultiStreamAdaptiveSubManager(rtc::Thread* worker_thread,
                                                             rtc::Thread* signaling_thread,
                                                             const Dependencies& dependencies)
    : worker_thread_(worker_thread),
      signaling_thread_(signaling_thread),
      clock_(dependencies.clock ? dependencies.clock : rtc::MonotonicClock::System()),
      perf_monitor_(dependencies.perf_monitor ? dependencies.perf_monitor : rtc::VexoPerfMonitor::GetInstance()),
      own_congestion_figures_(dependencies.congestion_figures ? nullptr : new ControllerFigures()),
      congestion_figures_(dependencies.congestion_figures ? dependencies.congestion_figures
                                                          : own_congestion_figures_.get()),
      settings_(MASSettings::FromGlobalConfig(
          dependencies.global_config ? *dependencies.global_config : *VexoGlobalConfig::GetInstance())),
      pacer_(settings_.pacing),
      perf_link_(std::make_shared<PerfLink>()) {
  RTC_CHECK(worker_thread_ != nullptr);
  // The manager must be constructed on the worker thread; CheckOnWorker crashes otherwise.
  CheckOnWorker();
  // Set before registering with the monitor, so any level change posted from then on reaches this
  // manager.
  perf_link_->manager = this;
  perf_monitor_->addProcessor(this);
}

MultiStreamAdaptiveSubManager::~MultiStreamAdaptiveSubManager() {
  // Waits for a notification in progress on the monitor's thread; a level
  // change it already posted finds the link cut and does nothing.
  perf_monitor_->removeProcessor(this);
  perf_link_->manager = nullptr;
  // Drops pending ticks addressed to this handler, so none is delivered after destruction.
  worker_thread_->Clear(this);
}

// Crashes rather than just logging when called off the worker thread.
void MultiStreamAdaptiveSubManager::CheckOnWorker() const { RTC_CHECK(worker_thread_->IsCurrent()); }

int64_t MultiStreamAdaptiveSubManager::NowMs() const { return clock_->NowMillis(); }

void MultiStreamAdaptiveSubManager::SetObserver(MultiStreamAdaptiveSubObserver* observer) {
  CheckOnWorker();
  observer_ = observer;
}

// Null and duplicate controllers are logged and ignored, leaving the set unchanged.
void MultiStreamAdaptiveSubManager::RegisterReceiveSideCongestionController(
    ReceiveSideCongestionController* controller) {
  CheckOnWorker();
  if (controller == nullptr) {
    RTC_LOG(LS_ERROR) << "[MAS] tried adding nullptr to receive_side_cc_set_, size now :" << controllers_.size();
    return;
  }
  if (!controllers_.insert(controller).second) {
    RTC_LOG(LS_ERROR) << "[MAS] tried adding duplicate receive_side_cc to receive_side_cc_set_, size now :"
                      << controllers_.size();
    return;
  }
  RTC_LOG(LS_INFO) << "[MAS] Add receive_side_cc, receive_side_cc_set_ size now :" << controllers_.size();
}

// Null and unknown controllers are logged and ignored.
void MultiStreamAdaptiveSubManager::UnregisterReceiveSideCongestionController(
    ReceiveSideCongestionController* controller) {
  CheckOnWorker();
  if (controller == nullptr) {
    RTC_LOG(LS_ERROR) << "[MAS] tried removing nullptr to receive_side_cc_set_, size now :"
                      << controllers_.size();
    return;
  }
  if (controllers_.erase(controller) == 0) {
    RTC_LOG(LS_ERROR) << "[MAS] tried removing non-existing receive_side_cc to receive_side_cc_set_, size now :"
                      << controllers_.size();
    return;
  }
  RTC_LOG(LS_INFO) << "[MAS] Remove receive_side_cc, receive_side_cc_set_ size now :" << controllers_.size();
}

void MultiStreamAdaptiveSubManager::AddAudioStream(AudioReceiveStream* stream,
                                                   ReceiveSideCongestionController* controller) {
  CheckOnWorker();
  if (stream != nullptr) AddAudioStream(AudioPart(stream), controller);
}

void MultiStreamAdaptiveSubManager::RemoveAudioStream(AudioReceiveStream* stream) {
  CheckOnWorker();
  if (stream != nullptr) RemoveAudioStream(AudioPart(stream));
}

void MultiStreamAdaptiveSubManager::OnAudioStreamDestroyed(AudioReceiveStream* stream) {
  CheckOnWorker();
  if (stream != nullptr) OnAudioStreamDestroyed(AudioPart(stream));
}

void MultiStreamAdaptiveSubManager::OnAddVideoReceiveStream(VideoReceiveStream* stream,
                                                            ReceiveSideCongestionController* controller) {
  CheckOnWorker();
  if (stream != nullptr) OnAddVideoReceiveStream(VideoPart(stream), controller);
}

void MultiStreamAdaptiveSubManager::OnRemoveVideoReceiveStream(VideoReceiveStream* stream) {
  CheckOnWorker();
  if (stream != nullptr) OnRemoveVideoReceiveStream(VideoPart(stream));
}

void MultiStreamAdaptiveSubManager::AddAudioStream(MASAudioStream* stream,
                                                   ReceiveSideCongestionController* controller) {
  CheckOnWorker();
  if (stream == nullptr) return;
  audio_streams_.emplace(stream, AudioEntry{controller});
  RTC_LOG(LS_INFO) << "[MAS] Add AudioStream:" << stream << ", ssrc: " << stream->RemoteSsrc()
                   << ", MultiStreamAdaptiveSubManager:" << this;
}

void MultiStreamAdaptiveSubManager::RemoveAudioStream(MASAudioStream* stream) {
  CheckOnWorker();
  if (stream == nullptr) return;
  // Removing an unknown stream only logs an error.
  if (audio_streams_.erase(stream) == 0) RTC_LOG(LS_ERROR) << "[MAS] Failed remove Audio stream:" << stream;
}

void MultiStreamAdaptiveSubManager::OnAudioStreamDestroyed(MASAudioStream* stream) {
  CheckOnWorker();
  // Unlike RemoveAudioStream, an unknown stream is ignored silently here; the warning is logged
  // only when an entry was actually dropped.
  if (stream == nullptr || audio_streams_.erase(stream) == 0) return;
  RTC_LOG(LS_WARNING) << "[MAS] AudioStream Destroy: " << stream << ", ssrc: " << stream->RemoteSsrc();
}

// Scans all records linearly and returns the first with this SSRC, or null.
// OnAddVideoReceiveStream keeps SSRCs unique by replacing an older stream's record.
MASDecisionBasis* MultiStreamAdaptiveSubManager::FindBySsrc(uint32_t ssrc) const {
  for (const auto& entry : records_) {
    if (entry.second->ssrc == ssrc) return entry.second.get();
  }
  return nullptr;
}

// Snapshots the stream's screen flag and view priority into the sort keys. Later changes on the
// stream do not move the record until it is reinserted.
void MultiStreamAdaptiveSubManager::Insert(MASDecisionBasis* basis) {
  basis->key_is_screen = basis->figures->IsScreenShare();
  basis->key_view_priority = basis->figures->view_priority();
  video_order_.insert(basis);
}

void MultiStreamAdaptiveSubManager::Erase(MASDecisionBasis* basis) {
  // By identity: the keys the record was inserted with are still in it.
  video_order_.erase(basis);
}

// Refreshes the snapshot keys from the stream.
void MultiStreamAdaptiveSubManager::Reinsert(MASDecisionBasis* basis) {
  Erase(basis);
  Insert(basis);
}

// Takes the record out of the order before destroying it, because video_order_ holds raw pointers
// into records_.
void MultiStreamAdaptiveSubManager::RemoveRecord(MASVideoStream* stream) {
  auto it = records_.find(stream);
  if (it == records_.end()) return;
  Erase(it->second.get());
  records_.erase(it);
}

bool MultiStreamAdaptiveSubManager::AnyRtlRecord() const {
  for (const auto& entry : records_) {
    if (entry.second->rtl_mode) return true;
  }
  return false;
}

// Classifies a record from the ends of the order. A screen share is screen view and a lone record
// is main view. If the first and last records share a view priority, all are equal view; otherwise
// records below the last record's priority are side view and the rest are main. For example,
// non-screen priorities 1 and 3 give side and main. Since screens sort last, the last record is a
// screen share whenever one is registered.
void MultiStreamAdaptiveSubManager::UpdateViewType(MASDecisionBasis* basis) const {
  if (basis->key_is_screen) {
    basis->view_type = kScreenView;
  } else if (video_order_.size() <= 1) {
    basis->view_type = kMainView;
  } else {
    const int32_t top = (*video_order_.rbegin())->key_view_priority;
    if (top == (*video_order_.begin())->key_view_priority) {
      basis->view_type = kEqualView;
    } else if (basis->key_view_priority < top) {
      basis->view_type = kSideView;
    } else {
      basis->view_type = kMainView;
    }
  }
}

void MultiStreamAdaptiveSubManager::OnAddVideoReceiveStream(MASVideoStream* stream,
                                                            ReceiveSideCongestionController* controller) {
  CheckOnWorker();
  if (stream == nullptr) return;
  // A new stream takes the current activation state as its managed flag, even if it turns out to
  // be a duplicate.
  stream->set_mas_managed(active_);
  const uint32_t ssrc = stream->RemoteSsrc();
  MASDecisionBasis* same_ssrc = FindBySsrc(ssrc);
  // Another stream with the same SSRC is replaced: its record is dropped so this one takes over
  // the SSRC.
  if (same_ssrc != nullptr && same_ssrc->figures != stream) {
    RTC_LOG(LS_ERROR) << "[MAS] OnAddVideoReceiveStream | add on duplicate ssrc stream, ssrc: " << ssrc
                      << ", force update: " << same_ssrc->figures << ", is screen: " << same_ssrc->key_is_screen;
    RemoveRecord(same_ssrc->figures);
  } else if (records_.count(stream) != 0) {
    RTC_LOG(LS_ERROR) << "[MAS] duplicate stream " << stream << ", ssrc: " << ssrc << " in mas_video_prio_map_";
    return;
  }
  // The layers are filled only when the stream id notification for this SSRC arrives.
  auto basis = std::make_unique<MASDecisionBasis>();
  basis->figures = stream;
  basis->controller = controller;
  basis->ssrc = ssrc;
  Insert(basis.get());
  records_[stream] = std::move(basis);
  RTC_LOG(LS_INFO) << "[MAS] Add VideoStream:" << stream << ", ssrc: " << ssrc
                   << ", MultiStreamAdaptiveSubManager:" << this
                   << ", current video stream size: " << records_.size();
}

void MultiStreamAdaptiveSubManager::OnRemoveVideoReceiveStream(MASVideoStream* stream) {
  CheckOnWorker();
  if (stream == nullptr) return;
  const uint32_t ssrc = stream->RemoteSsrc();
  if (records_.count(stream) != 0) {
    RemoveRecord(stream);
    RTC_LOG(LS_INFO) << "[MAS] Remove video stream:" << stream << " ssrc: " << ssrc
                     << ", current video stream size: " << records_.size();
  } else {
    // The stream is not registered under this pointer, but its SSRC belongs to a live replacement,
    // so this returns before the bitrate erase and the deactivation check.
    MASDecisionBasis* same_ssrc = FindBySsrc(ssrc);
    if (same_ssrc != nullptr) {
      // A replacement with this SSRC is live; its record and its source
      // bitrates are not the removed stream's to drop.
      RTC_LOG(LS_ERROR) << "[MAS] OnRemoveVideoReceiveStream | erase on uninited stream with ssrc: " << ssrc
                        << ", kept live stream: " << same_ssrc->figures << ", is screen: " << same_ssrc->key_is_screen;
      return;
    }
    RTC_LOG(LS_ERROR) << "[MAS] Failed remove stream:" << stream << " ssrc: " << ssrc
                      << ", current video stream size: " << records_.size();
  }
  // Source bitrates are keyed by SSRC, so they leave with the record.
  source_bitrates_.erase(ssrc);
  // The manager deactivates when the last RTL record leaves.
  if (active_ && !AnyRtlRecord()) Deactivate();
}

void MultiStreamAdaptiveSubManager::OnVideoSsrc2StreamIdNotify(uint32_t ssrc, MultiStreamInfo info, bool is_rtl) {
  CheckOnWorker();
  MASDecisionBasis* basis = FindBySsrc(ssrc);
  if (basis == nullptr) {
    RTC_LOG(LS_ERROR) << "[MAS] OnVideoSsrc2StreamIdNotify | notified on uninited stream with ssrc: " << ssrc
                      << ", isRTL: " << (is_rtl ? "true" : "false");
    return;
  }
  // The record leaves the order before info changes, because the order reads info's priorities.
  Erase(basis);
  basis->info = std::move(info);
  const int32_t layer = MASLayerOfStreamType(basis->info.multi_stream_type);
  // All four layer fields restart at the notified layer, discarding earlier decisions on this
  // stream.
  basis->current_layer = basis->bwe_spatial = basis->decided_spatial = basis->user_spatial = layer;
  // mas_mode 2 puts every notified stream in RTL mode.
  basis->rtl_mode = is_rtl || settings_.mas_mode == 2;
  basis->figures->set_peer_priority(basis->info.peer_priority);
  basis->figures->set_downgrade_indication(basis->info.downgrade_indication);
  basis->figures->set_view_priority(basis->figures->IsScreenShare() ? kScreenViewPriority : layer);
  Insert(basis);
  UpdateViewType(basis);

  // An RTL notification while inactive activates the manager. If the manager is active and no RTL
  // record remains, including this one, it deactivates. A non-RTL notification while inactive
  // changes nothing.
  if (basis->rtl_mode || active_) {
    if (!active_) {
      Activate();
    } else if (!AnyRtlRecord()) {
      Deactivate();
    }
  }
  RTC_LOG(LS_INFO) << "[MAS] OnVideoSsrc2StreamIdNotify | notified sucess, basis: " << basis->ToString(NowMs(), false);

  // While a pass strategy is in effect, a new stream is unsubscribed if any screen share is muted
  // by bandwidth; only the first such screen is logged.
  if (strategy_ == MASStrategy::INACTIVE) return;
  for (MASDecisionBasis* other : video_order_) {
    if (other == basis || !other->key_is_screen || !other->muted_by_bandwidth) continue;
    RTC_LOG(LS_INFO) << "Mute new stream with ssrc: " << ssrc << " since shared screen with ssrc: " << other->ssrc
                     << " is still on muted";
    OperateDecision(basis, MasDecision::kUnsubscribe, false);
    break;
  }
}

void MultiStreamAdaptiveSubManager::OnUserPreferredLayersChanged(uint32_t ssrc, MultiStreamInfo info) {
  CheckOnWorker();
  MASDecisionBasis* basis = FindBySsrc(ssrc);
  if (basis == nullptr) {
    RTC_LOG(LS_ERROR) << "[MAS] User prefer layer changed on uninited stream with ssrc: " << ssrc;
    return;
  }
  const int32_t old_user_spatial = basis->user_spatial;
  Erase(basis);
  basis->info = std::move(info);
  basis->user_spatial = MASLayerOfStreamType(basis->info.multi_stream_type);
  basis->figures->set_view_priority(basis->figures->IsScreenShare() ? kScreenViewPriority : basis->user_spatial);
  Insert(basis);
  UpdateViewType(basis);
  RTC_LOG(LS_INFO) << "[MAS] OnUserPreferredLayersChanged | ssrc: " << ssrc
                   << ", previous user_prefer_layer: " << old_user_spatial
                   << ", new user_prefer_layer: " << basis->user_spatial
                   << ", mas_prefer_layer: " << basis->decided_spatial << ", current_layer: " << basis->current_layer
                   << ", local_cap: " << MASPeerPriorityName(settings_.downgrade_capability)
                   << ", current_strategy: " << MASStrategyName(strategy_);
  // When the user asks for at least the decided layer, or the stream is muted, a pass runs at
  // once. Pending ticks are cleared first and a new one is scheduled, so the interval restarts
  // from now. Otherwise the stream is backed up without force.
  if (active_ && strategy_ != MASStrategy::INACTIVE &&
      (basis->user_spatial >= basis->decided_spatial || basis->muted)) {
    worker_thread_->Clear(this);
    RunPass();
    ScheduleTick();
  } else {
    OperateDecision(basis, MasDecision::kBackUp, false);
  }
}

void MultiStreamAdaptiveSubManager::OnUserPauseRemoteStream(uint32_t ssrc) {
  CheckOnWorker();
  MASDecisionBasis* basis = FindBySsrc(ssrc);
  if (basis == nullptr) {
    RTC_LOG(LS_ERROR) << "[MAS] OnUserPauseRemoteStream | notified on uninited stream with ssrc: " << ssrc;
    return;
  }
  // Only flags change here; the record keeps its place in the order.
  basis->user_paused = true;
  basis->muted_by_bandwidth = true;
  basis->muted = true;
}

void MultiStreamAdaptiveSubManager::OnUserResumeRemoteStream(uint32_t ssrc) {
  CheckOnWorker();
  MASDecisionBasis* basis = FindBySsrc(ssrc);
  if (basis == nullptr) {
    RTC_LOG(LS_ERROR) << "[MAS] OnUserResumeRemoteStream | notified on uninited stream with ssrc: " << ssrc;
    return;
  }
  // Still muted: the next pass resubscribes it when the downlink allows.
  basis->user_paused = false;
  basis->muted_by_bandwidth = false;
}

void MultiStreamAdaptiveSubManager::OnUpdateViewPriority(const std::string& stream_id, int view_priority) {
  // Callable from any thread. Off the worker, it re-posts itself with a reference held on the
  // manager, so the task can run after the caller returns.
  if (!worker_thread_->IsCurrent()) {
    rtc::scoped_refptr<MultiStreamAdaptiveSubManager> self(this);
    worker_thread_->PostTask(RTC_FROM_HERE, [self, stream_id, view_priority] {
      self->OnUpdateViewPriority(stream_id, view_priority);
    });
    return;
  }
  for (MASDecisionBasis* basis : video_order_) {
    // Only the first record with this stream id is considered.
    if (basis->info.stream_id != stream_id) continue;
    // Insert re-reads the view priority from the stream, so setting it between Erase and Insert
    // updates the snapshot key. The loop returns right after, so it never advances over the moved
    // record.
    if (basis->figures->view_priority() != view_priority) {
      Erase(basis);
      basis->figures->set_view_priority(view_priority);
      Insert(basis);
    }
    return;
  }
  RTC_LOG(LS_ERROR) << "[MAS] Stream Id not found: " << stream_id;
}

void MultiStreamAdaptiveSubManager::OnMultiStreamSourceBrUpdate(uint8_t fraction_lost, uint16_t rtt_ms,
                                                                MultiStreamSourceBitrates bitrates) {
  CheckOnWorker();
  const int64_t now = NowMs();
  // Bitrates are kept for every SSRC in the update, registered or not. Only registered records get
  // the feedback time, loss and RTT, and all of them get the same values.
  for (auto& entry : bitrates) {
    source_bitrates_[entry.first] = std::move(entry.second);
    MASDecisionBasis* basis = FindBySsrc(entry.first);
    if (basis == nullptr) {
      RTC_LOG(LS_ERROR) << "[MAS] OnMultiStreamSourceBrUpdate | ssrc: " << entry.first << " not registed !";
      continue;
    }
    basis->last_send_side_feedback_ms = now;
    basis->send_side_fraction_lost = fraction_lost;
    basis->send_side_rtt_ms = rtt_ms;
  }
}

void MultiStreamAdaptiveSubManager::onPerfLevelChanged(Level level) {
  // Runs on the monitor's thread. The task holds its own copy of the link, which can outlive the
  // manager, and skips the level once the destructor has cleared link->manager.
  std::shared_ptr<PerfLink> link = perf_link_;
  worker_thread_->PostTask(RTC_FROM_HERE, [link, level] {
    if (link->manager != nullptr) link->manager->ApplyPerfLevel(level);
  });
}

void MultiStreamAdaptiveSubManager::ApplyPerfLevel(int32_t level) {
  CheckOnWorker();
  // Keeps the previous level beside the current one.
  prev_perf_level_ = curr_perf_level_;
  curr_perf_level_ = level;
  RTC_LOG(LS_INFO) << "[MAS_PERF] | " << prev_perf_level_ << " --> " << level;
}

void MultiStreamAdaptiveSubManager::OnMessage(rtc::Message* message) {
  CheckOnWorker();
  // Clearing before the pass drops any other tick queued for this handler, so at most one stays
  // pending after the reschedule. Once the manager is inactive, no tick is re-posted.
  if (message->message_id != kTickMessage) return;
  worker_thread_->Clear(this);
  RunPass();
  if (active_) ScheduleTick();
}

void MultiStreamAdaptiveSubManager::ScheduleTick() {
  // FromGlobalConfig keeps this interval at 100 ms or more.
  worker_thread_->PostDelayed(RTC_FROM_HERE, static_cast<int>(settings_.monitor_interval_ms), this, kTickMessage);
}

void MultiStreamAdaptiveSubManager::Activate() {
  RTC_LOG(LS_INFO) << "[MAS] MAS activate!";
  active_ = true;
  // Flags every record as managed, then runs the first pass at once instead of waiting a full
  // interval.
  for (MASDecisionBasis* basis : video_order_) basis->figures->set_mas_managed(true);
  RunPass();
  ScheduleTick();
}

void MultiStreamAdaptiveSubManager::Deactivate() {
  RTC_LOG(LS_INFO) << "[MAS] MAS deactivate!";
  // Pending ticks are cleared first, so no pass runs after deactivation. Each record is backed up
  // with force before its managed flag is cleared.
  worker_thread_->Clear(this);
  for (MASDecisionBasis* basis : video_order_) {
    OperateDecision(basis, MasDecision::kBackUp, true);
    basis->figures->set_mas_managed(false);
  }
  active_ = false;
  strategy_ = MASStrategy::INACTIVE;
}

// Returns copies in sort order, so callers can read them without touching live records.
std::vector<MASDecisionBasis> MultiStreamAdaptiveSubManager::Records() const {
  CheckOnWorker();
  std::vector<MASDecisionBasis> copies;
  for (const MASDecisionBasis* basis : video_order_) copies.push_back(*basis);
  return copies;
}

bool MultiStreamAdaptiveSubManager::PerfCapsApply(const MASDecisionBasis& basis) const {
  // Screen shares are never capped by performance, whatever the level.
  return settings_.perf_enabled && !basis.key_is_screen && curr_perf_level_ >= settings_.perf_activate_level;
}

// When caps do not apply, the result stays at layer 3, the highest, for both spatial and temporal.
void MultiStreamAdaptiveSubManager::PerfCaps(MASDecisionBasis* basis, int32_t* spatial, int32_t* temporal) const {
  *spatial = 3;
  *temporal = 3;
  if (!PerfCapsApply(*basis)) return;
  // The view type is refreshed first, because the order may have changed since it was last set.
  UpdateViewType(basis);
  // The level indexes the profile after being clamped to 0 to 10.
  const MASPerfProfile& entry =
      settings_.perf_profile[static_cast<size_t>(std::max(0, std::min(10, curr_perf_level_)))];
  if (basis->view_type == kMainView) {
    *spatial = entry.main_spatial;
    *temporal = entry.main_temporal;
  } else if (basis->view_type == kSideView) {
    *spatial = entry.side_spatial;
    *temporal = entry.side_temporal;
  } else if (basis->view_type == kEqualView) {
    *spatial = entry.equal_spatial;
    *temporal = entry.equal_temporal;
  }
}

// Unlike PerfCaps, this also applies to screen shares: their view type falls to the default branch
// and reads screen_mute.
bool MultiStreamAdaptiveSubManager::PerfMuteFlag(MASDecisionBasis* basis) const {
  if (!settings_.perf_enabled || curr_perf_level_ < settings_.perf_activate_level) return false;
  UpdateViewType(basis);
  const MASPerfProfile& entry =
      settings_.perf_profile[static_cast<size_t>(std::max(0, std::min(10, curr_perf_level_)))];
  switch (basis->view_type) {
    case kEqualView: return entry.equal_mute;
    case kMainView: return entry.main_mute;
    case kSideView: return entry.side_mute;
    default: return entry.screen_mute;
  }
}

}  // namespace vrtc
