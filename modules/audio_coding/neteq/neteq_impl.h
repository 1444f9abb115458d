// vrtc::NetEqImpl: the built-in jitter buffer. Insertion (neteq_impl.cc)
// splits, scales, checks and queues packets; the 10 ms output cycle
// (neteq_impl_output.cc) asks the decision logic what to do, extracts and
// decodes packets, and runs the chosen signal stage into the sync buffer.
//
//   NetEqImpl::Dependencies deps(config, clock, decoder_factory);
//   auto neteq = std::make_unique<vrtc::NetEqImpl>(config, std::move(deps));
//
// Made by NetEq::Create; everything runs under one lock.
#ifndef MODULES_AUDIO_CODING_NETEQ_NETEQ_IMPL_H_
#define MODULES_AUDIO_CODING_NETEQ_NETEQ_IMPL_H_

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "modules/audio_coding/neteq/accelerate.h"
#include "modules/audio_coding/neteq/audio_multi_vector.h"
#include "modules/audio_coding/neteq/background_noise.h"
#include "modules/audio_coding/neteq/buffer_level_filter.h"
#include "modules/audio_coding/neteq/comfort_noise.h"
#include "modules/audio_coding/neteq/decision_logic.h"
#include "modules/audio_coding/neteq/decoder_database.h"
#include "modules/audio_coding/neteq/delay_manager.h"
#include "modules/audio_coding/neteq/delay_peak_detector.h"
#include "modules/audio_coding/neteq/dtmf_buffer.h"
#include "modules/audio_coding/neteq/dtmf_tone_generator.h"
#include "modules/audio_coding/neteq/expand.h"
#include "modules/audio_coding/neteq/expand_rate_logger.h"
#include "modules/audio_coding/neteq/merge.h"
#include "modules/audio_coding/neteq/nack_tracker.h"
#include "modules/audio_coding/neteq/neteq.h"
#include "modules/audio_coding/neteq/normal.h"
#include "modules/audio_coding/neteq/packet_buffer.h"
#include "modules/audio_coding/neteq/post_decode_vad.h"
#include "modules/audio_coding/neteq/preemptive_expand.h"
#include "modules/audio_coding/neteq/random_vector.h"
#include "modules/audio_coding/neteq/red_payload_splitter.h"
#include "modules/audio_coding/neteq/statistics_calculator.h"
#include "modules/audio_coding/neteq/sync_buffer.h"
#include "modules/audio_coding/neteq/tick_timer.h"
#include "modules/audio_coding/neteq/timestamp_scaler.h"
#include "rtc_base/buffer.h"
#include "rtc_base/one_in_n_counter.h"

namespace vrtc {

// Public methods override the NetEq interface. Copying is deleted, and the unique_ptr and
// std::mutex members would block a default copy anyway. The protected virtual hooks are the points
// where a subclass can change behaviour.
class NetEqImpl : public NetEq {
 public:
  using DtmfEvent = DtmfBuffer::DtmfEvent;

  // The components, built in the order NetEq::Create names them.
  struct Dependencies {
    // Every field except clock is a unique_ptr, so Dependencies can be moved but not copied.
    // NetEqImpl's constructor accepts it only as an rvalue.
    Dependencies(const NetEq::Config& config, Clock* clock,
                 const rtc::scoped_refptr<AudioDecoderFactory>& decoder_factory);
    ~Dependencies();

    Clock* clock;
    std::unique_ptr<TickTimer> tick_timer;
    std::unique_ptr<StatisticsCalculator> stats;
    std::unique_ptr<BufferLevelFilter> buffer_level_filter;
    std::unique_ptr<DecoderDatabase> decoder_database;
    std::unique_ptr<DelayPeakDetector> delay_peak_detector;
    std::unique_ptr<DelayManager> delay_manager;
    std::unique_ptr<DtmfBuffer> dtmf_buffer;
    std::unique_ptr<DtmfToneGenerator> dtmf_tone_generator;
    std::unique_ptr<PacketBuffer> packet_buffer;
    std::unique_ptr<RedPayloadSplitter> red_payload_splitter;
    std::unique_ptr<TimestampScaler> timestamp_scaler;
    std::unique_ptr<AccelerateFactory> accelerate_factory;
    std::unique_ptr<ExpandFactory> expand_factory;
    std::unique_ptr<PreemptiveExpandFactory> preemptive_expand_factory;
  };

