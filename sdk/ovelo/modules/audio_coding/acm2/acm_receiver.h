// vrtc::ovelo::acm2::AcmReceiver: the engine's receiver in front of its
// jitter-buffer core. It owns the core, checks each packet's payload type
// against the core's codec table (a RED packet by its first block's codec),
// remembers the last audio decoder a packet used, resamples each pulled 10 ms
// frame to the rate the caller asks for and gathers the core's statistics
// into one record.
//
//   vrtc::ovelo::acm2::AcmReceiver::Config config;
//   config.clock = vrtc::ovelo::Clock::SystemInstance();
//   config.decoder_factory = vrtc::ovelo::CreateBuiltinAudioDecoderFactory();
//   vrtc::ovelo::acm2::AcmReceiver receiver(config);
//   receiver.SetCodecs({{0, {"PCMU", 8000, 1}}});
//   receiver.InsertPacket(header, side_info, payload);
//   receiver.GetAudio(48000, &frame, &muted);
//
// The receiver's lock guards its own bookkeeping only and is taken after the
// core call returns, so it is never held while the core works.
#ifndef SDK_OVELO_MODULES_AUDIO_CODING_ACM2_ACM_RECEIVER_H_
#define SDK_OVELO_MODULES_AUDIO_CODING_ACM2_ACM_RECEIVER_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "absl/types/optional.h"
#include "absl/types/span.h"
#include "api/audio/audio_frame.h"
#include "api/audio_codecs/audio_format.h"
#include "api/neteq/neteq.h"
#include "api/scoped_refptr.h"
#include "modules/audio_coding/acm2/acm_resampler.h"
#include "modules/audio_coding/include/audio_coding_module_typedefs.h"

namespace vrtc {
namespace ovelo {
namespace acm2 {

// The receiver's figures: buffer state, lifetime counters, the interval
// rates (Q14) and waiting times, and a few operation counters.
struct ReceiverStatistics {
  uint16_t current_buffer_size_ms = 0;
  uint16_t preferred_buffer_size_ms = 0;
  bool jitter_peaks_found = false;
  uint64_t total_samples_received = 0;
  uint64_t concealed_samples = 0;
  uint64_t silent_concealed_samples = 0;
  uint64_t concealment_events = 0;
  uint64_t jitter_buffer_delay_ms = 0;
  uint64_t jitter_buffer_target_delay_ms = 0;
  uint64_t jitter_buffer_minimum_delay_ms = 0;
  uint64_t jitter_buffer_emitted_count = 0;
  uint64_t inserted_samples_for_deceleration = 0;
  uint64_t removed_samples_for_acceleration = 0;
  uint64_t fec_packets_received = 0;
  uint64_t fec_packets_discarded = 0;
  uint64_t packets_discarded = 0;
  uint16_t expand_rate = 0;
  uint16_t speech_expand_rate = 0;
  uint16_t preemptive_rate = 0;
  uint16_t accelerate_rate = 0;
  uint16_t secondary_decoded_rate = 0;
  uint16_t secondary_discarded_rate = 0;
  int32_t mean_waiting_time_ms = 0;
  int32_t max_waiting_time_ms = 0;
  uint64_t packet_buffer_flushes = 0;
  uint64_t delayed_packet_outage_samples = 0;
  uint64_t relative_packet_arrival_delay_ms = 0;
  int32_t interruption_count = 0;
  int32_t total_interruption_duration_ms = 0;
};

class AcmReceiver {
 public:
  // 10 ms at 48 kHz on 16 channels.
  static constexpr size_t kAudioBufferSamples = 7680;

  struct Config {
    NetEq::Config neteq_config;
    Clock* clock = nullptr;
    rtc::ovelo::scoped_refptr<AudioDecoderFactory> decoder_factory;
    // Null: the default factory makes the core.
    const NetEqFactory* neteq_factory = nullptr;
  };

  explicit AcmReceiver(const Config& config);
  ~AcmReceiver();
  AcmReceiver(const AcmReceiver&) = delete;
  AcmReceiver& operator=(const AcmReceiver&) = delete;

  // 0 accepted (also a comfort-noise packet dropped after a multi-channel
  // codec, and an empty payload, which the core notes as a packet without
  // payload); -1 refused (logged).
  int InsertPacket(const RTPHeader& rtp_header, const absl::optional<PacketSideInfo>& side_info,
                   absl::Span<const uint8_t> payload);
  int InsertPacket(const RTPHeader& rtp_header, absl::Span<const uint8_t> payload);

  // One 10 ms frame at `desired_freq_hz`, or at the core's rate when it is
  // -1 (any value up to 0 counts as -1). 0, or -1 (logged).
  int GetAudio(int desired_freq_hz, AudioFrame* audio_frame, bool* muted);

  void SetCodecs(const std::map<int, SdpAudioFormat>& codecs);
  void RemoveAllCodecs();

  // 0, or -1 (logged) when the core refuses the delay.
  int SetMinimumDelay(int delay_ms);
  int SetMaximumDelay(int delay_ms);
  bool SetBaseMinimumDelayMs(int delay_ms);
  int GetBaseMinimumDelayMs() const;
  int TargetDelayMs() const;
  int FilteredCurrentDelayMs() const;
  int last_output_sample_rate_hz() const;
  absl::optional<uint32_t> GetPlayoutTimestamp() const;

  void FlushBuffers();
  int EnableNack(size_t max_nack_list_size);
  void DisableNack();
  std::vector<uint16_t> GetNackList(int64_t round_trip_time_ms) const;

  // With `clear_interval`, the interval rates and waiting times since the
  // last such call (and a new interval starts); without, the rates read 0,
  // the mean waiting time -1 and the maximum 1.
  void GetNetworkStatistics(ReceiverStatistics* statistics, bool clear_interval);

  // How each pull was produced, in the SDK's plain record (a header without
  // code); counted, not reported.
  ::vrtc::AudioDecodingCallStats GetDecodingCallStatistics() const;
  // The payload type and format of the last non-comfort-noise packet.
  absl::optional<std::pair<int, SdpAudioFormat>> LastDecoder() const;

  NetEq* neteq() { return neteq_.get(); }

 private:
  struct Decoder {
    int payload_type = 0;
    int sample_rate_hz = 0;
    int num_channels = 0;
    SdpAudioFormat sdp_format;
  };

  mutable std::mutex mutex_;
  absl::optional<Decoder> last_decoder_;
  // A block without channels is converted to nothing, not refused.
  ACMResampler resampler_{ACMResampler::EmptyBlocks::kConvertedToNothing};
  std::unique_ptr<int16_t[]> last_audio_buffer_;
  ::vrtc::AudioDecodingCallStats call_stats_;
  std::unique_ptr<NetEq> neteq_;
  bool resampled_last_output_frame_ = true;
};

}  // namespace acm2
}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_CODING_ACM2_ACM_RECEIVER_H_
