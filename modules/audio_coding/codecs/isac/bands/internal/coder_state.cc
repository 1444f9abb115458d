/*
 * Snapshots the arithmetic coder's range, value and position, plus the three stream bytes from two
 * before the position up to the position itself, and writes them back on restore, undoing any
 * symbols coded in between. Also clamps a limiting scale to a positive floor.
 */
#include "modules/audio_coding/codecs/isac/bands/internal/coder_state.h"

namespace vrtc {

void IsacSaveCoderState(const IsacBitstream& bitstream,
                        IsacSavedCoderState* saved) {
  saved->range_upper = bitstream.range_upper;
  saved->stream_value = bitstream.stream_value;
  saved->stream_position = bitstream.stream_position;
  for (int i = 0; i < 3; ++i) {
    // Indices run from position - 2 to position. At position 0 they are -2, -1 and 0, so only
    // stream[0] is copied and the others store 0.
    const int64_t index = static_cast<int64_t>(bitstream.stream_position) - 2 + i;
    saved->stream_bytes[i] =
        index >= 0 && index < static_cast<int64_t>(kIsacStreamBytes)
            ? bitstream.stream[index]
            : 0;
  }
}

void IsacRestoreCoderState(const IsacSavedCoderState& saved,
                           IsacBitstream* bitstream) {
  bitstream->range_upper = saved.range_upper;
  bitstream->stream_value = saved.stream_value;
  bitstream->stream_position = saved.stream_position;
  for (int i = 0; i < 3; ++i) {
    const int64_t index = static_cast<int64_t>(saved.stream_position) - 2 + i;
    // Uses the same bounds as saving, so out-of-range slots are skipped rather than written.
    if (index >= 0 && index < static_cast<int64_t>(kIsacStreamBytes))
      bitstream->stream[index] = saved.stream_bytes[i];
  }
}

double IsacClampLimitingScale(double scale) {
  constexpr double kIsacMinLimitingScale = 1e-3;
  // Zero or negative scales become 0.001.
  return scale < kIsacMinLimitingScale ? kIsacMinLimitingScale : scale;
}

}  // namespace vrtc
