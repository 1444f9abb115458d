// Two text builders.
//
// rtc::FixedStringBuilder writes into a caller-supplied buffer and never
// allocates: what does not fit is cut, and the buffer is always
// NUL-terminated. Used for log prefixes and other short texts on hot paths.
//
//   char buffer[64];
//   rtc::FixedStringBuilder prefix(buffer);
//   prefix << "(line " << line << "): ";
//   prefix.AppendFormat("%08x", ssrc);
//   write(fd, prefix.str(), prefix.size());
//
// rtc::StringBuilder appends to a growable std::string; Release() hands the
// string over.
//
//   rtc::StringBuilder sb;
//   sb << "ssrc=" << ssrc << " rtt=" << rtt_ms;
//   std::string text = sb.Release();
#ifndef RTC_BASE_STRINGS_STRING_BUILDER_H_
#define RTC_BASE_STRINGS_STRING_BUILDER_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>

#include "absl/strings/string_view.h"

namespace rtc {

class FixedStringBuilder {
 public:
  // `buffer` must outlive the builder. It is terminated at once, so the text
  // starts empty.
  FixedStringBuilder(char* buffer, size_t capacity);
  template <size_t N>
  explicit FixedStringBuilder(char (&buffer)[N]) : FixedStringBuilder(buffer, N) {}

  FixedStringBuilder(const FixedStringBuilder&) = delete;
  FixedStringBuilder& operator=(const FixedStringBuilder&) = delete;

  FixedStringBuilder& AppendCString(const char* text);
  FixedStringBuilder& AppendString(absl::string_view text);
  FixedStringBuilder& AppendChar(char c);
  FixedStringBuilder& AppendInt(int value);                      // "%d"
  FixedStringBuilder& AppendUnsigned(unsigned value);            // "%u"
  FixedStringBuilder& AppendLong(long value);                    // "%ld"
  FixedStringBuilder& AppendUnsignedLong(unsigned long value);   // "%lu"
  FixedStringBuilder& AppendFloat(double value);                 // "%g"

  // Formats into the remaining space. When formatting fails the text stays as
  // it was; otherwise it grows by the formatted length or by what fits,
  // whichever is smaller.
  FixedStringBuilder& AppendFormat(const char* format, ...)
      __attribute__((__format__(__printf__, 2, 3)));

  FixedStringBuilder& operator<<(const char* text) { return AppendCString(text); }
  FixedStringBuilder& operator<<(absl::string_view text) { return AppendString(text); }
  FixedStringBuilder& operator<<(char c) { return AppendChar(c); }
  FixedStringBuilder& operator<<(int value) { return AppendInt(value); }
  FixedStringBuilder& operator<<(unsigned value) { return AppendUnsigned(value); }
  FixedStringBuilder& operator<<(long value) { return AppendLong(value); }
  FixedStringBuilder& operator<<(unsigned long value) { return AppendUnsignedLong(value); }
  FixedStringBuilder& operator<<(long long value) { return AppendFormat("%lld", value); }
  FixedStringBuilder& operator<<(unsigned long long value) { return AppendFormat("%llu", value); }
  FixedStringBuilder& operator<<(float value) { return AppendFloat(value); }
  FixedStringBuilder& operator<<(double value) { return AppendFloat(value); }

  // Always NUL-terminated.
  const char* str() const { return capacity_ > 0 ? buffer_ : ""; }
  size_t size() const { return static_cast<size_t>(size_); }
  absl::string_view view() const { return absl::string_view(str(), size()); }
  void Clear();

 private:
  // Bytes that can still be appended, keeping one for the terminator.
  uint64_t Remaining() const { return capacity_ > 0 ? capacity_ - 1 - size_ : 0; }

  char* const buffer_;
  const uint64_t capacity_;
  uint64_t size_ = 0;
};

class StringBuilder {
 public:
  StringBuilder() = default;
  explicit StringBuilder(absl::string_view text) : text_(text) {}

  StringBuilder& operator<<(const char* text) {
    text_ += text;
    return *this;
  }
  StringBuilder& operator<<(absl::string_view text) {
    text_.append(text.data(), text.size());
    return *this;
  }
  StringBuilder& operator<<(char c) {
    text_ += c;
    return *this;
  }
  StringBuilder& operator<<(int value);
  StringBuilder& operator<<(unsigned value);
  StringBuilder& operator<<(long value);
  StringBuilder& operator<<(unsigned long value);
  StringBuilder& operator<<(long long value);
  StringBuilder& operator<<(unsigned long long value);
  StringBuilder& operator<<(float value);
  StringBuilder& operator<<(double value);
  StringBuilder& operator<<(long double value);

  // Appends exactly the formatted text; does nothing when formatting fails or
  // yields nothing.
  StringBuilder& AppendFormat(const char* format, ...)
      __attribute__((__format__(__printf__, 2, 3)));

  const std::string& str() const { return text_; }
  size_t size() const { return text_.size(); }
  void Clear() { text_.clear(); }

  // Hands the text over and leaves the builder empty.
  std::string Release() {
    std::string released = std::move(text_);
    text_.clear();
    return released;
  }

 private:
  std::string text_;
};

}  // namespace rtc

#endif  // RTC_BASE_STRINGS_STRING_BUILDER_H_
