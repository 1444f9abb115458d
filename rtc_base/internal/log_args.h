// Compile-time building of the typed argument list that the log entry point
// and the fatal-check report take. Not for direct use: see rtc_base/logging.h
// and rtc_base/checks.h. Shared by both libraries' loggers, whose entry
// points take the same code lists (see rtc_base/system/library_namespace.h).
#ifndef RTC_BASE_INTERNAL_LOG_ARGS_H_
#define RTC_BASE_INTERNAL_LOG_ARGS_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <type_traits>
#include <utility>

#include "absl/strings/string_view.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(rtc) {

// One byte per argument; a list ends with kEnd. The numbering is part of the
// log entry point's contract and must not change.
enum class LogArgType : int8_t {
  kEnd = 0,
  kInt = 1,
  kLong = 2,
  kLongLong = 3,
  kUInt = 4,
  kULong = 5,
  kULongLong = 6,
  kDouble = 7,
  kLongDouble = 8,
  kCharP = 9,
  kStdString = 10,
  kStringView = 11,
  kVoidP = 12,
  kLogMetadata = 13,
  kLogMetadataErr = 14,
  kLogMetadataTag = 15,
};

// A byte range passed by pointer for kStringView.
struct LogStringView {
  const char* data;
  size_t size;
};

// Source position and severity: packed = line * 8 + severity.
struct LogMetadata {
  const char* file;
  uint32_t packed;
};

// Error contexts of LogMetadataErr.
enum LogErrorContext : int32_t {
  kErrorContextNone = 0,
  kErrorContextErrno = 1,
};

struct LogMetadataErr {
  LogMetadata meta;
  int32_t error_context;
  int32_t error;
};

struct LogMetadataTag {
  uint32_t packed;
  const char* tag;
};

