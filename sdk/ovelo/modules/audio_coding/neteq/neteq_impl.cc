// Construction, configuration and packet insertion of the jitter-buffer
// core. The pull is in neteq_impl_output.cc.
#include "modules/audio_coding/neteq/neteq_impl.h"

#include <algorithm>
#include <utility>

#include "absl/strings/match.h"
#include "api/audio_codecs/internal/scoped_codec_trace.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/clock.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace ovelo {
namespace {

// Upper bound for the three delay setters; InDelayRange accepts 0 to 10000 ms inclusive, so 10000
// passes and 10001 or -1 is refused before the controller is consulted.
constexpr int kMaxDelayMs = 10000;

// The only rates the core runs at; the constructor falls back to 8000 Hz for anything else, while
// SetSampleRateAndChannels only debug-checks it.
bool IsSupportedRate(int fs_hz) {
  return fs_hz == 8000 || fs_hz == 16000 || fs_hz == 32000 || fs_hz == 48000;
}

bool InDelayRange(int delay_ms) { return delay_ms >= 0 && delay_ms <= kMaxDelayMs; }

// Builds the per-packet RTP metadata: once for the raw packet, and again for each parsed frame
// whose timestamp equals the header's, so frames at other timestamps carry none.
RtpPacketInfo PacketInfoFromHeader(const RTPHeader& header, int64_t receive_time_us,
                                   const absl::optional<PacketSideInfo>& side_info) {
  RtpPacketInfo info(header.ssrc, header.arrOfCSRCs, header.timestamp, receive_time_us);
  info.set_sequence_number(header.sequenceNumber);
  info.set_audio_level(header.audio_level);
  info.set_absolute_capture_time(header.absolute_capture_time);
  info.set_side_info(side_info);
  return info;
}

}  // namespace

// Formats the fields as comma-separated key=value pairs with booleans spelled out, for the
// constructor's log line.
std::string NetEq::Config::ToString() const {
  std::string text = "sample_rate_hz=" + std::to_string(sample_rate_hz) +
                     ", max_packets_in_buffer=" + std::to_string(max_packets_in_buffer) +
                     ", min_delay_ms=" + std::to_string(min_delay_ms) +
                     ", enable_fast_accelerate=" + (enable_fast_accelerate ? "true" : "false") +
                     ", enable_muted_state=" + (enable_muted_state ? "true" : "false") +
                     ", enable_rtx_handling=" + (enable_rtx_handling ? "true" : "false");
  return text;
}

// Namespace-scope definition of the static constexpr array, which gives it storage when it is
// odr-used; from C++17 it is redundant but allowed.
constexpr char NetEqImpl::kDeveloperTag[];

