// vrtc::BitrateAllocator shares the send-side estimate of one call among the
// call's sending streams and reports the streams' aggregate limits back to the
// call, which hands them to the send transport controller.
//
// Each send stream registers as a BitrateAllocatorObserver with its
// MediaStreamAllocationConfig; each estimate of the congestion controller
// gives every stream one share of the target rate and one of the stable
// target rate. Below the sum of the minima streams are paused (unless they
// enforce their minimum), between the sums they get their minimum plus a
// weighted part of the rest, above the sum of the maxima up to twice their
// maximum. Remote consumers' reports (end-to-end feedback) can cap a stream;
// screen streams (content type 2) can be allocated against scaled limits.
//
//   vrtc::BitrateAllocator allocator(&call);           // call: LimitObserver
//   allocator.AddObserver(&video_stream, config);
//   allocator.OnTransferRateEstimate(estimate, &feedback, scenario);
//   allocator.RemoveObserver(&video_stream);
//
// Not thread-safe: every operation but SetMediaNetworkObserver runs on the
// send transport controller's task queue.
#ifndef CALL_BITRATE_ALLOCATOR_H_
#define CALL_BITRATE_ALLOCATOR_H_

#include <stdint.h>

#include <atomic>
#include <map>
#include <vector>

#include "api/transport/network_types.h"
#include "api/units/data_rate.h"
#include "api/units/time_delta.h"

class VexoGlobalConfig;

namespace vrtc {

class Clock;

// What one allocation hands a send stream.
struct AllocatedRateUpdate {
  DataRate target_bitrate = DataRate::Zero();
  DataRate stable_target_bitrate = DataRate::Zero();
  // Fraction lost, 0..255 / 256.
  double packet_loss_ratio = 0;
  TimeDelta round_trip_time = TimeDelta::Zero();
  TimeDelta bwe_period = TimeDelta::Zero();
  int32_t network_state = 2;
  bool remote_feedback_present = false;
  std::vector<uint16_t> remote_spatial_layers;
  std::vector<uint16_t> remote_temporal_layers;
  // Highest reported maximum downgrade layer of at most 12; -1 when none.
  int32_t max_downgrade_layer = -1;
  // Lowest / highest FEC-adjusted consumer bitrate; -1 when none.
  int32_t remote_min_bitrate_bps = -1;
  int32_t remote_max_bitrate_bps = -1;
  int32_t scenario = 0;
};

// A send stream as the allocator sees it.
class BitrateAllocatorObserver {
 public:
  // Returns the part of the target (bps) the stream spends on protection.
  virtual uint32_t OnBitrateUpdated(const AllocatedRateUpdate& update) = 0;
  // The stream's total send bitrate: media, protection and retransmissions.
  virtual void GetCurrentSendBitrate(uint32_t* bitrate_bps) = 0;
  // Whether the stream reports its sending paused.
  virtual bool IsPaused() = 0;

 protected:
  virtual ~BitrateAllocatorObserver() = default;
};

// Told when the allocator finds the network too weak for any paused-eligible
// stream to leave its minimum, and when it recovers.
class MediaNetworkObserver {
 public:
  virtual void OnMediaNetworkAvailable(bool available) = 0;

 protected:
  virtual ~MediaNetworkObserver() = default;
};

struct MediaStreamAllocationConfig {
  uint32_t min_bitrate_bps = 0;
  uint32_t max_bitrate_bps = 0;
  // Padding the stream wants while active.
  uint32_t pad_up_bitrate_bps = 0;
  // Handed out first come, first served above the minimum.
  int64_t priority_bitrate_bps = 0;
  // Never paused: always gets at least its minimum.
  bool enforce_min_bitrate = true;
  // Relative weight above the minimum.
  double bitrate_priority = 1.0;
  // Takes part in the weak-network detector.
  bool pause_eligible = false;
  // 0 audio; 2 a stream the screen rules apply to.
  uint32_t content_type = 0;
};

// The aggregate limits of all streams.
struct AllocationLimits {
  DataRate min_allocatable_rate = DataRate::Zero();
  DataRate max_allocatable_rate = DataRate::Zero();
  DataRate max_padding_rate = DataRate::Zero();
};

class BitrateAllocatorInterface {
 public:
  virtual void SetMediaNetworkObserver(MediaNetworkObserver* observer) = 0;
  virtual void AddObserver(BitrateAllocatorObserver* observer,
                           MediaStreamAllocationConfig config) = 0;
  virtual void AddObserver(BitrateAllocatorObserver* observer, MediaStreamAllocationConfig config,
                           bool update) = 0;
  virtual void RemoveObserver(BitrateAllocatorObserver* observer) = 0;
  virtual int GetStartBitrate(BitrateAllocatorObserver* observer) const = 0;
  virtual bool IsNetworkUnavailable() const = 0;

 protected:
  virtual ~BitrateAllocatorInterface() = default;
};

class BitrateAllocator : public BitrateAllocatorInterface {
 public:
  class LimitObserver {
   public:
    virtual void OnAllocationLimitsChanged(AllocationLimits limits) = 0;

   protected:
    virtual ~LimitObserver() = default;
  };

