/*
 * Implements the bounded packet queue. Every public method takes the recursive lock. WriteBack
 * fills a recycled or new Buffer and pushes it at the back, while ReadFront pops the front packet,
 * copies out what fits and returns its Buffer to the free list. The readable and writable hooks
 * run while the lock is held.
 */
#include "rtc_base/buffer_queue.h"

#include <string.h>

#include <algorithm>
#include <utility>

namespace rtc {

BufferQueue::BufferQueue(size_t capacity, size_t default_size)
    : capacity_(capacity), default_size_(default_size) {}

BufferQueue::~BufferQueue() {
  RecursiveLockScope lock(&crit_);
  queue_.clear();
  free_list_.clear();
}

size_t BufferQueue::size() const {
  RecursiveLockScope lock(&crit_);
  return queue_.size();
}

// Sends no notification, even when the queue was full before.
void BufferQueue::Clear() {
  RecursiveLockScope lock(&crit_);
  while (!queue_.empty()) {
    free_list_.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
}

bool BufferQueue::ReadFront(void* buffer, size_t bytes, size_t* bytes_read) {
  RecursiveLockScope lock(&crit_);
  if (queue_.empty()) return false;

  // Sampled before the pop, so only a read from a full queue reports writable.
  const bool was_writable = queue_.size() < capacity_;
  std::unique_ptr<Buffer> packet = std::move(queue_.front());
  queue_.pop_front();

  bytes = std::min(bytes, packet->size());
  if (bytes > 0) memcpy(buffer, packet->data(), bytes);
  if (bytes_read) *bytes_read = bytes;

  free_list_.push_back(std::move(packet));
  if (!was_writable) OnBecameWritable();
  return true;
}

bool BufferQueue::WriteBack(const void* buffer, size_t bytes, size_t* bytes_written) {
  RecursiveLockScope lock(&crit_);
  if (queue_.size() >= capacity_) return false;

  const bool was_readable = !queue_.empty();
  std::unique_ptr<Buffer> packet;
  if (!free_list_.empty()) {
    packet = std::move(free_list_.back());
    free_list_.pop_back();
  } else {
    // The new buffer has size `bytes` and capacity max(bytes, default_size). SetData below resets
    // the size and copies.
    packet = std::make_unique<Buffer>(bytes, default_size_);
  }

  packet->SetData(static_cast<const uint8_t*>(buffer), bytes);
  if (bytes_written) *bytes_written = bytes;
  queue_.push_back(std::move(packet));
  if (!was_readable) OnBecameReadable();
  return true;
}

}  // namespace rtc
