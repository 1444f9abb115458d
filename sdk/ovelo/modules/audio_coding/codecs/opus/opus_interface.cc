/*
 * Wraps libopus single-stream and multistream encoders and decoders in calloc-zeroed OpusEncInst
 * and OpusDecInst handles, each with exactly one libopus pointer set, and dispatches every
 * control, encode and decode call on which pointer is non-null. A handle must be created before
 * use and released with the matching Free. Encoding adds DTX suppression on top of libopus.
 * Decoding tags packets of at most 2 bytes as DTX and sizes concealment from earlier output. The
 * packet inspectors read the TOC and the first SILK byte to find FEC and voice activity without
 * decoding.
 */
#include "modules/audio_coding/codecs/opus/opus_interface.h"

#include <opus/opus.h>
#include <opus/opus_multistream.h>
#include <stdlib.h>

#include <algorithm>
#include <climits>

#include "absl/strings/match.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace ovelo {
namespace {

// libopus marks a DTX frame with a packet of at most this many bytes.
constexpr size_t kMaxDtxPacketBytes = 2;
// Multistream encoders and decoders are always created at this rate.
constexpr int kMultistreamSampleRateHz = 48000;
// 120 ms at 48 kHz: the longest an Opus packet can last.
constexpr size_t kMaxSamplesPerChannel48k = 5760;

constexpr char kAvoidNoisePumpingTrial[] = "VRTC-Audio-OpusAvoidNoisePumpingDuringDtx";
constexpr char kSetSignalVoiceWithDtxTrial[] = "VRTC-Audio-OpusSetSignalVoiceWithDtx";
constexpr char kPlcUsePrevDecodedSamplesTrial[] = "VRTC-Audio-OpusPlcUsePrevDecodedSamples";

bool TrialEnabled(const char* name) {
  return absl::StartsWith(FindFieldTrialValue(name), "Enabled");
}

// Uses the single-stream encoder when its pointer is set and the multistream one otherwise, so it
// needs a created instance. The opus.h request macros expand into the request id and a typed
// argument, which are forwarded unchanged.
template <typename... Args>
int EncoderCtl(OpusEncInst* inst, int request, Args... args) {
  if (inst->encoder != nullptr) return opus_encoder_ctl(inst->encoder, request, args...);
  return opus_multistream_encoder_ctl(inst->multistream_encoder, request, args...);
}

template <typename... Args>
int DecoderCtl(OpusDecInst* inst, int request, Args... args) {
  if (inst->decoder != nullptr) return opus_decoder_ctl(inst->decoder, request, args...);
  return opus_multistream_decoder_ctl(inst->multistream_decoder, request, args...);
}

opus_int32 ClampedLength(size_t bytes) {
  return static_cast<opus_int32>(std::min<size_t>(bytes, INT_MAX));
}

// frame_size is the most samples per channel libopus may write. decode_fec 1 asks for the previous
// frame's redundant copy carried in this packet, and a null packet asks for concealment.
int DecodeNative(OpusDecInst* inst, const uint8_t* encoded, size_t encoded_bytes,
                 int frame_size, int16_t* decoded, int decode_fec) {
  if (inst->decoder != nullptr) {
    return opus_decode(inst->decoder, encoded, ClampedLength(encoded_bytes), decoded, frame_size,
                       decode_fec);
  }
  return opus_multistream_decode(inst->multistream_decoder, encoded,
                                 ClampedLength(encoded_bytes), decoded, frame_size, decode_fec);
}

// Gives 120 ms of samples, with the rate truncated to whole kHz first: 48000 gives 5760, 16000
// gives 1920, and 44100 gives 5280.
int MaxSamplesPerChannel(int sample_rate_hz) {
  return sample_rate_hz / 1000 * 120;
}

// SILK frames per Opus frame of the packet; 0 when the frame length has no
// SILK layout.
int SilkFramesPerOpusFrame(const uint8_t* payload) {
  // Samples at 48 kHz divided by 48 give milliseconds. Frames of 2.5 and 5 ms truncate to 2 and 5
  // and are then raised to 10, so they count as one SILK frame.
  int frame_ms = opus_packet_get_samples_per_frame(payload, 48000) / 48;
  if (frame_ms < 10) frame_ms = 10;
  switch (frame_ms) {
    case 10:
    case 20:
      return 1;
    case 40:
      return 2;
    case 60:
      return 3;
    default:
      return 0;
  }
}

int LibopusApplication(int32_t application) {
  return application == 0 ? OPUS_APPLICATION_VOIP : OPUS_APPLICATION_AUDIO;
}

}  // namespace

