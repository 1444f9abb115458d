/*
 * Implements the built-in jitter buffer behind NetEq. The constructor takes ownership of every
 * component from a Dependencies bundle, and SetSampleRateAndChannels builds the parts that depend
 * on rate and channel count. An inserted packet runs under mutex_ through InsertPacketInternal:
 * first-packet resets, the NACK tracker, RED splitting, payload-type checks, DTMF extraction,
 * codec parsing into frames, the late-or-repeated check, the packet buffer, a rate switch when
 * needed and the delay manager. fs_hz_, fs_mult_, output_size_samples_ and decoder_frame_length_
 * are set together, and each public call holds mutex_ for its whole run.
 */
#include "modules/audio_coding/neteq/neteq_impl.h"

#include <algorithm>
#include <utility>

#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "rtc_base/logging.h"
#include "rtc_base/trace_event.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {
namespace {

// SetSampleRateAndChannels grows the decoded buffer to this length times the channel count, e.g.
// 11520 for stereo.
constexpr size_t kMaxDecodedSamplesPerChannel = 5760;  // 120 ms at 48 kHz
// Sync buffer length at 8 kHz (1080 ms), multiplied by fs_mult_: 51840 samples per channel at 48
// kHz.
constexpr size_t kSyncBufferSamplesPer8kHz = 8640;
// Received sequence numbers remembered behind the newest one.
constexpr int64_t kReceivedSequenceSpan = 1000;
// Sequence numbers further behind the newest decoded one are too late.
constexpr uint16_t kLateSequenceLimit = 300;
// Passed to NackTracker::Create: the two sequence numbers just behind the newest count as late,
// not lost.
constexpr int kNackThresholdPackets = 2;
// EnableNack clamps the caller's size into 1..500, the range NackTracker::SetMaxNackListSize
// accepts without a fatal check.
constexpr size_t kMinNackListSize = 1;
constexpr size_t kMaxNackListSize = 500;

// The only rates the constructor accepts from the config; anything else falls back to 8000 Hz.
bool IsSupportedRate(int fs_hz) {
  return fs_hz == 8000 || fs_hz == 16000 || fs_hz == 32000 || fs_hz == 48000;
}

}  // namespace

// Builds each component the jitter buffer owns. Several take others by raw pointer or reference
// (tick_timer, delay_peak_detector, stats, decoder_database). Members initialise in declaration
// order, so each of these must be declared before the members that use it.
NetEqImpl::Dependencies::Dependencies(
    const NetEq::Config& config, Clock* clock,
    const rtc::scoped_refptr<AudioDecoderFactory>& decoder_factory)
    : clock(clock),
      tick_timer(new TickTimer(10)),
      stats(new StatisticsCalculator),
      buffer_level_filter(new BufferLevelFilter),
      decoder_database(new DecoderDatabase(decoder_factory, config.codec_pair_id)),
      delay_peak_detector(new DelayPeakDetector(tick_timer.get(), config.enable_rtx_handling)),
      delay_manager(DelayManager::Create(config.max_packets_in_buffer, config.min_delay_ms,
                                         config.enable_rtx_handling, delay_peak_detector.get(),
                                         tick_timer.get(), stats.get())),
      dtmf_buffer(new DtmfBuffer(config.sample_rate_hz)),
      dtmf_tone_generator(new DtmfToneGenerator),
      packet_buffer(new PacketBuffer(config.max_packets_in_buffer, tick_timer.get())),
      red_payload_splitter(new RedPayloadSplitter),
      timestamp_scaler(new TimestampScaler(*decoder_database)),
      accelerate_factory(new AccelerateFactory),
      expand_factory(new ExpandFactory),
      preemptive_expand_factory(new PreemptiveExpandFactory) {}

NetEqImpl::Dependencies::~Dependencies() = default;

