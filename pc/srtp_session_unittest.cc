/*
 * Checks the session wrapper against packets built independently from RFC 3711 and RFC 7714 with
 * the crypto library's AES, HMAC and AEAD calls. Those helpers are first checked against RFC
 * 3711's appendix values. Further tests cover the library driver's own packet, per-suite tag
 * lengths and the room SRTCP needs, the refusal paths and their log lines, and a SIGPIPE handler
 * surviving first initialisation. They also cover the external HMAC module on its own and the
 * process-wide authentication-failure event. Byte strings are compared as lowercase hex so that
 * failures print readable differences.
 */
#include "pc/srtp_session.h"

#include <openssl/aead.h>
#include <openssl/aes.h>
#include <openssl/hmac.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/srtp_crypto_suites.h"
#include "rtc_base/string_encode.h"
#include "pc/external_hmac.h"
#include "test/scoped_log_capture.h"

namespace rtcmedia {
namespace {

using Bytes = std::vector<uint8_t>;

// Two hex digits per byte; a trailing odd digit is ignored.
Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string ToHex(const uint8_t* data, size_t len) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < len; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 15]);
  }
  return out;
}
std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }

// AES in counter mode with a 128-bit initial counter block (RFC 3711 4.1.1).
Bytes AesCtr(const Bytes& key, const uint8_t iv[16], size_t len) {
  AES_KEY aes;
  AES_set_encrypt_key(key.data(), static_cast<unsigned>(key.size() * 8), &aes);
  Bytes stream(len);
  uint8_t counter[16];
  memcpy(counter, iv, 16);
  // Each block encrypts the counter. The last block is cut to len, so len 20 uses two blocks and
  // keeps 4 bytes of the second.
  for (size_t off = 0; off < len; off += 16) {
    uint8_t block[16];
    AES_encrypt(counter, block, &aes);
    for (size_t i = 0; i < 16 && off + i < len; ++i) stream[off + i] = block[i];
    // Adds one to the counter as a 128-bit big-endian number. Byte 15 is incremented and the carry
    // moves left while a byte wraps to zero, so ...00ff becomes ...0100.
    for (int i = 15; i >= 0 && ++counter[i] == 0; --i) {
    }
  }
  return stream;
}

// The AES-CM key derivation of RFC 3711 4.3 (key derivation rate 0, index 0).
Bytes DeriveSessionKey(const Bytes& master_key, const Bytes& master_salt, uint8_t label,
                       size_t len) {
  // With key derivation rate 0 the index term is zero. The IV is then the salt, zero-padded to 16
  // bytes, with the label XORed into byte 7.
  uint8_t iv[16] = {0};
  memcpy(iv, master_salt.data(), master_salt.size());
  iv[7] ^= label;
  return AesCtr(master_key, iv, len);
}

// What RFC 3711 says an AES-CM/HMAC-SHA1 SRTP packet is (ROC 0).
Bytes ReferenceAesCmSrtp(const Bytes& master_key, const Bytes& master_salt, const Bytes& rtp,
                         size_t tag_len) {
  // The session encryption, authentication and salt keys come from labels 0, 1 and 2, and are 16,
  // 20 and 14 bytes long.
  const Bytes k_e = DeriveSessionKey(master_key, master_salt, 0x00, 16);
  const Bytes k_a = DeriveSessionKey(master_key, master_salt, 0x01, 20);
  const Bytes k_s = DeriveSessionKey(master_key, master_salt, 0x02, 14);
  uint8_t iv[16] = {0};
  memcpy(iv, k_s.data(), 14);
  // The IV is the session salt in bytes 0 to 13, XOR the SSRC at bytes 4 to 7, XOR the packet
  // index at bytes 8 to 13. With ROC 0 the index is just the sequence number in bytes 12 and 13.
  for (int i = 0; i < 4; ++i) iv[4 + i] ^= rtp[8 + i];  // SSRC
  iv[12] ^= rtp[2];                                     // sequence (ROC 0)
  iv[13] ^= rtp[3];
  // Only the payload after the 12-byte header is encrypted; MakeRtp headers have no CSRCs and no
  // extension.
  const Bytes stream = AesCtr(k_e, iv, rtp.size() - 12);
  Bytes out(rtp.begin(), rtp.begin() + 12);
  for (size_t i = 12; i < rtp.size(); ++i) out.push_back(rtp[i] ^ stream[i - 12]);
  Bytes authed = out;
  // The HMAC covers header, ciphertext and the 32-bit ROC, but the ROC itself is not sent. The tag
  // is the first tag_len bytes of the 20-byte HMAC-SHA1.
  authed.insert(authed.end(), {0, 0, 0, 0});  // ROC
  uint8_t mac[20];
  unsigned mac_len = 0;
  HMAC(EVP_sha1(), k_a.data(), k_a.size(), authed.data(), authed.size(), mac, &mac_len);
  out.insert(out.end(), mac, mac + tag_len);
  return out;
}

