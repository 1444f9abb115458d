// One channel of 16-bit audio kept in a ring buffer, the sample container of
// the jitter buffer's signal-processing stages. Samples can be added and
// removed at both ends in place; insertions in the middle move whichever side
// of the insertion point is shorter.
//
//   vrtc::AudioVector v;
//   const int16_t samples[] = {1, 2, 3};
//   v.PushBack(samples, 3);
//   v.PushFront(samples, 1);   // 1 1 2 3
//   v.PopFront(2);             // 2 3
//   int16_t first = v[0];
//
// One slot of the ring always stays free (begin == end means empty), and the
// array grows to exactly the size needed plus that slot, never further: the
// jitter buffer's vectors settle at their working size after a few packets.
// Every operation is virtual so that the playout buffer can override them.
#ifndef MODULES_AUDIO_CODING_NETEQ_AUDIO_VECTOR_H_
#define MODULES_AUDIO_CODING_NETEQ_AUDIO_VECTOR_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>

namespace vrtc {

class AudioVector {
 public:
  // Empty, with room for 10 samples (capacity 11).
  AudioVector();
  // `initial_size` zeros, capacity `initial_size` + 1.
  explicit AudioVector(size_t initial_size);
  AudioVector(const AudioVector&) = delete;
  AudioVector& operator=(const AudioVector&) = delete;
  virtual ~AudioVector();

  // Empties the vector; the array and its capacity stay.
  virtual void Clear();
  // Makes `copy_to` an exact copy of this vector, starting at its slot 0.
  virtual void CopyTo(AudioVector* copy_to) const;
  // Copies up to `length` samples from sample `position` on into `copy_to`;
  // fewer when the vector ends first.
  virtual void CopyTo(size_t length, size_t position, int16_t* copy_to) const;
  virtual void PushFront(const AudioVector& prepend_this);
  virtual void PushFront(const int16_t* prepend_this, size_t length);
  virtual void PushBack(const AudioVector& append_this);
  // Appends `length` samples of `append_this` from its sample `position` on;
  // the caller keeps position + length within its size.
  virtual void PushBack(const AudioVector& append_this, size_t length, size_t position);
  virtual void PushBack(const int16_t* append_this, size_t length);
  // Removes up to `length` samples from the start or the end.
  virtual void PopFront(size_t length);
  virtual void PopBack(size_t length);
  // Appends `extra_length` zeros.
  virtual void Extend(size_t extra_length);
  // Inserts before sample `position` (capped at the size).
  virtual void InsertAt(const int16_t* insert_this, size_t length, size_t position);
  virtual void InsertZerosAt(size_t length, size_t position);
  // Overwrites from sample `position` (capped at the size) on; writing past
  // the end makes the vector longer.
  virtual void OverwriteAt(const AudioVector& insert_this, size_t length, size_t position);
  virtual void OverwriteAt(const int16_t* insert_this, size_t length, size_t position);
  // Fades the last `fade_length` samples into the first ones of
  // `append_this` and appends the rest of it (see the .cc for the weights).
  virtual void CrossFade(const AudioVector& append_this, size_t fade_length);
  virtual size_t Size() const;
  virtual bool Empty() const;

  // Sample `index`, 0 being the first; the caller keeps index < Size().
  const int16_t& operator[](size_t index) const;
  int16_t& operator[](size_t index);

  // Slots of the array (one more than the samples it can hold).
  size_t capacity() const { return capacity_; }

 private:
  // Grows the array to `n` + 1 slots when it cannot hold `n` samples.
  void Reserve(size_t n);
  void InsertByPushBack(const int16_t* insert_this, size_t length, size_t position);
  void InsertByPushFront(const int16_t* insert_this, size_t length, size_t position);
  void InsertZerosByPushBack(size_t length, size_t position);
  void InsertZerosByPushFront(size_t length, size_t position);

  std::unique_ptr<int16_t[]> array_;
  size_t capacity_;
  size_t begin_index_;
  size_t end_index_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_AUDIO_VECTOR_H_
