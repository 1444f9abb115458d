// vrtc::DecisionLogic: picks the jitter buffer's operation for the next
// 10 ms (decode, conceal, merge, time-stretch, comfort noise, DTMF or reset)
// from the needed timestamp, the next packet and the smoothed buffer level
// against the delay manager's target.
//
//   auto logic = vrtc::DecisionLogic::Create(48000, 480, false, &db, &buffer,
//                                            &delay_manager, &filter, &ticks);
//   bool reset_decoder = false;
//   vrtc::NetEqOperation op = logic->GetDecision(
//       sync_buffer, expand, 960, buffer.PeekNextPacket(), last_mode,
//       last_operation, play_dtmf, generated_noise, &reset_decoder);
#ifndef MODULES_AUDIO_CODING_NETEQ_DECISION_LOGIC_H_
#define MODULES_AUDIO_CODING_NETEQ_DECISION_LOGIC_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "modules/audio_coding/neteq/buffer_level_filter.h"
#include "modules/audio_coding/neteq/decoder_database.h"
#include "modules/audio_coding/neteq/delay_manager.h"
#include "modules/audio_coding/neteq/expand.h"
#include "modules/audio_coding/neteq/neteq_modes.h"
#include "modules/audio_coding/neteq/packet_buffer.h"
#include "modules/audio_coding/neteq/sync_buffer.h"
#include "modules/audio_coding/neteq/tick_timer.h"

namespace vrtc {

// Chooses one NetEqOperation per GetDecision call and keeps the state carried between calls:
// comfort-noise mode, consecutive expands and time-stretch history. It holds pointers it does not
// own. The tests pass fixture members and delay_manager_.get() while keeping the owning pointer,
// so each of these must outlive the object.
class DecisionLogic {
 public:
  // The values cng_state_ takes. The field is stored and exposed as a plain int, so set_cng_state
  // accepts any int.
  enum CngState { kCngOff = 0, kCngRfc3389On = 1, kCngInternalOn = 2 };

  static std::unique_ptr<DecisionLogic> Create(int fs_hz, size_t output_size_samples,
                                               bool disallow_time_stretching,
                                               DecoderDatabase* decoder_database,
                                               const PacketBuffer& packet_buffer,
                                               DelayManager* delay_manager,
                                               BufferLevelFilter* buffer_level_filter,
                                               const TickTimer* tick_timer);

  // fs_hz and output_size_samples go together: 48000 Hz with 480 samples is one 10 ms output
  // block.
  DecisionLogic(int fs_hz, size_t output_size_samples, bool disallow_time_stretching,
                DecoderDatabase* decoder_database, const PacketBuffer& packet_buffer,
                DelayManager* delay_manager, BufferLevelFilter* buffer_level_filter,
                const TickTimer* tick_timer);
  DecisionLogic(const DecisionLogic&) = delete;
  DecisionLogic& operator=(const DecisionLogic&) = delete;
  ~DecisionLogic();

  void SoftReset();
  void SetSampleRate(int fs_hz, size_t output_size_samples);

  // `generated_noise_samples`: noise or concealment played since it began.
  NetEqOperation GetDecision(const SyncBuffer& sync_buffer, const Expand& expand,
                             size_t decoder_frame_length, const Packet* next_packet,
                             NetEqMode prev_mode, NetEqOperation prev_operation, bool play_dtmf,
                             size_t generated_noise_samples, bool* reset_decoder);

  // Counts consecutive expand operations (the output side reports each).
  void ExpandDecision(NetEqOperation operation) {
    // Any operation other than kExpand restarts the count at zero, so expand, expand, normal gives
    // 1, 2, 0. The tests set the count to 101 directly to reach the decoder-reset case.
    num_consecutive_expands_ = operation == NetEqOperation::kExpand ? num_consecutive_expands_ + 1 : 0;
  }

