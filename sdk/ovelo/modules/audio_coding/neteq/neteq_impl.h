// vrtc::ovelo::NetEqImpl: the engine's jitter-buffer core. Insertion
// (neteq_impl.cc) splits RED, takes out DTMF events, parses payloads into
// frames and queues them, telling the controller of each arrival; the 10 ms
// pull (neteq_impl_output.cc) asks the controller what to play, extracts and
// decodes packets and runs the chosen signal stage into the sync buffer.
//
//   vrtc::ovelo::NetEqDependencies deps(config, clock, decoder_factory,
//                                       controller_factory);
//   vrtc::ovelo::NetEqImpl neteq(config, std::move(deps));
//   neteq.RegisterPayloadType(96, {"L16", 16000, 1});
//   neteq.InsertPacket(header, payload);
//   neteq.GetAudio(&frame, &muted);
//
// Usually made through DefaultNetEqFactory. Every public operation holds
// the object's lock for its whole run.
#ifndef SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_NETEQ_IMPL_H_
#define SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_NETEQ_IMPL_H_

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "absl/types/optional.h"
#include "api/neteq/neteq.h"
#include "modules/audio_coding/neteq/audio_multi_vector.h"
#include "modules/audio_coding/neteq/background_noise.h"
#include "modules/audio_coding/neteq/comfort_noise.h"
#include "modules/audio_coding/neteq/expand_rate_logger.h"
#include "modules/audio_coding/neteq/merge.h"
#include "modules/audio_coding/neteq/nack_tracker.h"
#include "modules/audio_coding/neteq/neteq_component_bundle.h"
#include "modules/audio_coding/neteq/normal.h"
#include "modules/audio_coding/neteq/random_vector.h"
#include "modules/audio_coding/neteq/sync_buffer.h"
#include "rtc_base/buffer.h"

namespace vrtc {
namespace ovelo {

class NetEqImpl : public NetEq {
 public:
  using Dependencies = NetEqDependencies;
  using DtmfEvent = DtmfBuffer::DtmfEvent;

  // Internal results of insertion and the pull; the public operations turn
  // every non-zero one into -1.
  enum ErrorCodes {
    kNoError = 0,
    kOtherError = 1,
    kUnknownRtpPayloadType = 2,
    kDecoderNotFound = 3,
    kInvalidPointer = 4,
    kAccelerateError = 5,
    kPreemptiveExpandError = 6,
    kComfortNoiseErrorCode = 7,
    kDecoderErrorCode = 8,
    kOtherDecoderError = 9,
    kInvalidOperation = 10,
    kDtmfParsingError = 11,
    kDtmfInsertError = 12,
    kSampleUnderrun = 13,
    kDecodedTooMuch = 14,
    kRedundancySplitError = 15,
    kPacketBufferCorruption = 16,
  };

  // The sync buffer holds 1.44 s at every rate.
  static constexpr size_t kSyncBufferSamplesPer8kHz = 11520;
  static constexpr size_t kMaxDecodedSamplesPerChannel = 5760;  // 120 ms at 48 kHz

  NetEqImpl(const NetEq::Config& config, Dependencies&& deps, bool create_components = true);
  NetEqImpl(const NetEqImpl&) = delete;
  NetEqImpl& operator=(const NetEqImpl&) = delete;
  ~NetEqImpl() override;

  int InsertPacket(const RTPHeader& rtp_header, absl::Span<const uint8_t> payload) override;
  int InsertPacket(const RTPHeader& rtp_header, const absl::optional<PacketSideInfo>& side_info,
                   absl::Span<const uint8_t> payload) override;
  void InsertEmptyPacket(const RTPHeader& rtp_header) override;
  int GetAudio(AudioFrame* audio_frame, bool* muted, int* current_sample_rate_hz = nullptr,
               absl::optional<Operation> action_override = absl::nullopt) override;

