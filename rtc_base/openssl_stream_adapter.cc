/*
 * Runs TLS or DTLS over another stream with BoringSSL, authenticating the peer by a certificate
 * digest from signalling instead of a trust store. Setters fill in configuration while state_ is
 * SSL_NONE. StartSSL, or a later SE_OPEN in SSL_WAIT, calls BeginSSL, which builds the context in
 * SetupSSLContext and drives the handshake through ContinueSSL. ContinueSSL is re-entered from
 * OnEvent and from the DTLS timer in OnMessage. The peer certificate is checked by
 * OnVerifyCertificate or SetPeerCertificateDigest, whichever finds both chain and digest, and
 * Read, Write and key export wait for that check. Error and Cleanup tear down to SSL_ERROR or
 * SSL_CLOSED, where StartSSL refuses.
 */
#include "rtc_base/openssl_stream_adapter.h"

#include <limits.h>
#include <sys/time.h>

#include <atomic>
#include <mutex>
#include <set>
#include <utility>

#include "rtc_base/checks.h"
#include "rtc_base/internal/dtls_srtp_profiles.h"
#include "rtc_base/internal/stream_bio.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/message_digest.h"
#include "rtc_base/openssl_certificate.h"
#include "rtc_base/openssl_utility.h"
#include "rtc_base/string_encode.h"
#include "rtc_base/thread.h"
#include "rtc_base/vexo_global_config.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace rtc {
namespace {

// Forward secrecy and authentication only; the SHA-2 CBC suites and
// AES-256-GCM are left out as in every other endpoint of the system.
constexpr char kCipherList[] = "DEFAULT:!NULL:!aNULL:!SHA256:!SHA384:!aECDH:!AESGCM+AES256:!aPSK";

// Discarding the rest of a short DTLS read goes through this much stack.
constexpr size_t kFlushChunkSize = 2048;

// What the DTLS retransmission timer says when it gave up, as an alert.
constexpr uint8_t kTimeoutAlert = 255;

// SSL_read and SSL_write take an int length; a longer buffer is served in
// part, as a stream read or write may be.
int ClampToSslLength(size_t data_len) {
  // For example, a 3,000,000,000-byte buffer on a 64-bit build becomes 2,147,483,647, and the
  // caller sees the smaller count in *read or *written.
  return data_len > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(data_len);
}

// When set, SetupSSLContext installs TestClockTime so the library's timers follow this clock. It
// is atomic so that storing and loading it from different threads does not race.
std::atomic<const MonotonicClock*> g_test_clock{nullptr};

// Splits microseconds into the timeval the library expects: 1,500,000 us gives tv_sec 1 and
// tv_usec 500000. If the test clock is cleared after a context was set up, the system clock is
// used.
void TestClockTime(const SSL* /*ssl*/, struct timeval* out_clock) {
  const MonotonicClock* clock = g_test_clock.load();
  int64_t now_us = clock != nullptr ? clock->NowMicros() : MonotonicClock::System()->NowMicros();
  out_clock->tv_sec = static_cast<time_t>(now_us / 1000000);
  out_clock->tv_usec = static_cast<suseconds_t>(now_us % 1000000);
}

const char* RoleName(SSLRole role) {
  return role == SSL_CLIENT ? "CLIENT" : "SERVER";
}

const char* ModeName(SSLMode mode) {
  return mode == SSL_MODE_TLS ? "TLS" : "DTLS";
}

const char* IdentityText(bool set) {
  return set ? "set" : "NULL";
}

// Both modes accept the oldest version each defines, so only MaxVersion narrows what a peer may
// use.
uint16_t MinVersion(SSLMode mode) {
  return mode == SSL_MODE_DTLS ? DTLS1_VERSION : TLS1_VERSION;
}

// DTLS has no 1.1, so a TLS 1.1 cap maps to DTLS 1.0. The default case sends TLS 1.2 and any other
// value to the 1.2 version of the mode.
uint16_t MaxVersion(SSLMode mode, SSLProtocolVersion version) {
  switch (version) {
    case SSL_PROTOCOL_TLS_10:
      return mode == SSL_MODE_DTLS ? DTLS1_VERSION : TLS1_VERSION;
    case SSL_PROTOCOL_TLS_11:
      return mode == SSL_MODE_DTLS ? DTLS1_VERSION : TLS1_1_VERSION;
    case SSL_PROTOCOL_TLS_12:
    default:
      return mode == SSL_MODE_DTLS ? DTLS1_2_VERSION : TLS1_2_VERSION;
  }
}

// Profiles left out because the TLS library lacks them are reported once.
void ReportProfileLeftOut(int crypto_suite, const char* name) {
  static std::mutex mutex;
  // Shared by every adapter in the process and guarded by the mutex; a suite id already in the set
  // is not logged again.
  static std::set<int>* reported = new std::set<int>();
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!reported->insert(crypto_suite).second) return;
  }
  RTC_LOG(LS_WARNING) << "[GM_DEBUG] SetDtlsSrtpCryptoSuites: " << name
                      << " left out: the TLS library does not implement it";
}

void ReportFastRetransmissionUnavailable() {
  static std::once_flag once;
  // call_once limits the warning to the first BeginSSL in the process that finds fast
  // retransmission requested.
  std::call_once(once, [] {
    RTC_LOG(LS_WARNING) << "BeginSSL: enable_dtlsv1_fast_rto has no effect: the TLS library has "
                           "no fast retransmission back-off; DTLS retransmissions keep doubling";
  });
}

}  // namespace

