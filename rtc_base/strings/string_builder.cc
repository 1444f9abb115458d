/*
 * Implements the two text builders. FixedStringBuilder keeps size_ below capacity_ and rewrites
 * the terminator after each append: text and characters are copied as a clipped string_view, while
 * numbers and formats go through vsnprintf straight into the unused tail, and only what fit is
 * counted. StringBuilder turns numbers into text with ToString and appends it to a std::string.
 * Its AppendFormat formats twice, once to measure and once into space made by resizing.
 */
#include "rtc_base/strings/string_builder.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "rtc_base/string_encode.h"

namespace rtc {

FixedStringBuilder::FixedStringBuilder(char* buffer, size_t capacity)
    : buffer_(buffer), capacity_(capacity) {
  // A zero capacity never touches the buffer; str() then returns a literal instead.
  if (capacity_ > 0) buffer_[0] = '\0';
}

void FixedStringBuilder::Clear() {
  size_ = 0;
  if (capacity_ > 0) buffer_[0] = '\0';
}

FixedStringBuilder& FixedStringBuilder::AppendCString(const char* text) {
  return AppendString(absl::string_view(text));
}

FixedStringBuilder& FixedStringBuilder::AppendString(absl::string_view text) {
  // With capacity 8 and size 5, Remaining() is 2, so a 9-byte text copies only 2 bytes.
  const uint64_t count = std::min<uint64_t>(text.size(), Remaining());
  // Without this, the terminator write below would land in a zero-sized buffer.
  if (capacity_ == 0) return *this;
  memcpy(buffer_ + size_, text.data(), static_cast<size_t>(count));
  size_ += count;
  buffer_[size_] = '\0';
  return *this;
}

FixedStringBuilder& FixedStringBuilder::AppendChar(char c) {
  return AppendString(absl::string_view(&c, 1));
}

FixedStringBuilder& FixedStringBuilder::AppendInt(int value) {
  return AppendFormat("%d", value);
}

FixedStringBuilder& FixedStringBuilder::AppendUnsigned(unsigned value) {
  return AppendFormat("%u", value);
}

FixedStringBuilder& FixedStringBuilder::AppendLong(long value) {
  return AppendFormat("%ld", value);
}

FixedStringBuilder& FixedStringBuilder::AppendUnsignedLong(unsigned long value) {
  return AppendFormat("%lu", value);
}

FixedStringBuilder& FixedStringBuilder::AppendFloat(double value) {
  return AppendFormat("%g", value);
}

FixedStringBuilder& FixedStringBuilder::AppendFormat(const char* format, ...) {
  if (capacity_ == 0) return *this;
  va_list args;
  va_start(args, format);
  // The size passed includes the terminator's byte, so vsnprintf itself cuts and terminates the
  // text.
  const int produced =
      vsnprintf(buffer_ + size_, static_cast<size_t>(capacity_ - size_), format, args);
  va_end(args);
  if (produced < 0) {
    // vsnprintf may have written part of the text before failing.
    buffer_[size_] = '\0';
    return *this;
  }
  // vsnprintf reports the full length, not what it wrote: with 3 bytes left, "%d" of 123456
  // returns 6 but writes "12", so size_ grows by 2.
  size_ += std::min<uint64_t>(static_cast<uint64_t>(produced), Remaining());
  buffer_[size_] = '\0';
  return *this;
}

StringBuilder& StringBuilder::operator<<(int value) { return *this << ToString(value); }
StringBuilder& StringBuilder::operator<<(unsigned value) { return *this << ToString(value); }
StringBuilder& StringBuilder::operator<<(long value) { return *this << ToString(value); }
StringBuilder& StringBuilder::operator<<(unsigned long value) { return *this << ToString(value); }
StringBuilder& StringBuilder::operator<<(long long value) { return *this << ToString(value); }
StringBuilder& StringBuilder::operator<<(unsigned long long value) {
  return *this << ToString(value);
}
StringBuilder& StringBuilder::operator<<(float value) {
  // Widened so that float goes through the same ToString call as double.
  return *this << ToString(static_cast<double>(value));
}
StringBuilder& StringBuilder::operator<<(double value) { return *this << ToString(value); }
StringBuilder& StringBuilder::operator<<(long double value) { return *this << ToString(value); }

StringBuilder& StringBuilder::AppendFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list measure_args;
  // A va_list is used up by the call, so the measuring pass gets its own copy and `args` stays
  // fresh for the second call.
  va_copy(measure_args, args);
  const int length = vsnprintf(nullptr, 0, format, measure_args);
  va_end(measure_args);
  // A negative length means formatting failed and zero means nothing to add; both leave text_ as
  // it was.
  if (length > 0) {
    const size_t old_size = text_.size();
    text_.resize(old_size + static_cast<size_t>(length));
    // Writes the terminator over the string's own one, which is allowed for
    // the NUL character.
    vsnprintf(&text_[old_size], static_cast<size_t>(length) + 1, format, args);
  }
  va_end(args);
  return *this;
}

}  // namespace rtc
