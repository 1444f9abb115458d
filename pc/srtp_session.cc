/*
 * Wraps one libsrtp session per SrtpSession, for either sending or receiving. SetSendKey or
 * SetRecvKey creates it once, the Update calls rekey it, and the Protect and Unprotect calls
 * transform packets in place. All sessions share the library through a lock-guarded use count: the
 * first session keyed initialises it, and the last one destroyed shuts it down. A suite is turned
 * into a policy and checked against its key and salt lengths before libsrtp sees it, and SM4 is
 * refused outright. Failures are logged with throttling and fed to histograms, and authentication
 * failures are also counted process-wide.
 */
#include "pc/srtp_session.h"

#include <signal.h>
#include <string.h>

#include <atomic>
#include <string>

#include "pc/external_hmac.h"
#include "rtc_base/logging.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/srtp_crypto_suites.h"
#include "rtc_base/ssl_stream_adapter.h"
#include "rtc_base/synchronization/global_spin_lock.h"
#include "system_wrappers/include/metrics.h"

namespace rtcmedia {
namespace {

// libsrtp's authentication-failure status.
constexpr int kSrtpAuthFail = srtp_err_status_auth_fail;
// The failure after this many earlier ones is reported once to the servers.
constexpr int kAuthFailureReportCount = 100;
// The upper bound passed to the enumeration histograms that record libsrtp error codes from
// unprotect.
constexpr int kUnprotectErrorBoundary = 28;
// The replay window, in packets, set on every policy.
constexpr int kReplayWindowSize = 1024;

// Guards g_library_use_count and the init and shutdown that it triggers.
rtc::GlobalSpinLock g_library_lock;
int g_library_use_count = 0;
// Shared by every session and thread, hence atomic. Only the RTP unprotect path and the testing
// accessors touch it.
std::atomic<int> g_auth_failure_count{0};

void HandleSrtpEvent(srtp_event_data_t* data) {
  // Events for a session without user data are dropped. The destructor clears the user data before
  // deallocating.
  if (data == nullptr || srtp_get_user_data(data->session) == nullptr) return;
  switch (data->event) {
    case event_ssrc_collision:
      RTC_LOG(LS_INFO) << "SRTP event: SSRC collision";
      break;
    case event_key_soft_limit:
      RTC_LOG(LS_INFO) << "SRTP event: reached soft key usage limit";
      break;
    case event_key_hard_limit:
      RTC_LOG(LS_INFO) << "SRTP event: reached hard key usage limit";
      break;
    case event_packet_index_limit:
      RTC_LOG(LS_INFO) << "SRTP event: reached hard packet limit (2^48 packets)";
      break;
    default:
      RTC_LOG(LS_INFO) << "SRTP event: unknown " << static_cast<int>(data->event);
      break;
  }
}

void HandleSrtpLog(srtp_log_level_t level, const char* msg, void* /*data*/) {
  RTC_LOG(LS_INFO) << "SRTP-LOG " << static_cast<int>(level) << " : " << msg;
}

// libsrtp as the system builds it may take its ciphers from NSS, whose first
// initialisation sets SIGPIPE to "ignore" for the whole process. Signal
// dispositions belong to the program that loaded this library (a Java VM
// checks that its handlers stay in place), so the one found before is put
// back; this library's own sockets and pipes never raise SIGPIPE.
srtp_err_status_t InitSrtpKeepingSigpipeDisposition() {
  struct sigaction previous;
  // If the current disposition cannot be read, srtp_init still runs, but nothing is restored
  // afterwards.
  const bool saved = sigaction(SIGPIPE, nullptr, &previous) == 0;
  const srtp_err_status_t err = srtp_init();
  if (saved) sigaction(SIGPIPE, &previous, nullptr);
  return err;
}

bool AcquireSrtpLibrary() {
  rtc::GlobalSpinLockScope scope(&g_library_lock);
  // Later callers only bump the count. Only the first runs init and installs the event handler and
  // the HMAC.
  if (g_library_use_count > 0) {
    ++g_library_use_count;
    return true;
  }
  srtp_err_status_t err = InitSrtpKeepingSigpipeDisposition();
  if (err != srtp_err_status_ok) {
    RTC_LOG(LS_ERROR) << "Failed to init SRTP, err=" << static_cast<int>(err);
    // The count stays at zero, so the next acquire tries init again.
    return false;
  }
  srtp_install_event_handler(&HandleSrtpEvent);
  err = InstallExternalHmac();
  if (err != srtp_err_status_ok) {
    RTC_LOG(LS_ERROR) << "Failed to initialize fake auth, err=" << static_cast<int>(err);
    // Undoes the init, so a failed acquire leaves the library uninitialised and the count at zero.
    srtp_shutdown();
    return false;
  }
  g_library_use_count = 1;
  return true;
}

void ReleaseSrtpLibrary() {
  rtc::GlobalSpinLockScope scope(&g_library_lock);
  // An unmatched release is ignored, so the count never goes negative.
  if (g_library_use_count <= 0) return;
  if (--g_library_use_count == 0) {
    srtp_err_status_t err = srtp_shutdown();
    if (err != srtp_err_status_ok)
      RTC_LOG(LS_ERROR) << "srtp_shutdown failed. err=" << static_cast<int>(err);
  }
}

// Fills `policy` for the suite's RTP and RTCP protection; false for a suite
// without a policy.
bool FillPolicy(int crypto_suite, srtp_policy_t* policy) {
  // Only these four suites yield a policy. ConfigureSession fails for any other suite before it
  // looks at the key.
  switch (crypto_suite) {
    case rtc::kSrtpAes128CmSha1_80:
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy->rtp);
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy->rtcp);
      return true;
    case rtc::kSrtpAes128CmSha1_32:
      // The 32-bit tag is for RTP only; RTCP keeps the 80-bit one (RFC 5764).
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&policy->rtp);
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy->rtcp);
      return true;
    case rtc::kSrtpAeadAes128Gcm:
      srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy->rtp);
      srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy->rtcp);
      return true;
    case rtc::kSrtpAeadAes256Gcm:
      srtp_crypto_policy_set_aes_gcm_256_16_auth(&policy->rtp);
      srtp_crypto_policy_set_aes_gcm_256_16_auth(&policy->rtcp);
      return true;
    default:
      return false;
  }
}