OpenSSLStreamAdapter::OpenSSLStreamAdapter(std::unique_ptr<StreamInterface> stream)
    : SSLStreamAdapter(std::move(stream)) {}

OpenSSLStreamAdapter::~OpenSSLStreamAdapter() {
  // Cleanup(0) sends a shutdown on a live connection that has not yet sent one, then frees
  // everything.
  Cleanup(0);
}

void OpenSSLStreamAdapter::SetClockForTesting(const MonotonicClock* clock) {
  // Only contexts set up after this call get TestClockTime installed; passing null makes an
  // installed TestClockTime fall back to the system clock.
  g_test_clock.store(clock);
}

void OpenSSLStreamAdapter::SetIdentity(std::unique_ptr<SSLIdentity> identity) {
  // OpenSSLIdentity is the only identity there is.
  identity_.reset(static_cast<OpenSSLIdentity*>(identity.release()));
  RTC_LOG(LS_INFO) << "SetIdentity: identity=" << IdentityText(identity_ != nullptr);
}

void OpenSSLStreamAdapter::SetRole(SSLRole role) {
  role_ = role;
}

void OpenSSLStreamAdapter::SetMode(SSLMode mode) {
  ssl_mode_ = mode;
}

void OpenSSLStreamAdapter::SetMaxProtocolVersion(SSLProtocolVersion version) {
  ssl_max_version_ = version;
}

// Read only by BeginSSL and only in DTLS mode, so a change after the handshake has begun has no
// effect.
void OpenSSLStreamAdapter::SetInitialRetransmissionTimeout(int timeout_ms) {
  dtls_handshake_timeout_ms_ = timeout_ms;
}

int OpenSSLStreamAdapter::SetOption(int value) {
  return stream()->SetOption(value);
}

bool OpenSSLStreamAdapter::SetDtlsSrtpCryptoSuites(const std::vector<int>& crypto_suites) {
  // Profiles only matter to SetupSSLContext, so once the adapter has left SSL_NONE the list can no
  // longer change.
  if (state_ != SSL_NONE) return false;

  std::string profiles;
  for (int crypto_suite : crypto_suites) {
    const char* name = ssl_internal::DtlsSrtpProfileName(crypto_suite);
    // An id with no profile name rejects the whole list and leaves srtp_ciphers_ as it was.
    if (name == nullptr) {
      RTC_LOG(LS_ERROR) << "Could not find cipher: " << crypto_suite;
      return false;
    }
    // A profile the library cannot set up would make every start fail.
    if (!ssl_internal::TlsLibraryKnowsSrtpProfile(name)) {
      ReportProfileLeftOut(crypto_suite, name);
      continue;
    }
    // Names are joined with colons, e.g. ids for profiles A and C, with B unsupported, give "A:C".
    if (!profiles.empty()) profiles += ":";
    profiles += name;
  }
  // If every requested profile was left out, the call fails and the earlier list stays.
  if (profiles.empty()) return false;

  RTC_LOG(LS_INFO) << "[GM_DEBUG] SetDtlsSrtpCryptoSuites: srtp_ciphers=" << profiles;
  srtp_ciphers_ = profiles;
  return true;
}

bool OpenSSLStreamAdapter::SetPeerCertificateDigest(const std::string& digest_alg,
                                                    const unsigned char* digest_val,
                                                    size_t digest_len,
                                                    SSLPeerCertificateDigestError* error) {
  // Reset first, so a successful call never leaves a stale error for the caller.
  if (error != nullptr) *error = SSLPeerCertificateDigestError::NONE;

  std::unique_ptr<MessageDigest> digest = CreateMessageDigest(digest_alg);
  if (digest == nullptr) {
    RTC_LOG(LS_WARNING) << "Unknown digest algorithm: " << digest_alg;
    if (error != nullptr) *error = SSLPeerCertificateDigestError::UNKNOWN_ALGORITHM;
    return false;
  }
  // The value must be exactly the algorithm's output size, e.g. 32 bytes for a SHA-256 digest;
  // nothing is stored when it differs.
  if (digest_len != digest->Size()) {
    if (error != nullptr) *error = SSLPeerCertificateDigestError::INVALID_LENGTH;
    return false;
  }

  // Stored before any check, so that a chain arriving later in OnVerifyCertificate is compared
  // against it.
  peer_certificate_digest_value_.SetData(digest_val, digest_len);
  peer_certificate_digest_algorithm_ = digest_alg;

  if (!peer_cert_chain_) {
    // The handshake checks the certificate when it arrives.
    return true;
  }

  // The chain arrived first and was accepted provisionally by OnVerifyCertificate; this is the
  // check it deferred.
  if (!VerifyPeerCertificate()) {
    // Fails the connection with a bad_certificate alert. signal is false because the caller learns
    // of it from the return value and *error.
    Error("SetPeerCertificateDigest", -1, SSL_AD_BAD_CERTIFICATE, false);
    if (error != nullptr) *error = SSLPeerCertificateDigestError::VERIFICATION_FAILED;
    return false;
  }

  if (state_ == SSL_CONNECTED) {
    // Later, not from inside this call: the owner learns of readiness the
    // same way whichever came first, the digest or the handshake.
    PostEvent(SE_OPEN | SE_READ | SE_WRITE, 0);
  }
  return true;
}