// Takes ownership of every component in deps by move. FEC delay adaptation is on unless the
// field-trial value starts with "Disabled". The expand loggers receive tick_timer_.get(), which
// works because tick_timer_ is declared, and so initialized, before them.
NetEqImpl::NetEqImpl(const NetEq::Config& config, Dependencies&& deps, bool create_components)
    : clock_(deps.clock),
      tick_timer_(std::move(deps.tick_timer)),
      decoder_database_(std::move(deps.decoder_database)),
      dtmf_buffer_(std::move(deps.dtmf_buffer)),
      dtmf_tone_generator_(std::move(deps.dtmf_tone_generator)),
      packet_buffer_(std::move(deps.packet_buffer)),
      red_payload_splitter_(std::move(deps.red_payload_splitter)),
      timestamp_scaler_(std::move(deps.timestamp_scaler)),
      expand_factory_(std::move(deps.expand_factory)),
      accelerate_factory_(std::move(deps.accelerate_factory)),
      preemptive_expand_factory_(std::move(deps.preemptive_expand_factory)),
      stats_(std::move(deps.stats)),
      fec_delay_adaptation_enabled_(
          !absl::StartsWith(FindFieldTrialValue("VRTC-Audio-NetEqFecDelayAdaptation"),
                            "Disabled")),
      controller_(std::move(deps.controller)),
      decoded_buffer_(new int16_t[kMaxDecodedSamplesPerChannel]),
      enable_fast_accelerate_(config.enable_fast_accelerate),
      enable_muted_state_(config.enable_muted_state),
      expand_uma_logger_("VRTC.Audio.ExpandRatePercent", 10, tick_timer_.get()),
      speech_expand_uma_logger_("VRTC.Audio.SpeechExpandRatePercent", 10, tick_timer_.get()),
      no_time_stretching_(config.no_time_stretching) {
  // Later steps here and SetSampleRateAndChannels dereference controller_ without checks, so a
  // null one stops the process at once.
  RTC_CHECK(controller_) << "Unexpectedly found no NetEqController";
  RTC_LOG(LS_INFO) << "NetEq config: " << config.ToString();
  int fs = config.sample_rate_hz;
  // An unsupported rate does not fail construction; e.g. 44100 is logged and replaced by 8000.
  if (!IsSupportedRate(fs)) {
    RTC_LOG(LS_ERROR) << "Sample rate " << fs << " Hz not supported. "
                      << "Changing to 8000 Hz.";
    fs = 8000;
  }
  controller_->SetMaximumDelay(config.max_delay_ms);
  sample_rate_hz_ = fs;
  // Everything scales from 8 kHz: at 48000 Hz the multiplier is 6 and one output block is 80*6 =
  // 480 samples, i.e. 10 ms.
  sample_rate_multiplier_ = fs / 8000;
  last_output_sample_rate_hz_ = fs;
  output_size_samples_ = static_cast<size_t>(80 * sample_rate_multiplier_);
  controller_->SetSampleRate(sample_rate_hz_, output_size_samples_);
  // Two output blocks, e.g. 320 at 16 kHz; when create_components is true,
  // SetSampleRateAndChannels overwrites this with three blocks (480).
  decoder_frame_length_ = 2 * output_size_samples_;
  // With create_components false, sync_buffer_, algorithm_buffer_, expand_ and the signal stages
  // stay null until SetSampleRateAndChannels runs, yet insertion's first-packet path and
  // FlushBuffers dereference sync_buffer_ and expand_.
  if (create_components) SetSampleRateAndChannels(fs, 1);
}

NetEqImpl::~NetEqImpl() = default;

// Same as the side-info overload with no side info.
int NetEqImpl::InsertPacket(const RTPHeader& rtp_header, absl::Span<const uint8_t> payload) {
  return InsertPacket(rtp_header, absl::nullopt, payload);
}

// Holds the lock for the whole insertion and collapses every internal error code into -1.
int NetEqImpl::InsertPacket(const RTPHeader& rtp_header,
                            const absl::optional<PacketSideInfo>& side_info,
                            absl::Span<const uint8_t> payload) {
  codec_internal::ScopedCodecTrace trace("NetEqImpl::InsertPacket");
  std::lock_guard<std::mutex> lock(mutex_);
  return InsertPacketInternal(rtp_header, side_info, payload) == kNoError ? 0 : -1;
}

// Records a payload-less arrival: the NACK tracker (when enabled) and the controller hear of it,
// but nothing is queued and the received-packet statistic is not bumped.
void NetEqImpl::InsertEmptyPacket(const RTPHeader& rtp_header) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (nack_enabled_) {
    nack_->UpdateLastReceivedPacket(rtp_header.sequenceNumber, rtp_header.timestamp);
  }
  controller_->RegisterEmptyPacket();
}

