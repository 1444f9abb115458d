/*
 * Implements the packet wrapper declared in the header. Each direction owns its own SrtpSession,
 * created by CreateCryptoSessionImpl, and ProtectData and UnProtectData fail until the matching
 * one exists. The sender keeps one header template whose only changing bytes are the 16-bit
 * sequence number at offsets 2 and 3.
 */
#include "p2p/base/crypto_session.h"

#include <stdlib.h>
#include <string.h>

#include "pc/srtp_session.h"
#include "rtc_base/logging.h"

namespace rtcmedia {
namespace {

constexpr uint8_t kCryptoMarker[8] = {0x87, 0x65, 0x43, 0x21, 0x12, 0x34, 0x56, 0x78};
// The largest SRTP tag of any suite (GCM).
constexpr size_t kMaxTagSize = 16;

}  // namespace

bool IsCryptoPacket(const void* data, size_t len) {
  // Requires the 12-byte header plus at least one byte, so a bare 12-byte packet is rejected. It
  // then compares bytes 4 to 11 with the marker.
  if (data == nullptr || len < kCryptoPacketHeaderSize + 1) return false;
  return memcmp(static_cast<const uint8_t*>(data) + 4, kCryptoMarker, sizeof(kCryptoMarker)) == 0;
}

std::unique_ptr<CryptoSession> CreateCryptoSession() {
  return std::make_unique<internal::CryptoSessionImpl>();
}

namespace internal {

// The sequence number starts at a random 16-bit value and wraps from 0xFFFF to 0.
CryptoSessionImpl::CryptoSessionImpl()
    : next_sequence_number_(static_cast<uint16_t>(rand() & 0xFFFF)) {
  header_[0] = 0x80;
  header_[1] = 0x7F;
  header_[2] = 0;
  header_[3] = 0;
  memcpy(header_ + 4, kCryptoMarker, sizeof(kCryptoMarker));
}

CryptoSessionImpl::~CryptoSessionImpl() = default;

bool CryptoSessionImpl::CreateCryptoSessionImpl(bool is_send, int crypto_suite,
                                                const uint8_t* key, size_t key_len) {
  // A fresh session is keyed and installed only on success, so a failed call keeps the direction's
  // previous session.
  auto session = std::make_unique<SrtpSession>();
  const bool ok = is_send ? session->SetSendKey(crypto_suite, key, key_len, {})
                          : session->SetRecvKey(crypto_suite, key, key_len, {});
  if (!ok) {
    RTC_LOG(LS_ERROR) << (is_send ? "CreateCryptoSessionImpl Failed For SetSend:"
                                  : "CreateCryptoSessionImpl Failed For SetRecv:")
                      << crypto_suite;
    return false;
  }
  (is_send ? send_session_ : recv_session_) = std::move(session);
  return true;
}

bool CryptoSessionImpl::ProtectData(const uint8_t* payload, size_t len, uint8_t* output,
                                    size_t* output_len) {
  if (!send_session_) return false;
  // Written big-endian, so 0x1234 gives bytes 0x12 then 0x34. The number advances even when the
  // length check below then rejects the payload.
  header_[2] = static_cast<uint8_t>(next_sequence_number_ >> 8);
  header_[3] = static_cast<uint8_t>(next_sequence_number_);
  ++next_sequence_number_;
  // Caps the payload at 65535 - 12 - 16 = 65507 bytes, so the header, the payload and the largest
  // tag all fit in output.
  if (len > kCryptoPacketBufferSize - kCryptoPacketHeaderSize - kMaxTagSize) {
    RTC_LOG(LS_ERROR) << "ProtectData Failed";
    return false;
  }
  memcpy(output, header_, kCryptoPacketHeaderSize);
  if (len > 0) memcpy(output + kCryptoPacketHeaderSize, payload, len);
  int out = 0;
  if (!send_session_->ProtectRtp(output, static_cast<int>(kCryptoPacketHeaderSize + len),
                                 static_cast<int>(kCryptoPacketBufferSize), &out)) {
    RTC_LOG(LS_ERROR) << "ProtectData Failed";
    return false;
  }
  *output_len = static_cast<size_t>(out);
  return true;
}

bool CryptoSessionImpl::UnProtectData(const uint8_t* packet, size_t len, uint8_t* output,
                                      size_t* output_len) {
  if (!recv_session_) return false;
  if (len > kCryptoPacketBufferSize) {
    RTC_LOG(LS_ERROR) << "UnProtectData Failed";
    return false;
  }
  // The packet belongs to the caller (a const receive buffer): it is
  // unprotected in a copy, then the header is stripped in place.
  memcpy(output, packet, len);
  int out = 0;
  // A result shorter than the header has no header to strip.
  if (!recv_session_->UnprotectRtp(output, static_cast<int>(len), &out) ||
      out < static_cast<int>(kCryptoPacketHeaderSize)) {
    RTC_LOG(LS_ERROR) << "UnProtectData Failed";
    return false;
  }
  const size_t payload_len = static_cast<size_t>(out) - kCryptoPacketHeaderSize;
  // memmove is used because source and destination overlap: 40 unprotected bytes leave 28 payload
  // bytes at the front.
  memmove(output, output + kCryptoPacketHeaderSize, payload_len);
  *output_len = payload_len;
  return true;
}

bool CryptoSessionImpl::IsReady() const {
  return send_session_ != nullptr && recv_session_ != nullptr;
}

}  // namespace internal
}  // namespace rtcmedia
