// The 10 ms pull of the jitter-buffer core: the controller's decision,
// packet extraction, decoding and the signal stage the decision chose.
#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "api/audio/audio_frame.h"
#include "api/audio_codecs/internal/scoped_codec_trace.h"
#include "modules/audio_coding/neteq/neteq_impl.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace ovelo {
namespace {

constexpr size_t kMaxOutputSamples = AudioFrame::kMaxDataSizeSamples;

// True for accelerate and preemptive-expand outcomes that changed the signal, including the
// low-energy variants but not the Fail modes. GetDecision uses it to take the just-played frame
// and the leftover audio off the controller's sample memory.
bool IsTimeStretchSuccess(Mode mode) {
  return mode == Mode::kAccelerateSuccess || mode == Mode::kAccelerateLowEnergy ||
         mode == Mode::kPreemptiveExpandSuccess || mode == Mode::kPreemptiveExpandLowEnergy;
}

// Normal::Process takes the last mode as a plain number and reacts to three
// of them: they must be the same numbers as this library's modes.
static_assert(static_cast<int>(Mode::kExpand) == Normal::kModeExpand, "expand mode differs");
static_assert(static_cast<int>(Mode::kRfc3389Cng) == Normal::kModeRfc3389Cng,
              "comfort-noise mode differs");
static_assert(static_cast<int>(Mode::kCodecPlc) == Normal::kModeCodecPlc,
              "codec concealment mode differs");
// Plain cast to the number Normal::Process expects; the static_asserts above keep the three values
// it reacts to in step.
int NormalLastMode(Mode mode) { return static_cast<int>(mode); }

// Operations that reshape decoded audio and so need fresh packets. GetDecision uses this both to
// turn them into kNormal for a DTX frame and to decide whether leftover audio may simply be
// played.
bool IsStretchOrMerge(Operation op) {
  return op == Operation::kMerge || op == Operation::kAccelerate ||
         op == Operation::kFastAccelerate || op == Operation::kPreemptiveExpand;
}

}  // namespace

// Takes the mutex for the whole pull, runs GetAudioInternal, then labels the frame from the mode
// the chosen signal stage left in last_mode_. Any internal error becomes -1, and speech_type_ and
// the rate outputs are then left untouched.
int NetEqImpl::GetAudio(AudioFrame* audio_frame, bool* muted, int* current_sample_rate_hz,
                        absl::optional<Operation> action_override) {
  codec_internal::ScopedCodecTrace trace("NetEqImpl::GetAudio");
  std::lock_guard<std::mutex> lock(mutex_);
  if (GetAudioInternal(audio_frame, muted, action_override) != kNoError) return -1;
  switch (last_mode_) {
    case Mode::kRfc3389Cng:
    case Mode::kCodecInternalCng:
      audio_frame->speech_type_ = AudioFrame::kCNG;
      break;
    case Mode::kCodecPlc:
      audio_frame->speech_type_ = AudioFrame::kCodecPLC;
      break;
    case Mode::kExpand:
      // A mute factor of zero means the concealment has faded fully out, so the frame is reported
      // as concealment noise rather than as concealed speech.
      audio_frame->speech_type_ =
          expand_->MuteFactor(0) == 0 ? AudioFrame::kPLCCNG : AudioFrame::kPLC;
      break;
    default:
      audio_frame->speech_type_ = AudioFrame::kNormalSpeech;
      break;
  }
  // Stored only on success; the optional out-parameter reports the same value.
  last_output_sample_rate_hz_ = audio_frame->sample_rate_hz_;
  if (current_sample_rate_hz) *current_sample_rate_hz = last_output_sample_rate_hz_;
  return 0;
}

// Counts comfort noise or concealment played since the stopwatch started: elapsed ticks times the
// frame size, plus the controller's fast-forward. With 3 ticks, 160-sample frames and no
// fast-forward, the status value is 480 and the other value is 320, one frame less.
size_t NetEqImpl::GeneratedNoiseSamples(bool for_status) const {
  // No stopwatch means no noise period is running, so nothing has been generated.
  if (!generated_noise_stopwatch_) return 0;
  const uint64_t ticks = generated_noise_stopwatch_->ElapsedTicks();
  const uint64_t counted = for_status ? ticks : (ticks > 0 ? ticks - 1 : 0);
  return static_cast<size_t>(counted * output_size_samples_ + controller_->noise_fast_forward());
}

