// The loss-protection logic behind the default FEC controller: filtered loss,
// bitrate, frame rate, packets per frame and frame geometry, turned by the
// selected protection method (NACK only, FEC only, or the NACK and FEC hybrid)
// into key- and delta-frame protection factors on the 0..255 scale (parity
// packets per source packet in 1/256) and the number of frames one FEC block
// may span.
//
//   vrtc::media_optimization::LossProtectionLogic logic(clock->NowMs());
//   logic.SetMethod(vrtc::media_optimization::kNackFec);
//   logic.set_bitrate_kbps(800); logic.set_rtt_ms(60); logic.set_frame_rate(30);
//   logic.set_loss_probability(logic.FilteredLoss(now_ms, kMaxFilter, 25) / 255.0f);
//   logic.UpdateMethod();
//   uint8_t key = logic.selected_method()->RequiredProtectionFactorKey();
//
// Not thread-safe: the FEC controller guards it with its lock.
#ifndef MODULES_VIDEO_CODING_PROTECTION_METHODS_H_
#define MODULES_VIDEO_CODING_PROTECTION_METHODS_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "rtc_base/numerics/exp_filter.h"

namespace vrtc {
namespace media_optimization {

enum ProtectionMethodType : int32_t { kNack = 0, kFec = 1, kNackFec = 2, kNone = 3 };

// How FilteredLoss combines the loss reports.
enum FilterMode : int32_t { kNoFilter = 0, kAvgFilter = 1, kMaxFilter = 2 };

// What a protection method decides from.
struct ProtectionParameters {
  int64_t rtt_ms = 0;
  float loss_probability = 0.0f;  // 0..1
  float bitrate_kbps = 0.0f;
  float packets_per_frame = 0.0f;      // -1 until measured
  float packets_per_frame_key = 0.0f;  // -1 until measured
  float frame_rate = 0.0f;
  float key_frame_size = 0.0f;  // bytes
  uint8_t fec_rate_delta = 0;
  uint8_t fec_rate_key = 0;
  uint16_t codec_width = 0;
  uint16_t codec_height = 0;
  int32_t number_of_layers = 1;
};

class VCMProtectionMethod {
 public:
  // Payload size the factors assume, whatever the sender's is.
  static constexpr int32_t kMaxPayloadSize = 1460;

  virtual ~VCMProtectionMethod() = default;
  virtual bool UpdateParameters(const ProtectionParameters& parameters) = 0;

  uint8_t RequiredPacketLossER() const { return effective_packet_loss_; }
  uint8_t RequiredProtectionFactorKey() const { return key_protection_factor_; }
  uint8_t RequiredProtectionFactorDelta() const { return delta_protection_factor_; }
  bool RequiredUepProtectionKey() const { return use_uep_protection_key_; }
  bool RequiredUepProtectionDelta() const { return use_uep_protection_delta_; }
  virtual int32_t MaxFramesFec() const { return 1; }
  ProtectionMethodType Type() const { return type_; }

 protected:
  explicit VCMProtectionMethod(ProtectionMethodType type) : type_(type) {}

  uint8_t effective_packet_loss_ = 0;
  uint8_t key_protection_factor_ = 0;
  uint8_t delta_protection_factor_ = 0;
  float key_protection_scale_ = 2.0f;
  bool use_uep_protection_key_ = false;
  bool use_uep_protection_delta_ = false;

 private:
  const ProtectionMethodType type_;
};

class VCMNackMethod : public VCMProtectionMethod {
 public:
  VCMNackMethod() : VCMProtectionMethod(kNack) {}
  // Retransmission alone: no FEC.
  bool UpdateParameters(const ProtectionParameters& parameters) override;
};

class VCMFecMethod : public VCMProtectionMethod {
 public:
  VCMFecMethod() : VCMProtectionMethod(kFec) {}
  bool UpdateParameters(const ProtectionParameters& parameters) override;

  // The table's factors for these parameters (share of all packets).
  void ProtectionFactor(const ProtectionParameters& parameters);
  // From a share of all packets to a share of source packets.
  static uint8_t ConvertFecRate(uint8_t code_rate);
  // Kilobits per frame of the base temporal layer.
  static int32_t BitsPerFrame(const ProtectionParameters& parameters);