std::unique_ptr<SSLCertChain> OpenSSLStreamAdapter::GetPeerCertChain() const {
  // Returns a copy, so the caller keeps it after Cleanup resets peer_cert_chain_.
  return peer_cert_chain_ ? peer_cert_chain_->Clone() : nullptr;
}

bool OpenSSLStreamAdapter::GetCipherSuite(int* cipher_suite) {
  if (state_ != SSL_CONNECTED) return false;
  const SSL_CIPHER* current_cipher = SSL_get_current_cipher(ssl_);
  if (current_cipher == nullptr) return false;
  *cipher_suite = static_cast<uint16_t>(SSL_CIPHER_get_id(current_cipher));
  return true;
}

int OpenSSLStreamAdapter::GetProtocolVersion() const {
  // -1 also comes back for a version this enum has no value for.
  if (state_ != SSL_CONNECTED) return -1;
  int version = SSL_version(ssl_);
  if (ssl_mode_ == SSL_MODE_DTLS) {
    if (version == DTLS1_VERSION) return SSL_PROTOCOL_DTLS_10;
    if (version == DTLS1_2_VERSION) return SSL_PROTOCOL_DTLS_12;
  } else {
    if (version == TLS1_VERSION) return SSL_PROTOCOL_TLS_10;
    if (version == TLS1_1_VERSION) return SSL_PROTOCOL_TLS_11;
    if (version == TLS1_2_VERSION) return SSL_PROTOCOL_TLS_12;
  }
  return -1;
}

bool OpenSSLStreamAdapter::ExportKeyingMaterial(const std::string& label,
                                                const uint8_t* context,
                                                size_t context_len,
                                                bool use_context,
                                                uint8_t* result,
                                                size_t result_len) {
  // SRTP keys derived from a connection whose peer is not yet known to be
  // the one signalling named would protect media towards anybody.
  if (state_ != SSL_CONNECTED || WaitingToVerifyPeerCertificate()) {
    RTC_LOG(LS_WARNING) << "ExportKeyingMaterial: refused, the connection is not up or the peer "
                           "certificate is not verified";
    return false;
  }
  // Only a return of 1 is success; any queued library errors go to the log.
  if (SSL_export_keying_material(ssl_, result, result_len, label.c_str(), label.length(), context,
                                 context_len, use_context ? 1 : 0) != 1) {
    openssl::LogSSLErrors("ExportKeyingMaterial");
    return false;
  }
  return true;
}

bool OpenSSLStreamAdapter::GetSelectedSrtpSuite(int* crypto_suite) {
  if (state_ != SSL_CONNECTED) return false;
  const SRTP_PROTECTION_PROFILE* profile = SSL_get_selected_srtp_profile(ssl_);
  if (profile == nullptr) return false;
  *crypto_suite = static_cast<int>(profile->id);
  return true;
}

bool OpenSSLStreamAdapter::IsConnected() const {
  return state_ == SSL_CONNECTED;
}

int OpenSSLStreamAdapter::StartSSL() {
  if (state_ != SSL_NONE) {
    RTC_LOG(LS_WARNING) << "StartSSL: state_ is not SSL_NONE, state_=" << static_cast<int>(state_);
    return -1;
  }

  // The handshake cannot send yet. SSL_WAIT makes OnEvent begin it when the wrapped stream reports
  // SE_OPEN.
  if (StreamAdapterInterface::GetState() != SS_OPEN) {
    state_ = SSL_WAIT;
    RTC_LOG(LS_INFO) << "StartSSL: stream not open, waiting (SSL_WAIT). "
                     << "identity_=" << IdentityText(identity_ != nullptr)
                     << ", role_=" << RoleName(role_);
    return 0;
  }

  state_ = SSL_CONNECTING;
  RTC_LOG(LS_INFO) << "StartSSL: beginning SSL_CONNECTING. "
                   << "identity_=" << IdentityText(identity_ != nullptr)
                   << ", role_=" << RoleName(role_) << ", ssl_mode_=" << ModeName(ssl_mode_);
  // signal is false because the caller gets the error as the return value; Error still sets state_
  // to SSL_ERROR.
  if (int err = BeginSSL()) {
    Error("BeginSSL", err, 0, false);
    return err;
  }
  return 0;
}

StreamState OpenSSLStreamAdapter::GetState() const {
  switch (state_) {
    case SSL_WAIT:
    case SSL_CONNECTING:
      return SS_OPENING;
    case SSL_CONNECTED:
      // While the digest check is pending, the owner sees the stream as still opening, matching
      // Read and Write, which block.
      return WaitingToVerifyPeerCertificate() ? SS_OPENING : SS_OPEN;
    default:
      return SS_CLOSED;
  }
}