// Moves every owned component out of deps and leaves its pointers empty; clock_ is only borrowed.
// The rate fields are set here even when create_components is false; when it is true,
// SetSampleRateAndChannels sets them again and builds mono buffers.
NetEqImpl::NetEqImpl(const NetEq::Config& config, Dependencies&& deps, bool create_components)
    : clock_(deps.clock),
      tick_timer_(std::move(deps.tick_timer)),
      buffer_level_filter_(std::move(deps.buffer_level_filter)),
      decoder_database_(std::move(deps.decoder_database)),
      delay_manager_(std::move(deps.delay_manager)),
      delay_peak_detector_(std::move(deps.delay_peak_detector)),
      dtmf_buffer_(std::move(deps.dtmf_buffer)),
      dtmf_tone_generator_(std::move(deps.dtmf_tone_generator)),
      packet_buffer_(std::move(deps.packet_buffer)),
      red_payload_splitter_(std::move(deps.red_payload_splitter)),
      timestamp_scaler_(std::move(deps.timestamp_scaler)),
      vad_(new PostDecodeVad()),
      expand_factory_(std::move(deps.expand_factory)),
      accelerate_factory_(std::move(deps.accelerate_factory)),
      preemptive_expand_factory_(std::move(deps.preemptive_expand_factory)),
      stats_(std::move(deps.stats)),
      decoded_buffer_length_(kMaxDecodedSamplesPerChannel),
      decoded_buffer_(new int16_t[decoded_buffer_length_]),
      enable_fast_accelerate_(config.enable_fast_accelerate),
      enable_muted_state_(config.enable_muted_state),
      expand_rate_logger_("VRTC.Audio.ExpandRatePercent", 10, tick_timer_.get()),
      speech_expand_rate_logger_("VRTC.Audio.SpeechExpandRatePercent", 10, tick_timer_.get()),
      enable_rtx_handling_(config.enable_rtx_handling),
      no_time_stretching_(config.for_test_no_time_stretching) {
  RTC_LOG(LS_INFO) << "NetEq config: " << config.ToString();
  // An unsupported rate becomes 8000 Hz, giving fs_mult_ 1, 80-sample (10 ms) output blocks and
  // 240-sample (30 ms) decoder frames; at 48000 Hz these are 6, 480 and 1440.
  int fs = config.sample_rate_hz;
  if (!IsSupportedRate(fs)) {
    RTC_LOG(LS_ERROR) << "Sample rate " << fs << " Hz not supported. "
                      << "Changing to 8000 Hz.";
    fs = 8000;
  }
  // The configured maximum delay is passed on as it is, and the delay manager's answer is not
  // checked.
  delay_manager_->SetMaximumDelay(config.max_delay_ms);
  fs_hz_ = fs;
  fs_mult_ = fs / 8000;
  last_output_sample_rate_hz_ = fs;
  output_size_samples_ = static_cast<size_t>(80 * fs_mult_);
  decoder_frame_length_ = static_cast<size_t>(240 * fs_mult_);
  if (create_components) SetSampleRateAndChannels(fs, 1);
  if (config.enable_post_decode_vad) vad_->Enable();
}

NetEqImpl::~NetEqImpl() = default;

// All internal error codes collapse to kFail. The lock is held across the whole insertion, so one
// packet's NACK, buffer and statistics updates never interleave with another locked call.
int NetEqImpl::InsertPacket(const ParsedRtpHeader& rtp_header,
                            const absl::optional<RtpPacketSideInfo>& side_info,
                            const uint8_t* payload, size_t payload_length) {
  TRACE_EVENT0("vrtc", "NetEqImpl::InsertPacket");
  std::lock_guard<std::mutex> lock(mutex_);
  const int error = InsertPacketInternal(rtp_header, side_info, payload, payload_length);
  return error == kNoError ? kOK : kFail;
}

// The header is ignored; only the delay manager learns that a packet arrived without payload.
void NetEqImpl::InsertEmptyPacket(const ParsedRtpHeader& /*rtp_header*/) {
  std::lock_guard<std::mutex> lock(mutex_);
  delay_manager_->RegisterEmptyPacket();
}

