// The logistic coder: IsacBitstream::EncodeLogistic and DecodeLogistic.
#include "modules/audio_coding/codecs/isac/bitstream/bitstream.h"
#include "modules/audio_coding/codecs/isac/bitstream/internal/arithmetic_coder.h"
#include "modules/audio_coding/codecs/isac/bitstream/internal/bitstream_tables.h"
#include "modules/audio_coding/codecs/isac/bitstream/internal/logistic.h"

namespace vrtc {
namespace isac_bitstream_internal {

int32_t IsacLogisticCdf(int64_t argument_q15) {
  constexpr int64_t kLimit = 327680;  // 10.0 in Q15
  if (argument_q15 < -kLimit) argument_q15 = -kLimit;
  if (argument_q15 > kLimit) argument_q15 = kLimit;
  const int index = static_cast<int>(((argument_q15 + kLimit) * 5) >> 16);
  const int32_t offset =
      static_cast<int32_t>(argument_q15) - kIsacLogisticEdgesQ15[index];
  return kIsacLogisticValuesQ16[index] +
         ((kIsacLogisticSlopesQ15[index] * offset) >> 15);
}

}  // namespace isac_bitstream_internal

namespace {

using isac_bitstream_internal::IsacLogisticCdf;
using isac_bitstream_internal::IsacScaleToRange;

constexpr int kIsacStreamTooLong = -6440;
// Half a quantiser step: the cell of value x is [x - 64, x + 64) in Q7.
constexpr int kIsacHalfStepQ7 = 64;
constexpr int kIsacStepQ7 = 128;
// The decoder holds three bytes more than the encoder had written when it
// coded the same value, so this is the last index a valid stream needs.
constexpr uint32_t kIsacLastLogisticReadable = kIsacMaxSpectrumStreamBytes + 3;

// Envelope of value k: one envelope per 4 values, or per 2 at 12 kHz.
inline uint16_t IsacEnvelopeOf(const uint16_t* envelopes_q8, int k,
                               bool is_12khz) {
  return envelopes_q8[is_12khz ? (k >> 1) : (k >> 2)];
}

inline int32_t IsacCellBound(int32_t boundary_q7, uint16_t envelope_q8) {
  return IsacLogisticCdf(int64_t{boundary_q7} * envelope_q8);
}

}  // namespace

int IsacBitstream::EncodeLogistic(int16_t* values_q7,
                                  const uint16_t* envelopes_q8, int count,
                                  bool is_12khz) {
  for (int k = 0; k < count; ++k) {
    const uint16_t envelope = IsacEnvelopeOf(envelopes_q8, k, is_12khz);
    int32_t x = values_q7[k];
    int32_t low = IsacCellBound(x - kIsacHalfStepQ7, envelope);
    int32_t high = IsacCellBound(x + kIsacHalfStepQ7, envelope);
    // Far in the tails a cell can be too narrow for the coder; move the
    // value towards zero until its cell is wide enough. Should it cross zero
    // twice, no cell is wide enough (a zero envelope) and nothing can be
    // coded.
    bool crossed_zero = false;
    while (low + 1 >= high) {
      const int32_t next = x > 0 ? x - kIsacStepQ7 : x + kIsacStepQ7;
      if ((next > 0) != (x > 0)) {
        if (crossed_zero) return kIsacStreamTooLong;
        crossed_zero = true;
      }
      x = next;
      low = IsacCellBound(x - kIsacHalfStepQ7, envelope);
      high = IsacCellBound(x + kIsacHalfStepQ7, envelope);
    }
    values_q7[k] = static_cast<int16_t>(x);
    isac_bitstream_internal::IsacEncodeInterval(static_cast<uint32_t>(low),
                                                static_cast<uint32_t>(high),
                                                this);
    if (stream_position > kIsacMaxSpectrumStreamBytes) {
      return kIsacStreamTooLong;
    }
  }
  return 0;
}

int IsacBitstream::DecodeLogistic(int16_t* values,
                                  const uint16_t* envelopes_q8,
                                  const int16_t* dither, int count,
                                  bool is_12khz) {
  for (int k = 0; k < count; ++k) {
    if (!isac_bitstream_internal::IsacDecoderStart(this)) return -2;
    const uint16_t envelope = IsacEnvelopeOf(envelopes_q8, k, is_12khz);
    // Start at the upper bound of the cell of the zero step and walk one
    // cell at a time towards the received value.
    int32_t boundary = kIsacHalfStepQ7 - dither[k];
    uint32_t w = IsacScaleToRange(
        range_upper,
        static_cast<uint32_t>(IsacCellBound(boundary, envelope)));
    uint32_t w_low;
    uint32_t w_high;
    int32_t value;
    if (stream_value > w) {
      do {
        w_low = w;
        boundary += kIsacStepQ7;
        // No coded value lies beyond the 16-bit range.
        if (boundary - kIsacHalfStepQ7 > 32767) return -1;
        w = IsacScaleToRange(
            range_upper,
            static_cast<uint32_t>(IsacCellBound(boundary, envelope)));
        // An empty cell: the stream cannot have come from the encoder.
        if (w == w_low) return -1;
      } while (stream_value > w);
      w_high = w;
      value = boundary - kIsacHalfStepQ7;
    } else {
      do {
        w_high = w;
        boundary -= kIsacStepQ7;
        if (boundary + kIsacHalfStepQ7 < -32768) return -1;
        w = IsacScaleToRange(
            range_upper,
            static_cast<uint32_t>(IsacCellBound(boundary, envelope)));
        if (w == w_high) return -1;
      } while (stream_value <= w);
      w_low = w;
      value = boundary + kIsacHalfStepQ7;
    }
    values[k] = static_cast<int16_t>(value);
    if (!isac_bitstream_internal::IsacDecodeInterval(
            w_low, w_high, kIsacLastLogisticReadable, this)) {
      return -1;
    }
  }
  return isac_bitstream_internal::IsacDecodedBytes(*this);
}

}  // namespace vrtc
