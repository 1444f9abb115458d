/*
 * Runs TLS or DTLS over a wrapped AsyncSocket with BoringSSL, passing the encrypted records
 * through a custom BIO that calls the socket's Send and Recv. StartSSL arms the adapter; once the
 * TCP connect event arrives, BeginSSL builds the context and SSL object, and ContinueSSL drives
 * the handshake on each read event, write event and DTLS timer message. A finished handshake must
 * pass PostConnectionCheck, which combines the name check with the chain verdicts that
 * VerifyCertificate gathered during the handshake. Once the state is SSL_CONNECTED, Send and Recv
 * go through SSL_write and SSL_read, and a write the library cannot finish is kept in
 * pending_data_ until a later write event. Failures go through Error, which moves to SSL_ERROR and
 * may report the close; Cleanup frees everything tied to one connection.
 */
#include "rtc_base/openssl_adapter.h"

// Before any other TLS-library header.
#include "rtc_base/openssl.h"

#include <errno.h>

#include <mutex>
#include <utility>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/message_queue.h"
#include "rtc_base/openssl_certificate.h"
#include "rtc_base/openssl_utility.h"
#include "rtc_base/ssl_roots.h"
#include "rtc_base/thread.h"

namespace rtc {
namespace {

// Id of the delayed message that drives DTLS retransmission; OnMessage ignores every other id, and
// ContinueSSL and Cleanup clear any pending one.
constexpr uint32_t kDtlsTimerMessage = 0;
// Passed to SSL_CTX_set_verify_depth, so longer chains fail verification.
constexpr int kMaxChainDepth = 4;
// Handed to SSL_CTX_set_cipher_list; if the library rejects it, CreateContext only logs the error
// and still returns the context.
constexpr char kCipherList[] = "ALL:!SHA256:!SHA384:!aPSK:!ECDSA+SHA1:!ADH:!LOW:!EXP:!MD5";

// The "socket" BIO: TLS records go through the wrapped socket.
AsyncSocket* SocketOf(BIO* bio) { return static_cast<AsyncSocket*>(BIO_get_data(bio)); }

// Returns the bytes the socket took. Any other result is -1, and the retry flag is set only for a
// blocking socket error, so SSL_write then reports SSL_ERROR_WANT_WRITE instead of a hard error.
// The flags are cleared first so a flag left from an earlier call is not read again. A negative
// length is refused before the cast, where -1 would become a huge size_t.
int SocketWrite(BIO* bio, const char* data, int length) {
  if (data == nullptr || length < 0) return -1;
  AsyncSocket* socket = SocketOf(bio);
  BIO_clear_retry_flags(bio);
  int result = socket->Send(data, static_cast<size_t>(length));
  if (result > 0) return result;
  if (IsBlockingError(socket->GetError())) BIO_set_retry_write(bio);
  return -1;
}

// Mirrors SocketWrite. A result of 0 is also turned into -1, and the retry flag is set only when
// the socket's last error is a blocking one; that flag is what makes the library report
// SSL_ERROR_WANT_READ and wait for the next read event.
int SocketRead(BIO* bio, char* buffer, int length) {
  if (buffer == nullptr || length < 0) return -1;
  AsyncSocket* socket = SocketOf(bio);
  BIO_clear_retry_flags(bio);
  int result = socket->Recv(buffer, static_cast<size_t>(length), nullptr);
  if (result > 0) return result;
  if (IsBlockingError(socket->GetError())) BIO_set_retry_read(bio);
  return -1;
}

// Only two commands are answered. A flush always succeeds because writes go straight to the socket
// and the BIO holds nothing back. EOF means the socket is CS_CLOSED. Every other command returns
// 0.
long SocketCtrl(BIO* bio, int command, long /*num*/, void* /*ptr*/) {
  switch (command) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_EOF: {
      AsyncSocket* socket = SocketOf(bio);
      return (socket != nullptr && socket->GetState() == Socket::CS_CLOSED) ? 1 : 0;
    }
    default:
      return 0;
  }
}

// A new BIO has no socket yet; BIO_new_socket attaches one right after BIO_new.
int SocketCreate(BIO* bio) {
  BIO_set_data(bio, nullptr);
  BIO_set_init(bio, 1);
  return 1;
}

// Nothing is freed here, so when SSL_free releases the BIO the wrapped socket is neither closed
// nor deleted.
int SocketDestroy(BIO* /*bio*/) { return 1; }  // the socket is the adapter's

// C++ runs the initializer of a function-local static exactly once, even when the first calls are
// concurrent. If BIO_meth_new fails, the null result stays cached and every later BIO_new_socket
// returns null.
BIO_METHOD* SocketMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_TYPE_BIO, "socket");
    if (m == nullptr) return m;
    BIO_meth_set_write(m, SocketWrite);
    BIO_meth_set_read(m, SocketRead);
    BIO_meth_set_ctrl(m, SocketCtrl);
    BIO_meth_set_create(m, SocketCreate);
    BIO_meth_set_destroy(m, SocketDestroy);
    return m;
  }();
  return method;
}