// Decides whether a packet may enter the packet buffer. It is refused as too late when it lies
// more than kLateSequenceLimit behind the newest output, or as repeated when its number is in the
// remembered set; otherwise its number is recorded. Every path updates last_ssrc_ and the run of
// late refusals.
int NetEqImpl::CheckLateOrRepeated(const ParsedRtpHeader& rtp_header) {
  const uint16_t sequence_number = rtp_header.sequence_number;
  // A new sender (SSRC) numbers afresh: what the old one sent says nothing
  // about its packets.
  if (last_ssrc_ && *last_ssrc_ != rtp_header.ssrc) {
    RTC_LOG(LS_INFO) << "NetEq new SSRC " << rtp_header.ssrc
                     << ": forgetting received sequence numbers";
    output_seen_ = false;
    received_sequence_numbers_.clear();
    last_unwrapped_sequence_number_ = -1;
    consecutive_late_refusals_ = 0;
    last_late_sequence_number_.reset();
  }
  last_ssrc_ = rtp_header.ssrc;

  // Once output has been seen, the limit is max_output_sequence_number_ - 300 in wrap-around
  // order: with 1000 output, 699 is refused and 700 accepted.
  if (output_seen_ &&
      IsNewerSequenceNumber(static_cast<uint16_t>(max_output_sequence_number_ - kLateSequenceLimit),
                            sequence_number)) {
    if (late_packets_.Count()) {
      RTC_LOG(LS_WARNING) << "NetEq InsertPacket Failed Because Packet:" << sequence_number
                          << " Is Too Latter Max Out Seq:" << max_output_sequence_number_
                          << " cnt:" << late_packets_.count();
    }
    // Counts a run of refusals whose numbers rise by exactly one. Any other refused number starts
    // the run again at 1, and any accepted packet zeroes it further down.
    const bool consecutive = last_late_sequence_number_ &&
                             static_cast<uint16_t>(*last_late_sequence_number_ + 1) ==
                                 sequence_number;
    consecutive_late_refusals_ = consecutive ? consecutive_late_refusals_ + 1 : 1;
    last_late_sequence_number_ = sequence_number;
    if (consecutive_late_refusals_ >= kRestartAfterLateRefusals) {
      // A stream of in-order packets all "too late" is a sender that
      // restarted its numbering, not a late network: start over instead of
      // refusing until the numbers catch up (up to half the number space).
      RTC_LOG(LS_WARNING) << "NetEq " << consecutive_late_refusals_
                          << " consecutive late packets up to " << sequence_number
                          << ": sender restart assumed, forgetting output history";
      // This packet is still refused; the next one meets no late limit and an empty repeat set.
      output_seen_ = false;
      received_sequence_numbers_.clear();
      last_unwrapped_sequence_number_ = -1;
      consecutive_late_refusals_ = 0;
      last_late_sequence_number_.reset();
    }
    return kPacketTooLate;
  }
  consecutive_late_refusals_ = 0;
  last_late_sequence_number_.reset();

  // The first number is kept as it is. Later ones unwrap against the newest via a signed 16-bit
  // difference, which is valid within about half the range. After 65535, 2 gives diff 3 and key
  // 65538; then 65530 gives (65530 - 2) as int16 = -8, so key 65530.
  int64_t unwrapped = sequence_number;
  if (last_unwrapped_sequence_number_ >= 0) {
    const int16_t diff = static_cast<int16_t>(
        sequence_number - static_cast<uint16_t>(last_unwrapped_sequence_number_));
    unwrapped = last_unwrapped_sequence_number_ + diff;
  }
  if (received_sequence_numbers_.count(unwrapped) != 0) {
    if (repeated_packets_.Count()) {
      RTC_LOG(LS_WARNING) << "NetEq InsertPacket Failed Because Packet:" << sequence_number
                          << " AlReady Recv cnt:" << repeated_packets_.count();
    }
    return kPacketRepeated;
  }
  // The reference only moves forward, so an old packet does not drag later unwrapping back.
  last_unwrapped_sequence_number_ = std::max(last_unwrapped_sequence_number_, unwrapped);
  received_sequence_numbers_.insert(unwrapped);
  // Keeps only keys within 1000 of the newest, at most 1001 of them; a repeat of a number further
  // back is no longer recognised here.
  const int64_t newest = *received_sequence_numbers_.rbegin();
  received_sequence_numbers_.erase(received_sequence_numbers_.begin(),
                                   received_sequence_numbers_.lower_bound(
                                       newest - kReceivedSequenceSpan));
  return kNoError;
}

