/*
 * Codes single header symbols through IsacBitstream with fixed, evenly split distribution tables.
 * Each encoder maps a value to its symbol and refuses unknown values before anything is written.
 * Each decoder runs one DecodeOneStep search from a fixed start index, turns a negative result
 * into its own error code and maps the symbol back to a value. Both sides must code the symbols in
 * the same order.
 */
#include "modules/audio_coding/codecs/isac/bitstream/symbol_coding.h"

namespace vrtc {
namespace {

// Three equally likely frame-length symbols (0 is unused; 1 = 480, 2 = 960).
constexpr uint16_t kIsacFrameLengthCdf[4] = {0, 21845, 43690, 65535};
constexpr int16_t kIsacFrameLengthInitialIndex = 1;

// 24 equally likely bandwidth indices.
constexpr uint16_t kIsacBandwidthIndexCdf[25] = {
    0,     2731,  5461,  8192,  10923, 13653, 16384, 19114, 21845,
    24576, 27306, 30037, 32768, 35498, 38229, 40959, 43690, 46421,
    49151, 51882, 54613, 57343, 60074, 62804, 65535};
constexpr int16_t kIsacBandwidthIndexInitialIndex = 7;

// Two equally likely values: the upper band's delay flag and bandwidth.
constexpr uint16_t kIsacTwoValuedCdf[3] = {0, 32768, 65535};
constexpr int16_t kIsacTwoValuedInitialIndex = 1;

// Decodes one symbol of `cdf` by one-step search; returns the decoder's
// result (bytes consumed or negative).
int IsacDecodeOneSymbol(IsacBitstream* bitstream, const uint16_t* cdf,
                        int16_t initial_index, int* symbol) {
  // DecodeOneStep takes arrays of tables and start indices, so one-element arrays decode a single
  // symbol. It gets the address of the by-value parameter, so the table constants are never
  // written.
  const uint16_t* cdfs[1] = {cdf};
  return bitstream->DecodeOneStep(symbol, cdfs, &initial_index, 1);
}

void IsacEncodeOneSymbol(IsacBitstream* bitstream, const uint16_t* cdf,
                         int symbol) {
  const uint16_t* cdfs[1] = {cdf};
  bitstream->EncodeSymbols(&symbol, cdfs, 1);
}

}  // namespace

int IsacEncodeFrameLength(int frame_samples, IsacBitstream* bitstream) {
  int symbol;
  if (frame_samples == 480) {
    symbol = 1;
  } else if (frame_samples == 960) {
    symbol = 2;
  } else {
    return -6430;
  }
  IsacEncodeOneSymbol(bitstream, kIsacFrameLengthCdf, symbol);
  return 0;
}

int IsacDecodeFrameLength(IsacBitstream* bitstream, int16_t* frame_samples) {
  int symbol = 0;
  const int result = IsacDecodeOneSymbol(
      bitstream, kIsacFrameLengthCdf, kIsacFrameLengthInitialIndex, &symbol);
  if (result < 0) return -6640;
  // Symbol 0 can be decoded from a valid stream yet names no length, so it is rejected with -6630.
  if (symbol == 1) {
    *frame_samples = 480;
  } else if (symbol == 2) {
    *frame_samples = 960;
  } else {
    return -6630;
  }
  return result;
}

void IsacEncodeBandwidthIndex(int16_t index, IsacBitstream* bitstream) {
  IsacEncodeOneSymbol(bitstream, kIsacBandwidthIndexCdf, index);
}

int IsacDecodeBandwidthIndex(IsacBitstream* bitstream, int16_t* index) {
  int symbol = 0;
  const int result =
      IsacDecodeOneSymbol(bitstream, kIsacBandwidthIndexCdf,
                          kIsacBandwidthIndexInitialIndex, &symbol);
  if (result < 0) return -6650;
  *index = static_cast<int16_t>(symbol);
  return result;
}

int IsacEncodeDelayFlag(int16_t flag, IsacBitstream* bitstream) {
  // Checked before coding, so a refused flag leaves the stream unchanged.
  if (flag < 0 || flag > 1) return -1;
  IsacEncodeOneSymbol(bitstream, kIsacTwoValuedCdf, flag);
  return 0;
}

int IsacDecodeDelayFlag(IsacBitstream* bitstream, int16_t* flag) {
  int symbol = 0;
  const int result = IsacDecodeOneSymbol(bitstream, kIsacTwoValuedCdf,
                                         kIsacTwoValuedInitialIndex, &symbol);
  if (result < 0) return -6740;
  *flag = static_cast<int16_t>(symbol);
  return result;
}

int IsacEncodeBandwidth(int bandwidth_khz, IsacBitstream* bitstream) {
  int symbol;
  if (bandwidth_khz == 12) {
    symbol = 0;
  } else if (bandwidth_khz == 16) {
    symbol = 1;
  } else {
    return -6460;
  }
  IsacEncodeOneSymbol(bitstream, kIsacTwoValuedCdf, symbol);
  return 0;
}

int IsacDecodeBandwidth(IsacBitstream* bitstream, int16_t* bandwidth_khz) {
  int symbol = 0;
  const int result = IsacDecodeOneSymbol(bitstream, kIsacTwoValuedCdf,
                                         kIsacTwoValuedInitialIndex, &symbol);
  // The delay flag and the bandwidth share the two-valued table, so a failed decode gives the same
  // -6740 for both.
  if (result < 0) return -6740;
  if (symbol == 0) {
    *bandwidth_khz = 12;
  } else if (symbol == 1) {
    *bandwidth_khz = 16;
  } else {
    return -6750;
  }
  return result;
}

}  // namespace vrtc
