// The root certificates TLS clients trust: the operating system's CA bundle,
// read once per process, plus any roots a test adds.
//
//   SSL_CTX* ctx = SSL_CTX_new(TLS_method());
//   if (!rtc::LoadBuiltinSSLRootCertificates(ctx)) {
//     // no trusted root: every chain check would fail, so refuse to connect
//   }
//
// The bundle is the first readable one of: Debian's
// "/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
// and Android's folder of single-certificate files
// "/system/etc/security/cacerts". Expired roots are loaded as they are; the
// chain check judges each certificate's dates.
#ifndef RTC_BASE_SSL_ROOTS_H_
#define RTC_BASE_SSL_ROOTS_H_

#include <string>
#include <vector>

#include "rtc_base/openssl.h"

#include <openssl/ssl.h>

namespace rtc {

// Adds every trusted root to `ctx`'s certificate store. True when at least
// one was added.
bool LoadBuiltinSSLRootCertificates(SSL_CTX* ctx);

// For tests only.

// Reads the roots from `paths` (bundle files or folders of PEM files) instead
// of the system's; an empty list returns to the system's. Takes effect for
// contexts made afterwards.
void SetSSLRootSourcesForTesting(const std::vector<std::string>& paths);
// Trusts the PEM certificate(s) in `pem` as well, until cleared. False when
// `pem` holds no certificate.
bool AddSSLRootCertificateForTesting(const std::string& pem);
void ClearSSLRootCertificatesForTesting();

}  // namespace rtc

#endif  // RTC_BASE_SSL_ROOTS_H_