// Runs one pull in order: bookkeeping, controller decision with packet extraction, decoding, one
// signal stage into algorithm_buffer_, then sync-buffer output and timestamp upkeep. The decode
// error, if any, is returned only after a frame has been produced.
int NetEqImpl::GetAudioInternal(AudioFrame* audio_frame, bool* muted,
                                absl::optional<Operation> action_override) {
  PacketList packet_list;
  DtmfEvent dtmf_event;
  Operation operation = Operation::kNormal;
  bool play_dtmf = false;
  *muted = false;
  last_decoded_packet_infos_.clear();
  // Advancing the tick timer here makes every stopwatch, including generated_noise_stopwatch_,
  // grow by one frame per call.
  tick_timer_->Increment();
  stats_->IncreaseCounter(output_size_samples_, sample_rate_hz_);
  const NetEqLifetimeStatistics lifetime = stats_->GetLifetimeStatistics();
  expand_uma_logger_.UpdateSampleCounter(lifetime.concealed_samples, sample_rate_hz_);
  speech_expand_uma_logger_.UpdateSampleCounter(
      lifetime.concealed_samples - lifetime.silent_concealed_samples, sample_rate_hz_);

  // Taken only when concealment has already faded to silence and no packet is waiting, so the
  // expand, decoder and controller decision are skipped entirely.
  if (enable_muted_state_ && expand_->Muted() && packet_buffer_->Empty()) {
    // Long silence: muted frames without running the concealment.
    audio_frame->Reset();
    // Playout time advances by one frame; the frame timestamp below subtracts it again, so it
    // names the first sample of this frame.
    playout_timestamp_ += static_cast<uint32_t>(output_size_samples_);
    audio_frame->sample_rate_hz_ = sample_rate_hz_;
    // A frame that cannot hold all channels is refused before any sample count is written.
    if (output_size_samples_ * sync_buffer_->Channels() > kMaxOutputSamples) {
      return kSampleUnderrun;
    }
    audio_frame->samples_per_channel_ = output_size_samples_;
    // Until the first packet has arrived, the timestamp stays 0.
    audio_frame->timestamp_ =
        first_packet_ ? 0
                      : timestamp_scaler_->ToExternal(playout_timestamp_) -
                            static_cast<uint32_t>(output_size_samples_);
    audio_frame->num_channels_ = sync_buffer_->Channels();
    stats_->ExpandedNoiseSamples(output_size_samples_, false);
    // Lets the controller account for a frame it did not decide.
    controller_->NotifyMutedState();
    *muted = true;
    return kNoError;
  }

  if (packet_buffer_->Empty() && !rtc::ovelo::IsLogNoopInfo()) {
    RTC_LOG(LS_INFO) << kDeveloperTag << " netEq:" << static_cast<const void*>(this)
                     << " controller_:" << static_cast<const void*>(controller_.get()) << " "
                     << "GetAudioInternal" << " packet_buffer_ is empty buffer";
  }

  // On failure no signal stage runs and last_mode_ becomes kError, so GetAudio maps nothing.
  int return_value =
      GetDecision(&operation, &packet_list, &dtmf_event, &play_dtmf, action_override);
  if (return_value != kNoError) {
    last_mode_ = Mode::kError;
    return return_value;
  }

  AudioDecoder::SpeechType speech_type = AudioDecoder::kSpeech;
  int decoded_length = 0;
  // Compared after decoding: DecodeLoop stops at the first comfort-noise packet, so a shorter list
  // means the decoder itself consumed a packet that produced noise.
  const size_t packets_before_decode = packet_list.size();
  const int decode_return_value = Decode(&packet_list, &operation, &decoded_length, &speech_type);
  // Only real output updates the type, so a frame with nothing decoded keeps the previous type for
  // DoMerge and DoExpand's statistics.
  if (decoded_length > 0) last_decoded_type_ = speech_type;

  // A new noise description, whether an RFC 3389 SID packet still in the list or codec-internal
  // noise just decoded, restarts the noise stopwatch from zero.
  const bool sid_frame_available = operation == Operation::kRfc3389Cng && !packet_list.empty();
  if (sid_frame_available ||
      (speech_type == AudioDecoder::kComfortNoise && packet_list.size() < packets_before_decode)) {
    generated_noise_stopwatch_ = tick_timer_->GetNewStopwatch();
  }
  // Every signal stage writes this pull's audio here; it is appended to the sync buffer
  // afterwards.
  algorithm_buffer_->Clear();

  switch (operation) {
    case Operation::kNormal:
      DoNormal(decoded_buffer_.get(), static_cast<size_t>(decoded_length), speech_type,
               play_dtmf);
      break;
    case Operation::kMerge:
      DoMerge(decoded_buffer_.get(), static_cast<size_t>(decoded_length), speech_type, play_dtmf);
      break;
    case Operation::kExpand: {
      // Codec concealment is tried only when a payload type is current; whenever DoCodecPlc
      // returns false, the regular expand runs.
      if (!(current_rtp_payload_type_ && DoCodecPlc())) {
        return_value = DoExpand(play_dtmf);
      }
      break;
    }
    case Operation::kAccelerate:
    case Operation::kFastAccelerate: {
      // kFastAccelerate stays an ordinary accelerate unless fast accelerate is enabled.
      const bool fast = enable_fast_accelerate_ && operation == Operation::kFastAccelerate;
      return_value = DoAccelerate(decoded_buffer_.get(), static_cast<size_t>(decoded_length),
                                  speech_type, play_dtmf, fast);
      break;
    }
    case Operation::kPreemptiveExpand:
      return_value = DoPreemptiveExpand(decoded_buffer_.get(),
                                        static_cast<size_t>(decoded_length), speech_type,
                                        play_dtmf);
      break;
    case Operation::kRfc3389Cng:
    case Operation::kRfc3389CngNoPacket:
      return_value = DoRfc3389Cng(&packet_list, play_dtmf);
      break;
    case Operation::kCodecInternalCng:
      DoCodecInternalCng(decoded_buffer_.get(), static_cast<size_t>(decoded_length));
      break;
    case Operation::kDtmf:
      return_value = DoDtmf(dtmf_event, &play_dtmf);
      break;
    case Operation::kUndefined:
      RTC_LOG(LS_ERROR) << "Invalid operation kUndefined.";
      last_mode_ = Mode::kError;
      return kInvalidOperation;
  }
  // Recorded even when the stage failed, before the early return below.
  last_operation_ = operation;
  if (return_value < 0) return return_value;

  // Any mode other than RFC 3389 noise ends the noise period, so the next one starts from fresh
  // generator state.
  if (last_mode_ != Mode::kRfc3389Cng) comfort_noise_->Reset();

  // Copied now, before later steps can change last_decoded_packet_infos_.
  RtpPacketInfos packet_infos(last_decoded_packet_infos_);

  sync_buffer_->PushBack(*algorithm_buffer_);
  size_t num_output_samples_per_channel = output_size_samples_;
  const size_t channels = sync_buffer_->Channels();
  // Clamping only keeps the read within the frame's storage: with fewer samples per channel than
  // output_size_samples_, the check below mutes the frame and reports an underrun.
  if (num_output_samples_per_channel * channels > kMaxOutputSamples) {
    RTC_LOG(LS_WARNING) << "Output array is too short. " << kMaxOutputSamples << " < "
                        << output_size_samples_ << " * " << channels;
    num_output_samples_per_channel = kMaxOutputSamples / channels;
  }
  sync_buffer_->GetNextAudioInterleaved(num_output_samples_per_channel, audio_frame);
  audio_frame->sample_rate_hz_ = sample_rate_hz_;
  audio_frame->packet_infos_ = packet_infos;
  // Example: 20 future samples against a 40-sample overlap moves the read index back by 20, so
  // those samples are counted as future again.
  if (sync_buffer_->FutureLength() < expand_->OverlapLength()) {
    // The overlap must stay ahead as future samples.
    sync_buffer_->set_next_index(sync_buffer_->next_index() -
                                 (expand_->OverlapLength() - sync_buffer_->FutureLength()));
  }

  if (audio_frame->samples_per_channel_ != output_size_samples_) {
    RTC_LOG(LS_ERROR) << "audio_frame->samples_per_channel_ ("
                      << audio_frame->samples_per_channel_ << ") != output_size_samples_ ("
                      << output_size_samples_ << ")";
    audio_frame->Mute();
    return kSampleUnderrun;
  }

  // Mixes the tone over the output only when a DTMF event is due and DoDtmf did not already
  // generate it.
  if (play_dtmf) {
    return_value = DtmfOverdub(dtmf_event, sync_buffer_->Channels(), audio_frame->mutable_data());
  }

  // The background-noise estimate learns only from frames carrying received signal or noise, never
  // from concealment, merges or successful stretches.
  if (last_mode_ == Mode::kNormal || last_mode_ == Mode::kAccelerateFail ||
      last_mode_ == Mode::kPreemptiveExpandFail || last_mode_ == Mode::kRfc3389Cng ||
      last_mode_ == Mode::kCodecInternalCng) {
    background_noise_->Update(*sync_buffer_);
  }
  // Marks the end of the generated tone so a later DtmfOverdub starts writing after it.
  if (operation == Operation::kDtmf) sync_buffer_->set_dtmf_index(sync_buffer_->Size());

  // Concealment has no source timestamps, so playout time simply moves one frame on.
  if (last_mode_ == Mode::kExpand || last_mode_ == Mode::kCodecPlc) {
    playout_timestamp_ += static_cast<uint32_t>(output_size_samples_);
  } else {
    const uint32_t candidate =
        sync_buffer_->end_timestamp() - static_cast<uint32_t>(sync_buffer_->FutureLength());
    // The signed difference keeps the comparison correct across 32-bit wrap: playout time moves
    // only forward, to the oldest not-yet-played sample.
    if (static_cast<int32_t>(candidate - playout_timestamp_) > 0) playout_timestamp_ = candidate;
  }
  audio_frame->timestamp_ =
      first_packet_ ? 0
                    : timestamp_scaler_->ToExternal(playout_timestamp_) -
                          static_cast<uint32_t>(audio_frame->samples_per_channel_);

  // The noise stopwatch survives only through modes that generate noise or concealment; anything
  // else ends the period.
  if (!(last_mode_ == Mode::kExpand || last_mode_ == Mode::kRfc3389Cng ||
        last_mode_ == Mode::kCodecInternalCng || last_mode_ == Mode::kCodecPlc)) {
    generated_noise_stopwatch_.reset();
  }

  if (decode_return_value != kNoError) return decode_return_value;
  return return_value;
}