StreamResult OpenSSLStreamAdapter::Read(void* data, size_t data_len, size_t* read, int* error) {
  RTC_LOG(LS_SENSITIVE) << "OpenSSLStreamAdapter::Read(" << data_len << ")";
  switch (state_) {
    case SSL_NONE:
      // Not encrypting: the wrapped stream's bytes as they are.
      return StreamAdapterInterface::Read(data, data_len, read, error);
    case SSL_WAIT:
    case SSL_CONNECTING:
      return SR_BLOCK;
    case SSL_CONNECTED:
      // No application data reaches the owner before the peer is verified.
      if (WaitingToVerifyPeerCertificate()) return SR_BLOCK;
      break;
    case SSL_CLOSED:
      return SR_EOS;
    case SSL_ERROR:
    default:
      // SSL_ERROR reports the code saved by Error.
      if (error != nullptr) *error = ssl_error_code_;
      return SR_ERROR;
  }

  // A zero-length request never reaches SSL_read, whose non-positive returns signal errors and
  // closure.
  if (data_len == 0) {
    if (read != nullptr) *read = 0;
    return SR_SUCCESS;
  }

  // Cleared on every read, so OnEvent forwards SE_WRITE as readable only when the latest read
  // blocked for writing.
  ssl_read_needs_write_ = false;
  int length = ClampToSslLength(data_len);
  int code = SSL_read(ssl_, data, length);
  int ssl_error = SSL_get_error(ssl_, code);
  switch (ssl_error) {
    case SSL_ERROR_NONE:
      RTC_LOG(LS_SENSITIVE) << " -- success";
      RTC_DCHECK_GT(code, 0);
      if (read != nullptr) *read = static_cast<size_t>(code);
      if (ssl_mode_ == SSL_MODE_DTLS) {
        // A datagram's record does not continue in the next read: what did
        // not fit is lost, and the caller must hear of it.
        int pending = SSL_pending(ssl_);
        // For example, a 1200-byte record read into 1000 bytes sets *read to 1000 and leaves 200
        // pending. Those 200 bytes are discarded, and the read returns SR_ERROR with
        // kSslErrorMessageTruncated.
        if (pending > 0) {
          RTC_LOG(LS_INFO) << " -- short DTLS read. flushing";
          bool flushed = FlushInput(static_cast<unsigned int>(pending));
          if (error != nullptr) *error = flushed ? kSslErrorMessageTruncated : ssl_error_code_;
          return SR_ERROR;
        }
      }
      return SR_SUCCESS;
    case SSL_ERROR_WANT_READ:
      RTC_LOG(LS_SENSITIVE) << " -- error want read";
      return SR_BLOCK;
    case SSL_ERROR_WANT_WRITE:
      RTC_LOG(LS_SENSITIVE) << " -- error want write";
      // The read cannot go on until the connection can send; OnEvent turns the next SE_WRITE into
      // SE_READ for the owner.
      ssl_read_needs_write_ = true;
      return SR_BLOCK;
    case SSL_ERROR_ZERO_RETURN:
      RTC_LOG(LS_SENSITIVE) << " -- remote side closed";
      // The peer closed the connection cleanly. Close moves state_ to SSL_CLOSED and closes the
      // wrapped stream, so later reads also get SR_EOS.
      Close();
      return SR_EOS;
    default:
      // Error with signal false: the failure reaches the caller through SR_ERROR and *error, and
      // state_ becomes SSL_ERROR.
      Error("SSL_read", ssl_error != 0 ? ssl_error : -1, 0, false);
      if (error != nullptr) *error = ssl_error_code_;
      return SR_ERROR;
  }
}

bool OpenSSLStreamAdapter::FlushInput(unsigned int left) {
  // Discards in chunks; e.g. 5000 pending bytes go as 2048, 2048 and 904.
  unsigned char buffer[kFlushChunkSize];
  while (left > 0) {
    int to_read = static_cast<int>(left < sizeof(buffer) ? left : sizeof(buffer));
    int code = SSL_read(ssl_, buffer, to_read);
    int ssl_error = SSL_get_error(ssl_, code);
    // Any failure while discarding puts the adapter into SSL_ERROR, and Read then reports that
    // code instead of the truncation.
    if (ssl_error != SSL_ERROR_NONE) {
      Error("SSL_read", ssl_error, 0, false);
      return false;
    }
    RTC_LOG(LS_SENSITIVE) << " -- flushed " << code << " bytes";
    left -= static_cast<unsigned int>(code);
  }
  return true;
}

StreamResult OpenSSLStreamAdapter::Write(const void* data,
                                         size_t data_len,
                                         size_t* written,
                                         int* error) {
  RTC_LOG(LS_SENSITIVE) << "OpenSSLStreamAdapter::Write(" << data_len << ")";
  switch (state_) {
    case SSL_NONE:
      // Before StartSSL, bytes go to the wrapped stream unencrypted.
      return StreamAdapterInterface::Write(data, data_len, written, error);
    case SSL_WAIT:
    case SSL_CONNECTING:
      return SR_BLOCK;
    case SSL_CONNECTED:
      if (WaitingToVerifyPeerCertificate()) return SR_BLOCK;
      break;
    case SSL_ERROR:
    // After a clean close ssl_error_code_ is 0, so the caller gets SR_ERROR with *error set to 0.
    case SSL_CLOSED:
    default:
      if (error != nullptr) *error = ssl_error_code_;
      return SR_ERROR;
  }

  if (data_len == 0) {
    if (written != nullptr) *written = 0;
    return SR_SUCCESS;
  }

  // Mirrors Read: the flag records whether the latest write blocked waiting for incoming data.
  ssl_write_needs_read_ = false;
  int length = ClampToSslLength(data_len);
  int code = SSL_write(ssl_, data, length);
  int ssl_error = SSL_get_error(ssl_, code);
  switch (ssl_error) {
    case SSL_ERROR_NONE:
      RTC_LOG(LS_SENSITIVE) << " -- success";
      RTC_DCHECK_GT(code, 0);
      // With partial writes enabled in BeginSSL, code may be less than data_len, and the caller
      // writes the rest later.
      if (written != nullptr) *written = static_cast<size_t>(code);
      return SR_SUCCESS;
    case SSL_ERROR_WANT_READ:
      RTC_LOG(LS_SENSITIVE) << " -- error want read";
      ssl_write_needs_read_ = true;
      return SR_BLOCK;
    case SSL_ERROR_WANT_WRITE:
      RTC_LOG(LS_SENSITIVE) << " -- error want write";
      return SR_BLOCK;
    default:
      Error("SSL_write", ssl_error != 0 ? ssl_error : -1, 0, false);
      if (error != nullptr) *error = ssl_error_code_;
      return SR_ERROR;
  }
}

