// Helpers shared by the code that talks to BoringSSL.
//
//   if (!X509_sign(x509, pkey, EVP_sha256())) {
//     rtc::openssl::LogSSLErrors("Generating certificate");
//   }
#ifndef RTC_BASE_OPENSSL_UTILITY_H_
#define RTC_BASE_OPENSSL_UTILITY_H_

#include <string>

namespace rtc {
namespace openssl {

// Drains the library's error queue into the log, one error line per queued
// error: `prefix`, ": " and the library's text for the error.
void LogSSLErrors(const std::string& prefix);

}  // namespace openssl
}  // namespace rtc

#endif  // RTC_BASE_OPENSSL_UTILITY_H_