// Cleans the packet buffer, fills a status snapshot for the controller, takes its operation (or
// the override), then adjusts it to the audio available and pulls the needed packets via
// ExtractPackets. On return timestamp_ holds the timestamp the decoded audio should start at.
int NetEqImpl::GetDecision(Operation* operation, PacketList* packet_list, DtmfEvent* dtmf_event,
                           bool* play_dtmf, absl::optional<Operation> action_override) {
  *operation = Operation::kUndefined;
  *play_dtmf = false;
  uint32_t end_timestamp = sync_buffer_->end_timestamp();
  if (!new_codec_) {
    // Drops packets older than the sync buffer's end, within a horizon of twenty seconds' worth of
    // samples at the current rate (320000 at 16 kHz). Skipped while a new codec awaits its first
    // packet.
    packet_buffer_->DiscardOldPackets(end_timestamp, 20 * static_cast<uint32_t>(sample_rate_hz_));
  }
  const Packet* packet = packet_buffer_->PeekNextPacket();

  if (last_mode_ == Mode::kRfc3389Cng) {
    // Comfort-noise packets already due, or overtaken by the noise played,
    // are of no use.
    const uint32_t generated_noise = static_cast<uint32_t>(GeneratedNoiseSamples(false));
    // Stops at the first packet that is not comfort noise or lies beyond both the buffer end and
    // the noise already generated.
    while (packet && decoder_database_->IsComfortNoise(packet->payload_type) &&
           (end_timestamp >= packet->timestamp ||
            end_timestamp + generated_noise > packet->timestamp)) {
      packet_buffer_->DiscardNextPacket();
      if (!new_codec_) {
        packet_buffer_->DiscardOldPackets(end_timestamp, 5 * static_cast<uint32_t>(sample_rate_hz_));
        RTC_LOG(LS_INFO) << kDeveloperTag
                         << "last_mode_ is Mode::kRfc3389Cng packet_buffer_ is DiscardOldPackets";
      }
      packet = packet_buffer_->PeekNextPacket();
    }
  }

  // Samples already decoded but not yet played, not counting the overlap the expand needs to keep.
  const size_t samples_left = sync_buffer_->FutureLength() - expand_->OverlapLength();
  if (IsTimeStretchSuccess(last_mode_)) {
    // After a successful stretch the controller's memory of buffered samples is reduced by the
    // leftover audio plus this frame.
    controller_->AddSampleMemory(-static_cast<int32_t>(samples_left + output_size_samples_));
  }

  // The event lookup is shifted by the noise played, so a tone due during a noise period is found
  // at the right time.
  if (dtmf_buffer_->GetEvent(
          end_timestamp + static_cast<uint32_t>(GeneratedNoiseSamples(false)), dtmf_event)) {
    *play_dtmf = true;
  }

  NetEqController::NetEqStatus status;
  status.target_timestamp = end_timestamp;
  status.expand_mutefactor = expand_->MuteFactor(0);
  status.last_packet_samples = decoder_frame_length_;
  if (packet) {
    NetEqController::PacketInfo next;
    next.timestamp = packet->timestamp;
    next.is_dtx = packet->frame && packet->frame->IsDtxPacket();
    next.is_cng = decoder_database_->IsComfortNoise(packet->payload_type);
    status.next_packet = next;
  }
  status.last_mode = last_mode_;
  status.play_dtmf = *play_dtmf;
  // Unlike the lookups above, the status passes the full tick count to the controller.
  status.generated_noise_samples = GeneratedNoiseSamples(true);
  status.packet_buffer_info.dtx_or_cng =
      packet_buffer_->ContainsDtxOrCngPacket(decoder_database_.get());
  status.packet_buffer_info.num_samples = packet_buffer_->NumSamplesInBuffer(decoder_frame_length_);
  status.packet_buffer_info.span_samples = packet_buffer_->GetSpanSamples(
      decoder_frame_length_, static_cast<size_t>(sample_rate_hz_), false);
  status.packet_buffer_info.span_samples_wait_time = packet_buffer_->GetSpanSamples(
      decoder_frame_length_, static_cast<size_t>(sample_rate_hz_), true);
  status.packet_buffer_info.num_packets = packet_buffer_->NumPacketsInBuffer();
  status.sync_buffer_samples = sync_buffer_->FutureLength();
  *operation = controller_->GetDecision(status, &reset_decoder_);

  // Checked before the override, so an explicit override still wins over this downgrade.
  if (packet && packet->frame && packet->frame->IsDtxPacket() && IsStretchOrMerge(*operation)) {
    // A DTX frame carries no audio to merge or stretch.
    *operation = Operation::kNormal;
  }
  if (action_override) *operation = *action_override;

  // Returns before ExpandDecision and before timestamps move, so the controller's own decision
  // state is not told about this frame.
  if (samples_left >= output_size_samples_ && !IsStretchOrMerge(*operation)) {
    // Enough audio left from the last decode: play it.
    *operation = Operation::kNormal;
    return kNoError;
  }
  controller_->ExpandDecision(*operation);
  // Leaving codec concealment for any other operation closes the running expand event in the
  // statistics.
  if (last_mode_ == Mode::kCodecPlc && *operation != Operation::kExpand) {
    stats_->EndExpandEvent(sample_rate_hz_);
  }

  // Resynchronises the timeline to the first packet of a new codec, or to a due DTMF event when
  // none is waiting; the operation is forced to kNormal unless comfort noise applies. With neither
  // a packet nor a tone, -1 is returned.
  if (new_codec_ || *operation == Operation::kUndefined) {
    if (*play_dtmf && !packet) {
      timestamp_ = dtmf_event->timestamp;
    } else if (!packet) {
      RTC_LOG(LS_ERROR) << "Packet missing where it shouldn't.";
      return -1;
    } else {
      timestamp_ = packet->timestamp;
      if (*operation == Operation::kRfc3389CngNoPacket &&
          decoder_database_->IsComfortNoise(packet->payload_type)) {
        *operation = Operation::kRfc3389Cng;
      } else if (*operation != Operation::kRfc3389Cng) {
        *operation = Operation::kNormal;
      }
    }
    // Unsigned difference: the sync buffer's end jumps to timestamp_ even across wrap.
    sync_buffer_->IncreaseEndTimestamp(timestamp_ - end_timestamp);
    end_timestamp = timestamp_;
    new_codec_ = false;
    controller_->SoftReset();
    stats_->ResetTimestampsSinceLastReport();
  }

  size_t required_samples = output_size_samples_;
  // These thresholds scale with sample_rate_multiplier_: at multiplier 2 they are 160, 320 and 480
  // samples.
  const size_t samples_10_ms = static_cast<size_t>(80 * sample_rate_multiplier_);
  const size_t samples_20_ms = 2 * samples_10_ms;
  const size_t samples_30_ms = 3 * samples_10_ms;

  switch (*operation) {
    case Operation::kExpand:
      // Concealment continues from the buffer end; no packet is taken.
      timestamp_ = end_timestamp;
      return kNoError;
    case Operation::kRfc3389CngNoPacket:
    case Operation::kCodecInternalCng:
      return kNoError;
    case Operation::kDtmf: {
      timestamp_ = end_timestamp;
      const size_t noise = GeneratedNoiseSamples(true);
      // Only at the start of a tone after a noise period; a running tone keeps its timeline.
      if (noise > 0 && last_mode_ != Mode::kDtmf) {
        // The tone starts where the noise played so far ends.
        sync_buffer_->IncreaseEndTimestamp(static_cast<uint32_t>(noise));
        timestamp_ += static_cast<uint32_t>(noise);
      }
      return kNoError;
    }
    case Operation::kAccelerate:
    case Operation::kFastAccelerate:
      // Example at multiplier 1: 300 leftover samples reach the 240 threshold, so the accelerate
      // works on leftover audio alone and no packet is extracted.
      if (samples_left >= samples_30_ms) {
        controller_->set_sample_memory(static_cast<int32_t>(samples_left));
        controller_->set_prev_time_scale(true);
        return kNoError;
      } else if (samples_left >= samples_10_ms && decoder_frame_length_ >= samples_30_ms) {
        *operation = Operation::kNormal;
        return kNoError;
      } else if (samples_left < samples_20_ms && decoder_frame_length_ < samples_30_ms) {
        required_samples = 2 * output_size_samples_;
        *operation = Operation::kNormal;
      }
      break;
    case Operation::kPreemptiveExpand:
      if (samples_left >= samples_30_ms ||
          (samples_left >= samples_10_ms && decoder_frame_length_ >= samples_30_ms)) {
        controller_->set_sample_memory(static_cast<int32_t>(samples_left));
        controller_->set_prev_time_scale(true);
        return kNoError;
      }
      if (samples_left < samples_20_ms && decoder_frame_length_ < samples_30_ms) {
        required_samples = 2 * output_size_samples_;
      }
      break;
    case Operation::kMerge:
      // A merge needs at least as much new audio as the merge stage asks for, even beyond one
      // frame.
      required_samples = std::max(merge_->RequiredFutureSamples(), required_samples);
      break;
    default:
      break;
  }

  int extracted_samples = 0;
  if (packet) {
    // The end timestamp moves to the packet's timestamp, so a gap from lost packets is skipped on
    // the timeline.
    sync_buffer_->IncreaseEndTimestamp(packet->timestamp - end_timestamp);
    extracted_samples = ExtractPackets(required_samples, packet_list);
    if (extracted_samples < 0) return kPacketBufferCorruption;
  }

  if (*operation == Operation::kAccelerate || *operation == Operation::kFastAccelerate ||
      *operation == Operation::kPreemptiveExpand) {
    // The controller's memory records the leftover plus newly extracted audio that the stretch
    // will work on.
    controller_->set_sample_memory(static_cast<int32_t>(samples_left) + extracted_samples);
    controller_->set_prev_time_scale(true);
  }
  if ((*operation == Operation::kAccelerate || *operation == Operation::kFastAccelerate) &&
      samples_left + static_cast<size_t>(extracted_samples) < samples_30_ms) {
    // Too little audio to shorten.
    *operation = Operation::kNormal;
  }
  // After extraction this is the packet timestamp, since the end was just moved there.
  timestamp_ = sync_buffer_->end_timestamp();
  return kNoError;
}