// The caller owns the returned BIO until SSL_set_bio hands it to the SSL object; null means the
// method table or the BIO could not be made.
BIO* BIO_new_socket(AsyncSocket* socket) {
  BIO_METHOD* method = SocketMethod();
  if (method == nullptr) return nullptr;
  BIO* bio = BIO_new(method);
  if (bio == nullptr) return nullptr;
  BIO_set_data(bio, socket);
  return bio;
}

// The wire form of an ALPN list: each name as a length byte and its bytes.
// One unusable name empties the whole list.
std::string TransformAlpnProtocols(const std::vector<std::string>& protocols) {
  // Example: {"h2", "http/1.1"} becomes "\x02h2\x08http/1.1", 12 bytes in all. A single length
  // byte cannot hold more than 255, and the wire form has no zero-length names. An empty input
  // also yields "", and for BeginSSL that means no ALPN at all.
  std::string wire;
  for (const std::string& protocol : protocols) {
    if (protocol.empty() || protocol.size() > 255) {
      RTC_LOG(LS_ERROR) << "OpenSSLAdapter::Error("
                        << "TransformAlpnProtocols received proto with size " << protocol.size()
                        << ")";
      return "";
    }
    wire += static_cast<char>(protocol.size());
    wire += protocol;
    RTC_LOG(LS_SENSITIVE) << "TransformAlpnProtocols: Adding proto: " << protocol;
  }
  return wire;
}

// Logs the first queued error of the TLS library's own category.
void LogFirstSslLibraryError() {
  // Only peeks, so the error stays on the queue.
  const char* file = nullptr;
  int line = 0;
  uint32_t err = ERR_peek_error_line(&file, &line);
  if (err != 0 && ERR_GET_LIB(err) == ERR_LIB_SSL) {
    RTC_LOG(LS_ERROR) << "ERR_LIB_SSL: " << err << ", " << (file ? file : "") << ":" << line;
  }
}

}  // namespace

// std::call_once runs the library init once even if threads race here; the result is always true.
bool InitializeSSL() {
  static std::once_flag once;
  std::call_once(once, [] { CRYPTO_library_init(); });
  return true;
}

// The adapter gets no session cache and no certificate verifier.
SSLAdapter* SSLAdapter::Create(AsyncSocket* socket) { return new OpenSSLAdapter(socket); }

OpenSSLAdapter::OpenSSLAdapter(AsyncSocket* socket,
                               OpenSSLSessionCache* session_cache,
                               SSLCertificateVerifier* verifier)
    : SSLAdapter(socket), session_cache_(session_cache), ssl_cert_verifier_(verifier) {}

OpenSSLAdapter::~OpenSSLAdapter() { Cleanup(); }

void OpenSSLAdapter::SetIgnoreBadCert(bool ignore) { ignore_bad_cert_ = ignore; }

void OpenSSLAdapter::SetAlpnProtocols(const std::vector<std::string>& protocols) {
  alpn_protocols_ = protocols;
}

void OpenSSLAdapter::SetEllipticCurves(const std::vector<std::string>& curves) {
  elliptic_curves_ = curves;
}

void OpenSSLAdapter::SetMode(SSLMode mode) { ssl_mode_ = mode; }