 protected:
  explicit VCMFecMethod(ProtectionMethodType type) : VCMProtectionMethod(type) {}
};

class VCMNackFecMethod : public VCMFecMethod {
 public:
  // A delta frame gets FEC only from `low_rtt_nack_threshold_ms` on (-1: never).
  VCMNackFecMethod(int64_t low_rtt_nack_threshold_ms, int64_t high_rtt_nack_threshold_ms);
  bool UpdateParameters(const ProtectionParameters& parameters) override;
  int32_t MaxFramesFec() const override { return max_frames_fec_; }
  // Kept for the record; FEC is never switched off for a high RTT.
  int64_t high_rtt_nack_threshold_ms() const { return high_rtt_nack_threshold_ms_; }

 private:
  // FEC costs more than it saves below a per-resolution frame size.
  bool BitRateTooLowForFec(const ProtectionParameters& parameters) const;

  const int64_t low_rtt_nack_threshold_ms_;
  const int64_t high_rtt_nack_threshold_ms_;
  int32_t max_frames_fec_ = 1;
};

class LossProtectionLogic {
 public:
  static constexpr int kLossHistorySize = 10;
  static constexpr int64_t kLossWindowMs = 1000;
  static constexpr int64_t kLossHistoryMs = 10000;
  static constexpr float kFilterAlpha = 0.9999f;
  static constexpr int64_t kLowRttNackThresholdMs = 20;

  explicit LossProtectionLogic(int64_t now_ms);
  ~LossProtectionLogic();
  LossProtectionLogic(const LossProtectionLogic&) = delete;
  LossProtectionLogic& operator=(const LossProtectionLogic&) = delete;

  // Keeps a method of the same type; otherwise replaces it (kNone: none).
  void SetMethod(ProtectionMethodType type);
  // Hands the current values to the selected method.
  bool UpdateMethod();
  VCMProtectionMethod* selected_method() const { return selected_method_.get(); }

  // `loss` on the 0..255 scale; kMaxFilter answers the largest loss of the
  // last ten one-second windows.
  uint8_t FilteredLoss(int64_t now_ms, FilterMode mode, uint8_t loss);
  void UpdatePacketsPerFrame(float packets, int64_t now_ms);
  void UpdatePacketsPerFrameKey(float packets, int64_t now_ms);
  void Reset(int64_t now_ms);

  void set_rtt_ms(int64_t rtt_ms) { rtt_ms_ = rtt_ms; }
  void set_loss_probability(float loss) { loss_probability_ = loss; }
  void set_bitrate_kbps(float kbps) { bitrate_kbps_ = kbps; }
  void set_frame_rate(float fps) { frame_rate_ = fps; }
  void set_key_frame_size(float bytes) { key_frame_size_ = bytes; }
  void set_frame_size(size_t width, size_t height) {
    codec_width_ = width;
    codec_height_ = height;
  }
  void set_number_of_temporal_layers(int32_t layers) { number_of_layers_ = layers; }

  float loss_probability() const { return loss_probability_; }
  float packets_per_frame() const { return packets_per_frame_.filtered(); }
  float packets_per_frame_key() const { return packets_per_frame_key_.filtered(); }
  float key_frame_size() const { return key_frame_size_; }

 private:
  struct LossEntry {
    uint8_t loss = 0;
    int64_t time_ms = -1;  // -1: empty
  };

  uint8_t MaxFilteredLoss(int64_t now_ms) const;

  std::unique_ptr<VCMProtectionMethod> selected_method_;
  ProtectionParameters current_parameters_;
  int64_t rtt_ms_ = 0;
  float loss_probability_ = 0.0f;
  float bitrate_kbps_ = 0.0f;
  float frame_rate_ = 0.0f;
  float key_frame_size_ = 0.0f;
  uint8_t fec_rate_key_ = 0;
  uint8_t fec_rate_delta_ = 0;
  int64_t last_loss_update_ms_ = 0;
  int64_t last_packets_per_frame_update_ms_ = 0;
  int64_t last_packets_per_frame_key_update_ms_ = 0;
  rtc::ExponentialFilter loss_filter_{kFilterAlpha};
  LossEntry loss_history_[kLossHistorySize];
  uint8_t short_window_max_loss_ = 0;
  rtc::ExponentialFilter packets_per_frame_{kFilterAlpha};
  rtc::ExponentialFilter packets_per_frame_key_{kFilterAlpha};
  size_t codec_width_ = 704;
  size_t codec_height_ = 576;
  int32_t number_of_layers_ = 1;
};

}  // namespace media_optimization
}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_PROTECTION_METHODS_H_