void OpenSSLStreamAdapter::Close() {
  Cleanup(0);
  // Cleanup leaves SSL_ERROR as it is and turns any other state into SSL_CLOSED.
  RTC_DCHECK(state_ == SSL_CLOSED || state_ == SSL_ERROR);
  StreamAdapterInterface::Close();
}

void OpenSSLStreamAdapter::OnEvent(StreamInterface* stream, int events, int err) {
  int events_to_signal = 0;
  int signal_error = 0;
  RTC_DCHECK(stream == this->stream());

  if (events & SE_OPEN) {
    RTC_LOG(LS_SENSITIVE) << "OpenSSLStreamAdapter::OnEvent SE_OPEN";
    // The adapter's own SE_OPEN is withheld here; owners hear it from ContinueSSL when the
    // handshake finishes.
    if (state_ == SSL_WAIT) {
      state_ = SSL_CONNECTING;
      if (int begin_error = BeginSSL()) {
        Error("BeginSSL", begin_error, 0, true);
        return;
      }
    } else {
      events_to_signal |= SE_OPEN;
    }
  }

  if (events & (SE_READ | SE_WRITE)) {
    RTC_LOG(LS_SENSITIVE) << "OpenSSLStreamAdapter::OnEvent"
                          << ((events & SE_READ) ? " SE_READ" : "")
                          << ((events & SE_WRITE) ? " SE_WRITE" : "");
    if (state_ == SSL_NONE) {
      events_to_signal |= events & (SE_READ | SE_WRITE);
    } else if (state_ == SSL_CONNECTING) {
      // Any readiness of the wrapped stream drives the handshake on, and nothing is forwarded to
      // the owner while connecting.
      if (int continue_error = ContinueSSL()) {
        Error("ContinueSSL", continue_error, 0, true);
        return;
      }
    } else if (state_ == SSL_CONNECTED) {
      // A write that blocked on SSL_ERROR_WANT_READ can go on once data arrives, so SE_READ is
      // also reported to the owner as writable.
      if (((events & SE_READ) && ssl_write_needs_read_) || (events & SE_WRITE)) {
        RTC_LOG(LS_SENSITIVE) << " -- onStreamWriteable";
        events_to_signal |= SE_WRITE;
      }
      // Likewise, a read that blocked for writing becomes readable on SE_WRITE.
      if (((events & SE_WRITE) && ssl_read_needs_write_) || (events & SE_READ)) {
        RTC_LOG(LS_SENSITIVE) << " -- onStreamReadable";
        events_to_signal |= SE_READ;
      }
    }
  }

  if (events & SE_CLOSE) {
    RTC_LOG(LS_SENSITIVE) << "OpenSSLStreamAdapter::OnEvent(SE_CLOSE, " << err << ")";
    // The wrapped stream is gone, so the connection is freed at once, and the owner receives the
    // wrapped stream's err.
    Cleanup(0);
    events_to_signal |= SE_CLOSE;
    RTC_DCHECK(signal_error == 0);
    signal_error = err;
  }

  // Nothing is signalled when no event applies, e.g. SE_READ during SSL_WAIT.
  if (events_to_signal) StreamAdapterInterface::OnEvent(stream, events_to_signal, signal_error);
}

void OpenSSLStreamAdapter::OnMessage(Message* msg) {
  // Only MSG_TIMEOUT, posted by ContinueSSL, is handled here; other messages go to the base class.
  if (msg->message_id != MSG_TIMEOUT) {
    StreamAdapterInterface::OnMessage(msg);
    return;
  }
  // Timers are cleared whenever the connection goes away; one that still
  // comes finds nothing to retransmit.
  if (ssl_ == nullptr || state_ != SSL_CONNECTING) return;

  RTC_LOG(LS_INFO) << "DTLS timeout expired";
  // A positive result means a flight was retransmitted. Zero means no timeout had expired, and a
  // negative result means the library gave up.
  int result = DTLSv1_handle_timeout(ssl_);
  if (result > 0) {
    RTC_LOG(LS_INFO) << "DTLS retransmission";
  } else if (result < 0) {
    RTC_LOG(LS_INFO) << "DTLSv1_handle_timeout() return -1";
    // The alert goes out through Cleanup, and the owner receives SE_CLOSE.
    Error("DTLSv1_handle_timeout", result, kTimeoutAlert, true);
    return;
  }
  // ContinueSSL re-arms the timer from the library's next deadline and lets the handshake
  // progress.
  if (int err = ContinueSSL()) Error("ContinueSSL", err, 0, true);
}