// Insertion runs in a fixed order: wrap the payload, scale timestamps, restart the timeline on the
// first packet, split RED, check payload types, divert DTMF, parse into frames, queue, adapt rate
// and channels, then report to the controller. Any early return leaves the steps already done in
// place.
int NetEqImpl::InsertPacketInternal(const RTPHeader& rtp_header,
                                    const absl::optional<PacketSideInfo>& side_info,
                                    absl::Span<const uint8_t> payload) {
  // Rejected before stats_ counts it, so an empty payload never shows as received.
  if (payload.empty()) {
    RTC_LOG(LS_ERROR) << "InsertPacketInternal" << ": " << "payload is empty";
    return kInvalidPointer;
  }
  // Read once, so the raw packet and all its parsed frames share one receive time.
  const int64_t receive_time_us = clock_->CurrentTime();
  stats_->ReceivedPacket();

  PacketList packet_list;
  {
    Packet packet;
    packet.payload_type = rtp_header.payloadType;
    packet.sequence_number = rtp_header.sequenceNumber;
    packet.timestamp = rtp_header.timestamp;
    packet.payload.assign(payload.begin(), payload.end());
    packet.packet_info = std::make_unique<RtpPacketInfo>(
        PacketInfoFromHeader(rtp_header, receive_time_us, side_info));
    packet_list.push_back(std::move(packet));
  }

  // True only on the first insertion since construction or FlushBuffers; the scaler is reset so
  // its mapping restarts with this packet.
  bool update = first_packet_;
  if (update) timestamp_scaler_->Reset();

  const bool is_red = decoder_database_->IsRed(rtp_header.payloadType);
  // A RED packet is scaled only after the split below, once the list holds the inner payload types
  // instead of RED's.
  if (!is_red) timestamp_scaler_->ToInternal(&packet_list);

  // Taken from the front packet; for RED they are taken again after splitting and scaling.
  uint32_t main_timestamp = packet_list.front().timestamp;
  uint8_t main_payload_type = packet_list.front().payload_type;
  uint16_t main_sequence_number = packet_list.front().sequence_number;

  // The flushes drop anything queued on the old timeline. The unsigned difference wraps modulo
  // 2^32, e.g. 800 - 1000 gives 4294967096.
  if (update) {
    packet_buffer_->Flush();
    dtmf_buffer_->Flush();
    // The new timeline starts at this packet.
    sync_buffer_->IncreaseEndTimestamp(main_timestamp - timestamp_);
    timestamp_ = main_timestamp;
    if (nack_enabled_) nack_->Reset();
  }
  // Uses the scaled timestamp for plain packets but the still-unscaled one for RED.
  if (nack_enabled_) nack_->UpdateLastReceivedPacket(main_sequence_number, main_timestamp);

  if (is_red) {
    // Fails when splitting fails or every redundant block is rejected; on a first packet the
    // buffers are already flushed, but first_packet_ stays true, so the next packet repeats the
    // restart.
    if (!red_payload_splitter_->SplitRed(&packet_list)) return kRedundancySplitError;
    red_payload_splitter_->CheckRedPayloads(&packet_list, *decoder_database_);
    if (packet_list.empty()) return kRedundancySplitError;
  }

  // A single unknown payload type in the list rejects the whole packet, including its known
  // blocks.
  if (decoder_database_->CheckPayloadTypes(packet_list) == DecoderDatabase::kDecoderNotFound) {
    return kUnknownRtpPayloadType;
  }

  if (is_red) {
    timestamp_scaler_->ToInternal(&packet_list);
    main_timestamp = packet_list.front().timestamp;
    main_payload_type = packet_list.front().payload_type;
    main_sequence_number = packet_list.front().sequence_number;
  }

  // DTMF events go to their own buffer.
  for (auto it = packet_list.begin(); it != packet_list.end();) {
    // Non-DTMF packets are kept in place; DTMF ones are parsed, stored and erased from the list.
    if (!decoder_database_->IsDtmf(it->payload_type)) {
      ++it;
      continue;
    }
    DtmfEvent event;
    if (DtmfBuffer::ParseEvent(it->timestamp, it->payload.data(), it->payload.size(), &event) !=
        DtmfBuffer::kOK) {
      // Aborts the insertion; events from earlier blocks of the same packet stay in the DTMF
      // buffer and the remaining audio is not queued.
      return kDtmfParsingError;
    }
    if (dtmf_buffer_->InsertEvent(event) != DtmfBuffer::kOK) return kDtmfInsertError;
    it = packet_list.erase(it);
  }

  // Payloads become frames.
  PacketList parsed_packet_list;
  bool is_dtx = false;
  // Each packet leaves packet_list: comfort noise moves over whole, with no frame, while speech is
  // replaced by the frames its decoder parses out.
  while (!packet_list.empty()) {
    Packet& packet = packet_list.front();
    const DecoderDatabase::DecoderInfo* info =
        decoder_database_->GetDecoderInfo(packet.payload_type);
    if (!info) {
      RTC_LOG(LS_WARNING) << "SplitAudio unknown payload type";
      return kUnknownRtpPayloadType;
    }
    if (info->IsComfortNoise()) {
      parsed_packet_list.splice(parsed_packet_list.end(), packet_list, packet_list.begin());
      continue;
    }
    // A payload type with no decoder yields no results, so the packet is dropped without any
    // error.
    AudioDecoder* decoder = info->GetDecoder();
    std::vector<AudioDecoder::ParseResult> results;
    if (decoder) {
      results = decoder->ParsePayload(
          rtc::ovelo::Buffer(packet.payload.data(), packet.payload.size()), packet.timestamp);
      // Clearing releases the raw bytes once the decoder has parsed them.
      packet.payload.clear();
    }
    // An std::list end iterator stays valid and insert puts items before it, so each packet's
    // frames are appended in parse order.
    const auto insertion_point = parsed_packet_list.end();
    for (AudioDecoder::ParseResult& result : results) {
      Packet new_packet;
      new_packet.timestamp = result.timestamp;
      new_packet.sequence_number = packet.sequence_number;
      new_packet.payload_type = packet.payload_type;
      new_packet.priority.codec_level = result.priority;
      new_packet.priority.red_level = packet.priority.red_level;
      new_packet.frame = std::move(result.frame);
      // Compared with the unscaled header timestamp; redundant frames at other timestamps carry no
      // packet info.
      if (result.timestamp == rtp_header.timestamp) {
        new_packet.packet_info = std::make_unique<RtpPacketInfo>(
            PacketInfoFromHeader(rtp_header, receive_time_us, side_info));
      }
      // Latches: once any frame reports DTX, is_dtx stays true for this packet.
      if (!is_dtx && new_packet.frame) is_dtx = new_packet.frame->IsDtxPacket();
      parsed_packet_list.insert(insertion_point, std::move(new_packet));
    }
    packet_list.pop_front();
  }

  // Frames at codec priority 0 are primary; the rest are counted as secondary, e.g. 3 frames with
  // 1 primary report 2.
  const size_t number_of_primary_packets = static_cast<size_t>(
      std::count_if(parsed_packet_list.begin(), parsed_packet_list.end(),
                    [](const Packet& p) { return p.priority.codec_level == 0; }));
  if (number_of_primary_packets < parsed_packet_list.size()) {
    stats_->SecondaryPacketsReceived(parsed_packet_list.size() - number_of_primary_packets);
  }

  // Set by a codec change or when the packet buffer flushes itself; once set, it stays set for the
  // rest of this packet's frames.
  bool buffer_flush = false;
  while (!parsed_packet_list.empty()) {
    Packet packet = std::move(parsed_packet_list.front());
    parsed_packet_list.pop_front();
    // Flushing on a codec change keeps frames of two codecs from being queued together.
    if (PayloadTypeChanged(packet.payload_type)) {
      packet_buffer_->Flush();
      buffer_flush = true;
    }
    NetEqController::PacketArrivedInfo info;
    const DecoderDatabase::DecoderInfo* decoder_info =
        decoder_database_->GetDecoderInfo(packet.payload_type);
    info.is_cng_or_dtmf =
        decoder_info && (decoder_info->IsComfortNoise() || decoder_info->IsDtmf());
    if (packet.frame) {
      info.packet_length_samples = packet.frame->Duration();
      info.is_dtx = packet.frame->IsDtxPacket();
    } else {
      // Frameless entries such as comfort noise have no duration, so one decoder frame length is
      // assumed.
      info.packet_length_samples = decoder_frame_length_;
    }
    info.main_timestamp = packet.timestamp;
    info.main_sequence_number = packet.sequence_number;

    // The packet is moved into the buffer, so info has to be filled in before this call.
    const int return_val = packet_buffer_->InsertPacket(std::move(packet));
    if (return_val == PacketBuffer::kFlushed) {
      buffer_flush = true;
    } else if (return_val != PacketBuffer::kOK) {
      return kOtherError;
    }
    if (fec_delay_adaptation_enabled_) {
      info.buffer_flush = buffer_flush;
      // The controller's statistics are not updated for a new codec or after any flush in this
      // packet.
      const bool should_update_stats = !new_codec_ && !buffer_flush;
      const absl::optional<int> relative_delay =
          controller_->PacketArrived(sample_rate_hz_, should_update_stats, info);
      if (relative_delay) stats_->RelativePacketArrivalDelay(static_cast<size_t>(*relative_delay));
    }
  }

  // A flush marks a new codec and forces the rate and channel check below even when this was not a
  // first packet.
  if (buffer_flush) {
    new_codec_ = true;
    update = true;
  }
  // Cleared only here, after queueing succeeded; earlier failures keep the restart pending.
  if (first_packet_) {
    first_packet_ = false;
    new_codec_ = true;
  }

  // Rate and channels follow the decoder of the next packet to play, with comfort noise counted as
  // mono; a rebuild happens only on a real change, since it resets every stage and the sync
  // buffer.
  if (update && !packet_buffer_->Empty()) {
    const Packet* next = packet_buffer_->PeekNextPacket();
    const DecoderDatabase::DecoderInfo* info =
        decoder_database_->GetDecoderInfo(next->payload_type);
    if (info) {
      size_t channels = 1;
      if (!info->IsComfortNoise()) {
        AudioDecoder* decoder = info->GetDecoder();
        if (decoder) channels = decoder->Channels();
      }
      if (info->SampleRateHz() != sample_rate_hz_ ||
          channels != algorithm_buffer_->Channels()) {
        SetSampleRateAndChannels(info->SampleRateHz(), channels);
      }
      if (nack_enabled_) nack_->UpdateSampleRate(sample_rate_hz_);
    }
  }

  // Without FEC adaptation the controller hears once per RTP packet; e.g. at 16 kHz with a
  // 480-sample decoder frame, 2 primary frames give 960 samples.
  if (!fec_delay_adaptation_enabled_) {
    const DecoderDatabase::DecoderInfo* info = decoder_database_->GetDecoderInfo(main_payload_type);
    NetEqController::PacketArrivedInfo arrival;
    arrival.is_cng_or_dtmf = info && (info->IsComfortNoise() || info->IsDtmf());
    arrival.packet_length_samples = number_of_primary_packets * decoder_frame_length_;
    arrival.main_timestamp = main_timestamp;
    arrival.main_sequence_number = main_sequence_number;
    arrival.is_dtx = is_dtx;
    arrival.buffer_flush = buffer_flush;
    const absl::optional<int> relative_delay =
        controller_->PacketArrived(sample_rate_hz_, !new_codec_, arrival);
    if (relative_delay) stats_->RelativePacketArrivalDelay(static_cast<size_t>(*relative_delay));
  }
  return kNoError;
}

