// rtcmedia::NoOpDtlsTransport: the DTLS transport of a section that runs
// without DTLS (the crypto transport keys SRTP itself). It always reports a
// connected DTLS session, sends nothing, and passes the ICE transport's
// writable, ready-to-send, receiving and route changes up, the first two
// only while the ICE transport is writable.
//
//   rtcmedia::NoOpDtlsTransport dtls(ice_transport, vrtc::CryptoOptions());
//   dtls.SignalWritableState.connect(this, &CryptoTransport::OnWritable);
#ifndef P2P_BASE_NO_OP_DTLS_TRANSPORT_H_
#define P2P_BASE_NO_OP_DTLS_TRANSPORT_H_

#include "p2p/base/dtls_transport_internal.h"

namespace rtcmedia {

class NoOpDtlsTransport : public DtlsTransportInternal {
 public:
  // `ice_transport` is not owned and must outlive this transport. The
  // options are ignored: the transport keeps the defaults with GCM off.
  NoOpDtlsTransport(IceTransportInternal* ice_transport,
                    const vrtc::CryptoOptions& crypto_options);
  ~NoOpDtlsTransport() override;

  const std::string& transport_name() const override;
  bool writable() const override;
  bool receiving() const override;
  int SendPacket(const char* data, size_t len, const rtc::PacketOptions& options,
                 int flags) override;
  int SetOption(rtc::Socket::Option option, int value) override;
  bool GetOption(rtc::Socket::Option option, int* value) override;
  int GetError() override;
  absl::optional<rtc::NetworkRoute> network_route() const override;

  const vrtc::CryptoOptions& crypto_options() const override;
  DtlsTransportState dtls_state() const override;
  int component() const override;
  bool IsDtlsActive() const override;
  bool GetDtlsRole(rtc::SSLRole* role) const override;
  bool SetDtlsRole(rtc::SSLRole role) override;
  bool GetSrtpCryptoSuite(int* cipher) override;
  bool GetSslCipherSuite(int* cipher) override;
  rtc::scoped_refptr<rtc::RTCCertificate> GetLocalCertificate() const override;
  bool SetLocalCertificate(const rtc::scoped_refptr<rtc::RTCCertificate>& certificate) override;
  std::unique_ptr<rtc::SSLCertChain> GetRemoteSSLCertChain() const override;
  bool ExportKeyingMaterial(const std::string& label,
                            const uint8_t* context,
                            size_t context_len,
                            bool use_context,
                            uint8_t* result,
                            size_t result_len) override;
  bool SetRemoteFingerprint(const std::string& digest_alg,
                            const uint8_t* digest,
                            size_t digest_len) override;
  bool SetSslMaxProtocolVersion(rtc::SSLProtocolVersion version) override;
  IceTransportInternal* ice_transport() override;

 private:
  void OnWritableState(rtc::PacketTransportInternal* transport);
  void OnReadyToSend(rtc::PacketTransportInternal* transport);
  void OnReceivingState(rtc::PacketTransportInternal* transport);
  void OnNetworkRouteChanged(absl::optional<rtc::NetworkRoute> network_route);

  vrtc::CryptoOptions crypto_options_;
  IceTransportInternal* ice_transport_;
  bool is_writable_ = false;
};

}  // namespace rtcmedia

#endif  // P2P_BASE_NO_OP_DTLS_TRANSPORT_H_