int OpenSSLStreamAdapter::BeginSSL() {
  RTC_DCHECK(state_ == SSL_CONNECTING);
  RTC_LOG(LS_INFO) << "BeginSSL with peer. role_=" << RoleName(role_)
                   << ", ssl_mode_=" << ModeName(ssl_mode_)
                   << ", stream_state=" << static_cast<int>(StreamAdapterInterface::GetState());

  // The context lives until Cleanup; a failure here leaves ssl_ null.
  ssl_ctx_ = SetupSSLContext();
  if (ssl_ctx_ == nullptr) {
    RTC_LOG(LS_ERROR) << "BeginSSL ssl_ctx_ is NULL. SetupSSLContext failed, "
                      << "role_=" << RoleName(role_)
                      << ", identity_=" << IdentityText(identity_ != nullptr)
                      << ", ssl_mode_=" << ModeName(ssl_mode_)
                      << ", ssl_max_version_=" << static_cast<int>(ssl_max_version_);
    // Drains the error queue into the log so the codes do not linger for a later, unrelated
    // failure.
    while (uint32_t pending = ERR_get_error()) {
      RTC_LOG(LS_ERROR) << "  pending OpenSSL error: " << pending;
    }
    return -1;
  }

  // The BIO reads and writes through the wrapped stream, so handshake records flow over it.
  BIO* bio = ssl_internal::BIO_new_stream(stream());
  if (bio == nullptr) {
    RTC_LOG(LS_INFO) << "BeginSSL bio create failed.";
    return -1;
  }

  ssl_ = SSL_new(ssl_ctx_);
  if (ssl_ == nullptr) {
    // The BIO is freed here only because no connection took it yet; ssl_ctx_ is freed later by
    // Cleanup when the caller reports the error.
    BIO_free(bio);
    RTC_LOG(LS_INFO) << "BeginSSL SSL_new failed.";
    return -1;
  }

  // OnVerifyCertificate finds this adapter through the app data, so it must be set before the
  // handshake starts.
  SSL_set_app_data(ssl_, this);
  // One BIO for both directions: the connection takes its one reference.
  SSL_set_bio(ssl_, bio, bio);

  if (ssl_mode_ == SSL_MODE_DTLS) {
    // The first retransmission waits this many milliseconds; the library lengthens later waits
    // itself.
    DTLSv1_set_initial_timeout_duration(ssl_, static_cast<unsigned>(dtls_handshake_timeout_ms_));
    // The library's timer only knows the standard back-off (doubling, at
    // most 60 s); the switch is kept so configurations stay valid.
    if (VexoGlobalConfig::GetInstance()->EnableDtlsv1FastRto) ReportFastRetransmissionUnavailable();
  }

  // Partial writes let Write return after part of a large buffer. A moving write buffer lets the
  // owner retry a blocked write with the same data at a different address.
  SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

  return ContinueSSL();
}

SSL_CTX* OpenSSLStreamAdapter::SetupSSLContext() {
  RTC_LOG(LS_INFO) << "SetupSSLContext: ssl_mode_=" << ModeName(ssl_mode_)
                   << ", ssl_max_version_=" << static_cast<int>(ssl_max_version_)
                   << ", identity_=" << IdentityText(identity_ != nullptr)
                   << ", srtp_ciphers_=" << (srtp_ciphers_.empty() ? "(empty)" : srtp_ciphers_)
                   << ", client_auth_enabled=" << client_auth_enabled();

  // One method object covers every version of its protocol; the bounds below narrow it.
  SSL_CTX* ctx = SSL_CTX_new(ssl_mode_ == SSL_MODE_DTLS ? DTLS_method() : TLS_method());
  if (ctx == nullptr) {
    RTC_LOG(LS_ERROR) << "SetupSSLContext: SSL_CTX_new failed, OpenSSL error: "
                      << ERR_peek_last_error();
    return nullptr;
  }

  SSL_CTX_set_min_proto_version(ctx, MinVersion(ssl_mode_));
  SSL_CTX_set_max_proto_version(ctx, MaxVersion(ssl_mode_, ssl_max_version_));

  // A missing identity is not an error here; only a failed installation is.
  if (identity_ && !identity_->ConfigureIdentity(ctx)) {
    RTC_LOG(LS_ERROR) << "SetupSSLContext: ConfigureIdentity failed, OpenSSL error: "
                      << ERR_peek_last_error();
    SSL_CTX_free(ctx);
    return nullptr;
  }

  // The peer's certificate is checked against the digest from signalling,
  // not against any trust store: the callback replaces chain verification.
  int mode = SSL_VERIFY_PEER;
  // SSL_VERIFY_PEER makes a server ask for the client's certificate; this flag also fails the
  // handshake when the client sends none.
  if (client_auth_enabled()) mode |= SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
  SSL_CTX_set_verify(ctx, mode, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx, OnVerifyCertificate, nullptr);

  SSL_CTX_set_cipher_list(ctx, kCipherList);

  if (!srtp_ciphers_.empty()) {
    // Zero means success for this call.
    if (SSL_CTX_set_tlsext_use_srtp(ctx, srtp_ciphers_.c_str()) != 0) {
      uint32_t err = ERR_peek_last_error();
      const char* reason = ERR_reason_error_string(err);
      RTC_LOG(LS_ERROR) << "SetupSSLContext: SSL_CTX_set_tlsext_use_srtp failed, "
                        << "srtp_ciphers_=" << srtp_ciphers_ << ", OpenSSL error: " << err << " ("
                        << (reason != nullptr ? reason : "") << ")";
      SSL_CTX_free(ctx);
      return nullptr;
    }
  }

  // Installed only when a test clock is set at this point.
  if (g_test_clock.load() != nullptr) SSL_CTX_set_current_time_cb(ctx, TestClockTime);

  RTC_LOG(LS_INFO) << "SetupSSLContext: success, ctx=" << static_cast<const void*>(ctx);
  return ctx;
}