  void SetCodecs(const std::map<int, SdpAudioFormat>& codecs) override;
  bool RegisterPayloadType(int rtp_payload_type, const SdpAudioFormat& audio_format) override;
  int RemovePayloadType(uint8_t rtp_payload_type) override;
  void RemoveAllPayloadTypes() override;

  bool SetMinimumDelay(int delay_ms) override;
  bool SetMaximumDelay(int delay_ms) override;
  bool SetBaseMinimumDelayMs(int delay_ms) override;
  int GetBaseMinimumDelayMs() const override;
  int TargetDelayMs() const override;
  int FilteredCurrentDelayMs() const override;

  int NetworkStatistics(NetEqNetworkStatistics* stats) override;
  NetEqNetworkStatistics CurrentNetworkStatistics() const override;
  NetEqLifetimeStatistics GetLifetimeStatistics() const override;
  NetEqOperationsAndState GetOperationsAndState() const override;

  absl::optional<uint32_t> GetPlayoutTimestamp() const override;
  int last_output_sample_rate_hz() const override;
  absl::optional<DecoderFormat> GetDecoderFormat(int payload_type) const override;

  void FlushBuffers() override;

  void EnableNack(size_t max_nack_list_size) override;
  void DisableNack() override;
  std::vector<uint16_t> GetNackList(int64_t round_trip_time_ms) const override;

  int SyncBufferSizeMs() const override;

  // Rebuilds the concealment and the merge for a rate and channel count.
  virtual void UpdatePlcComponents(int fs_hz, size_t channels);

  // For tests.
  Mode last_mode_for_test() const;
  Operation last_operation_for_test() const;
  size_t packets_in_buffer_for_test() const;
  size_t dtmf_events_for_test() const;
  size_t channels_for_test() const;
  bool nack_enabled_for_test() const;

 private:
  // The text inside the brackets that opens the pull's two info lines.
  static constexpr char kDeveloperTag[] = "[ovelo-neteq]";

  int InsertPacketInternal(const RTPHeader& rtp_header,
                           const absl::optional<PacketSideInfo>& side_info,
                           absl::Span<const uint8_t> payload);
  // True when the packet's payload type means a codec change.
  bool PayloadTypeChanged(uint8_t payload_type);
  int GetAudioInternal(AudioFrame* audio_frame, bool* muted,
                       absl::optional<Operation> action_override);
  int GetDecision(Operation* operation, PacketList* packet_list, DtmfEvent* dtmf_event,
                  bool* play_dtmf, absl::optional<Operation> action_override);
  int Decode(PacketList* packet_list, Operation* operation, int* decoded_length,
             AudioDecoder::SpeechType* speech_type);
  int DecodeCng(AudioDecoder* decoder, int* decoded_length, AudioDecoder::SpeechType* speech_type);
  int DecodeLoop(PacketList* packet_list, AudioDecoder* decoder, int* decoded_length,
                 AudioDecoder::SpeechType* speech_type);
  void DoNormal(const int16_t* decoded_buffer, size_t decoded_length,
                AudioDecoder::SpeechType speech_type, bool play_dtmf);
  void DoMerge(int16_t* decoded_buffer, size_t decoded_length,
               AudioDecoder::SpeechType speech_type, bool play_dtmf);
  bool DoCodecPlc();
  int DoExpand(bool play_dtmf);
  int DoAccelerate(int16_t* decoded_buffer, size_t decoded_length,
                   AudioDecoder::SpeechType speech_type, bool play_dtmf, bool fast_accelerate);
  int DoPreemptiveExpand(int16_t* decoded_buffer, size_t decoded_length,
                         AudioDecoder::SpeechType speech_type, bool play_dtmf);
  int DoRfc3389Cng(PacketList* packet_list, bool play_dtmf);
  void DoCodecInternalCng(const int16_t* decoded_buffer, size_t decoded_length);
  int DoDtmf(const DtmfEvent& dtmf_event, bool* play_dtmf);
  int DtmfOverdub(const DtmfEvent& dtmf_event, size_t num_channels, int16_t* output);
  int ExtractPackets(size_t required_samples, PacketList* packet_list);
  void SetSampleRateAndChannels(int fs_hz, size_t channels);
  // Borrows samples from the sync buffer's end so that a short decode can
  // be time-stretched; returns how many per channel were borrowed.
  size_t BorrowFromSyncBuffer(int16_t* decoded_buffer, size_t* decoded_length);
  // Noise generated since the last packet; `for_status` counts the current
  // tick too.
  size_t GeneratedNoiseSamples(bool for_status) const;
  NetEqNetworkStatistics BufferFields() const;