// For comfort noise, a change means only a different comfort-noise type than the last one, and it
// forgets the speech type. DTMF never counts. For speech, a change means a different speech type,
// or, with a comfort-noise type known, a missing decoder on either side or rates that differ; e.g.
// 8 kHz noise followed by 16 kHz speech counts.
bool NetEqImpl::PayloadTypeChanged(uint8_t payload_type) {
  if (decoder_database_->IsComfortNoise(payload_type)) {
    bool changed = false;
    if (current_cng_rtp_payload_type_ && *current_cng_rtp_payload_type_ != payload_type) {
      current_rtp_payload_type_.reset();
      changed = true;
    }
    current_cng_rtp_payload_type_ = payload_type;
    return changed;
  }
  if (decoder_database_->IsDtmf(payload_type)) return false;
  bool changed = false;
  if (current_rtp_payload_type_ && *current_rtp_payload_type_ != payload_type) {
    changed = true;
  } else if (current_cng_rtp_payload_type_) {
    const DecoderDatabase::DecoderInfo* speech = decoder_database_->GetDecoderInfo(payload_type);
    const DecoderDatabase::DecoderInfo* cng =
        decoder_database_->GetDecoderInfo(*current_cng_rtp_payload_type_);
    if (!speech || !cng || speech->SampleRateHz() != cng->SampleRateHz()) changed = true;
  }
  if (changed) current_cng_rtp_payload_type_.reset();
  current_rtp_payload_type_ = payload_type;
  return changed;
}

