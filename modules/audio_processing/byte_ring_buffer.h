// A fixed-capacity byte FIFO between two audio callbacks (for example 16 kHz
// PCM written by one path and read 10 ms at a time by another). Writes never
// overwrite unread bytes: what does not fit is dropped. Reads are
// all-or-nothing and deliver silence when too little is buffered.
//
//   vrtc::ByteRingBuffer ring;
//   ring.Init(48, 400);                   // 19200 bytes
//   ring.Write(pcm, 320);
//   uint8_t out[320];
//   if (!ring.Read(out, 320)) { /* out holds 320 zero bytes */ }
//
// Not thread-safe: the owner serialises the calls. The counts are 64-bit, so
// positions stay valid for the life of any session.
#ifndef MODULES_AUDIO_PROCESSING_BYTE_RING_BUFFER_H_
#define MODULES_AUDIO_PROCESSING_BYTE_RING_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vrtc {

class ByteRingBuffer {
 public:
  ByteRingBuffer() = default;
  ByteRingBuffer(const ByteRingBuffer&) = delete;
  ByteRingBuffer& operator=(const ByteRingBuffer&) = delete;

  // Capacity = element_size * element_count bytes (not cleared); counts 0.
  void Init(size_t element_size, size_t element_count);
  // Stores what fits of `length` bytes; always true.
  bool Write(const uint8_t* data, size_t length);
  // `length` bytes when that many are buffered (true); otherwise `length`
  // zero bytes and nothing consumed (false).
  bool Read(uint8_t* data, size_t length);
  // Zero-fills the storage; the counts are kept.
  void Clear();
  // Zero-fills the storage and forgets what was buffered (both counts 0):
  // the audio engine's mixer and ear rings start over on a format change.
  void Reset();

  size_t capacity() const { return capacity_; }
  size_t readable() const { return static_cast<size_t>(write_count_ - read_count_); }

 private:
  std::unique_ptr<uint8_t[]> storage_;
  uint64_t write_count_ = 0;
  uint64_t read_count_ = 0;
  size_t capacity_ = 0;
};

// The name the audio transport's capture and send paths used first.
using VrtcRingBuffer_Read = ByteRingBuffer;

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_BYTE_RING_BUFFER_H_
