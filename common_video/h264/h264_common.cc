#include "common_video/h264/h264_common.h"

namespace vrtc {
namespace H264 {

std::vector<NaluIndex> FindNaluIndices(const uint8_t* buffer, size_t buffer_size) {
  std::vector<NaluIndex> sequences;
  if (buffer == nullptr || buffer_size < 3) return sequences;
  const size_t end = buffer_size - 2;
  size_t i = 0;
  while (i < end) {
    if (buffer[i + 2] > 1) {
      i += 3;  // no start code can end at i, i + 1 or i + 2
    } else if (buffer[i + 2] == 1 && buffer[i + 1] == 0 && buffer[i] == 0) {
      NaluIndex index = {i, i + 3, 0};
      // A zero byte before a 3-byte start code makes it a 4-byte one.
      if (index.start_offset > 0 && buffer[index.start_offset - 1] == 0) --index.start_offset;
      if (!sequences.empty()) {
        NaluIndex& last = sequences.back();
        last.payload_size = index.start_offset - last.payload_start_offset;
      }
      sequences.push_back(index);
      i += 3;
    } else {
      ++i;
    }
  }
  if (!sequences.empty()) {
    NaluIndex& last = sequences.back();
    last.payload_size = buffer_size - last.payload_start_offset;
  }
  return sequences;
}

}  // namespace H264
}  // namespace vrtc