// Ends any running expand event at the old rate, then recomputes the sizes; e.g. 32000 Hz gives
// multiplier 4, 320-sample blocks and 960-sample decoder frames.
void NetEqImpl::SetSampleRateAndChannels(int fs_hz, size_t channels) {
  RTC_LOG(LS_VERBOSE) << "SetSampleRateAndChannels " << fs_hz << " " << channels;
  RTC_DCHECK(IsSupportedRate(fs_hz));
  RTC_DCHECK_GT(channels, 0u);
  stats_->EndExpandEvent(sample_rate_hz_);
  sample_rate_hz_ = fs_hz;
  sample_rate_multiplier_ = fs_hz / 8000;
  output_size_samples_ = static_cast<size_t>(80 * sample_rate_multiplier_);
  decoder_frame_length_ = 3 * output_size_samples_;
  last_mode_ = Mode::kNormal;

  if (ComfortNoiseDecoder* cng_decoder = decoder_database_->GetActiveCngDecoder()) {
    cng_decoder->Reset();
  }
  // Background noise and the sync buffer must exist before UpdatePlcComponents, because expand_
  // and merge_ are given pointers to them; expand_ must exist before its overlap and pointer are
  // used below.
  algorithm_buffer_ = std::make_unique<vrtc::AudioMultiVector>(channels);
  sync_buffer_ = std::make_unique<SyncBuffer>(
      channels, kSyncBufferSamplesPer8kHz * static_cast<size_t>(sample_rate_multiplier_));
  background_noise_ = std::make_unique<BackgroundNoise>(channels);
  random_vector_.Reset();

  UpdatePlcComponents(fs_hz, channels);

  // The expand's overlap lies ahead of the first output as zeros.
  sync_buffer_->set_next_index(sync_buffer_->next_index() - expand_->OverlapLength());

  normal_ = std::make_unique<Normal>(fs_hz, decoder_database_.get(), *background_noise_,
                                     expand_.get(), stats_.get());
  accelerate_ = accelerate_factory_->Create(fs_hz, channels, *background_noise_);
  preemptive_expand_ = preemptive_expand_factory_->Create(fs_hz, channels, *background_noise_,
                                                          expand_->OverlapLength());
  comfort_noise_ =
      std::make_unique<ComfortNoise>(fs_hz, decoder_database_.get(), sync_buffer_.get());

  // Only grows, to 5760 samples per channel, e.g. 11520 for stereo; it never shrinks when channels
  // drop.
  if (decoded_buffer_length_ < kMaxDecodedSamplesPerChannel * channels) {
    decoded_buffer_length_ = kMaxDecodedSamplesPerChannel * channels;
    decoded_buffer_.reset(new int16_t[decoded_buffer_length_]);
  }
  RTC_CHECK(controller_) << "Unexpectedly found no NetEqController";
  controller_->SetSampleRate(sample_rate_hz_, output_size_samples_);
}

