// rtcmedia::CryptoSession: SRTP protection of arbitrary packets, so that they
// can cross a plain ICE transport without DTLS. Each outgoing payload gets a
// fixed 12-byte RTP-like header and is SRTP-protected as if it were RTP; each
// incoming packet is unprotected and stripped of that header.
//
//   std::unique_ptr<rtcmedia::CryptoSession> session = rtcmedia::CreateCryptoSession();
//   session->CreateCryptoSessionImpl(/*is_send=*/true, rtc::kSrtpAes128CmSha1_80, key, 30);
//   session->CreateCryptoSessionImpl(/*is_send=*/false, rtc::kSrtpAes128CmSha1_80, key2, 30);
//   size_t out_len = 0;
//   session->ProtectData(payload, payload_len, buffer, &out_len);  // buffer: 65535 bytes
//
// Wire form (big-endian): 0x80, 0x7F, sequence number (2 bytes), the marker
// 0x87654321 0x12345678 in the timestamp and SSRC fields, the encrypted
// payload, then the suite's tag. Network thread only.
#ifndef P2P_BASE_CRYPTO_SESSION_H_
#define P2P_BASE_CRYPTO_SESSION_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>

namespace rtcmedia {

class SrtpSession;

// Header bytes before the payload.
constexpr size_t kCryptoPacketHeaderSize = 12;
// The size of the buffers ProtectData and UnProtectData write into.
constexpr size_t kCryptoPacketBufferSize = 65535;

// A packet of at least 13 bytes whose bytes 4-11 are the crypto-packet
// marker.
bool IsCryptoPacket(const void* data, size_t len);

class CryptoSession {
 public:
  virtual ~CryptoSession() = default;
  // Keys one direction with a brand-new SRTP session; the previous session
  // of that direction stays when keying fails.
  virtual bool CreateCryptoSessionImpl(bool is_send, int crypto_suite, const uint8_t* key,
                                       size_t key_len) = 0;
  // `output` holds kCryptoPacketBufferSize bytes.
  virtual bool ProtectData(const uint8_t* payload, size_t len, uint8_t* output,
                           size_t* output_len) = 0;
  // `output` holds kCryptoPacketBufferSize bytes; `packet` is left as it is.
  virtual bool UnProtectData(const uint8_t* packet, size_t len, uint8_t* output,
                             size_t* output_len) = 0;
  // Both directions keyed.
  virtual bool IsReady() const = 0;
};

std::unique_ptr<CryptoSession> CreateCryptoSession();

namespace internal {

class CryptoSessionImpl : public CryptoSession {
 public:
  CryptoSessionImpl();
  ~CryptoSessionImpl() override;
  bool CreateCryptoSessionImpl(bool is_send, int crypto_suite, const uint8_t* key,
                               size_t key_len) override;
  bool ProtectData(const uint8_t* payload, size_t len, uint8_t* output,
                   size_t* output_len) override;
  bool UnProtectData(const uint8_t* packet, size_t len, uint8_t* output,
                     size_t* output_len) override;
  bool IsReady() const override;

  uint16_t next_sequence_number_for_testing() const { return next_sequence_number_; }
  void set_next_sequence_number_for_testing(uint16_t seq) { next_sequence_number_ = seq; }

 private:
  std::unique_ptr<SrtpSession> send_session_;
  std::unique_ptr<SrtpSession> recv_session_;
  uint8_t header_[kCryptoPacketHeaderSize];
  uint16_t next_sequence_number_;
};

}  // namespace internal
}  // namespace rtcmedia

#endif  // P2P_BASE_CRYPTO_SESSION_H_