// What RFC 7714 says an AEAD_AES_*_GCM SRTP packet is (ROC 0), with the
// session keys from the RFC 3711 derivation that RFC 7714 section 11 keeps.
Bytes ReferenceGcmSrtp(const Bytes& master_key, const Bytes& master_salt, const Bytes& rtp) {
  // The encryption key is as long as the master key (16 or 32 bytes), and the session salt is 12
  // bytes.
  const Bytes k_e = DeriveSessionKey(master_key, master_salt, 0x00, master_key.size());
  const Bytes k_s = DeriveSessionKey(master_key, master_salt, 0x02, 12);
  uint8_t iv[12] = {0};
  // The 12-byte IV: two zero bytes, the SSRC at bytes 2 to 5, the ROC (zero) at 6 to 9 and the
  // sequence number at 10 and 11, all XORed with the session salt.
  for (int i = 0; i < 4; ++i) iv[2 + i] = rtp[8 + i];
  iv[10] = rtp[2];
  iv[11] = rtp[3];
  for (int i = 0; i < 12; ++i) iv[i] ^= k_s[i];
  const EVP_AEAD* aead =
      master_key.size() == 16 ? EVP_aead_aes_128_gcm() : EVP_aead_aes_256_gcm();
  EVP_AEAD_CTX ctx;
  EXPECT_EQ(1, EVP_AEAD_CTX_init(&ctx, aead, k_e.data(), k_e.size(), 16, nullptr));
  Bytes out(rtp.begin(), rtp.begin() + 12);
  out.resize(rtp.size() + 16);
  size_t out_len = 0;
  // The 12-byte header is the additional data and stays clear. The seal writes the ciphertext and
  // then the 16-byte tag, so out_len is the payload length plus 16.
  EXPECT_EQ(1, EVP_AEAD_CTX_seal(&ctx, out.data() + 12, &out_len, out.size() - 12, iv, 12,
                                 rtp.data() + 12, rtp.size() - 12, rtp.data(), 12));
  EVP_AEAD_CTX_cleanup(&ctx);
  out.resize(12 + out_len);
  return out;
}

// A fixed 12-byte header with the big-endian sequence number at bytes 2 and 3 and the SSRC at 8 to
// 11. It is followed by a payload that depends only on offset.
Bytes MakeRtp(uint16_t seq, uint32_t ssrc, size_t payload_len) {
  Bytes p = {0x80, 0x60, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq),
             0x00, 0x00, 0x10, 0x00,
             static_cast<uint8_t>(ssrc >> 24), static_cast<uint8_t>(ssrc >> 16),
             static_cast<uint8_t>(ssrc >> 8), static_cast<uint8_t>(ssrc)};
  for (size_t i = 0; i < payload_len; ++i) p.push_back(static_cast<uint8_t>(i * 7 + 3));
  return p;
}

// RFC 3711 Appendix B.3.
const char kB3MasterKey[] = "e13e0484609dadb8701888a725ca3713";
const char kB3MasterSalt[] = "0ec675ad498afeebb6960b3aabe6";

// Checks the reference helpers first, so that a failure in the session tests below points at the
// session and not at the helpers.
TEST(SrtpSessionReference, ReproducesRfc3711AppendixBValues) {
  // B.2: AES-CM keystream.
  uint8_t iv[16];
  // The B.2 counter block, whose last two bytes are the block counter, starting at zero.
  const Bytes salt_iv = FromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfd0000");
  memcpy(iv, salt_iv.data(), 16);
  EXPECT_EQ("e03ead0935c95e80e166b16dd92b4eb4d23513162b02d0f72a43a2fe4a5f97ab",
            ToHex(AesCtr(FromHex("2b7e151628aed2a6abf7158809cf4f3c"), iv, 32)));
  // B.3: key derivation.
  const Bytes key = FromHex(kB3MasterKey);
  const Bytes salt = FromHex(kB3MasterSalt);
  EXPECT_EQ("c61e7a93744f39ee10734afe3ff7a087", ToHex(DeriveSessionKey(key, salt, 0, 16)));
  EXPECT_EQ("30cbbc08863d8c85d49db34a9ae1", ToHex(DeriveSessionKey(key, salt, 2, 14)));
  EXPECT_EQ("cebe321f6ff7716b6fd4ab49af256a156d38baa4", ToHex(DeriveSessionKey(key, salt, 1, 20)));
}