int OpenSSLStreamAdapter::ContinueSSL() {
  RTC_DCHECK(state_ == SSL_CONNECTING);

  Thread* current = Thread::Current();
  // The timer is re-armed below from the library's new deadline.
  if (current != nullptr) current->Clear(this, MSG_TIMEOUT);

  // Each call resumes the handshake where it stopped, and role_ decides which side this adapter
  // plays.
  int code = (role_ == SSL_CLIENT) ? SSL_connect(ssl_) : SSL_accept(ssl_);
  int ssl_error = SSL_get_error(ssl_, code);
  RTC_LOG(LS_INFO) << "ContinueSSL, error:" << ssl_error;
  switch (ssl_error) {
    case SSL_ERROR_NONE: {
      RTC_LOG(LS_SENSITIVE) << " -- success";
      if (ssl_mode_ == SSL_MODE_DTLS && !srtp_ciphers_.empty() &&
          SSL_get_selected_srtp_profile(ssl_) == nullptr) {
        // The peer finished the handshake without agreeing to any of the
        // offered profiles: there would be no keys to protect media with.
        RTC_LOG(LS_ERROR) << "ContinueSSL: no DTLS-SRTP profile in common with the peer, "
                          << "refusing the connection. srtp_ciphers_=" << srtp_ciphers_;
        SSL_send_fatal_alert(ssl_, SSL_AD_HANDSHAKE_FAILURE);
        SignalHandshakeError(HandshakeError::INCOMPATIBLE_CIPHERSUITE);
        return -1;
      }
      // Set before the event below, so that an owner reacting to SE_OPEN finds the adapter
      // connected.
      state_ = SSL_CONNECTED;
      // If the digest is still unknown, the open event waits until SetPeerCertificateDigest
      // verifies the chain and posts it.
      if (!WaitingToVerifyPeerCertificate()) {
        StreamAdapterInterface::OnEvent(stream(), SE_OPEN | SE_READ | SE_WRITE, 0);
      }
      break;
    }
    case SSL_ERROR_WANT_READ: {
      int delay = 0;
      struct timeval timeout;
      if (DTLSv1_get_timeout(ssl_, &timeout)) {
        // Time left until the library's next retransmission; e.g. 1 s and 250000 us give a 1250 ms
        // delay. When DTLSv1_get_timeout reports no pending timer, as in TLS mode, nothing is
        // posted.
        delay = static_cast<int>(timeout.tv_sec * 1000 + timeout.tv_usec / 1000);
        if (current != nullptr) {
          current->PostDelayed(RTC_FROM_HERE, delay, this, MSG_TIMEOUT);
        } else {
          RTC_LOG(LS_WARNING) << "ContinueSSL: no current thread, the DTLS retransmission timer "
                                 "cannot be armed";
        }
      }
      RTC_LOG(LS_INFO) << " -- error want read, delay:" << delay;
      break;
    }
    // The next SE_WRITE from the wrapped stream resumes the handshake.
    case SSL_ERROR_WANT_WRITE:
      RTC_LOG(LS_INFO) << " -- error want write";
      break;
    case SSL_ERROR_ZERO_RETURN:
    default: {
      RTC_LOG(LS_INFO) << " -- error " << code;
      HandshakeError handshake_error = HandshakeError::UNKNOWN;
      // The most recent queued error tells a cipher mismatch apart from other failures.
      uint32_t err = ERR_peek_last_error();
      if (err != 0 && ERR_GET_LIB(err) == ERR_LIB_SSL &&
          ERR_GET_REASON(err) == SSL_R_NO_SHARED_CIPHER) {
        handshake_error = HandshakeError::INCOMPATIBLE_CIPHERSUITE;
      }
      SignalHandshakeError(handshake_error);
      // The caller turns this nonzero code into Error; SignalHandshakeError has already run.
      return ssl_error != 0 ? ssl_error : -1;
    }
  }
  return 0;
}

void OpenSSLStreamAdapter::Error(const char* context, int err, uint8_t alert, bool signal) {
  RTC_LOG(LS_WARNING) << "OpenSSLStreamAdapter::Error(" << context << ", " << err << ", "
                      << static_cast<int>(alert) << ")";
  // Whatever the library queued for this failure goes to the log now, so it
  // is neither lost nor taken for the cause of a later failure.
  openssl::LogSSLErrors(context);
  // state_ is set before Cleanup, which then keeps SSL_ERROR and ssl_error_code_ instead of
  // overwriting them with SSL_CLOSED and 0.
  state_ = SSL_ERROR;
  ssl_error_code_ = err;
  Cleanup(alert);
  if (signal) StreamAdapterInterface::OnEvent(stream(), SE_CLOSE, err);
}

