// vrtc::FecControllerRS: decides how much Reed-Solomon (or RQ) redundancy
// video gets. From the loss fraction, the RTT and the per-packet loss mask of
// transport feedback it derives FEC rates (1/255 units of the protected
// packets) for delta and key frames and the representative loss-burst length,
// hands them to the sender's protection callback and returns the share of the
// bandwidth estimate left for media.
//
//   vrtc::FecControllerRS fec(clock, /*protection_callback=*/nullptr);
//   fec.SetProtectionCallback(&video_rtp_sender);
//   uint32_t media_bps = fec.UpdateFecRates(estimate_bps, 30, loss, mask, rtt_ms);
//
// Thread-safe: UpdateFecRates runs on the bitrate-update thread, the other
// operations may come from elsewhere; the callback is called without the lock.
#ifndef MODULES_VIDEO_CODING_FEC_CONTROLLER_RS_H_
#define MODULES_VIDEO_CODING_FEC_CONTROLLER_RS_H_

#include <stdint.h>

#include <atomic>
#include <map>
#include <set>
#include <vector>

#include "api/fec_controller.h"
#include "modules/rtp_rtcp/source/forward_error_correction.h"
#include "rtc_base/synchronization/recursive_lock.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {

class FecControllerRS : public FecController {
 public:
  // The behaviour switches, read once at construction.
  struct Settings {
    // "brust_loss_percent_threshold"
    float burst_percentile = 0.9f;
    // "enable_collect_burst_loss_len"
    bool collect_burst_loss = true;
    // "enable_video_fec_optimize": 0 or 1 use table set A, 2 and above set B.
    int optimize_mode = 0;
    // "enable_smart_fec", only logged here.
    int64_t smart_fec = 0;
    static Settings FromGlobalConfig();
  };

  static constexpr int64_t kBurstWindowMs = 10000;
  static constexpr int64_t kHoldMs = 5000;
  static constexpr int64_t kPaddingStepMs = 20;
  static constexpr float kMaxOverhead = 0.85f;

  FecControllerRS(Clock* clock, VCMProtectionCallback* protection_callback);
  FecControllerRS(Clock* clock, VCMProtectionCallback* protection_callback,
                  const Settings& settings);
  ~FecControllerRS() override;
  FecControllerRS(const FecControllerRS&) = delete;
  FecControllerRS& operator=(const FecControllerRS&) = delete;

  void SetFecAllowed(bool fec_allowed) override;
  void UpdateNetworkStats(int64_t rtt_ms, uint8_t loss_fraction) override;
  void SetProtectionCallback(VCMProtectionCallback* callback) override;
  void SetProtectionMethod(bool enable_fec, bool enable_nack) override;
  void UpdateRedundancyRate(float rate_percent) override;
  void SetEncodingData(size_t width, size_t height, size_t num_temporal_layers,
                       size_t max_payload_size) override;
  uint32_t UpdateFecRates(uint32_t estimated_bitrate_bps, int actual_framerate,
                          uint8_t fraction_lost, std::vector<bool> loss_mask_vector,
                          int64_t round_trip_time_ms) override;
  void OnGetPadding() override;
  void UpdateWithEncodedData(size_t encoded_image_length, int frame_type) override;
  bool UseLossVectorMask() override;

  // The protection factor (percent) the tables give for this loss and RTT,
  // before the redundancy limit. Mode 2 and above first fold them into the
  // smoothed figures.
  int ProtectionFactor(uint8_t fraction_lost, int64_t rtt_ms);

  size_t max_payload_size() const;
  float redundancy_limit() const;
  // The bursts currently counted, ascending.
  std::vector<uint32_t> BurstsForTesting() const;

 private:
  // Records the bursts of `mask`, forgets the ones older than the window and
  // returns the percentile burst length (0 when none).
  int MeasureBurstLength(const std::vector<bool>& mask);
  void PruneBursts(int64_t now_ms);
  void UpdateNetworkStatsLocked(int64_t rtt_ms, uint8_t loss_fraction);

  std::multiset<uint32_t> bursts_;
  std::multimap<int64_t, uint32_t> burst_history_;
  Clock* const clock_;
  const Settings settings_;
  std::atomic<VCMProtectionCallback*> protection_callback_;
  mutable rtc::RecursiveLock lock_;
  int last_delta_rate_ = 0;
  int last_key_rate_ = 0;
  int64_t last_publish_ms_ = 0;
  int padding_steps_ = 0;
  std::atomic<int64_t> last_padding_step_ms_{0};
  float redundancy_limit_ = 100.0f;
  uint8_t last_loss_ = 0;
  float smoothed_loss_ = 0.0f;
  uint32_t last_rtt_ = 0;
  float smoothed_rtt_ = 0.0f;
  size_t max_payload_size_ = 1460;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_FEC_CONTROLLER_RS_H_
