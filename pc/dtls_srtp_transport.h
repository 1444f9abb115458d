// vrtc::DtlsSrtpTransport: the SRTP transport of a section negotiated with
// DTLS-SRTP. It watches the DTLS transports under it and, once the handshake
// is done and they are writable, exports the SRTP master keys (RFC 5764) and
// keys its SRTP sessions; any DTLS state other than connected drops them.
//
//   vrtc::DtlsSrtpTransport srtp(/*rtcp_mux_enabled=*/true);
//   srtp.SetSendExtensionIds({});   // encrypted header extension ids, if any
//   srtp.SetRecvExtensionIds({});
//   srtp.BindDtlsTransports(rtp_dtls, /*rtcp_dtls=*/nullptr);
//   srtp.SignalKeyInstallFailed.connect(this, &Owner::OnKeyFailure);
//
// Network thread only.
#ifndef PC_DTLS_SRTP_TRANSPORT_H_
#define PC_DTLS_SRTP_TRANSPORT_H_

#include <vector>

#include "absl/types/optional.h"
#include "p2p/base/dtls_transport_internal.h"
#include "pc/srtp_transport.h"
#include "rtc_base/buffer.h"

namespace vrtc {

class DtlsSrtpTransport : public SrtpTransport {
 public:
  explicit DtlsSrtpTransport(bool rtcp_mux_enabled);
  ~DtlsSrtpTransport() override;

  // (this, rtcp): installing keys from DTLS failed.
  sigslot::signal<DtlsSrtpTransport*, bool> SignalKeyInstallFailed;
  sigslot::signal<> SignalDtlsStateChanged;

  void BindDtlsTransports(rtcmedia::DtlsTransportInternal* rtp_dtls_transport,
                          rtcmedia::DtlsTransportInternal* rtcp_dtls_transport);
  // Ids of header extensions to encrypt when sending (from the remote
  // description) and to decrypt when receiving (from the local one).
  void SetSendExtensionIds(const std::vector<int>& send_extension_ids);
  void SetRecvExtensionIds(const std::vector<int>& recv_extension_ids);

  void EnableRtcpMux(bool enable) override;
  void HandleWritableState(rtc::PacketTransportInternal* packet_transport) override;
  // Keys come from DTLS only: always UNSUPPORTED_OPERATION.
  RTCError InstallSendKey(const rtcmedia::CryptoAttribute& params) override;
  RTCError InstallReceiveKey(const rtcmedia::CryptoAttribute& params) override;

  // When set, binding the same RTP DTLS transport again resets the keys.
  bool active_reset_srtp_params = false;

  bool DtlsActive() const;
  bool DtlsConnected() const;
  bool DtlsWritable() const;
  bool DtlsHandshakeDone() const { return DtlsActive() && DtlsConnected(); }

 private:
  bool rtcp_counts() const;
  void AttachDtlsTransport(rtcmedia::DtlsTransportInternal* transport,
                           rtcmedia::DtlsTransportInternal** member);
  void HandleDtlsState(rtcmedia::DtlsTransportInternal* transport,
                       rtcmedia::DtlsTransportState state);
  void TrySetupDtlsSrtp();
  void InstallRtpKeysFromDtls();
  void InstallRtcpKeysFromDtls();
  bool ExportSrtpKeys(rtcmedia::DtlsTransportInternal* transport, int* selected_crypto_suite,
                      rtc::ZeroOnFreeBuffer<uint8_t>* send_key,
                      rtc::ZeroOnFreeBuffer<uint8_t>* recv_key);

  rtcmedia::DtlsTransportInternal* rtp_dtls_transport_ = nullptr;
  rtcmedia::DtlsTransportInternal* rtcp_dtls_transport_ = nullptr;
  absl::optional<std::vector<int>> send_extension_ids_;
  absl::optional<std::vector<int>> recv_extension_ids_;
};

}  // namespace vrtc

#endif  // PC_DTLS_SRTP_TRANSPORT_H_
