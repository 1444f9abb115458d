// rtcmedia::JsepTransport: the transports behind one SDP section, or behind
// one BUNDLE group: ICE, DTLS, one RTP transport of the section's security
// kind (plain, SDES-keyed SRTP with the crypto transport beside it, or
// DTLS-SRTP), SCTP, and the optional media and datagram transports. It
// settles the offer/answer rules for them: ICE credentials and restarts,
// rtcp-mux, SDES keys, the DTLS role from the "setup" attributes, the
// fingerprint checks and the remote candidates.
//
//   rtcmedia::JsepTransportParams local;
//   local.rtcp_mux = true;
//   local.transport_description = offer_transport_info.description;
//   vrtc::RTCError error = transport->ApplyLocalParams(local, vrtc::SdpType::kOffer);
//   ...
//   error = transport->ApplyRemoteParams(remote, vrtc::SdpType::kAnswer);
//   vrtc::RtpTransportInternal* rtp = transport->active_rtp_transport();
//
// Built and negotiated on the network thread; the accessors may be read from
// any thread (they take the transport's lock).
#ifndef PC_JSEP_TRANSPORT_H_
#define PC_JSEP_TRANSPORT_H_

#include <memory>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/candidate.h"
#include "api/jsep.h"
#include "api/media_transport_interface.h"
#include "api/rtc_error.h"
#include "api/transport/data_channel_transport_interface.h"
#include "media/sctp/sctp_transport_internal.h"
#include "p2p/base/crypto_transport.h"
#include "p2p/base/dtls_transport_internal.h"
#include "p2p/base/ice_transport_internal.h"
#include "p2p/base/transport_description.h"
#include "pc/composite_data_channel_transport.h"
#include "pc/composite_rtp_transport.h"
#include "pc/datagram_rtp_transport.h"
#include "pc/dtls_srtp_transport.h"
#include "pc/dtls_transport.h"
#include "pc/rtcp_mux_filter.h"
#include "pc/rtp_transport.h"
#include "pc/sctp_data_channel_transport.h"
#include "pc/sctp_transport.h"
#include "pc/srtp_filter.h"
#include "pc/srtp_transport.h"
#include "pc/transport_stats.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/sigslot.h"
#include "rtc_base/synchronization/recursive_lock.h"

namespace rtc {
class Thread;
}  // namespace rtc

namespace rtcmedia {

// One negotiated section as its transport sees it.
struct JsepTransportParams {
  JsepTransportParams();
  JsepTransportParams(const JsepTransportParams&);
  JsepTransportParams& operator=(const JsepTransportParams&);
  ~JsepTransportParams();

  bool rtcp_mux = false;
  std::vector<CryptoAttribute> sdes_cryptos;
  std::vector<int> encrypted_ext_ids;
  int abs_send_time_ext_id = -1;
  TransportDescription transport_description;
  absl::optional<std::string> media_protocol_alt;
  absl::optional<std::string> data_protocol_alt;
};

class JsepTransport : public sigslot::has_slots<>, public vrtc::MediaTransportStateCallback {
 public:
  // Any transport may be absent. The ICE transports, the DTLS transports,
  // the RTP transports, the SCTP transport and the media and datagram
  // transports are owned; `data_channel_transport` is one of the latter two.
  JsepTransport(const std::string& mid,
                const rtc::scoped_refptr<rtc::RTCCertificate>& local_certificate,
                std::unique_ptr<IceTransportInternal> ice_transport,
                std::unique_ptr<IceTransportInternal> rtcp_ice_transport,
                std::unique_ptr<vrtc::RtpTransport> unencrypted_rtp_transport,
                std::unique_ptr<vrtc::SrtpTransport> sdes_transport,
                rtc::scoped_refptr<CryptoTransport> crypto_transport,
                std::unique_ptr<vrtc::DtlsSrtpTransport> dtls_srtp_transport,
                std::unique_ptr<vrtc::DatagramRtpTransport> datagram_rtp_transport,
                std::unique_ptr<DtlsTransportInternal> rtp_dtls_transport,
                std::unique_ptr<DtlsTransportInternal> rtcp_dtls_transport,
                std::unique_ptr<SctpTransportInternal> sctp_transport,
                std::unique_ptr<vrtc::MediaTransportInterface> media_transport,
                std::unique_ptr<vrtc::DatagramTransportInterface> datagram_transport,
                vrtc::DataChannelTransportInterface* data_channel_transport);
  ~JsepTransport() override;
  JsepTransport(const JsepTransport&) = delete;
  JsepTransport& operator=(const JsepTransport&) = delete;

  // rtcp-mux became active and the RTCP transports went away.
  sigslot::signal<> SignalMuxActivated;
  sigslot::signal<> SignalMediaTransportStateUpdated;
  // (this, the data-channel transport that stays, or null).
  sigslot::signal<JsepTransport*, vrtc::DataChannelTransportInterface*>
      SignalDataChannelTransportChosen;

  const std::string& mid() const { return mid_; }

  vrtc::RTCError ApplyLocalParams(const JsepTransportParams& params, vrtc::SdpType type);
  vrtc::RTCError ApplyRemoteParams(const JsepTransportParams& params, vrtc::SdpType type);
  vrtc::RTCError AcceptRemoteCandidates(const Candidates& candidates);
  void MarkForIceRestart();
  // False when a channel's ICE transport has no statistics.
  bool CollectStats(TransportStats* stats);
  void ApplyResetSrtpParams(bool active_reset_srtp_params);
  void SetLocalCertificate(const rtc::scoped_refptr<rtc::RTCCertificate>& certificate);

