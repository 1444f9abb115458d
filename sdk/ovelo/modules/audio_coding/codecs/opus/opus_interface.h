// The engine's layer over libopus: free functions that own the encoder and
// decoder instances (single-stream or multistream), turn settings into
// libopus requests, send only the first packet of a DTX run, conceal lost
// packets and inspect Opus packets (frame layout, in-band FEC and voice
// activity flags) without decoding them.
//
//   vrtc::ovelo::OpusEncInst* enc = nullptr;
//   VrtcOpus_EncoderCreate(&enc, /*channels=*/1, /*application=*/0, 48000);
//   VrtcOpus_SetBitRate(enc, 32000);
//   int bytes = VrtcOpus_Encode(enc, pcm, 960, sizeof(packet), packet);
//   VrtcOpus_EncoderFree(enc);
//
// Results: 0 for success, -1 for a refused null instance or failed creation,
// libopus's own code when a request fails. Sample counts are per channel.
// The functions share names with the SDK library's and live in this
// library's namespace.
#ifndef SDK_OVELO_MODULES_AUDIO_CODING_CODECS_OPUS_OPUS_INTERFACE_H_
#define SDK_OVELO_MODULES_AUDIO_CODING_CODECS_OPUS_OPUS_INTERFACE_H_

#include <stddef.h>
#include <stdint.h>

struct OpusEncoder;
struct OpusMSEncoder;
struct OpusDecoder;
struct OpusMSDecoder;

namespace vrtc {
namespace ovelo {

struct OpusEncInst {
  OpusEncoder* encoder;
  OpusMSEncoder* multistream_encoder;
  size_t channels;
  int in_dtx_mode;
  bool avoid_noise_pumping_during_dtx;
  int sample_rate_hz;
  float smooth_energy_non_active_frames;
};

struct OpusDecInst {
  OpusDecoder* decoder;
  OpusMSDecoder* multistream_decoder;
  int prev_decoded_samples;
  bool plc_use_prev_decoded_samples;
  size_t channels;
  int in_dtx_mode;
  int sample_rate_hz;
};

// libopus values the callers use.
constexpr int kOpusBandwidthNarrowband = 1101;
constexpr int kOpusBandwidthWideband = 1103;
constexpr int kOpusAuto = -1000;

// ---- Encoder ----
// `application`: 0 VoIP, 1 audio, anything else -1.
int16_t VrtcOpus_EncoderCreate(OpusEncInst** inst, size_t channels, int32_t application,
                               int sample_rate_hz);
// A multistream encoder at 48 kHz; `channel_mapping` holds `channels` entries.
int16_t VrtcOpus_MultistreamEncoderCreate(OpusEncInst** inst, size_t channels,
                                          int32_t application, size_t streams,
                                          size_t coupled_streams,
                                          const unsigned char* channel_mapping);
int16_t VrtcOpus_EncoderFree(OpusEncInst* inst);
// The packet length, -1 on failure, or 0 for a DTX packet that need not be
// sent (every one after the first of a run).
int VrtcOpus_Encode(OpusEncInst* inst, const int16_t* audio_in, size_t samples,
                    size_t length_encoded_buffer, uint8_t* encoded);
int16_t VrtcOpus_SetBitRate(OpusEncInst* inst, int32_t rate);
int16_t VrtcOpus_SetPacketLossRate(OpusEncInst* inst, int32_t loss_rate);
int16_t VrtcOpus_SetMaxPlaybackRate(OpusEncInst* inst, int32_t frequency_hz);
int16_t VrtcOpus_EnableFec(OpusEncInst* inst);
int16_t VrtcOpus_DisableFec(OpusEncInst* inst);
int16_t VrtcOpus_EnableDtx(OpusEncInst* inst);
int16_t VrtcOpus_DisableDtx(OpusEncInst* inst);
int16_t VrtcOpus_EnableCbr(OpusEncInst* inst);
int16_t VrtcOpus_DisableCbr(OpusEncInst* inst);
int16_t VrtcOpus_SetComplexity(OpusEncInst* inst, int32_t complexity);
// The libopus bandwidth code (1101..1105), or -1.
int32_t VrtcOpus_GetBandwidth(OpusEncInst* inst);
int16_t VrtcOpus_SetBandwidth(OpusEncInst* inst, int32_t bandwidth);
// 0 lets libopus choose; 1 or 2 forces that many; more is refused (-1).
int16_t VrtcOpus_SetForceChannels(OpusEncInst* inst, size_t num_channels);

// ---- Decoder ----
int16_t VrtcOpus_DecoderCreate(OpusDecInst** inst, size_t channels, int sample_rate_hz);
// A multistream decoder at 48 kHz.
int16_t VrtcOpus_MultistreamDecoderCreate(OpusDecInst** inst, size_t channels, size_t streams,
                                          size_t coupled_streams,
                                          const unsigned char* channel_mapping);
int16_t VrtcOpus_DecoderFree(OpusDecInst* inst);
// Resets the decoder and leaves DTX mode.
int VrtcOpus_DecoderInit(OpusDecInst* inst);
// Decodes one payload (length 0: conceals a lost one) into `decoded`, which
// holds 120 ms at the instance's rate. `audio_type`: 2 comfort noise, else 0.
int VrtcOpus_Decode(OpusDecInst* inst, const uint8_t* encoded, size_t encoded_bytes,
                    int16_t* decoded, int16_t* audio_type);
// The payload's in-band FEC data; 0 when it carries none.
int VrtcOpus_DecodeFec(OpusDecInst* inst, const uint8_t* encoded, size_t encoded_bytes,
                       int16_t* decoded, int16_t* audio_type);
int VrtcOpus_DurationEst(OpusDecInst* inst, const uint8_t* payload, size_t payload_length_bytes);
int VrtcOpus_PlcDuration(OpusDecInst* inst);
int VrtcOpus_FecDurationEst(const uint8_t* payload, size_t payload_length_bytes,
                            int sample_rate_hz);
// 1 when any coded channel of the first frame carries LBRR (FEC) data.
int VrtcOpus_PacketHasFec(const uint8_t* payload, size_t payload_length_bytes);
// 1 voice in some frame, 0 none, -1 cannot tell (CELT-only or unparsable).
int VrtcOpus_PacketHasVoiceActivity(const uint8_t* payload, size_t payload_length_bytes);

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_CODING_CODECS_OPUS_OPUS_INTERFACE_H_
