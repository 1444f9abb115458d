// vrtc::SrtpTransport: the RTP transport with SRTP. Every RTP and RTCP packet
// sent is protected in place by an SRTP session and every packet received is
// unprotected before it goes on; without keys nothing passes. Sections keyed
// by SDES get their suites and keys from the SDES negotiation (ApplyRtpKeys),
// DTLS-SRTP sections from the DTLS handshake (vrtc::DtlsSrtpTransport).
//
//   vrtc::SrtpTransport srtp(/*rtcp_mux_enabled=*/true);
//   srtp.AttachRtpPacketTransport(dtls);
//   srtp.ApplyRtpKeys(suite, send_key, 30, {}, suite, recv_key, 30, {});
//   srtp.TransmitRtp(&packet, options, rtc::PF_SRTP_BYPASS);  // protected in place
//
// Key buffers are wiped when resized or released; keys are never logged.
// Network thread only.
#ifndef PC_SRTP_TRANSPORT_H_
#define PC_SRTP_TRANSPORT_H_

#include <stdint.h>

#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "api/rtc_error.h"
#include "p2p/base/transport_description.h"
#include "pc/rtp_transport.h"
#include "pc/srtp_session.h"
#include "rtc_base/buffer.h"

namespace vrtc {

class SrtpTransport : public RtpTransport {
 public:
  explicit SrtpTransport(bool rtcp_mux_enabled);
  ~SrtpTransport() override;

  // Keys RTP, and RTCP unless RTCP has sessions of its own. Updates the
  // existing sessions when active, else creates them. False (and no
  // sessions) on failure.
  bool ApplyRtpKeys(int send_suite, const uint8_t* send_key, int send_key_len,
                    const std::vector<int>& send_extension_ids, int recv_suite,
                    const uint8_t* recv_key, int recv_key_len,
                    const std::vector<int>& recv_extension_ids);
  // Separate RTCP sessions (RTCP not multiplexed); once only.
  bool ApplyRtcpKeys(int send_suite, const uint8_t* send_key, int send_key_len,
                     const std::vector<int>& send_extension_ids, int recv_suite,
                     const uint8_t* recv_key, int recv_key_len,
                     const std::vector<int>& recv_extension_ids);
  void ResetSrtpSessions();

  bool ProtectRtp(void* data, int in_len, int max_len, int* out_len);
  bool ProtectRtcp(void* data, int in_len, int max_len, int* out_len);
  bool UnprotectRtp(void* data, int in_len, int* out_len);
  bool UnprotectRtcp(void* data, int in_len, int* out_len);
  // The RTP tag length of the send session; 0 while inactive.
  int GetSrtpOverhead() const;

  // vrtc::RtpTransportInternal.
  bool IsWritableFor(bool rtcp) const override;
  bool TransmitRtp(rtc::CopyOnWriteBuffer* packet, const rtc::PacketOptions& options,
                   int flags) override;
  bool TransmitRtcp(rtc::CopyOnWriteBuffer* packet, const rtc::PacketOptions& options,
                    int flags) override;
  bool IsSrtpActive() const override;
  void HandleNetworkRoute(absl::optional<rtc::NetworkRoute> route) override;
  void HandleRtpPacket(rtc::CopyOnWriteBuffer* packet, int64_t packet_time_us) override;
  void HandleRtcpPacket(rtc::CopyOnWriteBuffer* packet, int64_t packet_time_us) override;
  void HandleWritableState(rtc::PacketTransportInternal* packet_transport) override;

  // Keys given as SDES crypto parameters, one direction at a time; each
  // direction accepts one set for the transport's lifetime.
  virtual RTCError InstallSendKey(const rtcmedia::CryptoAttribute& params);
  virtual RTCError InstallReceiveKey(const rtcmedia::CryptoAttribute& params);

  // Set by the transport controller; refused by the sessions (see
  // rtcmedia::SrtpSession::EnableExternalAuth).
  void set_external_auth_enabled(bool enabled) { external_auth_enabled_ = enabled; }
  void set_abs_send_time_id(int id) { abs_send_time_id_ = id; }
  int abs_send_time_id() const { return abs_send_time_id_; }
  int decryption_failure_count() const { return decryption_failure_count_; }

 private:
  void CreateSessions();
  void RefreshWritableState();
  RTCError InstallKey(bool send, const rtcmedia::CryptoAttribute& params);

  std::unique_ptr<rtcmedia::SrtpSession> send_session_;
  std::unique_ptr<rtcmedia::SrtpSession> recv_session_;
  std::unique_ptr<rtcmedia::SrtpSession> send_rtcp_session_;
  std::unique_ptr<rtcmedia::SrtpSession> recv_rtcp_session_;
  absl::optional<rtcmedia::CryptoAttribute> send_params_;
  absl::optional<rtcmedia::CryptoAttribute> recv_params_;
  absl::optional<int> send_cipher_suite_;
  absl::optional<int> recv_cipher_suite_;
  rtc::ZeroOnFreeBuffer<uint8_t> send_key_;
  rtc::ZeroOnFreeBuffer<uint8_t> recv_key_;
  bool writable_ = false;
  bool external_auth_enabled_ = false;
  int abs_send_time_id_ = -1;
  int decryption_failure_count_ = 0;
};

}  // namespace vrtc

#endif  // PC_SRTP_TRANSPORT_H_