void OpenSSLAdapter::SetCertVerifier(SSLCertificateVerifier* verifier) {
  ssl_cert_verifier_ = verifier;
}

void OpenSSLAdapter::SetIdentity(std::unique_ptr<SSLIdentity> identity) {
  // OpenSSLIdentity is the only identity type of this build.
  identity_.reset(static_cast<OpenSSLIdentity*>(identity.release()));
}

void OpenSSLAdapter::SetRole(SSLRole role) { role_ = role; }

void OpenSSLAdapter::SetInsecureSkipHostNameCheck(bool skip) { skip_host_name_check_ = skip; }

// Only an adapter in SSL_NONE can start, so a restartable adapter that Close left in SSL_WAIT
// refuses a second StartSSL. If the socket is not connected yet, the handshake is left to
// OnConnectEvent and 0 is returned. On failure, Error runs after BeginSSL's Cleanup, so the state
// ends as SSL_ERROR and no close event is raised; the caller gets the code.
int OpenSSLAdapter::StartSSL(const std::string& hostname, bool restartable) {
  if (state_ != SSL_NONE) return -1;
  // Cleared so that a close from an earlier failed attempt does not silence the closes of this
  // one.
  error_close_reported_ = false;
  ssl_host_name_ = hostname;
  restartable_ = restartable;
  if (socket_->GetState() != Socket::CS_CONNECTED) {
    state_ = SSL_WAIT;
    return 0;
  }
  state_ = SSL_CONNECTING;
  int err = BeginSSL();
  if (err != 0) Error("BeginSSL", err, false);
  return err;
}

// Picks the DTLS or TLS method from ssl_mode_. The context fails as a whole when no trusted root
// loads, whatever ignore_bad_cert_ says, because that setting only counts after the handshake.
SSL_CTX* OpenSSLAdapter::CreateContext() {
  SSL_CTX* ctx = SSL_CTX_new(ssl_mode_ == SSL_MODE_DTLS ? DTLS_method() : TLS_method());
  if (ctx == nullptr) {
    uint32_t error = ERR_get_error();
    RTC_LOG(LS_WARNING) << "SSL_CTX creation failed: \"" << ERR_reason_error_string(error)
                        << "\" (error=" << error << ")";
    return nullptr;
  }
  if (!LoadBuiltinSSLRootCertificates(ctx)) {
    RTC_LOG(LS_ERROR) << "SSL_CTX creation failed: Failed to load any trusted ssl root "
                         "certificates.";
    SSL_CTX_free(ctx);
    return nullptr;
  }
  // With SSL_VERIFY_PEER, each verdict on the peer's chain goes through OnVerifyCertificate, which
  // can overrule a refusal.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &OpenSSLAdapter::OnVerifyCertificate);
  SSL_CTX_set_verify_depth(ctx, kMaxChainDepth);
  if (SSL_CTX_set_cipher_list(ctx, kCipherList) != 1) openssl::LogSSLErrors("SSL_CTX_set_cipher_list");
  return ctx;
}

