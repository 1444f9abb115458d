/*
 * Adds SRTP protection on top of RtpTransport. ApplyRtpKeys creates or updates one send and one
 * receive SrtpSession, either called directly or reached through InstallSendKey/InstallReceiveKey,
 * which decode SDES inline keys and apply them once both directions are in. ApplyRtcpKeys can add
 * a separate pair used only for RTCP. Outgoing packets pass TransmitRtp/TransmitRtcp, are
 * protected in place within the buffer's capacity, then go to SendPacket; incoming packets pass
 * Handle*Packet, are unprotected, shrunk, then demuxed or signaled. Every packet path refuses or
 * drops unless both RTP sessions exist, and writability combines that with the base transport's
 * state.
 */
#include "pc/srtp_transport.h"

#include <utility>

#include "pc/srtp_filter.h"
#include "rtc_base/logging.h"
#include "rtc_base/ssl_stream_adapter.h"
#include "rtc_base/trace_event.h"

namespace vrtc {
namespace {

// Gives the big-endian sequence number from bytes 2 and 3, or -1 when fewer than the 12 fixed
// header bytes exist; bytes 0x01 0x90 give 400. Callers treat -1 as "do not log".
int ReadSeq(const uint8_t* p, size_t len) {
  return len >= 12 ? (p[2] << 8) | p[3] : -1;
}

// Widening p[8] to uint32_t before the 24-bit shift keeps its top bit out of int arithmetic; short
// input yields 0.
uint32_t ReadSsrc(const uint8_t* p, size_t len) {
  return len >= 12 ? (static_cast<uint32_t>(p[8]) << 24) | (p[9] << 16) | (p[10] << 8) | p[11]
                   : 0;
}

// Logs the message with the error type's name appended, e.g. "... (UNSUPPORTED_OPERATION)", and
// returns the same error to the caller.
RTCError LoggedError(RTCErrorType type, const std::string& message) {
  RTC_LOG(LS_ERROR) << message << " (" << ToString(type) << ")";
  return RTCError(type, message);
}

}  // namespace

SrtpTransport::SrtpTransport(bool rtcp_mux_enabled) : RtpTransport(rtcp_mux_enabled) {}

SrtpTransport::~SrtpTransport() = default;

// Only the two RTP sessions decide activity; the RTCP pair alone never activates the transport,
// since the RTCP paths fall back to the RTP sessions.
bool SrtpTransport::IsSrtpActive() const {
  return send_session_ != nullptr && recv_session_ != nullptr;
}

// external_auth_enabled_ is read only here, so changing it later does not affect sessions that
// already exist; the receive session never gets it.
void SrtpTransport::CreateSessions() {
  send_session_ = std::make_unique<rtcmedia::SrtpSession>();
  recv_session_ = std::make_unique<rtcmedia::SrtpSession>();
  if (external_auth_enabled_) send_session_->EnableExternalAuth();
}

bool SrtpTransport::ApplyRtpKeys(int send_suite, const uint8_t* send_key, int send_key_len,
                                 const std::vector<int>& send_extension_ids, int recv_suite,
                                 const uint8_t* recv_key, int recv_key_len,
                                 const std::vector<int>& recv_extension_ids) {
  // Existing sessions are re-keyed in place; otherwise fresh ones are created. The update branch
  // relies on both RTP sessions being created and reset together. Because of &&, the receive key
  // is not tried once the send key fails.
  const char* verb;
  bool ok;
  if (send_session_) {
    verb = "updated";
    ok = send_session_->UpdateSendKey(send_suite, send_key, send_key_len, send_extension_ids) &&
         recv_session_->UpdateRecvKey(recv_suite, recv_key, recv_key_len, recv_extension_ids);
  } else {
    verb = "activated";
    CreateSessions();
    ok = send_session_->SetSendKey(send_suite, send_key, send_key_len, send_extension_ids) &&
         recv_session_->SetRecvKey(recv_suite, recv_key, recv_key_len, recv_extension_ids);
  }
  if (!ok) {
    // A failure in either direction drops all four sessions, RTCP ones included, so the transport
    // ends inactive rather than half keyed.
    ResetSrtpSessions();
    return false;
  }
  RTC_LOG(LS_INFO) << "SRTP " << verb << " with negotiated parameters: send cipher_suite "
                   << send_suite << " recv cipher_suite " << recv_suite;
  // Becoming active can make the transport writable, so listeners are told here; a re-key that
  // leaves it writable sends no signal.
  RefreshWritableState();
  return true;
}

bool SrtpTransport::ApplyRtcpKeys(int send_suite, const uint8_t* send_key, int send_key_len,
                                  const std::vector<int>& send_extension_ids, int recv_suite,
                                  const uint8_t* recv_key, int recv_key_len,
                                  const std::vector<int>& recv_extension_ids) {
  // The RTCP pair can be set once; a second call is refused without touching the current sessions.
  if (send_rtcp_session_ || recv_rtcp_session_) {
    RTC_LOG(LS_ERROR) << "Tried to set SRTCP Params when filter already active";
    return false;
  }
  send_rtcp_session_ = std::make_unique<rtcmedia::SrtpSession>();
  if (!send_rtcp_session_->SetSendKey(send_suite, send_key, send_key_len, send_extension_ids))
    return false;
  recv_rtcp_session_ = std::make_unique<rtcmedia::SrtpSession>();
  if (!recv_rtcp_session_->SetRecvKey(recv_suite, recv_key, recv_key_len, recv_extension_ids))
    return false;
  RTC_LOG(LS_INFO) << "SRTCP activated with negotiated parameters: send cipher_suite "
                   << send_suite << " recv cipher_suite " << recv_suite;
  // Separate RTCP sessions do not change IsSrtpActive, so this normally reports no change.
  RefreshWritableState();
  return true;
}

// Releasing the sessions makes IsSrtpActive false, so RefreshWritableState reports false if true
// was last reported.
void SrtpTransport::ResetSrtpSessions() {
  send_session_.reset();
  recv_session_.reset();
  send_rtcp_session_.reset();
  recv_rtcp_session_.reset();
  RefreshWritableState();
  RTC_LOG(LS_INFO) << "The params in SRTP transport are reset.";
}

// writable_ holds the last value signaled, so only changes go out: keys applied over a writable
// base give one true, a later re-key gives nothing.
void SrtpTransport::RefreshWritableState() {
  const bool writable = IsWritableFor(true) && IsWritableFor(false);
  if (writable != writable_) {
    writable_ = writable;
    SignalWritableChanged(writable);
  }
}

// Both the RTP and RTCP forms require active SRTP in addition to the base transport's own state.
bool SrtpTransport::IsWritableFor(bool rtcp) const {
  return IsSrtpActive() && RtpTransport::IsWritableFor(rtcp);
}

bool SrtpTransport::ProtectRtp(void* data, int in_len, int max_len, int* out_len) {
  if (!IsSrtpActive()) {
    RTC_LOG(LS_WARNING) << "Failed to ProtectRtp: SRTP not active";
    return false;
  }
  return send_session_->ProtectRtp(data, in_len, max_len, out_len);
}

bool SrtpTransport::ProtectRtcp(void* data, int in_len, int max_len, int* out_len) {
  if (!IsSrtpActive()) {
    RTC_LOG(LS_WARNING) << "Failed to ProtectRtcp: SRTP not active";
    return false;
  }
  // The separate RTCP send session wins when present; otherwise RTCP is protected with the RTP
  // send session.
  rtcmedia::SrtpSession* session = send_rtcp_session_ ? send_rtcp_session_.get()
                                                      : send_session_.get();
  return session->ProtectRtcp(data, in_len, max_len, out_len);
}

bool SrtpTransport::UnprotectRtp(void* data, int in_len, int* out_len) {
  if (!IsSrtpActive()) {
    RTC_LOG(LS_WARNING) << "Failed to UnprotectRtp: SRTP not active";
    return false;
  }
  return recv_session_->UnprotectRtp(data, in_len, out_len);
}

bool SrtpTransport::UnprotectRtcp(void* data, int in_len, int* out_len) {
  if (!IsSrtpActive()) {
    RTC_LOG(LS_WARNING) << "Failed to UnprotectRtcp: SRTP not active";
    return false;
  }
  rtcmedia::SrtpSession* session = recv_rtcp_session_ ? recv_rtcp_session_.get()
                                                      : recv_session_.get();
  return session->UnprotectRtcp(data, in_len, out_len);
}

// Reports only the RTP auth tag length of the send session, not any RTCP trailer, and 0 when
// inactive.
int SrtpTransport::GetSrtpOverhead() const {
  if (!IsSrtpActive()) {
    RTC_LOG(LS_WARNING) << "Failed to GetSrtpOverhead: SRTP not active";
    return 0;
  }
  return send_session_->rtp_auth_tag_len();
}

bool SrtpTransport::TransmitRtp(rtc::CopyOnWriteBuffer* packet,
                                const rtc::PacketOptions& options, int flags) {
  if (!IsSrtpActive()) {
    RTC_LOG(LS_ERROR) << "Failed to send the packet because SRTP transport is inactive.";
    return false;
  }
  rtc::PacketOptions updated_options = options;
  TRACE_EVENT0("vrtc", "SRTP Encode");
  uint8_t* data = packet->MutableData();
  const int len = static_cast<int>(packet->size());
  int out_len = 0;
  // The buffer's capacity is the limit for in-place growth, so a packet with no spare room (13
  // bytes in a 13-byte buffer) fails here.
  if (!ProtectRtp(data, len, static_cast<int>(packet->capacity()), &out_len)) {
    const int seq = ReadSeq(data, len);
    // Only sequence numbers divisible by 200 are logged (400 is, 401 is not), and packets too
    // short for a header never are.
    if (seq >= 0 && seq % 200 == 0) {
      RTC_LOG(LS_ERROR) << "Failed to protect RTP packet: size=" << len << ", seqnum=" << seq
                        << ", SSRC=" << ReadSsrc(data, len);
    }
    return false;
  }
  // out_len includes the added tag, so the buffer grows to the protected size before it is sent on
  // the RTP channel.
  packet->SetSize(out_len);
  return SendPacket(false, packet, updated_options, flags);
}

bool SrtpTransport::TransmitRtcp(rtc::CopyOnWriteBuffer* packet,
                                 const rtc::PacketOptions& options, int flags) {
  if (!IsSrtpActive()) {
    RTC_LOG(LS_ERROR) << "Failed to send the packet because SRTP transport is inactive.";
    return false;
  }
  TRACE_EVENT0("vrtc", "SRTP Encode");
  uint8_t* data = packet->MutableData();
  const int len = static_cast<int>(packet->size());
  int out_len = 0;
  if (!ProtectRtcp(data, len, static_cast<int>(packet->capacity()), &out_len)) {
    // Every RTCP protect failure is logged; byte 1 is the packet type, e.g. 201, and -1 is shown
    // for packets under 4 bytes.
    RTC_LOG(LS_ERROR) << "Failed to protect RTCP packet: size=" << len
                      << ", type=" << (len >= 4 ? static_cast<int>(data[1]) : -1);
    return false;
  }
  packet->SetSize(out_len);
  return SendPacket(true, packet, options, flags);
}

void SrtpTransport::HandleRtpPacket(rtc::CopyOnWriteBuffer* packet, int64_t packet_time_us) {
  if (!IsSrtpActive()) {
    RTC_LOG(LS_WARNING) << "Inactive SRTP transport received an RTP packet. Drop it.";
    return;
  }
  TRACE_EVENT0("vrtc", "SRTP Decode");
  uint8_t* data = packet->MutableData();
  const int len = static_cast<int>(packet->size());
  int out_len = 0;
  if (!UnprotectRtp(data, len, &out_len)) {
    // The check runs before the increment, so failures 1, 101 and 201 are logged and each shows
    // the count before it (0, 100, 200).
    if (decryption_failure_count_ % 100 == 0) {
      RTC_LOG(LS_ERROR) << "Failed to unprotect RTP packet: size=" << len
                        << ", seqnum=" << ReadSeq(data, len) << ", SSRC=" << ReadSsrc(data, len)
                        << ", previous failure count: " << decryption_failure_count_;
    }
    ++decryption_failure_count_;
    return;
  }
  // Shrinking to out_len drops the SRTP tag before the packet is moved to the demuxer; the
  // caller's buffer is left moved-from.
  packet->SetSize(out_len);
  DemuxPacket(std::move(*packet), packet_time_us);
}

void SrtpTransport::HandleRtcpPacket(rtc::CopyOnWriteBuffer* packet, int64_t packet_time_us) {
  if (!IsSrtpActive()) {
    RTC_LOG(LS_WARNING) << "Inactive SRTP transport received an RTCP packet. Drop it.";
    return;
  }
  TRACE_EVENT0("vrtc", "SRTP Decode");
  uint8_t* data = packet->MutableData();
  const int len = static_cast<int>(packet->size());
  int out_len = 0;
  // Each RTCP failure is logged without throttling and without touching decryption_failure_count_.
  if (!UnprotectRtcp(data, len, &out_len)) {
    RTC_LOG(LS_ERROR) << "Failed to unprotect RTCP packet: size=" << len
                      << ", type=" << (len >= 2 ? static_cast<int>(data[1]) : -1);
    return;
  }
  packet->SetSize(out_len);
  SignalRtcpReceived(packet, packet_time_us);
}

void SrtpTransport::HandleNetworkRoute(absl::optional<rtc::NetworkRoute> route) {
  // Adds the RTP tag length to the route's per-packet overhead, e.g. 28 becomes 32 with a 4-byte
  // tag; while inactive 0 is added.
  if (route) route->packet_overhead += GetSrtpOverhead();
  SignalRouteChanged(route);
}

// Unlike RefreshWritableState, this signals on every call and leaves writable_ untouched, so false
// may be repeated while no keys exist.
void SrtpTransport::HandleWritableState(rtc::PacketTransportInternal* packet_transport) {
  const bool writable = IsWritableFor(true) && IsWritableFor(false);
  RTC_LOG(LS_SENSITIVE) << static_cast<const void*>(this) << ": OnWritableState from:"
                        << static_cast<const void*>(packet_transport) << " " << writable;
  SignalWritableChanged(writable);
}

RTCError SrtpTransport::InstallSendKey(const rtcmedia::CryptoAttribute& params) {
  return InstallKey(true, params);
}

RTCError SrtpTransport::InstallReceiveKey(const rtcmedia::CryptoAttribute& params) {
  return InstallKey(false, params);
}

// Validates one direction's SDES crypto parameters, decodes its key into that direction's buffer,
// and applies both directions once the other has already been accepted.
RTCError SrtpTransport::InstallKey(bool send, const rtcmedia::CryptoAttribute& params) {
  absl::optional<rtcmedia::CryptoAttribute>& own_params = send ? send_params_ : recv_params_;
  const absl::optional<rtcmedia::CryptoAttribute>& other_params =
      send ? recv_params_ : send_params_;
  // own_params is set only at the very end, so any failure below leaves the direction free to be
  // installed again.
  if (own_params) {
    return LoggedError(RTCErrorType::UNSUPPORTED_OPERATION,
                       send ? "Setting the SRTP send key twice is currently unsupported."
                            : "Setting the SRTP receive key twice is currently unsupported.");
  }
  // Suites are compared by their names as given, before either name is resolved to an id.
  if (other_params && other_params->suite != params.suite) {
    return LoggedError(RTCErrorType::UNSUPPORTED_OPERATION,
                       "The send key and receive key must have the same cipher suite.");
  }
  absl::optional<int>& suite = send ? send_cipher_suite_ : recv_cipher_suite_;
  // The resolved id is stored before it is checked, so a refused suite still leaves an id behind.
  suite = rtc::SrtpCryptoSuiteFromName(params.suite);
  if (*suite == rtc::kSrtpInvalidCryptoSuite) {
    return RTCError(RTCErrorType::INVALID_PARAMETER, "Invalid SRTP crypto suite");
  }
  int key_len = 0;
  int salt_len = 0;
  if (!rtc::GetSrtpKeyAndSaltLengths(*suite, &key_len, &salt_len)) {
    return RTCError(RTCErrorType::INVALID_PARAMETER,
                    send ? "Could not get lengths for crypto suite(s): send cipher_suite "
                         : "Could not get lengths for crypto suite(s): recv cipher_suite ");
  }
  rtc::ZeroOnFreeBuffer<uint8_t>& key = send ? send_key_ : recv_key_;
  // The buffer is sized to key plus salt for this suite, so the decoded inline key must fit that
  // size.
  key.SetSize(key_len + salt_len);
  if (!rtcmedia::DecodeInlineKey(params.key_params, key.data(), key.size())) {
    return RTCError(RTCErrorType::INVALID_PARAMETER, "Failed to parse the crypto key params");
  }
  // Keys are applied once the other direction was installed successfully
  // too (a suite id alone may stem from a refused key).
  const bool both_known = other_params.has_value();
  // Empty extension id lists are passed, so keys from this path encrypt no header extensions.
  if (both_known &&
      !ApplyRtpKeys(*send_cipher_suite_, send_key_.data(), static_cast<int>(send_key_.size()), {},
                    *recv_cipher_suite_, recv_key_.data(), static_cast<int>(recv_key_.size()),
                    {})) {
    return RTCError(RTCErrorType::INVALID_PARAMETER, "Failed to set the crypto key params");
  }
  // Recorded only after decoding and any ApplyRtpKeys succeeded, which makes a repeat call for
  // this direction fail above.
  own_params = params;
  return RTCError::OK();
}

}  // namespace vrtc