int NetEqImpl::InsertPacketInternal(const ParsedRtpHeader& rtp_header,
                                    const absl::optional<RtpPacketSideInfo>& side_info,
                                    const uint8_t* payload, size_t payload_length) {
  // Rejected before anything is counted or changed.
  if (payload_length == 0 || !payload) {
    RTC_LOG(LS_ERROR) << "InsertPacketInternal" << ": " << "payload is empty";
    return kInvalidPointer;
  }
  const int64_t receive_time_ms = clock_->NowMs();
  ++stats_->mutable_lifetime_stats()->jitter_buffer_packets_received;

  PacketList packet_list;
  {
    Packet packet;
    packet.payload_type = rtp_header.payload_type;
    packet.sequence_number = rtp_header.sequence_number;
    packet.timestamp = rtp_header.timestamp;
    packet.payload.SetData(payload, payload_length);
    // The clock's receive time goes into the packet's info, which every frame parsed from it
    // copies below.
    packet.packet_info = RtpPacketInfo(rtp_header, receive_time_ms);
    packet.packet_info.set_side_info(side_info);
    packet_list.push_back(std::move(packet));
  }

  // update is true for the first packet after construction or FlushBuffers. It also becomes true
  // later in this call if the packet buffer flushes for a new codec.
  bool update = first_packet_;
  if (update) timestamp_scaler_->Reset();

  // Non-RED payloads are scaled to internal timestamps now. RED payloads are scaled only at the
  // second IsRed check, once the list holds the split packets.
  if (!decoder_database_->IsRed(rtp_header.payload_type)) {
    timestamp_scaler_->ToInternal(&packet_list);
  }

  uint32_t main_timestamp = packet_list.front().timestamp;
  uint8_t main_payload_type = packet_list.front().payload_type;
  uint16_t main_sequence_number = packet_list.front().sequence_number;

  if (update) {
    packet_buffer_->Flush();
    dtmf_buffer_->Flush();
    // Shifts the sync buffer's end by how far the new stream lies from timestamp_, modulo 2^32. An
    // end of 1500, with timestamp_ 1000 and a packet at 50000, becomes 50500, so playout continues
    // on the new timeline.
    sync_buffer_->set_end_timestamp(sync_buffer_->end_timestamp() + (main_timestamp - timestamp_));
    timestamp_ = main_timestamp;
  }
  // The tracker gets the raw RTP sequence number and timestamp before the payload checks and the
  // late-or-repeated check, so even a packet refused below clears its own NACK entry. On a first
  // packet the tracker's list is reset first.
  if (nack_enabled_) {
    if (update) nack_->Reset();
    nack_->UpdateLastReceivedPacket(rtp_header.sequence_number, rtp_header.timestamp);
  }

  // A RED packet that fails to split, or whose split payloads all fail the check, ends the
  // insertion.
  if (decoder_database_->IsRed(main_payload_type)) {
    if (!red_payload_splitter_->SplitRed(&packet_list)) return kRedundancySplitError;
    red_payload_splitter_->CheckRedPayloads(&packet_list, *decoder_database_);
    if (packet_list.empty()) return kRedundancySplitError;
  }

  if (decoder_database_->CheckPayloadTypes(packet_list) == DecoderDatabase::kDecoderNotFound) {
    return kUnknownRtpPayloadType;
  }

  if (decoder_database_->IsRed(rtp_header.payload_type)) {
    timestamp_scaler_->ToInternal(&packet_list);
    main_timestamp = packet_list.front().timestamp;
    main_payload_type = packet_list.front().payload_type;
    main_sequence_number = packet_list.front().sequence_number;
  }

  // DTMF events go to the DTMF buffer and leave the list. One that fails to parse or insert ends
  // the call, and events already inserted from this list stay where they are.
  for (auto it = packet_list.begin(); it != packet_list.end();) {
    if (!decoder_database_->IsDtmf(it->payload_type)) {
      ++it;
      continue;
    }
    DtmfEvent event;
    if (DtmfBuffer::ParseEvent(it->timestamp, it->payload.data(), it->payload.size(), &event) !=
        DtmfBuffer::kOK) {
      return kDtmfParsingError;
    }
    if (dtmf_buffer_->InsertEvent(event) != DtmfBuffer::kOK) return kDtmfInsertError;
    it = packet_list.erase(it);
  }

  PacketList parsed_packet_list;
  while (!packet_list.empty()) {
    Packet& packet = packet_list.front();
    const DecoderDatabase::DecoderInfo* info =
        decoder_database_->GetDecoderInfo(packet.payload_type);
    if (!info) {
      if (unknown_payload_types_.Count()) {
        RTC_LOG(LS_WARNING) << "SplitAudio unknown payload type "
                            << static_cast<int>(packet.payload_type)
                            << " cnt:" << unknown_payload_types_.count();
      }
      return kUnknownRtpPayloadType;
    }
    // Comfort-noise packets move across as they are. Audio payloads are parsed by their decoder
    // into timed frames, each taking the packet's sequence number, RED level and info with its own
    // codec priority. A packet whose type has no decoder yields no frames and is dropped.
    if (info->IsComfortNoise()) {
      parsed_packet_list.splice(parsed_packet_list.end(), packet_list, packet_list.begin());
      continue;
    }
    AudioDecoder* decoder = info->GetDecoder();
    std::vector<AudioDecoder::ParseResult> results;
    if (decoder) results = decoder->ParsePayload(std::move(packet.payload), packet.timestamp);
    for (auto& result : results) {
      Packet parsed;
      parsed.sequence_number = packet.sequence_number;
      parsed.payload_type = packet.payload_type;
      parsed.priority.red_level = packet.priority.red_level;
      parsed.priority.codec_level = result.priority;
      parsed.packet_info = packet.packet_info;
      parsed.timestamp = result.timestamp;
      parsed.frame = std::move(result.frame);
      parsed_packet_list.push_back(std::move(parsed));
    }
    packet_list.pop_front();
  }

  // Frames at codec level 0 are primary and the rest count as secondary: 3 frames with 2 primary
  // report 1.
  const size_t number_of_primary_packets = static_cast<size_t>(
      std::count_if(parsed_packet_list.begin(), parsed_packet_list.end(),
                    [](const Packet& p) { return p.priority.codec_level == 0; }));
  if (number_of_primary_packets < parsed_packet_list.size()) {
    stats_->SecondaryPacketsReceived(parsed_packet_list.size() - number_of_primary_packets);
  }

  // The late-or-repeated check runs only now. A refused packet has already been counted, updated
  // the NACK tracker and delivered its DTMF events. It skips the packet buffer but still goes
  // through the delay bookkeeping below, and its code is what the call returns.
  int result = CheckLateOrRepeated(rtp_header);
  if (result == kNoError) {
    const int ret = packet_buffer_->InsertPacketList(
        &parsed_packet_list, *decoder_database_, &current_rtp_payload_type_,
        &current_cng_rtp_payload_type_, stats_.get());
    // A flush for a new payload type is handled like a first packet, so the rate and channel check
    // below runs.
    if (ret == PacketBuffer::kFlushed) {
      new_codec_ = true;
      update = true;
    } else if (ret != PacketBuffer::kOK) {
      return kOtherError;
    }
  }

  // Cleared even when the packet was refused, so the first-packet path runs once per flush.
  if (first_packet_) {
    first_packet_ = false;
    new_codec_ = true;
  }

  // Rate and channel count follow the next packet to be decoded, and comfort noise counts as one
  // channel. The NACK tracker takes kHz, e.g. 48 for 48000 Hz.
  if (update && !packet_buffer_->Empty()) {
    const uint8_t payload_type = packet_buffer_->PeekNextPacket()->payload_type;
    const DecoderDatabase::DecoderInfo* info = decoder_database_->GetDecoderInfo(payload_type);
    if (info) {
      size_t channels = 1;
      if (!info->IsComfortNoise()) {
        AudioDecoder* decoder = info->GetDecoder();
        if (decoder) channels = decoder->Channels();
      }
      if (info->SampleRateHz() != fs_hz_ || channels != algorithm_buffer_->Channels()) {
        SetSampleRateAndChannels(info->SampleRateHz(), channels);
      }
      if (nack_enabled_) nack_->UpdateSampleRate(fs_hz_ / 1000);
    }
  }

  // For RED, main_payload_type is the payload type of the first split packet.
  const DecoderDatabase::DecoderInfo* main_info =
      decoder_database_->GetDecoderInfo(main_payload_type);
  if (main_info) {
    delay_manager_->LastDecodedWasCngOrDtmf(main_info->IsComfortNoise() || main_info->IsDtmf());
  }
  if (delay_manager_->last_pack_cng_or_dtmf() == 0) {
    if (number_of_primary_packets > 0 && main_info && main_info->GetDecoder()) {
      // Packet length is primary frames times decoder_frame_length_. Two 1440-sample frames at 48
      // kHz give 2880 samples, passed on as 2880 * 1000 / 48000 = 60 ms; both values are set only
      // when the length changes.
      const size_t packet_length_samples =
          number_of_primary_packets * decoder_frame_length_;
      if (packet_length_samples != controller_->packet_length_samples()) {
        controller_->set_packet_length_samples(packet_length_samples);
        delay_manager_->SetPacketAudioLength(
            static_cast<int>(packet_length_samples * 1000 / static_cast<size_t>(fs_hz_)));
      }
    }
    // The delay manager is skipped for a new codec. Without RTX handling it is also skipped for a
    // packet more than 2 s (2 * fs_hz_ samples) behind timestamp_: at 48 kHz with timestamp_
    // 200000, a packet at 100000 gives 196000 < 200000 and is skipped.
    if (!new_codec_ &&
        (enable_rtx_handling_ ||
         static_cast<uint32_t>(main_timestamp + 2 * static_cast<uint32_t>(fs_hz_)) >= timestamp_)) {
      delay_manager_->Update(main_sequence_number, main_timestamp, fs_hz_);
    }
  } else if (delay_manager_->last_pack_cng_or_dtmf() == -1) {
    // A state of -1 is set back to 0, and the inter-arrival count restarts.
    delay_manager_->set_last_pack_cng_or_dtmf(0);
    delay_manager_->ResetPacketIatCount();
  }
  return result;
}