  // Sender restarts: refusals of consecutive numbers as too late after
  // which the refusal history is dropped.
  static constexpr int kRestartAfterLateRefusals = 50;

  // create_components defaults to true. The const unique_ptr members below can only be set here,
  // in the constructor's initializer list, and can never be reassigned later.
  NetEqImpl(const NetEq::Config& config, Dependencies&& deps, bool create_components = true);
  NetEqImpl(const NetEqImpl&) = delete;
  NetEqImpl& operator=(const NetEqImpl&) = delete;
  // Members are destroyed in reverse declaration order. The replaceable components
  // (background_noise_ through concealment_audio_) go before the injected ones, and stats_ goes
  // before tick_timer_, so reordering declarations changes teardown order.
  ~NetEqImpl() override;

  int InsertPacket(const ParsedRtpHeader& rtp_header,
                   const absl::optional<RtpPacketSideInfo>& side_info, const uint8_t* payload,
                   size_t payload_length) override;
  void InsertEmptyPacket(const ParsedRtpHeader& rtp_header) override;
  // action_override defaults to nullopt, so ordinary callers pass only the frame and the muted
  // flag. GetAudioInternal and GetDecision declare the same optional parameter.
  int GetAudio(AudioFrame* audio_frame, bool* muted,
               absl::optional<NetEqOperation> action_override = absl::nullopt) override;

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
  NetEqLifetimeStatistics GetLifetimeStatistics() const override;
  NetEqOperationsAndState GetOperationsAndState() const override;

  void EnableVad() override;
  void DisableVad() override;

  absl::optional<uint32_t> GetPlayoutTimestamp() const override;
  int last_output_sample_rate_hz() const override;
  absl::optional<DecoderFormatInfo> GetDecoderFormat(int payload_type) const override;

  void FlushBuffers() override;

  void EnableNack(size_t max_nack_list_size) override;
  void DisableNack() override;
  // The round-trip time is passed in on each call rather than stored in the object.
  std::vector<uint16_t> GetNackList(int64_t round_trip_time_ms) const override;

  std::vector<uint32_t> LastDecodedTimestamps() const override;
  int SyncBufferSizeMs() const override;

  // For tests: state the output side leaves behind.
  NetEqMode last_mode_for_test() const;
  uint64_t late_packets_for_test() const;
  uint64_t repeated_packets_for_test() const;
  size_t packets_in_buffer_for_test() const;
  size_t decoded_buffer_length_for_test() const;
  size_t output_size_samples_for_test() const;

 protected:
  // ReturnCodes are the int results 0 and -1, while ErrorCodes is a separate enumeration of
  // causes. Every enumerator has an explicit value, so adding one never renumbers the rest; 3 and
  // 4 are not used.
  enum ReturnCodes { kOK = 0, kFail = -1 };
  enum ErrorCodes {
    kNoError = 0,
    kOtherError = 1,
    kUnknownRtpPayloadType = 2,
    kDecoderNotFound = 5,
    kInvalidPointer = 6,
    kAccelerateError = 7,
    kPreemptiveExpandError = 8,
    kComfortNoiseErrorCode = 9,
    kDecoderErrorCode = 10,
    kOtherDecoderError = 11,
    kInvalidOperation = 12,
    kDtmfParsingError = 13,
    kDtmfInsertError = 14,
    kSampleUnderrun = 15,
    kDecodedTooMuch = 16,
    kRedundancySplitError = 17,
    kPacketBufferCorruption = 18,
    kPacketTooLate = 19,
    kPacketRepeated = 20,
  };

  // Added operation 1: expand and merge for a rate and channel count.
  virtual void UpdatePlcComponents(int fs_hz, size_t channels);
  // Added operation 2: a decision logic for the current rate.
  virtual void CreateDecisionLogic();

