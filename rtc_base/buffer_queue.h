// A bounded, thread-safe queue of packets that recycles its buffers.
//
// Writers append whole packets with WriteBack; readers take the oldest with
// ReadFront. Read buffers go to a free list and are reused by later writes,
// so steady traffic allocates nothing once enough buffers exist. Subclasses
// learn when the queue turns readable (first packet in) or writable (a full
// queue lost one).
//
//   rtc::BufferQueue queue(/*capacity=*/64, /*default_size=*/2048);
//   size_t written;
//   if (!queue.WriteBack(packet, packet_len, &written)) { /* full */ }
//   char out[2048];
//   size_t read;
//   if (queue.ReadFront(out, sizeof(out), &read)) Handle(out, read);
#ifndef RTC_BASE_BUFFER_QUEUE_H_
#define RTC_BASE_BUFFER_QUEUE_H_

#include <stddef.h>

#include <deque>
#include <memory>
#include <vector>

#include "rtc_base/buffer.h"
#include "rtc_base/synchronization/recursive_lock.h"

namespace rtc {

class BufferQueue {
 public:
  // At most `capacity` packets; each new buffer gets room for at least
  // `default_size` bytes.
  BufferQueue(size_t capacity, size_t default_size);
  virtual ~BufferQueue();
  BufferQueue(const BufferQueue&) = delete;
  BufferQueue& operator=(const BufferQueue&) = delete;

  // Packets currently queued.
  size_t size() const;

  // Moves every queued packet to the free list.
  void Clear();

  // Takes the oldest packet: copies at most `bytes` of it to `data` (the
  // rest of a longer packet is dropped) and stores the count in
  // `bytes_read` when given. False when the queue is empty.
  bool ReadFront(void* data, size_t bytes, size_t* bytes_read);

  // Appends a packet of `bytes` bytes and stores `bytes` in `bytes_written`
  // when given. False when the queue already holds `capacity` packets.
  bool WriteBack(const void* data, size_t bytes, size_t* bytes_written);

 protected:
  // Called, with the queue's lock held, when a packet was added to an empty
  // queue and when a packet was taken from a full one. Nothing by default.
  virtual void OnBecameReadable() {}
  virtual void OnBecameWritable() {}

 private:
  const size_t capacity_;
  const size_t default_size_;
  mutable RecursiveLock crit_;
  // Written, unread packets, oldest first.
  std::deque<std::unique_ptr<Buffer>> queue_;
  // Emptied buffers kept for reuse.
  std::vector<std::unique_ptr<Buffer>> free_list_;
};

}  // namespace rtc

#endif  // RTC_BASE_BUFFER_QUEUE_H_