// Reads RTP header fields in network byte order: the sequence number from bytes 2–3 and the SSRC
// from bytes 8–11. For example, bytes 2–3 of 0x01 0x02 give 258. Under 12 bytes there is no full
// header, and -1 and 0 are returned.
void ReadSeqAndSsrc(const void* data, int len, int* seq, uint32_t* ssrc) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (len < 12) {
    *seq = -1;
    *ssrc = 0;
    return;
  }
  *seq = (p[2] << 8) | p[3];
  *ssrc = (static_cast<uint32_t>(p[8]) << 24) | (p[9] << 16) | (p[10] << 8) | p[11];
}

}  // namespace

SrtpSession::SrtpSession() = default;

// Clearing the user data before dealloc makes HandleSrtpEvent drop any event for this session. The
// library is released only if SetKey acquired it.
SrtpSession::~SrtpSession() {
  if (session_ != nullptr) {
    srtp_set_user_data(session_, nullptr);
    srtp_dealloc(session_);
  }
  if (library_acquired_) ReleaseSrtpLibrary();
}

bool SrtpSession::SetSendKey(int crypto_suite, const uint8_t* key, size_t len,
                             const std::vector<int>& extension_ids) {
  // Uses the outbound wildcard SSRC, so one session protects every outgoing stream. A session
  // keyed this way cannot also be keyed for receiving, because SetKey refuses a second creation.
  return SetKey(ssrc_any_outbound, crypto_suite, key, len, extension_ids);
}