// A context from the session cache is shared, so it gets an extra reference; Cleanup's
// SSL_CTX_free then drops only this adapter's reference. Each failure before SSL_set_bio frees the
// BIO itself, because nothing owns it yet.
int OpenSSLAdapter::BeginSSL() {
  RTC_LOG(LS_INFO) << "OpenSSLAdapter::BeginSSL: " << ssl_host_name_;
  if (skip_host_name_check_ && role_ == SSL_CLIENT) {
    RTC_LOG(LS_WARNING) << "OpenSSLAdapter: the server's certificate name is not checked "
                           "against \""
                        << ssl_host_name_ << "\"; the connection can be impersonated";
  }
  if (session_cache_ != nullptr) {
    ssl_ctx_ = session_cache_->GetSSLContext();
    if (ssl_ctx_ != nullptr) SSL_CTX_up_ref(ssl_ctx_);
  } else {
    ssl_ctx_ = CreateContext();
  }
  if (ssl_ctx_ == nullptr) {
    Cleanup();
    return -1;
  }
  // The identity is set on the context before SSL_new, so the SSL object made from that context
  // uses it.
  if (identity_ && !identity_->ConfigureIdentity(ssl_ctx_)) {
    Cleanup();
    return -1;
  }
  BIO* bio = BIO_new_socket(socket_);
  if (bio == nullptr) {
    Cleanup();
    return -1;
  }
  ssl_ = SSL_new(ssl_ctx_);
  if (ssl_ == nullptr) {
    BIO_free(bio);
    Cleanup();
    return -1;
  }
  // Lets the static OnVerifyCertificate find this adapter from the SSL object.
  SSL_set_app_data(ssl_, this);
  // Partial writes let SSL_write return fewer bytes than asked, which FlushPendingData relies on.
  // The moving-buffer mode accepts a retry from a different address with the same bytes, which
  // happens when pending_data_ is rebuilt.
  SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

  // SNI is sent only for a non-empty host name, and resumption is tried only when SNI was set and
  // there is a cache. A cached session that cannot be applied ends the whole attempt.
  if (!ssl_host_name_.empty() && SSL_set_tlsext_host_name(ssl_, ssl_host_name_.c_str()) == 1 &&
      session_cache_ != nullptr) {
    SSL_SESSION* cached = session_cache_->LookupSession(ssl_host_name_);
    if (cached != nullptr) {
      if (SSL_set_session(ssl_, cached) == 0) {
        RTC_LOG(LS_WARNING) << "Failed to apply SSL session from cache";
        BIO_free(bio);
        Cleanup();
        return -1;
      }
      RTC_LOG(LS_INFO) << "Attempting to resume SSL session to " << ssl_host_name_;
    }
  }

  SSL_enable_ocsp_stapling(ssl_);
  SSL_enable_signed_cert_timestamps(ssl_);

  // An empty result, meaning no protocols or one unusable name, leaves the ALPN extension out.
  const std::string alpn = TransformAlpnProtocols(alpn_protocols_);
  if (!alpn.empty()) {
    SSL_set_alpn_protos(ssl_, reinterpret_cast<const uint8_t*>(alpn.data()), alpn.size());
  }
  // The names are joined with ':', so {"P-256", "X25519"} becomes "P-256:X25519". A list the
  // library rejects is only logged, and the handshake goes on.
  if (!elliptic_curves_.empty()) {
    std::string curves;
    for (const std::string& curve : elliptic_curves_) {
      if (!curves.empty()) curves += ":";
      curves += curve;
    }
    if (SSL_set1_curves_list(ssl_, curves.c_str()) != 1) {
      openssl::LogSSLErrors("SSL_set1_curves_list");
    }
  }

  // From here on the SSL object owns the BIO, so the failure path below does not free it;
  // Cleanup's SSL_free does. ContinueSSL then sends the client's first flight, or waits as a
  // server.
  SSL_set_bio(ssl_, bio, bio);  // one BIO for both directions; SSL owns it
  int err = ContinueSSL();
  if (err != 0) Cleanup();
  return err;
}

// Returns 0 both when the handshake is done and when it must wait, and non-zero only on failure. A
// pending DTLS timer is cleared first, so at most one is ever armed. The role decides between
// accept and connect.
int OpenSSLAdapter::ContinueSSL() {
  if (Thread* current = Thread::Current()) current->Clear(this, kDtlsTimerMessage);
  int code = (role_ == SSL_SERVER) ? SSL_accept(ssl_) : SSL_connect(ssl_);
  switch (SSL_get_error(ssl_, code)) {
    case SSL_ERROR_NONE:
      // The connect event reaches the owner only after the name and chain checks pass and the
      // state is SSL_CONNECTED, so a Send from the owner's handler is accepted.
      if (!PostConnectionCheck()) {
        RTC_LOG(LS_ERROR) << "TLS post connection check failed";
        openssl::LogSSLErrors("OpenSSLAdapter");
        Cleanup();
        return -1;
      }
      state_ = SSL_CONNECTED;
      AsyncSocketAdapter::OnConnectEvent(this);
      return 0;
    // DTLSv1_get_timeout is true only while a DTLS timer runs. Example: 1 s and 500000 us give
    // 1000 + 500 = 1500 ms. Without a current thread, no retransmission is scheduled.
    case SSL_ERROR_WANT_READ: {
      RTC_LOG(LS_SENSITIVE) << " -- error want read";
      timeval timeout;
      if (DTLSv1_get_timeout(ssl_, &timeout)) {
        Thread* current = Thread::Current();
        if (current != nullptr) {
          const int delay_ms = static_cast<int>(timeout.tv_sec * 1000 + timeout.tv_usec / 1000);
          current->PostDelayed(RTC_FROM_HERE, delay_ms, this, kDtlsTimerMessage);
        }
      }
      return 0;
    }
    // The next write event comes back here through OnWriteEvent.
    case SSL_ERROR_WANT_WRITE:
      return 0;
    // Handshake calls signal failure with 0 or a negative value, so 0 is turned into -1 to keep
    // the callers' err != 0 test true.
    default:
      RTC_LOG(LS_WARNING) << "ContinueSSL -- error " << code;
      openssl::LogSSLErrors("OpenSSLAdapter");
      return code != 0 ? code : -1;
  }
}