  Clock* const clock_;
  mutable std::mutex mutex_;
  const std::unique_ptr<vrtc::TickTimer> tick_timer_;
  const std::unique_ptr<DecoderDatabase> decoder_database_;
  const std::unique_ptr<DtmfBuffer> dtmf_buffer_;
  const std::unique_ptr<DtmfToneGenerator> dtmf_tone_generator_;
  const std::unique_ptr<PacketBuffer> packet_buffer_;
  const std::unique_ptr<RedPayloadSplitter> red_payload_splitter_;
  const std::unique_ptr<TimestampScaler> timestamp_scaler_;
  const std::unique_ptr<ExpandFactory> expand_factory_;
  const std::unique_ptr<AccelerateFactory> accelerate_factory_;
  const std::unique_ptr<PreemptiveExpandFactory> preemptive_expand_factory_;
  const std::unique_ptr<StatisticsCalculator> stats_;
  const bool fec_delay_adaptation_enabled_;

  std::unique_ptr<BackgroundNoise> background_noise_;
  const std::unique_ptr<NetEqController> controller_;
  std::unique_ptr<vrtc::AudioMultiVector> algorithm_buffer_;
  std::unique_ptr<SyncBuffer> sync_buffer_;
  std::unique_ptr<Expand> expand_;
  std::unique_ptr<Normal> normal_;
  std::unique_ptr<Merge> merge_;
  std::unique_ptr<Accelerate> accelerate_;
  std::unique_ptr<PreemptiveExpand> preemptive_expand_;
  RandomVector random_vector_;
  std::unique_ptr<ComfortNoise> comfort_noise_;
  int sample_rate_hz_ = 8000;
  int sample_rate_multiplier_ = 1;
  int last_output_sample_rate_hz_ = 8000;
  size_t output_size_samples_ = 80;
  size_t decoder_frame_length_ = 160;
  Mode last_mode_ = Mode::kNormal;
  Operation last_operation_ = Operation::kNormal;
  absl::optional<AudioDecoder::SpeechType> last_decoded_type_;
  size_t decoded_buffer_length_ = kMaxDecodedSamplesPerChannel;
  std::unique_ptr<int16_t[]> decoded_buffer_;
  uint32_t playout_timestamp_ = 0;
  bool new_codec_ = false;
  uint32_t timestamp_ = 0;
  bool reset_decoder_ = false;
  absl::optional<uint8_t> current_rtp_payload_type_;
  absl::optional<uint8_t> current_cng_rtp_payload_type_;
  bool first_packet_ = true;
  const bool enable_fast_accelerate_;
  std::unique_ptr<NackTracker> nack_;
  bool nack_enabled_ = false;
  const bool enable_muted_state_;
  std::unique_ptr<vrtc::TickTimer::Stopwatch> generated_noise_stopwatch_;
  std::vector<RtpPacketInfo> last_decoded_packet_infos_;
  ExpandRateLogger expand_uma_logger_;
  ExpandRateLogger speech_expand_uma_logger_;
  // The controller, made with time stretching disallowed, is what enforces
  // it; the core only keeps the configured value.
  [[maybe_unused]] const bool no_time_stretching_;
  rtc::ovelo::BufferT<int16_t> concealment_audio_;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_NETEQ_IMPL_H_
