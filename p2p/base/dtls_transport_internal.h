// rtcmedia::DtlsTransportInternal: the DTLS layer over one ICE transport, as
// the SRTP and SCTP transports above it see it: its state, its role and
// certificates, the negotiated suites and the keying-material export.
//
//   dtls->SignalDtlsState.connect(this, &SrtpTransport::OnDtlsState);
//   if (dtls->dtls_state() == rtcmedia::DTLS_TRANSPORT_CONNECTED) {
//     int suite;
//     dtls->GetSrtpCryptoSuite(&suite);
//     dtls->ExportKeyingMaterial("EXTRACTOR-dtls_srtp", nullptr, 0, false, keys, size);
//   }
#ifndef P2P_BASE_DTLS_TRANSPORT_INTERNAL_H_
#define P2P_BASE_DTLS_TRANSPORT_INTERNAL_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "api/crypto/crypto_options.h"
#include "api/scoped_refptr.h"
#include "p2p/base/ice_transport_internal.h"
#include "p2p/base/packet_transport_internal.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/ssl_certificate.h"
#include "rtc_base/ssl_stream_adapter.h"

namespace rtcmedia {

enum DtlsTransportState {
  DTLS_TRANSPORT_NEW = 0,
  DTLS_TRANSPORT_CONNECTING = 1,
  DTLS_TRANSPORT_CONNECTED = 2,
  DTLS_TRANSPORT_CLOSED = 3,
  DTLS_TRANSPORT_FAILED = 4,
};

// The event log's form of a state: 1 to 4 are kept, anything else is 0.
int ConvertDtlsTransportStateForEventLog(int state);

class DtlsTransportInternal : public rtc::PacketTransportInternal {
 public:
  ~DtlsTransportInternal() override;

  sigslot::signal<DtlsTransportInternal*, DtlsTransportState> SignalDtlsState;
  // The SSL handshake error code.
  sigslot::signal<int> SignalDtlsHandshakeError;

  virtual const vrtc::CryptoOptions& crypto_options() const = 0;
  virtual DtlsTransportState dtls_state() const = 0;
  virtual int component() const = 0;
  virtual bool IsDtlsActive() const = 0;
  // False when no role is set.
  virtual bool GetDtlsRole(rtc::SSLRole* role) const = 0;
  virtual bool SetDtlsRole(rtc::SSLRole role) = 0;
  virtual bool GetSrtpCryptoSuite(int* cipher) = 0;
  virtual bool GetSslCipherSuite(int* cipher) = 0;
  virtual rtc::scoped_refptr<rtc::RTCCertificate> GetLocalCertificate() const = 0;
  virtual bool SetLocalCertificate(const rtc::scoped_refptr<rtc::RTCCertificate>& certificate) = 0;
  virtual std::unique_ptr<rtc::SSLCertChain> GetRemoteSSLCertChain() const = 0;
  virtual bool ExportKeyingMaterial(const std::string& label,
                                    const uint8_t* context,
                                    size_t context_len,
                                    bool use_context,
                                    uint8_t* result,
                                    size_t result_len) = 0;
  virtual bool SetRemoteFingerprint(const std::string& digest_alg,
                                    const uint8_t* digest,
                                    size_t digest_len) = 0;
  virtual bool SetSslMaxProtocolVersion(rtc::SSLProtocolVersion version) = 0;
  virtual IceTransportInternal* ice_transport() = 0;

 protected:
  DtlsTransportInternal();
};

}  // namespace rtcmedia

#endif  // P2P_BASE_DTLS_TRANSPORT_INTERNAL_H_