// Suite id, master key length without the salt, and expected RTP tag length.
struct VectorCase {
  int suite;
  size_t master_key_len;
  size_t tag_len;
};

class SrtpSessionVectorTest : public ::testing::TestWithParam<VectorCase> {};

// The session wrapper keyed with the RFC 3711 B.3 master key must write what
// the RFCs' constructions give, and read it back.
TEST_P(SrtpSessionVectorTest, ProtectsAsTheRfcConstructionAndUnprotects) {
  const VectorCase c = GetParam();
  Bytes master_key = FromHex(kB3MasterKey);
  Bytes master_salt = FromHex(kB3MasterSalt);
  // The B.3 key is 16 bytes; the 256-bit suite takes it twice to make a 32-byte key.
  if (c.master_key_len == 32) master_key.insert(master_key.end(), master_key.begin(), master_key.end());
  // GCM suites use a 12-byte salt, so B.3's 14-byte salt is cut; AES-CM keeps all 14. Total key
  // lengths: 30, 30, 28 and 44.
  if (c.suite == rtc::kSrtpAeadAes128Gcm || c.suite == rtc::kSrtpAeadAes256Gcm) master_salt.resize(12);
  Bytes key = master_key;
  key.insert(key.end(), master_salt.begin(), master_salt.end());

  SrtpSession send;
  SrtpSession recv;
  ASSERT_TRUE(send.SetSendKey(c.suite, key.data(), key.size(), {}));
  ASSERT_TRUE(recv.SetRecvKey(c.suite, key.data(), key.size(), {}));
  EXPECT_EQ(static_cast<int>(c.tag_len), send.rtp_auth_tag_len());

  // Three sequence numbers with no wrap, so ROC stays 0 as the reference helpers assume. Each
  // packet is 12 + 1188 = 1200 bytes.
  for (uint16_t seq : {0x1234, 0x1235, 0x2000}) {
    const Bytes rtp = MakeRtp(seq, 0xcafebabe, 1188);
    // A 16-byte tag marks the GCM suites.
    const Bytes expected = c.tag_len == 16 ? ReferenceGcmSrtp(master_key, master_salt, rtp)
                                           : ReferenceAesCmSrtp(master_key, master_salt, rtp,
                                                                c.tag_len);
    Bytes buffer = rtp;
    // 16 spare bytes fit the tag of every case.
    buffer.resize(rtp.size() + 16);
    int out_len = 0;
    ASSERT_TRUE(send.ProtectRtp(buffer.data(), static_cast<int>(rtp.size()),
                                static_cast<int>(buffer.size()), &out_len));
    ASSERT_EQ(rtp.size() + c.tag_len, static_cast<size_t>(out_len));
    EXPECT_EQ(ToHex(expected), ToHex(buffer.data(), out_len)) << "seq " << seq;
    int plain_len = 0;
    // The receiver decrypts in place and must give back the original packet.
    ASSERT_TRUE(recv.UnprotectRtp(buffer.data(), out_len, &plain_len));
    EXPECT_EQ(ToHex(rtp), ToHex(buffer.data(), plain_len));
  }
}

INSTANTIATE_TEST_SUITE_P(Suites, SrtpSessionVectorTest,
                         ::testing::Values(VectorCase{rtc::kSrtpAes128CmSha1_80, 16, 10},
                                           VectorCase{rtc::kSrtpAes128CmSha1_32, 16, 4},
                                           VectorCase{rtc::kSrtpAeadAes128Gcm, 16, 16},
                                           VectorCase{rtc::kSrtpAeadAes256Gcm, 32, 16}),
                         [](const ::testing::TestParamInfo<VectorCase>& info) {
                           return "Suite" + std::to_string(info.param.suite);
                         });