// Moves the next packets into packet_list until required_samples are covered, accepting a
// following packet only if it is contiguous and of the same payload type. Returns the span from
// the first packet's timestamp to the end of the last, or -1 if the buffer is empty.
int NetEqImpl::ExtractPackets(size_t required_samples, PacketList* packet_list) {
  bool first_packet = true;
  const Packet* next_packet = packet_buffer_->PeekNextPacket();
  if (!next_packet) {
    RTC_LOG(LS_ERROR) << "Packet buffer unexpectedly empty.";
    return -1;
  }
  const uint32_t first_timestamp = next_packet->timestamp;
  size_t extracted_samples = 0;
  bool next_packet_available = false;

  do {
    // timestamp_ ends as the last extracted packet's timestamp and bounds the old-packet discard
    // below.
    timestamp_ = next_packet->timestamp;
    absl::optional<Packet> packet = packet_buffer_->GetNextPacket();
    next_packet = nullptr;
    if (!packet) {
      RTC_LOG(LS_ERROR) << "Should always be able to extract a packet here";
      return -1;
    }
    // A packet with no waiting-time stopwatch counts as having waited 0 ms; the value is capped to
    // fit an int.
    const uint64_t waiting_time_ms = packet->waiting_time ? packet->waiting_time->ElapsedMs() : 0;
    stats_->StoreWaitingTime(
        static_cast<int>(std::min<uint64_t>(waiting_time_ms, std::numeric_limits<int>::max())));

    // Only the first packet of the batch updates NACK's last-decoded position.
    if (first_packet) {
      first_packet = false;
      if (nack_enabled_) nack_->UpdateLastDecodedPacket(packet->sequence_number, packet->timestamp);
    }

    const bool has_cng_packet = decoder_database_->IsComfortNoise(packet->payload_type);
    size_t packet_duration = 0;
    if (packet->frame) {
      packet_duration = packet->frame->Duration();
      // Packets with a codec_level above zero are counted as secondary decoded samples.
      if (packet->priority.codec_level > 0) {
        stats_->SecondaryDecodedSamples(static_cast<int>(packet_duration));
      }
    } else if (!has_cng_packet) {
      RTC_LOG(LS_WARNING) << "Unknown payload type " << static_cast<int>(packet->payload_type);
    }
    // A packet with no frame or a zero duration is assumed to be one last decoded frame long.
    if (packet_duration == 0) packet_duration = decoder_frame_length_;
    // Example: first timestamp 1000, this packet at 1480 with 480-sample duration gives 960
    // extracted samples.
    extracted_samples = static_cast<uint32_t>(packet->timestamp - first_timestamp) + packet_duration;
    stats_->JitterBufferDelay(packet_duration, waiting_time_ms,
                              static_cast<uint64_t>(std::max(controller_->TargetLevelMs(), 0)),
                              static_cast<uint64_t>(
                                  std::max(controller_->UnlimitedTargetLevelMs(), 0)));

    const uint32_t packet_timestamp = packet->timestamp;
    const uint8_t payload_type = packet->payload_type;
    packet_list->push_back(std::move(*packet));

    next_packet = packet_buffer_->PeekNextPacket();
    // A comfort-noise packet always ends the batch, so at most one is taken and it stays last.
    next_packet_available =
        next_packet && next_packet->payload_type == payload_type &&
        next_packet->timestamp == packet_timestamp + static_cast<uint32_t>(packet_duration) &&
        !has_cng_packet;
  } while (extracted_samples < required_samples && next_packet_available);

  // Any packet still behind the last extracted one can no longer be played in order.
  if (extracted_samples > 0) packet_buffer_->DiscardAllOldPackets(timestamp_);
  // The span is capped at 2^30 so it always fits the int result.
  return static_cast<int>(std::min<size_t>(extracted_samples, 1u << 30));
}

