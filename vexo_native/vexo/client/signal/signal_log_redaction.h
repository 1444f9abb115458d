// Log-safe copies of signalling texts: SDP offers and answers, the access
// body and answer, and envelopes carry the ICE password and, in direct-SRTP
// mode, the SRTP master keys. The values are replaced by "***" wherever they
// appear: as SDP lines ("a=ice-pwd:", "a=crypto:... inline:"), inside JSON
// strings (escaped line breaks end a value too) and as JSON members
// ("icePwd", "pwd", "password", "keyParams").
//
//   RTC_LOG(LS_INFO) << "Create offer: " << RedactSignallingSecrets(offer);
#ifndef VEXO_CLIENT_SIGNAL_SIGNAL_LOG_REDACTION_H_
#define VEXO_CLIENT_SIGNAL_SIGNAL_LOG_REDACTION_H_

#include <string>

#include <nlohmann/json.hpp>

namespace vexo {
namespace client {
namespace signal {

std::string RedactSignallingSecrets(const std::string& text);

// Compact JSON text (ascending key order); invalid UTF-8 in strings is
// replaced rather than thrown.
std::string CompactJson(const nlohmann::json& value);

}  // namespace signal
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_SIGNAL_SIGNAL_LOG_REDACTION_H_
