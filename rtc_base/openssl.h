// Includes BoringSSL's base header and refuses any other TLS library: its
// headers sit beside the system's OpenSSL 3 headers, and mixing the two in
// one process crashes.
#ifndef RTC_BASE_OPENSSL_H_
#define RTC_BASE_OPENSSL_H_

#include <openssl/base.h>

#if !defined(OPENSSL_IS_BORINGSSL)
#error "BoringSSL is required"
#endif

#endif  // RTC_BASE_OPENSSL_H_
