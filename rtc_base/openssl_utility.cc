/*
 * Drains the TLS library's error queue, logging each queued error as one error-level line that
 * starts with the caller's prefix.
 */
#include "rtc_base/openssl_utility.h"

// Before any TLS-library header.
#include "rtc_base/openssl.h"

#include <openssl/err.h>

#include "rtc_base/logging.h"

namespace rtc {
namespace openssl {

void LogSSLErrors(const std::string& prefix) {
  char error_buf[200];
  uint32_t err;
  // ERR_get_error removes the oldest queued error on each call and returns 0 once the queue is
  // empty, which ends the loop.
  while ((err = ERR_get_error()) != 0) {
    ERR_error_string_n(err, error_buf, sizeof(error_buf));
    RTC_LOG(LS_ERROR) << prefix << ": " << error_buf << "\n";
  }
}

}  // namespace openssl
}  // namespace rtc
