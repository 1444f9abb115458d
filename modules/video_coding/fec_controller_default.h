// vrtc::FecControllerDefault: the FEC controller a call gives each video send
// stream when neither Reed-Solomon FEC nor an outside controller applies. From
// the bandwidth estimate, the loss reports, the RTT and the encoded frames it
// decides the ULPFEC/FlexFEC rates (parity packets per media packet in 1/256)
// of key and delta frames and how many frames one FEC block may span, hands
// them to the sender's protection callback and returns the share of the
// estimate left for the encoder once the NACK and FEC overhead is paid.
//
//   vrtc::FecControllerDefault fec(clock);
//   fec.SetProtectionCallback(&video_rtp_sender);
//   fec.SetProtectionMethod(/*enable_fec=*/true, /*enable_nack=*/true);
//   fec.SetEncodingData(1280, 720, /*num_temporal_layers=*/1, /*max_payload_size=*/1200);
//   fec.UpdateWithEncodedData(image.size(), static_cast<int>(image._frameType));
//   uint32_t encoder_bps = fec.UpdateFecRates(estimate_bps, 30, fraction_lost, {}, rtt_ms);
//
// On top of the method's factors: a redundancy limit in percent, a
// five-second hold that keeps higher rates from dropping too early, a one-step
// raise of the held rates each time the pacer asks for padding (at most every
// 20 ms), and a cap on the overhead share (field trial
// "VRTC-ProtectionOverheadRateThreshold", 0.7 by default).
//
// Thread-safe: every operation takes the controller's recursive lock; the
// protection callback is called after it is released.
#ifndef MODULES_VIDEO_CODING_FEC_CONTROLLER_DEFAULT_H_
#define MODULES_VIDEO_CODING_FEC_CONTROLLER_DEFAULT_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/fec_controller.h"
#include "modules/video_coding/protection_methods.h"
#include "rtc_base/synchronization/recursive_lock.h"

namespace vrtc {

class Clock;

class FecControllerDefault : public FecController {
 public:
  static constexpr int64_t kHoldMs = 5000;
  static constexpr int64_t kPaddingStepMs = 20;
  static constexpr float kDefaultOverheadThreshold = 0.7f;
  static constexpr char kOverheadThresholdTrial[] = "VRTC-ProtectionOverheadRateThreshold";

  explicit FecControllerDefault(Clock* clock);
  ~FecControllerDefault() override;
  FecControllerDefault(const FecControllerDefault&) = delete;
  FecControllerDefault& operator=(const FecControllerDefault&) = delete;

  void SetProtectionCallback(VCMProtectionCallback* callback) override;
  void SetProtectionMethod(bool enable_fec, bool enable_nack) override;
  void UpdateRedundancyRate(float rate_percent) override;
  void SetEncodingData(size_t width, size_t height, size_t num_temporal_layers,
                       size_t max_payload_size) override;
  // Without a method (or without a callback) the estimate is returned as it
  // is and nothing is requested.
  uint32_t UpdateFecRates(uint32_t estimated_bitrate_bps, int actual_framerate, uint8_t fraction_lost,
                          std::vector<bool> loss_mask_vector, int64_t round_trip_time_ms) override;
  void OnGetPadding() override;
  void UpdateWithEncodedData(size_t encoded_image_length, int frame_type) override;
  bool UseLossVectorMask() override;

  // The overhead cap a trial text asks for: a decimal in (0, 1]; anything
  // else gives 0.7 (with a warning when it is a number out of range).
  static float ParseOverheadThreshold(const std::string& trial_text);

  float overhead_threshold() const { return overhead_threshold_; }
  // {delta, key}: the rates the hold keeps.
  std::pair<int32_t, int32_t> HeldRatesForTesting() const;

 private:
  Clock* const clock_;
  VCMProtectionCallback* protection_callback_ = nullptr;
  mutable rtc::RecursiveLock lock_;
  media_optimization::LossProtectionLogic loss_protection_logic_;
  int32_t held_delta_rate_ = 0;
  int32_t held_key_rate_ = 0;
  int64_t last_rate_change_ms_ = 0;  // 0: never
  int64_t last_padding_step_ms_ = 0;
  float redundancy_limit_percent_ = 100.0f;
  size_t max_payload_size_ = 1460;
  const float overhead_threshold_;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_FEC_CONTROLLER_DEFAULT_H_