void NetEqImpl::SetCodecs(const std::map<int, SdpAudioFormat>& codecs) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Packets whose payload types the database removed are discarded, so none wait for a decoder
  // that is gone.
  for (int removed : decoder_database_->SetCodecs(codecs)) {
    packet_buffer_->DiscardPacketsWithPayloadType(static_cast<uint8_t>(removed), stats_.get());
  }
}

bool NetEqImpl::RegisterPayloadType(int rtp_payload_type, const SdpAudioFormat& audio_format) {
  RTC_LOG(LS_VERBOSE) << "NetEqImpl::RegisterPayloadType: payload type " << rtp_payload_type
                      << ", codec " << audio_format.ToString();
  std::lock_guard<std::mutex> lock(mutex_);
  return decoder_database_->RegisterPayload(rtp_payload_type, audio_format) ==
         DecoderDatabase::kOK;
}

int NetEqImpl::RemovePayloadType(uint8_t rtp_payload_type) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int ret = decoder_database_->Remove(rtp_payload_type);
  // An unknown type counts as removed; buffered packets of that type are discarded either way.
  if (ret == DecoderDatabase::kOK || ret == DecoderDatabase::kDecoderNotFound) {
    packet_buffer_->DiscardPacketsWithPayloadType(rtp_payload_type, stats_.get());
    return kOK;
  }
  return kFail;
}

