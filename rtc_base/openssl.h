// Include this before any other TLS-library header.
//
// The SDK links BoringSSL. Its headers sit beside the system's OpenSSL 3
// headers under the same names, and the two libraries' symbols clash in one
// process, so a build that picked up the wrong headers must fail here rather
// than crash at run time.
//
//   #include "rtc_base/openssl.h"
//   #include <openssl/rand.h>
#ifndef RTC_BASE_OPENSSL_H_
#define RTC_BASE_OPENSSL_H_

#include <openssl/base.h>

#if !defined(OPENSSL_IS_BORINGSSL)
#error "BoringSSL is required: put its include folder before the system OpenSSL headers"
#endif

#endif  // RTC_BASE_OPENSSL_H_