bool SrtpSession::SetRecvKey(int crypto_suite, const uint8_t* key, size_t len,
                             const std::vector<int>& extension_ids) {
  return SetKey(ssrc_any_inbound, crypto_suite, key, len, extension_ids);
}

bool SrtpSession::UpdateSendKey(int crypto_suite, const uint8_t* key, size_t len,
                                const std::vector<int>& extension_ids) {
  return UpdateKey(ssrc_any_outbound, crypto_suite, key, len, extension_ids);
}

bool SrtpSession::UpdateRecvKey(int crypto_suite, const uint8_t* key, size_t len,
                                const std::vector<int>& extension_ids) {
  return UpdateKey(ssrc_any_inbound, crypto_suite, key, len, extension_ids);
}

// Fails if a session already exists. The library stays acquired even when configuring fails; a
// retry does not acquire it again, and the destructor releases it.
bool SrtpSession::SetKey(int type, int crypto_suite, const uint8_t* key, size_t len,
                         const std::vector<int>& extension_ids) {
  if (session_ != nullptr) {
    RTC_LOG(LS_ERROR) << "Failed to create SRTP session: SRTP session already created";
    return false;
  }
  if (!library_acquired_) {
    if (!AcquireSrtpLibrary()) return false;
    library_acquired_ = true;
  }
  return ConfigureSession(type, crypto_suite, key, len, extension_ids);
}

bool SrtpSession::UpdateKey(int type, int crypto_suite, const uint8_t* key, size_t len,
                            const std::vector<int>& extension_ids) {
  // Rekeying needs the session that SetKey created. The direction type is passed again with the
  // new policy.
  if (session_ == nullptr) {
    RTC_LOG(LS_ERROR) << "Failed to update non-existing SRTP session";
    return false;
  }
  return ConfigureSession(type, crypto_suite, key, len, extension_ids);
}

bool SrtpSession::ConfigureSession(int type, int crypto_suite, const uint8_t* key, size_t len,
                                   const std::vector<int>& extension_ids) {
  // Used only in log messages, to tell creation from rekeying.
  const char* verb = session_ != nullptr ? "update" : "create";
  if (crypto_suite == rtc::kSrtpAeadSm4128Gcm) {
    // The library has no SM4; the suite would run with the null cipher and
    // no tag, i.e. media in clear while SRTP looks active.
    RTC_LOG(LS_ERROR) << "Failed to " << verb << " SRTP session: cipher_suite " << crypto_suite
                      << " (AEAD_SM4_128_GCM) has no cipher and no authentication here; refused";
    return false;
  }
  srtp_policy_t policy;
  // Zeroing leaves every field not set below at zero, including the extension-header list when
  // there are no ids.
  memset(&policy, 0, sizeof(policy));
  if (!FillPolicy(crypto_suite, &policy)) {
    RTC_LOG(LS_WARNING) << "Failed to " << verb << " SRTP session: unsupported cipher_suite "
                        << crypto_suite;
    return false;
  }
  int key_length = 0;
  int salt_length = 0;
  if (!rtc::GetSrtpKeyAndSaltLengths(crypto_suite, &key_length, &salt_length)) {
    RTC_LOG(LS_WARNING) << "Failed to " << verb
                        << " SRTP session: unsupported cipher_suite without length information"
                        << crypto_suite;
    return false;
  }
  // The buffer must hold exactly the key plus the salt. For example, a suite reporting 16 and 14
  // needs len 30, so 29 or 31 fails.
  if (key == nullptr || len != static_cast<size_t>(key_length + salt_length)) {
    RTC_LOG(LS_WARNING) << "Failed to " << verb << " SRTP session: invalid key";
    return false;
  }
  policy.ssrc.type = static_cast<srtp_ssrc_type_t>(type);
  policy.ssrc.value = 0;
  // The cast is needed only because the policy field is non-const.
  policy.key = const_cast<unsigned char*>(key);
  policy.window_size = kReplayWindowSize;
  // Lets a packet with an already-used sequence number be protected again instead of failing as a
  // replay.
  policy.allow_repeat_tx = 1;
  // External authentication is refused (EnableExternalAuth), so the send
  // policy always keeps libsrtp's own authentication.
  std::vector<int> ids = extension_ids;
  if (!ids.empty()) {
    policy.enc_xtn_hdr = ids.data();
    policy.enc_xtn_hdr_count = static_cast<int>(ids.size());
  }
  policy.next = nullptr;

  if (session_ != nullptr) {
    srtp_err_status_t err = srtp_update(session_, &policy);
    if (err != srtp_err_status_ok) {
      RTC_LOG(LS_ERROR) << "Failed to update SRTP session, err=" << static_cast<int>(err);
      return false;
    }
  } else {
    srtp_err_status_t err = srtp_create(&session_, &policy);
    if (err != srtp_err_status_ok) {
      // Keeps session_ null after a failed create, so a later SetKey can try again.
      session_ = nullptr;
      RTC_LOG(LS_ERROR) << "Failed to create SRTP session, err=" << static_cast<int>(err);
      return false;
    }
    // libsrtp ships no module of that name; turning it on is harmless then.
    srtp_set_debug_module("vexo custom", 1);
    srtp_install_log_handler(&HandleSrtpLog, nullptr);
    // Lets HandleSrtpEvent pass events for this session.
    srtp_set_user_data(session_, this);
  }
  // Kept for the buffer-size checks in ProtectRtp and ProtectRtcp. An update refreshes them for
  // the new suite.
  rtp_auth_tag_len_ = policy.rtp.auth_tag_len;
  rtcp_auth_tag_len_ = policy.rtcp.auth_tag_len;
  external_auth_active_ = false;
  return true;
}