  int cng_state() const { return cng_state_; }
  void set_cng_state(int value) { cng_state_ = value; }
  size_t noise_fast_forward() const { return noise_fast_forward_; }
  void set_noise_fast_forward(size_t value) { noise_fast_forward_ = value; }
  size_t packet_length_samples() const { return packet_length_samples_; }
  void set_packet_length_samples(size_t value) { packet_length_samples_ = value; }
  int sample_memory() const { return sample_memory_; }
  void set_sample_memory(int value) { sample_memory_ = value; }
  void set_prev_time_scale(bool value) { prev_time_scale_ = value; }
  int num_consecutive_expands() const { return num_consecutive_expands_; }
  void set_num_consecutive_expands(int value) { num_consecutive_expands_ = value; }

  // These three flags have no setters; they start at the in-class defaults true, true and 100.
  bool estimate_dtx_delay() const { return estimate_dtx_delay_; }
  bool time_stretch_cn() const { return time_stretch_cn_; }
  int target_level_window_ms() const { return target_level_window_ms_; }

 private:
  // Counts only the success and low-energy outcomes of accelerate and preemptive expand.
  static bool IsTimestretch(NetEqMode mode) {
    return mode == NetEqMode::kAccelerateSuccess || mode == NetEqMode::kAccelerateLowEnergy ||
           mode == NetEqMode::kPreemptiveExpandSuccess ||
           mode == NetEqMode::kPreemptiveExpandLowEnergy;
  }
  // Concealment by this module and by the codec's own PLC count alike.
  static bool IsExpand(NetEqMode mode) {
    return mode == NetEqMode::kExpand || mode == NetEqMode::kCodecPlc;
  }
  // Comfort noise from RFC 3389 packets and comfort noise made inside the codec count alike.
  static bool IsCng(NetEqMode mode) {
    return mode == NetEqMode::kRfc3389Cng || mode == NetEqMode::kCodecInternalCng;
  }

  void FilterBufferLevel(size_t buffer_size_samples);
  NetEqOperation CngOperation(NetEqMode prev_mode, uint32_t target_timestamp,
                              uint32_t available_timestamp, size_t generated_noise_samples);
  NetEqOperation NoPacket(bool play_dtmf, size_t generated_noise_samples);
  NetEqOperation ExpectedPacketAvailable(NetEqMode prev_mode, NetEqOperation prev_operation,
                                         bool play_dtmf);
  NetEqOperation FuturePacketAvailable(size_t decoder_frame_length, NetEqMode prev_mode,
                                       uint32_t target_timestamp, uint32_t available_timestamp,
                                       bool play_dtmf, size_t generated_noise_samples);
  bool PostponeDecode(const Expand& expand, NetEqMode prev_mode, size_t decoder_frame_length) const;
  // With 256-sample packets, the Q8 packet count equals the filtered level in samples: for
  // example, 512 samples is two packets, and 2 × 256 = 512 in Q8.
  int BufferLevelPacketsQ8() const;
  size_t CurrentBufferSamples(size_t decoder_frame_length, bool count_dtx_waiting_time) const;

  DecoderDatabase* decoder_database_;
  // A reference, so the packet buffer must outlive this object and cannot be replaced later.
  const PacketBuffer& packet_buffer_;
  DelayManager* delay_manager_;
  BufferLevelFilter* buffer_level_filter_;
  const TickTimer* tick_timer_;
  int fs_hz_;
  size_t output_size_samples_;
  // Holds a CngState value, kCngOff until set_cng_state changes it.
  int cng_state_ = kCngOff;
  size_t noise_fast_forward_ = 0;
  size_t packet_length_samples_ = 0;
  int sample_memory_ = 0;
  bool prev_time_scale_ = false;
  // Fixed at construction; SetSampleRate takes no such argument.
  const bool disallow_time_stretching_;
  // After a fast accelerate, a plain accelerate waits until 6 ticks pass. A filtered level of four
  // times the high limit still fast-accelerates.
  std::unique_ptr<TickTimer::Countdown> timescale_countdown_;
  // Advanced or cleared by ExpandDecision, once per reported operation.
  int num_consecutive_expands_ = 0;
  int time_stretched_cn_samples_ = 0;
  bool estimate_dtx_delay_ = true;
  bool time_stretch_cn_ = true;
  int target_level_window_ms_ = 100;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_DECISION_LOGIC_H_
