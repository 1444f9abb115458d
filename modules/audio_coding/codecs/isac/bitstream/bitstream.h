// The arithmetic coder every iSAC band bit stream is written with.
//
// One `IsacBitstream` per band and direction holds the byte buffer and the
// coder's interval. Symbols are coded against cumulative distribution tables
// (uint16 in Q16, starting at 0 and ending at 65535, symbol s covering
// [cdf[s], cdf[s + 1])); spectrum coefficients are coded against a piecewise
// logistic distribution scaled by a per-coefficient envelope.
//
// Encoding:
//   vrtc::IsacBitstream bs;
//   bs.Reset();
//   const uint16_t* cdfs[] = {kMyCdf};
//   int symbol = 2;
//   bs.EncodeSymbols(&symbol, cdfs, 1);
//   int length = bs.Terminate();  // bs.stream[0 .. length - 1] is the stream
//
// Decoding (copy the received bytes in first; Reset leaves them alone):
//   memcpy(bs.stream, payload, n);
//   bs.Reset();
//   const int16_t lengths[] = {kMyCdfEntries};
//   int symbol;
//   if (bs.DecodeBisect(&symbol, cdfs, lengths, 1) < 0) { /* corrupt */ }
#ifndef MODULES_AUDIO_CODING_CODECS_ISAC_BITSTREAM_BITSTREAM_H_
#define MODULES_AUDIO_CODING_CODECS_ISAC_BITSTREAM_BITSTREAM_H_

#include <stddef.h>
#include <stdint.h>

namespace vrtc {

// Size of the byte buffer of one band's bit stream.
constexpr size_t kIsacStreamBytes = 600;

// The spectrum (logistic) coder never lets a stream grow past this many
// bytes; the encoder reports -6440 instead.
constexpr size_t kIsacMaxSpectrumStreamBytes = 400;

struct IsacBitstream {
  uint8_t stream[kIsacStreamBytes];
  // Width of the current interval minus one.
  uint32_t range_upper;
  // Encoder: low end of the interval. Decoder: the received value relative
  // to the interval's low end.
  uint32_t stream_value;
  // Encoder: bytes written. Decoder: index of the last byte read into
  // `stream_value` (0 before the first symbol).
  uint32_t stream_position;

  // Starts a new stream: position 0, full interval, value 0. The stream
  // bytes are left alone so a decoder can copy a payload in beforehand.
  void Reset();

  // Codes `count` symbols, symbol i against the table cdfs[i]. Each symbol
  // must have a non-empty interval in its table. Should the stream outgrow
  // the buffer, the extra bytes are dropped but still counted, so
  // `Terminate` reports a length above kIsacStreamBytes.
  void EncodeSymbols(const int* symbols, const uint16_t* const* cdfs,
                     int count);

  // Decodes `count` symbols by bisection over tables of cdf_lengths[i]
  // entries. Returns the bytes of the stream consumed so far, or a negative
  // value for a corrupt stream (-2: empty interval).
  int DecodeBisect(int* symbols, const uint16_t* const* cdfs,
                   const int16_t* cdf_lengths, int count);

  // Decodes `count` symbols by stepping one table entry at a time from
  // initial_indices[i]. Returns the bytes consumed so far, or negative
  // (-2: empty interval, -3: the search ran off the table).
  int DecodeOneStep(int* symbols, const uint16_t* const* cdfs,
                    const int16_t* initial_indices, int count);

  // Codes `count` spectrum values (Q7, each a multiple of 128 offset by its
  // dither) with the logistic distribution scaled by envelopes_q8; the
  // envelope advances every 4th value, or every 2nd when `is_12khz`. A value
  // whose interval is too narrow to code is moved towards zero in steps of
  // 128; `values_q7` receives the values actually coded. Returns 0, or -6440
  // when the stream would pass kIsacMaxSpectrumStreamBytes (or a value
  // cannot be coded at all because its envelope is 0).
  int EncodeLogistic(int16_t* values_q7, const uint16_t* envelopes_q8,
                     int count, bool is_12khz);

  // Decodes what EncodeLogistic wrote, given the same envelopes and the
  // dither of every value. Returns the bytes consumed so far, or negative
  // for a corrupt stream.
  int DecodeLogistic(int16_t* values, const uint16_t* envelopes_q8,
                     const int16_t* dither, int count, bool is_12khz);

  // Closes the stream so a decoder can find every symbol. Returns the
  // stream length in bytes.
  int Terminate();
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_ISAC_BITSTREAM_BITSTREAM_H_
