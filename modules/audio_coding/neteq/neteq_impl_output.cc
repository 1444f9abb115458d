// The 10 ms output cycle of the built-in jitter buffer: decision, packet
// extraction, decoding and the signal stage the decision chose.
#include <algorithm>
#include <cstring>
#include <utility>

#include "modules/audio_coding/neteq/neteq_impl.h"
#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "rtc_base/logging.h"
#include "rtc_base/trace_event.h"

namespace vrtc {
namespace {

// Upper bound on interleaved samples per output frame; the output step shrinks the per-channel
// count so that count times channels stays within it.
constexpr size_t kMaxOutputSamples = AudioFrame::kMaxDataSizeSamples;

// True only after an accelerate or preemptive expand that succeeded or hit low energy. The fail
// modes are left out, so GetDecision trims the controller's sample memory only after a stretch
// that actually changed the length.
bool IsTimeStretchMode(NetEqMode mode) {
  return mode == NetEqMode::kAccelerateSuccess || mode == NetEqMode::kAccelerateLowEnergy ||
         mode == NetEqMode::kPreemptiveExpandSuccess ||
         mode == NetEqMode::kPreemptiveExpandLowEnergy;
}

// Normal::Process takes the last mode as a plain number and reacts to three
// of them: they must be the same numbers as this library's modes.
static_assert(static_cast<int>(NetEqMode::kExpand) == Normal::kModeExpand, "expand mode differs");
static_assert(static_cast<int>(NetEqMode::kRfc3389Cng) == Normal::kModeRfc3389Cng,
              "comfort-noise mode differs");
static_assert(static_cast<int>(NetEqMode::kCodecPlc) == Normal::kModeCodecPlc,
              "codec concealment mode differs");
// Hands Normal the raw enum value; the three static_asserts above keep the values Normal reacts to
// in step with NetEqMode.
int NormalLastMode(NetEqMode mode) { return static_cast<int>(mode); }

// Operations that need newly decoded audio. GetDecision uses this set for two things: such
// operations skip the "enough audio left" shortcut, and they are replaced by kNormal for DTX
// packets. kNormal and kExpand are not in the set.
bool IsStretchOrMerge(NetEqOperation op) {
  return op == NetEqOperation::kMerge || op == NetEqOperation::kAccelerate ||
         op == NetEqOperation::kFastAccelerate || op == NetEqOperation::kPreemptiveExpand;
}

// What the post-decode detector tells the background noise: nothing while
// it is not running, else whether it hears speech.
BackgroundNoise::Speech VoiceDetectorVerdict(const PostDecodeVad& vad) {
  if (!vad.running()) return BackgroundNoise::Speech::kNoDetector;
  return vad.active_speech() ? BackgroundNoise::Speech::kDetected
                             : BackgroundNoise::Speech::kNotDetected;
}

}  // namespace

// Public entry point. It holds mutex_ for the whole cycle and rejects a null frame or a null muted
// pointer. It reduces every internal error code to kFail, so callers only ever see kOK or kFail.
int NetEqImpl::GetAudio(AudioFrame* audio_frame, bool* muted,
                        absl::optional<NetEqOperation> action_override) {
  TRACE_EVENT0("vrtc", "NetEqImpl::GetAudio");
  std::lock_guard<std::mutex> lock(mutex_);
  if (!audio_frame || !muted) return kFail;
  const int error = GetAudioInternal(audio_frame, muted, action_override);
  if (error != kNoError) return kFail;
  return kOK;
}

// One output cycle. GetDecision picks an operation and extracts packets. Decode fills
// decoded_buffer_, and one Do* stage writes into algorithm_buffer_. That buffer is appended to
// sync_buffer_, one block per channel is read out, and the frame is then labelled.
int NetEqImpl::GetAudioInternal(AudioFrame* audio_frame, bool* muted,
                                absl::optional<NetEqOperation> action_override) {
  PacketList packet_list;
  DtmfEvent dtmf_event;
  NetEqOperation operation = NetEqOperation::kNormal;
  bool play_dtmf = false;
  *muted = false;
  // Cleared every cycle so that the frame's packet_infos_ names only packets decoded in this
  // cycle; DecodeLoop refills both lists through UpdateLastDecodedPacketInfos.
  last_decoded_timestamps_.clear();
  last_decoded_packet_infos_.clear();
  // One tick per call, so the stopwatches read in GetDecision count output cycles.
  tick_timer_->Increment();
  stats_->IncreaseCounter(output_size_samples_, fs_hz_);
  const NetEqLifetimeStatistics lifetime = stats_->GetLifetimeStatistics();
  // The speech logger excludes silent concealment, so it tracks only concealment that was audible.
  expand_rate_logger_.UpdateSampleCounter(lifetime.concealed_samples, fs_hz_);
  speech_expand_rate_logger_.UpdateSampleCounter(
      lifetime.concealed_samples - lifetime.silent_concealed_samples, fs_hz_);

  // All three conditions must hold. A single packet in the buffer sends the next call back through
  // decision and decoding.
  if (enable_muted_state_ && expand_->Muted() && packet_buffer_->Empty()) {
    // Long silence: hand out muted frames without running expand.
    audio_frame->Reset();
    // The playout position still moves one block, so frame timestamps keep running while muted.
    playout_timestamp_ += static_cast<uint32_t>(output_size_samples_);
    audio_frame->sample_rate_hz_ = fs_hz_;
    audio_frame->samples_per_channel_ = output_size_samples_;
    // The frame timestamp is the start of the block: the external playout position minus the block
    // length, or 0 before the first packet. With an identity scaler, playout 9600 and 480 samples
    // give 9120.
    audio_frame->timestamp_ =
        first_packet_ ? 0
                      : timestamp_scaler_->ToExternal(playout_timestamp_) -
                            static_cast<uint32_t>(output_size_samples_);
    audio_frame->num_channels_ = sync_buffer_->Channels();
    // Counted as noise; false means this does not open a new concealment event.
    stats_->ExpandedNoiseSamples(output_size_samples_, false);
    *muted = true;
  } else {
    // A decision error sets kError and returns before any audio is written, so audio_frame is left
    // untouched.
    int return_value =
        GetDecision(&operation, &packet_list, &dtmf_event, &play_dtmf, action_override);
    if (return_value != kNoError) {
      last_mode_ = NetEqMode::kError;
      return return_value;
    }

    // First-output tracking for the refusal of late packets.
    if (operation == NetEqOperation::kNormal && !packet_list.empty()) {
      const Packet& first = packet_list.front();
      // Tracking is skipped when either the sequence number or the timestamp is zero.
      if (first.sequence_number != 0 && first.timestamp != 0) {
        if (!output_seen_) {
          RTC_LOG(LS_INFO) << "NetEq Out First Seq = " << first.sequence_number
                           << " Ts:" << first.timestamp << " "
                           << (first.waiting_time ? first.waiting_time->ElapsedMs() : 0);
          output_seen_ = true;
          max_output_sequence_number_ = first.sequence_number;
        } else if (IsNewerSequenceNumber(first.sequence_number, max_output_sequence_number_)) {
          max_output_sequence_number_ = first.sequence_number;
        }
      }
    }

    AudioDecoder::SpeechType speech_type = AudioDecoder::kSpeech;
    int decoded_length = 0;
    // Decode may switch operation to kExpand when decoding fails. Its error is held until the
    // frame has been produced, so a failed decode still yields concealed audio.
    const int decode_return_value =
        Decode(&packet_list, &operation, &decoded_length, &speech_type);

    // A SID frame is available when a CNG packet is still in the list after Decode; DecodeLoop
    // stops at the first comfort-noise payload and leaves it there.
    const bool sid_frame_available =
        operation == NetEqOperation::kRfc3389Cng && !packet_list.empty();
    vad_->Update(decoded_buffer_.get(), static_cast<size_t>(decoded_length), speech_type,
                 sid_frame_available, fs_hz_);
    if (sid_frame_available || speech_type == AudioDecoder::kComfortNoise) {
      // Only a cycle that consumed packets restarts the noise clock.
      if (sid_frame_available || !last_decoded_timestamps_.empty()) {
        // A new stopwatch starts at zero ticks, so the noise length that GetDecision derives is
        // counted from this cycle.
        generated_noise_stopwatch_ = tick_timer_->GetNewStopwatch();
      }
    }
    // Each stage writes from an empty buffer. DoExpand pushes its audio straight into sync_buffer_
    // and clears this buffer, so the PushBack below adds nothing for expand.
    algorithm_buffer_->Clear();

    switch (operation) {
      case NetEqOperation::kNormal:
        DoNormal(decoded_buffer_.get(), static_cast<size_t>(decoded_length), speech_type,
                 play_dtmf);
        break;
      case NetEqOperation::kMerge:
        DoMerge(decoded_buffer_.get(), static_cast<size_t>(decoded_length), speech_type,
                play_dtmf);
        break;
      // An expand failure returns before the PushBack, so none of this cycle's audio reaches the
      // output. last_mode_ is whatever DoExpand set.
      case NetEqOperation::kExpand: {
        const int result = DoExpand(play_dtmf);
        if (result < 0) {
          last_operation_ = operation;
          return kOtherError;
        }
        break;
      }
      case NetEqOperation::kAccelerate:
      case NetEqOperation::kFastAccelerate: {
        // kFastAccelerate runs as a plain accelerate unless fast accelerate is enabled.
        const bool fast =
            enable_fast_accelerate_ && operation == NetEqOperation::kFastAccelerate;
        // Stretch errors do not abort the cycle: the frame is still produced, and the error is
        // returned at the end.
        return_value = DoAccelerate(decoded_buffer_.get(), static_cast<size_t>(decoded_length),
                                    speech_type, play_dtmf, fast);
        break;
      }
      case NetEqOperation::kPreemptiveExpand:
        return_value = DoPreemptiveExpand(decoded_buffer_.get(),
                                          static_cast<size_t>(decoded_length), speech_type,
                                          play_dtmf);
        break;
      case NetEqOperation::kRfc3389Cng:
      case NetEqOperation::kRfc3389CngNoPacket: {
        bool hard_error = false;
        // Only a failed parameter update sets hard_error and aborts. Other comfort-noise errors
        // still output whatever was generated.
        return_value = DoRfc3389Cng(&packet_list, play_dtmf, &hard_error);
        if (hard_error) {
          last_operation_ = operation;
          return return_value;
        }
        break;
      }
      case NetEqOperation::kCodecInternalCng:
        DoCodecInternalCng(decoded_buffer_.get(), static_cast<size_t>(decoded_length));
        break;
      case NetEqOperation::kDtmf:
        // A tone generator failure aborts before output; DoDtmf has already zeroed one block in
        // algorithm_buffer_.
        return_value = DoDtmf(dtmf_event, &play_dtmf);
        if (return_value != kNoError) {
          last_operation_ = operation;
          return return_value;
        }
        break;
      // GetDecision turns kUndefined into kNormal or kRfc3389Cng whenever a packet is waiting. It
      // can still reach this point when there is no packet but a DTMF event is due.
      case NetEqOperation::kUndefined:
        RTC_LOG(LS_ERROR) << "Invalid operation kUndefined.";
        last_mode_ = NetEqMode::kError;
        return kInvalidOperation;
    }

    last_operation_ = operation;
    // Comfort-noise state survives only while RFC 3389 noise continues, so a later noise period
    // starts from fresh parameters.
    if (last_mode_ != NetEqMode::kRfc3389Cng) comfort_noise_->Reset();

    // Output.
    sync_buffer_->PushBack(*algorithm_buffer_);
    size_t num_output_samples_per_channel = output_size_samples_;
    const size_t channels = sync_buffer_->Channels();
    // When the cap applies, samples_per_channel_ ends up below output_size_samples_, and the check
    // after readout then returns kSampleUnderrun.
    if (num_output_samples_per_channel * channels > kMaxOutputSamples) {
      RTC_LOG(LS_WARNING) << "Output array is too short. " << kMaxOutputSamples << " < "
                          << output_size_samples_ << " * " << channels;
      num_output_samples_per_channel = kMaxOutputSamples / channels;
    }
    // Reads from next_index forward and interleaves channels into the frame.
    sync_buffer_->GetNextAudioInterleaved(num_output_samples_per_channel, audio_frame);
    audio_frame->sample_rate_hz_ = fs_hz_;
    audio_frame->packet_infos_ = RtpPacketInfos(last_decoded_packet_infos_);
    if (sync_buffer_->FutureLength() < expand_->OverlapLength()) {
      // The sync buffer must keep the overlap as future samples.
      sync_buffer_->set_next_index(sync_buffer_->Size() - expand_->OverlapLength());
    }

    // Any short read blanks the frame and reports an underrun rather than handing out a partial
    // block.
    if (audio_frame->samples_per_channel_ != output_size_samples_) {
      RTC_LOG(LS_ERROR) << "audio_frame->samples_per_channel_ ("
                        << audio_frame->samples_per_channel_ << ") != output_size_samples_ ("
                        << output_size_samples_ << ")";
      audio_frame->Reset();
      return kSampleUnderrun;
    }

    int dtmf_error = kNoError;
    if (play_dtmf) {
      // The tone is mixed into the frame after readout, on top of the audio that was played.
      dtmf_error = DtmfOverdub(dtmf_event, audio_frame->num_channels_,
                               audio_frame->mutable_data());
    }

    // Background noise learns only from decoded, failed-stretch (that is, unmodified) or
    // comfort-noise output. Expand, merge and successful stretches are left out, so concealed or
    // altered audio does not shape the noise estimate.
    if (last_mode_ == NetEqMode::kNormal || last_mode_ == NetEqMode::kAccelerateFail ||
        last_mode_ == NetEqMode::kPreemptiveExpandFail || last_mode_ == NetEqMode::kRfc3389Cng ||
        last_mode_ == NetEqMode::kCodecInternalCng) {
      background_noise_->Update(*sync_buffer_, VoiceDetectorVerdict(*vad_));
    }
    if (operation == NetEqOperation::kDtmf) {
      // Marks the end of generated tone in sync_buffer_; DtmfOverdub starts overdubbing after this
      // point.
      sync_buffer_->set_dtmf_index(sync_buffer_->Size());
    }

    // During concealment the position moves by exactly one block. Otherwise it is the sync buffer
    // end minus the unplayed future, and it only ever moves forward (the signed difference handles
    // wrap). For example, end 10000, future 320 and playout 9200 give candidate 9680, which is
    // taken; a candidate of 9000 would be ignored.
    if (last_mode_ == NetEqMode::kExpand || last_mode_ == NetEqMode::kCodecPlc) {
      playout_timestamp_ += static_cast<uint32_t>(output_size_samples_);
    } else {
      const uint32_t candidate = sync_buffer_->end_timestamp() -
                                 static_cast<uint32_t>(sync_buffer_->FutureLength());
      if (static_cast<int32_t>(candidate - playout_timestamp_) > 0) {
        playout_timestamp_ = candidate;
      }
    }
    // Uses the block length actually read, which equals output_size_samples_ after the underrun
    // check above.
    audio_frame->timestamp_ =
        first_packet_ ? 0
                      : timestamp_scaler_->ToExternal(playout_timestamp_) -
                            static_cast<uint32_t>(audio_frame->samples_per_channel_);

    // The noise stopwatch survives only through expand, CNG or codec PLC, so it measures one
    // continuous stretch of generated audio.
    if (!(last_mode_ == NetEqMode::kExpand || last_mode_ == NetEqMode::kRfc3389Cng ||
          last_mode_ == NetEqMode::kCodecInternalCng || last_mode_ == NetEqMode::kCodecPlc)) {
      generated_noise_stopwatch_.reset();
    }

    // Decode errors take precedence, then DTMF, then stage errors. On any of these returns the
    // frame holds audio, but its type, VAD and playout mode are not updated.
    if (decode_return_value != kNoError) return decode_return_value;
    if (play_dtmf && dtmf_error != kNoError) return dtmf_error;
    if (return_value != kNoError) return return_value;
  }

  // Frame type from how the audio was made.
  AudioFrame::SpeechType type = AudioFrame::kNormalSpeech;
  AudioFrame::VADActivity activity = AudioFrame::kVadActive;
  // Order matters. CNG comes first. A fully faded expand (mute factor 0) is reported as PLCCNG,
  // and any other expand as PLC. A running detector that hears no speech marks the remaining
  // output passive before the normal-mode check is reached.
  if (last_mode_ == NetEqMode::kRfc3389Cng || last_mode_ == NetEqMode::kCodecInternalCng) {
    type = AudioFrame::kCNG;
    activity = AudioFrame::kVadPassive;
  } else if (last_mode_ == NetEqMode::kExpand && expand_->MuteFactor(0) == 0) {
    type = AudioFrame::kPLCCNG;
    activity = AudioFrame::kVadPassive;
  } else if (last_mode_ == NetEqMode::kExpand) {
    type = AudioFrame::kPLC;
    // Concealment inherits the previous frame's activity, so a single loss does not flip VAD.
    activity = last_vad_activity_;
  } else if (vad_->running() && !vad_->active_speech()) {
    type = AudioFrame::kNormalSpeech;
    activity = AudioFrame::kVadPassive;
  } else if (last_mode_ == NetEqMode::kNormal || last_mode_ == NetEqMode::kAccelerateSuccess ||
             last_mode_ == NetEqMode::kAccelerateLowEnergy ||
             last_mode_ == NetEqMode::kAccelerateFail) {
    type = AudioFrame::kNormalSpeech;
    activity = AudioFrame::kVadActive;
  } else if (last_mode_ == NetEqMode::kCodecPlc) {
    type = AudioFrame::kCodecPLC;
    activity = last_vad_activity_;
  } else {
    // The remaining modes, such as merge, preemptive expand and DTMF, are reported as stretched or
    // generated.
    type = AudioFrame::kStretchedOrGenerated;
    activity = AudioFrame::kVadActive;
  }
  // A disabled detector overrides every branch above.
  if (!vad_->enabled()) activity = AudioFrame::kVadUnknown;
  audio_frame->speech_type_ = type;
  audio_frame->vad_activity_ = activity;
  audio_frame->playout_mode_ = static_cast<int32_t>(last_mode_);
  // Remembered so that following PLC frames can carry it forward.
  last_vad_activity_ = activity;
  last_output_sample_rate_hz_ = audio_frame->sample_rate_hz_;
  return kNoError;
}

// Chooses this cycle's operation and fills packet_list. It first prunes stale and overtaken
// packets and settles DTMF. It then asks the controller, applies the DTX veto and any override,
// short-circuits to kNormal when enough audio is left, and re-anchors timestamps on a codec
// change. Finally it sizes extraction per operation, and it leaves timestamp_ at the sync buffer
// end.
int NetEqImpl::GetDecision(NetEqOperation* operation, PacketList* packet_list,
                           DtmfEvent* dtmf_event, bool* play_dtmf,
                           absl::optional<NetEqOperation> action_override) {
  *play_dtmf = false;
  uint32_t end_timestamp = sync_buffer_->end_timestamp();
  if (!new_codec_) {
    // Old-packet pruning uses a horizon of five seconds of samples (240000 at 48 kHz). It is
    // skipped after a codec change because end_timestamp still belongs to the old stream.
    packet_buffer_->DiscardOldPackets(end_timestamp, 5 * static_cast<uint32_t>(fs_hz_),
                                      stats_.get());
  }
  const Packet* packet = packet_buffer_->PeekNextPacket();

  // Noise already played, in samples. For example, 3 elapsed ticks with 480-sample blocks and no
  // fast-forward give (3-1)*480 = 960.
  int64_t generated_noise_samples =
      generated_noise_stopwatch_
          ? static_cast<int64_t>(generated_noise_stopwatch_->ElapsedTicks() - 1) *
                    static_cast<int64_t>(output_size_samples_) +
                static_cast<int64_t>(controller_->noise_fast_forward())
          : 0;

  // Applies only while RFC 3389 noise is on. Each discard is followed by the same old-packet
  // pruning so that the next peek sees a current packet.
  if (controller_->cng_state() == DecisionLogic::kCngRfc3389On ||
      last_mode_ == NetEqMode::kRfc3389Cng) {
    // Comfort-noise packets that are already due or overtaken by the noise
    // played are of no use.
    while (packet && decoder_database_->IsComfortNoise(packet->payload_type) &&
           (packet->timestamp <= end_timestamp ||
            static_cast<int64_t>(packet->timestamp) <
                static_cast<int64_t>(end_timestamp) + generated_noise_samples)) {
      packet_buffer_->DiscardNextPacket(stats_.get());
      if (!new_codec_) {
        packet_buffer_->DiscardOldPackets(end_timestamp, 5 * static_cast<uint32_t>(fs_hz_),
                                          stats_.get());
      }
      packet = packet_buffer_->PeekNextPacket();
    }
  }

  // Decoded audio still unplayed, not counting the overlap that Expand keeps in reserve.
  const size_t samples_left = sync_buffer_->FutureLength() - expand_->OverlapLength();
  if (IsTimeStretchMode(last_mode_)) {
    // After a successful stretch, the controller's memory drops by what is leftover now plus the
    // block about to be played.
    controller_->set_sample_memory(controller_->sample_memory() -
                                   static_cast<int>(samples_left + output_size_samples_));
  }

  // The event is looked up at the end timestamp shifted by played noise, so DTMF timing follows
  // the real playout position through CNG.
  if (dtmf_buffer_->GetEvent(static_cast<uint32_t>(end_timestamp + generated_noise_samples),
                             dtmf_event)) {
    *play_dtmf = true;
  }

  // Unlike the value above, this one does not subtract a tick: 3 ticks at 480 samples give 1440
  // plus fast-forward.
  const size_t noise_for_decision =
      generated_noise_stopwatch_
          ? static_cast<size_t>(generated_noise_stopwatch_->ElapsedTicks() *
                                    output_size_samples_ +
                                controller_->noise_fast_forward())
          : 0;
  *operation = controller_->GetDecision(*sync_buffer_, *expand_, decoder_frame_length_, packet,
                                        last_mode_, last_operation_, *play_dtmf,
                                        noise_for_decision, &reset_decoder_);

  // The DTX veto comes before the override, so a forced operation still wins, as the
  // forced-operation benchmarks rely on.
  if (packet && packet->frame && packet->frame->IsDtxPacket() && IsStretchOrMerge(*operation)) {
    // DTX carries no audio to merge or stretch.
    *operation = NetEqOperation::kNormal;
  }
  if (action_override) *operation = *action_override;

  // Even a forced kExpand becomes kNormal while at least one block is left. At 48 kHz with
  // 480-sample blocks, 960 samples left means playing on without touching the packet buffer.
  if (samples_left >= output_size_samples_ && !IsStretchOrMerge(*operation)) {
    // Enough audio left from the last decode: play it.
    *operation = NetEqOperation::kNormal;
    controller_->ExpandDecision(*operation);
    return kNoError;
  }
  controller_->ExpandDecision(*operation);

  // A codec change or an undefined decision re-anchors the timeline at the next packet's timestamp
  // (or the DTMF event's), and resets the controller, level filter, delay manager and per-call
  // statistics. Without either a packet or an event, this is an error.
  if (new_codec_ || *operation == NetEqOperation::kUndefined) {
    if (packet) {
      timestamp_ = packet->timestamp;
      // A no-packet CNG decision becomes packet CNG when the packet carries comfort noise. Every
      // other decision except kRfc3389Cng becomes kNormal.
      if (*operation == NetEqOperation::kRfc3389CngNoPacket &&
          decoder_database_->IsComfortNoise(packet->payload_type)) {
        *operation = NetEqOperation::kRfc3389Cng;
      } else if (*operation != NetEqOperation::kRfc3389Cng) {
        *operation = NetEqOperation::kNormal;
      }
    } else if (*play_dtmf) {
      timestamp_ = dtmf_event->timestamp;
    } else {
      RTC_LOG(LS_ERROR) << "Packet missing where it shouldn't.";
      return kOtherError;
    }
    sync_buffer_->set_end_timestamp(timestamp_);
    end_timestamp = timestamp_;
    new_codec_ = false;
    controller_->SoftReset();
    buffer_level_filter_->Reset();
    delay_manager_->Reset();
    stats_->ResetMcu();
  }

  size_t required_samples = output_size_samples_;
  // fs_mult_ times 80 is 10 ms, so at 48 kHz these are 480, 960 and 1440 samples.
  const size_t samples_10_ms = static_cast<size_t>(80 * fs_mult_);
  const size_t samples_20_ms = 2 * samples_10_ms;
  const size_t samples_30_ms = 3 * samples_10_ms;

  switch (*operation) {
    // Expand uses no packet and stays at the current end.
    case NetEqOperation::kExpand:
      timestamp_ = end_timestamp;
      return kNoError;
    case NetEqOperation::kRfc3389CngNoPacket:
    case NetEqOperation::kCodecInternalCng:
      return kNoError;
    // Tone that follows generated noise starts where the noise ended: the end timestamp jumps
    // forward by the noise length, but only on entering DTMF.
    case NetEqOperation::kDtmf: {
      timestamp_ = end_timestamp;
      const int64_t noise =
          generated_noise_stopwatch_
              ? static_cast<int64_t>(generated_noise_stopwatch_->ElapsedTicks() *
                                         output_size_samples_ +
                                     controller_->noise_fast_forward())
              : 0;
      if (generated_noise_stopwatch_ && noise > 0 && last_mode_ != NetEqMode::kDtmf) {
        sync_buffer_->set_end_timestamp(sync_buffer_->end_timestamp() +
                                        static_cast<uint32_t>(noise));
        timestamp_ += static_cast<uint32_t>(noise);
      }
      return kNoError;
    }
    case NetEqOperation::kAccelerate:
    case NetEqOperation::kFastAccelerate:
      // At 48 kHz with 480-sample blocks: 1500 left means stretching the buffered audio without
      // extraction. 600 left with 60 ms frames means playing normally. 600 left with 20 ms frames
      // means playing normally but extracting two blocks. 1000 left with 20 ms frames keeps
      // accelerate and extracts one block.
      if (samples_left >= samples_30_ms) {
        controller_->set_sample_memory(static_cast<int>(samples_left));
        controller_->set_prev_time_scale(true);
        return kNoError;
      } else if (samples_left >= samples_10_ms && decoder_frame_length_ >= samples_30_ms) {
        *operation = NetEqOperation::kNormal;
        return kNoError;
      } else if (samples_left < samples_20_ms && decoder_frame_length_ < samples_30_ms) {
        required_samples = 2 * output_size_samples_;
        *operation = NetEqOperation::kNormal;
      }
      break;
    case NetEqOperation::kPreemptiveExpand:
      // As for accelerate, except the short case keeps preemptive expand and extracts two blocks.
      if (samples_left >= samples_30_ms ||
          (samples_left >= samples_10_ms && decoder_frame_length_ >= samples_30_ms)) {
        controller_->set_sample_memory(static_cast<int>(samples_left));
        controller_->set_prev_time_scale(true);
        return kNoError;
      }
      if (samples_left < samples_20_ms && decoder_frame_length_ < samples_30_ms) {
        required_samples = 2 * output_size_samples_;
      }
      break;
    case NetEqOperation::kMerge:
      // Merge extracts at least as much as the merger needs in future samples.
      required_samples = std::max(merge_->RequiredFutureSamples(), required_samples);
      break;
    default:
      break;
  }

  int extracted_samples = 0;
  if (packet) {
    // The sync buffer end jumps to the packet. With CNG off, the gap is counted as lost; for
    // example, end 9600 and packet 10560 give 960.
    sync_buffer_->set_end_timestamp(packet->timestamp);
    if (controller_->cng_state() == DecisionLogic::kCngOff) {
      stats_->AddLostTimestamps(static_cast<uint32_t>(packet->timestamp - end_timestamp));
    }
    if (*operation != NetEqOperation::kRfc3389Cng) {
      // Extracting anything but an RFC 3389 packet ends the comfort-noise state.
      controller_->set_cng_state(DecisionLogic::kCngOff);
    }
    extracted_samples = ExtractPackets(required_samples, packet_list);
    if (extracted_samples < 0) return kPacketBufferCorruption;
  }

  if (*operation == NetEqOperation::kAccelerate ||
      *operation == NetEqOperation::kFastAccelerate ||
      *operation == NetEqOperation::kPreemptiveExpand) {
    // Sample memory becomes leftover plus extracted audio, which is what the stretcher will work
    // on.
    controller_->set_sample_memory(static_cast<int>(samples_left) + extracted_samples);
    controller_->set_prev_time_scale(true);
  }
  if ((*operation == NetEqOperation::kAccelerate ||
       *operation == NetEqOperation::kFastAccelerate) &&
      samples_left + static_cast<size_t>(extracted_samples) < samples_30_ms) {
    // Too little audio to shorten.
    *operation = NetEqOperation::kNormal;
  }
  // This is the first extracted packet's timestamp, set above, or the unchanged end when no packet
  // was taken.
  timestamp_ = sync_buffer_->end_timestamp();
  return kNoError;
}

// Pulls packets while they continue the first one's payload type contiguously, until
// required_samples is covered. It returns the span from the first timestamp to the end of the last
// packet, capped at 2^30, or -1 when the buffer is empty or refuses a packet.
int NetEqImpl::ExtractPackets(size_t required_samples, PacketList* packet_list) {
  bool first_packet = true;
  uint8_t prev_payload_type = 0;
  uint32_t prev_timestamp = 0;
  uint16_t prev_sequence_number = 0;
  bool next_packet_available = false;

  const Packet* next_packet = packet_buffer_->PeekNextPacket();
  if (!next_packet) {
    RTC_LOG(LS_ERROR) << "Packet buffer unexpectedly empty.";
    return -1;
  }
  const uint32_t first_timestamp = next_packet->timestamp;
  size_t extracted_samples = 0;

  do {
    timestamp_ = next_packet->timestamp;
    absl::optional<Packet> packet = packet_buffer_->GetNextPacket();
    next_packet = nullptr;
    if (!packet) {
      RTC_LOG(LS_ERROR) << "Should always be able to extract a packet here";
      return -1;
    }
    const uint64_t waiting_time_ms = packet->waiting_time ? packet->waiting_time->ElapsedMs() : 0;
    // Waiting time is stored per extracted packet, including redundant or CNG ones.
    stats_->StoreWaitingTime(static_cast<int>(waiting_time_ms));

    if (first_packet) {
      first_packet = false;
      // Only the first packet of a cycle updates NACK.
      if (nack_enabled_) nack_->UpdateLastDecodedPacket(packet->sequence_number, packet->timestamp);
      prev_sequence_number = packet->sequence_number;
      prev_timestamp = packet->timestamp;
      prev_payload_type = packet->payload_type;
    }

    const bool has_cng_packet = decoder_database_->IsComfortNoise(packet->payload_type);
    size_t packet_duration = 0;
    if (packet->frame) {
      packet_duration = packet->frame->Duration();
      // Packets with codec_level above zero come from redundancy; their samples are also counted
      // as secondary.
      if (packet->priority.codec_level > 0) {
        stats_->AddSecondaryDecodedSamples(static_cast<uint32_t>(packet_duration));
      }
    } else if (!has_cng_packet) {
      RTC_LOG(LS_WARNING) << "Unknown payload type " << static_cast<int>(packet->payload_type);
    }
    // A zero duration (no frame, CNG, or a frame reporting 0) falls back to the last decoded frame
    // length.
    if (packet_duration == 0) packet_duration = decoder_frame_length_;

    // The span is measured from the first timestamp, not summed, so gaps count. Timestamps 0 and
    // 960 with 960-sample frames give 1920.
    extracted_samples = static_cast<uint32_t>(packet->timestamp - first_timestamp) +
                        packet_duration;
    NetEqLifetimeStatistics* lifetime = stats_->mutable_lifetime_stats();
    // Delay is weighted by samples, so the delay per emitted sample is the ratio of these two
    // counters.
    lifetime->jitter_buffer_delay_ms += waiting_time_ms * packet_duration;
    lifetime->jitter_buffer_emitted_count += packet_duration;

    packet_list->push_back(std::move(*packet));

    next_packet = packet_buffer_->PeekNextPacket();
    next_packet_available = false;
    // prev_payload_type is set only from the first packet, so every later packet must match it.
    // Sequence steps of 0 or 1 are accepted when the timestamp gap is at most one frame. For
    // example, seq 10 at ts 0 then seq 11 at ts 960 continues with 960-sample frames; ts 2880
    // would stop. A CNG packet ends extraction.
    if (next_packet && prev_payload_type == next_packet->payload_type && !has_cng_packet) {
      const uint16_t seq_no_diff =
          static_cast<uint16_t>(next_packet->sequence_number - prev_sequence_number);
      const size_t ts_diff = static_cast<uint32_t>(next_packet->timestamp - prev_timestamp);
      if ((seq_no_diff == 1 || seq_no_diff == 0) && ts_diff <= packet_duration) {
        next_packet_available = true;
      }
      prev_sequence_number = next_packet->sequence_number;
      prev_timestamp = next_packet->timestamp;
    }
  } while (extracted_samples < required_samples && next_packet_available);

  if (extracted_samples > 0) {
    // After extracting, everything older than the last extracted packet is dropped.
    packet_buffer_->DiscardAllOldPackets(timestamp_, stats_.get());
  }
  return static_cast<int>(std::min<size_t>(extracted_samples, 1u << 30));
}

void NetEqImpl::UpdateLastDecodedPacketInfos(const Packet& packet) {
  // Both lists grow together; the frame's packet_infos_ is built from the second one at output.
  last_decoded_timestamps_.push_back(packet.packet_info.rtp_timestamp());
  last_decoded_packet_infos_.push_back(packet.packet_info);
}

// Picks the decoder from the head packet, switching and reconfiguring when it changes. It resets
// decoders when flagged, then decodes CNG or packets. On failure it forces kExpand and skips one
// frame of timeline. It advances the sync buffer end by the decoded per-channel length unless the
// output is comfort noise.
int NetEqImpl::Decode(PacketList* packet_list, NetEqOperation* operation, int* decoded_length,
                      AudioDecoder::SpeechType* speech_type) {
  *speech_type = AudioDecoder::kSpeech;
  // Used when the list is empty or starts with a comfort-noise packet.
  AudioDecoder* decoder = decoder_database_->GetActiveDecoder();

  if (!packet_list->empty()) {
    const Packet& packet = packet_list->front();
    const uint8_t payload_type = packet.payload_type;
    if (!decoder_database_->IsComfortNoise(payload_type)) {
      decoder = decoder_database_->GetDecoder(payload_type);
      if (!decoder) {
        RTC_LOG(LS_WARNING) << "Unknown payload type " << static_cast<int>(payload_type);
        packet_list->clear();
        *decoded_length = 0;
        return kDecoderNotFound;
      }
      bool decoder_changed = false;
      decoder_database_->SetActiveDecoder(payload_type, &decoder_changed);
      // On a switch, the signal chain is rebuilt if the rate or channel count differs, which is
      // what the payload-type flip benchmark exercises. Both timelines restart at timestamp_ as
      // GetDecision left it.
      if (decoder_changed) {
        const DecoderDatabase::DecoderInfo* info = decoder_database_->GetDecoderInfo(payload_type);
        if (!info) {
          RTC_LOG(LS_WARNING) << "Unknown payload type " << static_cast<int>(payload_type);
          packet_list->clear();
          *decoded_length = 0;
          return kDecoderNotFound;
        }
        if (info->SampleRateHz() != fs_hz_ || decoder->Channels() != algorithm_buffer_->Channels()) {
          SetSampleRateAndChannels(info->SampleRateHz(), decoder->Channels());
        }
        sync_buffer_->set_end_timestamp(timestamp_);
        playout_timestamp_ = timestamp_;
      }
    }
  }

  // reset_decoder_ is raised by the controller's decision and consumed here once.
  if (reset_decoder_) {
    if (decoder) decoder->Reset();
    if (ComfortNoiseDecoder* cng_decoder = decoder_database_->GetActiveCngDecoder()) {
      cng_decoder->Reset();
    }
    reset_decoder_ = false;
  }

  *decoded_length = 0;
  if (*operation == NetEqOperation::kMerge && decoder && decoder->HasDecodePlc()) {
    decoder->DecodePlc(1, decoded_buffer_.get());
  }

  int return_value = kNoError;
  if (*operation == NetEqOperation::kCodecInternalCng) {
    return_value = DecodeCng(decoder, decoded_length, speech_type);
  } else {
    return_value = DecodeLoop(packet_list, *operation, decoder, decoded_length, speech_type);
  }

  // A negative length is how DecodeCng and DecodeLoop signal failure. The end timestamp skips one
  // frame and the cycle conceals instead.
  if (*decoded_length < 0) {
    *decoded_length = 0;
    sync_buffer_->set_end_timestamp(sync_buffer_->end_timestamp() +
                                    static_cast<uint32_t>(decoder_frame_length_));
    const int error_code = decoder ? decoder->ErrorCode() : 0;
    if (error_code != 0) {
      RTC_LOG(LS_WARNING) << "Decoder returned error code: " << error_code;
      return_value = kDecoderErrorCode;
    } else {
      RTC_LOG(LS_WARNING) << "Decoder error (no error code)";
      return_value = kOtherDecoderError;
    }
    *operation = NetEqOperation::kExpand;
  }

  // The end moves by per-channel samples; 1920 interleaved stereo values advance it by 960.
  if (*speech_type != AudioDecoder::kComfortNoise) {
    const size_t channels = std::max<size_t>(algorithm_buffer_->Channels(), 1);
    sync_buffer_->set_end_timestamp(sync_buffer_->end_timestamp() +
                                    static_cast<uint32_t>(static_cast<size_t>(*decoded_length) /
                                                          channels));
  }
  return return_value;
}

// Asks the decoder for payload-less CNG until one block is filled; the room is passed in bytes. A
// null decoder or an empty result yields -1, which Decode turns into expand.
int NetEqImpl::DecodeCng(AudioDecoder* decoder, int* decoded_length,
                         AudioDecoder::SpeechType* speech_type) {
  if (!decoder) {
    *decoded_length = -1;
    return kNoError;
  }
  while (static_cast<size_t>(*decoded_length) < output_size_samples_) {
    const size_t offset = static_cast<size_t>(*decoded_length);
    const size_t room = decoded_buffer_length_ - offset;
    const int length = decoder->Decode(nullptr, 0, fs_hz_, room * sizeof(int16_t),
                                       decoded_buffer_.get() + offset, speech_type);
    if (length <= 0) {
      RTC_LOG(LS_WARNING) << "Failed to decode CNG";
      *decoded_length = -1;
      return kNoError;
    }
    *decoded_length += length;
    // Reports too much only after the overrun has been counted in decoded_length.
    if (static_cast<size_t>(*decoded_length) > decoded_buffer_length_) {
      RTC_LOG(LS_WARNING) << "Decoded too much CNG.";
      return kDecodedTooMuch;
    }
  }
  return kNoError;
}

// Decodes queued packets in order into the remaining room, stopping at a comfort-noise packet or
// an empty list. Each pass consumes the front packet. A packet without a frame, or a failed
// decode, clears the list and yields -1.
int NetEqImpl::DecodeLoop(PacketList* packet_list, const NetEqOperation& /*operation*/,
                          AudioDecoder* decoder, int* decoded_length,
                          AudioDecoder::SpeechType* speech_type) {
  while (!packet_list->empty() &&
         !decoder_database_->IsComfortNoise(packet_list->front().payload_type)) {
    Packet& packet = packet_list->front();
    // Decoders get exactly the room that is left; a frame that needs more
    // fails instead of writing past the buffer.
    const size_t offset = std::min(static_cast<size_t>(*decoded_length), decoded_buffer_length_);
    absl::Span<int16_t> room(decoded_buffer_.get() + offset, decoded_buffer_length_ - offset);
    absl::optional<AudioDecoder::EncodedAudioFrame::DecodeResult> result;
    if (packet.frame) result = packet.frame->Decode(room);
    // Recorded before pop; the failure path below clears the infos again.
    UpdateLastDecodedPacketInfos(packet);
    packet_list->pop_front();
    if (!result) {
      RTC_LOG(LS_WARNING) << "Decode error";
      last_decoded_packet_infos_.clear();
      packet_list->clear();
      *decoded_length = -1;
      return kNoError;
    }
    *speech_type = result->speech_type;
    if (result->num_decoded_samples > 0) {
      *decoded_length += static_cast<int>(result->num_decoded_samples);
      const size_t channels = decoder ? std::max<size_t>(decoder->Channels(), 1) : 1;
      // decoder_frame_length_ is kept per channel; 1920 stereo values give 960. With no decoder,
      // one channel is assumed.
      decoder_frame_length_ = result->num_decoded_samples / channels;
    }
    // On overflow the length is clamped to the buffer and the remaining packets are dropped.
    if (static_cast<size_t>(*decoded_length) > decoded_buffer_length_) {
      RTC_LOG(LS_WARNING) << "Decoded too much.";
      packet_list->clear();
      *decoded_length = static_cast<int>(decoded_buffer_length_);
      return kDecodedTooMuch;
    }
  }
  return kNoError;
}

void NetEqImpl::ResetTones(bool play_dtmf) {
  // With no tone this cycle the generator is reset, so the next event starts a fresh tone.
  if (!play_dtmf) dtmf_tone_generator_->Reset();
}

// The mode becomes kNormal only when audio was decoded. A zero-length decode leaves last_mode_
// unchanged unless codec-internal CNG continues. Comfort-noise decoder output always sets that
// mode.
void NetEqImpl::DoNormal(const int16_t* decoded_buffer, size_t decoded_length,
                         AudioDecoder::SpeechType speech_type, bool play_dtmf) {
  normal_->Process(decoded_buffer, decoded_length, NormalLastMode(last_mode_),
                   algorithm_buffer_.get());
  if (decoded_length != 0) last_mode_ = NetEqMode::kNormal;
  if (speech_type == AudioDecoder::kComfortNoise ||
      (last_mode_ == NetEqMode::kCodecInternalCng && decoded_length == 0)) {
    last_mode_ = NetEqMode::kCodecInternalCng;
  }
  ResetTones(play_dtmf);
  if (decoded_length != 0) stats_->set_decoded_output_played(true);
}

void NetEqImpl::DoMerge(int16_t* decoded_buffer, size_t decoded_length,
                        AudioDecoder::SpeechType speech_type, bool play_dtmf) {
  // The merge length versus the decoded per-channel length corrects the expand counters. For
  // example, 1000 out against 1920 stereo values (960 per channel) adds 40.
  const size_t new_length = merge_->Process(decoded_buffer, decoded_length, algorithm_buffer_.get());
  const size_t channels = std::max<size_t>(algorithm_buffer_->Channels(), 1);
  const int expand_length_correction =
      static_cast<int>(new_length) - static_cast<int>(decoded_length / channels);
  if (expand_->MuteFactor(0) == 0) {
    stats_->ExpandedNoiseSamplesCorrection(expand_length_correction);
  } else {
    stats_->ExpandedVoiceSamplesCorrection(expand_length_correction);
  }
  last_mode_ = speech_type == AudioDecoder::kComfortNoise ? NetEqMode::kCodecInternalCng
                                                          : NetEqMode::kMerge;
  // The next loss starts a fresh concealment.
  expand_->Reset();
  ResetTones(play_dtmf);
}

// Tries the decoder's own concealment before Expand. It needs an active decoder and a current
// payload type, and asks only for what is missing to complete one block. For example, 200 samples
// left after the overlap and 480-sample blocks request 280; 480 or more request 0.
bool NetEqImpl::DoCodecPlc() {
  AudioDecoder* decoder = decoder_database_->GetActiveDecoder();
  if (!decoder || !current_rtp_payload_type_) return false;
  const size_t future = sync_buffer_->FutureLength() - expand_->OverlapLength();
  const size_t requested = future >= output_size_samples_ ? 0 : output_size_samples_ - future;
  concealment_audio_.Clear();
  decoder->GeneratePlc(requested, &concealment_audio_);
  if (concealment_audio_.empty()) return false;
  const size_t channels = std::max<size_t>(sync_buffer_->Channels(), 1);
  // Only whole multi-channel samples go into the sync buffer.
  const size_t usable = concealment_audio_.size() - concealment_audio_.size() % channels;
  sync_buffer_->PushBackInterleaved(concealment_audio_.data(), usable);
  // 961 values in stereo leave 960 usable values, so 480 samples are concealed.
  const size_t concealed = usable / channels;
  // All-zero concealment is counted as noise rather than voice.
  const bool all_zero = std::all_of(concealment_audio_.data(), concealment_audio_.data() + usable,
                                    [](int16_t s) { return s == 0; });
  const bool new_event = last_mode_ != NetEqMode::kCodecPlc;
  if (all_zero) {
    stats_->ExpandedNoiseSamples(concealed, new_event);
  } else {
    stats_->ExpandedVoiceSamples(concealed, new_event);
  }
  last_mode_ = NetEqMode::kCodecPlc;
  // Started only if not already running, so continuous concealment keeps one timeline.
  if (!generated_noise_stopwatch_) generated_noise_stopwatch_ = tick_timer_->GetNewStopwatch();
  return true;
}

// After codec concealment fails, Expand::Process runs until a block is available beyond the
// overlap. Each round is appended straight to sync_buffer_. Only the first round of a new event
// flags it new, because last_mode_ is set after counting. An error returns with earlier rounds
// already appended.
int NetEqImpl::DoExpand(bool play_dtmf) {
  if (DoCodecPlc()) return 0;
  while (sync_buffer_->FutureLength() - expand_->OverlapLength() < output_size_samples_) {
    algorithm_buffer_->Clear();
    const int return_value = expand_->Process(algorithm_buffer_.get());
    const size_t length = algorithm_buffer_->Size();
    const bool is_new_event = last_mode_ != NetEqMode::kExpand;
    if (expand_->MuteFactor(0) == 0) {
      stats_->ExpandedNoiseSamples(length, is_new_event);
    } else {
      stats_->ExpandedVoiceSamples(length, is_new_event);
    }
    last_mode_ = NetEqMode::kExpand;
    if (return_value < 0) return return_value;
    sync_buffer_->PushBack(*algorithm_buffer_);
    algorithm_buffer_->Clear();
  }
  ResetTones(play_dtmf);
  if (!generated_noise_stopwatch_) generated_noise_stopwatch_ = tick_timer_->GetNewStopwatch();
  return 0;
}

size_t NetEqImpl::BorrowFromSyncBuffer(int16_t* decoded_buffer, size_t* decoded_length) {
  const size_t channels = std::max<size_t>(algorithm_buffer_->Channels(), 1);
  // Stretching needs 30 ms per channel: 1440 samples at 48 kHz.
  const size_t required = static_cast<size_t>(240 * fs_mult_);
  const size_t per_channel = *decoded_length / channels;
  if (per_channel >= required) return 0;
  size_t borrowed = required - per_channel;
  // Never borrow more than the sync buffer holds.
  borrowed = std::min(borrowed, sync_buffer_->Size());
  // Shifts the decoded audio right to make space for the borrowed tail. For example, at 48 kHz
  // stereo with 960 per channel, 480 are borrowed, 1920 values move by 960, and the length becomes
  // 2880. memmove is used because source and target overlap.
  std::memmove(decoded_buffer + borrowed * channels, decoded_buffer,
               sizeof(int16_t) * *decoded_length);
  sync_buffer_->ReadInterleavedFromEnd(borrowed, decoded_buffer);
  *decoded_length = (per_channel + borrowed) * channels;
  return borrowed;
}

// Writes the start of the stretched output back over the borrowed tail of sync_buffer_, keeping
// the rest for output. For example, with 480 borrowed and 1200 stretched, 480 replace the tail and
// 720 remain. Output shorter than the borrow is written back and padded with zeros.
void NetEqImpl::ReturnBorrowed(size_t borrowed) {
  if (borrowed == 0) return;
  const size_t length = algorithm_buffer_->Size();
  if (length < borrowed) {
    sync_buffer_->ReplaceAtIndex(*algorithm_buffer_, sync_buffer_->Size() - borrowed);
    sync_buffer_->InsertZerosAtIndex(borrowed - length, sync_buffer_->Size() - borrowed + length);
    algorithm_buffer_->Clear();
  } else {
    sync_buffer_->ReplaceAtIndex(*algorithm_buffer_, borrowed, sync_buffer_->Size() - borrowed);
    algorithm_buffer_->PopFront(borrowed);
  }
}

int NetEqImpl::DoAccelerate(int16_t* decoded_buffer, size_t decoded_length,
                            AudioDecoder::SpeechType speech_type, bool play_dtmf,
                            bool fast_accelerate) {
  const size_t borrowed = BorrowFromSyncBuffer(decoded_buffer, &decoded_length);
  size_t samples_removed = 0;
  // samples_removed feeds the statistics whatever the result.
  const Accelerate::ReturnCodes result = accelerate_->Process(
      decoded_buffer, decoded_length, fast_accelerate, algorithm_buffer_.get(), &samples_removed);
  stats_->AcceleratedSamples(samples_removed);
  switch (result) {
    case Accelerate::kSuccess:
      last_mode_ = NetEqMode::kAccelerateSuccess;
      break;
    case Accelerate::kSuccessLowEnergy:
      last_mode_ = NetEqMode::kAccelerateLowEnergy;
      break;
    case Accelerate::kNoStretch:
      last_mode_ = NetEqMode::kAccelerateFail;
      break;
    case Accelerate::kError:
      last_mode_ = NetEqMode::kAccelerateFail;
      // An error returns at once, before the borrowed samples are written back.
      return kAccelerateError;
  }
  ReturnBorrowed(borrowed);
  // Comfort noise outranks the stretch result in last_mode_.
  if (speech_type == AudioDecoder::kComfortNoise) last_mode_ = NetEqMode::kCodecInternalCng;
  ResetTones(play_dtmf);
  expand_->Reset();
  return kNoError;
}

int NetEqImpl::DoPreemptiveExpand(int16_t* decoded_buffer, size_t decoded_length,
                                  AudioDecoder::SpeechType speech_type, bool play_dtmf) {
  const size_t channels = std::max<size_t>(algorithm_buffer_->Channels(), 1);
  const size_t required = static_cast<size_t>(240 * fs_mult_);
  size_t borrowed = 0;
  size_t old_borrowed = 0;
  // Borrowing happens only when the decoded audio is short. The part borrowed beyond the future
  // has already been played; for example, future 300 and 480 borrowed give 180 old samples, passed
  // to Process.
  if (decoded_length / channels < required) {
    const size_t future = sync_buffer_->FutureLength();
    borrowed = BorrowFromSyncBuffer(decoded_buffer, &decoded_length);
    // What is borrowed beyond the future part was played already.
    old_borrowed = borrowed > future ? borrowed - future : 0;
  }
  size_t samples_added = 0;
  const PreemptiveExpand::ReturnCodes result = preemptive_expand_->Process(
      decoded_buffer, decoded_length, old_borrowed, algorithm_buffer_.get(), &samples_added);
  stats_->PreemptiveExpandedSamples(samples_added);
  switch (result) {
    case PreemptiveExpand::kSuccess:
      last_mode_ = NetEqMode::kPreemptiveExpandSuccess;
      break;
    case PreemptiveExpand::kSuccessLowEnergy:
      last_mode_ = NetEqMode::kPreemptiveExpandLowEnergy;
      break;
    case PreemptiveExpand::kNoStretch:
      last_mode_ = NetEqMode::kPreemptiveExpandFail;
      break;
    case PreemptiveExpand::kError:
      last_mode_ = NetEqMode::kPreemptiveExpandFail;
      return kPreemptiveExpandError;
  }
  if (borrowed > 0) {
    // Unlike accelerate, no zero padding is applied; the first borrowed samples of the output
    // replace the borrowed tail.
    sync_buffer_->ReplaceAtIndex(*algorithm_buffer_, borrowed, sync_buffer_->Size() - borrowed);
    algorithm_buffer_->PopFront(borrowed);
  }
  if (speech_type == AudioDecoder::kComfortNoise) last_mode_ = NetEqMode::kCodecInternalCng;
  ResetTones(play_dtmf);
  expand_->Reset();
  return kNoError;
}

int NetEqImpl::DoRfc3389Cng(PacketList* packet_list, bool play_dtmf, bool* hard_error) {
  if (!packet_list->empty()) {
    const Packet& packet = packet_list->front();
    // A non-CNG head packet fails without generating noise. This is not a hard error, so the cycle
    // continues with an empty algorithm_buffer_.
    if (!decoder_database_->IsComfortNoise(packet.payload_type)) {
      RTC_LOG(LS_ERROR) << "Trying to decode non-CNG payload as CNG.";
      return kOtherError;
    }
    // A failed parameter update zeroes one block and flags a hard error, so GetAudioInternal
    // aborts.
    if (comfort_noise_->UpdateParameters(packet) == ComfortNoise::kInternalError) {
      algorithm_buffer_->Zeros(output_size_samples_);
      *hard_error = true;
      return kComfortNoiseErrorCode;
    }
  }
  // Noise is generated even without a new SID packet, from the parameters already held.
  const int cn_return = comfort_noise_->Generate(output_size_samples_, algorithm_buffer_.get());
  expand_->Reset();
  last_mode_ = NetEqMode::kRfc3389Cng;
  ResetTones(play_dtmf);
  if (cn_return == ComfortNoise::kInternalError) {
    RTC_LOG(LS_WARNING) << "Comfort noise generator returned error code: " << cn_return;
    return kComfortNoiseErrorCode;
  }
  if (cn_return == ComfortNoise::kUnknownPayloadType) return kUnknownRtpPayloadType;
  return kNoError;
}

// Passes decoder-generated comfort noise from DecodeCng through Normal, as in DoNormal, but always
// sets the codec-internal CNG mode.
void NetEqImpl::DoCodecInternalCng(const int16_t* decoded_buffer, size_t decoded_length) {
  normal_->Process(decoded_buffer, decoded_length, NormalLastMode(last_mode_),
                   algorithm_buffer_.get());
  last_mode_ = NetEqMode::kCodecInternalCng;
  expand_->Reset();
}

// The generator is initialised lazily on the first tone cycle. On failure one block is zeroed and
// the error aborts the cycle.
int NetEqImpl::DoDtmf(const DtmfEvent& dtmf_event, bool* play_dtmf) {
  int result = 0;
  if (!dtmf_tone_generator_->initialized()) {
    result = dtmf_tone_generator_->Init(fs_hz_, dtmf_event.event_no, dtmf_event.volume);
  }
  if (result == 0) {
    result = dtmf_tone_generator_->Generate(output_size_samples_, algorithm_buffer_.get());
  }
  if (result < 0) {
    algorithm_buffer_->Zeros(output_size_samples_);
    return result;
  }
  // Tone does not come from packets, so the end timestamp is moved forward by one block here.
  sync_buffer_->set_end_timestamp(sync_buffer_->end_timestamp() +
                                  static_cast<uint32_t>(output_size_samples_));
  expand_->Reset();
  last_mode_ = NetEqMode::kDtmf;
  *play_dtmf = false;
  return kNoError;
}

// Overdubbing starts where tone generated by DoDtmf ends within this block. For example,
// dtmf_index 1000, next_index 800 and 480-sample blocks give an offset of 200, so 280 samples are
// overwritten from interleaved position 200 times the channel count. An index at or beyond one
// block ahead leaves nothing to do.
int NetEqImpl::DtmfOverdub(const DtmfEvent& dtmf_event, size_t num_channels,
                           int16_t* output) {
  size_t out_index = 0;
  if (sync_buffer_->dtmf_index() > sync_buffer_->next_index()) {
    out_index = std::min(sync_buffer_->dtmf_index() - sync_buffer_->next_index(),
                         output_size_samples_);
  }
  const size_t overdub_length = output_size_samples_ - out_index;
  if (overdub_length == 0) return kNoError;
  AudioMultiVector dtmf_output(num_channels);
  int result = 0;
  if (!dtmf_tone_generator_->initialized()) {
    result = dtmf_tone_generator_->Init(fs_hz_, dtmf_event.event_no, dtmf_event.volume);
  }
  if (result == 0) result = dtmf_tone_generator_->Generate(overdub_length, &dtmf_output);
  if (result < 0) return result;
  // Tone samples overwrite the frame rather than being added to it.
  dtmf_output.ReadInterleaved(overdub_length, &output[out_index * num_channels]);
  return kNoError;
}

}  // namespace vrtc