// Virtual; the merge is rebuilt against the new expand_ so it never points at the one being
// replaced.
void NetEqImpl::UpdatePlcComponents(int fs_hz, size_t channels) {
  expand_ = expand_factory_->Create(background_noise_.get(), sync_buffer_.get(), &random_vector_,
                                    stats_.get(), fs_hz, channels);
  merge_ = std::make_unique<Merge>(fs_hz, channels, expand_.get(), sync_buffer_.get());
}

// Queued packets of every payload type the database returns are discarded.
void NetEqImpl::SetCodecs(const std::map<int, SdpAudioFormat>& codecs) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int payload_type : decoder_database_->SetCodecs(codecs)) {
    packet_buffer_->DiscardPacketsWithPayloadType(static_cast<uint8_t>(payload_type));
  }
}

bool NetEqImpl::RegisterPayloadType(int rtp_payload_type, const SdpAudioFormat& audio_format) {
  RTC_LOG(LS_VERBOSE) << "NetEqImpl::RegisterPayloadType: payload type " << rtp_payload_type
                      << ", codec " << audio_format.ToString();
  std::lock_guard<std::mutex> lock(mutex_);
  return decoder_database_->RegisterPayload(rtp_payload_type, audio_format) ==
         DecoderDatabase::kOK;
}

// A payload type that is not registered still counts as success, and its queued packets are
// discarded either way.
int NetEqImpl::RemovePayloadType(uint8_t rtp_payload_type) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int ret = decoder_database_->Remove(rtp_payload_type);
  if (ret == DecoderDatabase::kOK || ret == DecoderDatabase::kDecoderNotFound) {
    packet_buffer_->DiscardPacketsWithPayloadType(rtp_payload_type);
    return 0;
  }
  return -1;
}

void NetEqImpl::RemoveAllPayloadTypes() {
  std::lock_guard<std::mutex> lock(mutex_);
  decoder_database_->RemoveAll();
  // Queued packets point at the decoders just destroyed; they can no longer
  // be decoded, and keeping them would leave the pull reading freed memory.
  for (int payload_type = 0; payload_type <= 127; ++payload_type) {
    packet_buffer_->DiscardPacketsWithPayloadType(static_cast<uint8_t>(payload_type));
  }
}

