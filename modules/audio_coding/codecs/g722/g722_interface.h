// The G.722 codec core (ITU-T G.722, 64 kbit/s): sub-band ADPCM of 16 kHz
// audio, one 8-bit codeword per two 16-bit samples. States are plain heap
// blocks, one per channel and direction.
//
//   G722EncInst* enc = nullptr;
//   VrtcG722_CreateEncoder(&enc);
//   VrtcG722_EncoderInit(enc);
//   size_t bytes = VrtcG722_EncodeBlock(enc, payload, samples, 320);  // 160
//   VrtcG722_Release(enc);
//
// Samples at both ends are 16-bit linear: the encoder's QMF scales its sums
// by 2^-14, and the decoder's QMF output is shifted right by 11 and
// saturated to 16 bits.
#ifndef MODULES_AUDIO_CODING_CODECS_G722_G722_INTERFACE_H_
#define MODULES_AUDIO_CODING_CODECS_G722_G722_INTERFACE_H_

#include <stddef.h>
#include <stdint.h>

typedef struct G722EncInst_ G722EncInst;
typedef struct G722DecInst_ G722DecInst;

// 0, or -1 when the state cannot be allocated.
int16_t VrtcG722_CreateEncoder(G722EncInst** state);
// Initialises for 64000 bit/s, 16 kHz, unpacked codewords; 0, or -1 for
// null.
int16_t VrtcG722_EncoderInit(G722EncInst* state);
// One codeword per two samples (`num_samples` even); returns the bytes
// written.
size_t VrtcG722_EncodeBlock(G722EncInst* state, uint8_t* encoded, const int16_t* speech,
                            size_t num_samples);

int16_t VrtcG722_NewDecoder(G722DecInst** state);
// Back to the initial state (64000 bit/s); returns the state.
G722DecInst* VrtcG722_ResetDecoder(G722DecInst* state);
// Two samples per codeword; returns the samples written. The speech type
// is always speech (1).
size_t VrtcG722_DecodeBlock(G722DecInst* state, int16_t* decoded, const uint8_t* encoded,
                            size_t num_bytes, int16_t* speech_type);

void VrtcG722_Release(G722EncInst* state);
void VrtcG722_ReleaseDecoder(G722DecInst* state);

#endif  // MODULES_AUDIO_CODING_CODECS_G722_G722_INTERFACE_H_