TEST(SrtpSessionTest, LibsrtpDriverVectorForSuite1) {
  // The packet the SRTP library's own driver checks, keyed with B.3.
  Bytes key = FromHex(std::string(kB3MasterKey) + kB3MasterSalt);
  SrtpSession send;
  ASSERT_TRUE(send.SetSendKey(rtc::kSrtpAes128CmSha1_80, key.data(), key.size(), {}));
  Bytes packet = FromHex("800f1234decafbadcafebabeabababababababababababababababab");
  // 10 bytes of room for suite 1's tag after the 28-byte packet.
  packet.resize(packet.size() + 10);
  int out_len = 0;
  ASSERT_TRUE(send.ProtectRtp(packet.data(), 28, static_cast<int>(packet.size()), &out_len));
  EXPECT_EQ("800f1234decafbadcafebabe4e55dc4ce79978d88ca4d215949d2402b78d6acc99ea179b8dbb",
            ToHex(packet.data(), out_len));
}

struct SuiteTable {
  int suite;
  size_t key_len;
  int rtp_tag;
  int rtcp_tag;
};

TEST(SrtpSessionTest, SuiteTableTagLengthsAndRtcpRoundTrip) {
  // Suite id, key length, and RTP and RTCP tag lengths. Suite 2 tags RTP with 4 bytes but still
  // tags RTCP with 10.
  for (const SuiteTable& row : {SuiteTable{1, 30, 10, 10}, SuiteTable{2, 30, 4, 10},
                                SuiteTable{7, 28, 16, 16}, SuiteTable{8, 44, 16, 16}}) {
    SCOPED_TRACE(row.suite);
    // Any key of the right length works here; both sessions share it.
    Bytes key(row.key_len, 0x5a);
    SrtpSession send;
    SrtpSession recv;
    ASSERT_TRUE(send.SetSendKey(row.suite, key.data(), key.size(), {}));
    ASSERT_TRUE(recv.SetRecvKey(row.suite, key.data(), key.size(), {}));
    EXPECT_EQ(row.rtp_tag, send.rtp_auth_tag_len());
    EXPECT_EQ(row.rtcp_tag, send.rtcp_auth_tag_len());
    // A receiver report with one block.
    Bytes rtcp = FromHex("81c90007deadbeef0000000100000000000000000000000000000000000000");
    // Padded or cut to 32 bytes, whatever length the hex gives.
    rtcp.resize(32);
    const size_t plain_size = rtcp.size();
    const Bytes plain = rtcp;
    // One byte short of the needed room (tag + 4-byte index).
    int out_len = 0;
    // SRTCP needs room for the tag plus a 4-byte index, for example 32 + 10 + 4 = 46 bytes for
    // suite 1.
    rtcp.resize(plain_size + row.rtcp_tag + 4);
    // A max_len one byte below the need must be refused.
    EXPECT_FALSE(send.ProtectRtcp(rtcp.data(), static_cast<int>(plain_size),
                                  static_cast<int>(rtcp.size()) - 1, &out_len));
    ASSERT_TRUE(send.ProtectRtcp(rtcp.data(), static_cast<int>(plain_size),
                                 static_cast<int>(rtcp.size()), &out_len));
    EXPECT_EQ(static_cast<int>(plain_size) + row.rtcp_tag + 4, out_len);
    int plain_len = 0;
    ASSERT_TRUE(recv.UnprotectRtcp(rtcp.data(), out_len, &plain_len));
    EXPECT_EQ(ToHex(plain), ToHex(rtcp.data(), plain_len));
  }
}

// Does nothing; only its address is compared afterwards.
void NoteSigpipe(int) {}