// Picks the decoder from the front packet, reconfigures rate, channels and timestamps when it
// changes, then decodes via DecodeCng or DecodeLoop into decoded_buffer_. decoded_length counts
// interleaved samples; on a decode failure the operation becomes kExpand.
int NetEqImpl::Decode(PacketList* packet_list, Operation* operation, int* decoded_length,
                      AudioDecoder::SpeechType* speech_type) {
  *speech_type = AudioDecoder::kSpeech;
  // Used when the list is empty or starts with comfort noise, which never switches the active
  // decoder.
  AudioDecoder* decoder = decoder_database_->GetActiveDecoder();

  if (!packet_list->empty()) {
    const uint8_t payload_type = packet_list->front().payload_type;
    if (!decoder_database_->IsComfortNoise(payload_type)) {
      decoder = decoder_database_->GetDecoder(payload_type);
      if (!decoder) {
        RTC_LOG(LS_WARNING) << "Unknown payload type " << static_cast<int>(payload_type);
        packet_list->clear();
        return kDecoderNotFound;
      }
      bool decoder_changed = false;
      decoder_database_->SetActiveDecoder(payload_type, &decoder_changed);
      if (decoder_changed) {
        const DecoderDatabase::DecoderInfo* info = decoder_database_->GetDecoderInfo(payload_type);
        if (!info) {
          RTC_LOG(LS_WARNING) << "Unknown payload type " << static_cast<int>(payload_type);
          packet_list->clear();
          return kDecoderNotFound;
        }
        if (info->SampleRateHz() != sample_rate_hz_ ||
            decoder->Channels() != algorithm_buffer_->Channels()) {
          SetSampleRateAndChannels(info->SampleRateHz(), decoder->Channels());
        }
        // A decoder change restarts the timeline at timestamp_, the start GetDecision set for the
        // extracted packets.
        sync_buffer_->set_end_timestamp(timestamp_);
        playout_timestamp_ = timestamp_;
      }
    }
  }

  // reset_decoder_ is set by the controller through GetDecision and is consumed once here.
  if (reset_decoder_) {
    if (decoder) decoder->Reset();
    if (ComfortNoiseDecoder* cng_decoder = decoder_database_->GetActiveCngDecoder()) {
      cng_decoder->Reset();
    }
    reset_decoder_ = false;
  }

  *decoded_length = 0;
  // Runs only when a merge follows concealment; decoding below overwrites decoded_buffer_ from its
  // start.
  if (*operation == Operation::kMerge && decoder && decoder->HasDecodePlc()) {
    // Keeps the decoder's own state continuous; its output is overwritten.
    decoder->DecodePlc(1, decoded_buffer_.get());
  }

  int return_value = kNoError;
  if (*operation == Operation::kCodecInternalCng) {
    return_value = DecodeCng(decoder, decoded_length, speech_type);
  } else {
    return_value = DecodeLoop(packet_list, decoder, decoded_length, speech_type);
  }

  // The end timestamp still advances one frame, keeping the timeline moving while the expand fills
  // in. GetAudioInternal still produces output and returns this error at the end.
  if (*decoded_length < 0) {
    *decoded_length = 0;
    sync_buffer_->IncreaseEndTimestamp(static_cast<uint32_t>(decoder_frame_length_));
    const int error_code = decoder ? decoder->ErrorCode() : 0;
    if (error_code != 0) {
      RTC_LOG(LS_WARNING) << "Decoder returned error code: " << error_code;
      return_value = kDecoderErrorCode;
    } else {
      RTC_LOG(LS_WARNING) << "Decoder error (no error code)";
      return_value = kOtherDecoderError;
    }
    *operation = Operation::kExpand;
  }

  // Example: 960 interleaved stereo samples advance the end by 480; comfort noise leaves the
  // timeline unchanged.
  if (*speech_type != AudioDecoder::kComfortNoise) {
    sync_buffer_->IncreaseEndTimestamp(static_cast<uint32_t>(
        static_cast<size_t>(*decoded_length) / sync_buffer_->Channels()));
  }
  return return_value;
}

