#include "common_video/h264/h264_common.h"

#include <string.h>

namespace vrtc {
namespace H264 {

std::vector<NaluIndex> FindNaluIndices(const uint8_t* buffer, size_t buffer_size) {
  std::vector<NaluIndex> sequences;
  // A unit needs at least its start code and one header byte.
  if (buffer == nullptr || buffer_size <= 3) return sequences;
  const size_t end = buffer_size - 3;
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

std::vector<uint8_t> UnescapeRbsp(const uint8_t* data, size_t length) {
  std::vector<uint8_t> out;
  out.reserve(length);
  // Copies runs between escapes in bulk: slices are unescaped whole for
  // every frame, and escapes are rare in coded data.
  size_t copied_up_to = 0;
  size_t i = 0;
  while (length >= 3 && i <= length - 3) {
    const void* zero = memchr(data + i, 0, length - 2 - i);
    if (zero == nullptr) break;
    i = static_cast<const uint8_t*>(zero) - data;
    if (data[i + 1] != 0) {
      i += 2;
    } else if (data[i + 2] == 3) {
      out.insert(out.end(), data + copied_up_to, data + i + 2);
      i += 3;
      copied_up_to = i;
    } else {
      ++i;
    }
  }
  out.insert(out.end(), data + copied_up_to, data + length);
  return out;
}

void EscapeRbsp(const uint8_t* data, size_t length, rtc::Buffer* destination) {
  destination->EnsureCapacity(destination->size() + length);
  size_t zeros_in_a_row = 0;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t byte = data[i];
    if (zeros_in_a_row >= 2 && byte <= 3) {
      destination->AppendData(static_cast<uint8_t>(3));
      zeros_in_a_row = 0;
    }
    destination->AppendData(byte);
    zeros_in_a_row = byte == 0 ? zeros_in_a_row + 1 : 0;
  }
}

}  // namespace H264
}  // namespace vrtc