bool NetEqImpl::SetMinimumDelay(int delay_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The && short-circuits: an out-of-range value is never passed to the controller.
  return InDelayRange(delay_ms) && controller_->SetMinimumDelay(delay_ms);
}

bool NetEqImpl::SetMaximumDelay(int delay_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  return InDelayRange(delay_ms) && controller_->SetMaximumDelay(delay_ms);
}

bool NetEqImpl::SetBaseMinimumDelayMs(int delay_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  return InDelayRange(delay_ms) && controller_->SetBaseMinimumDelay(delay_ms);
}

int NetEqImpl::GetBaseMinimumDelayMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return controller_->GetBaseMinimumDelay();
}

int NetEqImpl::TargetDelayMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return controller_->TargetLevelMs();
}

// The controller's filtered level plus the sync buffer's unplayed samples, divided by samples per
// millisecond with truncation, e.g. 960 at 48 kHz gives 20 ms.
int NetEqImpl::FilteredCurrentDelayMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  const int delay_samples =
      controller_->GetFilteredBufferLevel() + static_cast<int>(sync_buffer_->FutureLength());
  return delay_samples / (sample_rate_hz_ / 1000);
}

// Takes no lock, so callers must already hold mutex_. The result is cast to 16 bits, e.g. 4800
// samples at 48000 Hz gives 100 ms.
NetEqNetworkStatistics NetEqImpl::BufferFields() const {
  NetEqNetworkStatistics stats;
  const size_t total_samples_in_buffers =
      packet_buffer_->NumSamplesInBuffer(decoder_frame_length_) + sync_buffer_->FutureLength();
  stats.current_buffer_size_ms =
      sample_rate_hz_ > 0
          ? static_cast<uint16_t>(total_samples_in_buffers * 1000 /
                                  static_cast<size_t>(sample_rate_hz_))
          : 0;
  stats.preferred_buffer_size_ms = static_cast<uint16_t>(controller_->TargetLevelMs());
  stats.jitter_peaks_found = controller_->PeakFound();
  return stats;
}

// The buffer fields come first; the calculator then fills in its own part of the same struct.
int NetEqImpl::NetworkStatistics(NetEqNetworkStatistics* stats) {
  std::lock_guard<std::mutex> lock(mutex_);
  RTC_DCHECK(decoder_database_.get());
  const NetEqNetworkStatistics buffer_fields = BufferFields();
  stats->current_buffer_size_ms = buffer_fields.current_buffer_size_ms;
  stats->preferred_buffer_size_ms = buffer_fields.preferred_buffer_size_ms;
  stats->jitter_peaks_found = buffer_fields.jitter_peaks_found;
  stats_->GetNetworkStatistics(decoder_frame_length_, stats);
  return 0;
}

NetEqNetworkStatistics NetEqImpl::CurrentNetworkStatistics() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the buffer fields: the others would reset the statistics' period.
  NetEqNetworkStatistics stats;
  const NetEqNetworkStatistics buffer_fields = BufferFields();
  stats.current_buffer_size_ms = buffer_fields.current_buffer_size_ms;
  stats.preferred_buffer_size_ms = buffer_fields.preferred_buffer_size_ms;
  stats.jitter_peaks_found = buffer_fields.jitter_peaks_found;
  // Waiting-time fields are zeroed, not computed.
  stats.mean_waiting_time_ms = 0;
  stats.median_waiting_time_ms = 0;
  stats.min_waiting_time_ms = 0;
  stats.max_waiting_time_ms = 0;
  return stats;
}

NetEqLifetimeStatistics NetEqImpl::GetLifetimeStatistics() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stats_->GetLifetimeStatistics();
}

// Unlike BufferFields, it divides by sample_rate_hz_ with no zero guard. next_packet_available
// holds only when the next queued packet starts exactly where the sync buffer ends.
NetEqOperationsAndState NetEqImpl::GetOperationsAndState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  NetEqOperationsAndState result = stats_->GetOperationsAndState();
  result.current_buffer_size_ms =
      (packet_buffer_->NumSamplesInBuffer(decoder_frame_length_) + sync_buffer_->FutureLength()) *
      1000 / static_cast<size_t>(sample_rate_hz_);
  result.current_frame_size_ms = decoder_frame_length_ * 1000 / static_cast<size_t>(sample_rate_hz_);
  const Packet* next = packet_buffer_->PeekNextPacket();
  result.next_packet_available = next && next->timestamp == sync_buffer_->end_timestamp();
  return result;
}