  // Accessors; any thread.
  vrtc::RtpTransportInternal* active_rtp_transport() const;
  DtlsTransportInternal* rtp_dtls_transport() const;
  DtlsTransportInternal* rtcp_dtls_transport() const;
  rtc::scoped_refptr<vrtc::DtlsTransport> rtp_dtls_transport_api() const;
  vrtc::DataChannelTransportInterface* active_data_channel_transport() const;
  rtc::scoped_refptr<vrtc::SctpTransport> sctp_transport() const;
  rtc::scoped_refptr<CryptoTransport> crypto_transport() const;
  vrtc::SrtpTransport* sdes_transport() const;
  vrtc::DtlsSrtpTransport* dtls_srtp_transport() const;
  vrtc::CompositeRtpTransport* composite_rtp_transport() const;
  vrtc::DatagramRtpTransport* datagram_rtp_transport() const;
  vrtc::MediaTransportInterface* media_transport() const;
  vrtc::DatagramTransportInterface* datagram_transport() const;
  vrtc::MediaTransportState media_transport_state() const;
  absl::optional<rtc::SSLRole> CurrentDtlsRole() const;
  rtc::scoped_refptr<rtc::RTCCertificate> local_certificate() const;
  bool needs_ice_restart() const;
  const JsepTransportParams* local_params() const { return local_params_.get(); }
  const JsepTransportParams* remote_params() const { return remote_params_.get(); }

  // The lock-free forms for the network thread, which is the only writer.
  vrtc::RtpTransportInternal* active_rtp_transport_n() const;

  // vrtc::MediaTransportStateCallback.
  void OnStateChanged(vrtc::MediaTransportState state) override;

 private:
  static bool IceParamsValid(const TransportDescription& description);
  bool NegotiateRtcpMux(bool enable, vrtc::SdpType type, ContentSource source);
  void ActivateRtcpMux();
  bool NegotiateSdes(const std::vector<CryptoAttribute>& cryptos,
                     const std::vector<int>& extension_ids, vrtc::SdpType type,
                     ContentSource source);
  vrtc::RTCError NegotiateDtls(vrtc::SdpType local_type);
  vrtc::RTCError DeriveDtlsRole(vrtc::SdpType local_type, SetupRole local_role,
                                SetupRole remote_role, absl::optional<rtc::SSLRole>* role);
  vrtc::RTCError PushDtlsParams(DtlsTransportInternal* dtls,
                                const absl::optional<rtc::SSLRole>& role,
                                const rtc::SSLFingerprint* remote_fingerprint);
  void SetIceParameters(const TransportDescription& description, bool remote);
  void NegotiateDatagramTransport(vrtc::SdpType type);
  bool AddChannelStats(DtlsTransportInternal* dtls, int component, TransportStats* stats);

  const std::string mid_;
  rtc::Thread* const network_thread_;
  mutable rtc::RecursiveLock lock_;
  bool needs_ice_restart_ = false;
  rtc::scoped_refptr<rtc::RTCCertificate> local_certificate_;
  std::unique_ptr<JsepTransportParams> local_params_;
  std::unique_ptr<JsepTransportParams> remote_params_;

  std::unique_ptr<IceTransportInternal> ice_transport_;
  std::unique_ptr<IceTransportInternal> rtcp_ice_transport_;
  std::unique_ptr<vrtc::RtpTransport> unencrypted_rtp_transport_;
  std::unique_ptr<vrtc::SrtpTransport> sdes_transport_;
  rtc::scoped_refptr<CryptoTransport> crypto_transport_;
  std::unique_ptr<vrtc::DtlsSrtpTransport> dtls_srtp_transport_;
  std::unique_ptr<vrtc::CompositeRtpTransport> composite_rtp_transport_;
  rtc::scoped_refptr<vrtc::DtlsTransport> rtp_dtls_transport_;
  rtc::scoped_refptr<vrtc::DtlsTransport> rtcp_dtls_transport_;
  std::unique_ptr<vrtc::SctpDataChannelTransport> sctp_data_channel_transport_;
  rtc::scoped_refptr<vrtc::SctpTransport> sctp_transport_;

  SrtpFilter sdes_negotiator_;
  RtcpMuxFilter rtcp_mux_negotiator_;
  absl::optional<std::vector<int>> send_extension_ids_;
  absl::optional<std::vector<int>> recv_extension_ids_;

  std::unique_ptr<vrtc::MediaTransportInterface> media_transport_;
  std::unique_ptr<vrtc::DatagramTransportInterface> datagram_transport_;
  std::unique_ptr<vrtc::DatagramRtpTransport> datagram_rtp_transport_;
  vrtc::DataChannelTransportInterface* data_channel_transport_ = nullptr;
  std::unique_ptr<vrtc::CompositeDataChannelTransport> composite_data_channel_transport_;
  vrtc::MediaTransportState media_transport_state_ = vrtc::MediaTransportState::kPending;
};

}  // namespace rtcmedia

#endif  // PC_JSEP_TRANSPORT_H_
