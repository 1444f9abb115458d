/*
 * Derives SRTP keys from DTLS for one RTP/RTCP transport pair. BindDtlsTransports stores the RTP
 * and optional RTCP DTLS transports and subscribes to their state signals. A connected state, a
 * writability change or enabling RTCP mux each call TrySetupDtlsSrtp. When SRTP is not yet active
 * and every counted transport is writable, it exports keying material, splits it by DTLS role and
 * applies the keys. Any other DTLS state resets the SRTP sessions, and changed header-extension
 * ids rekey RTP once the handshake is done.
 */
#include "pc/dtls_srtp_transport.h"

#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/ssl_stream_adapter.h"

namespace vrtc {
namespace {

// Exporter label passed to ExportKeyingMaterial; RFC 5764 defines it for deriving SRTP keys.
constexpr char kDtlsSrtpExporterLabel[] = "EXTRACTOR-dtls_srtp";

}  // namespace

DtlsSrtpTransport::DtlsSrtpTransport(bool rtcp_mux_enabled) : SrtpTransport(rtcp_mux_enabled) {}

DtlsSrtpTransport::~DtlsSrtpTransport() = default;

void DtlsSrtpTransport::BindDtlsTransports(rtcmedia::DtlsTransportInternal* rtp_dtls_transport,
                                           rtcmedia::DtlsTransportInternal* rtcp_dtls_transport) {
  // Old keys belong to the previous DTLS transport, so a new RTP transport drops them;
  // active_reset_srtp_params forces this even when the same transport is bound again.
  // TrySetupDtlsSrtp at the end reinstalls keys if the new pair is already writable.
  if (IsSrtpActive() &&
      (rtp_dtls_transport != rtp_dtls_transport_ || active_reset_srtp_params)) {
    ResetSrtpSessions();
  }
  const std::string name =
      rtp_dtls_transport ? rtp_dtls_transport->transport_name() : std::string("null");
  // Binding a different non-null RTCP transport while SRTP is active aborts. Passing null or the
  // same transport is allowed.
  if (rtcp_dtls_transport && rtcp_dtls_transport != rtcp_dtls_transport_) {
    RTC_CHECK(!(IsSrtpActive()))
        << "Setting RTCP for DTLS/SRTP after the DTLS is active should never happen.";
  }
  RTC_LOG(LS_SENSITIVE) << "Setting RTCP Transport on " << name << " transport "
                        << static_cast<const void*>(rtcp_dtls_transport);
  // Both transports are attached before TrySetupDtlsSrtp, so rtcp_counts and DtlsWritable see the
  // new pair.
  AttachDtlsTransport(rtcp_dtls_transport, &rtcp_dtls_transport_);
  AttachRtcpPacketTransport(rtcp_dtls_transport);
  RTC_LOG(LS_SENSITIVE) << "Setting RTP Transport on " << name << " transport "
                        << static_cast<const void*>(rtp_dtls_transport);
  AttachDtlsTransport(rtp_dtls_transport, &rtp_dtls_transport_);
  AttachRtpPacketTransport(rtp_dtls_transport);
  TrySetupDtlsSrtp();
}

void DtlsSrtpTransport::AttachDtlsTransport(rtcmedia::DtlsTransportInternal* transport,
                                            rtcmedia::DtlsTransportInternal** member) {
  // Rebinding the same transport keeps its connection. On a switch, the old transport is
  // disconnected first, so its state changes stop reaching HandleDtlsState; null only detaches.
  if (*member == transport) return;
  if (*member != nullptr) (*member)->SignalDtlsState.disconnect(this);
  *member = transport;
  if (transport != nullptr)
    transport->SignalDtlsState.connect(this, &DtlsSrtpTransport::HandleDtlsState);
}

void DtlsSrtpTransport::SetSendExtensionIds(const std::vector<int>& send_extension_ids) {
  // The stored value is an optional, so the first call with an empty list still differs from
  // "unset" and is stored.
  if (send_extension_ids_ == send_extension_ids) return;
  send_extension_ids_ = send_extension_ids;
  // Before the handshake the ids are only stored, and TrySetupDtlsSrtp uses them later.
  // Afterwards, RTP keys are installed again directly, skipping TrySetupDtlsSrtp's IsSrtpActive
  // check.
  if (DtlsHandshakeDone()) InstallRtpKeysFromDtls();
}

void DtlsSrtpTransport::SetRecvExtensionIds(const std::vector<int>& recv_extension_ids) {
  if (recv_extension_ids_ == recv_extension_ids) return;
  recv_extension_ids_ = recv_extension_ids;
  if (DtlsHandshakeDone()) InstallRtpKeysFromDtls();
}

void DtlsSrtpTransport::EnableRtcpMux(bool enable) {
  SrtpTransport::EnableRtcpMux(enable);
  // With mux on, rtcp_counts becomes false, so a non-writable RTCP transport no longer blocks
  // setup. Disabling mux does not retry.
  if (enable) TrySetupDtlsSrtp();
}

void DtlsSrtpTransport::HandleWritableState(rtc::PacketTransportInternal* packet_transport) {
  // Keys are attempted before the base class handles the writability change.
  TrySetupDtlsSrtp();
  SrtpTransport::HandleWritableState(packet_transport);
}

RTCError DtlsSrtpTransport::InstallSendKey(const rtcmedia::CryptoAttribute& /*params*/) {
  return RTCError(RTCErrorType::UNSUPPORTED_OPERATION,
                  "Set SRTP keys for DTLS-SRTP is not supported.");
}

RTCError DtlsSrtpTransport::InstallReceiveKey(const rtcmedia::CryptoAttribute& /*params*/) {
  return RTCError(RTCErrorType::UNSUPPORTED_OPERATION,
                  "Set SRTP keys for DTLS-SRTP is not supported.");
}

// The RTCP DTLS transport is required only when mux is off and one is bound; otherwise RTCP
// travels over the RTP transport.
bool DtlsSrtpTransport::rtcp_counts() const {
  return !IsRtcpMuxEnabled() && rtcp_dtls_transport_ != nullptr;
}

bool DtlsSrtpTransport::DtlsActive() const {
  return rtp_dtls_transport_ != nullptr && rtp_dtls_transport_->IsDtlsActive() &&
         (!rtcp_counts() || rtcp_dtls_transport_->IsDtlsActive());
}

bool DtlsSrtpTransport::DtlsConnected() const {
  return rtp_dtls_transport_ != nullptr &&
         rtp_dtls_transport_->dtls_state() == rtcmedia::DTLS_TRANSPORT_CONNECTED &&
         (!rtcp_counts() ||
          rtcp_dtls_transport_->dtls_state() == rtcmedia::DTLS_TRANSPORT_CONNECTED);
}

bool DtlsSrtpTransport::DtlsWritable() const {
  return rtp_dtls_transport_ != nullptr && rtp_dtls_transport_->writable() &&
         (!rtcp_counts() || rtcp_dtls_transport_->writable());
}

void DtlsSrtpTransport::HandleDtlsState(rtcmedia::DtlsTransportInternal* /*transport*/,
                                        rtcmedia::DtlsTransportState state) {
  // Listeners are signalled before the keys are installed or reset.
  SignalDtlsStateChanged();
  if (state == rtcmedia::DTLS_TRANSPORT_CONNECTED) {
    TrySetupDtlsSrtp();
  } else {
    // Every state other than connected drops the sessions. A later connected state installs new
    // keys.
    ResetSrtpSessions();
  }
}

void DtlsSrtpTransport::TrySetupDtlsSrtp() {
  // Keys are installed at most once while SRTP is active. The gate is writability, not the
  // connected state.
  if (IsSrtpActive() || !DtlsWritable()) return;
  InstallRtpKeysFromDtls();
  if (rtcp_counts()) InstallRtcpKeysFromDtls();
}

void DtlsSrtpTransport::InstallRtpKeysFromDtls() {
  // Unset ids become an empty list.
  const std::vector<int> send_ids = send_extension_ids_.value_or(std::vector<int>());
  const std::vector<int> recv_ids = recv_extension_ids_.value_or(std::vector<int>());
  int suite = 0;
  rtc::ZeroOnFreeBuffer<uint8_t> send_key;
  rtc::ZeroOnFreeBuffer<uint8_t> recv_key;
  // The same suite is used in both directions. An export or apply failure is reported with
  // rtcp=false and is not retried here.
  if (!ExportSrtpKeys(rtp_dtls_transport_, &suite, &send_key, &recv_key) ||
      !ApplyRtpKeys(suite, send_key.data(), static_cast<int>(send_key.size()), send_ids, suite,
                    recv_key.data(), static_cast<int>(recv_key.size()), recv_ids)) {
    SignalKeyInstallFailed(this, false);
    RTC_LOG(LS_WARNING) << "DTLS-SRTP key installation for RTP failed";
  }
}

void DtlsSrtpTransport::InstallRtcpKeysFromDtls() {
  if (IsSrtpActive()) return;
  const std::vector<int> send_ids = send_extension_ids_.value_or(std::vector<int>());
  const std::vector<int> recv_ids = recv_extension_ids_.value_or(std::vector<int>());
  int suite = 0;
  rtc::ZeroOnFreeBuffer<uint8_t> send_key;
  rtc::ZeroOnFreeBuffer<uint8_t> recv_key;
  if (!ExportSrtpKeys(rtcp_dtls_transport_, &suite, &send_key, &recv_key) ||
      !ApplyRtcpKeys(suite, send_key.data(), static_cast<int>(send_key.size()), send_ids, suite,
                     recv_key.data(), static_cast<int>(recv_key.size()), recv_ids)) {
    // true marks the RTCP failure.
    SignalKeyInstallFailed(this, true);
    RTC_LOG(LS_WARNING) << "DTLS-SRTP key installation for RTCP failed";
  }
}

bool DtlsSrtpTransport::ExportSrtpKeys(rtcmedia::DtlsTransportInternal* transport,
                                       int* selected_crypto_suite,
                                       rtc::ZeroOnFreeBuffer<uint8_t>* send_key,
                                       rtc::ZeroOnFreeBuffer<uint8_t>* recv_key) {
  // A null transport or inactive DTLS fails silently, without a log.
  if (transport == nullptr || !transport->IsDtlsActive()) return false;
  if (!transport->GetSrtpCryptoSuite(selected_crypto_suite)) {
    RTC_LOG(LS_ERROR) << "No DTLS-SRTP selected crypto suite";
    return false;
  }
  RTC_LOG(LS_INFO) << "Extracting keys from transport: " << transport->transport_name();
  int key_len = 0;
  int salt_len = 0;
  if (!rtc::GetSrtpKeyAndSaltLengths(*selected_crypto_suite, &key_len, &salt_len)) {
    RTC_LOG(LS_ERROR) << "Unknown DTLS-SRTP crypto suite" << *selected_crypto_suite;
    return false;
  }
  // Holds two keys and two salts. For example, key_len 16 and salt_len 14 give 60 bytes.
  rtc::ZeroOnFreeBuffer<uint8_t> material(2 * (key_len + salt_len));
  if (!transport->ExportKeyingMaterial(kDtlsSrtpExporterLabel, nullptr, 0, false,
                                       material.data(), material.size())) {
    RTC_LOG(LS_WARNING) << "DTLS-SRTP key export failed";
    return false;
  }
  // RFC 5764 4.2: client key, server key, client salt, server salt.
  rtc::ZeroOnFreeBuffer<uint8_t> client_key(key_len + salt_len);
  rtc::ZeroOnFreeBuffer<uint8_t> server_key(key_len + salt_len);
  size_t offset = 0;
  // Each output buffer holds its key followed by its salt. With 16/14: client key from bytes 0-15,
  // server key 16-31, client salt 32-45, server salt 46-59.
  memcpy(client_key.data(), material.data() + offset, key_len);
  offset += key_len;
  memcpy(server_key.data(), material.data() + offset, key_len);
  offset += key_len;
  memcpy(client_key.data() + key_len, material.data() + offset, salt_len);
  offset += salt_len;
  memcpy(server_key.data() + key_len, material.data() + offset, salt_len);

  rtc::SSLRole role;
  if (!transport->GetDtlsRole(&role)) {
    RTC_LOG(LS_WARNING) << "Failed to get the DTLS role.";
    return false;
  }
  // The server sends with the server key and receives with the client key; any other role gets the
  // reverse.
  if (role == rtc::SSL_SERVER) {
    *send_key = std::move(server_key);
    *recv_key = std::move(client_key);
  } else {
    *send_key = std::move(client_key);
    *recv_key = std::move(server_key);
  }
  // On an earlier false, send_key and recv_key are untouched, but selected_crypto_suite may
  // already be written.
  return true;
}

}  // namespace vrtc
