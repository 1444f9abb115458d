/*
 * Implements the FIFO with two ever-growing 64-bit counts instead of head and tail indices: the
 * readable bytes are their difference, and each position is a count modulo the capacity.
 */
#include "modules/audio_processing/byte_ring_buffer.h"

#include <algorithm>
#include <cstring>

namespace vrtc {

void ByteRingBuffer::Init(size_t element_size, size_t element_count) {
  capacity_ = element_size * element_count;
  storage_.reset(new uint8_t[capacity_]);
  write_count_ = 0;
  read_count_ = 0;
}

bool ByteRingBuffer::Write(const uint8_t* data, size_t length) {
  if (capacity_ == 0)
    return true;
  const size_t free_bytes = capacity_ - readable();
  const size_t n = std::min(free_bytes, length);
  // Example: capacity 16, 4 bytes unread and the write count at 14; writing 10 gives n 10, with
  // the first 2 bytes at offset 14 and the other 8 at the front.
  const size_t start = static_cast<size_t>(write_count_ % capacity_);
  const size_t first = std::min(n, capacity_ - start);
  memcpy(&storage_[start], data, first);
  memcpy(&storage_[0], data + first, n - first);
  write_count_ += n;
  return true;
}

bool ByteRingBuffer::Read(uint8_t* data, size_t length) {
  if (readable() < length) {
    memset(data, 0, length);
    return false;
  }
  // This check comes before the modulo below, which would divide by zero on a ring that was never
  // initialised.
  if (length == 0)
    return true;
  const size_t start = static_cast<size_t>(read_count_ % capacity_);
  const size_t first = std::min(length, capacity_ - start);
  memcpy(data, &storage_[start], first);
  memcpy(data + first, &storage_[0], length - first);
  read_count_ += length;
  return true;
}

void ByteRingBuffer::Clear() {
  if (capacity_ > 0)
    memset(storage_.get(), 0, capacity_);
}

void ByteRingBuffer::Reset() {
  Clear();
  write_count_ = 0;
  read_count_ = 0;
}

}  // namespace vrtc
