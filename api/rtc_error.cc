#include "api/rtc_error.h"

namespace vrtc {
namespace {

constexpr const char* kRTCErrorTypeNames[] = {
    "NONE",
    "UNSUPPORTED_OPERATION",
    "UNSUPPORTED_PARAMETER",
    "INVALID_PARAMETER",
    "INVALID_RANGE",
    "SYNTAX_ERROR",
    "INVALID_STATE",
    "INVALID_MODIFICATION",
    "NETWORK_ERROR",
    "RESOURCE_EXHAUSTED",
    "INTERNAL_ERROR",
};

}  // namespace

const char* ToString(RTCErrorType error) {
  int index = static_cast<int>(error);
  // A value cast in from the wire or a newer peer must not index past the
  // table.
  if (index < 0 ||
      index >= static_cast<int>(sizeof(kRTCErrorTypeNames) /
                                sizeof(kRTCErrorTypeNames[0]))) {
    return "";
  }
  return kRTCErrorTypeNames[index];
}

RTCError::RTCError(RTCError&& other) noexcept
    : type_(other.type_), message_(std::move(other.message_)) {
  other.message_.clear();
}

RTCError& RTCError::operator=(RTCError&& other) noexcept {
  if (this != &other) {
    type_ = other.type_;
    message_ = std::move(other.message_);
    other.message_.clear();
  }
  return *this;
}

}  // namespace vrtc