// Calls the decoder with no payload until at least one output frame of codec-internal noise
// exists, e.g. two calls of 80 samples for a 160-sample frame. No decoder, or a call yielding
// nothing, sets the length to -1.
int NetEqImpl::DecodeCng(AudioDecoder* decoder, int* decoded_length,
                         AudioDecoder::SpeechType* speech_type) {
  if (!decoder) {
    *decoded_length = -1;
    return kNoError;
  }
  while (static_cast<size_t>(*decoded_length) < output_size_samples_) {
    const size_t offset = static_cast<size_t>(*decoded_length);
    const size_t room = decoded_buffer_length_ - offset;
    const int length = decoder->Decode(nullptr, 0, sample_rate_hz_, room * sizeof(int16_t),
                                       decoded_buffer_.get() + offset, speech_type);
    if (length <= 0) {
      RTC_LOG(LS_WARNING) << "Failed to decode CNG";
      *decoded_length = -1;
      break;
    }
    *decoded_length += length;
    if (static_cast<size_t>(*decoded_length) > decoded_buffer_length_) {
      RTC_LOG(LS_WARNING) << "Decoded too much CNG.";
      return kDecodedTooMuch;
    }
  }
  // Counts all generated noise, which may exceed one frame.
  if (*decoded_length >= 0) stats_->GeneratedNoiseSamples(static_cast<size_t>(*decoded_length));
  return kNoError;
}

// Decodes packets front to back, each into the space after what is already decoded, and stops at
// the first comfort-noise packet, leaving it in the list for DoRfc3389Cng. Any failure drops the
// remaining packets and their infos.
int NetEqImpl::DecodeLoop(PacketList* packet_list, AudioDecoder* decoder, int* decoded_length,
                          AudioDecoder::SpeechType* speech_type) {
  while (!packet_list->empty() &&
         !decoder_database_->IsComfortNoise(packet_list->front().payload_type)) {
    Packet& packet = packet_list->front();
    // The decoder gets exactly the room left: a frame that needs more fails
    // instead of writing past the buffer.
    const size_t offset = std::min(static_cast<size_t>(*decoded_length), decoded_buffer_length_);
    absl::Span<int16_t> room(decoded_buffer_.get() + offset, decoded_buffer_length_ - offset);
    absl::optional<AudioDecoder::EncodedAudioFrame::DecodeResult> result;
    if (packet.frame) result = packet.frame->Decode(room);
    // The packet's info is kept before the result is checked; a failure then clears the whole
    // collection.
    if (packet.packet_info) last_decoded_packet_infos_.push_back(*packet.packet_info);
    packet_list->pop_front();
    if (!result) {
      RTC_LOG(LS_WARNING) << "Decode error";
      *decoded_length = -1;
      last_decoded_packet_infos_.clear();
      packet_list->clear();
      break;
    }
    *speech_type = result->speech_type;
    if (result->num_decoded_samples > 0) {
      *decoded_length += static_cast<int>(result->num_decoded_samples);
      const size_t channels = decoder ? std::max<size_t>(decoder->Channels(), 1) : 1;
      // Stored per channel: 960 stereo samples give a frame length of 480.
      decoder_frame_length_ = result->num_decoded_samples / channels;
    }
    if (static_cast<size_t>(*decoded_length) > decoded_buffer_length_) {
      RTC_LOG(LS_WARNING) << "Decoded too much.";
      packet_list->clear();
      return kDecodedTooMuch;
    }
  }
  return kNoError;
}

// Passes the mode from before this frame to Normal::Process, then records the new one. A frame
// with nothing decoded keeps the previous mode, apart from the codec-internal noise case.
void NetEqImpl::DoNormal(const int16_t* decoded_buffer, size_t decoded_length,
                         AudioDecoder::SpeechType speech_type, bool play_dtmf) {
  normal_->Process(decoded_buffer, decoded_length, NormalLastMode(last_mode_),
                   algorithm_buffer_.get());
  if (decoded_length != 0) last_mode_ = Mode::kNormal;
  if (speech_type == AudioDecoder::kComfortNoise ||
      (last_mode_ == Mode::kCodecInternalCng && decoded_length == 0)) {
    last_mode_ = Mode::kCodecInternalCng;
  }
  if (!play_dtmf) dtmf_tone_generator_->Reset();
  // Counted only when decoded audio actually went out.
  if (decoded_length > 0) stats_->DecodedOutputPlayed();
}

