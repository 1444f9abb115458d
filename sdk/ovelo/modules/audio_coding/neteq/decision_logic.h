// vrtc::ovelo::DecisionLogic: the engine jitter buffer's controller. Once per
// 10 ms block it turns the jitter buffer's status into the operation to
// perform; it also learns of every arriving packet, keeping the arrival
// history and feeding the delay manager, whose target it reports.
//
//   vrtc::TickTimer ticks;
//   vrtc::ovelo::NetEqController::Config config;
//   config.max_packets_in_buffer = 200;
//   config.tick_timer = &ticks;
//   vrtc::ovelo::DecisionLogic logic(config);   // reads its field trial
//   logic.SetSampleRate(16000, 160);
//   bool reset_decoder = false;
//   vrtc::ovelo::Operation op = logic.GetDecision(status, &reset_decoder);
//
// This controller keeps playout short: it acts on three quarters of the
// delay manager's target, stretches time only outside a band of 1.5 times
// the limits around it, holds concealment back against 5/3 of the target
// and for at most 250 ms while a packet waits, and logs each concealment
// period ("EXPAND STARTED" / "EXPAND ENDED") and its share of every 100 s.
#ifndef SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_DECISION_LOGIC_H_
#define SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_DECISION_LOGIC_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "absl/types/optional.h"
#include "api/neteq/neteq_controller.h"
#include "modules/audio_coding/neteq/buffer_level_filter.h"
#include "modules/audio_coding/neteq/delay_manager.h"
#include "modules/audio_coding/neteq/neteq_modes.h"
#include "modules/audio_coding/neteq/packet_arrival_history.h"
#include "modules/audio_coding/neteq/tick_timer.h"

namespace vrtc {
namespace ovelo {

class DecisionLogic : public NetEqController {
 public:
  struct Config {
    // Reads "VRTC-Audio-NetEqDecisionLogicConfig" ("key:value,...") and logs
    // the result.
    Config();

    // Time-stretch against the arrival history's playout delay instead of
    // the filtered buffer level.
    bool enable_stable_delay_mode = false;
    // Treat comfort noise and concealment alike, judged by the buffer span
    // including waiting time.
    bool combine_concealment_decision = false;
    int packet_history_size_ms = 5000;
    // Codec-internal comfort noise turns into concealment after this long.
    absl::optional<int> cng_timeout_ms = 1000;
    // Lowers the level below which preemptive expand starts.
    int deceleration_target_level_offset_ms = 0;
  };

  // Builds the delay manager (its trial, with the buffer size and base
  // minimum delay of `config`), the filter and the arrival history.
  explicit DecisionLogic(const NetEqController::Config& config);
  // With given parts (tests).
  DecisionLogic(const NetEqController::Config& config,
                std::unique_ptr<DelayManager> delay_manager,
                std::unique_ptr<BufferLevelFilter> buffer_level_filter,
                std::unique_ptr<PacketArrivalHistory> packet_arrival_history);
  DecisionLogic(const DecisionLogic&) = delete;
  DecisionLogic& operator=(const DecisionLogic&) = delete;
  ~DecisionLogic() override;

  void Reset() override {}
  void SoftReset() override;
  Operation GetDecision(const NetEqStatus& status, bool* reset_decoder) override;
  void RegisterEmptyPacket() override {}
  void SetSampleRate(int fs_hz, size_t output_size_samples) override;
  bool SetMaximumDelay(int delay_ms) override;
  bool SetMinimumDelay(int delay_ms) override;
  bool SetBaseMinimumDelay(int delay_ms) override;
  int GetBaseMinimumDelay() const override;
  void ExpandDecision(Operation) override {}
  void AddSampleMemory(int32_t value) override { sample_memory_ += value; }
  int TargetLevelMs() const override;
  int UnlimitedTargetLevelMs() const override;
  absl::optional<int> PacketArrived(int fs_hz, bool should_update_stats,
                                    const PacketArrivedInfo& info) override;
  void NotifyMutedState() override {}
  bool PeakFound() const override { return false; }
  int GetFilteredBufferLevel() const override;
  void set_sample_memory(int32_t value) override { sample_memory_ = value; }
  size_t noise_fast_forward() const override { return noise_fast_forward_; }
  size_t packet_length_samples() const override { return packet_length_samples_; }
  void set_packet_length_samples(size_t value) override { packet_length_samples_ = value; }
  void set_prev_time_scale(bool value) override { prev_time_stretch_ = value; }

  const Config& config() const { return config_; }

 protected:
  // The four branches of a decision, replaceable by a derived controller.
  virtual Operation CngOperation(const NetEqStatus& status);
  virtual Operation NoPacket(const NetEqStatus& status);
  virtual Operation ExpectedPacketAvailable(const NetEqStatus& status);
  virtual Operation FuturePacketAvailable(const NetEqStatus& status);

 private:
  DecisionLogic(const NetEqController::Config& config, Config own_config,
                std::unique_ptr<DelayManager> delay_manager,
                std::unique_ptr<BufferLevelFilter> buffer_level_filter,
                std::unique_ptr<PacketArrivalHistory> packet_arrival_history);

  Operation GetDecisionInner(const NetEqStatus& status, bool* reset_decoder);
  void RecordConcealment(const NetEqStatus& status, Operation operation);
  void FilterBufferLevel(size_t buffer_size_samples);
  bool TimeScalingAllowed() const;
  bool PostponeDecode(const NetEqStatus& status) const;
  // The target in samples.
  int64_t TargetLevelSamples() const;

  const Config config_;
  const std::unique_ptr<DelayManager> delay_manager_;
  const std::unique_ptr<BufferLevelFilter> buffer_level_filter_;
  const std::unique_ptr<PacketArrivalHistory> packet_arrival_history_;
  const vrtc::TickTimer* const tick_timer_;
  int sample_rate_khz_ = 0;
  size_t output_size_samples_ = 0;
  size_t noise_fast_forward_ = 0;
  size_t packet_length_samples_ = 0;
  int sample_memory_ = 0;
  bool prev_time_stretch_ = false;
  const bool disallow_time_stretching_;
  std::unique_ptr<vrtc::TickTimer::Countdown> timescale_countdown_;
  int time_stretched_cn_samples_ = 0;
  bool buffer_flush_ = false;

  // Concealment statistics; a soft reset keeps them.
  bool in_expand_ = false;
  uint32_t expand_start_timestamp_ = 0;
  uint64_t expand_samples_ = 0;
  int decision_calls_ = 0;
  uint64_t window_expand_samples_ = 0;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_DECISION_LOGIC_H_
