// rtcmedia::SrtpSession: one libsrtp session for one direction. It turns an
// SRTP suite id and master key plus salt into a libsrtp policy, creates or
// re-keys the session, and protects or unprotects RTP and RTCP packets in
// place in the caller's buffer.
//
//   rtcmedia::SrtpSession send;
//   if (!send.SetSendKey(rtc::kSrtpAes128CmSha1_80, key, 30, {})) return;
//   int out_len = 0;
//   // `buffer` holds `len` bytes of RTP and has room for the tag behind them.
//   send.ProtectRtp(buffer, len, capacity, &out_len);
//
// The library is initialised when the first session is keyed and shut down
// when the last keyed session is released (use count under a process-wide
// spin lock). Suite 9 (AEAD_SM4_128_GCM) maps to libsrtp's null cipher and
// null authentication and would send media in clear, so sessions refuse it.
// Sessions run on the network thread only.
#ifndef PC_SRTP_SESSION_H_
#define PC_SRTP_SESSION_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <vector>

#include "srtp2/srtp.h"

namespace rtcmedia {

class SrtpSession {
 public:
  SrtpSession();
  ~SrtpSession();
  SrtpSession(const SrtpSession&) = delete;
  SrtpSession& operator=(const SrtpSession&) = delete;

  // Create the session for sending (any outbound SSRC) or receiving (any
  // inbound SSRC). `key` holds master key then master salt; its length must
  // be the suite's key plus salt length. False when a session exists already
  // or the suite, key or library refuses.
  bool SetSendKey(int crypto_suite, const uint8_t* key, size_t len,
                  const std::vector<int>& extension_ids);
  bool SetRecvKey(int crypto_suite, const uint8_t* key, size_t len,
                  const std::vector<int>& extension_ids);
  // Re-key an existing session.
  bool UpdateSendKey(int crypto_suite, const uint8_t* key, size_t len,
                     const std::vector<int>& extension_ids);
  bool UpdateRecvKey(int crypto_suite, const uint8_t* key, size_t len,
                     const std::vector<int>& extension_ids);

  // In place. Protecting needs `in_len` + tag bytes of room (RTCP: tag + 4).
  bool ProtectRtp(void* data, int in_len, int max_len, int* out_len);
  bool ProtectRtcp(void* data, int in_len, int max_len, int* out_len);
  bool UnprotectRtp(void* data, int in_len, int* out_len);
  bool UnprotectRtcp(void* data, int in_len, int* out_len);

  // Tag lengths of the current policy in bytes (0 before keying).
  int rtp_auth_tag_len() const { return rtp_auth_tag_len_; }
  int rtcp_auth_tag_len() const { return rtcp_auth_tag_len_; }

  // External authentication writes a fixed tag that nothing replaces, which
  // would send packets that no peer can authenticate: asking for it is
  // logged as an error and refused (false); sessions key with libsrtp's own
  // HMAC-SHA1.
  bool EnableExternalAuth();
  bool IsExternalAuthEnabled() const { return external_auth_enabled_; }
  bool IsExternalAuthActive() const { return external_auth_active_; }

  int decryption_failure_count() const { return decryption_failure_count_; }

  // The process-wide count of RTP authentication failures; tests set it to
  // reach the reporting threshold.
  static int AuthFailureCountForTesting();
  static void SetAuthFailureCountForTesting(int count);

 private:
  bool SetKey(int type, int crypto_suite, const uint8_t* key, size_t len,
              const std::vector<int>& extension_ids);
  bool UpdateKey(int type, int crypto_suite, const uint8_t* key, size_t len,
                 const std::vector<int>& extension_ids);
  bool ConfigureSession(int type, int crypto_suite, const uint8_t* key, size_t len,
                        const std::vector<int>& extension_ids);

  srtp_t session_ = nullptr;
  int rtp_auth_tag_len_ = 0;
  int rtcp_auth_tag_len_ = 0;
  bool library_acquired_ = false;
  std::map<uint32_t, int> last_seq_by_ssrc_;
  bool external_auth_active_ = false;
  bool external_auth_enabled_ = false;
  int decryption_failure_count_ = 0;
};

}  // namespace rtcmedia

#endif  // PC_SRTP_SESSION_H_
