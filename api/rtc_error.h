// The result of peer-connection operations: an error type and a message.
//
//   vrtc::RTCError error(vrtc::RTCErrorType::INVALID_PARAMETER, "bad mid");
//   if (!error.ok()) {
//     RTC_LOG(LS_ERROR) << vrtc::ToString(error.type()) << ": " << error.message();
//   }
//
//   vrtc::RTCErrorOr<int> port = ParsePort(text);
//   if (port.ok()) Use(port.value());
#ifndef API_RTC_ERROR_H_
#define API_RTC_ERROR_H_

#include <stdint.h>

#include <string>
#include <utility>

#include "absl/types/optional.h"
#include "rtc_base/checks.h"

namespace vrtc {

enum class RTCErrorType : int32_t {
  // No error.
  NONE = 0,
  // The operation is valid but not implemented.
  UNSUPPORTED_OPERATION = 1,
  // A parameter is valid but not supported.
  UNSUPPORTED_PARAMETER = 2,
  // A parameter is malformed or out of range for its type.
  INVALID_PARAMETER = 3,
  // A value is outside the range the operation accepts.
  INVALID_RANGE = 4,
  // A description or other text could not be parsed.
  SYNTAX_ERROR = 5,
  // The object is in a state that does not allow the operation.
  INVALID_STATE = 6,
  // The change asked for may not be made (e.g. to a fixed description).
  INVALID_MODIFICATION = 7,
  // The network failed.
  NETWORK_ERROR = 8,
  // A resource (ports, memory, ...) ran out.
  RESOURCE_EXHAUSTED = 9,
  // Anything else: a fault inside the implementation.
  INTERNAL_ERROR = 10,
};

// The type's name ("NONE", "INVALID_PARAMETER", ...); "" for a value outside
// the enumeration.
const char* ToString(RTCErrorType error);

class RTCError {
 public:
  // The success value.
  static RTCError OK() { return RTCError(); }

  RTCError() = default;
  explicit RTCError(RTCErrorType type) : type_(type) {}
  RTCError(RTCErrorType type, std::string message)
      : type_(type), message_(std::move(message)) {}

  RTCError(const RTCError& other) = default;
  RTCError& operator=(const RTCError& other) = default;
  // Moving takes type and message; the source keeps its type and an empty
  // message.
  RTCError(RTCError&& other) noexcept;
  RTCError& operator=(RTCError&& other) noexcept;
  ~RTCError() = default;

  RTCErrorType type() const { return type_; }
  void set_type(RTCErrorType type) { type_ = type; }

  const char* message() const { return message_.c_str(); }
  void set_message(std::string message) { message_ = std::move(message); }

  bool ok() const { return type_ == RTCErrorType::NONE; }

 private:
  RTCErrorType type_ = RTCErrorType::NONE;
  std::string message_;
};

// Either a value or the error that prevented it. Reading the value of an
// error, or building one from a success, is a fatal check.
template <typename T>
class RTCErrorOr {
 public:
  RTCErrorOr(RTCError&& error) : error_(std::move(error)) {  // NOLINT
    RTC_CHECK(!error_.ok()) << "RTCErrorOr built from a success";
  }
  RTCErrorOr(T&& value) : value_(std::move(value)) {}            // NOLINT
  RTCErrorOr(const T& value) : value_(value) {}                  // NOLINT

  RTCErrorOr(RTCErrorOr&& other) = default;
  RTCErrorOr& operator=(RTCErrorOr&& other) = default;

  bool ok() const { return error_.ok(); }
  const RTCError& error() const { return error_; }
  RTCError MoveError() { return std::move(error_); }

  const T& value() const {
    RTC_CHECK(ok()) << "value() of an RTCErrorOr that holds an error";
    return *value_;
  }
  T& value() {
    RTC_CHECK(ok()) << "value() of an RTCErrorOr that holds an error";
    return *value_;
  }
  T MoveValue() {
    RTC_CHECK(ok()) << "MoveValue() of an RTCErrorOr that holds an error";
    return std::move(*value_);
  }

 private:
  RTCError error_;
  absl::optional<T> value_;
};

}  // namespace vrtc

#endif  // API_RTC_ERROR_H_
