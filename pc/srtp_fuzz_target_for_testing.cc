/*
 * Drives one fuzz input through the receive paths. The first byte picks one of four suites and a
 * fixed key for it. The remaining bytes go as a received packet to a bare SrtpSession, to an
 * SrtpTransport and a CryptoTransport over a fake ICE transport, and to two DTLS transports: one
 * idle and one with a role, a fingerprint and a writable link. SrtpFuzzSeeds protects sample
 * packets with the same suite index and key, so that seeds unprotect under the feed's key before
 * they are mutated. A static session keeps libsrtp initialised for the whole run.
 */
#include "pc/srtp_fuzz_target_for_testing.h"

#include <memory>

#include "p2p/base/crypto_transport.h"
#include "p2p/base/dtls_transport.h"
#include "p2p/base/fake_ice_transport_for_testing.h"
#include "pc/srtp_session.h"
#include "pc/srtp_transport.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/ssl_identity.h"

namespace vrtc {
namespace {

// Indexed by the input's first byte modulo 4. Each seed's first byte is that index itself.
const int kSuites[] = {1, 2, 7, 8};

std::vector<uint8_t> Key(int suite) {
  // Each length must equal the key-plus-salt size that SrtpSession checks for the suite; otherwise
  // setting the key fails and that path is skipped.
  const size_t len = suite == 8 ? 44 : suite == 7 ? 28 : 30;
  std::vector<uint8_t> key(len);
  // A fixed pattern, so the feed and the seeds derive the same key for a given suite.
  for (size_t i = 0; i < len; ++i) key[i] = static_cast<uint8_t>(0x30 + i);
  return key;
}

const rtc::scoped_refptr<rtc::RTCCertificate>& Certificate() {
  // Built on first use and never freed. Every input reuses it, so key generation runs only once.
  static const rtc::scoped_refptr<rtc::RTCCertificate>* certificate =
      new rtc::scoped_refptr<rtc::RTCCertificate>(
          rtc::RTCCertificate::Create(rtc::SSLIdentity::Create("fuzz", rtc::KT_ECDSA)));
  return *certificate;
}

// Keeps libsrtp initialised between inputs (starting it runs its
// self-tests, which would dominate every input).
void HoldSrtpLibrary() {
  // One keyed session holds the shared library use count above zero. Each later session therefore
  // skips srtp_init, and its release never reaches srtp_shutdown.
  static std::unique_ptr<rtcmedia::SrtpSession> holder;
  if (holder) return;
  holder = std::make_unique<rtcmedia::SrtpSession>();
  const std::vector<uint8_t> key = Key(1);
  holder->SetSendKey(1, key.data(), key.size(), {});
}

}  // namespace

void FeedSrtpReceivePaths(const uint8_t* data, size_t size) {
  // Empty input has no suite byte, and data[0] below needs at least one byte.
  if (size == 0) return;
  HoldSrtpLibrary();
  // For example, a first byte of 6 gives 6 % 4 = 2, which selects suite 7.
  const int suite = kSuites[data[0] % 4];
  const std::vector<uint8_t> key = Key(suite);
  const std::string packet(reinterpret_cast<const char*>(data + 1), size - 1);

  // The session directly, on copies with room as a receive buffer has.
  rtcmedia::SrtpSession session;
  if (session.SetRecvKey(suite, key.data(), key.size(), {})) {
    // Unprotect rewrites the buffer in place, so each call gets a fresh copy. &copy[0] is only
    // taken when the copy is non-empty.
    std::string copy = packet;
    int out = 0;
    if (!copy.empty()) session.UnprotectRtp(&copy[0], static_cast<int>(copy.size()), &out);
    copy = packet;
    if (!copy.empty()) session.UnprotectRtcp(&copy[0], static_cast<int>(copy.size()), &out);
  }

  // The SRTP transport's classification and unprotection.
  rtcmedia::FakeIceTransportForTesting ice("fuzz", 1);
  SrtpTransport srtp(true);
  srtp.AttachRtpPacketTransport(&ice);
  // The same suite and key serve both directions, so packets that the seeds' send sessions
  // protected unprotect here.
  srtp.ApplyRtpKeys(suite, key.data(), static_cast<int>(key.size()), {}, suite, key.data(),
                    static_cast<int>(key.size()), {});
  ice.Deliver(packet);

  // The crypto transport.
  rtc::scoped_refptr<rtcmedia::CryptoTransport> crypto =
      new rtc::RefCountedObject<rtcmedia::CryptoTransport>(&ice);
  // This is attached to the same fake ICE transport, and the packet is then delivered again.
  crypto->SetCryptoParamters(false, suite, key.data(), key.size());
  ice.Deliver(packet);

  // DTLS: before it starts (ClientHello detection and caching) and while
  // the handshake runs (record walk and the DTLS engine).
  rtcmedia::FakeIceTransportForTesting dtls_ice("fuzz", 1);
  rtcmedia::DtlsTransport waiting(&dtls_ice, CryptoOptions(), nullptr);
  waiting.SetLocalCertificate(Certificate());
  dtls_ice.Deliver(packet);
  rtcmedia::FakeIceTransportForTesting running_ice("fuzz", 1);
  // Unlike `waiting`, this transport gets a role, a remote fingerprint and a writable ICE
  // transport before the packet arrives.
  rtcmedia::DtlsTransport running(&running_ice, CryptoOptions(), nullptr);
  running.SetLocalCertificate(Certificate());
  running.SetDtlsRole(rtc::SSL_SERVER);
  const uint8_t digest[32] = {0};
  running.SetRemoteFingerprint("sha-256", digest, sizeof(digest));
  running_ice.SetWritable(true);
  running_ice.Deliver(packet);
}

std::vector<std::string> SrtpFuzzSeeds() {
  std::vector<std::string> seeds;
  for (int i = 0; i < 4; ++i) {
    const int suite = kSuites[i];
    const std::vector<uint8_t> key = Key(suite);
    rtcmedia::SrtpSession send;
    send.SetSendKey(suite, key.data(), key.size(), {});
    std::string rtp = std::string("\x80\x60\x00\x05\x00\x00\x00\x01\x00\x00\x12\x34", 12) +
                      std::string(40, 'r');
    // 16 spare bytes let ProtectRtp's check of 52 plus the suite's tag length pass for tags of up
    // to 16 bytes.
    rtp.resize(rtp.size() + 16);
    int len = 0;
    // Only the 12 header and 40 payload bytes are protected. On success, len gives the protected
    // size used to trim the buffer.
    send.ProtectRtp(&rtp[0], 52, static_cast<int>(rtp.size()), &len);
    rtp.resize(len);
    // The prefix byte i makes the feed pick kSuites[i], the suite these bytes were protected with.
    seeds.push_back(std::string(1, static_cast<char>(i)) + rtp);
    std::string rtcp = std::string("\x81\xc9\x00\x07\x00\x00\x12\x34", 8) + std::string(24, '\0');
    // 20 spare bytes cover ProtectRtcp's need of 32 + tag + 4 for tags of up to 16 bytes.
    rtcp.resize(rtcp.size() + 20);
    send.ProtectRtcp(&rtcp[0], 32, static_cast<int>(rtcp.size()), &len);
    rtcp.resize(len);
    seeds.push_back(std::string(1, static_cast<char>(i)) + rtcp);
    rtcmedia::internal::CryptoSessionImpl crypto;
    crypto.CreateCryptoSessionImpl(true, suite, key.data(), key.size());
    std::vector<uint8_t> out(rtcmedia::kCryptoPacketBufferSize);
    size_t out_len = 0;
    // A crypto-transport packet protected under the same suite and key, for the CryptoTransport
    // path.
    crypto.ProtectData(reinterpret_cast<const uint8_t*>("sctp"), 4, out.data(), &out_len);
    seeds.push_back(std::string(1, static_cast<char>(i)) +
                    std::string(reinterpret_cast<char*>(out.data()), out_len));
  }
  // A DTLS 1.2 ClientHello record header with a short body, and two records.
  std::string hello = std::string("\x16\xfe\xfd\0\0\0\0\0\0\0\0\0\x10\x01", 14) + std::string(15, 'h');
  // Prefix 0 selects the first suite. The DTLS transports are never given the key.
  seeds.push_back(std::string(1, '\0') + hello);
  seeds.push_back(std::string(1, '\0') + hello + hello);
  return seeds;
}

}  // namespace vrtc