absl::optional<uint32_t> NetEqImpl::GetPlayoutTimestamp() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (first_packet_ || last_mode_ == Mode::kRfc3389Cng || last_mode_ == Mode::kCodecInternalCng) {
    // No valid timestamp before the first packet, nor while comfort noise
    // plays (it is not tied to any packet's timeline).
    return absl::nullopt;
  }
  // The internal playout position is converted back into RTP timestamp units.
  return timestamp_scaler_->ToExternal(playout_timestamp_);
}

int NetEqImpl::last_output_sample_rate_hz() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_output_sample_rate_hz_;
}

// Out-of-range numbers return nullopt without touching the database. RED reports 8000 Hz, and a
// type with no decoder reports one channel.
absl::optional<NetEq::DecoderFormat> NetEqImpl::GetDecoderFormat(int payload_type) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (payload_type < 0 || payload_type > 255) return absl::nullopt;
  const DecoderDatabase::DecoderInfo* info =
      decoder_database_->GetDecoderInfo(static_cast<uint8_t>(payload_type));
  if (!info) return absl::nullopt;
  AudioDecoder* decoder = info->GetDecoder();
  return DecoderFormat(info->IsRed() ? 8000 : info->SampleRateHz(),
                       decoder ? static_cast<int>(decoder->Channels()) : 1, info->GetFormat());
}

void NetEqImpl::FlushBuffers() {
  std::lock_guard<std::mutex> lock(mutex_);
  RTC_LOG(LS_VERBOSE) << "FlushBuffers";
  packet_buffer_->Flush();
  sync_buffer_->Flush();
  // Pulls the read position back by the expand overlap, as SetSampleRateAndChannels does; setting
  // first_packet_ makes the next insertion restart the timeline.
  sync_buffer_->set_next_index(sync_buffer_->next_index() - expand_->OverlapLength());
  first_packet_ = true;
}

void NetEqImpl::EnableNack(size_t max_nack_list_size) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The tracker takes 1..500 entries; a size outside leaves NACK as it was.
  if (max_nack_list_size < 1 || max_nack_list_size > NackTracker::kNackListSizeLimitLocal) {
    RTC_LOG(LS_ERROR) << "EnableNack: list size " << max_nack_list_size << " is outside 1.."
                      << NackTracker::kNackListSizeLimitLocal << "; NACK left unchanged";
    return;
  }
  // An existing tracker is kept with its state and only resized; a new one starts at the current
  // rate, and later rate changes reach it through insertion's restart path.
  if (!nack_enabled_) {
    nack_ = std::make_unique<NackTracker>();
    nack_enabled_ = true;
    nack_->UpdateSampleRate(sample_rate_hz_);
  }
  nack_->SetMaxNackListSize(max_nack_list_size);
}

void NetEqImpl::DisableNack() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Destroys the tracker, so enabling NACK again starts from an empty history.
  nack_.reset();
  nack_enabled_ = false;
}

std::vector<uint16_t> NetEqImpl::GetNackList(int64_t round_trip_time_ms) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns an empty list while disabled, whatever the round-trip time.
  if (!nack_enabled_) return std::vector<uint16_t>();
  RTC_DCHECK(nack_.get());
  return nack_->GetNackList(round_trip_time_ms);
}

int NetEqImpl::SyncBufferSizeMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Whole milliseconds, truncated, e.g. 1600 samples at 16 kHz give 100.
  return static_cast<int>(sync_buffer_->FutureLength() /
                          static_cast<size_t>(sample_rate_hz_ / 1000));
}

// Like the other test accessors below, it takes the lock so it can be read while another thread
// inserts or pulls.
Mode NetEqImpl::last_mode_for_test() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_mode_;
}

Operation NetEqImpl::last_operation_for_test() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_operation_;
}

size_t NetEqImpl::packets_in_buffer_for_test() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return packet_buffer_->NumPacketsInBuffer();
}

size_t NetEqImpl::dtmf_events_for_test() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dtmf_buffer_->Length();
}

size_t NetEqImpl::channels_for_test() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sync_buffer_->Channels();
}

bool NetEqImpl::nack_enabled_for_test() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return nack_enabled_;
}

}  // namespace ovelo
}  // namespace vrtc
