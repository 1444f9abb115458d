/*
 * Implements DTLS on top of one ICE transport, and passes traffic straight through when DTLS is
 * off. Incoming ICE packets are sorted by their first byte. DTLS records are checked for
 * whole-record framing and queued in a StreamInterfaceChannel, which raises SE_READ. The SSL
 * adapter then reads the queue, and OnDtlsEvent drains the decrypted data up through
 * SignalReadPacket. Outgoing data goes through the adapter's Write into the channel and on to ICE,
 * while RTP-shaped packets flagged PF_SRTP_BYPASS go to ICE directly. The handshake starts only
 * once a certificate and a remote fingerprint are set and ICE is writable; a ClientHello that
 * arrives early is cached, and this side takes the server role. dtls_state_, writable_ and
 * receiving_ change only through setters that skip repeated values and then log and signal.
 */
#include "p2p/base/dtls_transport.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include "api/rtc_event_log/rtc_event_log.h"
#include "modules/rtp_rtcp/rtc_event_log/media_events.h"
#include "rtc_base/logging.h"
#include "rtc_base/packet_options.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/vexo_perf_monitor.h"

namespace rtcmedia {
namespace {

// The DTLS record header is content type (1 byte), version (2), epoch (2), sequence number (6) and
// length (2); the length sits at bytes 11 and 12.
constexpr size_t kDtlsRecordHeaderLen = 13;
// This is the capacity of the channel's one-packet queue and the size of the read buffer in
// OnDtlsEvent.
constexpr size_t kMaxDtlsPacketLen = 2048;
// The fixed RTP header is 12 bytes, so anything shorter cannot be RTP.
constexpr size_t kMinRtpPacketLen = 12;
// These bounds clamp the first handshake retransmission timeout derived from the ICE RTT.
constexpr int kMinHandshakeTimeoutMs = 50;
constexpr int kMaxHandshakeTimeoutMs = 3000;

// Takes a first byte in 20..63 as a DTLS content type; a packet shorter than one record header
// never counts.
bool IsDtlsPacket(const char* data, size_t len) {
  const uint8_t* u = reinterpret_cast<const uint8_t*>(data);
  return len >= kDtlsRecordHeaderLen && u[0] > 19 && u[0] < 64;
}

// Requires content type 22 (handshake) and, at byte 13, the first byte after the record header,
// handshake type 1 (ClientHello); the 18-byte minimum keeps byte 13 in range.
bool IsDtlsClientHelloPacket(const char* data, size_t len) {
  const uint8_t* u = reinterpret_cast<const uint8_t*>(data);
  return len >= kDtlsRecordHeaderLen + 5 && u[0] == 22 && u[13] == 1;
}

// The top two bits of the first byte must be 10, which is RTP version 2.
bool IsRtpPacket(const char* data, size_t len) {
  return len >= kMinRtpPacketLen && (static_cast<uint8_t>(data[0]) & 0xC0) == 0x80;
}

}  // namespace

// The queue holds a single buffer of up to 2048 bytes, so one DTLS packet at most waits for the
// adapter.
StreamInterfaceChannel::StreamInterfaceChannel(IceTransportInternal* ice_transport)
    : ice_transport_(ice_transport), packets_(1, kMaxDtlsPacketLen) {}

StreamInterfaceChannel::~StreamInterfaceChannel() = default;

bool StreamInterfaceChannel::OnPacketReceived(const char* data, size_t size) {
  // The adapter drains the queue at once on SE_READ, so a full queue means a
  // packet arrived while the adapter was still busy with the previous one:
  // dropping it is what the network could have done too.
  if (!packets_.WriteBack(data, size, nullptr)) return false;
  SignalEvent(this, rtc::SE_READ, 0);
  return true;
}

// state_ starts as SS_OPEN and only Close changes it, to SS_CLOSED; an empty queue yields SR_BLOCK
// so the adapter waits for the next SE_READ.
rtc::StreamResult StreamInterfaceChannel::Read(void* buffer, size_t buffer_len, size_t* read,
                                               int* /*error*/) {
  if (state_ == rtc::SS_CLOSED) return rtc::SR_EOS;
  if (state_ == rtc::SS_OPENING) return rtc::SR_BLOCK;
  if (!packets_.ReadFront(buffer, buffer_len, read)) return rtc::SR_BLOCK;
  return rtc::SR_SUCCESS;
}

// Each write is stamped with the packet type last set through SetOption.
rtc::StreamResult StreamInterfaceChannel::Write(const void* data, size_t data_len,
                                                size_t* written, int* /*error*/) {
  rtc::PacketOptions options;
  options.packet_type = packet_type_;
  ice_transport_->SendPacket(static_cast<const char*>(data), data_len, options, 0);
  // DTLS has its own retransmission; a lost write is a lost datagram.
  if (written != nullptr) *written = data_len;
  return rtc::SR_SUCCESS;
}

// Drops any queued packet, so later reads return SR_EOS instead of stale data.
void StreamInterfaceChannel::Close() {
  packets_.Clear();
  state_ = rtc::SS_CLOSED;
}

// Returning the old type lets a caller set a type for one write and then restore it.
int StreamInterfaceChannel::SetOption(int packet_type) {
  const int previous = packet_type_;
  packet_type_ = packet_type;
  return previous;
}

// Every ICE signal is routed through this object, which decides what to forward based on whether
// DTLS is active and on dtls_state_.
DtlsTransport::DtlsTransport(IceTransportInternal* ice_transport,
                             const vrtc::CryptoOptions& crypto_options,
                             vrtc::RtcEventLog* event_log)
    : transport_name_(ice_transport->transport_name()),
      component_(ice_transport->component()),
      ice_transport_(ice_transport),
      srtp_ciphers_(crypto_options.GetSupportedDtlsSrtpCryptoSuites()),
      crypto_options_(crypto_options),
      event_log_(event_log) {
  RTC_LOG(LS_INFO) << "[GM_DEBUG] DtlsTransport ctor: enable_gm_security="
                   << crypto_options.srtp.enable_gm_security
                   << " srtp_ciphers count=" << srtp_ciphers_.size();
  ice_transport_->SignalWritableState.connect(this, &DtlsTransport::OnWritableState);
  ice_transport_->SignalReadPacket.connect(this, &DtlsTransport::OnReadPacket);
  ice_transport_->SignalSentPacket.connect(this, &DtlsTransport::OnSentPacket);
  ice_transport_->SignalReadyToSend.connect(this, &DtlsTransport::OnReadyToSend);
  ice_transport_->SignalReceivingState.connect(this, &DtlsTransport::OnReceivingState);
  ice_transport_->SignalNetworkRouteChanged.connect(this, &DtlsTransport::OnNetworkRouteChanged);
}

DtlsTransport::~DtlsTransport() = default;

std::string DtlsTransport::ToString() const {
  std::ostringstream out;
  out << "DtlsTransport[" << transport_name_ << "|" << component_ << "|"
      << (receiving_ ? "R" : "_") << (writable_ ? "W" : "_") << "]";
  return out.str();
}

// The result is twice the RTT, clamped to 50..3000 ms; for example, 10 gives 20, raised to 50; 100
// gives 200; and 2000 gives 4000, lowered to 3000.
int DtlsTransport::HandshakeTimeoutForRtt(int rtt_ms) {
  return std::max(kMinHandshakeTimeoutMs, std::min(rtt_ms * 2, kMaxHandshakeTimeoutMs));
}

// Setting a non-null certificate is what turns DTLS on; after that only the same certificate is
// accepted again. A null certificate leaves DTLS off and still returns true.
bool DtlsTransport::SetLocalCertificate(
    const rtc::scoped_refptr<rtc::RTCCertificate>& certificate) {
  if (dtls_active_) {
    if (certificate == local_certificate_) {
      RTC_LOG(LS_INFO) << ToString() << ": Ignoring identical DTLS identity";
      return true;
    }
    RTC_LOG(LS_ERROR) << ToString() << ": Can't change DTLS local identity in this state";
    return false;
  }
  if (certificate) {
    local_certificate_ = certificate;
    dtls_active_ = true;
  } else {
    RTC_LOG(LS_INFO) << ToString() << ": NULL DTLS identity supplied. Not doing DTLS";
  }
  return true;
}

rtc::scoped_refptr<rtc::RTCCertificate> DtlsTransport::GetLocalCertificate() const {
  return local_certificate_;
}

// This must come before SetLocalCertificate, because a certificate sets dtls_active_, after which
// the version is locked.
bool DtlsTransport::SetSslMaxProtocolVersion(rtc::SSLProtocolVersion version) {
  if (dtls_active_) {
    RTC_LOG(LS_ERROR) << "Not changing max. protocol version while DTLS is negotiating";
    return false;
  }
  ssl_max_version_ = version;
  return true;
}

// Once the adapter exists the role is fixed, and only the same role is accepted. Before that the
// role is only stored, and SetupDtls falls back to client when none was set.
bool DtlsTransport::SetDtlsRole(rtc::SSLRole role) {
  if (dtls_) {
    if (!dtls_role_ || *dtls_role_ != role) {
      RTC_LOG(LS_ERROR) << "SSL Role can't be reversed after the session is setup.";
      return false;
    }
    return true;
  }
  dtls_role_ = role;
  return true;
}

bool DtlsTransport::GetDtlsRole(rtc::SSLRole* role) const {
  if (!dtls_role_) return false;
  *role = *dtls_role_;
  return true;
}

// Both suite queries answer only in the connected state, where the adapter has finished
// negotiating.
bool DtlsTransport::GetSslCipherSuite(int* cipher) {
  if (dtls_state_ != DTLS_TRANSPORT_CONNECTED) return false;
  return dtls_->GetCipherSuite(cipher);
}

bool DtlsTransport::GetSrtpCryptoSuite(int* cipher) {
  if (dtls_state_ != DTLS_TRANSPORT_CONNECTED) return false;
  return dtls_->GetSelectedSrtpSuite(cipher);
}

// This returns null until an adapter exists.
std::unique_ptr<rtc::SSLCertChain> DtlsTransport::GetRemoteSSLCertChain() const {
  if (!dtls_) return nullptr;
  return dtls_->GetPeerCertChain();
}

bool DtlsTransport::ExportKeyingMaterial(const std::string& label, const uint8_t* context,
                                         size_t context_len, bool use_context, uint8_t* result,
                                         size_t result_len) {
  return dtls_ ? dtls_->ExportKeyingMaterial(label, context, context_len, use_context, result,
                                             result_len)
               : false;
}

// An empty digest_alg means the peer does not do DTLS: that turns DTLS off and succeeds, even if a
// certificate was set. Otherwise a certificate must already be set.
bool DtlsTransport::SetRemoteFingerprint(const std::string& digest_alg, const uint8_t* digest,
                                         size_t digest_len) {
  rtc::Buffer remote_fingerprint_value(digest, digest_len);
  // The same non-empty fingerprint set again is a no-op, so an ongoing or finished handshake is
  // not restarted.
  if (dtls_active_ && remote_fingerprint_value_ == remote_fingerprint_value &&
      !digest_alg.empty()) {
    RTC_LOG(LS_SENSITIVE) << ToString() << ": Ignoring identical remote DTLS fingerprint";
    return true;
  }
  if (digest_alg.empty()) {
    RTC_LOG(LS_INFO) << ToString() << ": Other side didn't support DTLS.";
    dtls_active_ = false;
    return true;
  }
  if (!dtls_active_) {
    RTC_LOG(LS_ERROR) << ToString() << ": Can't set DTLS remote settings in this state.";
    return false;
  }
  // Any earlier fingerprint means this call replaces it, and replacing one requires a fresh
  // handshake.
  const bool fingerprint_changing = remote_fingerprint_value_.size() > 0u;
  remote_fingerprint_value_ = std::move(remote_fingerprint_value);
  remote_fingerprint_algorithm_ = digest_alg;

  // First fingerprint, but an adapter already exists: an early ClientHello set it up as server
  // without a digest, so the digest is added to that adapter in place.
  if (dtls_ && !fingerprint_changing) {
    // The adapter was made early for a cached ClientHello.
    rtc::SSLPeerCertificateDigestError err = rtc::SSLPeerCertificateDigestError::NONE;
    if (!dtls_->SetPeerCertificateDigest(remote_fingerprint_algorithm_,
                                         remote_fingerprint_value_.data(),
                                         remote_fingerprint_value_.size(), &err)) {
      RTC_LOG(LS_ERROR) << ToString() << ": Couldn't set DTLS certificate digest.";
      set_dtls_state(DTLS_TRANSPORT_FAILED);
      // On failure the state is set to FAILED, and the return value tells whether the error was
      // VERIFICATION_FAILED; any other digest error returns false.
      return err == rtc::SSLPeerCertificateDigestError::VERIFICATION_FAILED;
    }
    return true;
  }
  // The old adapter goes away together with the channel it owns, so downward_ is cleared first.
  // State and writability are reset before the new adapter is built.
  if (dtls_ && fingerprint_changing) {
    dtls_.reset();
    downward_ = nullptr;
    set_dtls_state(DTLS_TRANSPORT_NEW);
    set_writable(false);
  }
  if (!SetupDtls()) {
    set_dtls_state(DTLS_TRANSPORT_FAILED);
    return false;
  }
  return true;
}

// The caller must have set local_certificate_; both paths that reach here check for it, through
// dtls_active_ or directly.
bool DtlsTransport::SetupDtls() {
  auto downward = std::make_unique<StreamInterfaceChannel>(ice_transport_);
  StreamInterfaceChannel* downward_ptr = downward.get();
  // The adapter takes ownership of the channel; the raw pointer is kept so HandleDtlsPacket can
  // feed it packets.
  dtls_ = rtc::SSLStreamAdapter::Create(std::move(downward));
  if (!dtls_) {
    RTC_LOG(LS_ERROR) << ToString() << ": Failed to create DTLS adapter.";
    return false;
  }
  downward_ = downward_ptr;
  // The adapter is fully configured before MaybeStartDtls can call StartSSL.
  dtls_->SetIdentity(local_certificate_->identity()->GetReference());
  dtls_->SetMode(rtc::SSL_MODE_DTLS);
  dtls_->SetMaxProtocolVersion(ssl_max_version_);
  // With no role set, this side is the client.
  dtls_->SetRole(dtls_role_.value_or(rtc::SSL_CLIENT));
  dtls_->SignalEvent.connect(this, &DtlsTransport::OnDtlsEvent);
  dtls_->SignalHandshakeError.connect(this, &DtlsTransport::OnDtlsHandshakeError);
  // Handshake and alert records count as DTLS traffic.
  dtls_->SetOption(rtc::kPacketTypeDtls);
  // The digest is applied only when known; on the early-ClientHello path it is empty here and is
  // added later by SetRemoteFingerprint.
  if (remote_fingerprint_value_.size() > 0 &&
      !dtls_->SetPeerCertificateDigest(remote_fingerprint_algorithm_,
                                       remote_fingerprint_value_.data(),
                                       remote_fingerprint_value_.size())) {
    RTC_LOG(LS_ERROR) << ToString() << ": Couldn't set DTLS certificate digest.";
    return false;
  }
  // With no SRTP suites offered, DTLS still runs and carries only application data.
  if (!srtp_ciphers_.empty()) {
    if (!dtls_->SetDtlsSrtpCryptoSuites(srtp_ciphers_)) {
      RTC_LOG(LS_ERROR) << ToString() << ": Couldn't set DTLS-SRTP ciphers.";
      return false;
    }
  } else {
    RTC_LOG(LS_INFO) << ToString() << ": Not using DTLS-SRTP.";
  }
  RTC_LOG(LS_INFO) << ToString() << ": DTLS setup complete.";
  // This starts the handshake at once if ICE is already writable; otherwise OnWritableState starts
  // it later.
  MaybeStartDtls();
  return true;
}

void DtlsTransport::MaybeStartDtls() {
  // Without writable ICE the handshake is put off; OnWritableState calls this again while the
  // state is NEW.
  if (!dtls_ || !ice_transport_->writable()) return;
  absl::optional<int> rtt = ice_transport_->GetRttEstimate();
  if (rtt) {
    const int timeout = HandshakeTimeoutForRtt(*rtt);
    dtls_->SetInitialRetransmissionTimeout(timeout);
    RTC_LOG(LS_INFO) << ToString() << ": configuring DTLS handshake timeout " << timeout
                     << " based on ICE RTT " << *rtt;
  } else {
    RTC_LOG(LS_INFO) << ToString()
                     << ": no RTT estimate - using default DTLS handshake timeout";
  }
  // StartSSL returns nonzero on failure, which ends in the FAILED state.
  if (dtls_->StartSSL()) {
    RTC_LOG(LS_ERROR) << ToString() << ": Couldn't start DTLS handshake";
    set_dtls_state(DTLS_TRANSPORT_FAILED);
    return;
  }
  RTC_LOG(LS_INFO) << ToString() << ": DtlsTransport: Started DTLS handshake";
  set_dtls_state(DTLS_TRANSPORT_CONNECTING);
  // The cached ClientHello replays only when this side is the server, and the cache is cleared
  // either way, so it is handled at most once.
  if (cached_client_hello_.size() > 0) {
    if (dtls_role_ && *dtls_role_ == rtc::SSL_SERVER) {
      RTC_LOG(LS_INFO) << ToString() << ": Handling cached DTLS ClientHello packet.";
      rtc::Buffer hello = std::move(cached_client_hello_);
      if (!HandleDtlsPacket(reinterpret_cast<const char*>(hello.data()), hello.size())) {
        RTC_LOG(LS_ERROR) << ToString() << ": Failed to handle DTLS packet.";
      }
    } else {
      RTC_LOG(LS_WARNING) << ToString()
                          << ": Discarding cached DTLS ClientHello packet because we don't "
                             "have the server role.";
    }
    cached_client_hello_.Clear();
  }
}

// Returns the number of bytes accepted, or -1.
int DtlsTransport::SendPacket(const char* data, size_t size, const rtc::PacketOptions& options,
                              int flags) {
  // With DTLS off, data goes to ICE unchanged and flags are not passed on.
  if (!dtls_active_) return ice_transport_->SendPacket(data, size, options, 0);
  // Nothing is sent, not even bypass packets, until the handshake completes.
  if (dtls_state_ != DTLS_TRANSPORT_CONNECTED) return -1;
  // Bypass packets skip encryption here, and only RTP-shaped ones are allowed, so stray data
  // cannot go out unencrypted.
  if (flags & rtc::PF_SRTP_BYPASS) {
    if (!IsRtpPacket(data, size)) return -1;
    return ice_transport_->SendPacket(data, size, options, 0);
  }
  // Stamps this write with the caller's packet type, then restores the previous type so records
  // the adapter writes on its own keep the DTLS type set in SetupDtls.
  const int previous = dtls_->SetOption(options.packet_type);
  size_t written = 0;
  int error = 0;
  const rtc::StreamResult result = dtls_->Write(data, size, &written, &error);
  dtls_->SetOption(previous);
  // Success reports the caller's size, not the number of bytes on the wire.
  return result == rtc::SR_SUCCESS ? static_cast<int>(size) : -1;
}

int DtlsTransport::SetOption(rtc::Socket::Option option, int value) {
  return ice_transport_->SetOption(option, value);
}

bool DtlsTransport::GetOption(rtc::Socket::Option option, int* value) {
  return ice_transport_->GetOption(option, value);
}

int DtlsTransport::GetError() {
  return ice_transport_->GetError();
}

absl::optional<rtc::NetworkRoute> DtlsTransport::network_route() const {
  return ice_transport_->network_route();
}

// For example, with records of length 10 and 20 (56 bytes in all), 23 and then 33 bytes are
// consumed. If the second record claimed 30 bytes, 43 would exceed the 33 remaining and the whole
// packet would be refused.
bool DtlsTransport::HandleDtlsPacket(const char* data, size_t size) {
  // Only whole records: each needs its 13-byte header and the length it
  // claims; anything short or overhanging is refused whole.
  const uint8_t* p = reinterpret_cast<const uint8_t*>(data);
  size_t remaining = size;
  while (remaining > 0) {
    if (remaining < kDtlsRecordHeaderLen) return false;
    const size_t record_len = (p[11] << 8) | p[12];
    if (record_len + kDtlsRecordHeaderLen > remaining) return false;
    p += record_len + kDtlsRecordHeaderLen;
    remaining -= record_len + kDtlsRecordHeaderLen;
  }
  // The packet is checked record by record but passed on whole; this fails if no channel exists or
  // the one-packet queue is still full.
  return downward_ != nullptr && downward_->OnPacketReceived(data, size);
}

// During the handshake, ICE writability changes do not affect this transport's writability; that
// changes only on handshake completion or close.
void DtlsTransport::OnWritableState(rtc::PacketTransportInternal* /*transport*/) {
  RTC_LOG(LS_SENSITIVE) << ToString() << ": ice_transport writable state changed to "
                        << ice_transport_->writable();
  if (!dtls_active_) {
    set_writable(ice_transport_->writable());
    return;
  }
  switch (dtls_state_) {
    case DTLS_TRANSPORT_NEW:
      MaybeStartDtls();
      break;
    case DTLS_TRANSPORT_CONNECTED:
      set_writable(ice_transport_->writable());
      break;
    default:
      break;
  }
}

// While DTLS is negotiating, receiving stays unchanged so callers do not see receiving before DTLS
// is connected.
void DtlsTransport::OnReceivingState(rtc::PacketTransportInternal* /*transport*/) {
  RTC_LOG(LS_SENSITIVE) << ToString() << ": ice_transport receiving state changed to "
                        << ice_transport_->receiving();
  if (!dtls_active_ || dtls_state_ == DTLS_TRANSPORT_CONNECTED) {
    set_receiving(ice_transport_->receiving());
  }
}

// With DTLS off, packets go up unchanged with flags 0.
void DtlsTransport::OnReadPacket(rtc::PacketTransportInternal* /*transport*/, const char* data,
                                 size_t size, const int64_t& packet_time_us, int /*flags*/) {
  if (!dtls_active_) {
    SignalReadPacket(this, data, size, packet_time_us, 0);
    return;
  }
  switch (dtls_state_) {
    case DTLS_TRANSPORT_NEW:
      if (dtls_) {
        RTC_LOG(LS_INFO) << ToString() << ": Packet received before DTLS started.";
      } else {
        RTC_LOG(LS_WARNING) << ToString()
                            << ": Packet received before we know if we are doing DTLS or not.";
      }
      // Only a ClientHello is kept, overwriting any earlier one; all other early packets are
      // dropped.
      if (IsDtlsClientHelloPacket(data, size)) {
        rtc::NetworkRateStats::GetInstance()->OnPacketReceived(rtc::kPacketTypeDtls,
                                                              static_cast<int64_t>(size));
        RTC_LOG(LS_INFO) << ToString()
                         << ": Caching DTLS ClientHello packet until DTLS is started.";
        cached_client_hello_.SetData(data, size);
        // No fingerprint yet but a certificate is present: this side becomes the server and builds
        // the adapter now, so the cached hello can be answered as soon as ICE is writable.
        if (!dtls_ && local_certificate_) {
          dtls_role_ = rtc::SSL_SERVER;
          SetupDtls();
        }
      } else {
        RTC_LOG(LS_INFO) << ToString() << ": Not a DTLS ClientHello packet; dropping.";
      }
      break;
    case DTLS_TRANSPORT_CONNECTING:
    case DTLS_TRANSPORT_CONNECTED:
      // While connecting or connected, anything in the DTLS first-byte range goes to the adapter.
      if (IsDtlsPacket(data, size)) {
        rtc::NetworkRateStats::GetInstance()->OnPacketReceived(rtc::kPacketTypeSctp,
                                                              static_cast<int64_t>(size));
        if (!HandleDtlsPacket(data, size)) {
          RTC_LOG(LS_ERROR) << ToString() << ": Failed to handle DTLS packet.";
        }
      } else if (dtls_state_ != DTLS_TRANSPORT_CONNECTED) {
        RTC_LOG(LS_ERROR) << ToString() << ": Received non-DTLS packet before DTLS complete.";
      } else if (IsRtpPacket(data, size)) {
        SignalReadPacket(this, data, size, packet_time_us, rtc::PF_SRTP_BYPASS);
      } else {
        RTC_LOG(LS_ERROR) << ToString() << ": Received unexpected non-DTLS packet.";
      }
      break;
    // In the CLOSED and FAILED states, incoming packets are dropped without logging.
    default:
      break;
  }
}

void DtlsTransport::OnSentPacket(rtc::PacketTransportInternal* /*transport*/,
                                 const rtc::SentPacket& sent_packet) {
  SignalSentPacket(this, sent_packet);
}

// Ready-to-send from ICE is forwarded only while this transport is writable, which with DTLS means
// after the handshake.
void DtlsTransport::OnReadyToSend(rtc::PacketTransportInternal* /*transport*/) {
  if (writable()) SignalReadyToSend(this);
}

void DtlsTransport::OnNetworkRouteChanged(absl::optional<rtc::NetworkRoute> network_route) {
  SignalNetworkRouteChanged(network_route);
}

// sig is a bit mask, so one event can carry open, read and close together; they are handled in
// that order.
void DtlsTransport::OnDtlsEvent(rtc::StreamInterface* /*stream*/, int sig, int err) {
  if (sig & rtc::SE_OPEN) {
    RTC_LOG(LS_INFO) << ToString() << ": DTLS handshake complete.";
    // The state is checked again, so a handshake-complete signal counts only while the adapter is
    // actually open.
    if (dtls_->GetState() == rtc::SS_OPEN) {
      set_dtls_state(DTLS_TRANSPORT_CONNECTED);
      set_writable(true);
    }
  }
  if (sig & rtc::SE_READ) {
    char buf[kMaxDtlsPacketLen];
    size_t read = 0;
    int read_error = 0;
    rtc::StreamResult ret;
    // Reads until the adapter stops returning data, because one SE_READ may leave several
    // decrypted records to collect. SR_BLOCK ends the loop without a state change.
    do {
      ret = dtls_->Read(buf, sizeof(buf), &read, &read_error);
      if (ret == rtc::SR_SUCCESS) {
        // Decrypted data gets the read time as its timestamp, not the ICE arrival time.
        SignalReadPacket(this, buf, read, rtc::MonotonicMicros(), 0);
      } else if (ret == rtc::SR_EOS) {
        RTC_LOG(LS_INFO) << ToString() << ": DTLS transport closed by remote";
        set_writable(false);
        set_dtls_state(DTLS_TRANSPORT_CLOSED);
      } else if (ret == rtc::SR_ERROR) {
        RTC_LOG(LS_INFO) << ToString()
                         << ": Closed by remote with DTLS transport error, code=" << read_error;
        set_writable(false);
        set_dtls_state(DTLS_TRANSPORT_FAILED);
      }
    } while (ret == rtc::SR_SUCCESS);
  }
  // A close with error code 0 is a clean CLOSED; any other code is FAILED.
  if (sig & rtc::SE_CLOSE) {
    set_writable(false);
    if (!err) {
      RTC_LOG(LS_INFO) << ToString() << ": DTLS transport closed";
      set_dtls_state(DTLS_TRANSPORT_CLOSED);
    } else {
      RTC_LOG(LS_INFO) << ToString() << ": DTLS transport error, code=" << err;
      set_dtls_state(DTLS_TRANSPORT_FAILED);
    }
  }
}

void DtlsTransport::OnDtlsHandshakeError(rtc::HandshakeError error) {
  SignalDtlsHandshakeError(static_cast<int>(error));
}

void DtlsTransport::set_receiving(bool receiving) {
  if (receiving_ == receiving) return;
  receiving_ = receiving;
  SignalReceivingState(this);
}

// Nothing is logged or signalled when the value is unchanged, so repeated ICE events do not cause
// duplicate notifications.
void DtlsTransport::set_writable(bool writable) {
  if (writable_ == writable) return;
  if (event_log_) event_log_->Log(std::make_unique<vrtc::RtcEventDtlsWritableState>(writable));
  RTC_LOG(LS_SENSITIVE) << ToString() << ": set_writable to: " << writable;
  writable_ = writable;
  // When the transport becomes writable, ready-to-send fires before the writable-state signal.
  if (writable_) SignalReadyToSend(this);
  SignalWritableState(this);
}

// Repeated states are ignored, so SignalDtlsState fires once per real transition, after
// dtls_state_ holds the new value.
void DtlsTransport::set_dtls_state(DtlsTransportState state) {
  if (dtls_state_ == state) return;
  if (event_log_) {
    event_log_->Log(std::make_unique<vrtc::RtcEventDtlsTransportState>(
        ConvertDtlsTransportStateForEventLog(state)));
  }
  RTC_LOG(LS_INFO) << ToString() << ": set_dtls_state from:" << dtls_state_ << " to " << state;
  dtls_state_ = state;
  SignalDtlsState(this, state);
}

}  // namespace rtcmedia