// Returns 0 and sets *inst on success. On failure it returns -1, frees what it allocated and
// leaves *inst untouched. calloc leaves the DTX flag, the noise level and the multistream pointer
// at zero.
int16_t VrtcOpus_EncoderCreate(OpusEncInst** inst, size_t channels, int32_t application,
                               int sample_rate_hz) {
  if (inst == nullptr || (application != 0 && application != 1)) return -1;
  auto* state = static_cast<OpusEncInst*>(calloc(1, sizeof(OpusEncInst)));
  if (state == nullptr) return -1;
  int error = OPUS_OK;
  state->encoder = opus_encoder_create(sample_rate_hz, static_cast<int>(channels),
                                       LibopusApplication(application), &error);
  if (error != OPUS_OK || state->encoder == nullptr) {
    if (state->encoder != nullptr) opus_encoder_destroy(state->encoder);
    free(state);
    return -1;
  }
  state->channels = channels;
  state->sample_rate_hz = sample_rate_hz;
  state->avoid_noise_pumping_during_dtx = TrialEnabled(kAvoidNoisePumpingTrial);
  *inst = state;
  return 0;
}

// The noise-pumping flag stays zero from calloc here, so the extra DTX handling in VrtcOpus_Encode
// runs only for single-stream encoders.
int16_t VrtcOpus_MultistreamEncoderCreate(OpusEncInst** inst, size_t channels,
                                          int32_t application, size_t streams,
                                          size_t coupled_streams,
                                          const unsigned char* channel_mapping) {
  if (inst == nullptr || (application != 0 && application != 1)) return -1;
  auto* state = static_cast<OpusEncInst*>(calloc(1, sizeof(OpusEncInst)));
  if (state == nullptr) return -1;
  int error = OPUS_OK;
  state->multistream_encoder = opus_multistream_encoder_create(
      kMultistreamSampleRateHz, static_cast<int>(channels), static_cast<int>(streams),
      static_cast<int>(coupled_streams), channel_mapping, LibopusApplication(application),
      &error);
  if (error != OPUS_OK || state->multistream_encoder == nullptr) {
    if (state->multistream_encoder != nullptr)
      opus_multistream_encoder_destroy(state->multistream_encoder);
    free(state);
    return -1;
  }
  state->channels = channels;
  state->sample_rate_hz = kMultistreamSampleRateHz;
  *inst = state;
  return 0;
}

int16_t VrtcOpus_EncoderFree(OpusEncInst* inst) {
  if (inst == nullptr) return -1;
  if (inst->encoder != nullptr) opus_encoder_destroy(inst->encoder);
  if (inst->multistream_encoder != nullptr)
    opus_multistream_encoder_destroy(inst->multistream_encoder);
  free(inst);
  return 0;
}

