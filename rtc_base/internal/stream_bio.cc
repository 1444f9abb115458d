/*
 * Adapts an rtc::StreamInterface to the TLS library's BIO interface. A method table built once
 * routes the library's read, write and control calls to the stream stored as the BIO's data. Each
 * read or write clears the retry flags and forwards to the stream. It then maps the result to a
 * byte count or -1, marking the retry direction when the stream would block.
 */
#include "rtc_base/internal/stream_bio.h"

#include <stddef.h>

#include <openssl/bio.h>

namespace rtc {
namespace ssl_internal {
namespace {

StreamInterface* TargetOf(BIO* bio) {
  return static_cast<StreamInterface*>(BIO_get_data(bio));
}

int StreamWrite(BIO* bio, const char* data, int length) {
  if (data == nullptr || length < 0) return -1;
  StreamInterface* stream = TargetOf(bio);
  if (stream == nullptr) return -1;
  // Cleared first so that a retry state left by an earlier blocked call is not reported for this
  // one.
  BIO_clear_retry_flags(bio);
  size_t written = 0;
  int error = 0;
  StreamResult result = stream->Write(data, static_cast<size_t>(length), &written, &error);
  if (result == SR_SUCCESS) return static_cast<int>(written);
  if (result == SR_BLOCK) BIO_set_retry_write(bio);
  // Any other result is -1 with no retry flag set, which the library takes as a failure rather
  // than a wait.
  return -1;
}

int StreamRead(BIO* bio, char* buffer, int length) {
  if (buffer == nullptr || length < 0) return -1;
  StreamInterface* stream = TargetOf(bio);
  if (stream == nullptr) return -1;
  BIO_clear_retry_flags(bio);
  size_t read = 0;
  int error = 0;
  StreamResult result = stream->Read(buffer, static_cast<size_t>(length), &read, &error);
  if (result == SR_SUCCESS) return static_cast<int>(read);
  if (result == SR_BLOCK) BIO_set_retry_read(bio);
  return -1;
}

long StreamCtrl(BIO* bio, int command, long /*num*/, void* /*ptr*/) {
  switch (command) {
    case BIO_CTRL_EOF: {
      StreamInterface* stream = TargetOf(bio);
      // Reports end of input only once the stream itself is closed; with no stream attached it
      // answers 0.
      return (stream != nullptr && stream->GetState() == SS_CLOSED) ? 1 : 0;
    }
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_DGRAM_QUERY_MTU:
      return kStreamBioMtu;
    default:
      return 0;
  }
}

int StreamCreate(BIO* bio) {
  BIO_set_data(bio, nullptr);
  BIO_set_init(bio, 1);
  return 1;
}

int StreamDestroy(BIO* /*bio*/) {
  // The stream belongs to the adapter, not to the BIO.
  return 1;
}

BIO_METHOD* StreamMethod() {
  // Made once and kept for the life of the process: every BIO refers to it.
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_TYPE_BIO, "stream");
    // A failed allocation is cached as null too, so every later BIO_new_stream returns null.
    if (m == nullptr) return m;
    BIO_meth_set_write(m, StreamWrite);
    BIO_meth_set_read(m, StreamRead);
    BIO_meth_set_ctrl(m, StreamCtrl);
    BIO_meth_set_create(m, StreamCreate);
    BIO_meth_set_destroy(m, StreamDestroy);
    return m;
  }();
  return method;
}

}  // namespace

BIO* BIO_new_stream(StreamInterface* stream) {
  BIO_METHOD* method = StreamMethod();
  if (method == nullptr) return nullptr;
  BIO* bio = BIO_new(method);
  if (bio == nullptr) return nullptr;
  BIO_set_data(bio, stream);
  return bio;
}

}  // namespace ssl_internal
}  // namespace rtc
