// ovelo::OveloNetEqM124Impl: the object behind every jitter-buffer handle of
// the engine's flat interface (ovelo_netEq.h). It owns an audio-coding
// receiver with its jitter-buffer core, registers the engine's fixed receive
// codecs, turns the flat records into the receiver's header and frame types,
// drops duplicate packets, tracks loss and reordering, answers NACK and
// statistics requests, and tunes the receiver's maximum delay to the
// round-trip time its NACK requests report.
//
//   ovelo::OveloNetEqM124Impl impl;
//   impl.InsertPacket(&header, &side_info, payload, length);
//   impl.GetAudioAndPacketInfo(-1, &timestamp, samples, &per_channel, &rate, &speech,
//                              &vad, &channels, &muted, infos, &count);
//   impl.GetNackList(rtt_ms, numbers, &count);   // also measures and tunes
//
// One caller at a time per object; objects share three process-wide values
// (instance count, NACK loss estimate, RTT limit table), guarded here.
// The insertion, pull and codec-table paths are in ovelo_neteq_m124_impl.cc,
// the delay tuning in ovelo_neteq_m124_tuning.cc, NACK and statistics in
// ovelo_neteq_m124_stats.cc.
#ifndef SDK_OVELO_ENGINE_NETEQ_SRC_OVELO_NETEQ_M124_IMPL_H_
#define SDK_OVELO_ENGINE_NETEQ_SRC_OVELO_NETEQ_M124_IMPL_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <deque>

#include "api/audio/audio_frame.h"
#include "api/audio_codecs/audio_format.h"
#include "engine/neteq/src/packet_sequence_tracker.h"
#include "engine/neteq/src/windowed_running_stats.h"
#include "modules/audio_coding/acm2/acm_receiver.h"
#include "modules/audio_coding/neteq/ovelo/ovelo_netEq_interface.h"

namespace ovelo {

// The delay figures the flat interface reports: the target capped at 36.5 s,
// the filtered current delay lowered in steps above 300 ms.
int CapTargetDelayMs(int target_delay_ms);
int ReshapeFilteredDelayMs(int filtered_delay_ms);

// The figures of one NACK request, handed to a tuning step.
struct NetworkConditionStats {
  double jitter_sum = 0.0;   // ms, sum of |change| between consecutive arrival deltas
  double loss_rate = 0.0;    // percent, smoothed over every handle of the process
  double rtt = 0.0;          // ms, at least the NACK floor
  double mean_jitter = 0.0;  // ms, jitter_sum per delta
};

class OveloNetEqM124Impl {
 public:
  static constexpr size_t kPayloadBufferBytes = 48000;
  static constexpr size_t kDuplicateFilterSlots = 1000;
  static constexpr int kRttLimitSlots = 12;

  // `now_ns` is the monotonic clock of arrival times and RTT samples (null:
  // the process's); `core_factory` makes the receiver's core (null: the
  // default factory). Both are test seams.
  explicit OveloNetEqM124Impl(int64_t (*now_ns)() = nullptr,
                              const vrtc::ovelo::NetEqFactory* core_factory = nullptr);
  ~OveloNetEqM124Impl();
  OveloNetEqM124Impl(const OveloNetEqM124Impl&) = delete;
  OveloNetEqM124Impl& operator=(const OveloNetEqM124Impl&) = delete;

  // 0 accepted or a duplicate, -1 refused, -2 null payload.
  int InsertPacket(const OveloNetEqRtpHeader* header, const OveloNetEqPacketSideInfo* side_info,
                   const uint8_t* payload, int payload_length);
  void InsertEmptyPacket(const OveloNetEqRtpHeader* header);
  int GetAudio(int desired_rate_hz, uint32_t* rtp_timestamp, int16_t* samples,
               size_t* samples_per_channel, int* sample_rate_hz, int* speech_type,
               int* vad_activity, size_t* num_channels, bool* muted);
  int GetAudioAndPacketInfo(int desired_rate_hz, uint32_t* rtp_timestamp, int16_t* samples,
                            size_t* samples_per_channel, int* sample_rate_hz, int* speech_type,
                            int* vad_activity, size_t* num_channels, bool* muted,
                            OveloNetEqPacketInfo* packet_infos, int* packet_info_count);

  void ClearReceiveCodecs();
  void SetReceiveCodecs(int payload_type, const char* name, int clock_rate_hz, int channels);
  void UpdataReceiveCodecs();
  int RemovePayloadType(uint8_t payload_type);
  void RemoveAllPayloadTypes();

