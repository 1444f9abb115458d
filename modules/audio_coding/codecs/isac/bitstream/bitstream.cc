#include "modules/audio_coding/codecs/isac/bitstream/bitstream.h"

#include "modules/audio_coding/codecs/isac/bitstream/internal/arithmetic_coder.h"

namespace vrtc {
namespace isac_bitstream_internal {
namespace {

// Adds one to the byte before `position` and carries into earlier bytes
// while they wrap from 255 to 0. Bytes that were dropped because the buffer
// was full take no part.
void IsacPropagateCarry(IsacBitstream* bitstream) {
  uint32_t index = bitstream->stream_position;
  if (index > kIsacStreamBytes) index = kIsacStreamBytes;
  while (index > 0) {
    --index;
    if (++bitstream->stream[index] != 0) return;
  }
}

void IsacEmitTopByte(IsacBitstream* bitstream) {
  if (bitstream->stream_position < kIsacStreamBytes) {
    bitstream->stream[bitstream->stream_position] =
        static_cast<uint8_t>(bitstream->stream_value >> 24);
  }
  ++bitstream->stream_position;
  bitstream->stream_value <<= 8;
}

uint8_t IsacStreamByte(const IsacBitstream& bitstream, uint32_t index) {
  // The decoder looks up to three bytes past the end of a stream; what lies
  // there does not matter, so past the buffer zeros will do.
  return index < kIsacStreamBytes ? bitstream.stream[index] : 0;
}

}  // namespace

void IsacEncodeInterval(uint32_t cdf_low, uint32_t cdf_high,
                        IsacBitstream* bitstream) {
  uint32_t w_low = IsacScaleToRange(bitstream->range_upper, cdf_low) + 1;
  const uint32_t w_high = IsacScaleToRange(bitstream->range_upper, cdf_high);
  bitstream->range_upper = w_high - w_low;
  bitstream->stream_value += w_low;
  if (bitstream->stream_value < w_low) IsacPropagateCarry(bitstream);
  while (bitstream->range_upper < kIsacRenormalizeBelow) {
    bitstream->range_upper <<= 8;
    IsacEmitTopByte(bitstream);
  }
}

bool IsacDecoderStart(IsacBitstream* bitstream) {
  if (bitstream->stream_position == 0) {
    bitstream->stream_value = (uint32_t{bitstream->stream[0]} << 24) |
                              (uint32_t{bitstream->stream[1]} << 16) |
                              (uint32_t{bitstream->stream[2]} << 8) |
                              uint32_t{bitstream->stream[3]};
    bitstream->stream_position = 3;
  }
  return bitstream->range_upper != 0;
}

bool IsacDecodeInterval(uint32_t w_low, uint32_t w_high,
                        uint32_t last_readable, IsacBitstream* bitstream) {
  bitstream->range_upper = w_high - w_low - 1;
  bitstream->stream_value -= w_low + 1;
  // A corrupt stream can leave an empty interval, which would never widen.
  if (bitstream->range_upper == 0) return false;
  while (bitstream->range_upper < kIsacRenormalizeBelow) {
    if (bitstream->stream_position >= last_readable) return false;
    ++bitstream->stream_position;
    bitstream->range_upper <<= 8;
    bitstream->stream_value = (bitstream->stream_value << 8) |
                              IsacStreamByte(*bitstream,
                                             bitstream->stream_position);
  }
  return true;
}

int IsacDecodedBytes(const IsacBitstream& bitstream) {
  // The decoder holds three bytes beyond the last one it needed; the
  // encoder's termination wrote one byte when the interval was this wide,
  // else two.
  int bytes = static_cast<int>(bitstream.stream_position) - 1;
  if (bitstream.range_upper > 0x01FFFFFF) --bytes;
  return bytes;
}

}  // namespace isac_bitstream_internal

using isac_bitstream_internal::IsacDecodedBytes;
using isac_bitstream_internal::IsacDecodeInterval;
using isac_bitstream_internal::IsacDecoderStart;
using isac_bitstream_internal::IsacScaleToRange;

namespace {
// The table decoders may read up to three bytes past a full buffer (they
// read as zeros); a longer walk means the stream is not one of ours.
constexpr uint32_t kIsacLastTableReadable = kIsacStreamBytes + 2;
}  // namespace

void IsacBitstream::Reset() {
  stream_position = 0;
  range_upper = 0xFFFFFFFF;
  stream_value = 0;
}

void IsacBitstream::EncodeSymbols(const int* symbols,
                                  const uint16_t* const* cdfs, int count) {
  for (int i = 0; i < count; ++i) {
    const uint16_t* cdf = cdfs[i];
    isac_bitstream_internal::IsacEncodeInterval(cdf[symbols[i]],
                                                cdf[symbols[i] + 1], this);
  }
}

int IsacBitstream::DecodeBisect(int* symbols, const uint16_t* const* cdfs,
                                const int16_t* cdf_lengths, int count) {
  for (int i = 0; i < count; ++i) {
    if (!IsacDecoderStart(this)) return -2;
    const uint16_t* cdf = cdfs[i];
    if (cdf_lengths[i] < 2) return -3;
    // Find the last entry whose scaled bound lies below the value; the
    // value then lies in (W(cdf[low]), W(cdf[low + 1])].
    int low = 0;
    int high = cdf_lengths[i] - 1;
    while (high - low > 1) {
      const int middle = (low + high) / 2;
      if (IsacScaleToRange(range_upper, cdf[middle]) < stream_value) {
        low = middle;
      } else {
        high = middle;
      }
    }
    symbols[i] = low;
    if (!IsacDecodeInterval(IsacScaleToRange(range_upper, cdf[low]),
                            IsacScaleToRange(range_upper, cdf[low + 1]),
                            kIsacLastTableReadable, this)) {
      return -2;
    }
  }
  return IsacDecodedBytes(*this);
}

int IsacBitstream::DecodeOneStep(int* symbols, const uint16_t* const* cdfs,
                                 const int16_t* initial_indices, int count) {
  for (int i = 0; i < count; ++i) {
    if (!IsacDecoderStart(this)) return -2;
    const uint16_t* cdf = cdfs[i];
    int s = initial_indices[i];
    uint32_t w_low = IsacScaleToRange(range_upper, cdf[s]);
    uint32_t w_high;
    if (stream_value > w_low) {
      // Step up until the value is at or below the upper bound; the table's
      // last entry (65535) ends the search.
      w_high = IsacScaleToRange(range_upper, cdf[s + 1]);
      while (stream_value > w_high) {
        if (cdf[s + 1] == 65535) return -3;
        ++s;
        w_low = w_high;
        w_high = IsacScaleToRange(range_upper, cdf[s + 1]);
      }
    } else {
      // Step down until the value lies above the lower bound; the table's
      // first entry (0) ends the search.
      do {
        if (cdf[s] == 0) return -3;
        --s;
        w_high = w_low;
        w_low = IsacScaleToRange(range_upper, cdf[s]);
      } while (stream_value <= w_low);
    }
    symbols[i] = s;
    if (!IsacDecodeInterval(w_low, w_high, kIsacLastTableReadable, this)) {
      return -2;
    }
  }
  return IsacDecodedBytes(*this);
}

int IsacBitstream::Terminate() {
  // Leave a value inside the final interval whatever bytes a decoder finds
  // after the stream: one byte suffices when the interval spans two steps of
  // the top byte, else two bytes are needed.
  const bool one_byte = range_upper > 0x01FFFFFF;
  const uint32_t increment = one_byte ? 0x01000000 : 0x00010000;
  stream_value += increment;
  if (stream_value < increment) {
    isac_bitstream_internal::IsacPropagateCarry(this);
  }
  const int bytes = one_byte ? 1 : 2;
  for (int i = 0; i < bytes; ++i) {
    if (stream_position < kIsacStreamBytes) {
      stream[stream_position] = static_cast<uint8_t>(stream_value >> 24);
    }
    ++stream_position;
    stream_value <<= 8;
  }
  return static_cast<int>(stream_position);
}

}  // namespace vrtc