 private:
  int InsertPacketInternal(const ParsedRtpHeader& rtp_header,
                           const absl::optional<RtpPacketSideInfo>& side_info,
                           const uint8_t* payload, size_t payload_length);
  // Step 14 of insertion: refuses packets too late or seen before.
  int CheckLateOrRepeated(const ParsedRtpHeader& rtp_header);
  int GetAudioInternal(AudioFrame* audio_frame, bool* muted,
                       absl::optional<NetEqOperation> action_override);
  int GetDecision(NetEqOperation* operation, PacketList* packet_list, DtmfEvent* dtmf_event,
                  bool* play_dtmf, absl::optional<NetEqOperation> action_override);
  // Results come back through the pointer arguments. operation is a non-const pointer as well, so
  // Decode is able to change the caller's operation.
  int Decode(PacketList* packet_list, NetEqOperation* operation, int* decoded_length,
             AudioDecoder::SpeechType* speech_type);
  int DecodeCng(AudioDecoder* decoder, int* decoded_length, AudioDecoder::SpeechType* speech_type);
  int DecodeLoop(PacketList* packet_list, const NetEqOperation& operation, AudioDecoder* decoder,
                 int* decoded_length, AudioDecoder::SpeechType* speech_type);
  void DoNormal(const int16_t* decoded_buffer, size_t decoded_length,
                AudioDecoder::SpeechType speech_type, bool play_dtmf);
  void DoMerge(int16_t* decoded_buffer, size_t decoded_length,
               AudioDecoder::SpeechType speech_type, bool play_dtmf);
  // Returns bool, whereas the neighbouring Do steps return an int status or nothing.
  bool DoCodecPlc();
  int DoExpand(bool play_dtmf);
  int DoAccelerate(int16_t* decoded_buffer, size_t decoded_length,
                   AudioDecoder::SpeechType speech_type, bool play_dtmf, bool fast_accelerate);
  int DoPreemptiveExpand(int16_t* decoded_buffer, size_t decoded_length,
                         AudioDecoder::SpeechType speech_type, bool play_dtmf);
  // Besides its int result, it writes hard_error through a pointer, which the caller must supply.
  int DoRfc3389Cng(PacketList* packet_list, bool play_dtmf, bool* hard_error);
  void DoCodecInternalCng(const int16_t* decoded_buffer, size_t decoded_length);
  int DoDtmf(const DtmfEvent& dtmf_event, bool* play_dtmf);
  int DtmfOverdub(const DtmfEvent& dtmf_event, size_t num_channels, int16_t* output);
  int ExtractPackets(size_t required_samples, PacketList* packet_list);
  void SetSampleRateAndChannels(int fs_hz, size_t channels);
  // Reads last_mode_ without locking. std::mutex is not recursive, so this plain accessor is the
  // form for code that already holds mutex_, where locking again would deadlock.
  NetEqMode LastModeLocked() const { return last_mode_; }
  // Borrows samples from the sync buffer's end so a short decode can be
  // time-stretched; returns how many per channel were borrowed.
  size_t BorrowFromSyncBuffer(int16_t* decoded_buffer, size_t* decoded_length);
  // Takes the per-channel count that BorrowFromSyncBuffer returned, so the two calls go as a pair.
  void ReturnBorrowed(size_t borrowed_samples_per_channel);
  void ResetTones(bool play_dtmf);
  void UpdateLastDecodedPacketInfos(const Packet& packet);

  // This pointer and the const unique_ptrs below are fixed for the object's life; the objects they
  // point to can still change.
  Clock* const clock_;
  // mutable so that const methods such as TargetDelayMs, GetLifetimeStatistics and GetNackList can
  // lock it.
  mutable std::mutex mutex_;
  // Members are initialized in this declaration order, not in Dependencies' order or an
  // initializer list's order. Here delay_manager_ comes before delay_peak_detector_ and stats_
  // comes last, so a component built from another must be declared after it.
  const std::unique_ptr<TickTimer> tick_timer_;
  const std::unique_ptr<BufferLevelFilter> buffer_level_filter_;
  const std::unique_ptr<DecoderDatabase> decoder_database_;
  const std::unique_ptr<DelayManager> delay_manager_;
  const std::unique_ptr<DelayPeakDetector> delay_peak_detector_;
  const std::unique_ptr<DtmfBuffer> dtmf_buffer_;
  const std::unique_ptr<DtmfToneGenerator> dtmf_tone_generator_;
  const std::unique_ptr<PacketBuffer> packet_buffer_;
  const std::unique_ptr<RedPayloadSplitter> red_payload_splitter_;
  const std::unique_ptr<TimestampScaler> timestamp_scaler_;
  // vad_ has no Dependencies field, so it is built in NetEqImpl's constructor rather than passed
  // in.
  const std::unique_ptr<PostDecodeVad> vad_;
  const std::unique_ptr<ExpandFactory> expand_factory_;
  const std::unique_ptr<AccelerateFactory> accelerate_factory_;
  const std::unique_ptr<PreemptiveExpandFactory> preemptive_expand_factory_;
  const std::unique_ptr<StatisticsCalculator> stats_;