// samples counts per channel and may be at most 120 ms at 48 kHz, whatever the rate. Returns the
// packet length, 0 when a DTX packet is withheld, or -1 on a libopus error or an empty result.
int VrtcOpus_Encode(OpusEncInst* inst, const int16_t* audio_in, size_t samples,
                    size_t length_encoded_buffer, uint8_t* encoded) {
  if (samples > kMaxSamplesPerChannel48k) return -1;
  const opus_int32 room = ClampedLength(length_encoded_buffer);
  const int frames = static_cast<int>(samples);
  const int res =
      inst->encoder != nullptr
          ? opus_encode(inst->encoder, audio_in, frames, encoded, room)
          : opus_multistream_encode(inst->multistream_encoder, audio_in, frames, encoded, room);
  if (res <= 0) return -1;

  if (static_cast<size_t>(res) <= kMaxDtxPacketBytes) {
    // Only the first packet of a DTX run is sent: it tells the receiver to
    // play comfort noise, and the following ones carry nothing new.
    if (inst->in_dtx_mode) return 0;
    // Marks the run, so later tiny packets return 0 until a full packet clears the flag.
    inst->in_dtx_mode = 1;
    return res;
  }

  if (inst->avoid_noise_pumping_during_dtx) {
    opus_int32 dtx = 0;
    EncoderCtl(inst, OPUS_GET_DTX(&dtx));
    // The extra handling needs at least one whole 20 ms block. At 48 kHz a block is 960 samples,
    // so a 480-sample frame gives 0 and skips the handling, while 1920 samples give 2.
    const size_t samples_per_20ms = static_cast<size_t>(inst->sample_rate_hz / 1000 * 20);
    const size_t frames_20ms = samples_per_20ms > 0 ? samples / samples_per_20ms : 0;
    if (dtx == 1 && frames_20ms > 0 &&
        VrtcOpus_PacketHasVoiceActivity(encoded, static_cast<size_t>(res)) == 0) {
      // Quiet frames without voice that libopus still codes in full make
      // the background noise pump in and out of DTX: keep them in DTX while
      // they are not clearly louder than the noise seen so far.
      float energy = 0.0f;
      for (size_t i = 0; i < samples; ++i)
        energy += static_cast<float>(audio_in[i]) * static_cast<float>(audio_in[i]);
      // Energy per 20 ms block, so packets of different lengths compare against the same tracked
      // level.
      energy /= static_cast<float>(frames_20ms);
      opus_int32 in_dtx = 0;
      if (EncoderCtl(inst, OPUS_GET_IN_DTX(&in_dtx)) == OPUS_OK && in_dtx == 1 &&
          energy >= 0.5f * inst->smooth_energy_non_active_frames) {
        // The TOC byte alone, frame-count code 0.
        encoded[0] &= 0xFC;
        inst->in_dtx_mode = 1;
        return 1;
      }
      // A new low below half the tracked level replaces it at once; any other energy moves it a
      // quarter of the way. For a tracked level of 100, energy 40 gives 40 and energy 200 gives
      // 125.
      if (energy < 0.5f * inst->smooth_energy_non_active_frames) {
        inst->smooth_energy_non_active_frames = energy;
      } else {
        inst->smooth_energy_non_active_frames +=
            (energy - inst->smooth_energy_non_active_frames) * 0.25f;
      }
    }
  }
  // Any full packet ends a DTX run, so the next packet of at most 2 bytes is sent again.
  inst->in_dtx_mode = 0;
  return res;
}

// This and each setter below return the libopus result as int16: 0 (OPUS_OK) on success, a
// negative libopus error on failure, or -1 for a null handle.
int16_t VrtcOpus_SetBitRate(OpusEncInst* inst, int32_t rate) {
  if (inst == nullptr) return -1;
  return static_cast<int16_t>(EncoderCtl(inst, OPUS_SET_BITRATE(rate)));
}

int16_t VrtcOpus_SetPacketLossRate(OpusEncInst* inst, int32_t loss_rate) {
  if (inst == nullptr) return -1;
  return static_cast<int16_t>(EncoderCtl(inst, OPUS_SET_PACKET_LOSS_PERC(loss_rate)));
}

// Examples: 16000 gives wideband, 24000 super-wideband, and 44100 full band.
int16_t VrtcOpus_SetMaxPlaybackRate(OpusEncInst* inst, int32_t frequency_hz) {
  if (inst == nullptr) return -1;
  opus_int32 bandwidth;
  if (frequency_hz <= 8000) {
    bandwidth = OPUS_BANDWIDTH_NARROWBAND;
  } else if (frequency_hz <= 12000) {
    bandwidth = OPUS_BANDWIDTH_MEDIUMBAND;
  } else if (frequency_hz <= 16000) {
    bandwidth = OPUS_BANDWIDTH_WIDEBAND;
  } else if (frequency_hz <= 24000) {
    bandwidth = OPUS_BANDWIDTH_SUPERWIDEBAND;
  } else {
    bandwidth = OPUS_BANDWIDTH_FULLBAND;
  }
  return static_cast<int16_t>(EncoderCtl(inst, OPUS_SET_MAX_BANDWIDTH(bandwidth)));
}

int16_t VrtcOpus_EnableFec(OpusEncInst* inst) {
  if (inst == nullptr) return -1;
  return static_cast<int16_t>(EncoderCtl(inst, OPUS_SET_INBAND_FEC(1)));
}

int16_t VrtcOpus_DisableFec(OpusEncInst* inst) {
  if (inst == nullptr) return -1;
  return static_cast<int16_t>(EncoderCtl(inst, OPUS_SET_INBAND_FEC(0)));
}

