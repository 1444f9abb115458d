// rtcmedia::CryptoTransport: the packet transport between an ICE transport
// and the SCTP data transport of a section secured with SDES "crypto"
// parameters instead of DTLS. Every packet sent through it is wrapped and
// SRTP-protected by its crypto session; every crypto packet received from
// ICE is unprotected and passed up. It also stands where a DTLS transport
// object is expected (vrtc::DtlsTransportInterface), always "connected".
//
//   rtc::scoped_refptr<rtcmedia::CryptoTransport> crypto(
//       new rtc::RefCountedObject<rtcmedia::CryptoTransport>(ice));
//   crypto->SetCryptoParamters(/*is_send=*/true, rtc::kSrtpAes128CmSha1_80, send_key, 30);
//   crypto->SetCryptoParamters(/*is_send=*/false, rtc::kSrtpAes128CmSha1_80, recv_key, 30);
//   crypto->SignalReadPacket.connect(sctp, &Sctp::OnPacket);
//   crypto->SendPacket(data, len, options, 0);
//
// A direction is re-keyed only when its suite or key changes: applying the
// same parameters again keeps the SRTP session, so no SRTP index is ever
// used twice under one key. Network thread only.
#ifndef P2P_BASE_CRYPTO_TRANSPORT_H_
#define P2P_BASE_CRYPTO_TRANSPORT_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "api/dtls_transport_interface.h"
#include "api/scoped_refptr.h"
#include "p2p/base/crypto_session.h"
#include "p2p/base/ice_transport_internal.h"
#include "p2p/base/packet_transport_internal.h"
#include "rtc_base/buffer.h"

namespace vrtc {

// The reference-counted view of an ICE transport; its pointer goes to null
// once the owner detaches it.
class IceTransportWithPointer : public IceTransportInterface {
 public:
  explicit IceTransportWithPointer(rtcmedia::IceTransportInternal* internal);
  ~IceTransportWithPointer() override;
  rtcmedia::IceTransportInternal* internal_ice_transport() override;
  void Detach();

 private:
  rtcmedia::IceTransportInternal* internal_;
};

}  // namespace vrtc

namespace rtcmedia {

class CryptoTransport : public rtc::PacketTransportInternal, public vrtc::DtlsTransportInterface {
 public:
  // `ice_transport` must be present and outlive this transport.
  explicit CryptoTransport(IceTransportInternal* ice_transport);
  ~CryptoTransport() override;

  // Keys one direction. Returns whether that direction is keyed with these
  // parameters now.
  bool SetCryptoParamters(bool is_send, int crypto_suite, const uint8_t* key, size_t key_len);

  // rtc::PacketTransportInternal.
  const std::string& transport_name() const override { return transport_name_; }
  bool writable() const override { return writable_; }
  bool receiving() const override { return receiving_; }
  // -11 without a session or ICE transport, -10 when protection fails, else
  // what the ICE transport returns.
  int SendPacket(const char* data, size_t len, const rtc::PacketOptions& options,
                 int flags) override;
  int SetOption(rtc::Socket::Option option, int value) override;
  bool GetOption(rtc::Socket::Option option, int* value) override;
  int GetError() override;
  absl::optional<rtc::NetworkRoute> network_route() const override;

  // vrtc::DtlsTransportInterface.
  rtc::scoped_refptr<vrtc::IceTransportInterface> ice_transport() override;
  vrtc::DtlsTransportInformation Information() override;
  void RegisterObserver(vrtc::DtlsStateObserver* observer) override;
  void UnregisterObserver() override;
  IceTransportInternal* internal_ice() override { return ice_transport_; }
  rtc::PacketTransportInternal* internal_packet_transport() override { return this; }

  // "CryptoTransport:<address>:<name>[RW]".
  std::string ToString() const;

 private:
  void OnWritableState(rtc::PacketTransportInternal* transport);
  void OnReadPacket(rtc::PacketTransportInternal* transport, const char* data, size_t len,
                    const int64_t& packet_time_us, int flags);
  void OnSentPacket(rtc::PacketTransportInternal* transport, const rtc::SentPacket& sent_packet);
  void OnReadyToSend(rtc::PacketTransportInternal* transport);
  void OnReceivingState(rtc::PacketTransportInternal* transport);
  void OnNetworkRouteChanged(absl::optional<rtc::NetworkRoute> route);

  // The parameters a direction was last keyed with, to tell a change.
  struct AppliedKey {
    int crypto_suite = 0;
    rtc::ZeroOnFreeBuffer<uint8_t> key;
  };

  IceTransportInternal* const ice_transport_;
  std::string transport_name_ = "crypto";
  bool writable_ = false;
  bool receiving_ = false;
  rtc::scoped_refptr<vrtc::IceTransportWithPointer> ice_transport_handle_;
  std::unique_ptr<CryptoSession> crypto_session_;
  AppliedKey applied_send_;
  AppliedKey applied_recv_;
  std::vector<uint8_t> working_buffer_;
};

}  // namespace rtcmedia

#endif  // P2P_BASE_CRYPTO_TRANSPORT_H_