  // Unlike the members above, these are not const, so they can be rebuilt or reset after
  // construction. Any raw pointer taken from one goes stale when it is replaced.
  std::unique_ptr<BackgroundNoise> background_noise_;
  std::unique_ptr<DecisionLogic> controller_;
  std::unique_ptr<AudioMultiVector> algorithm_buffer_;
  std::unique_ptr<SyncBuffer> sync_buffer_;
  std::unique_ptr<Expand> expand_;
  std::unique_ptr<Normal> normal_;
  std::unique_ptr<Merge> merge_;
  std::unique_ptr<Accelerate> accelerate_;
  std::unique_ptr<PreemptiveExpand> preemptive_expand_;
  RandomVector random_vector_;
  std::unique_ptr<ComfortNoise> comfort_noise_;
  // The defaults describe 8 kHz audio: output_size_samples_ of 80 is 10 ms (80 / 8000 s), and
  // decoder_frame_length_ of 240 is 30 ms.
  int fs_hz_ = 8000;
  int fs_mult_ = 1;
  int last_output_sample_rate_hz_ = 8000;
  size_t output_size_samples_ = 80;
  size_t decoder_frame_length_ = 240;
  NetEqMode last_mode_ = NetEqMode::kNormal;
  NetEqOperation last_operation_ = NetEqOperation::kNormal;
  size_t decoded_buffer_length_;
  // unique_ptr<int16_t[]> stores no size, so code writing into this array has to rely on a length
  // kept separately.
  std::unique_ptr<int16_t[]> decoded_buffer_;
  // uint32_t, so timestamp arithmetic wraps modulo 2^32; for example, 4294967295 + 1 gives 0.
  uint32_t playout_timestamp_ = 0;
  bool new_codec_ = false;
  uint32_t timestamp_ = 0;
  bool reset_decoder_ = false;
  // nullopt until a payload type is recorded, so no payload type value has to be reserved to mean
  // none.
  absl::optional<uint8_t> current_rtp_payload_type_;
  absl::optional<uint8_t> current_cng_rtp_payload_type_;
  bool first_packet_ = true;
  // This and the other const flags below are fixed at construction and cannot change afterwards.
  const bool enable_fast_accelerate_;
  std::unique_ptr<NackTracker> nack_;
  bool nack_enabled_ = false;
  const bool enable_muted_state_;
  AudioFrame::VADActivity last_vad_activity_ = AudioFrame::kVadPassive;
  // Declared after tick_timer_, so it is destroyed before it.
  std::unique_ptr<TickTimer::Stopwatch> generated_noise_stopwatch_;
  std::vector<uint32_t> last_decoded_timestamps_;
  std::vector<RtpPacketInfo> last_decoded_packet_infos_;
  ExpandRateLogger expand_rate_logger_;
  ExpandRateLogger speech_expand_rate_logger_;
  const bool enable_rtx_handling_;
  const bool no_time_stretching_;
  rtc::BufferT<int16_t> concealment_audio_;

  // Refusal of late and repeated packets.
  bool output_seen_ = false;
  // uint16_t, so it wraps from 65535 to 0. Because 0 is itself a valid value, output_seen_ is what
  // tells whether any output has happened.
  uint16_t max_output_sequence_number_ = 0;
  // A peer can send such packets (and unknown payload types) at full rate:
  // one line in 100 is logged.
  rtc::OneInNCounter late_packets_{100};
  rtc::OneInNCounter repeated_packets_{100};
  // These are three separate counters, so a flood of one kind of packet does not thin the log
  // lines of another.
  rtc::OneInNCounter unknown_payload_types_{100};
  // Unwrapped sequence numbers of accepted packets, at most 1000 behind the
  // newest.
  std::set<int64_t> received_sequence_numbers_;
  int64_t last_unwrapped_sequence_number_ = -1;
  // nullopt until an SSRC is stored, so the first SSRC needs no sentinel value.
  absl::optional<uint32_t> last_ssrc_;
  // Consecutive too-late refusals with consecutive numbers: a sender that
  // restarted its numbering.
  int consecutive_late_refusals_ = 0;
  // Optional so that every uint16_t value, 0 included, can be stored, with nullopt meaning none.
  absl::optional<uint16_t> last_late_sequence_number_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_NETEQ_IMPL_H_
