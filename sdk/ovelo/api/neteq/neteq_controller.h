// vrtc::ovelo::NetEqController: the interface between the jitter buffer and
// the object that decides, once per 10 ms output block, what to play (decode,
// conceal, merge, time-stretch, comfort noise, DTMF or reset), and that
// keeps the delay target from the packets' arrivals.
//
//   std::unique_ptr<vrtc::ovelo::NetEqController> controller = ...;
//   controller->SetSampleRate(48000, 480);
//   controller->PacketArrived(48000, true, arrival);   // each packet
//   bool reset_decoder = false;
//   vrtc::ovelo::Operation op = controller->GetDecision(status, &reset_decoder);
//
// The jitter buffer calls every operation under its own lock.
#ifndef SDK_OVELO_API_NETEQ_NETEQ_CONTROLLER_H_
#define SDK_OVELO_API_NETEQ_NETEQ_CONTROLLER_H_

#include <stddef.h>
#include <stdint.h>

#include "absl/types/optional.h"
#include "modules/audio_coding/neteq/neteq_modes.h"

namespace vrtc {

class TickTimer;

namespace ovelo {

class Clock;

class NetEqController {
 public:
  struct Config {
    bool allow_time_stretching = true;
    int max_packets_in_buffer = 0;
    int base_min_delay_ms = 0;
    const vrtc::TickTimer* tick_timer = nullptr;
    Clock* clock = nullptr;
  };

  struct PacketInfo {
    uint32_t timestamp = 0;
    bool is_dtx = false;
    bool is_cng = false;
  };

  struct PacketBufferInfo {
    bool dtx_or_cng = false;
    size_t num_samples = 0;
    size_t span_samples = 0;
    // The span including the time the oldest packet has waited.
    size_t span_samples_wait_time = 0;
    size_t num_packets = 0;
  };

  // What the jitter buffer knows before each decision.
  struct NetEqStatus {
    // The RTP timestamp the next output starts at.
    uint32_t target_timestamp = 0;
    // Q14; 16384 is no muting.
    int16_t expand_mutefactor = 0;
    size_t last_packet_samples = 0;
    absl::optional<PacketInfo> next_packet;
    Mode last_mode = Mode::kNormal;
    bool play_dtmf = false;
    // Samples of concealment or comfort noise since the last packet.
    size_t generated_noise_samples = 0;
    PacketBufferInfo packet_buffer_info;
    // Samples in the output buffer not yet played.
    size_t sync_buffer_samples = 0;
  };

  struct PacketArrivedInfo {
    size_t packet_length_samples = 0;
    uint32_t main_timestamp = 0;
    uint16_t main_sequence_number = 0;
    bool is_cng_or_dtmf = false;
    bool is_dtx = false;
    bool buffer_flush = false;
  };

  virtual ~NetEqController() = default;

  virtual void Reset() = 0;
  // After a codec change: forgets the packet length and the statistics.
  virtual void SoftReset() = 0;
  virtual Operation GetDecision(const NetEqStatus& status, bool* reset_decoder) = 0;
  virtual void RegisterEmptyPacket() = 0;
  virtual void SetSampleRate(int fs_hz, size_t output_size_samples) = 0;
  virtual bool SetMaximumDelay(int delay_ms) = 0;
  virtual bool SetMinimumDelay(int delay_ms) = 0;
  virtual bool SetBaseMinimumDelay(int delay_ms) = 0;
  virtual int GetBaseMinimumDelay() const = 0;
  virtual void ExpandDecision(Operation operation) = 0;
  virtual void AddSampleMemory(int32_t value) = 0;
  virtual int TargetLevelMs() const = 0;
  virtual int UnlimitedTargetLevelMs() const = 0;
  // The packet's relative arrival delay when it updated the statistics.
  virtual absl::optional<int> PacketArrived(int fs_hz, bool should_update_stats,
                                            const PacketArrivedInfo& info) = 0;
  virtual void NotifyMutedState() = 0;
  virtual bool PeakFound() const = 0;
  // Samples.
  virtual int GetFilteredBufferLevel() const = 0;
  virtual void set_sample_memory(int32_t value) = 0;
  virtual size_t noise_fast_forward() const = 0;
  virtual size_t packet_length_samples() const = 0;
  virtual void set_packet_length_samples(size_t value) = 0;
  virtual void set_prev_time_scale(bool value) = 0;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_API_NETEQ_NETEQ_CONTROLLER_H_