void OpenSSLStreamAdapter::Cleanup(uint8_t alert) {
  RTC_LOG(LS_INFO) << "Cleanup";

  // A clean close resets the code, so later Read and Write calls report 0.
  if (state_ != SSL_ERROR) {
    state_ = SSL_CLOSED;
    ssl_error_code_ = 0;
  }

  if (ssl_ != nullptr) {
    // A fatal alert and a shutdown exclude each other: after the alert, the connection is not shut
    // down again.
    if (alert != 0) {
      int ret = SSL_send_fatal_alert(ssl_, alert);
      if (ret <= 0) {
        RTC_LOG(LS_WARNING) << "SSL_send_fatal_alert failed, error = " << SSL_get_error(ssl_, ret);
        openssl::LogSSLErrors("SSL_send_fatal_alert");
      }
    } else if ((SSL_get_shutdown(ssl_) & SSL_SENT_SHUTDOWN) == 0) {
      // A connection that already sent a fatal alert has nothing to close.
      int ret = SSL_shutdown(ssl_);
      if (ret < 0) {
        RTC_LOG(LS_WARNING) << "SSL_shutdown failed, error = " << SSL_get_error(ssl_, ret);
        openssl::LogSSLErrors("SSL_shutdown");
      }
    }
    // Freeing ssl_ also frees the stream BIO it took in BeginSSL.
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  if (ssl_ctx_ != nullptr) {
    SSL_CTX_free(ssl_ctx_);
    ssl_ctx_ = nullptr;
  }
  // The identity and peer chain go too. StartSSL cannot start the adapter again, since state_ is
  // no longer SSL_NONE.
  identity_.reset();
  peer_cert_chain_.reset();

  if (Thread* current = Thread::Current()) current->Clear(this, MSG_TIMEOUT);
}

bool OpenSSLStreamAdapter::VerifyPeerCertificate() {
  // Called once the chain or the digest has just arrived; if either is still missing, the check
  // counts as failed.
  if (!HasPeerCertificateDigest() || !peer_cert_chain_ || peer_cert_chain_->GetSize() == 0) {
    RTC_LOG(LS_WARNING) << "Missing digest or peer certificate.";
    return false;
  }

  unsigned char digest[MessageDigest::kMaxSize];
  size_t digest_length = 0;
  // Only the leaf at index 0 is hashed, with the algorithm the digest came with.
  if (!peer_cert_chain_->Get(0).ComputeDigest(peer_certificate_digest_algorithm_, digest,
                                              sizeof(digest), &digest_length)) {
    RTC_LOG(LS_WARNING) << "Failed to compute peer cert digest.";
    return false;
  }

  Buffer computed_digest(digest, digest_length);
  if (computed_digest != peer_certificate_digest_value_) {
    RTC_LOG(LS_WARNING) << "Rejected peer certificate due to mismatched digest.";
    RTC_LOG(LS_WARNING) << "Rejected data:computed_digest:"
                        << HexEncodeWithDelimiter(reinterpret_cast<const char*>(digest),
                                                  digest_length, ':')
                        << " peer_certificate_digest_value:"
                        << HexEncodeWithDelimiter(
                               reinterpret_cast<const char*>(peer_certificate_digest_value_.data()),
                               peer_certificate_digest_value_.size(), ':');
    return false;
  }

  RTC_LOG(LS_INFO) << "Accepted peer certificate.";
  peer_certificate_verified_ = true;
  return true;
}

int OpenSSLStreamAdapter::OnVerifyCertificate(X509_STORE_CTX* store, void* /*arg*/) {
  // The library calls this during the handshake. The SSL comes from the store's ex data, and the
  // adapter from the app data set in BeginSSL.
  SSL* ssl = static_cast<SSL*>(
      X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  OpenSSLStreamAdapter* stream = static_cast<OpenSSLStreamAdapter*>(SSL_get_app_data(ssl));

  // The full chain, leaf first, on both sides (the plain chain query leaves
  // the leaf out on a server).
  std::vector<std::unique_ptr<SSLCertificate>> certs;
  if (STACK_OF(X509)* chain = SSL_get_peer_full_cert_chain(ssl)) {
    for (size_t i = 0; i < sk_X509_num(chain); ++i) {
      certs.push_back(std::make_unique<OpenSSLCertificate>(sk_X509_value(chain, i)));
    }
  }
  // The chain is stored before any check so SetPeerCertificateDigest can verify it later. A peer
  // with no certificates leaves an empty chain, which VerifyPeerCertificate rejects.
  stream->peer_cert_chain_ = std::make_unique<SSLCertChain>(std::move(certs));

  // Accepting now lets the handshake finish, while Read, Write and ExportKeyingMaterial still
  // block until the digest arrives and matches.
  if (!stream->HasPeerCertificateDigest()) {
    RTC_LOG(LS_INFO) << "Waiting to verify certificate until digest is known.";
    return 1;
  }

  if (!stream->VerifyPeerCertificate()) {
    // Returning 0 with this error aborts the handshake, and ContinueSSL reports the failure.
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    return 0;
  }
  return 1;
}

}  // namespace rtc