// Always refuses and logs. ConfigureSession never turns external authentication on.
bool SrtpSession::EnableExternalAuth() {
  RTC_LOG(LS_ERROR) << "External SRTP authentication writes a fixed tag; refused, keying with "
                       "the library's HMAC-SHA1";
  return false;
}

bool SrtpSession::ProtectRtp(void* data, int in_len, int max_len, int* out_len) {
  if (session_ == nullptr) {
    RTC_LOG(LS_WARNING) << "Failed to protect SRTP packet: no SRTP Session";
    return false;
  }
  // Protection appends the tag in place, so the buffer needs room for it. For example, an in_len
  // of 100 with a 10-byte tag needs a max_len of at least 110.
  const int need_len = in_len + rtp_auth_tag_len_;
  if (max_len < need_len) {
    RTC_LOG(LS_WARNING) << "Failed to protect SRTP packet: The buffer length " << max_len
                        << " is less than the needed " << need_len;
    return false;
  }
  int seq = -1;
  uint32_t ssrc = 0;
  ReadSeqAndSsrc(data, in_len, &seq, &ssrc);
  // A stream not seen before counts as previous 0, so its first failure or success is logged.
  auto it = last_seq_by_ssrc_.find(ssrc);
  const int previous = it == last_seq_by_ssrc_.end() ? 0 : it->second;
  *out_len = in_len;
  srtp_err_status_t err = srtp_protect(session_, data, out_len);
  if (err != srtp_err_status_ok) {
    // Throttled: a failure is logged only when the stored last sequence number is a multiple of
    // 200.
    if (previous % 200 == 0) {
      RTC_LOG(LS_WARNING) << "Failed to protect SRTP packet, seqnum=" << seq
                          << ", err=" << static_cast<int>(err) << ", last seqnum=" << previous;
    }
    return false;
  }
  // Only packets with a full header are recorded; a short packet leaves the map unchanged. A
  // success is logged when the previous number is a multiple of 1000, for example on the packet
  // after seq 2000.
  if (in_len >= 12) {
    if (previous % 1000 == 0) {
      RTC_LOG(LS_INFO) << "Protected SRTP packet, seqnum=" << seq << ", last seqnum=" << previous
                       << " ssrc:" << ssrc << " session:" << static_cast<const void*>(this);
    }
    last_seq_by_ssrc_[ssrc] = seq;
  }
  return true;
}

