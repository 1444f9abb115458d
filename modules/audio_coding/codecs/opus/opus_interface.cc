/*
 * Wraps libopus's single-stream and multistream coders behind two calloc'd instance structs. After
 * a successful create, exactly one coder pointer is set. EncoderRequest, DecoderRequest,
 * DecodeNative and VrtcOpus_Encode pick whichever pointer is non-null, so every setter and decode
 * path serves both kinds. The encoder tracks DTX runs so it can withhold repeated DTX packets. The
 * decoder tracks DTX mode and the length of its last output, so a lost packet is concealed for
 * that long and reported as comfort noise while in DTX. Duration and FEC checks read the TOC byte
 * and the first SILK frame header directly, without decoding.
 */
#include "modules/audio_coding/codecs/opus/opus_interface.h"

#include <opus/opus.h>
#include <opus/opus_multistream.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "rtc_base/logging.h"
#include "rtc_base/vexo_global_config.h"

// After a successful create only one of the two coder pointers is non-null, because calloc zeroes
// the other; that null is how the callers choose the coder. in_dtx_mode is 1 from the first packet
// of at most two bytes until a longer one arrives.
struct VrtcOpusEncInst {
  OpusEncoder* encoder;
  OpusMSEncoder* multistream_encoder;
  size_t channels;
  int in_dtx_mode;
};

// prev_decoded_samples starts at 20 ms at the decoder's rate and afterwards holds the result of
// the last decode, which sets how long a loss is concealed. in_dtx_mode is set by payloads of at
// most two bytes and cleared by longer ones or by VrtcOpus_DecoderInit; concealment leaves it
// alone.
struct VrtcOpusDecInst {
  OpusDecoder* decoder;
  OpusMSDecoder* multistream_decoder;
  int prev_decoded_samples;
  size_t channels;
  int in_dtx_mode;
  int sample_rate_hz;
};

namespace {

// libopus signals a DTX frame with a packet of at most this many bytes.
constexpr int kMaxDtxPacketBytes = 2;
// The multistream create functions take no rate, so both multistream coders always run at this
// rate.
constexpr int kMultistreamSampleRateHz = 48000;

// Uses the single-stream coder when one is set, otherwise the multistream one. libopus's code
// comes back unchanged: OPUS_OK (0) or a negative error.
template <typename... Args>
int EncoderRequest(VrtcOpusEncInst* inst, int request, Args... args) {
  if (inst->encoder != nullptr) return opus_encoder_ctl(inst->encoder, request, args...);
  return opus_multistream_encoder_ctl(inst->multistream_encoder, request, args...);
}

template <typename... Args>
int DecoderRequest(VrtcOpusDecInst* inst, int request, Args... args) {
  if (inst->decoder != nullptr) return opus_decoder_ctl(inst->decoder, request, args...);
  return opus_multistream_decoder_ctl(inst->multistream_decoder, request, args...);
}

// 120 ms is the longest Opus packet: 48000 * 120 / 1000 = 5760 samples, and 1920 at 16000 Hz. This
// bounds both output buffers and duration estimates.
int MaxSamplesPerChannel(int sample_rate_hz) { return sample_rate_hz * 120 / 1000; }

// The configured DTX run length is read once per process, by the first
// encoder made on whichever encoder context comes first. The stock libopus
// has no setting for it and keeps its own run length of 20 frames; the value
// is logged so that a mismatch with the configuration is visible.
void ReadDtxRunLengthOnce() {
  // exchange returns the previous value, so only the very first caller, concurrent ones included,
  // gets past the check; every later call returns at once.
  static std::atomic<bool> done{false};
  if (done.exchange(true)) return;
  const int32_t interval = GetOpusDtxInterval();
  if (interval != 0) {
    RTC_LOG(LS_INFO) << "opus_dtx_interval " << interval
                     << " configured; the linked libopus keeps its own DTX run length";
  }
}

// Only 0 and 1 pass, so LibopusApplication's two-way choice never sees any other value.
bool ValidApplication(int32_t application) { return application == 0 || application == 1; }

int LibopusApplication(int32_t application) {
  return application == 0 ? OPUS_APPLICATION_VOIP : OPUS_APPLICATION_AUDIO;
}

// The byte count is clamped to opus_int32 so a huge size_t cannot wrap negative. A null payload
// with length 0 asks libopus to conceal frame_size samples. decode_fec=1 decodes the packet's LBRR
// data instead of its main content.
int DecodeNative(VrtcOpusDecInst* inst, const uint8_t* encoded, size_t encoded_bytes,
                 int frame_size, int16_t* decoded, int decode_fec) {
  const opus_int32 length = static_cast<opus_int32>(std::min<size_t>(encoded_bytes, INT32_MAX));
  if (inst->decoder != nullptr) {
    return opus_decode(inst->decoder, encoded, length, decoded, frame_size, decode_fec);
  }
  return opus_multistream_decode(inst->multistream_decoder, encoded, length, decoded, frame_size,
                                 decode_fec);
}

}  // namespace