  // `config` null reads VexoGlobalConfig::GetInstance(); `clock` null is the
  // system clock, which must be the one the estimates are stamped with.
  explicit BitrateAllocator(LimitObserver* limit_observer,
                            const VexoGlobalConfig* config = nullptr,
                            const Clock* clock = nullptr);
  ~BitrateAllocator() override;
  BitrateAllocator(const BitrateAllocator&) = delete;
  BitrateAllocator& operator=(const BitrateAllocator&) = delete;

  // May be called from any thread.
  void SetMediaNetworkObserver(MediaNetworkObserver* observer) override;
  void AddObserver(BitrateAllocatorObserver* observer,
                   MediaStreamAllocationConfig config) override;
  void AddObserver(BitrateAllocatorObserver* observer, MediaStreamAllocationConfig config,
                   bool update) override;
  void RemoveObserver(BitrateAllocatorObserver* observer) override;
  int GetStartBitrate(BitrateAllocatorObserver* observer) const override;
  bool IsNetworkUnavailable() const override { return network_unavailable_; }

  // One estimate of the send transport controller. `feedback` null keeps the
  // reports of earlier estimates.
  void OnTransferRateEstimate(const TargetTransferRate& estimate,
                              const std::vector<RemoteConsumerFeedback>* feedback,
                              uint32_t scenario);
  // The transport controller's start rate, before any estimate.
  void UpdateStartRate(uint32_t start_bitrate_bps);

  int pause_event_count() const { return pause_event_count_; }
  uint8_t last_loss_fraction() const { return last_loss_fraction_; }

  struct ObserverAllocationEntry {
    BitrateAllocatorObserver* observer;
    MediaStreamAllocationConfig config;
    // -1 until the first allocation; 0 paused.
    int64_t allocated_bitrate_bps = -1;
    // Share of the last non-zero allocation that was media, not protection.
    double media_ratio = 1.0;
    // The caller's unscaled limits of a screen stream under the
    // screen-specific rule; 0 otherwise.
    uint32_t configured_min_bitrate_bps = 0;
    uint32_t configured_max_bitrate_bps = 0;

    int64_t LastAllocatedBitrate() const;
    // What a paused stream needs before it is given anything again.
    int64_t ResumeThreshold() const;
  };
  using Allocation = std::map<BitrateAllocatorObserver*, int64_t>;

  // The allocation of `rate` among `entries`, with the remote consumers'
  // reports when `feedback` is not null and not empty (their FEC-adjusted
  // bitrates are written into the records).
  static Allocation Allocate(const std::vector<ObserverAllocationEntry>& entries, uint32_t rate,
                             std::vector<RemoteConsumerFeedback>* feedback);

  // One smoothing step of the loss fraction (×255) from `old_fraction`
  // towards `fresh_fraction`: fast up, slow down.
  static uint8_t SmoothedLossFraction(uint8_t old_fraction, uint8_t fresh_fraction);

 private:
  struct Switches {
    bool pause_probe;
    bool audio_allocate_bitrate;
    bool smooth_loss;
    bool screen_specific;
    double screen_factor;
  };

  void SmoothLoss(float loss_ratio, int64_t now_ms);
  bool ScreenSpecific(const ObserverAllocationEntry& entry) const;
  bool ScreenRatioApplies(const ObserverAllocationEntry& entry) const;
  void ApplyScreenLimits(ObserverAllocationEntry* entry) const;
  int64_t MapScreenAllocation(const ObserverAllocationEntry& entry, int64_t allocation) const;
  bool FeedbackUsable() const;
  // The update of one entry before its shares are scaled for the screen
  // rules; fills in the feedback fields when `with_feedback`.
  AllocatedRateUpdate BaseUpdate(const ObserverAllocationEntry& entry, bool with_feedback,
                                 int32_t network_state) const;
  // Applies the screen ratio or mapping to the shares; returns the mapped
  // target share (the allocation itself when no mapping applies).
  int64_t ScaleShares(const ObserverAllocationEntry& entry, int64_t target, int64_t stable,
                      AllocatedRateUpdate* update) const;
  void UpdateAllocationLimits();

  LimitObserver* const limit_observer_;
  const VexoGlobalConfig* const config_;
  const Clock* const clock_;
  const Switches switches_;

  std::atomic<MediaNetworkObserver*> media_network_observer_{nullptr};
  bool network_unavailable_ = false;
  int64_t weak_since_ms_ = 0;
  std::vector<ObserverAllocationEntry> entries_;
  int64_t last_availability_notice_ms_ = 0;
  uint32_t last_target_bps_ = 0;
  uint32_t last_stable_target_bps_ = 0;
  uint32_t last_non_zero_target_bps_ = 300000;
  uint8_t last_loss_fraction_ = 0;
  TimeDelta last_rtt_ = TimeDelta::Zero();
  TimeDelta last_bwe_period_ = TimeDelta::Seconds(1);
  int pause_event_count_ = 0;
  int64_t last_estimate_log_ms_ = 0;
  AllocationLimits current_limits_;
  int64_t last_loss_smoothing_ms_ = 0;
  std::vector<RemoteConsumerFeedback> feedback_;
  uint32_t scenario_ = 0xFFFFFFFF;
  int64_t last_estimate_ms_ = 0;
};

}  // namespace vrtc

#endif  // CALL_BITRATE_ALLOCATOR_H_