// Blends fresh decoded audio into the preceding concealment. The merge's length change per channel
// corrects the expanded-sample statistics, e.g. 320 decoded mono samples merged into 400 adds 80.
void NetEqImpl::DoMerge(int16_t* decoded_buffer, size_t decoded_length,
                        AudioDecoder::SpeechType speech_type, bool play_dtmf) {
  const size_t new_length = merge_->Process(decoded_buffer, decoded_length, algorithm_buffer_.get());
  const int expand_length_correction =
      static_cast<int>(new_length) -
      static_cast<int>(decoded_length / algorithm_buffer_->Channels());
  // Same noise-or-voice choice DoExpand makes, so the correction lands on the counter that was
  // charged.
  if (expand_->Muted() ||
      (last_decoded_type_ && *last_decoded_type_ == AudioDecoder::kComfortNoise)) {
    stats_->ExpandedNoiseSamplesCorrection(expand_length_correction);
  } else {
    stats_->ExpandedVoiceSamplesCorrection(expand_length_correction);
  }
  last_mode_ =
      speech_type == AudioDecoder::kComfortNoise ? Mode::kCodecInternalCng : Mode::kMerge;
  // The concealment has ended; the next expand starts from fresh state.
  expand_->Reset();
  if (!play_dtmf) dtmf_tone_generator_->Reset();
}

bool NetEqImpl::DoCodecPlc() {
  AudioDecoder* decoder = decoder_database_->GetActiveDecoder();
  if (!decoder) return false;
  // Future audio beyond the overlap; the request covers only what one frame still lacks, or 0.
  const size_t future = sync_buffer_->FutureLength() - expand_->OverlapLength();
  const size_t requested = future >= output_size_samples_ ? 0 : output_size_samples_ - future;
  concealment_audio_.Clear();
  decoder->GeneratePlc(requested, &concealment_audio_);
  // Codec concealment is declined: what it made is dropped and the regular
  // concealment runs, so the output does not depend on the decoder's own.
  concealment_audio_.Clear();
  return false;
}

// Runs the expand until, beyond the overlap, at least one frame of future audio sits in the sync
// buffer, pushing each piece straight into the sync buffer; algorithm_buffer_ ends empty.
int NetEqImpl::DoExpand(bool play_dtmf) {
  while (sync_buffer_->FutureLength() - expand_->OverlapLength() < output_size_samples_) {
    algorithm_buffer_->Clear();
    const int return_value = expand_->Process(algorithm_buffer_.get());
    const size_t length = algorithm_buffer_->Size();
    // True only on the first pass after another mode, since last_mode_ is set to kExpand right
    // after.
    const bool is_new_event = last_mode_ != Mode::kExpand;
    if (expand_->Muted() ||
        (last_decoded_type_ && *last_decoded_type_ == AudioDecoder::kComfortNoise)) {
      stats_->ExpandedNoiseSamples(length, is_new_event);
    } else {
      stats_->ExpandedVoiceSamples(length, is_new_event);
    }
    last_mode_ = Mode::kExpand;
    if (return_value < 0) return return_value;
    sync_buffer_->PushBack(*algorithm_buffer_);
    algorithm_buffer_->Clear();
  }
  if (!play_dtmf) dtmf_tone_generator_->Reset();
  // A stopwatch already running keeps counting, so a long concealment is measured from its start.
  if (!generated_noise_stopwatch_) generated_noise_stopwatch_ = tick_timer_->GetNewStopwatch();
  return 0;
}

// Tops up decoded audio to 240 × multiplier samples per channel, three times samples_10_ms, by
// moving it back and filling the front from the sync buffer's newest samples. Example: multiplier
// 2, 640 stereo samples (320 per channel) borrow 160 and become 960 samples.
size_t NetEqImpl::BorrowFromSyncBuffer(int16_t* decoded_buffer, size_t* decoded_length) {
  const size_t channels = algorithm_buffer_->Channels();
  const size_t required = static_cast<size_t>(240 * sample_rate_multiplier_);
  const size_t per_channel = *decoded_length / channels;
  if (per_channel >= required) return 0;
  const size_t borrowed = required - per_channel;
  std::memmove(decoded_buffer + borrowed * channels, decoded_buffer,
               sizeof(int16_t) * *decoded_length);
  sync_buffer_->ReadInterleavedFromEnd(borrowed, decoded_buffer);
  *decoded_length = required * channels;
  return borrowed;
}

// Shortens the decoded audio, topped up with borrowed sync-buffer samples when short, and maps the
// result to last_mode_. The borrowed span is then written back into the sync buffer so it is not
// played twice.
int NetEqImpl::DoAccelerate(int16_t* decoded_buffer, size_t decoded_length,
                            AudioDecoder::SpeechType speech_type, bool play_dtmf,
                            bool fast_accelerate) {
  const size_t borrowed = BorrowFromSyncBuffer(decoded_buffer, &decoded_length);
  size_t samples_removed = 0;
  const Accelerate::ReturnCodes result = accelerate_->Process(
      decoded_buffer, decoded_length, fast_accelerate, algorithm_buffer_.get(), &samples_removed);
  stats_->AcceleratedSamples(samples_removed);
  switch (result) {
    case Accelerate::kSuccess:
      last_mode_ = Mode::kAccelerateSuccess;
      break;
    case Accelerate::kSuccessLowEnergy:
      last_mode_ = Mode::kAccelerateLowEnergy;
      break;
    case Accelerate::kNoStretch:
      last_mode_ = Mode::kAccelerateFail;
      break;
    case Accelerate::kError:
      last_mode_ = Mode::kAccelerateFail;
      return kAccelerateError;
  }
  if (borrowed > 0) {
    const size_t length = algorithm_buffer_->Size();
    if (length < borrowed) {
      // Less came out than was borrowed: the rest of the borrowed span is
      // gone, padded at the front with zeros.
      sync_buffer_->ReplaceAtIndex(*algorithm_buffer_, sync_buffer_->Size() - borrowed);
      sync_buffer_->PushFrontZeros(borrowed - length);
      algorithm_buffer_->Clear();
    } else {
      // The first borrowed samples of the output overwrite the borrowed tail of the sync buffer;
      // the rest stays in algorithm_buffer_ and is appended by GetAudioInternal.
      sync_buffer_->ReplaceAtIndex(*algorithm_buffer_, borrowed, sync_buffer_->Size() - borrowed);
      algorithm_buffer_->PopFront(borrowed);
    }
  }
  // Comfort-noise input overrides the stretch mode.
  if (speech_type == AudioDecoder::kComfortNoise) last_mode_ = Mode::kCodecInternalCng;
  if (!play_dtmf) dtmf_tone_generator_->Reset();
  expand_->Reset();
  return kNoError;
}

