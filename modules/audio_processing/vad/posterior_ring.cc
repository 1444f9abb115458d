/*
 * Keeps recent speech probabilities in a fixed array with a running sum, so the mean costs one
 * division. Insert writes at index_ and wraps. Get and Set turn an age into a position through
 * ConvertToIndex and keep the sum in step. RemoveTransient is built only from Get and Set.
 */
#include "modules/audio_processing/vad/posterior_ring.h"

namespace NORVANE_NAMESPACE(vrtc) {

std::unique_ptr<PosteriorRing> PosteriorRing::Create(int buffer_size) {
  if (buffer_size <= 0) return nullptr;
  return std::unique_ptr<PosteriorRing>(new PosteriorRing(buffer_size));
}

PosteriorRing::PosteriorRing(int buffer_size)
    : buffer_(new double[buffer_size]()), buffer_size_(buffer_size) {}

void PosteriorRing::Reset() {
  is_full_ = false;
  index_ = 0;
  sum_ = 0.0;
}

void PosteriorRing::Insert(double value) {
  // Once full, the slot about to be overwritten holds the oldest value, which must leave the sum
  // first.
  if (is_full_) sum_ -= buffer_[index_];
  sum_ += value;
  buffer_[index_] = value;
  index_++;
  if (index_ >= buffer_size_) {
    is_full_ = true;
    index_ = 0;
  }
}

double PosteriorRing::Mean() const {
  if (is_full_) return sum_ / buffer_size_;
  if (index_ > 0) return sum_ / index_;
  return 0.0;
}

int PosteriorRing::ConvertToIndex(int age) const {
  if (age < 0 || age >= buffer_size_) return -1;
  if (!is_full_ && age >= index_) return -1;
  // E.g. size 3 after inserting 1, 2, 3 and 4: index_ is 1, so age 0 maps to 0 (value 4) and age 2
  // to -2 + 3 = 1 (value 2).
  int index = index_ - 1 - age;
  if (index < 0) index += buffer_size_;
  return index;
}

int PosteriorRing::Get(int age, double* value) const {
  const int index = ConvertToIndex(age);
  if (index < 0) return -1;
  *value = buffer_[index];
  return 0;
}

int PosteriorRing::Set(int age, double value) {
  const int index = ConvertToIndex(age);
  if (index < 0) return -1;
  sum_ -= buffer_[index];
  buffer_[index] = value;
  sum_ += value;
  return 0;
}

int PosteriorRing::RemoveTransient(int width_threshold, double val_threshold) {
  // Needs width + 2 values: the newest one, the burst and the low value before it.
  if (!is_full_ && index_ < width_threshold + 2) return 0;
  double value = 0.0;
  if (Get(0, &value) < 0) return -1;
  if (value >= val_threshold) return 0;
  if (Set(0, 0.0) < 0) return -1;
  // The oldest low value within reach bounds the burst to clear.
  int age;
  for (age = width_threshold + 1; age > 0; age--) {
    if (Get(age, &value) < 0) return -1;
    if (value < val_threshold) break;
  }
  // Clears from the low value found down to age 1, that value included; when none was found, age
  // is 0 and nothing more changes.
  for (; age > 0; age--) {
    if (Set(age, 0.0) < 0) return -1;
  }
  return 0;
}

}  // namespace vrtc