void NetEqImpl::RemoveAllPayloadTypes() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the database is cleared; buffered packets stay in the packet buffer.
  decoder_database_->RemoveAll();
}

bool NetEqImpl::SetMinimumDelay(int delay_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Values outside 0..10000 ms are refused without touching the delay manager; the two setters
  // below keep the same range.
  if (delay_ms < 0 || delay_ms > 10000) return false;
  return delay_manager_->SetMinimumDelay(delay_ms);
}

bool NetEqImpl::SetMaximumDelay(int delay_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (delay_ms < 0 || delay_ms > 10000) return false;
  return delay_manager_->SetMaximumDelay(delay_ms);
}

bool NetEqImpl::SetBaseMinimumDelayMs(int delay_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (delay_ms < 0 || delay_ms > 10000) return false;
  return delay_manager_->SetBaseMinimumDelay(delay_ms);
}

int NetEqImpl::GetBaseMinimumDelayMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return delay_manager_->GetBaseMinimumDelay();
}

int NetEqImpl::TargetDelayMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // TargetLevel carries 8 fractional bits, as the shift shows. Level 512 with 1440-sample frames
  // at 48 kHz gives 1440 * 512 >> 8 = 2880 samples, or 60 ms.
  const size_t target_samples =
      (decoder_frame_length_ * static_cast<size_t>(delay_manager_->TargetLevel())) >> 8;
  return static_cast<int>(target_samples / static_cast<size_t>(fs_hz_ / 1000));
}

int NetEqImpl::FilteredCurrentDelayMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The filtered packet-buffer level plus samples decoded but not yet played, converted to ms.
  const size_t delay_samples =
      static_cast<size_t>(buffer_level_filter_->filtered_current_level()) +
      sync_buffer_->FutureLength();
  return static_cast<int>(delay_samples / static_cast<size_t>(fs_hz_ / 1000));
}

int NetEqImpl::NetworkStatistics(NetEqNetworkStatistics* stats) {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t total_samples_in_buffers =
      packet_buffer_->NumSamplesInBuffer(decoder_frame_length_) + sync_buffer_->FutureLength();
  // Packet length in ms times the whole part of the target level: 960 samples at 48 kHz and level
  // 512 give 20 * 2 = 40 ms. The fraction is dropped before multiplying, unlike in TargetDelayMs.
  stats->preferred_buffer_size_ms = static_cast<uint16_t>(
      (controller_->packet_length_samples() / static_cast<size_t>(fs_hz_ / 1000)) *
      static_cast<size_t>(delay_manager_->TargetLevel() >> 8));
  stats->jitter_peaks_found = delay_manager_->PeakFound() ? 1 : 0;
  stats_->GetNetworkStatistics(fs_hz_, total_samples_in_buffers, decoder_frame_length_, stats);
  return 0;
}