bool SrtpSession::ProtectRtcp(void* data, int in_len, int max_len, int* out_len) {
  if (session_ == nullptr) {
    RTC_LOG(LS_WARNING) << "Failed to protect SRTCP packet: no SRTP Session";
    return false;
  }
  // SRTCP adds the tag and a 4-byte index. For example, 32 bytes with a 10-byte tag need 46.
  const int need_len = in_len + rtcp_auth_tag_len_ + 4;
  if (max_len < need_len) {
    RTC_LOG(LS_WARNING) << "Failed to protect SRTCP packet: The buffer length " << max_len
                        << " is less than the needed " << need_len;
    return false;
  }
  *out_len = in_len;
  srtp_err_status_t err = srtp_protect_rtcp(session_, data, out_len);
  if (err != srtp_err_status_ok) {
    RTC_LOG(LS_WARNING) << "Failed to protect SRTCP packet, err=" << static_cast<int>(err);
    return false;
  }
  return true;
}

bool SrtpSession::UnprotectRtp(void* data, int in_len, int* out_len) {
  if (session_ == nullptr) {
    RTC_LOG(LS_WARNING) << "Failed to unprotect SRTP packet: no SRTP Session";
    return false;
  }
  *out_len = in_len;
  srtp_err_status_t err = srtp_unprotect(session_, data, out_len);
  if (err == srtp_err_status_ok) return true;
  if (err == kSrtpAuthFail) {
    // fetch_add returns the value before the increment, so the event is posted only on the failure
    // that finds exactly 100 earlier ones. The counter is shared by all sessions and never reset
    // here.
    if (g_auth_failure_count.fetch_add(1) == kAuthFailureReportCount) {
      std::vector<std::string> fields = {"34000005", "srtp_err_status_auth_fail", "7"};
      PostRtcEvent("rtcError", 0, fields);
    }
  }
  // Per-session throttle: the count is checked before the increment, so failures 0, 100, 200 and
  // so on are logged.
  if (decryption_failure_count_ % 100 == 0) {
    RTC_LOG(LS_WARNING) << "Failed to unprotect SRTP packet, err=" << static_cast<int>(err)
                        << ", previous failure count: " << decryption_failure_count_;
  }
  ++decryption_failure_count_;
  // Every failure, authentication or not, is recorded under its error code when the histogram
  // exists.
  if (vrtc::MetricsHistogram* histogram = vrtc::GetEnumerationHistogram(
          "VRTC.PeerConnection.SrtpUnprotectError", kUnprotectErrorBoundary)) {
    histogram->Add(static_cast<int>(err));
  }
  return false;
}

bool SrtpSession::UnprotectRtcp(void* data, int in_len, int* out_len) {
  if (session_ == nullptr) {
    RTC_LOG(LS_WARNING) << "Failed to unprotect SRTCP packet: no SRTP Session";
    return false;
  }
  *out_len = in_len;
  srtp_err_status_t err = srtp_unprotect_rtcp(session_, data, out_len);
  if (err == srtp_err_status_ok) return true;
  // Unlike RTP, every SRTCP failure is logged, with its length.
  RTC_LOG(LS_WARNING) << "Failed to unprotect SRTCP packet, err=" << static_cast<int>(err)
                      << " DataLen:" << in_len;
  if (vrtc::MetricsHistogram* histogram = vrtc::GetEnumerationHistogram(
          "VRTC.PeerConnection.SrtcpUnprotectError", kUnprotectErrorBoundary)) {
    histogram->Add(static_cast<int>(err));
  }
  return false;
}

// These accessors read and set the process-wide counter. A test can start it at 100 so that the
// next authentication failure posts the event.
int SrtpSession::AuthFailureCountForTesting() {
  return g_auth_failure_count.load();
}

void SrtpSession::SetAuthFailureCountForTesting(int count) {
  g_auth_failure_count.store(count);
}

}  // namespace rtcmedia
