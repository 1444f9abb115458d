// The external HMAC-SHA1 authentication type that the SRTP library can be
// told to use when packets are authenticated outside it. It is registered
// under the library's HMAC-SHA1 id plus one (4) when the library starts.
//
//   srtp_err_status_t status = rtcmedia::InstallExternalHmac();  // after srtp_init
//
// The type writes a fixed tag instead of computing one, so no session is ever
// keyed with it: rtcmedia::SrtpSession refuses external authentication and
// authenticates with the library's own HMAC-SHA1. Registration stays so that
// the library's self-test of the type keeps running at start-up.
#ifndef PC_EXTERNAL_HMAC_H_
#define PC_EXTERNAL_HMAC_H_

#include <stdint.h>

#include "srtp2/auth.h"
#include "srtp2/srtp.h"

namespace rtcmedia {

// The id the external type is registered under (SRTP_HMAC_SHA1 + 1).
constexpr srtp_auth_type_id_t kExternalHmacSha1 = SRTP_HMAC_SHA1 + 1;

// The longest key and tag the type accepts, in bytes.
constexpr int kExternalHmacMaxLength = 20;

// The type's functions, as the library calls them.
srtp_err_status_t ExternalHmacAlloc(srtp_auth_t** a, int key_len, int out_len);
srtp_err_status_t ExternalHmacDealloc(srtp_auth_t* a);
srtp_err_status_t ExternalHmacInit(void* state, const uint8_t* key, int key_len);
srtp_err_status_t ExternalHmacStart(void* state);
srtp_err_status_t ExternalHmacUpdate(void* state, const uint8_t* message, int msg_octets);
srtp_err_status_t ExternalHmacCompute(void* state,
                                      const uint8_t* message,
                                      int msg_octets,
                                      int tag_len,
                                      uint8_t* result);

// Replaces the library's authentication type with id 4 by the external one.
// A failure is logged ("Error in replacing default auth module, error: ")
// and returned.
srtp_err_status_t InstallExternalHmac();

}  // namespace rtcmedia

#endif  // PC_EXTERNAL_HMAC_H_