NetEqLifetimeStatistics NetEqImpl::GetLifetimeStatistics() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stats_->GetLifetimeStatistics();
}

NetEqOperationsAndState NetEqImpl::GetOperationsAndState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  NetEqOperationsAndState result = stats_->GetOperationsAndState();
  result.current_buffer_size_ms =
      (packet_buffer_->NumSamplesInBuffer(decoder_frame_length_) + sync_buffer_->FutureLength()) *
      1000 / static_cast<size_t>(fs_hz_);
  result.current_frame_size_ms = decoder_frame_length_ * 1000 / static_cast<size_t>(fs_hz_);
  const Packet* next = packet_buffer_->PeekNextPacket();
  // True only when the next buffered packet starts exactly where the sync buffer's audio ends.
  result.next_packet_available = next && next->timestamp == sync_buffer_->end_timestamp();
  return result;
}

void NetEqImpl::EnableVad() {
  std::lock_guard<std::mutex> lock(mutex_);
  vad_->Enable();
}

void NetEqImpl::DisableVad() {
  std::lock_guard<std::mutex> lock(mutex_);
  vad_->Disable();
}

absl::optional<uint32_t> NetEqImpl::GetPlayoutTimestamp() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // first_packet_ also covers the span after FlushBuffers until a packet arrives; otherwise the
  // value is converted back to the external timestamp scale.
  if (first_packet_ || last_mode_ == NetEqMode::kRfc3389Cng ||
      last_mode_ == NetEqMode::kCodecInternalCng) {
    // No playout timestamp while noise is played: it would not be in step
    // with any packet.
    return absl::nullopt;
  }
  return timestamp_scaler_->ToExternal(playout_timestamp_);
}

int NetEqImpl::last_output_sample_rate_hz() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_output_sample_rate_hz_;
}

absl::optional<DecoderFormatInfo> NetEqImpl::GetDecoderFormat(int payload_type) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Out-of-range types are refused before the narrowing cast. RED reports 8000 Hz, and a type
  // without a decoder reports one channel.
  if (payload_type < 0 || payload_type > 255) return absl::nullopt;
  const DecoderDatabase::DecoderInfo* info =
      decoder_database_->GetDecoderInfo(static_cast<uint8_t>(payload_type));
  if (!info) return absl::nullopt;
  AudioDecoder* decoder = info->GetDecoder();
  return DecoderFormatInfo{info->IsRed() ? 8000 : info->SampleRateHz(),
                           decoder ? static_cast<int>(decoder->Channels()) : 1,
                           info->GetFormat()};
}

void NetEqImpl::FlushBuffers() {
  std::lock_guard<std::mutex> lock(mutex_);
  RTC_LOG(LS_VERBOSE) << "FlushBuffers";
  // Drops buffered packets and audio, repeats the overlap rewind done in SetSampleRateAndChannels
  // and makes the next insertion take the first-packet path. The late-or-repeated history is kept.
  packet_buffer_->Flush();
  sync_buffer_->Flush();
  sync_buffer_->set_next_index(sync_buffer_->next_index() - expand_->OverlapLength());
  first_packet_ = true;
}

void NetEqImpl::EnableNack(size_t max_nack_list_size) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The tracker is built only on the first call, at the current rate in kHz. Later calls keep its
  // list and change only the size.
  if (!nack_enabled_) {
    nack_ = NackTracker::Create(kNackThresholdPackets);
    nack_enabled_ = true;
    nack_->UpdateSampleRate(fs_hz_ / 1000);
  }
  // The tracker treats a size outside its range as a programming error; a
  // caller's setting is not one.
  const size_t size = std::min(std::max(max_nack_list_size, kMinNackListSize), kMaxNackListSize);
  if (size != max_nack_list_size) {
    RTC_LOG(LS_WARNING) << "EnableNack: list size " << max_nack_list_size << " clamped to "
                        << size;
  }
  nack_->SetMaxNackListSize(size);
}

void NetEqImpl::DisableNack() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The list is lost, and a later EnableNack starts empty.
  nack_.reset();
  nack_enabled_ = false;
}

std::vector<uint16_t> NetEqImpl::GetNackList(int64_t round_trip_time_ms) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Empty while NACK is disabled.
  if (!nack_enabled_) return {};
  return nack_->GetNackList(round_trip_time_ms);
}

