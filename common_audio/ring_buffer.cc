/*
 * Keeps a FIFO in one byte array of element_count by element_size, tracked by read_pos, write_pos
 * and rw_wrap. Equal positions mean empty under SAME_WRAP and full under DIFF_WRAP, and
 * AvailableRead and AvailableWrite turn the three fields into counts. Write sets DIFF_WRAP when it
 * crosses the end of the storage. Each read goes through MoveReadPtr, which sets SAME_WRAP when
 * the read side crosses the end and DIFF_WRAP when a backward move crosses the start. Reads locate
 * their data with GetReadPieces.
 */
#include "common_audio/ring_buffer.h"

#include <cstdlib>
#include <cstring>

namespace {

// Where `element_count` readable elements lie: one piece, or a piece up to
// the end of the storage and one from its start.
struct RingPieces {
  size_t count;
  char* first;
  size_t first_bytes;
  char* second;
  size_t second_bytes;
};

// Clamps the request to what is readable and splits it at the end of the storage: with capacity 8,
// read_pos 6 and 4 readable, asking for 5 reads 4, two from index 6 and two from index 0.
RingPieces GetReadPieces(const RingBuffer* buffer, size_t element_count) {
  const size_t readable = VrtcRingBuffer_AvailableRead(buffer);
  const size_t count = element_count < readable ? element_count : readable;
  // read_pos may rest at element_count; until_end is then 0 and the whole read comes from the
  // second piece.
  const size_t until_end = buffer->element_count - buffer->read_pos;
  RingPieces pieces;
  pieces.count = count;
  pieces.first = buffer->data + buffer->read_pos * buffer->element_size;
  if (count > until_end) {
    pieces.first_bytes = until_end * buffer->element_size;
    pieces.second = buffer->data;
    pieces.second_bytes = (count - until_end) * buffer->element_size;
  } else {
    pieces.first_bytes = count * buffer->element_size;
    pieces.second = nullptr;
    pieces.second_bytes = 0;
  }
  return pieces;
}

}  // namespace

RingBuffer* VrtcRingBuffer_Create(size_t element_count, size_t element_size) {
  if (element_count == 0 || element_size == 0)
    return nullptr;
  RingBuffer* buffer = static_cast<RingBuffer*>(malloc(sizeof(RingBuffer)));
  if (buffer == nullptr)
    return nullptr;
  buffer->data = static_cast<char*>(malloc(element_count * element_size));
  if (buffer->data == nullptr) {
    free(buffer);
    return nullptr;
  }
  buffer->element_count = element_count;
  buffer->element_size = element_size;
  VrtcRingBuffer_Init(buffer);
  return buffer;
}

void VrtcRingBuffer_Init(RingBuffer* buffer) {
  buffer->read_pos = 0;
  buffer->write_pos = 0;
  // Equal positions under SAME_WRAP mean the buffer is empty.
  buffer->rw_wrap = SAME_WRAP;
  memset(buffer->data, 0, buffer->element_count * buffer->element_size);
}

void VrtcRingBuffer_Free(RingBuffer* buffer) {
  if (buffer == nullptr)
    return;
  free(buffer->data);
  free(buffer);
}

size_t VrtcRingBuffer_Read(RingBuffer* buffer, void** data_ptr, void* data, size_t element_count) {
  if (buffer == nullptr || data == nullptr)
    return 0;
  const RingPieces pieces = GetReadPieces(buffer, element_count);
  if (pieces.second_bytes > 0) {
    // Wrapped: the caller's array is the only contiguous place.
    memcpy(data, pieces.first, pieces.first_bytes);
    memcpy(static_cast<char*>(data) + pieces.first_bytes, pieces.second, pieces.second_bytes);
    if (data_ptr != nullptr)
      *data_ptr = data;
  } else if (data_ptr != nullptr) {
    *data_ptr = pieces.count > 0 ? pieces.first : nullptr;
  } else {
    memcpy(data, pieces.first, pieces.first_bytes);
  }
  // The read position moves even when only a pointer was handed out, so those elements become free
  // space that a later Write may fill.
  VrtcRingBuffer_MoveReadPtr(buffer, static_cast<int>(pieces.count));
  return pieces.count;
}

size_t VrtcRingBuffer_Write(RingBuffer* buffer, const void* data, size_t element_count) {
  if (buffer == nullptr || data == nullptr)
    return 0;
  const size_t free_elements = VrtcRingBuffer_AvailableWrite(buffer);
  // Elements beyond the free space are dropped, not overwritten.
  const size_t count = element_count < free_elements ? element_count : free_elements;
  size_t remaining = count;
  const char* source = static_cast<const char*>(data);
  const size_t until_end = buffer->element_count - buffer->write_pos;
  // Crossing the end splits the copy and puts the writer a lap ahead. When remaining equals
  // until_end, write_pos stops at element_count without wrapping, and the next Write wraps it.
  if (remaining > until_end) {
    memcpy(buffer->data + buffer->write_pos * buffer->element_size, source,
           until_end * buffer->element_size);
    buffer->write_pos = 0;
    buffer->rw_wrap = DIFF_WRAP;
    source += until_end * buffer->element_size;
    remaining -= until_end;
  }
  memcpy(buffer->data + buffer->write_pos * buffer->element_size, source,
         remaining * buffer->element_size);
  buffer->write_pos += remaining;
  return count;
}

int VrtcRingBuffer_MoveReadPtr(RingBuffer* buffer, int element_count) {
  if (buffer == nullptr)
    return 0;
  const long readable = static_cast<long>(VrtcRingBuffer_AvailableRead(buffer));
  const long free_elements = static_cast<long>(VrtcRingBuffer_AvailableWrite(buffer));
  long move = element_count;
  // With capacity 8, 4 readable and 4 free, a move of 6 becomes 4 and a move of -6 becomes -4.
  if (move > readable)
    move = readable;
  if (move < -free_elements)
    move = -free_elements;
  long position = static_cast<long>(buffer->read_pos) + move;
  const long capacity = static_cast<long>(buffer->element_count);
  // read_pos 6 moved by 3 gives 9, which wraps to 1 and puts the reader on the writer's lap; a
  // position equal to capacity stays unwrapped.
  if (position > capacity) {
    position -= capacity;
    buffer->rw_wrap = SAME_WRAP;
  } else if (position < 0) {
    position += capacity;
    buffer->rw_wrap = DIFF_WRAP;
  }
  buffer->read_pos = static_cast<size_t>(position);
  return static_cast<int>(move);
}

size_t VrtcRingBuffer_AvailableRead(const RingBuffer* buffer) {
  if (buffer == nullptr)
    return 0;
  if (buffer->rw_wrap == SAME_WRAP)
    return buffer->write_pos - buffer->read_pos;
  // The writer is a lap ahead, so the count is the rest of this lap plus the wrapped part, for
  // example 8 - 6 + 2 = 4.
  return buffer->element_count - buffer->read_pos + buffer->write_pos;
}

size_t VrtcRingBuffer_AvailableWrite(const RingBuffer* buffer) {
  if (buffer == nullptr)
    return 0;
  return buffer->element_count - VrtcRingBuffer_AvailableRead(buffer);
}