namespace log_internal {

template <LogArgType N, typename T>
struct Val {
  static constexpr LogArgType Type() { return N; }
  T GetVal() const { return val; }
  T val;
};

// Values that must outlive the call keep their storage in the argument chain
// and pass a pointer to it.
struct StringVal {
  static constexpr LogArgType Type() { return LogArgType::kStdString; }
  const std::string* GetVal() const { return &val; }
  std::string val;
};

struct StringViewVal {
  static constexpr LogArgType Type() { return LogArgType::kStringView; }
  const LogStringView* GetVal() const { return &val; }
  LogStringView val;
};

struct CharVal {
  static constexpr LogArgType Type() { return LogArgType::kStringView; }
  const LogStringView* GetVal() const {
    view.data = &c;
    return &view;
  }
  CharVal(char c) : c(c), view{nullptr, 1} {}
  CharVal(const CharVal& other) : c(other.c), view{nullptr, 1} {}
  char c;
  mutable LogStringView view;
};

inline Val<LogArgType::kInt, int> MakeVal(int x) { return {x}; }
inline Val<LogArgType::kLong, long> MakeVal(long x) { return {x}; }
inline Val<LogArgType::kLongLong, long long> MakeVal(long long x) { return {x}; }
inline Val<LogArgType::kUInt, unsigned int> MakeVal(unsigned int x) { return {x}; }
inline Val<LogArgType::kULong, unsigned long> MakeVal(unsigned long x) { return {x}; }
inline Val<LogArgType::kULongLong, unsigned long long> MakeVal(unsigned long long x) {
  return {x};
}
inline Val<LogArgType::kDouble, double> MakeVal(double x) { return {x}; }
inline Val<LogArgType::kDouble, double> MakeVal(float x) { return {x}; }
inline Val<LogArgType::kLongDouble, long double> MakeVal(long double x) { return {x}; }
inline Val<LogArgType::kCharP, const char*> MakeVal(const char* x) { return {x}; }
inline Val<LogArgType::kCharP, const char*> MakeVal(bool x) {
  return {x ? "true" : "false"};
}
inline Val<LogArgType::kStdString, const std::string*> MakeVal(const std::string& x) {
  return {&x};
}
inline StringViewVal MakeVal(absl::string_view x) { return {{x.data(), x.size()}}; }
inline CharVal MakeVal(char x) { return CharVal(x); }
inline Val<LogArgType::kInt, int> MakeVal(signed char x) { return {x}; }
inline Val<LogArgType::kUInt, unsigned int> MakeVal(unsigned char x) { return {x}; }
inline Val<LogArgType::kInt, int> MakeVal(short x) { return {x}; }
inline Val<LogArgType::kUInt, unsigned int> MakeVal(unsigned short x) { return {x}; }
inline Val<LogArgType::kVoidP, const void*> MakeVal(const void* x) { return {x}; }
inline Val<LogArgType::kVoidP, const void*> MakeVal(std::nullptr_t) { return {nullptr}; }

struct MetadataVal {
  static constexpr LogArgType Type() { return LogArgType::kLogMetadata; }
  LogMetadata GetVal() const { return meta; }
  LogMetadata meta;
};
struct MetadataErrVal {
  static constexpr LogArgType Type() { return LogArgType::kLogMetadataErr; }
  const LogMetadataErr* GetVal() const { return &meta; }
  LogMetadataErr meta;
};
struct MetadataTagVal {
  static constexpr LogArgType Type() { return LogArgType::kLogMetadataTag; }
  LogMetadataTag GetVal() const { return meta; }
  LogMetadataTag meta;
};

inline MetadataVal MakeVal(const LogMetadata& x) { return {x}; }
inline MetadataErrVal MakeVal(const LogMetadataErr& x) { return {x}; }
inline MetadataTagVal MakeVal(const LogMetadataTag& x) { return {x}; }

// Enums print as their underlying integer.
template <typename T, std::enable_if_t<std::is_enum<T>::value>* = nullptr>
auto MakeVal(T x) -> decltype(MakeVal(static_cast<std::underlying_type_t<T>>(x))) {
  return MakeVal(static_cast<std::underlying_type_t<T>>(x));
}

// Any other pointer prints as a pointer.
template <typename T, std::enable_if_t<!std::is_same<T, char>::value &&
                                       !std::is_same<T, const char>::value>* = nullptr>
Val<LogArgType::kVoidP, const void*> MakeVal(T* x) {
  return {static_cast<const void*>(x)};
}

// Types with a ToString() member or a ToString(x) found by lookup.
template <typename T, typename = void>
struct HasToStringMember : std::false_type {};
template <typename T>
struct HasToStringMember<T, std::void_t<decltype(std::declval<const T&>().ToString())>>
    : std::true_type {};

template <typename T,
          std::enable_if_t<std::is_class<T>::value && HasToStringMember<T>::value &&
                           !std::is_convertible<T, absl::string_view>::value>* = nullptr>
StringVal MakeVal(const T& x) {
  return {x.ToString()};
}

template <typename T>
using ToArg = decltype(MakeVal(std::declval<T>()));

// Gathers the values of one statement as a chain of typed values, the newest
// first, and calls EmitLog with their codes at the end of the statement.
template <typename... Ts>
class LogStreamer;

template <>
class LogStreamer<> final {
 public:
  template <typename U, typename V = ToArg<U>>
  LogStreamer<V> operator<<(U arg) const {
    return LogStreamer<V>(MakeVal(arg), this);
  }

  // Hands the collected type codes and values, oldest first, to `emit`.
  template <typename F, typename... Us>
  static void Call(F& emit, const Us&... args) {
    static constexpr LogArgType kTypes[] = {Us::Type()..., LogArgType::kEnd};
    emit(kTypes, args.GetVal()...);
  }
};

template <typename T, typename... Ts>
class LogStreamer<T, Ts...> final {
 public:
  LogStreamer(T arg, const LogStreamer<Ts...>* prior) : arg_(arg), prior_(prior) {}

  template <typename U, typename V = ToArg<U>>
  LogStreamer<V, T, Ts...> operator<<(U arg) const {
    return LogStreamer<V, T, Ts...>(MakeVal(arg), this);
  }

  template <typename F, typename... Us>
  void Call(F& emit, const Us&... args) const {
    prior_->Call(emit, arg_, args...);
  }

 private:
  // Values are copied into the chain, which lives until the end of the
  // statement, so pointers handed to EmitLog stay valid.
  T arg_;
  const LogStreamer<Ts...>* prior_;
};

}  // namespace log_internal
}  // namespace rtc

#endif  // RTC_BASE_INTERNAL_LOG_ARGS_H_