int16_t VrtcOpus_EncoderCreate(VrtcOpusEncInst** inst, size_t channels, int32_t application,
                               int sample_rate_hz) {
  if (inst == nullptr || !ValidApplication(application)) return -1;
  // This runs before the allocation, so a create that fails later still counts as the first.
  ReadDtxRunLengthOnce();
  auto* state = static_cast<VrtcOpusEncInst*>(calloc(1, sizeof(VrtcOpusEncInst)));
  if (state == nullptr) return -1;
  int error = OPUS_OK;
  state->encoder = opus_encoder_create(sample_rate_hz, static_cast<int>(channels),
                                       LibopusApplication(application), &error);
  // On any failure the partly built state is released and *inst is never written, so a caller's
  // null pointer stays null.
  if (error != OPUS_OK || state->encoder == nullptr) {
    opus_encoder_destroy(state->encoder);
    free(state);
    return -1;
  }
  state->channels = channels;
  *inst = state;
  return 0;
}

int16_t VrtcOpus_MultistreamEncoderCreate(VrtcOpusEncInst** inst, size_t channels,
                                          int32_t application, int streams, int coupled_streams,
                                          const uint8_t* channel_mapping) {
  // libopus checks channels, streams, coupled_streams and the mapping. Any refusal, such as a
  // layout with no stream, ends as -1 with the state freed.
  if (inst == nullptr || !ValidApplication(application) || channel_mapping == nullptr) return -1;
  auto* state = static_cast<VrtcOpusEncInst*>(calloc(1, sizeof(VrtcOpusEncInst)));
  if (state == nullptr) return -1;
  int error = OPUS_OK;
  state->multistream_encoder = opus_multistream_encoder_create(
      kMultistreamSampleRateHz, static_cast<int>(channels), streams, coupled_streams,
      channel_mapping, LibopusApplication(application), &error);
  if (error != OPUS_OK || state->multistream_encoder == nullptr) {
    opus_multistream_encoder_destroy(state->multistream_encoder);
    free(state);
    return -1;
  }
  state->channels = channels;
  *inst = state;
  return 0;
}

// Destroys whichever coder is set, then the state; the pointer must not be used or freed again
// afterwards.
int16_t VrtcOpus_EncoderFree(VrtcOpusEncInst* inst) {
  if (inst == nullptr) return -1;
  if (inst->encoder != nullptr) opus_encoder_destroy(inst->encoder);
  if (inst->multistream_encoder != nullptr) opus_multistream_encoder_destroy(inst->multistream_encoder);
  free(inst);
  return 0;
}

