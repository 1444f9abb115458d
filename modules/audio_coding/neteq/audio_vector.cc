/*
 * Stores samples in a circular array that always has at least one more slot than it holds samples,
 * so begin_index_ == end_index_ can mean only empty, and Size() is the distance from begin to end
 * modulo the capacity. Every write calls Reserve first, which reallocates to exactly the size
 * asked and moves the content to slot 0. Copies into or out of the ring take at most two memcpy
 * calls, one up to the array's end and one from slot 0. Insertions in the middle move the shorter
 * side out to a scratch buffer and push it back afterwards.
 */
#include "modules/audio_coding/neteq/audio_vector.h"

#include <algorithm>
#include <cstring>

namespace vrtc {

namespace {

constexpr size_t kDefaultInitialSize = 10;

}  // namespace

AudioVector::AudioVector() : AudioVector(kDefaultInitialSize) { Clear(); }

AudioVector::AudioVector(size_t initial_size)
    : array_(new int16_t[initial_size + 1]),
      capacity_(initial_size + 1),
      begin_index_(0),
      end_index_(initial_size) {
  // With begin 0 and end initial_size, the vector holds initial_size zeros.
  std::fill(array_.get(), array_.get() + capacity_, 0);
}

AudioVector::~AudioVector() = default;

void AudioVector::Clear() { begin_index_ = end_index_ = 0; }

void AudioVector::CopyTo(AudioVector* copy_to) const {
  if (copy_to == nullptr) return;
  // The copy is written from slot 0 of `copy_to`, so its begin and end are reset afterwards,
  // whether or not Reserve reallocated.
  copy_to->Reserve(Size());
  CopyTo(Size(), 0, copy_to->array_.get());
  copy_to->begin_index_ = 0;
  copy_to->end_index_ = Size();
}

void AudioVector::CopyTo(size_t length, size_t position, int16_t* copy_to) const {
  if (length == 0 || position >= Size()) return;
  length = std::min(length, Size() - position);
  const size_t copy_index = (begin_index_ + position) % capacity_;
  // The part up to the array's end is copied first; when the range wraps, the rest comes from slot
  // 0.
  const size_t first_chunk = std::min(length, capacity_ - copy_index);
  std::memcpy(copy_to, &array_[copy_index], first_chunk * sizeof(int16_t));
  if (length > first_chunk) {
    std::memcpy(&copy_to[first_chunk], array_.get(), (length - first_chunk) * sizeof(int16_t));
  }
}

void AudioVector::PushFront(const AudioVector& prepend_this) {
  const size_t length = prepend_this.Size();
  if (length == 0) return;
  // The source's wrapped part (from its slot 0) goes in first, so that its
  // leading part lands in front of it.
  if (prepend_this.begin_index_ < prepend_this.end_index_) {
    PushFront(&prepend_this.array_[prepend_this.begin_index_], length);
  } else {
    // For a source with capacity 11, begin 8 and end 2, slots 0..1 are prepended first and slots
    // 8..10 in front of them, which gives the order 8, 9, 10, 0, 1.
    PushFront(prepend_this.array_.get(), prepend_this.end_index_);
    PushFront(&prepend_this.array_[prepend_this.begin_index_],
              prepend_this.capacity_ - prepend_this.begin_index_);
  }
}

void AudioVector::PushFront(const int16_t* prepend_this, size_t length) {
  if (length == 0) return;
  // Reserve runs before begin_index_ is read, because reallocation moves the content to slot 0.
  Reserve(Size() + length);
  // As much as fits goes into the slots just before begin_index_, and the rest wraps to the end of
  // the array: with capacity 11, begin 2 and length 5, the last two values go to slots 0..1, the
  // first three to slots 8..10, and begin becomes 8.
  const size_t first_chunk = std::min(length, begin_index_);
  std::memcpy(&array_[begin_index_ - first_chunk], &prepend_this[length - first_chunk],
              first_chunk * sizeof(int16_t));
  const size_t remaining = length - first_chunk;
  if (remaining > 0) {
    std::memcpy(&array_[capacity_ - remaining], prepend_this, remaining * sizeof(int16_t));
  }
  begin_index_ = (begin_index_ + capacity_ - length) % capacity_;
}

void AudioVector::PushBack(const AudioVector& append_this) {
  PushBack(append_this, append_this.Size(), 0);
}

void AudioVector::PushBack(const AudioVector& append_this, size_t length, size_t position) {
  if (length == 0) return;
  Reserve(Size() + length);
  // The source range may wrap, so it is appended as up to two contiguous runs.
  const size_t start_index = (append_this.begin_index_ + position) % append_this.capacity_;
  const size_t first_chunk = std::min(length, append_this.capacity_ - start_index);
  PushBack(&append_this.array_[start_index], first_chunk);
  if (length > first_chunk) PushBack(append_this.array_.get(), length - first_chunk);
}

void AudioVector::PushBack(const int16_t* append_this, size_t length) {
  if (length == 0) return;
  Reserve(Size() + length);
  const size_t first_chunk = std::min(length, capacity_ - end_index_);
  std::memcpy(&array_[end_index_], append_this, first_chunk * sizeof(int16_t));
  if (length > first_chunk) {
    std::memcpy(array_.get(), &append_this[first_chunk], (length - first_chunk) * sizeof(int16_t));
  }
  end_index_ = (end_index_ + length) % capacity_;
}

void AudioVector::PopFront(size_t length) {
  if (length == 0) return;
  // Asking to remove more than Size() empties the vector instead of letting the index wrap.
  length = std::min(length, Size());
  begin_index_ = (begin_index_ + length) % capacity_;
}

void AudioVector::PopBack(size_t length) {
  if (length == 0) return;
  length = std::min(length, Size());
  end_index_ = (end_index_ + capacity_ - length) % capacity_;
}

void AudioVector::Extend(size_t extra_length) {
  if (extra_length == 0) return;
  // Zeros inserted at position Size() are appended, so no existing sample has to move.
  InsertZerosByPushBack(extra_length, Size());
}

void AudioVector::InsertAt(const int16_t* insert_this, size_t length, size_t position) {
  if (length == 0) return;
  position = std::min(Size(), position);
  // The side that moves fewer samples is chosen: in a 10-sample vector, position 3 moves the first
  // 3 samples and position 7 moves the last 3. A position past the end counts as the end.
  if (position <= Size() - position) {
    InsertByPushFront(insert_this, length, position);
  } else {
    InsertByPushBack(insert_this, length, position);
  }
}

void AudioVector::InsertZerosAt(size_t length, size_t position) {
  if (length == 0) return;
  position = std::min(Size(), position);
  if (position <= Size() - position) {
    InsertZerosByPushFront(length, position);
  } else {
    InsertZerosByPushBack(length, position);
  }
}

void AudioVector::OverwriteAt(const AudioVector& insert_this, size_t length, size_t position) {
  if (length == 0) return;
  position = std::min(Size(), position);
  // One reservation for the whole write: the array overwrites below then
  // never move the content between their two chunks.
  Reserve(std::max(Size(), position + length));
  const size_t first_chunk =
      std::min(length, insert_this.capacity_ - insert_this.begin_index_);
  OverwriteAt(&insert_this.array_[insert_this.begin_index_], first_chunk, position);
  if (length > first_chunk) {
    OverwriteAt(insert_this.array_.get(), length - first_chunk, position + first_chunk);
  }
}

void AudioVector::OverwriteAt(const int16_t* insert_this, size_t length, size_t position) {
  if (length == 0) return;
  position = std::min(Size(), position);
  // Because position was clamped to Size(), the write starts at or before the end and leaves no
  // gap; a write past the end grows the vector to position + length.
  const size_t new_size = std::max(Size(), position + length);
  Reserve(new_size);
  const size_t overwrite_index = (begin_index_ + position) % capacity_;
  const size_t first_chunk = std::min(length, capacity_ - overwrite_index);
  std::memcpy(&array_[overwrite_index], insert_this, first_chunk * sizeof(int16_t));
  if (length > first_chunk) {
    std::memcpy(array_.get(), &insert_this[first_chunk], (length - first_chunk) * sizeof(int16_t));
  }
  end_index_ = (begin_index_ + new_size) % capacity_;
}

// The tail of this vector and the head of `append_this` are mixed with Q14
// weights that fall linearly from just below 1 to just above 0, so the fade
// never repeats either end sample at full weight.
void AudioVector::CrossFade(const AudioVector& append_this, size_t fade_length) {
  fade_length = std::min(fade_length, Size());
  fade_length = std::min(fade_length, append_this.Size());
  const size_t position = Size() - fade_length;
  // With fade_length 3, alpha_step is 4096 and this vector's weights are 12288, 8192 and 4096 in
  // Q14; adding 8192 before the shift rounds to nearest.
  const int alpha_step = 16384 / (static_cast<int>(fade_length) + 1);
  int alpha = 16384;
  for (size_t i = 0; i < fade_length; ++i) {
    alpha -= alpha_step;
    (*this)[position + i] = static_cast<int16_t>(
        (alpha * (*this)[position + i] + (16384 - alpha) * append_this[i] + 8192) >> 14);
  }
  // The head of `append_this` is already mixed in, so only its samples from fade_length on are
  // appended; the vector grows by append_this.Size() - fade_length.
  const size_t samples_to_push_back = append_this.Size() - fade_length;
  if (samples_to_push_back > 0) PushBack(append_this, samples_to_push_back, fade_length);
}

size_t AudioVector::Size() const {
  // Adding capacity_ keeps the unsigned difference from wrapping: capacity 11, begin 8 and end 2
  // give a size of 5.
  return (end_index_ + capacity_ - begin_index_) % capacity_;
}

bool AudioVector::Empty() const { return begin_index_ == end_index_; }

const int16_t& AudioVector::operator[](size_t index) const {
  return array_[(begin_index_ + index) % capacity_];
}

int16_t& AudioVector::operator[](size_t index) {
  return array_[(begin_index_ + index) % capacity_];
}

void AudioVector::Reserve(size_t n) {
  // Holding n samples needs n + 1 slots, so a capacity of exactly n still reallocates.
  if (capacity_ > n) return;
  const size_t length = Size();
  // Exactly what is asked plus the free slot: the vectors reach their working
  // size within a few packets and keep it, so geometric growth would only
  // waste memory.
  std::unique_ptr<int16_t[]> temp_array(new int16_t[n + 1]);
  CopyTo(length, 0, temp_array.get());
  array_.swap(temp_array);
  begin_index_ = 0;
  end_index_ = length;
  capacity_ = n + 1;
}

void AudioVector::InsertByPushBack(const int16_t* insert_this, size_t length, size_t position) {
  // The samples from `position` on are saved and popped, the insert is appended, and the saved
  // tail is appended after it.
  const size_t move_chunk_length = Size() - position;
  std::unique_ptr<int16_t[]> temp_array;
  if (move_chunk_length > 0) {
    temp_array.reset(new int16_t[move_chunk_length]);
    CopyTo(move_chunk_length, position, temp_array.get());
    PopBack(move_chunk_length);
  }
  // A single Reserve for the final size keeps the two pushes from each reallocating.
  Reserve(Size() + length + move_chunk_length);
  PushBack(insert_this, length);
  if (move_chunk_length > 0) PushBack(temp_array.get(), move_chunk_length);
}

void AudioVector::InsertByPushFront(const int16_t* insert_this, size_t length,
                                    size_t position) {
  std::unique_ptr<int16_t[]> temp_array;
  if (position > 0) {
    temp_array.reset(new int16_t[position]);
    CopyTo(position, 0, temp_array.get());
    PopFront(position);
  }
  Reserve(Size() + length + position);
  PushFront(insert_this, length);
  // The saved leading part is pushed to the front last, so it ends up before the inserted samples.
  if (position > 0) PushFront(temp_array.get(), position);
}

void AudioVector::InsertZerosByPushBack(size_t length, size_t position) {
  // The trailing () value-initializes the array, so it holds zeros.
  std::unique_ptr<int16_t[]> zeros(new int16_t[length]());
  InsertByPushBack(zeros.get(), length, position);
}

void AudioVector::InsertZerosByPushFront(size_t length, size_t position) {
  std::unique_ptr<int16_t[]> zeros(new int16_t[length]());
  InsertByPushFront(zeros.get(), length, position);
}

}  // namespace vrtc