  // Delay functions: the setters only log; the getters report reshaped
  // figures (ovelo_neteq_m124_tuning.cc).
  bool SetMinimumDelay(int delay_ms);
  bool SetMaximumDelay(int delay_ms);
  bool SetBaseMinimumDelayMs(int delay_ms);
  int GetBaseMinimumDelayMs() const;
  int TargetDelayMs() const;
  int FilteredCurrentDelayMs() const;

  // NACK and statistics (ovelo_neteq_m124_stats.cc).
  void GetNackList(int64_t rtt_ms, uint16_t* sequence_numbers, int* count);
  int NetworkStatistics(OveloNetEqNetworkStatistics* out);
  OveloNetEqLifetimeStatistics GetLifetimeStatistics();
  OveloNetEqOperationsAndState GetOperationsAndState();

  void FlushBuffers();
  uint32_t GetPlayoutTimestamp() const;
  int LastOutputSampleRateHz() const;
  void EnableNack(int32_t max_size);
  void DisableNack();

  // One tuning step over the figures of a NACK request; returns the
  // receiver's base minimum delay.
  int Tune(const NetworkConditionStats& stats);

  // For tests.
  vrtc::ovelo::acm2::AcmReceiver* receiver_for_test() { return receiver_.get(); }
  const PacketSequenceTracker& tracker_for_test() const { return *tracker_; }
  const WindowedRunningStats& rtt_stats_for_test() const { return rtt_stats_; }
  int cur_index() const { return cur_index_; }
  int base_min_delay() const { return base_min_delay_; }
  int minimum_delay() const { return minimum_delay_; }
  int maximum_delay() const { return maximum_delay_; }
  double high_limit() const { return high_limit_; }
  double low_limit() const { return low_limit_; }
  int nack_call_count() const { return nack_call_count_; }
  int tuning_steps() const { return tuning_steps_; }
  static double shared_nack_loss_rate_for_test();
  static void SetSharedRttLimitForTest(int slot, int32_t limit_ms);
  static void ResetSharedStateForTest();

 private:
  struct SeenSequence {
    bool used = false;
    uint16_t sequence_number = 0;
  };

  // True when the packet was seen before (and so is dropped); marks it.
  bool IsDuplicate(uint16_t sequence_number);
  vrtc::ovelo::RTPHeader ToReceiverHeader(const OveloNetEqRtpHeader& header) const;
  NetworkConditionStats MeasureNetwork(size_t nack_list_length, int64_t rtt_ms);
  // Step 1 of a tuning step: thresholds and RTT bands.
  void TuneThresholdsAndBands(const NetworkConditionStats& stats);
  void RaiseDelays(double factor, int receiver_base_min_delay);
  void RaiseDelaysMixed(int receiver_base_min_delay);
  void LowerDelaysGently(int receiver_base_min_delay);
  void LowerDelaysStrongly(int receiver_base_min_delay);
  void ApplyAdjustment(const char* marker, const NetworkConditionStats& stats, int target_ms);

  int64_t (*const now_ns_)();
  std::map<int, vrtc::ovelo::SdpAudioFormat> receive_codecs_;
  vrtc::ovelo::AudioFrame audio_frame_;
  SeenSequence seen_sequence_[kDuplicateFilterSlots];
  std::unique_ptr<vrtc::ovelo::acm2::AcmReceiver> receiver_;
  std::unique_ptr<uint8_t[]> payload_buffer_;
  double jitter_threshold_ = 80.0;
  double loss_rate_threshold_ = 10.0;
  double rtt_threshold_ = 50.0;
  std::deque<double> jitter_history_;
  std::deque<double> loss_history_;
  std::deque<int32_t> arrival_deltas_;
  const double min_nack_rtt_ms_ = 50.0;
  const size_t history_length_ = 20;
  const size_t delta_history_length_ = 20;
  const size_t tracker_history_length_ = 20;
  const int base_min_delay_cap_ = 3500;
  const int minimum_delay_cap_ = 4000;
  const int maximum_delay_cap_ = 12000;
  const int base_min_delay_floor_ = 80;
  const int minimum_delay_floor_ = 140;
  const int maximum_delay_floor_ = 1000;
  int base_min_delay_ = 200;
  int minimum_delay_ = 300;
  int maximum_delay_ = 1000;
  PacketSequenceTracker::ArrivalMap recent_arrivals_;
  std::unique_ptr<PacketSequenceTracker> tracker_;
  int nack_call_count_ = 0;
  WindowedRunningStats rtt_stats_{200, 4000.0};
  double low_limit_ = 300.0;
  double high_limit_ = 1000.0;
  const int cur_index_;
  int applied_maximum_delay_ = 0;
  // Tuning steps run so far (read by tests).
  int tuning_steps_ = 0;
};

}  // namespace ovelo

#endif  // SDK_OVELO_ENGINE_NETEQ_SRC_OVELO_NETEQ_M124_IMPL_H_
