/*
 * Converts between SdpType and its four lowercase names, and lets the text-only failure reports of
 * both description observers go through their RTCError form.
 */
#include "api/jsep.h"

namespace vrtc {
namespace {

constexpr const char kOfferName[] = "offer";
constexpr const char kPrAnswerName[] = "pranswer";
constexpr const char kAnswerName[] = "answer";
constexpr const char kRollbackName[] = "rollback";

}  // namespace

const char* SdpTypeToString(SdpType type) {
  switch (type) {
    case SdpType::kOffer:
      return kOfferName;
    case SdpType::kPrAnswer:
      return kPrAnswerName;
    case SdpType::kAnswer:
      return kAnswerName;
    case SdpType::kRollback:
      return kRollbackName;
  }
  // Reached only for a value outside the four enumerators, such as one cast from a stray integer.
  return "";
}

absl::optional<SdpType> SdpTypeFromString(const std::string& type_str) {
  if (type_str == kOfferName) {
    return SdpType::kOffer;
  }
  if (type_str == kPrAnswerName) {
    return SdpType::kPrAnswer;
  }
  if (type_str == kAnswerName) {
    return SdpType::kAnswer;
  }
  if (type_str == kRollbackName) {
    return SdpType::kRollback;
  }
  return absl::nullopt;
}

// The text becomes an INTERNAL_ERROR, so an override of the RTCError form receives every failure.
void CreateSessionDescriptionObserver::OnFailure(const std::string& error) {
  OnFailure(RTCError(RTCErrorType::INTERNAL_ERROR, error));
}

void SetSessionDescriptionObserver::OnFailure(const std::string& error) {
  OnFailure(RTCError(RTCErrorType::INTERNAL_ERROR, error));
}

}  // namespace vrtc