// Lengthens decoded audio like DoAccelerate, but tells the stage how many borrowed samples were
// already played so it leaves them unchanged.
int NetEqImpl::DoPreemptiveExpand(int16_t* decoded_buffer, size_t decoded_length,
                                  AudioDecoder::SpeechType speech_type, bool play_dtmf) {
  const size_t future = sync_buffer_->FutureLength();
  const size_t borrowed = BorrowFromSyncBuffer(decoded_buffer, &decoded_length);
  // Borrowed samples beyond the future part were already played.
  const size_t old_borrowed = borrowed > future ? borrowed - future : 0;
  size_t samples_added = 0;
  const PreemptiveExpand::ReturnCodes result = preemptive_expand_->Process(
      decoded_buffer, decoded_length, old_borrowed, algorithm_buffer_.get(), &samples_added);
  stats_->PreemptiveExpandedSamples(samples_added);
  switch (result) {
    case PreemptiveExpand::kSuccess:
      last_mode_ = Mode::kPreemptiveExpandSuccess;
      break;
    case PreemptiveExpand::kSuccessLowEnergy:
      last_mode_ = Mode::kPreemptiveExpandLowEnergy;
      break;
    case PreemptiveExpand::kNoStretch:
      last_mode_ = Mode::kPreemptiveExpandFail;
      break;
    case PreemptiveExpand::kError:
      last_mode_ = Mode::kPreemptiveExpandFail;
      return kPreemptiveExpandError;
  }
  if (borrowed > 0) {
    // Same write-back as DoAccelerate's ordinary case: the borrowed part returns to the sync
    // buffer, the rest is appended later.
    sync_buffer_->ReplaceAtIndex(*algorithm_buffer_, borrowed, sync_buffer_->Size() - borrowed);
    algorithm_buffer_->PopFront(borrowed);
  }
  if (speech_type == AudioDecoder::kComfortNoise) last_mode_ = Mode::kCodecInternalCng;
  if (!play_dtmf) dtmf_tone_generator_->Reset();
  expand_->Reset();
  return kNoError;
}

// A SID packet in the list updates the noise parameters before one frame is generated; with
// kRfc3389CngNoPacket the list is empty and the last parameters are reused.
int NetEqImpl::DoRfc3389Cng(PacketList* packet_list, bool play_dtmf) {
  if (!packet_list->empty()) {
    const Packet& packet = packet_list->front();
    if (!decoder_database_->IsComfortNoise(packet.payload_type)) {
      RTC_LOG(LS_ERROR) << "Trying to decode non-CNG payload as CNG.";
      return kOtherError;
    }
    if (comfort_noise_->UpdateParameters(packet) == ComfortNoise::kInternalError) {
      algorithm_buffer_->Zeros(output_size_samples_);
      // Parameter failure leaves a frame of zeros and returns the negated internal error code.
      return -ComfortNoise::kInternalError;
    }
  }
  const int cn_return = comfort_noise_->Generate(output_size_samples_, algorithm_buffer_.get());
  // Mode and expand state are updated before the generator result is checked, so they change even
  // on error.
  expand_->Reset();
  last_mode_ = Mode::kRfc3389Cng;
  if (!play_dtmf) dtmf_tone_generator_->Reset();
  if (cn_return == ComfortNoise::kInternalError) {
    RTC_LOG(LS_WARNING) << "Comfort noise generator returned error code: " << cn_return;
    return kComfortNoiseErrorCode;
  }
  if (cn_return == ComfortNoise::kUnknownPayloadType) return kUnknownRtpPayloadType;
  return kNoError;
}

// Passes decoded codec-internal noise through Normal::Process like DoNormal, but always records
// the noise mode.
void NetEqImpl::DoCodecInternalCng(const int16_t* decoded_buffer, size_t decoded_length) {
  normal_->Process(decoded_buffer, decoded_length, NormalLastMode(last_mode_),
                   algorithm_buffer_.get());
  last_mode_ = Mode::kCodecInternalCng;
  expand_->Reset();
}

// Generates one frame of tone into algorithm_buffer_, initialising the generator on first use; on
// failure a frame of zeros is left and the negative code returned.
int NetEqImpl::DoDtmf(const DtmfEvent& dtmf_event, bool* play_dtmf) {
  int result = 0;
  if (!dtmf_tone_generator_->initialized()) {
    result = dtmf_tone_generator_->Init(sample_rate_hz_, dtmf_event.event_no, dtmf_event.volume);
  }
  if (result == 0) {
    result = dtmf_tone_generator_->Generate(output_size_samples_, algorithm_buffer_.get());
  }
  if (result < 0) {
    algorithm_buffer_->Zeros(output_size_samples_);
    return result;
  }
  // No decoded audio advances the end timestamp during a tone, so it moves by one frame here.
  sync_buffer_->IncreaseEndTimestamp(static_cast<uint32_t>(output_size_samples_));
  expand_->Reset();
  last_mode_ = Mode::kDtmf;
  // The tone is in the output already: no overdub.
  *play_dtmf = false;
  return kNoError;
}

// Writes the tone over the output frame, starting after any tone already in the sync buffer.
// Example: with 160-sample frames, dtmf_index 30 samples ahead of next_index overwrites the last
// 130 samples.
int NetEqImpl::DtmfOverdub(const DtmfEvent& dtmf_event, size_t num_channels, int16_t* output) {
  size_t out_index = 0;
  size_t overdub_length = output_size_samples_;
  if (sync_buffer_->dtmf_index() > sync_buffer_->next_index()) {
    out_index =
        std::min(sync_buffer_->dtmf_index() - sync_buffer_->next_index(), output_size_samples_);
    overdub_length = output_size_samples_ - out_index;
  }
  vrtc::AudioMultiVector dtmf_output(num_channels);
  int result = 0;
  if (!dtmf_tone_generator_->initialized()) {
    result = dtmf_tone_generator_->Init(sample_rate_hz_, dtmf_event.event_no, dtmf_event.volume);
  }
  if (result == 0) result = dtmf_tone_generator_->Generate(overdub_length, &dtmf_output);
  if (result < 0) return result;
  // Interleaved output: the write starts out_index frames in, i.e. out_index × num_channels
  // samples.
  dtmf_output.ReadInterleaved(overdub_length, &output[out_index * num_channels]);
  return kNoError;
}

}  // namespace ovelo
}  // namespace vrtc