// Calls for more than 5760 samples per channel are refused before libopus sees them, and max_bytes
// is clamped to opus_int32. Results of 1 or 2 bytes count as DTX. The first one of a run is
// returned and sets in_dtx_mode; each later one returns 0 so the caller sends nothing. Any longer
// packet ends the run. Example: packet lengths 80, 1, 1, 2, 75 come out as 80, 1, 0, 0, 75.
int32_t VrtcOpus_Encode(VrtcOpusEncInst* inst, const int16_t* audio_in,
                        size_t samples_per_channel, size_t max_bytes, uint8_t* encoded) {
  if (inst == nullptr) return -1;
  if (samples_per_channel > static_cast<size_t>(kVrtcOpusMaxSamplesPerChannel)) return -1;
  const opus_int32 room = static_cast<opus_int32>(std::min<size_t>(max_bytes, INT32_MAX));
  const int frames = static_cast<int>(samples_per_channel);
  const int result =
      inst->encoder != nullptr
          ? opus_encode(inst->encoder, audio_in, frames, encoded, room)
          : opus_multistream_encode(inst->multistream_encoder, audio_in, frames, encoded, room);
  // An empty result also becomes -1, so this function returns 0 only for a withheld DTX packet.
  if (result <= 0) return -1;
  if (result <= kMaxDtxPacketBytes) {
    // Only the first packet of a DTX run is sent: it tells the receiver to
    // switch to comfort noise, and the following ones carry nothing new.
    if (inst->in_dtx_mode) return 0;
    inst->in_dtx_mode = 1;
    return result;
  }
  inst->in_dtx_mode = 0;
  return result;
}

// The setters pass libopus's answer through, narrowed to int16_t. libopus's error codes are small
// negatives, so they survive the cast.
int16_t VrtcOpus_SetBitRate(VrtcOpusEncInst* inst, int32_t rate_bps) {
  if (inst == nullptr) return -1;
  return static_cast<int16_t>(EncoderRequest(inst, OPUS_SET_BITRATE(rate_bps)));
}

int16_t VrtcOpus_SetPacketLossRate(VrtcOpusEncInst* inst, int32_t loss_percent) {
  if (inst == nullptr) return -1;
  return static_cast<int16_t>(EncoderRequest(inst, OPUS_SET_PACKET_LOSS_PERC(loss_percent)));
}

// A receiver playing at F Hz can reproduce up to F/2, so the widest band whose sample rate is at
// most F is chosen. For example, 16000 gives wideband, 22050 superwideband and 44100 fullband. Any
// value at or below 8000, zero and negative included, gives narrowband.
int16_t VrtcOpus_SetMaxPlaybackRate(VrtcOpusEncInst* inst, int32_t frequency_hz) {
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
  return static_cast<int16_t>(EncoderRequest(inst, OPUS_SET_MAX_BANDWIDTH(bandwidth)));
}

int16_t VrtcOpus_EnableFec(VrtcOpusEncInst* inst) {
  if (inst == nullptr) return -1;
  return static_cast<int16_t>(EncoderRequest(inst, OPUS_SET_INBAND_FEC(1)));
}

int16_t VrtcOpus_DisableFec(VrtcOpusEncInst* inst) {
  if (inst == nullptr) return -1;
  return static_cast<int16_t>(EncoderRequest(inst, OPUS_SET_INBAND_FEC(0)));
}

