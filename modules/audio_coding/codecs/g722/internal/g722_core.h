// The sub-band ADPCM coder of ITU-T G.722 at 64 kbit/s: its state and the
// encoding and decoding loops over whole blocks, in one translation unit so
// the blocks of the recommendation inline into them.
#ifndef MODULES_AUDIO_CODING_CODECS_G722_INTERNAL_G722_CORE_H_
#define MODULES_AUDIO_CODING_CODECS_G722_INTERNAL_G722_CORE_H_

#include <stddef.h>
#include <stdint.h>

namespace vrtc {
namespace g722_internal {

// Predictor and quantiser state of one sub-band.
struct G722Band {
  int32_t s;       // signal estimate
  int32_t sp;      // pole section's part of it
  int32_t sz;      // zero section's part of it
  int32_t r[3];    // reconstructed signal, now and delayed
  int32_t a[3];    // pole coefficients
  int32_t ap[3];   // pole coefficients being updated
  int32_t p[3];    // partial reconstruction, now and delayed
  int32_t d[7];    // quantised difference, now and delayed
  int32_t b[7];    // zero coefficients
  int32_t bp[7];   // zero coefficients being updated
  int32_t sg[7];   // signs
  int32_t nb;      // log scale factor
  int32_t det;     // scale factor
};

// Mode flags, bit rate and the QMF delay line plus both bands; zero-filled
// and then set up by InitState.
struct G722State {
  bool itu_test_mode;
  bool packed;
  bool eight_k;
  int bits_per_sample;
  // QMF delay line: the newest 24 values end at qmf_end; older values
  // before them are kept so the line shifts only once per 64 pairs.
  int32_t qmf[24 + 2 * 64];
  int qmf_end;
  G722Band band[2];  // lower, upper
  uint32_t in_buffer;
  int in_bits;
  uint32_t out_buffer;
  int out_bits;
};

// `rate` 48000, 56000 or 64000 bit/s; option bit 1 asks for packed
// codewords (taking effect only below 64000), bit 2 for 8 kHz operation.
void InitState(G722State* state, int rate, int options);

// The 64 kbit/s coder: one codeword per two samples, and back. Return the
// codewords and samples written.
size_t EncodeCodewords(G722State* state, uint8_t* encoded, const int16_t* speech,
                       size_t num_samples);
size_t DecodeCodewords(G722State* state, int16_t* decoded, const uint8_t* encoded,
                       size_t num_bytes);

}  // namespace g722_internal
}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_G722_INTERNAL_G722_CORE_H_