// The first SRTP key of a process initialises the library (and whatever
// cipher library it was built with); the process's SIGPIPE handler is the
// same afterwards. A child process of its own, so the initialisation is
// really the first there.
TEST(SrtpSessionDeathTest, FirstInitialisationKeepsTheSigpipeHandler) {
  // Runs in a child process, so the library is initialised there for the first time. Exit code 2
  // means keying failed, 1 that the handler was replaced, and 0 that it was kept.
  EXPECT_EXIT(
      {
        struct sigaction handler;
        memset(&handler, 0, sizeof(handler));
        handler.sa_handler = &NoteSigpipe;
        sigemptyset(&handler.sa_mask);
        handler.sa_flags = SA_RESTART;
        sigaction(SIGPIPE, &handler, nullptr);
        Bytes key(30, 1);
        SrtpSession session;
        const bool keyed = session.SetSendKey(rtc::kSrtpAes128CmSha1_80, key.data(), 30, {});
        struct sigaction after;
        sigaction(SIGPIPE, nullptr, &after);
        _exit(!keyed ? 2 : after.sa_handler == &NoteSigpipe ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SrtpSessionTest, RefusesBadKeysSuitesAndSecondCreation) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  Bytes key(30, 1);
  SrtpSession session;
  // 29 bytes is one short of the 30 that suite 1 needs.
  EXPECT_FALSE(session.SetSendKey(rtc::kSrtpAes128CmSha1_80, key.data(), 29, {}));
  EXPECT_TRUE(log.Contains("Failed to create SRTP session: invalid key"));
  // 5 is not a suite id the session accepts.
  EXPECT_FALSE(session.SetSendKey(5, key.data(), 30, {}));
  EXPECT_TRUE(log.Contains("Failed to create SRTP session: unsupported cipher_suite 5"));
  // Updating is refused before any session has been created.
  EXPECT_FALSE(session.UpdateSendKey(rtc::kSrtpAes128CmSha1_80, key.data(), 30, {}));
  EXPECT_TRUE(log.Contains("Failed to update non-existing SRTP session"));
  ASSERT_TRUE(session.SetSendKey(rtc::kSrtpAes128CmSha1_80, key.data(), 30, {}));
  EXPECT_FALSE(session.SetSendKey(rtc::kSrtpAes128CmSha1_80, key.data(), 30, {}));
  EXPECT_TRUE(log.Contains("Failed to create SRTP session: SRTP session already created"));
  // Re-keying an existing session to another suite works.
  Bytes gcm_key(28, 2);
  // 28 bytes: a 16-byte key and a 12-byte salt.
  EXPECT_TRUE(session.UpdateSendKey(rtc::kSrtpAeadAes128Gcm, gcm_key.data(), 28, {}));
  EXPECT_EQ(16, session.rtp_auth_tag_len());
  // Room for the tag is checked before anything is written.
  Bytes rtp = MakeRtp(1, 2, 100);
  int out_len = 0;
  // The 112-byte packet plus a 16-byte tag needs 128 bytes. A max_len of 127 is one short, and the
  // buffer must come back unchanged.
  EXPECT_FALSE(session.ProtectRtp(rtp.data(), static_cast<int>(rtp.size()),
                                  static_cast<int>(rtp.size()) + 15, &out_len));
  EXPECT_TRUE(log.Contains("Failed to protect SRTP packet: The buffer length 127 is less than "
                           "the needed 128"));
  EXPECT_EQ(ToHex(MakeRtp(1, 2, 100)), ToHex(rtp));
  // Nothing of the key reaches the log.
  for (const std::string& line : log.texts())
    EXPECT_EQ(std::string::npos, line.find("0101010101")) << line;
}

TEST(SrtpSessionTest, RefusesSm4SuiteThatWouldProtectNothing) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  Bytes key(28, 3);
  SrtpSession session;
  // Both directions are refused, so no session exists and the protect call below fails.
  EXPECT_FALSE(session.SetSendKey(rtc::kSrtpAeadSm4128Gcm, key.data(), key.size(), {}));
  EXPECT_FALSE(session.SetRecvKey(rtc::kSrtpAeadSm4128Gcm, key.data(), key.size(), {}));
  EXPECT_TRUE(log.Contains("AEAD_SM4_128_GCM"));
  Bytes rtp = MakeRtp(1, 2, 10);
  int out_len = 0;
  EXPECT_FALSE(session.ProtectRtp(rtp.data(), 22, 64, &out_len));
  EXPECT_TRUE(log.Contains("Failed to protect SRTP packet: no SRTP Session"));
}

TEST(SrtpSessionTest, ExternalAuthIsRefusedAndSessionsAuthenticateNormally) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  Bytes key(30, 4);
  SrtpSession send;
  // Refused before keying; the session then keys with the library's own HMAC.
  EXPECT_FALSE(send.EnableExternalAuth());
  EXPECT_TRUE(log.Contains("External SRTP authentication"));
  ASSERT_TRUE(send.SetSendKey(rtc::kSrtpAes128CmSha1_80, key.data(), 30, {}));
  EXPECT_FALSE(send.IsExternalAuthActive());
  Bytes rtp = MakeRtp(9, 9, 40);
  rtp.resize(rtp.size() + 10);
  int out_len = 0;
  ASSERT_TRUE(send.ProtectRtp(rtp.data(), 52, static_cast<int>(rtp.size()), &out_len));
  // Not the fixed tag of the external module.
  EXPECT_NE("baddbaddbaddbaddbadd", ToHex(rtp.data() + 52, 10));
}

