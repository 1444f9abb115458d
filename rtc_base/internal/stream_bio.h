// The I/O glue between the TLS library and a stream: a BIO whose reads and
// writes go to an rtc::StreamInterface.
//
//   BIO* bio = rtc::ssl_internal::BIO_new_stream(wrapped_stream);
//   SSL_set_bio(ssl, bio, bio);   // the connection now owns the BIO
//
// A blocking stream result becomes the BIO's retry state, so the library
// reports SSL_ERROR_WANT_READ / WANT_WRITE and the caller tries again on the
// stream's next event. For DTLS the BIO reports a path MTU of 1200 bytes, so
// the library cuts handshake records to fit datagrams of at most that size.
//
// Internal to the stream adapter.
#ifndef RTC_BASE_INTERNAL_STREAM_BIO_H_
#define RTC_BASE_INTERNAL_STREAM_BIO_H_

#include "rtc_base/openssl.h"
#include "rtc_base/stream.h"

namespace rtc {
namespace ssl_internal {

// The datagram size the BIO answers to the library's MTU query.
constexpr long kStreamBioMtu = 1200;

// A new BIO over `stream`, which must outlive it; null when the library
// cannot allocate one. Every BIO shares one method table, made once per
// process and named "stream".
BIO* BIO_new_stream(StreamInterface* stream);

}  // namespace ssl_internal
}  // namespace rtc

#endif  // RTC_BASE_INTERNAL_STREAM_BIO_H_
