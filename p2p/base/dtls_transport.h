// rtcmedia::DtlsTransport: DTLS over one ICE transport. It negotiates the
// DTLS-SRTP keys for the media transports above it and carries application
// data (SCTP) through DTLS, while SRTP packets pass it untouched both ways.
//
//   rtcmedia::DtlsTransport dtls(ice, vrtc::CryptoOptions(), /*event_log=*/nullptr);
//   dtls.SetLocalCertificate(certificate);
//   dtls.SetDtlsRole(rtc::SSL_CLIENT);
//   dtls.SetRemoteFingerprint("sha-256", digest, 32);   // starts when ICE is writable
//   dtls.SignalDtlsState.connect(this, &Srtp::OnDtlsState);
//   ...
//   dtls.SendPacket(srtp, len, options, rtc::PF_SRTP_BYPASS);   // straight to ICE
//
// A ClientHello that arrives before the remote fingerprint is known makes
// this side the DTLS server; it is cached and handled once the handshake
// starts. The DTLS engine is rtc::SSLStreamAdapter over a
// rtcmedia::StreamInterfaceChannel bound to the ICE transport. Everything
// runs on the network thread.
#ifndef P2P_BASE_DTLS_TRANSPORT_H_
#define P2P_BASE_DTLS_TRANSPORT_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/crypto/crypto_options.h"
#include "p2p/base/dtls_transport_internal.h"
#include "p2p/base/ice_transport_internal.h"
#include "rtc_base/buffer.h"
#include "rtc_base/buffer_queue.h"
#include "rtc_base/ssl_stream_adapter.h"
#include "rtc_base/stream.h"

namespace vrtc {
class RtcEventLog;
}  // namespace vrtc

namespace rtcmedia {

// The stream the SSL adapter reads DTLS records from and writes them to:
// reads come from a one-packet queue that the DTLS transport fills; writes
// go straight to the ICE transport, stamped with the current traffic type.
class StreamInterfaceChannel : public rtc::StreamInterface {
 public:
  explicit StreamInterfaceChannel(IceTransportInternal* ice_transport);
  ~StreamInterfaceChannel() override;

  // Queues one whole DTLS packet and raises SE_READ; false (packet dropped)
  // when the queue still holds one.
  bool OnPacketReceived(const char* data, size_t size);

  rtc::StreamState GetState() const override { return state_; }
  rtc::StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) override;
  rtc::StreamResult Write(const void* data, size_t data_len, size_t* written,
                          int* error) override;
  void Close() override;
  // The traffic type of outgoing packets; returns the previous one.
  int SetOption(int packet_type) override;

 private:
  IceTransportInternal* const ice_transport_;
  rtc::StreamState state_ = rtc::SS_OPEN;
  rtc::BufferQueue packets_;
  int packet_type_ = rtc::StreamInterface::kDefaultOption;
};

class DtlsTransport : public DtlsTransportInternal {
 public:
  DtlsTransport(IceTransportInternal* ice_transport, const vrtc::CryptoOptions& crypto_options,
                vrtc::RtcEventLog* event_log);
  ~DtlsTransport() override;
  DtlsTransport(const DtlsTransport&) = delete;
  DtlsTransport& operator=(const DtlsTransport&) = delete;

  // rtc::PacketTransportInternal.
  const std::string& transport_name() const override { return transport_name_; }
  bool writable() const override { return writable_; }
  bool receiving() const override { return receiving_; }
  int SendPacket(const char* data, size_t size, const rtc::PacketOptions& options,
                 int flags) override;
  int SetOption(rtc::Socket::Option option, int value) override;
  bool GetOption(rtc::Socket::Option option, int* value) override;
  int GetError() override;
  absl::optional<rtc::NetworkRoute> network_route() const override;

  // rtcmedia::DtlsTransportInternal.
  const vrtc::CryptoOptions& crypto_options() const override { return crypto_options_; }
  DtlsTransportState dtls_state() const override { return dtls_state_; }
  int component() const override { return component_; }
  bool IsDtlsActive() const override { return dtls_active_; }
  bool GetDtlsRole(rtc::SSLRole* role) const override;
  bool SetDtlsRole(rtc::SSLRole role) override;
  bool GetSrtpCryptoSuite(int* cipher) override;
  bool GetSslCipherSuite(int* cipher) override;
  rtc::scoped_refptr<rtc::RTCCertificate> GetLocalCertificate() const override;
  bool SetLocalCertificate(const rtc::scoped_refptr<rtc::RTCCertificate>& certificate) override;
  std::unique_ptr<rtc::SSLCertChain> GetRemoteSSLCertChain() const override;
  bool ExportKeyingMaterial(const std::string& label, const uint8_t* context,
                            size_t context_len, bool use_context, uint8_t* result,
                            size_t result_len) override;
  bool SetRemoteFingerprint(const std::string& digest_alg, const uint8_t* digest,
                            size_t digest_len) override;
  bool SetSslMaxProtocolVersion(rtc::SSLProtocolVersion version) override;
  IceTransportInternal* ice_transport() override { return ice_transport_; }

  // "DtlsTransport[<name>|<component>|RW]".
  std::string ToString() const;

  // The first handshake retransmission timeout for an ICE RTT estimate:
  // twice the RTT, at most 3000 ms and at least 50 ms.
  static int HandshakeTimeoutForRtt(int rtt_ms);

  const std::vector<int>& srtp_ciphers_for_testing() const { return srtp_ciphers_; }

 private:
  void OnWritableState(rtc::PacketTransportInternal* transport);
  void OnReadPacket(rtc::PacketTransportInternal* transport, const char* data, size_t size,
                    const int64_t& packet_time_us, int flags);
  void OnSentPacket(rtc::PacketTransportInternal* transport, const rtc::SentPacket& sent_packet);
  void OnReadyToSend(rtc::PacketTransportInternal* transport);
  void OnReceivingState(rtc::PacketTransportInternal* transport);
  void OnNetworkRouteChanged(absl::optional<rtc::NetworkRoute> network_route);
  void OnDtlsEvent(rtc::StreamInterface* stream, int sig, int err);
  void OnDtlsHandshakeError(rtc::HandshakeError error);

  bool SetupDtls();
  void MaybeStartDtls();
  bool HandleDtlsPacket(const char* data, size_t size);
  void set_receiving(bool receiving);
  void set_writable(bool writable);
  void set_dtls_state(DtlsTransportState state);

  std::string transport_name_;
  int component_;
  DtlsTransportState dtls_state_ = DTLS_TRANSPORT_NEW;
  IceTransportInternal* const ice_transport_;
  std::unique_ptr<rtc::SSLStreamAdapter> dtls_;
  StreamInterfaceChannel* downward_ = nullptr;  // owned by dtls_
  std::vector<int> srtp_ciphers_;
  bool dtls_active_ = false;
  rtc::scoped_refptr<rtc::RTCCertificate> local_certificate_;
  absl::optional<rtc::SSLRole> dtls_role_;
  rtc::SSLProtocolVersion ssl_max_version_ = rtc::SSL_PROTOCOL_DTLS_12;
  const vrtc::CryptoOptions crypto_options_;
  rtc::Buffer remote_fingerprint_value_;
  std::string remote_fingerprint_algorithm_;
  rtc::Buffer cached_client_hello_;
  bool receiving_ = false;
  bool writable_ = false;
  vrtc::RtcEventLog* const event_log_;
};

}  // namespace rtcmedia

#endif  // P2P_BASE_DTLS_TRANSPORT_H_