TEST(SrtpSessionTest, ExternalHmacModule) {
  srtp_auth_t* auth = nullptr;
  // A key longer than 20 bytes and a tag longer than 20 bytes, the SHA-1 output size, are both
  // refused.
  EXPECT_EQ(srtp_err_status_bad_param, ExternalHmacAlloc(&auth, 21, 10));
  EXPECT_EQ(srtp_err_status_bad_param, ExternalHmacAlloc(&auth, 20, 21));
  ASSERT_EQ(srtp_err_status_ok, ExternalHmacAlloc(&auth, 20, 4));
  // The module reports the requested tag and key lengths and no prefix.
  EXPECT_EQ(4, auth->out_len);
  EXPECT_EQ(20, auth->key_len);
  EXPECT_EQ(0, auth->prefix_len);
  EXPECT_EQ(kExternalHmacSha1, auth->type->id);
  EXPECT_STREQ("external hmac sha-1 authentication", auth->type->description);
  uint8_t long_key[21] = {0};
  EXPECT_EQ(srtp_err_status_bad_param, ExternalHmacInit(auth->state, long_key, 21));
  EXPECT_EQ(srtp_err_status_ok, ExternalHmacInit(auth->state, long_key, 20));
  uint8_t tag[4] = {0};
  // The computed tag is the module's fixed pattern, whatever key and input are given.
  EXPECT_EQ(srtp_err_status_ok, ExternalHmacCompute(auth->state, long_key, 3, 4, tag));
  EXPECT_EQ("baddbadd", ToHex(tag, 4));
  // The library's self-test of the type passes with its RFC 2202 case.
  EXPECT_EQ(srtp_err_status_ok, srtp_auth_type_self_test(auth->type));
  EXPECT_EQ(srtp_err_status_ok, ExternalHmacDealloc(auth));
}

TEST(SrtpSessionTest, AuthFailureEventOnceAtTheHundredFirstAndThinnedLogs) {
  std::vector<std::vector<std::string>> events;
  SetRtcEventHook([&](const std::string& type, int32_t code, std::vector<std::string>& fields) {
    std::vector<std::string> e = {type, std::to_string(code)};
    e.insert(e.end(), fields.begin(), fields.end());
    events.push_back(e);
  });
  test::ScopedLogCapture log(rtc::LS_INFO);
  Bytes key(30, 6);
  Bytes other(30, 7);
  SrtpSession send;
  SrtpSession recv;
  // Sender and receiver keys differ, so every packet fails authentication at the receiver.
  ASSERT_TRUE(send.SetSendKey(rtc::kSrtpAes128CmSha1_80, other.data(), 30, {}));
  ASSERT_TRUE(recv.SetRecvKey(rtc::kSrtpAes128CmSha1_80, key.data(), 30, {}));
  // The process-wide count starts at 98, so the third of five failures makes it 101, where the
  // event fires. The other four failures must not fire it.
  SrtpSession::SetAuthFailureCountForTesting(98);
  for (int i = 0; i < 5; ++i) {
    Bytes rtp = MakeRtp(static_cast<uint16_t>(100 + i), 5, 20);
    rtp.resize(rtp.size() + 10);
    int len = 0;
    ASSERT_TRUE(send.ProtectRtp(rtp.data(), 32, static_cast<int>(rtp.size()), &len));
    int out = 0;
    EXPECT_FALSE(recv.UnprotectRtp(rtp.data(), len, &out));
  }
  // The hook is removed before the checks, so no later event writes into the local vector.
  SetRtcEventHook(nullptr);
  ASSERT_EQ(1u, events.size());
  EXPECT_THAT(events[0], ::testing::ElementsAre("rtcError", "0", "34000005",
                                                "srtp_err_status_auth_fail", "7"));
  // 98 + 5.
  EXPECT_EQ(103, SrtpSession::AuthFailureCountForTesting());
  // The per-session count sees all five failures, although only one is logged.
  EXPECT_EQ(5, recv.decryption_failure_count());
  // Only the first of the session's failures is logged.
  int logged = 0;
  for (const std::string& line : log.texts())
    if (line.find("Failed to unprotect SRTP packet, err=7") != std::string::npos) ++logged;
  EXPECT_EQ(1, logged);
}

}  // namespace
}  // namespace rtcmedia