// ignore_bad_cert_ waives only the chain, never the name. The chain is also accepted when the
// library's own result is X509_V_OK, or when the verifier accepted the refused certificates and
// none was left refused.
bool OpenSSLAdapter::PostConnectionCheck() {
  // A server has no name to hold its client to.
  const bool name_ok =
      role_ == SSL_SERVER || skip_host_name_check_ || VerifyServerName(ssl_, ssl_host_name_);
  const bool chain_ok = ignore_bad_cert_ || SSL_get_verify_result(ssl_) == X509_V_OK ||
                        (custom_cert_verifier_status_ && !refused_certificate_not_accepted_);
  return name_ok && chain_ok;
}

// Called by the library with no adapter pointer. The SSL object comes from the store's ex data,
// and the adapter comes from the app data BeginSSL set.
int OpenSSLAdapter::OnVerifyCertificate(int ok, X509_STORE_CTX* store) {
  SSL* ssl = static_cast<SSL*>(
      X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  OpenSSLAdapter* adapter = static_cast<OpenSSLAdapter*>(SSL_get_app_data(ssl));
  return adapter->VerifyCertificate(ok, store);
}

// A certificate the library accepted passes unchanged. The verifier sees only the certificate that
// was refused, not the whole chain. A refusal nobody overrules is recorded for
// PostConnectionCheck, and the result 1 under ignore_bad_cert_ lets the handshake go on.
int OpenSSLAdapter::VerifyCertificate(int ok, X509_STORE_CTX* store) {
  if (ok) return ok;
  if (ssl_cert_verifier_ == nullptr) {
    refused_certificate_not_accepted_ = true;
    return ignore_bad_cert_ ? 1 : 0;
  }
  RTC_LOG(LS_INFO) << "Invoking SSL Verify Callback.";
  const OpenSSLCertificate certificate(X509_STORE_CTX_get_current_cert(store));
  if (ssl_cert_verifier_->Verify(certificate)) {
    custom_cert_verifier_status_ = true;
    RTC_LOG(LS_INFO) << "Validated certificate using custom callback";
    return 1;
  }
  RTC_LOG(LS_INFO) << "Failed to verify certificate using custom callback";
  refused_certificate_not_accepted_ = true;
  return ignore_bad_cert_ ? 1 : 0;
}

// After Cleanup ssl_ is null, so a late timer does nothing. DTLSv1_handle_timeout retransmits the
// last flight, and a handshake that then fails is reported as a close.
void OpenSSLAdapter::OnMessage(Message* msg) {
  if (msg->message_id != kDtlsTimerMessage || ssl_ == nullptr) return;
  RTC_LOG(LS_INFO) << "DTLS timeout expired";
  DTLSv1_handle_timeout(ssl_);
  int err = ContinueSSL();
  if (err != 0) Error("ContinueSSL", err, true);
}

// Both WANT cases end as -1 with EWOULDBLOCK; Send buffers on them through the code left in
// `error`. ssl_write_needs_read_ makes the next read event also raise a write event, so the owner
// retries. A hard error sets SSL_ERROR without a close event.
int OpenSSLAdapter::DoSslWrite(const void* pv, size_t cb, int* error) {
  ssl_write_needs_read_ = false;
  int ret = SSL_write(ssl_, pv, static_cast<int>(cb));
  *error = SSL_get_error(ssl_, ret);
  switch (*error) {
    case SSL_ERROR_NONE:
      return ret;
    case SSL_ERROR_WANT_READ:
      RTC_LOG(LS_INFO) << " -- error want read";
      ssl_write_needs_read_ = true;
      SetError(EWOULDBLOCK);
      return -1;
    case SSL_ERROR_WANT_WRITE:
      RTC_LOG(LS_INFO) << " -- error want write";
      SetError(EWOULDBLOCK);
      return -1;
    case SSL_ERROR_ZERO_RETURN:
      SetError(EWOULDBLOCK);
      return -1;
    case SSL_ERROR_SSL:
      LogFirstSslLibraryError();
      // A return of 0 becomes -1, so SetError never stores 0 as the error.
      Error("SSL_write", ret ? ret : -1, false);
      return -1;
    default:
      Error("SSL_write", ret ? ret : -1, false);
      return -1;
  }
}

// Example: 100 bytes are pending and 60 go out, so the last 40 are kept and the result is false;
// the call writes them at the same place next time.
bool OpenSSLAdapter::FlushPendingData() {
  if (pending_data_.empty()) return true;
  int error = 0;
  int sent = DoSslWrite(pending_data_.data(), pending_data_.size(), &error);
  if (sent > 0 && static_cast<size_t>(sent) == pending_data_.size()) {
    pending_data_.Clear();
    return true;
  }
  if (sent > 0) {
    // Partial writes are on, so the library took the first `sent` bytes and
    // expects the rest at the same place on the next call.
    Buffer rest(pending_data_.data() + sent, pending_data_.size() - sent);
    pending_data_ = std::move(rest);
  }
  return false;
}

// Before StartSSL the bytes go to the socket as plain data. During the handshake the result is
// ENOTCONN, and after an error it is -1 with the error Error set.
int OpenSSLAdapter::Send(const void* pv, size_t cb) {
  switch (state_) {
    case SSL_NONE:
      return AsyncSocketAdapter::Send(pv, cb);
    case SSL_WAIT:
    case SSL_CONNECTING:
      SetError(ENOTCONN);
      return -1;
    case SSL_CONNECTED:
      break;
    case SSL_ERROR:
    default:
      return -1;
  }
  // Older buffered bytes must leave first, or the stream would be reordered, so new data is
  // refused with EWOULDBLOCK. If the flush hit a hard error, Error has already set the state and
  // the error, and those stay as they are.
  if (!FlushPendingData()) {
    if (state_ == SSL_CONNECTED) SetError(EWOULDBLOCK);
    return -1;
  }
  // A zero-length Send still flushes, but it never calls SSL_write.
  if (cb == 0) return 0;
  int error = 0;
  int ret = DoSslWrite(pv, cb, &error);
  // A blocked write takes a copy of all `cb` bytes and reports them sent; later write events
  // deliver them through FlushPendingData. A partial write (0 < ret < cb) is returned as it is,
  // and the caller sends the rest.
  if (ret < 0 && (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)) {
    RTC_LOG(LS_WARNING) << "SSL_write couldn't write to the underlying socket; buffering data.";
    pending_data_.SetData(static_cast<const uint8_t*>(pv), cb);
    return static_cast<int>(cb);
  }
  return ret;
}

// Only the connected peer's address is accepted; any other address gives ENOTCONN.
int OpenSSLAdapter::SendTo(const void* pv, size_t cb, const SocketAddress& addr) {
  if (socket_->GetState() == Socket::CS_CONNECTED && addr == socket_->GetRemoteAddress()) {
    return Send(pv, cb);
  }
  SetError(ENOTCONN);
  return -1;
}

// Before StartSSL the bytes are read as plain data. WANT_WRITE sets ssl_read_needs_write_, so the
// next write event also raises a read event for the owner.
int OpenSSLAdapter::Recv(void* pv, size_t cb, int64_t* timestamp) {
  switch (state_) {
    case SSL_NONE:
      return AsyncSocketAdapter::Recv(pv, cb, timestamp);
    case SSL_WAIT:
    case SSL_CONNECTING:
      SetError(ENOTCONN);
      return -1;
    case SSL_CONNECTED:
      break;
    case SSL_ERROR:
    default:
      return -1;
  }
  if (cb == 0) return 0;
  ssl_read_needs_write_ = false;
  int code = SSL_read(ssl_, pv, static_cast<int>(cb));
  switch (SSL_get_error(ssl_, code)) {
    case SSL_ERROR_NONE:
      return code;
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_ZERO_RETURN:
      SetError(EWOULDBLOCK);
      return -1;
    case SSL_ERROR_WANT_WRITE:
      ssl_read_needs_write_ = true;
      SetError(EWOULDBLOCK);
      return -1;
    case SSL_ERROR_SSL:
      LogFirstSslLibraryError();
      Error("SSL_read", code ? code : -1, false);
      return -1;
    default:
      Error("SSL_read", code ? code : -1, false);
      return -1;
  }
}

// When connected, `paddr` gets the peer's address whatever Recv returned.
int OpenSSLAdapter::RecvFrom(void* pv, size_t cb, SocketAddress* paddr, int64_t* timestamp) {
  if (socket_->GetState() == Socket::CS_CONNECTED) {
    int ret = Recv(pv, cb, timestamp);
    if (paddr != nullptr) *paddr = GetRemoteAddress();
    return ret;
  }
  SetError(ENOTCONN);
  return -1;
}

// Each accepted connection gets a server-role adapter that shares a reference to the listener's
// identity and copies its two check settings. The accepted socket is already connected, so
// StartSSL begins the handshake at once. Without an identity, the accepted socket is deleted and
// null is returned.
AsyncSocket* OpenSSLAdapter::Accept(SocketAddress* paddr) {
  AsyncSocket* accepted = socket_->Accept(paddr);
  if (accepted == nullptr) return nullptr;
  if (!identity_) {
    RTC_LOG(LS_ERROR) << "OpenSSLAdapter::Accept: no identity to answer with";
    delete accepted;
    return nullptr;
  }
  auto* adapter = new OpenSSLAdapter(accepted);
  adapter->SetIdentity(identity_->GetReference());
  adapter->SetRole(SSL_SERVER);
  adapter->SetIgnoreBadCert(ignore_bad_cert_);
  adapter->SetInsecureSkipHostNameCheck(skip_host_name_check_);
  adapter->StartSSL("", false);
  return adapter;
}

// A restartable adapter goes back to SSL_WAIT, so the next connect event starts a new handshake
// with the stored host name. Otherwise it returns to plain pass-through.
int OpenSSLAdapter::Close() {
  Cleanup();
  state_ = restartable_ ? SSL_WAIT : SSL_NONE;
  return AsyncSocketAdapter::Close();
}

// While the TCP link is up but the handshake is not done, the adapter reports CS_CONNECTING, so an
// owner never sees it connected too early.
Socket::ConnState OpenSSLAdapter::GetState() const {
  ConnState state = socket_->GetState();
  if (state == CS_CONNECTED && (state_ == SSL_WAIT || state_ == SSL_CONNECTING)) {
    state = CS_CONNECTING;
  }
  return state;
}

bool OpenSSLAdapter::IsResumedSession() { return ssl_ != nullptr && SSL_session_reused(ssl_); }

// When TLS was not armed, the event passes through. When it was armed, the owner's connect event
// waits for ContinueSSL to finish the handshake. A failed start is reported at once as a close
// with the error.
void OpenSSLAdapter::OnConnectEvent(AsyncSocket* socket) {
  RTC_LOG(LS_INFO) << "OpenSSLAdapter::OnConnectEvent";
  if (state_ != SSL_WAIT) {
    AsyncSocketAdapter::OnConnectEvent(socket);
    return;
  }
  state_ = SSL_CONNECTING;
  int err = BeginSSL();
  if (err != 0) {
    // The server's hang-up after our alert ends the same connection: it is
    // not reported a second time.
    error_close_reported_ = true;
    AsyncSocketAdapter::OnCloseEvent(socket, err);
  }
}

// During the handshake, read events feed it. When connected, a write that waited on a read gets
// its write event first, so the owner retries the Send. Events in SSL_WAIT or SSL_ERROR are
// dropped.
void OpenSSLAdapter::OnReadEvent(AsyncSocket* socket) {
  switch (state_) {
    case SSL_NONE:
      AsyncSocketAdapter::OnReadEvent(socket);
      return;
    case SSL_CONNECTING: {
      int err = ContinueSSL();
      if (err != 0) Error("ContinueSSL", err, true);
      return;
    }
    case SSL_CONNECTED:
      if (ssl_write_needs_read_) AsyncSocketAdapter::OnWriteEvent(socket);
      AsyncSocketAdapter::OnReadEvent(socket);
      return;
    default:
      return;
  }
}

// Mirrors OnReadEvent. When connected, buffered bytes are flushed before the owner's write event,
// so its next Send is not refused for them.
void OpenSSLAdapter::OnWriteEvent(AsyncSocket* socket) {
  switch (state_) {
    case SSL_NONE:
      AsyncSocketAdapter::OnWriteEvent(socket);
      return;
    case SSL_CONNECTING: {
      int err = ContinueSSL();
      if (err != 0) Error("ContinueSSL", err, true);
      return;
    }
    case SSL_CONNECTED:
      if (ssl_read_needs_write_) AsyncSocketAdapter::OnReadEvent(socket);
      FlushPendingData();
      // The owner's handler may close or destroy the adapter's TLS state;
      // nothing below runs after it.
      if (state_ == SSL_CONNECTED) AsyncSocketAdapter::OnWriteEvent(socket);
      return;
    default:
      return;
  }
}

// Once a failure has been reported as a close, every later socket close is swallowed until
// StartSSL clears the flag.
void OpenSSLAdapter::OnCloseEvent(AsyncSocket* socket, int err) {
  RTC_LOG(LS_INFO) << "OpenSSLAdapter::OnCloseEvent(" << err << ")";
  if (error_close_reported_) return;
  AsyncSocketAdapter::OnCloseEvent(socket, err);
}

// SSL_ERROR makes Send and Recv return -1 and drops socket events. `signal` is false where the
// caller returns the error itself, and true from event handlers, whose only way to report is the
// close event.
void OpenSSLAdapter::Error(const char* context, int err, bool signal) {
  RTC_LOG(LS_WARNING) << "OpenSSLAdapter::Error(" << context << ", " << err << ")";
  openssl::LogSSLErrors("OpenSSLAdapter");
  state_ = SSL_ERROR;
  SetError(err);
  if (signal) {
    error_close_reported_ = true;
    AsyncSocketAdapter::OnCloseEvent(this, err);
  }
}

// Sets the state to SSL_NONE; Close and Error set their own state afterwards. SSL_free also frees
// the BIO. SSL_CTX_free drops this adapter's reference, which leaves a cached context alive for
// the cache. The identity is dropped as well, and a pending DTLS timer is cleared so OnMessage
// cannot fire for a connection that is gone.
void OpenSSLAdapter::Cleanup() {
  RTC_LOG(LS_INFO) << "OpenSSLAdapter::Cleanup";
  state_ = SSL_NONE;
  ssl_read_needs_write_ = false;
  ssl_write_needs_read_ = false;
  custom_cert_verifier_status_ = false;
  refused_certificate_not_accepted_ = false;
  pending_data_.Clear();
  if (ssl_ != nullptr) {
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  if (ssl_ctx_ != nullptr) {
    SSL_CTX_free(ssl_ctx_);
    ssl_ctx_ = nullptr;
  }
  identity_.reset();
  if (Thread* current = Thread::Current()) current->Clear(this, kDtlsTimerMessage);
}

// An empty host always fails, so a client without a host name connects only with the name check
// skipped. SSL_get_peer_certificate returns a new reference, which the UniquePtr frees.
// X509_check_host returns 1 on a match; 0 or a negative value gives false.
bool VerifyServerName(SSL* ssl, const std::string& host) {
  if (host.empty()) return false;
  bssl::UniquePtr<X509> certificate(SSL_get_peer_certificate(ssl));
  if (!certificate) return false;
  return X509_check_host(certificate.get(), host.c_str(), host.size(), 0, nullptr) == 1;
}

}  // namespace rtc
