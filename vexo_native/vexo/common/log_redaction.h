// Masks secrets in text about to be logged: SDP ICE passwords ("ice-pwd:"),
// SDES master keys ("inline:", as SDP lines and as the "config" of SRTP
// parameters) and the values of JSON members whose names look like
// credentials (token, sign, key, secret, password, pwd, authorization), also
// inside JSON carried as escaped text in a string. Text of any shape is
// accepted: nothing is parsed, one pass over the text.
//
//   RTC_LOG(LS_INFO) << "send " << vexo::common::MaskSecrets(request_body);
#ifndef VEXO_COMMON_LOG_REDACTION_H_
#define VEXO_COMMON_LOG_REDACTION_H_

#include <string>

#include "absl/strings/string_view.h"

namespace vexo {
namespace common {

// What replaces each secret.
constexpr char kMaskedSecret[] = "***";

// True for member names that name a credential, in any letter case.
bool LooksLikeCredentialName(absl::string_view name);

std::string MaskSecrets(absl::string_view text);

}  // namespace common
}  // namespace vexo

#endif  // VEXO_COMMON_LOG_REDACTION_H_