int16_t VrtcOpus_EnableDtx(VrtcOpusEncInst* inst) {
  if (inst == nullptr) return -1;
  // DTX decisions rest on the voice-activity estimate; telling the encoder
  // the signal is voice keeps it in the SILK modes whose DTX is reliable.
  const int ret = EncoderRequest(inst, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
  // If the signal hint is refused, DTX is not touched and that refusal code is returned.
  if (ret != OPUS_OK) return static_cast<int16_t>(ret);
  return static_cast<int16_t>(EncoderRequest(inst, OPUS_SET_DTX(1)));
}

int16_t VrtcOpus_DisableDtx(VrtcOpusEncInst* inst) {
  if (inst == nullptr) return -1;
  // Restores automatic signal detection before turning DTX off, undoing both steps of
  // VrtcOpus_EnableDtx. A refused first step leaves DTX as it was.
  const int ret = EncoderRequest(inst, OPUS_SET_SIGNAL(OPUS_AUTO));
  if (ret != OPUS_OK) return static_cast<int16_t>(ret);
  return static_cast<int16_t>(EncoderRequest(inst, OPUS_SET_DTX(0)));
}

// CBR is libopus's VBR switched off, so Enable sends 0 here and Disable sends 1.
int16_t VrtcOpus_EnableCbr(VrtcOpusEncInst* inst) {
  if (inst == nullptr) return -1;
  return static_cast<int16_t>(EncoderRequest(inst, OPUS_SET_VBR(0)));
}

int16_t VrtcOpus_DisableCbr(VrtcOpusEncInst* inst) {
  if (inst == nullptr) return -1;
  return static_cast<int16_t>(EncoderRequest(inst, OPUS_SET_VBR(1)));
}

int16_t VrtcOpus_SetComplexity(VrtcOpusEncInst* inst, int32_t complexity) {
  if (inst == nullptr) return -1;
  return static_cast<int16_t>(EncoderRequest(inst, OPUS_SET_COMPLEXITY(complexity)));
}

int32_t VrtcOpus_GetBandwidth(VrtcOpusEncInst* inst) {
  if (inst == nullptr) return -1;
  opus_int32 bandwidth = 0;
  // Unlike the setters, a refused request becomes -1 rather than libopus's own code.
  if (EncoderRequest(inst, OPUS_GET_BANDWIDTH(&bandwidth)) != OPUS_OK) return -1;
  return bandwidth;
}

int16_t VrtcOpus_SetBandwidth(VrtcOpusEncInst* inst, int32_t bandwidth) {
  if (inst == nullptr) return -1;
  return static_cast<int16_t>(EncoderRequest(inst, OPUS_SET_BANDWIDTH(bandwidth)));
}

int16_t VrtcOpus_SetForceChannels(VrtcOpusEncInst* inst, size_t num_channels) {
  if (inst == nullptr) return -1;
  // 0 means OPUS_AUTO, and 1 or 2 are forwarded; any other count is refused here without asking
  // libopus.
  if (num_channels == 0) {
    return static_cast<int16_t>(EncoderRequest(inst, OPUS_SET_FORCE_CHANNELS(OPUS_AUTO)));
  }
  if (num_channels == 1 || num_channels == 2) {
    return static_cast<int16_t>(
        EncoderRequest(inst, OPUS_SET_FORCE_CHANNELS(static_cast<opus_int32>(num_channels))));
  }
  return -1;
}

int16_t VrtcOpus_DecoderCreate(VrtcOpusDecInst** inst, size_t channels, int sample_rate_hz) {
  if (inst == nullptr) return -1;
  auto* state = static_cast<VrtcOpusDecInst*>(calloc(1, sizeof(VrtcOpusDecInst)));
  if (state == nullptr) return -1;
  int error = OPUS_OK;
  state->decoder = opus_decoder_create(sample_rate_hz, static_cast<int>(channels), &error);
  if (error != OPUS_OK || state->decoder == nullptr) {
    opus_decoder_destroy(state->decoder);
    free(state);
    return -1;
  }
  state->channels = channels;
  state->sample_rate_hz = sample_rate_hz;
  // Before any packet, a loss conceals 20 ms: 960 samples at 48000 Hz, 320 at 16000. The division
  // comes first, so a rate that is not a multiple of 1000 rounds down.
  state->prev_decoded_samples = sample_rate_hz / 1000 * 20;
  *inst = state;
  return 0;
}

int16_t VrtcOpus_MultistreamDecoderCreate(VrtcOpusDecInst** inst, size_t channels, int streams,
                                          int coupled_streams, const uint8_t* channel_mapping) {
  if (inst == nullptr || channel_mapping == nullptr) return -1;
  auto* state = static_cast<VrtcOpusDecInst*>(calloc(1, sizeof(VrtcOpusDecInst)));
  if (state == nullptr) return -1;
  int error = OPUS_OK;
  state->multistream_decoder =
      opus_multistream_decoder_create(kMultistreamSampleRateHz, static_cast<int>(channels),
                                      streams, coupled_streams, channel_mapping, &error);
  if (error != OPUS_OK || state->multistream_decoder == nullptr) {
    opus_multistream_decoder_destroy(state->multistream_decoder);
    free(state);
    return -1;
  }
  state->channels = channels;
  state->sample_rate_hz = kMultistreamSampleRateHz;
  state->prev_decoded_samples = kMultistreamSampleRateHz / 1000 * 20;
  *inst = state;
  return 0;
}

int16_t VrtcOpus_DecoderFree(VrtcOpusDecInst* inst) {
  if (inst == nullptr) return -1;
  if (inst->decoder != nullptr) opus_decoder_destroy(inst->decoder);
  if (inst->multistream_decoder != nullptr) opus_multistream_decoder_destroy(inst->multistream_decoder);
  free(inst);
  return 0;
}

// OPUS_RESET_STATE clears libopus's history, but prev_decoded_samples is kept, so a loss right
// after still conceals the last packet's length.
void VrtcOpus_DecoderInit(VrtcOpusDecInst* inst) {
  if (inst == nullptr) return;
  DecoderRequest(inst, OPUS_RESET_STATE);
  inst->in_dtx_mode = 0;
}

// Without a payload, this conceals min(prev_decoded_samples, 120 ms) and reports comfort noise
// only if already in DTX. With a payload, it decodes with room for 120 ms, and the payload's
// length alone sets the DTX state. Either way the returned count becomes the next loss's length:
// after a 60 ms packet at 48 kHz, a loss yields 2880.
int VrtcOpus_Decode(VrtcOpusDecInst* inst, const uint8_t* encoded, size_t encoded_bytes,
                    int16_t* decoded, int16_t* audio_type) {
  if (inst == nullptr || decoded == nullptr || audio_type == nullptr) return -1;
  const int max_samples = MaxSamplesPerChannel(inst->sample_rate_hz);
  int result;
  if (encoded_bytes == 0 || encoded == nullptr) {
    // A lost packet: libopus conceals as much as the last packet held, and
    // the audio keeps being comfort noise while the stream is in DTX.
    *audio_type = inst->in_dtx_mode ? 2 : 0;
    result = DecodeNative(inst, nullptr, 0, std::min(inst->prev_decoded_samples, max_samples),
                          decoded, 0);
  } else {
    result = DecodeNative(inst, encoded, encoded_bytes, max_samples, decoded, 0);
    // A payload libopus cannot decode leaves audio_type and the DTX state as they were.
    if (result <= 0) return -1;
    if (encoded_bytes <= static_cast<size_t>(kMaxDtxPacketBytes)) {
      *audio_type = 2;
      inst->in_dtx_mode = 1;
    } else {
      *audio_type = 0;
      inst->in_dtx_mode = 0;
    }
  }
  // Only the concealment path can still reach this check with a negative result.
  if (result < 0) return -1;
  inst->prev_decoded_samples = result;
  return result;
}

// Returns 0 without writing `decoded` when the payload carries no LBRR data. Otherwise it decodes
// exactly one frame of the payload's frame size from the LBRR layer: 960 samples for a 20 ms
// packet at 48 kHz. Neither prev_decoded_samples nor the DTX state changes.
int VrtcOpus_DecodeFec(VrtcOpusDecInst* inst, const uint8_t* encoded, size_t encoded_bytes,
                       int16_t* decoded, int16_t* audio_type) {
  if (inst == nullptr || decoded == nullptr || audio_type == nullptr) return -1;
  if (VrtcOpus_PacketHasFec(encoded, encoded_bytes) != 1) return 0;
  const int fec_samples = VrtcOpus_FecDurationEst(encoded, encoded_bytes, inst->sample_rate_hz);
  if (fec_samples <= 0) return -1;
  const int result = DecodeNative(inst, encoded, encoded_bytes, fec_samples, decoded, 1);
  if (result < 0) return -1;
  *audio_type = 0;
  return result;
}

// For a payload the result is frames times samples per frame at the decoder's rate. TOC 0x0b (code
// 3) with count byte 0x03 gives 3 × 960 = 2880 at 48 kHz. An unreadable count gives 0, and so does
// a total above 120 ms, such as 7 × 20 ms. Without a payload it returns the length Decode would
// conceal.
int VrtcOpus_DurationEst(VrtcOpusDecInst* inst, const uint8_t* payload,
                         size_t payload_length_bytes) {
  if (inst == nullptr) return 0;
  const int max_samples = MaxSamplesPerChannel(inst->sample_rate_hz);
  if (payload_length_bytes == 0 || payload == nullptr) {
    return std::min(inst->prev_decoded_samples, max_samples);
  }
  const opus_int32 length =
      static_cast<opus_int32>(std::min<size_t>(payload_length_bytes, INT32_MAX));
  const int frames = opus_packet_get_nb_frames(payload, length);
  if (frames < 0) return 0;
  const int samples = frames * opus_packet_get_samples_per_frame(payload, inst->sample_rate_hz);
  if (samples > max_samples) return 0;
  return samples;
}

int VrtcOpus_FecDurationEst(const uint8_t* payload, size_t payload_length_bytes,
                            int sample_rate_hz) {
  if (VrtcOpus_PacketHasFec(payload, payload_length_bytes) != 1) return 0;
  // LBRR data covers one Opus frame, so only the samples per frame count. At 16000 Hz a 20 ms
  // frame gives 320, inside the 160..1920 bounds.
  const int samples = opus_packet_get_samples_per_frame(payload, sample_rate_hz);
  if (samples > sample_rate_hz / 1000 * 120 || samples < sample_rate_hz / 1000 * 10) return 0;
  return samples;
}

int VrtcOpus_PacketHasFec(const uint8_t* payload, size_t payload_length_bytes) {
  if (payload == nullptr || payload_length_bytes == 0) return 0;
  // CELT-only configurations carry no SILK layer and so no LBRR data.
  if (payload[0] & 0x80) return 0;
  const opus_int32 length =
      static_cast<opus_int32>(std::min<size_t>(payload_length_bytes, INT32_MAX));
  // 48 is the most frames one Opus packet can hold, so opus_packet_parse cannot write past these
  // arrays.
  const unsigned char* frame_data[48];
  opus_int16 frame_sizes[48];
  if (opus_packet_parse(payload, length, nullptr, frame_data, frame_sizes, nullptr) < 0) return 0;
  if (frame_sizes[0] < 2) return 0;
  // SILK frames per Opus frame: the first byte of the first frame holds, per
  // coded channel, one VAD flag per SILK frame followed by the LBRR flag.
  int silk_frames;
  // At 48 kHz, 480 (10 ms) and 960 (20 ms) frames carry one SILK frame, 1920 (40 ms) two and 2880
  // (60 ms) three. Any other size is not a SILK frame size and gives 0.
  switch (opus_packet_get_samples_per_frame(payload, 48000)) {
    case 480:
    case 960:
      silk_frames = 1;
      break;
    case 1920:
      silk_frames = 2;
      break;
    case 2880:
      silk_frames = 3;
      break;
    default:
      return 0;
  }
  // TOC bit 0x04 is the stereo flag; a stereo SILK frame codes mid and side channels, each with
  // its own flag group.
  const int channels = (payload[0] & 0x04) ? 2 : 1;
  for (int k = 0; k < channels; ++k) {
    // Bits are counted from the top. Channel k's group starts after the previous groups of
    // silk_frames + 1 bits, and its LBRR flag follows its VAD flags. Mono 20 ms: bit 1, mask 0x40.
    // Stereo 20 ms side channel: 1 + 1 × 2 = 3, mask 0x10.
    const int bit = silk_frames + k * (silk_frames + 1);
    if (frame_data[0][0] & (0x80 >> bit)) return 1;
  }
  return 0;
}

int VrtcOpus_SetCeltCnModeResult(VrtcOpusDecInst* inst, int32_t mode) {
  if (inst == nullptr) return -1;
  // Only 0 and 1 are forwarded; other values return OPUS_BAD_ARG without asking libopus. The reply
  // to the raw request is returned unchanged.
  if (mode != 0 && mode != 1) return OPUS_BAD_ARG;
  return DecoderRequest(inst, kVrtcOpusSetCeltCnModeRequest, static_cast<opus_int32>(mode));
}

// Drops the answer, so a library that lacks the request behaves as if nothing had been asked.
void VrtcOpus_SetCeltCnMode(VrtcOpusDecInst* inst, int32_t mode) {
  VrtcOpus_SetCeltCnModeResult(inst, mode);
}