int16_t VrtcOpus_EnableDtx(OpusEncInst* inst) {
  if (inst == nullptr) return -1;
  // With the trial on, the signal hint is set to voice first. If that fails, its error is returned
  // and DTX is left unchanged.
  if (TrialEnabled(kSetSignalVoiceWithDtxTrial)) {
    const int ret = EncoderCtl(inst, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    if (ret != OPUS_OK) return static_cast<int16_t>(ret);
  }
  return static_cast<int16_t>(EncoderCtl(inst, OPUS_SET_DTX(1)));
}

int16_t VrtcOpus_DisableDtx(OpusEncInst* inst) {
  if (inst == nullptr) return -1;
  if (TrialEnabled(kSetSignalVoiceWithDtxTrial)) {
    const int ret = EncoderCtl(inst, OPUS_SET_SIGNAL(OPUS_AUTO));
    if (ret != OPUS_OK) return static_cast<int16_t>(ret);
  }
  return static_cast<int16_t>(EncoderCtl(inst, OPUS_SET_DTX(0)));
}

int16_t VrtcOpus_EnableCbr(OpusEncInst* inst) {
  if (inst == nullptr) return -1;
  return static_cast<int16_t>(EncoderCtl(inst, OPUS_SET_VBR(0)));
}

int16_t VrtcOpus_DisableCbr(OpusEncInst* inst) {
  if (inst == nullptr) return -1;
  return static_cast<int16_t>(EncoderCtl(inst, OPUS_SET_VBR(1)));
}

int16_t VrtcOpus_SetComplexity(OpusEncInst* inst, int32_t complexity) {
  if (inst == nullptr) return -1;
  return static_cast<int16_t>(EncoderCtl(inst, OPUS_SET_COMPLEXITY(complexity)));
}

int32_t VrtcOpus_GetBandwidth(OpusEncInst* inst) {
  if (inst == nullptr) return -1;
  opus_int32 bandwidth = 0;
  if (EncoderCtl(inst, OPUS_GET_BANDWIDTH(&bandwidth)) != OPUS_OK) return -1;
  return bandwidth;
}

int16_t VrtcOpus_SetBandwidth(OpusEncInst* inst, int32_t bandwidth) {
  if (inst == nullptr) return -1;
  return static_cast<int16_t>(EncoderCtl(inst, OPUS_SET_BANDWIDTH(bandwidth)));
}

int16_t VrtcOpus_SetForceChannels(OpusEncInst* inst, size_t num_channels) {
  if (inst == nullptr) return -1;
  // 0 lets libopus choose, 1 and 2 force mono or stereo, and any larger count returns -1 without
  // calling libopus.
  if (num_channels == 0) {
    return static_cast<int16_t>(EncoderCtl(inst, OPUS_SET_FORCE_CHANNELS(OPUS_AUTO)));
  }
  if (num_channels <= 2) {
    return static_cast<int16_t>(
        EncoderCtl(inst, OPUS_SET_FORCE_CHANNELS(static_cast<opus_int32>(num_channels))));
  }
  return -1;
}

int16_t VrtcOpus_DecoderCreate(OpusDecInst** inst, size_t channels, int sample_rate_hz) {
  if (inst == nullptr) return -1;
  auto* state = static_cast<OpusDecInst*>(calloc(1, sizeof(OpusDecInst)));
  if (state == nullptr) return -1;
  int error = OPUS_OK;
  state->decoder = opus_decoder_create(sample_rate_hz, static_cast<int>(channels), &error);
  if (error != OPUS_OK || state->decoder == nullptr) {
    if (state->decoder != nullptr) opus_decoder_destroy(state->decoder);
    free(state);
    return -1;
  }
  state->channels = channels;
  state->sample_rate_hz = sample_rate_hz;
  // With the PLC trial on, the first concealment lasts 20 ms (960 samples at 48 kHz, 320 at 16
  // kHz) until a decode records a real length.
  state->plc_use_prev_decoded_samples = TrialEnabled(kPlcUsePrevDecodedSamplesTrial);
  if (state->plc_use_prev_decoded_samples) state->prev_decoded_samples = sample_rate_hz / 1000 * 20;
  state->in_dtx_mode = 0;
  *inst = state;
  return 0;
}

int16_t VrtcOpus_MultistreamDecoderCreate(OpusDecInst** inst, size_t channels, size_t streams,
                                          size_t coupled_streams,
                                          const unsigned char* channel_mapping) {
  if (inst == nullptr) return -1;
  auto* state = static_cast<OpusDecInst*>(calloc(1, sizeof(OpusDecInst)));
  if (state == nullptr) return -1;
  int error = OPUS_OK;
  state->multistream_decoder = opus_multistream_decoder_create(
      kMultistreamSampleRateHz, static_cast<int>(channels), static_cast<int>(streams),
      static_cast<int>(coupled_streams), channel_mapping, &error);
  if (error != OPUS_OK || state->multistream_decoder == nullptr) {
    if (state->multistream_decoder != nullptr)
      opus_multistream_decoder_destroy(state->multistream_decoder);
    free(state);
    return -1;
  }
  state->channels = channels;
  state->sample_rate_hz = kMultistreamSampleRateHz;
  state->plc_use_prev_decoded_samples = TrialEnabled(kPlcUsePrevDecodedSamplesTrial);
  if (state->plc_use_prev_decoded_samples) state->prev_decoded_samples = 960;
  state->in_dtx_mode = 0;
  *inst = state;
  return 0;
}

int16_t VrtcOpus_DecoderFree(OpusDecInst* inst) {
  if (inst == nullptr) return -1;
  if (inst->decoder != nullptr) opus_decoder_destroy(inst->decoder);
  if (inst->multistream_decoder != nullptr)
    opus_multistream_decoder_destroy(inst->multistream_decoder);
  free(inst);
  return 0;
}

int VrtcOpus_DecoderInit(OpusDecInst* inst) {
  const int ret = DecoderCtl(inst, OPUS_RESET_STATE);
  inst->in_dtx_mode = 0;
  return ret;
}

// An empty packet asks for concealment of PlcDuration samples, tagged 2 while the last packet was
// DTX and 0 otherwise. A real packet gets room for 120 ms and is tagged 2 when it is at most 2
// bytes. Returns samples per channel or -1.
int VrtcOpus_Decode(OpusDecInst* inst, const uint8_t* encoded, size_t encoded_bytes,
                    int16_t* decoded, int16_t* audio_type) {
  int decoded_samples;
  if (encoded_bytes == 0) {
    *audio_type = inst->in_dtx_mode ? 2 : 0;
    decoded_samples = DecodeNative(inst, nullptr, 0, VrtcOpus_PlcDuration(inst), decoded, 0);
    if (decoded_samples <= 0) return -1;
  } else {
    decoded_samples = DecodeNative(inst, encoded, encoded_bytes,
                                   MaxSamplesPerChannel(inst->sample_rate_hz), decoded, 0);
    if (decoded_samples <= 0) return -1;
    inst->in_dtx_mode = encoded_bytes <= kMaxDtxPacketBytes ? 1 : 0;
    *audio_type = encoded_bytes <= kMaxDtxPacketBytes ? 2 : 0;
  }
  // After a 40 ms packet at 48 kHz this stores 1920, so the next concealment also asks for 1920
  // samples.
  if (inst->plc_use_prev_decoded_samples) inst->prev_decoded_samples = decoded_samples;
  return decoded_samples;
}

// Returns 0 without decoding when the packet has no FEC. Otherwise it decodes one frame of this
// packet's length, for example 960 samples for a 20 ms frame at 48 kHz.
int VrtcOpus_DecodeFec(OpusDecInst* inst, const uint8_t* encoded, size_t encoded_bytes,
                       int16_t* decoded, int16_t* audio_type) {
  if (VrtcOpus_PacketHasFec(encoded, encoded_bytes) != 1) return 0;
  const int fec_samples = opus_packet_get_samples_per_frame(encoded, inst->sample_rate_hz);
  const int decoded_samples = DecodeNative(inst, encoded, encoded_bytes, fec_samples, decoded, 1);
  if (decoded_samples <= 0) return -1;
  inst->in_dtx_mode = encoded_bytes <= kMaxDtxPacketBytes ? 1 : 0;
  *audio_type = encoded_bytes <= kMaxDtxPacketBytes ? 2 : 0;
  return decoded_samples;
}

// Frames times samples per frame: three 20 ms frames at 48 kHz give 2880. A negative frame count
// or a total above 120 ms gives 0.
int VrtcOpus_DurationEst(OpusDecInst* inst, const uint8_t* payload,
                         size_t payload_length_bytes) {
  if (payload_length_bytes == 0) return VrtcOpus_PlcDuration(inst);
  int frames = opus_packet_get_nb_frames(payload, ClampedLength(payload_length_bytes));
  if (frames < 0) frames = 0;
  const int samples = frames * opus_packet_get_samples_per_frame(payload, inst->sample_rate_hz);
  if (samples > MaxSamplesPerChannel(inst->sample_rate_hz)) return 0;
  return samples;
}

// With the trial on, returns the last decoded length capped at 120 ms. Otherwise returns 10 ms,
// for example 480 samples at 48 kHz.
int VrtcOpus_PlcDuration(OpusDecInst* inst) {
  if (inst->plc_use_prev_decoded_samples) {
    return std::min(inst->prev_decoded_samples, MaxSamplesPerChannel(inst->sample_rate_hz));
  }
  return inst->sample_rate_hz / 100;
}

int VrtcOpus_FecDurationEst(const uint8_t* payload, size_t payload_length_bytes,
                            int sample_rate_hz) {
  if (VrtcOpus_PacketHasFec(payload, payload_length_bytes) != 1) return 0;
  const int samples = opus_packet_get_samples_per_frame(payload, sample_rate_hz);
  if (samples < sample_rate_hz / 100 || samples > MaxSamplesPerChannel(sample_rate_hz)) return 0;
  return samples;
}

// Returns 1 only when an LBRR flag is set in the first byte of the first frame. Empty or
// unparsable packets, and packets whose first frame is empty, give 0.
int VrtcOpus_PacketHasFec(const uint8_t* payload, size_t payload_length_bytes) {
  if (payload == nullptr || payload_length_bytes == 0) return 0;
  // CELT-only packets carry no SILK layer and so no LBRR data.
  if (payload[0] & 0x80) return 0;
  const int silk_frames = SilkFramesPerOpusFrame(payload);
  if (silk_frames == 0) return 0;
  const unsigned char* frame_data[48];
  opus_int16 frame_sizes[48];
  if (opus_packet_parse(payload, ClampedLength(payload_length_bytes), nullptr, frame_data,
                        frame_sizes, nullptr) < 0 ||
      frame_sizes[0] < 1) {
    return 0;
  }
  // The first byte of the first frame holds, per coded channel, one VAD
  // flag per SILK frame followed by that channel's LBRR flag.
  const int channels = opus_packet_get_nb_channels(payload);
  for (int n = 0; n < channels; ++n) {
    // Bit (n+1)*(silk_frames+1)-1 from the top is channel n's LBRR flag. Mono 20 ms tests 0x40,
    // and the second channel of a 60 ms stereo packet tests 0x01.
    if (frame_data[0][0] & (0x80 >> ((n + 1) * (silk_frames + 1) - 1))) return 1;
  }
  return 0;
}

// Returns 1 for any set VAD flag in a non-empty frame and 0 when there is none. Returns -1 when it
// cannot tell: the packet is CELT-only, has no SILK layout, or fails to parse.
int VrtcOpus_PacketHasVoiceActivity(const uint8_t* payload, size_t payload_length_bytes) {
  if (payload == nullptr || payload_length_bytes == 0) return 0;
  if (payload[0] & 0x80) return -1;
  const int silk_frames = SilkFramesPerOpusFrame(payload);
  if (silk_frames == 0) return -1;
  const unsigned char* frame_data[48];
  opus_int16 frame_sizes[48];
  const int frames = opus_packet_parse(payload, ClampedLength(payload_length_bytes), nullptr,
                                       frame_data, frame_sizes, nullptr);
  if (frames < 0) return -1;
  const int channels = opus_packet_get_nb_channels(payload);
  for (int frame = 0; frame < frames; ++frame) {
    if (frame_sizes[frame] < 1) continue;
    const int b = frame_data[frame][0];
    // The top silk_frames bits are the first channel's VAD flags; with two SILK frames this is b
    // >> 6.
    if ((b >> (8 - silk_frames)) != 0) return 1;
    // The second channel's flags follow the first's VAD and LBRR flags.
    if (channels == 2 && ((b << (silk_frames + 1)) >> (8 - silk_frames)) != 0) return 1;
  }
  return 0;
}

}  // namespace ovelo
}  // namespace vrtc