std::vector<uint32_t> NetEqImpl::LastDecodedTimestamps() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_decoded_timestamps_;
}

int NetEqImpl::SyncBufferSizeMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(sync_buffer_->FutureLength() / static_cast<size_t>(fs_hz_ / 1000));
}

// Test accessors take the lock just as the public calls do.
NetEqMode NetEqImpl::last_mode_for_test() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_mode_;
}
uint64_t NetEqImpl::late_packets_for_test() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return late_packets_.count();
}
uint64_t NetEqImpl::repeated_packets_for_test() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return repeated_packets_.count();
}
size_t NetEqImpl::packets_in_buffer_for_test() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return packet_buffer_->NumPacketsInBuffer();
}
size_t NetEqImpl::decoded_buffer_length_for_test() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return decoded_buffer_length_;
}
size_t NetEqImpl::output_size_samples_for_test() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_size_samples_;
}

void NetEqImpl::UpdatePlcComponents(int fs_hz, size_t channels) {
  // Expand and merge are rebuilt together; merge keeps a pointer to the new expand, so it must
  // come after it.
  expand_ = expand_factory_->Create(background_noise_.get(), sync_buffer_.get(), &random_vector_,
                                    stats_.get(), fs_hz, channels);
  merge_.reset(new Merge(fs_hz, channels, expand_.get(), sync_buffer_.get()));
}

void NetEqImpl::CreateDecisionLogic() {
  // Built once; later rate changes reach it through SetSampleRate.
  controller_ = DecisionLogic::Create(fs_hz_, output_size_samples_, no_time_stretching_,
                                      decoder_database_.get(), *packet_buffer_,
                                      delay_manager_.get(), buffer_level_filter_.get(),
                                      tick_timer_.get());
}

// Rebuilds every component that depends on rate or channel count, discarding the audio in the sync
// and algorithm buffers. Order matters: the rate fields come first, then the buffers and
// background noise, before the components that take pointers to them. Expand must be built before
// the overlap rewind, which reads its length. At 48 kHz this gives fs_mult_ 6, 480-sample output,
// 1440-sample frames and a 51840-sample sync buffer.
void NetEqImpl::SetSampleRateAndChannels(int fs_hz, size_t channels) {
  RTC_LOG(LS_VERBOSE) << "SetSampleRateAndChannels " << fs_hz << " " << channels;
  fs_hz_ = fs_hz;
  fs_mult_ = fs_hz / 8000;
  last_mode_ = NetEqMode::kNormal;
  output_size_samples_ = static_cast<size_t>(80 * fs_mult_);
  decoder_frame_length_ = 3 * output_size_samples_;

  if (ComfortNoiseDecoder* cng_decoder = decoder_database_->GetActiveCngDecoder()) {
    cng_decoder->Reset();
  }
  vad_->Init();

  algorithm_buffer_.reset(new AudioMultiVector(channels));
  sync_buffer_.reset(
      new SyncBuffer(channels, kSyncBufferSamplesPer8kHz * static_cast<size_t>(fs_mult_)));
  background_noise_.reset(new BackgroundNoise(channels));
  random_vector_.Reset();

  UpdatePlcComponents(fs_hz, channels);
  // The buffer starts with the overlap as future zeros.
  sync_buffer_->set_next_index(sync_buffer_->next_index() - expand_->OverlapLength());

  normal_.reset(new Normal(fs_hz, decoder_database_.get(), *background_noise_, expand_.get()));
  accelerate_ = accelerate_factory_->Create(fs_hz, channels, *background_noise_);
  preemptive_expand_ = preemptive_expand_factory_->Create(fs_hz, channels, *background_noise_,
                                                          expand_->OverlapLength());
  comfort_noise_.reset(new ComfortNoise(fs_hz, decoder_database_.get(), sync_buffer_.get()));

  // The decoded buffer only grows: stereo needs 11520 samples, and a later return to mono keeps
  // that size.
  if (decoded_buffer_length_ < kMaxDecodedSamplesPerChannel * channels) {
    decoded_buffer_length_ = kMaxDecodedSamplesPerChannel * channels;
    decoded_buffer_.reset(new int16_t[decoded_buffer_length_]);
  }
  if (!controller_) CreateDecisionLogic();
  controller_->SetSampleRate(fs_hz_, output_size_samples_);
  dtmf_buffer_->SetSampleRate(fs_hz_);
}

}  // namespace vrtc
