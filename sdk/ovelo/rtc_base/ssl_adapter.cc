/*
 * Runs the crypto library's initialisation once per process under std::call_once; cleanup does
 * nothing.
 */
#include "rtc_base/ssl_adapter.h"

#include <openssl/crypto.h>

#include <mutex>

namespace rtc {
namespace ovelo {

bool InitializeSSL() {
  static std::once_flag once;
  std::call_once(once, [] { CRYPTO_library_init(); });
  return true;
}

bool CleanupSSL() { return true; }

}  // namespace ovelo
}  // namespace rtc
