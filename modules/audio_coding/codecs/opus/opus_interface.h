// The Opus function interface: plain functions over libopus's single-stream
// and multistream coders that every Opus encoder and decoder of the audio
// coding module goes through. They hide the two coder kinds behind one
// encoder and one decoder instance, map the system's settings to libopus
// requests and keep the DTX state the jitter buffer needs.
//
//   VrtcOpusEncInst* enc = nullptr;
//   VrtcOpus_EncoderCreate(&enc, /*channels=*/1, /*application=*/0, 48000);
//   VrtcOpus_SetBitRate(enc, 32000);
//   uint8_t packet[1500];
//   int bytes = VrtcOpus_Encode(enc, pcm, 960, sizeof(packet), packet);
//   VrtcOpus_EncoderFree(enc);
//
// Results: 0 for success, -1 for a missing instance, a bad argument or a
// failed creation, and libopus's own (negative) code for a refused request.
#ifndef MODULES_AUDIO_CODING_CODECS_OPUS_OPUS_INTERFACE_H_
#define MODULES_AUDIO_CODING_CODECS_OPUS_OPUS_INTERFACE_H_

#include <stddef.h>
#include <stdint.h>

struct VrtcOpusEncInst;
struct VrtcOpusDecInst;

// Request codes of the comfort-noise mode of the system's CELT decoder. The
// stock library answers them "unimplemented"; they are sent all the same, so
// a library that knows them takes the mode.
constexpr int kVrtcOpusSetCeltCnModeRequest = 14050;
constexpr int kVrtcOpusGetCeltCnModeRequest = 14051;

// Longest packet the interface encodes or decodes, per channel at 48 kHz.
constexpr int kVrtcOpusMaxSamplesPerChannel = 5760;
// The largest packet an encoder is given room for (an Opus packet's bound).
constexpr int kVrtcOpusMaxPacketBytes = 32767;

// ---- Encoder ----

// `application`: 0 VoIP, 1 audio; any other value gives -1. The first call
// in the process reads the configured DTX run length ("opus_dtx_interval").
int16_t VrtcOpus_EncoderCreate(VrtcOpusEncInst** inst, size_t channels, int32_t application,
                               int sample_rate_hz);
// A multistream encoder at 48 kHz; `channel_mapping` holds `channels`
// entries.
int16_t VrtcOpus_MultistreamEncoderCreate(VrtcOpusEncInst** inst, size_t channels,
                                          int32_t application, int streams, int coupled_streams,
                                          const uint8_t* channel_mapping);
int16_t VrtcOpus_EncoderFree(VrtcOpusEncInst* inst);

// Encodes `samples_per_channel` interleaved samples into at most
// `max_bytes`. Returns the packet length, -1 on failure, or 0 for a DTX
// packet that need not be sent (every DTX packet after the first of a run).
int32_t VrtcOpus_Encode(VrtcOpusEncInst* inst, const int16_t* audio_in,
                        size_t samples_per_channel, size_t max_bytes, uint8_t* encoded);

int16_t VrtcOpus_SetBitRate(VrtcOpusEncInst* inst, int32_t rate_bps);
int16_t VrtcOpus_SetPacketLossRate(VrtcOpusEncInst* inst, int32_t loss_percent);
// The highest audio bandwidth the receiver can play, from its sample rate.
int16_t VrtcOpus_SetMaxPlaybackRate(VrtcOpusEncInst* inst, int32_t frequency_hz);
int16_t VrtcOpus_EnableFec(VrtcOpusEncInst* inst);
int16_t VrtcOpus_DisableFec(VrtcOpusEncInst* inst);
int16_t VrtcOpus_EnableDtx(VrtcOpusEncInst* inst);
int16_t VrtcOpus_DisableDtx(VrtcOpusEncInst* inst);
int16_t VrtcOpus_EnableCbr(VrtcOpusEncInst* inst);
int16_t VrtcOpus_DisableCbr(VrtcOpusEncInst* inst);
int16_t VrtcOpus_SetComplexity(VrtcOpusEncInst* inst, int32_t complexity);
// The libopus bandwidth code (1101..1105), or -1.
int32_t VrtcOpus_GetBandwidth(VrtcOpusEncInst* inst);
int16_t VrtcOpus_SetBandwidth(VrtcOpusEncInst* inst, int32_t bandwidth);
// 0 lets libopus choose; 1 or 2 forces that many coded channels.
int16_t VrtcOpus_SetForceChannels(VrtcOpusEncInst* inst, size_t num_channels);

// ---- Decoder ----

int16_t VrtcOpus_DecoderCreate(VrtcOpusDecInst** inst, size_t channels, int sample_rate_hz);
// A multistream decoder at 48 kHz.
int16_t VrtcOpus_MultistreamDecoderCreate(VrtcOpusDecInst** inst, size_t channels, int streams,
                                          int coupled_streams, const uint8_t* channel_mapping);
int16_t VrtcOpus_DecoderFree(VrtcOpusDecInst* inst);
// Resets the decoder state and leaves DTX mode.
void VrtcOpus_DecoderInit(VrtcOpusDecInst* inst);

// Decodes one payload (length 0: conceals a lost one) into `decoded`, which
// must hold VrtcOpus_DurationEst() samples per channel. `audio_type` gets 2
// for comfort noise (DTX), else 0. Returns samples per channel, or -1.
int VrtcOpus_Decode(VrtcOpusDecInst* inst, const uint8_t* encoded, size_t encoded_bytes,
                    int16_t* decoded, int16_t* audio_type);
// Decodes the in-band FEC data of a payload (one frame of the payload's
// frame size); 0 when it carries none.
int VrtcOpus_DecodeFec(VrtcOpusDecInst* inst, const uint8_t* encoded, size_t encoded_bytes,
                       int16_t* decoded, int16_t* audio_type);

// Samples per channel a payload decodes to (length 0: a concealed loss);
// 0 when the packet cannot be counted or exceeds 120 ms.
int VrtcOpus_DurationEst(VrtcOpusDecInst* inst, const uint8_t* payload, size_t payload_length_bytes);
// Samples per channel of a payload's FEC data at `sample_rate_hz`; 0 without
// FEC or outside 10..120 ms.
int VrtcOpus_FecDurationEst(const uint8_t* payload, size_t payload_length_bytes,
                            int sample_rate_hz);
// 1 when the first Opus frame's SILK layer carries LBRR (in-band FEC) data.
int VrtcOpus_PacketHasFec(const uint8_t* payload, size_t payload_length_bytes);

// Asks the CELT decoder for comfort-noise mode 0 (the system's rules) or 1
// (the library's own); the library's answer is not reported.
void VrtcOpus_SetCeltCnMode(VrtcOpusDecInst* inst, int32_t mode);
// libopus's answer to the request above, for tests and diagnostics.
int VrtcOpus_SetCeltCnModeResult(VrtcOpusDecInst* inst, int32_t mode);

// The libopus version tag the system reports for its coders.
constexpr int kVrtcOpusVersion = 120;

#endif  // MODULES_AUDIO_CODING_CODECS_OPUS_OPUS_INTERFACE_H_
