/*
 * Client side of a TURN relay: TurnPort resolves the server, opens a UDP or TCP/TLS socket, sends
 * an allocate request and, on success, publishes the relayed address as a candidate and keeps
 * refreshing it. Each remote peer gets a TurnEntry that asks for a permission at once and binds a
 * channel on its first payload send; outgoing data then goes as ChannelData instead of Send
 * indications. The request classes are driven by requests_, which sends their messages through
 * SendStunRequestPacket and routes the server's answers back to their
 * OnResponse/OnErrorResponse/OnRequestTimeout methods. These share realm_, nonce_ and hash_ on the
 * port, which AppendAuthAttributes reads for every signed request. Errors that must tear down
 * sockets or connections are posted to the port's thread and handled in OnMessage.
 */
#include "p2p/base/turn_port.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "p2p/base/connection.h"
#include "p2p/base/packet_socket_factory.h"
#include "rtc_base/byte_buffer.h"
#include "rtc_base/helpers.h"
#include "rtc_base/logging.h"
#include "rtc_base/network.h"
#include "rtc_base/string_encode.h"
#include "rtc_base/thread.h"
#include "system_wrappers/include/field_trial.h"

namespace rtcmedia {

namespace {

constexpr char kMultiMappingFieldTrial[] = "VRTC-TurnAddMultiMapping";
constexpr uint32_t kRequestedTransportUdp = 0x11000000;
constexpr int kTurnSendIndication = 0x0016;
constexpr int kTurnDataIndication = 0x0017;
constexpr int kTurnCreatePermissionRequest = 0x0008;
constexpr int kTurnChannelBindRequest = 0x0009;

// Hex form of the request's transaction ID, used only to tie log lines of one request together.
std::string IdText(const StunRequest* request) { return rtc::HexEncode(request->TransactionId()); }

// ProtoToString with a name for values outside the list.
std::string ProtocolName(ProtocolType proto) {
  const char* name = ProtoToString(proto);
  return name != nullptr ? name : "unknown";
}

// Empty when the response carries no ERROR-CODE attribute, so callers can always pass the result
// as a reason.
std::string ReasonOf(const StunMessage* response) {
  const StunErrorCodeAttribute* error = response->GetErrorCode();
  return error != nullptr ? error->reason() : std::string();
}

// An empty string means the write failed; SendToPeer treats that as a send error.
std::string Serialize(const StunMessage& message) {
  rtc::ByteBufferWriter buffer;
  if (!message.Write(&buffer)) return std::string();
  return std::string(buffer.Data(), buffer.Length());
}

// Each byte is cast to uint8_t before shifting so a char with the high bit set doesn't
// sign-extend; bytes 0x40, 0x01 give 0x4001.
uint16_t GetBE16(const char* p) {
  return static_cast<uint16_t>((static_cast<uint8_t>(p[0]) << 8) | static_cast<uint8_t>(p[1]));
}

// High byte first: 0x4001 is written as 0x40 then 0x01, the inverse of GetBE16.
void SetBE16(char* p, uint16_t value) {
  p[0] = static_cast<char>(value >> 8);
  p[1] = static_cast<char>(value & 0xFF);
}

using RemovalData = rtc::TypedMessageData<std::pair<TurnEntry*, int64_t>>;

}  // namespace

// ---------------------------------------------------------------------------
// ChannelData framing

bool WrapChannelData(int channel_number, const void* data, size_t size, std::string* frame) {
  // The length field is 16 bits, so a larger payload can't be framed; frame is left untouched.
  if (size > 0xFFFF) return false;
  // The header is the channel number then the payload length, each written with SetBE16.
  frame->resize(kTurnChannelDataHeaderSize + size);
  char* out = &(*frame)[0];
  SetBE16(out, static_cast<uint16_t>(channel_number));
  SetBE16(out + 2, static_cast<uint16_t>(size));
  // An empty payload skips memcpy, so data is never read when size is zero.
  if (size != 0) memcpy(out + kTurnChannelDataHeaderSize, data, size);
  return true;
}

bool UnwrapChannelData(const char* frame, size_t size, int* channel_number, const char** payload,
                       size_t* payload_size) {
  // Guarantees both 16-bit header reads below stay inside the buffer.
  if (size < kTurnChannelDataHeaderSize) return false;
  const uint16_t type = GetBE16(frame);
  // ChannelData types have the top two bits 01, i.e. 0x4000 to 0x7FFF: 0x4001 passes, 0x8001 and
  // 0x0001 fail. The channel number returned is the whole type, including these bits.
  if ((type & 0xC000) != 0x4000) return false;
  const uint16_t length = GetBE16(frame + 2);
  // The subtraction can't wrap because size is at least the header size here. Bytes beyond the
  // declared length are allowed and left out of the payload.
  if (size - kTurnChannelDataHeaderSize < length) return false;
  *channel_number = type;
  *payload = frame + kTurnChannelDataHeaderSize;
  *payload_size = length;
  return true;
}

// ---------------------------------------------------------------------------
// TurnAllocateRequest

TurnAllocateRequest::TurnAllocateRequest(TurnPort* port, int stale_nonce_retries)
    : StunRequest(new TurnMessage()), port_(port), stale_nonce_retries_(stale_nonce_retries) {}

// Authentication is added only once hash_ exists: the first allocate goes out unsigned, and the
// server's 401 challenge is handled by OnAuthChallenge, which fills in realm, nonce and hash
// before sending again.
void TurnAllocateRequest::BuildMessage(StunMessage* message) {
  message->SetType(TURN_ALLOCATE_REQUEST);
  message->AddAttribute(
      std::make_unique<StunUInt32Attribute>(STUN_ATTR_REQUESTED_TRANSPORT, kRequestedTransportUdp));
  if (!port_->hash().empty()) port_->AppendAuthAttributes(message);
  if (!port_->logging_id().empty()) {
    message->AddAttribute(
        std::make_unique<StunByteStringAttribute>(kTurnAttrLoggingId, port_->logging_id()));
  }
  // The customizer hook runs last, after the message integrity attribute has been added.
  port_->ModifyOutgoing(message);
}

void TurnAllocateRequest::OnTransmitted() {
  RTC_LOG(LS_INFO) << port_->ToString() << ": TURN allocate request sent, id=" << IdText(this);
  StunRequest::OnTransmitted();
}

// A success answer must carry the mapped address, the relayed address and the lifetime; the checks
// run in that order, so the first one missing is the one reported.
void TurnAllocateRequest::OnResponse(StunMessage* response) {
  RTC_LOG(LS_INFO) << port_->ToString() << ": TURN allocate requested successfully, id="
                   << IdText(this) << ", code=0, rtt=" << ElapsedMs();
  const StunAddressAttribute* mapped = response->GetAddress(STUN_ATTR_XOR_MAPPED_ADDRESS);
  const StunAddressAttribute* relayed = response->GetAddress(STUN_ATTR_XOR_RELAYED_ADDRESS);
  const StunUInt32Attribute* lifetime = response->GetUInt32(STUN_ATTR_TURN_LIFETIME);
  const char* missing = nullptr;
  if (mapped == nullptr) {
    missing = "Missing STUN_ATTR_XOR_MAPPED_ADDRESS attribute in allocate success response";
  } else if (relayed == nullptr) {
    missing = "Missing STUN_ATTR_XOR_RELAYED_ADDRESS attribute in allocate success response";
  } else if (lifetime == nullptr) {
    missing = "Missing STUN_ATTR_TURN_LIFETIME attribute in allocate success response";
  }
  if (missing != nullptr) {
    RTC_LOG(LS_WARNING) << port_->ToString() << ": " << missing;
    // Without an answer the allocation would stay pending and gathering
    // would never finish: end it like any other failed allocation.
    port_->OnAllocateError(600, missing);
    return;
  }
  // The lifetime is unsigned on the wire; clamping to INT32_MAX stops a value such as 0xFFFFFFFF
  // from turning negative in the int cast. A lifetime of 0 passes through and PlanRefresh
  // schedules the refresh at once.
  port_->OnAllocateSuccess(mapped->GetAddress(), relayed->GetAddress(),
                           static_cast<int>(std::min<uint32_t>(lifetime->value(), INT32_MAX)));
}

void TurnAllocateRequest::OnErrorResponse(StunMessage* response) {
  const int code = response->GetErrorCodeValue();
  RTC_LOG(LS_INFO) << port_->ToString() << ": Received TURN allocate error response, id="
                   << IdText(this) << ", code=" << code << ", rtt=" << ElapsedMs();
  // Each error code either retries inside this flow or ends the allocation through
  // OnAllocateError, so the port is never left waiting.
  switch (code) {
    case 300:
      OnTryAlternate(response);
      break;
    case 437:
      // The allocation-mismatch retry replaces the socket, so it is posted and runs from OnMessage
      // after this response handler has returned.
      port_->thread()->Post(RTC_FROM_HERE, port_, TurnPort::MSG_ALLOCATE_MISMATCH);
      break;
    case 401:
      OnAuthChallenge(response);
      break;
    case 438:
      // A server may drop the nonce it gave (its lifetime ended, or the
      // request reached another of its listeners): the answer carries a
      // fresh one, and the allocation is retried with it like the other
      // requests do, a bounded number of times in a row.
      if (stale_nonce_retries_ < kTurnMaxStaleNonceRetries && !port_->hash().empty()) {
        // ApplyStaleNonce fails when the answer lacks a realm or a nonce, and nothing is then left
        // to retry with.
        if (port_->ApplyStaleNonce(response)) {
          port_->SendRequest(new TurnAllocateRequest(port_, stale_nonce_retries_ + 1), 0);
        } else {
          port_->OnAllocateError(code, ReasonOf(response));
        }
        break;
      }
      RTC_LOG(LS_WARNING) << port_->ToString() << ": Received TURN allocate error response, id="
                          << IdText(this) << ", code=" << code << ", rtt=" << ElapsedMs();
      port_->OnAllocateError(code, ReasonOf(response));
      break;
    default:
      RTC_LOG(LS_WARNING) << port_->ToString() << ": Received TURN allocate error response, id="
                          << IdText(this) << ", code=" << code << ", rtt=" << ElapsedMs();
      port_->OnAllocateError(code, ReasonOf(response));
      break;
  }
}

void TurnAllocateRequest::OnRequestTimeout() {
  RTC_LOG(LS_WARNING) << port_->ToString() << ": TURN allocate request " << IdText(this)
                      << " timeout";
  port_->OnAllocateError(701, "TURN allocate request timed out.");
}

// A non-empty hash_ means this request was already signed with the challenge's realm, so a second
// 401 means the credentials were refused; giving up here keeps challenge and retry from looping.
void TurnAllocateRequest::OnAuthChallenge(StunMessage* response) {
  if (!port_->hash().empty()) {
    RTC_LOG(LS_WARNING) << port_->ToString()
                        << ": Failed to authenticate with the server after challenge.";
    port_->OnAllocateError(401, ReasonOf(response));
    return;
  }
  const StunByteStringAttribute* realm = response->GetByteString(STUN_ATTR_REALM);
  if (realm == nullptr) {
    RTC_LOG(LS_WARNING) << port_->ToString()
                        << ": Missing STUN_ATTR_REALM attribute in allocate unauthorized response.";
    // Ends the allocation instead of leaving it pending for ever.
    port_->OnAllocateError(401, ReasonOf(response));
    return;
  }
  // SetRealm also computes hash_, so the retry below is signed: BuildMessage sees a non-empty
  // hash.
  port_->SetRealm(realm->GetString());
  const StunByteStringAttribute* nonce = response->GetByteString(STUN_ATTR_NONCE);
  if (nonce == nullptr) {
    RTC_LOG(LS_WARNING) << port_->ToString()
                        << ": Missing STUN_ATTR_NONCE attribute in allocate unauthorized response.";
    // The realm and hash set above stay in place even though this attempt fails.
    port_->OnAllocateError(401, ReasonOf(response));
    return;
  }
  port_->set_nonce(nonce->GetString());
  port_->SendRequest(new TurnAllocateRequest(port_), 0);
}

// A 300 answer redirects the allocation; SwitchToAlternateServer refuses servers already tried, a
// mismatched address family and loopback targets, and any refusal ends the allocation with code
// 300.
void TurnAllocateRequest::OnTryAlternate(StunMessage* response) {
  const StunAddressAttribute* alternate = response->GetAddress(STUN_ATTR_ALTERNATE_SERVER);
  if (alternate == nullptr) {
    RTC_LOG(LS_WARNING) << port_->ToString()
                        << ": Missing STUN_ATTR_ALTERNATE_SERVER attribute in try alternate error "
                           "response";
    port_->OnAllocateError(300, ReasonOf(response));
    return;
  }
  if (!port_->SwitchToAlternateServer(alternate->GetAddress())) {
    port_->OnAllocateError(300, ReasonOf(response));
    return;
  }
  // Realm and nonce from the redirect are optional; when present they are applied before the retry
  // so its first request to the new server can already be signed.
  const StunByteStringAttribute* realm = response->GetByteString(STUN_ATTR_REALM);
  if (realm != nullptr) {
    RTC_LOG(LS_INFO) << port_->ToString()
                     << ": Applying STUN_ATTR_REALM attribute in try alternate error response.";
    port_->SetRealm(realm->GetString());
  }
  const StunByteStringAttribute* nonce = response->GetByteString(STUN_ATTR_NONCE);
  if (nonce != nullptr) {
    RTC_LOG(LS_INFO) << port_->ToString()
                     << ": Applying STUN_ATTR_NONCE attribute in try alternate error response.";
    port_->set_nonce(nonce->GetString());
  }
  // Never replace a TCP socket inside its own event handler.
  port_->thread()->Post(RTC_FROM_HERE, port_, TurnPort::MSG_TRY_ALTERNATE_SERVER);
}

// ---------------------------------------------------------------------------
// TurnRefreshRequest

TurnRefreshRequest::TurnRefreshRequest(TurnPort* port, int lifetime, int stale_nonce_retries)
    : StunRequest(new TurnMessage()),
      port_(port),
      lifetime_(lifetime),
      stale_nonce_retries_(stale_nonce_retries) {}

// A negative lifetime_ leaves out the lifetime attribute; 0 asks for the allocation to end, which
// ReleaseAllocation uses. Unlike the allocate request, authentication attributes are always added.
void TurnRefreshRequest::BuildMessage(StunMessage* message) {
  message->SetType(TURN_REFRESH_REQUEST);
  if (lifetime_ >= 0) {
    message->AddAttribute(std::make_unique<StunUInt32Attribute>(
        STUN_ATTR_TURN_LIFETIME, static_cast<uint32_t>(lifetime_)));
  }
  port_->AppendAuthAttributes(message);
  port_->ModifyOutgoing(message);
}

void TurnRefreshRequest::OnTransmitted() {
  RTC_LOG(LS_INFO) << port_->ToString() << ": TURN refresh request sent, id=" << IdText(this);
  StunRequest::OnTransmitted();
}

// On success the next refresh is planned from the granted lifetime, which chains refreshes for as
// long as the allocation lasts.
void TurnRefreshRequest::OnResponse(StunMessage* response) {
  RTC_LOG(LS_INFO) << port_->ToString() << ": TURN refresh requested successfully, id="
                   << IdText(this) << ", code=0, rtt=" << ElapsedMs();
  const StunUInt32Attribute* lifetime = response->GetUInt32(STUN_ATTR_TURN_LIFETIME);
  if (lifetime == nullptr) {
    RTC_LOG(LS_WARNING) << port_->ToString()
                        << ": Missing STUN_ATTR_TURN_LIFETIME attribute in refresh success "
                           "response.";
    // Without a lifetime no further refresh is planned and SignalRefreshResult is not raised.
    return;
  }
  if (lifetime->value() != 0) {
    port_->PlanRefresh(static_cast<int>(std::min<uint32_t>(lifetime->value(), INT32_MAX)));
  } else {
    // The server ended the allocation.
    port_->thread()->Post(RTC_FROM_HERE, port_, TurnPort::MSG_CLOSE);
  }
  port_->SignalRefreshResult(port_, 0);
}

void TurnRefreshRequest::OnErrorResponse(StunMessage* response) {
  const int code = response->GetErrorCodeValue();
  // Stale nonces get the same bounded retry as allocation; the retry carries no lifetime
  // attribute. If ApplyStaleNonce fails, the refresh ends here without OnRefreshError or
  // SignalRefreshResult.
  if (code == 438 && stale_nonce_retries_ < kTurnMaxStaleNonceRetries) {
    if (port_->ApplyStaleNonce(response)) {
      port_->SendRequest(new TurnRefreshRequest(port_, -1, stale_nonce_retries_ + 1), 0);
    }
    return;
  }
  RTC_LOG(LS_WARNING) << port_->ToString() << ": Received TURN refresh error response, id="
                      << IdText(this) << ", code=" << code << ", rtt=" << ElapsedMs();
  // OnRefreshError posts MSG_REFRESH_ERROR, which makes the port receive-only and fails every
  // connection.
  port_->OnRefreshError();
  port_->SignalRefreshResult(port_, code);
}

void TurnRefreshRequest::OnRequestTimeout() {
  RTC_LOG(LS_WARNING) << port_->ToString() << ": TURN refresh timeout " << IdText(this);
  // Unlike an error answer, a timeout raises no SignalRefreshResult.
  port_->OnRefreshError();
}

// ---------------------------------------------------------------------------
// TurnEntryRequest

TurnEntryRequest::TurnEntryRequest(TurnPort* port, TurnEntry* entry, int stale_nonce_retries)
    : StunRequest(new TurnMessage()),
      port_(port),
      entry_(entry),
      peer_(entry->peer()),
      stale_nonce_retries_(stale_nonce_retries) {
  // The peer address is copied into peer_ so logging and pruning still work after the entry is
  // gone; this connection sets entry_ to null when RemoveEntry destroys the entry, and every
  // handler below checks entry_ before using it.
  entry_->SignalEntryDestroyed.connect(this, &TurnEntryRequest::OnEntryDestroyed);
}

TurnEntryRequest::~TurnEntryRequest() = default;

// Returns true whenever the code is 438 within the retry budget, even if ApplyStaleNonce failed
// and nothing was resent; the caller then skips its normal error handling. Example: a 438 without
// a realm returns true, sends nothing and prunes nothing.
bool TurnEntryRequest::HandleStaleNonce(StunMessage* response, int code) {
  if (code != 438 || stale_nonce_retries_ >= kTurnMaxStaleNonceRetries) return false;
  if (port_->ApplyStaleNonce(response)) SendAgain(stale_nonce_retries_ + 1);
  return true;
}

void TurnEntryRequest::OnEntryDestroyed(TurnEntry* entry) {
  if (entry == entry_) entry_ = nullptr;
}

// ---------------------------------------------------------------------------
// TurnCreatePermissionRequest

TurnCreatePermissionRequest::TurnCreatePermissionRequest(TurnPort* port, TurnEntry* entry,
                                                         int stale_nonce_retries)
    : TurnEntryRequest(port, entry, stale_nonce_retries),
      remote_ufrag_(entry->remote_ufrag()) {}

// remote_ufrag_ was captured when the request was built, and it is sent only while the
// multi-mapping field trial is on.
void TurnCreatePermissionRequest::BuildMessage(StunMessage* message) {
  message->SetType(kTurnCreatePermissionRequest);
  message->AddAttribute(std::make_unique<StunXorAddressAttribute>(STUN_ATTR_XOR_PEER_ADDRESS, peer_));
  if (vrtc::IsFieldTrialEnabled(kMultiMappingFieldTrial)) {
    message->AddAttribute(
        std::make_unique<StunByteStringAttribute>(kTurnAttrRemoteUfrag, remote_ufrag_));
  }
  port_->AppendAuthAttributes(message);
  port_->ModifyOutgoing(message);
}

void TurnCreatePermissionRequest::OnTransmitted() {
  RTC_LOG(LS_INFO) << port_->ToString() << ": TURN create permission request sent, id="
                   << IdText(this);
  StunRequest::OnTransmitted();
}

void TurnCreatePermissionRequest::OnResponse(StunMessage* /*response*/) {
  RTC_LOG(LS_INFO) << port_->ToString() << ": TURN permission requested successfully, id="
                   << IdText(this) << ", code=0, rtt=" << ElapsedMs();
  if (entry_ == nullptr) return;
  RTC_LOG(LS_INFO) << port_->ToString() << ": Create permission for "
                   << peer_.ToSensitiveString() << " succeeded";
  port_->SignalPermissionResult(port_, peer_, 0);
  // A bound channel's refreshes keep the permission alive.
  if (entry_ != nullptr && entry_->state() != TURNENTRY_STATE_BOUND) {
    entry_->RequestPermission(kTurnPermissionRefreshDelayMs);
    RTC_LOG(LS_INFO) << port_->ToString() << ": Scheduled create-permission-request in "
                     << kTurnPermissionRefreshDelayMs << "ms.";
  }
}

void TurnCreatePermissionRequest::OnErrorResponse(StunMessage* response) {
  const int code = response->GetErrorCodeValue();
  RTC_LOG(LS_WARNING) << port_->ToString()
                      << ": Received TURN create permission error response, id=" << IdText(this)
                      << ", code=" << code << ", rtt=" << ElapsedMs();
  // entry_ is checked first because a stale-nonce retry goes through SendAgain, which dereferences
  // it.
  if (entry_ == nullptr) return;
  if (HandleStaleNonce(response, code)) return;
  if (port_->PruneConnectionTo(peer_)) {
    RTC_LOG(LS_ERROR) << "Received TURN CreatePermission error response, code=" << code
                      << "; pruned connection.";
  }
  // Listeners get the error code even when no connection to the peer existed to prune.
  port_->SignalPermissionResult(port_, peer_, code);
}

void TurnCreatePermissionRequest::SendAgain(int stale_nonce_retries) {
  // Resends at once through the entry, with the retry count already raised by HandleStaleNonce.
  entry_->RequestPermission(0, stale_nonce_retries);
}

void TurnCreatePermissionRequest::OnRequestTimeout() {
  RTC_LOG(LS_WARNING) << port_->ToString() << ": TURN create permission timeout "
                      << IdText(this);
  // A timeout prunes the connection but raises no SignalPermissionResult.
  if (entry_ != nullptr) port_->PruneConnectionTo(peer_);
}

// ---------------------------------------------------------------------------
// TurnChannelBindRequest

TurnChannelBindRequest::TurnChannelBindRequest(TurnPort* port, TurnEntry* entry,
                                               int stale_nonce_retries)
    : TurnEntryRequest(port, entry, stale_nonce_retries),
      channel_number_(entry->channel_number()) {}

// The channel number fills the upper 16 bits of the 32-bit attribute and the low 16 bits are zero:
// channel 0x4001 is sent as 0x40010000.
void TurnChannelBindRequest::BuildMessage(StunMessage* message) {
  message->SetType(kTurnChannelBindRequest);
  message->AddAttribute(std::make_unique<StunUInt32Attribute>(
      STUN_ATTR_CHANNEL_NUMBER, static_cast<uint32_t>(channel_number_) << 16));
  message->AddAttribute(std::make_unique<StunXorAddressAttribute>(STUN_ATTR_XOR_PEER_ADDRESS, peer_));
  port_->AppendAuthAttributes(message);
  port_->ModifyOutgoing(message);
}

void TurnChannelBindRequest::OnTransmitted() {
  RTC_LOG(LS_INFO) << port_->ToString() << ": TURN channel bind request sent, id="
                   << IdText(this);
  StunRequest::OnTransmitted();
}

void TurnChannelBindRequest::OnResponse(StunMessage* /*response*/) {
  RTC_LOG(LS_INFO) << port_->ToString() << ": TURN channel bind requested successfully, id="
                   << IdText(this) << ", code=0, rtt=" << ElapsedMs();
  if (entry_ == nullptr) return;
  RTC_LOG(LS_INFO) << port_->ToString() << ": Successful channel bind for "
                   << peer_.ToSensitiveString();
  // BOUND switches SendToPeer to ChannelData framing for this peer.
  entry_->set_state(TURNENTRY_STATE_BOUND);
  // Refreshes channel and permission together.
  entry_->RequestChannelBind(kTurnChannelBindRefreshDelayMs);
  RTC_LOG(LS_INFO) << port_->ToString() << ": Scheduled channel bind in "
                   << kTurnChannelBindRefreshDelayMs << "ms.";
}

void TurnChannelBindRequest::OnErrorResponse(StunMessage* response) {
  const int code = response->GetErrorCodeValue();
  RTC_LOG(LS_WARNING) << port_->ToString() << ": Received TURN channel bind error response, id="
                      << IdText(this) << ", code=" << code << ", rtt=" << ElapsedMs();
  if (entry_ == nullptr) return;
  if (HandleStaleNonce(response, code)) return;
  // Back to UNBOUND, so a later payload send through SendToPeer asks for the binding again.
  entry_->set_state(TURNENTRY_STATE_UNBOUND);
  port_->PruneConnectionTo(peer_);
}

void TurnChannelBindRequest::SendAgain(int stale_nonce_retries) {
  entry_->RequestChannelBind(0, stale_nonce_retries);
}

void TurnChannelBindRequest::OnRequestTimeout() {
  RTC_LOG(LS_WARNING) << port_->ToString() << ": TURN channel bind timeout " << IdText(this);
  if (entry_ == nullptr) return;
  entry_->set_state(TURNENTRY_STATE_UNBOUND);
  port_->PruneConnectionTo(peer_);
}

// ---------------------------------------------------------------------------
// TurnEntry

TurnEntry::TurnEntry(TurnPort* port, int channel_number, const rtc::SocketAddress& peer,
                     const std::string& remote_ufrag)
    : port_(port), channel_number_(channel_number), peer_(peer), remote_ufrag_(remote_ufrag) {
  // Every entry asks for a permission as soon as MakeConnection creates it, before any data is
  // sent.
  RequestPermission(0);
}

void TurnEntry::RequestPermission(int delay_ms, int stale_nonce_retries) {
  port_->SendRequest(new TurnCreatePermissionRequest(port_, this, stale_nonce_retries), delay_ms);
}

void TurnEntry::RequestChannelBind(int delay_ms, int stale_nonce_retries) {
  port_->SendRequest(new TurnChannelBindRequest(port_, this, stale_nonce_retries), delay_ms);
}

// Picks the framing: ChannelData only when the channel is bound, a channel number was assigned and
// the customizer, if any, allows it; anything else goes out as a Send indication with a fresh
// random transaction ID.
int TurnEntry::SendToPeer(const void* data, size_t size, bool payload,
                          rtc::PacketOptions* options) {
  std::string frame;
  vrtc::TurnCustomizer* customizer = port_->customizer();
  if (state_ == TURNENTRY_STATE_BOUND && channel_number_ != 0 &&
      (customizer == nullptr || customizer->PermitChannelData(port_, data, size, payload))) {
    // A bound peer with a payload over 0xFFFF bytes fails here and does not fall back to a Send
    // indication.
    if (!WrapChannelData(channel_number_, data, size, &frame)) return -1;
  } else {
    TurnMessage message;
    message.SetType(kTurnSendIndication);
    message.SetTransactionID(rtc::CreateRandomString(kStunTransactionIdLength));
    message.AddAttribute(std::make_unique<StunXorAddressAttribute>(STUN_ATTR_XOR_PEER_ADDRESS, peer_));
    message.AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_DATA, data, size));
    port_->ModifyOutgoing(&message);
    frame = Serialize(message);
    if (frame.empty()) return -1;
    // Channel numbers are a finite range: a peer without one stays on Send
    // indications.
    if (state_ == TURNENTRY_STATE_UNBOUND && payload && channel_number_ != 0) {
      RequestChannelBind(0);
      state_ = TURNENTRY_STATE_BINDING;
    }
  }
  // The overhead is the framing added to the caller's bytes; for ChannelData it is exactly
  // kTurnChannelDataHeaderSize.
  options->info_signaled_after_sent.turn_overhead_bytes = frame.size() - size;
  // On success the caller's payload size is returned, not the frame size, so the TURN framing
  // stays invisible to callers.
  return port_->SendFrame(frame.data(), frame.size(), options) < 1 ? -1 : static_cast<int>(size);
}

// ---------------------------------------------------------------------------
// TurnPort

TurnPort* TurnPort::Create(rtc::Thread* thread, rtc::PacketSocketFactory* factory,
                           rtc::Network* network, rtc::AsyncPacketSocket* socket,
                           const std::string& username, const std::string& password,
                           const ProtocolAddress& server, const RelayCredentials& credentials,
                           int server_priority, const std::string& origin,
                           vrtc::TurnCustomizer* customizer) {
  return new TurnPort(thread, factory, network, socket, username, password, server, credentials,
                      server_priority, origin, customizer);
}

TurnPort* TurnPort::Create(rtc::Thread* thread, rtc::PacketSocketFactory* factory,
                           rtc::Network* network, uint16_t min_port, uint16_t max_port,
                           const std::string& username, const std::string& password,
                           const ProtocolAddress& server, const RelayCredentials& credentials,
                           int server_priority, const std::string& origin,
                           const std::vector<std::string>& tls_alpn_protocols,
                           const std::vector<std::string>& tls_elliptic_curves,
                           vrtc::TurnCustomizer* customizer,
                           rtc::SSLCertificateVerifier* tls_cert_verifier) {
  return new TurnPort(thread, factory, network, min_port, max_port, username, password, server,
                      credentials, server_priority, origin, tls_alpn_protocols,
                      tls_elliptic_curves, customizer, tls_cert_verifier);
}

TurnPort::TurnPort(rtc::Thread* thread, rtc::PacketSocketFactory* factory, rtc::Network* network,
                   rtc::AsyncPacketSocket* socket, const std::string& username,
                   const std::string& password, const ProtocolAddress& server,
                   const RelayCredentials& credentials, int server_priority,
                   const std::string& origin, vrtc::TurnCustomizer* customizer)
    : Port(thread, RELAY_PORT_TYPE, factory, network, username, password),
      server_(server),
      credentials_(credentials),
      socket_(socket),
      requests_(thread),
      server_priority_(server_priority),
      customizer_(customizer),
      shared_socket_(Port::SharedSocket()) {
  // Every request message built by requests_ reaches the server through SendStunRequestPacket.
  requests_.SignalOutgoingPacket.connect(this, &TurnPort::SendStunRequestPacket);
  requests_.SetOrigin(origin);
  requests_.SetClockForTesting(clock());
}

TurnPort::TurnPort(rtc::Thread* thread, rtc::PacketSocketFactory* factory, rtc::Network* network,
                   uint16_t min_port, uint16_t max_port, const std::string& username,
                   const std::string& password, const ProtocolAddress& server,
                   const RelayCredentials& credentials, int server_priority,
                   const std::string& origin, const std::vector<std::string>& tls_alpn_protocols,
                   const std::vector<std::string>& tls_elliptic_curves,
                   vrtc::TurnCustomizer* customizer, rtc::SSLCertificateVerifier* tls_cert_verifier)
    : Port(thread, RELAY_PORT_TYPE, factory, network, min_port, max_port, username, password),
      server_(server),
      tls_alpn_protocols_(tls_alpn_protocols),
      tls_elliptic_curves_(tls_elliptic_curves),
      tls_cert_verifier_(tls_cert_verifier),
      credentials_(credentials),
      requests_(thread),
      server_priority_(server_priority),
      customizer_(customizer),
      shared_socket_(Port::SharedSocket()) {
  requests_.SignalOutgoingPacket.connect(this, &TurnPort::SendStunRequestPacket);
  requests_.SetOrigin(origin);
  requests_.SetClockForTesting(clock());
}

// Teardown order matters: the release request goes out while the socket still exists, and entries
// are removed one by one so each SignalEntryDestroyed clears pointers held by pending entry
// requests before DeleteAll runs.
TurnPort::~TurnPort() {
  if (state_ == TURNPORT_STATE_READY) ReleaseAllocation();
  while (!entries_.empty()) RemoveEntry(entries_.front().get());
  if (resolver_ != nullptr) {
    // Disconnecting first stops HandleResolveDone from being called on a port that is being
    // destroyed.
    resolver_->SignalDone.disconnect(this);
    resolver_->Destroy(false);
    resolver_ = nullptr;
  }
  DestroySocket();
  requests_.DeleteAll();
}

void TurnPort::SetClockForTesting(const rtc::MonotonicClock* clock) {
  Port::SetClockForTesting(clock);
  requests_.SetClockForTesting(clock);
}

void TurnPort::ReleaseAllocation() {
  // Dropping pending requests first, including a scheduled refresh, leaves the zero-lifetime
  // release as the only request; RECEIVEONLY then makes MakeConnection refuse new peers.
  requests_.DeleteAll();
  requests_.SendNow(new TurnRefreshRequest(this, 0));
  state_ = TURNPORT_STATE_RECEIVEONLY;
}

void TurnPort::DestroySocket() {
  if (socket_ == nullptr) return;
  // A shared socket is owned elsewhere, so only this port's signal connections are cut; an owned
  // socket is deleted.
  if (SharedSocket()) {
    socket_->SignalReadyToSend.disconnect(this);
    socket_->SignalSentPacket.disconnect(this);
  } else {
    delete socket_;
  }
  socket_ = nullptr;
}

bool TurnPort::SupportsProtocol(const std::string& protocol) const {
  return protocol == UDP_PROTOCOL_NAME;
}

void TurnPort::PrepareAddress() { GatherAddresses(); }

// Entry point of allocation, called again after a lookup finishes, after an allocation mismatch
// and after a TCP redirect. Each pass either starts a lookup, reports an error, or creates the
// socket and starts the allocate.
void TurnPort::GatherAddresses() {
  if (credentials_.username.empty() || credentials_.password.empty()) {
    RTC_LOG(LS_ERROR)
        << "Allocation can't be started without setting the TURN server credentials for the user.";
    // Without credentials no hash can be computed, so the allocation fails before any network
    // activity.
    OnAllocateError(401, "Missing TURN server credentials.");
    return;
  }
  if (server_.address.port() == 0) server_.address.SetPort(kTurnDefaultServerPort);
  if (server_.address.IsUnresolvedIP()) {
    // A lookup already in flight will call HandleResolveDone, which calls back here with the
    // resolved address.
    if (resolver_ != nullptr) return;  // a lookup is running
    RTC_LOG(LS_INFO) << ToString() << ": Starting TURN host lookup for "
                     << server_.address.ToSensitiveString();
    resolver_ = socket_factory()->CreateAsyncResolver();
    if (resolver_ == nullptr) {
      OnAllocateError(701, "TURN host lookup received error.");
      return;
    }
    resolver_->SignalDone.connect(this, &TurnPort::HandleResolveDone);
    resolver_->Start(server_.address);
    return;
  }
  if (!IsCompatibleAddress(server_.address)) {
    RTC_LOG(LS_ERROR) << "IP address family does not match. server: "
                      << server_.address.family()
                      << " local: " << Network()->GetBestIP().family();
    OnAllocateError(600, "IP address family does not match.");
    return;
  }
  // Recording the server lets SwitchToAlternateServer refuse a redirect back to an address already
  // tried.
  attempted_servers_.insert(server_.address);
  RTC_LOG(LS_INFO) << ToString() << ": Trying to connect to TURN server via "
                   << ProtocolName(server_.proto) << " @ " << server_.address.ToSensitiveString();
  if (!CreateRelaySocket()) {
    RTC_LOG(LS_ERROR) << "Failed to create TURN client socket";
    OnAllocateError(600, "Failed to create TURN client socket.");
    return;
  }
  // TCP and TLS wait for HandleSocketConnect before sending the allocate request.
  if (server_.proto == PROTO_UDP) SendRequest(new TurnAllocateRequest(this), 0);
}

void TurnPort::HandleResolveDone(rtc::AsyncResolverInterface* resolver) {
  const int error = resolver->GetError();
  rtc::SocketAddress resolved;
  // For TCP and TLS a failed lookup still tries the socket with the unresolved address;
  // HandleSocketConnect later replaces server_.address with the remote address the connected
  // socket reports.
  if (error != 0 && (server_.proto == PROTO_TCP || server_.proto == PROTO_TLS)) {
    if (!CreateRelaySocket()) OnAllocateError(701, "TURN host lookup received error.");
    return;
  }
  // Only an address in the family of the network's best IP is used; no match counts as a lookup
  // failure.
  if (error == 0 && resolver->GetResolvedAddress(Network()->GetBestIP().family(), &resolved)) {
    // The configured address is copied before SetResolvedIP overwrites server_.address, so
    // listeners see both the name and the result.
    const rtc::SocketAddress configured = server_.address;
    SignalServerAddressResolved(this, configured, resolved);
    server_.address.SetResolvedIP(resolved.ipaddr());
    GatherAddresses();
    return;
  }
  RTC_LOG(LS_WARNING) << ToString() << ": TURN host lookup received error " << error;
  // The resolver's error is kept in error_; the allocation fails with code 701.
  error_ = error;
  OnAllocateError(701, "TURN host lookup received error.");
}

bool TurnPort::CreateRelaySocket() {
  const rtc::SocketAddress local(Network()->GetBestIP(), 0);
  if (server_.proto == PROTO_UDP) {
    // A UDP socket that already exists, such as the one passed to the first constructor, is
    // reused; TCP and TLS always get a new connection to the server.
    if (socket_ == nullptr) {
      socket_ = socket_factory()->CreateUdpSocket(local, min_port(), max_port());
    }
  } else if (server_.proto == PROTO_TCP || server_.proto == PROTO_TLS) {
    int flags = rtc::TCP_OPT_STUN;
    if (server_.proto == PROTO_TLS) {
      flags |= tls_cert_policy_ == TLS_CERT_POLICY_INSECURE_NO_CHECK
                   ? rtc::TCP_OPT_TLS_INSECURE
                   : rtc::TCP_OPT_TLS;
    }
    rtc::TcpSocketOptions options;
    options.opts = flags;
    options.tls_alpn_protocols = tls_alpn_protocols_;
    options.tls_elliptic_curves = tls_elliptic_curves_;
    options.tls_cert_verifier = tls_cert_verifier_;
    socket_ = socket_factory()->CreateClientTcpSocket(local, server_.address, proxy(),
                                                      user_agent(), options);
  }
  // A protocol other than UDP, TCP or TLS creates nothing here, so it fails unless socket_ was
  // already set.
  if (socket_ == nullptr) {
    error_ = -1;
    return false;
  }
  // Options set through SetOption while no socket existed were cached in socket_options_ and are
  // applied now.
  for (const auto& option : socket_options_) socket_->SetOption(option.first, option.second);
  // A shared socket's reads arrive through HandleIncomingPacket instead, so reading is subscribed
  // only for an owned socket.
  if (!SharedSocket()) socket_->SignalReadPacket.connect(this, &TurnPort::HandleSocketRead);
  socket_->SignalReadyToSend.connect(this, &TurnPort::HandleSocketReadyToSend);
  socket_->SignalSentPacket.connect(this, &TurnPort::OnSentPacket);
  // UDP is usable at once; TCP/TLS becomes CONNECTED only in HandleSocketConnect.
  if (server_.proto == PROTO_UDP) {
    state_ = TURNPORT_STATE_CONNECTED;
  } else {
    socket_->SignalConnect.connect(this, &TurnPort::HandleSocketConnect);
    socket_->SignalClose.connect(this, &TurnPort::HandleSocketClose);
  }
  return true;
}

void TurnPort::HandleSocketConnect(rtc::AsyncPacketSocket* socket) {
  const rtc::IPAddress local_ip = socket->GetLocalAddress().ipaddr();
  // Checks that the OS bound the TCP socket to an address of this port's network; loopback is
  // accepted, and so is any address when the network's best IP is the any-address.
  const std::vector<rtc::InterfaceAddress>& ips = Network()->GetIPs();
  const bool on_network = std::any_of(ips.begin(), ips.end(), [&](const rtc::InterfaceAddress& ip) {
    return static_cast<const rtc::IPAddress&>(ip) == local_ip;
  });
  if (!on_network) {
    const std::string head = "Socket is bound to the address:" + local_ip.ToSensitiveString() +
                             ", rather than an address associated with network:" +
                             Network()->ToString();
    if (rtc::IPIsLoopback(local_ip)) {
      RTC_LOG(LS_WARNING) << head << ". Still allowing it since it's localhost.";
    } else if (!rtc::IPIsAny(Network()->GetBestIP())) {
      RTC_LOG(LS_WARNING) << head << ". Discarding TURN port.";
      OnAllocateError(600, "Address not associated with the desired network interface.");
      return;
    } else {
      RTC_LOG(LS_WARNING) << head
                          << ". Still allowing it since it's the 'any' address, possibly caused "
                             "by multiple_routes being disabled.";
    }
  }
  state_ = TURNPORT_STATE_CONNECTED;
  if (server_.address.IsUnresolvedIP()) server_.address = socket->GetRemoteAddress();
  RTC_LOG(LS_INFO) << "TurnPort connected to " << socket->GetRemoteAddress().ToSensitiveString()
                   << " using tcp.";
  SendRequest(new TurnAllocateRequest(this), 0);
}

void TurnPort::HandleSocketClose(rtc::AsyncPacketSocket* /*socket*/, int error) {
  RTC_LOG(LS_WARNING) << ToString() << ": Connection with server failed with error: " << error;
  // A closed TCP/TLS connection ends the relay, since allocation state lives on that connection.
  CloseRelay();
}

void TurnPort::HandleSocketRead(rtc::AsyncPacketSocket* socket, const char* data, size_t size,
                                const rtc::SocketAddress& remote_addr,
                                const int64_t& packet_time_us) {
  DispatchSharedPacket(socket, data, size, remote_addr, packet_time_us);
}

void TurnPort::HandleSocketReadyToSend(rtc::AsyncPacketSocket* /*socket*/) {
  if (ready()) OnReadyToSend();
}

void TurnPort::OnSentPacket(rtc::AsyncPacketSocket* /*socket*/,
                            const rtc::SentPacket& sent_packet) {
  PortInterface::SignalSentPacket(sent_packet);
}

bool TurnPort::HandleIncomingPacket(rtc::AsyncPacketSocket* socket, const char* data, size_t size,
                                    const rtc::SocketAddress& remote_addr,
                                    int64_t packet_time_us) {
  // The result tells the shared-socket owner whether this port consumed the packet; false lets
  // another port try it.
  return DispatchSharedPacket(socket, data, size, remote_addr, packet_time_us);
}

bool TurnPort::CanHandleIncomingPacketsFrom(const rtc::SocketAddress& remote_addr) const {
  // Requires the same IP and port as the server, the same test DispatchSharedPacket applies.
  return server_.address == remote_addr;
}

// Routing order: packets from another socket or address, too short, or arriving while disconnected
// are refused; ChannelData and Data indications go to peers; binding answers on a shared socket
// are left to others; what remains is checked and matched to a pending request.
bool TurnPort::DispatchSharedPacket(rtc::AsyncPacketSocket* socket, const char* data,
                                    size_t size, const rtc::SocketAddress& remote_addr,
                                    int64_t packet_time_us) {
  if (socket != socket_) return false;
  if (remote_addr != server_.address) {
    RTC_LOG(LS_WARNING) << ToString() << ": Discarding TURN message from unknown address: "
                        << remote_addr.ToSensitiveString()
                        << " server_address_: " << server_.address.ToSensitiveString();
    return false;
  }
  // Being at least a header long keeps both 16-bit reads below inside the buffer.
  if (size < kTurnChannelDataHeaderSize) {
    RTC_LOG(LS_WARNING) << ToString() << ": Received TURN message that was too short";
    return false;
  }
  if (state_ == TURNPORT_STATE_DISCONNECTED) {
    RTC_LOG(LS_WARNING) << ToString()
                        << ": Received TURN message while the TURN port is disconnected";
    return false;
  }
  const uint16_t type = GetBE16(data);
  if ((type & 0xC000) == 0x4000) {
    const uint16_t length = GetBE16(data + 2);
    // A declared length larger than the bytes received drops the frame but still reports it
    // consumed; extra trailing bytes are tolerated.
    if (size - kTurnChannelDataHeaderSize < length) {
      RTC_LOG(LS_WARNING) << ToString()
                          << ": Received TURN channel data message with incorrect length, len: "
                          << length;
      return true;
    }
    // The type includes the 0x4000 bits and is compared with entries' channel numbers as it
    // stands; channel 0 never matches.
    TurnEntry* entry = FindEntryByChannel(type);
    if (entry == nullptr) {
      RTC_LOG(LS_WARNING) << ToString()
                          << ": Received TURN channel data message for invalid channel, "
                             "channel_id: "
                          << type;
      return true;
    }
    DeliverPeerPacket(data + kTurnChannelDataHeaderSize, length, entry->peer(), packet_time_us);
    return true;
  }
  if (type == kTurnDataIndication) {
    HandleDataIndication(data, size, packet_time_us);
    return true;
  }
  // On a shared socket these answers belong to the socket's other users, so they are handed back
  // unconsumed.
  if (SharedSocket() && (type == STUN_BINDING_RESPONSE || type == STUN_BINDING_ERROR_RESPONSE)) {
    RTC_LOG(LS_VERBOSE) << ToString()
                        << ": Ignoring STUN binding response message on shared socket.";
    return false;
  }
  // By the STUN class bits only success responses are checked: 0x0103 & 0x110 gives 0x100 and is
  // verified, while 0x0113 gives 0x110 and passes unchecked. Error answers such as a 401 challenge
  // must get through before hash_ exists.
  if ((type & 0x110) == 0x100 && !StunMessage::ValidateMessageIntegrity(data, size, hash_)) {
    RTC_LOG(LS_WARNING) << ToString()
                        << ": Received TURN message with invalid message integrity, msg_type: "
                        << type;
    return true;
  }
  // requests_ decides which pending request, if any, the bytes answer and calls that request's
  // handlers above.
  requests_.MatchResponseBytes(data, size);
  return true;
}

void TurnPort::HandleDataIndication(const char* data, size_t size, int64_t packet_time_us) {
  TurnMessage message;
  rtc::ByteBufferReader reader(data, size);
  if (!message.Read(&reader)) {
    RTC_LOG(LS_WARNING) << ToString() << ": Received invalid TURN data indication";
    return;
  }
  const StunAddressAttribute* peer = message.GetAddress(STUN_ATTR_XOR_PEER_ADDRESS);
  if (peer == nullptr) {
    RTC_LOG(LS_WARNING) << ToString()
                        << ": Missing STUN_ATTR_XOR_PEER_ADDRESS attribute in data indication.";
    return;
  }
  const StunByteStringAttribute* bytes = message.GetByteString(STUN_ATTR_DATA);
  if (bytes == nullptr) {
    RTC_LOG(LS_WARNING) << ToString()
                        << ": Missing STUN_ATTR_DATA attribute in data indication.";
    return;
  }
  const rtc::SocketAddress peer_address = peer->GetAddress();
  // Peers are matched by IP only, ignoring the port, and an unknown peer is only logged: its data
  // is still delivered.
  const bool known = std::any_of(entries_.begin(), entries_.end(), [&](const auto& entry) {
    return entry->peer().ipaddr() == peer_address.ipaddr();
  });
  if (!known) {
    RTC_LOG(LS_WARNING) << ToString()
                        << ": Received TURN data indication with unknown peer address, addr: "
                        << peer_address.ToSensitiveString();
  }
  DeliverPeerPacket(bytes->bytes(), bytes->length(), peer_address, packet_time_us);
}

void TurnPort::DeliverPeerPacket(const char* data, size_t size, const rtc::SocketAddress& peer,
                                 int64_t packet_time_us) {
  // A known connection reads the data; otherwise the port sees a packet from a new address,
  // labelled as UDP since relayed traffic is UDP.
  Connection* connection = GetConnection(peer);
  if (connection != nullptr) {
    connection->OnReadPacket(data, size, packet_time_us);
  } else {
    Port::OnReadPacket(data, size, peer, PROTO_UDP);
  }
}

void TurnPort::SendRequest(StunRequest* request, int delay_ms) {
  requests_.SendDelayed(request, delay_ms);
}

// DSCP comes from stun_dscp_, set through SetOption. A failed send is only logged; the request's
// own timeout reports the failure later.
void TurnPort::SendStunRequestPacket(const void* data, size_t size, StunRequest* /*request*/) {
  if (socket_ == nullptr) return;
  rtc::PacketOptions options;
  options.dscp = stun_dscp_;
  CopyPortInformationToPacketInfo(&options.info_signaled_after_sent);
  if (socket_->SendTo(data, size, server_.address, options) < 0) {
    RTC_LOG(LS_ERROR) << ToString() << ": Failed to send TURN message, error: "
                      << socket_->GetError();
  }
}

int TurnPort::SendFrame(const void* data, size_t size, rtc::PacketOptions* options) {
  if (socket_ == nullptr) return -1;
  return socket_->SendTo(data, size, server_.address, *options);
}

// Message integrity is added last because it covers the attributes before it; hash_ comes from
// SetRealm.
void TurnPort::AppendAuthAttributes(StunMessage* message) {
  message->AddAttribute(
      std::make_unique<StunByteStringAttribute>(STUN_ATTR_USERNAME, credentials_.username));
  message->AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_REALM, realm_));
  message->AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_NONCE, nonce_));
  message->AddMessageIntegrity(hash_);
}

void TurnPort::SetRealm(const std::string& realm) {
  // The hash depends on username, realm and password; only the realm changes, so it is recomputed
  // only when the realm does. Clearing realm_ together with hash_ in OnAllocateMismatch makes the
  // next challenge recompute it even with the same realm.
  if (realm == realm_) return;
  realm_ = realm;
  ComputeStunCredentialHash(credentials_.username, realm_, credentials_.password, &hash_);
}

bool TurnPort::ApplyStaleNonce(StunMessage* response) {
  // The realm is applied before the nonce is checked, so an answer with a realm but no nonce still
  // updates realm and hash while returning false.
  const StunByteStringAttribute* realm = response->GetByteString(STUN_ATTR_REALM);
  if (realm == nullptr) {
    RTC_LOG(LS_ERROR) << "Missing STUN_ATTR_REALM attribute in stale nonce error response.";
    return false;
  }
  SetRealm(realm->GetString());
  const StunByteStringAttribute* nonce = response->GetByteString(STUN_ATTR_NONCE);
  if (nonce == nullptr) {
    RTC_LOG(LS_ERROR) << "Missing STUN_ATTR_NONCE attribute in stale nonce error response.";
    return false;
  }
  nonce_ = nonce->GetString();
  return true;
}

void TurnPort::ModifyOutgoing(StunMessage* message) {
  if (customizer_ != nullptr) customizer_->ModifyOutgoingMessage(this, message);
}

void TurnPort::OnAllocateSuccess(const rtc::SocketAddress& mapped,
                                 const rtc::SocketAddress& relayed, int lifetime) {
  state_ = TURNPORT_STATE_READY;
  // UDP gets 2, TCP 1 and TLS 0; any other protocol falls into 2, the same as UDP.
  const uint32_t type_preference =
      server_.proto == PROTO_TCP ? 1 : (server_.proto == PROTO_TLS ? 0 : 2);
  // The relayed address becomes the candidate and the mapped address its related address; the URL
  // uses the server's IP.
  AddAddress(relayed, relayed, mapped, UDP_PROTOCOL_NAME, ProtocolName(server_.proto), "",
             RELAY_PORT_TYPE, type_preference, static_cast<uint32_t>(server_priority_),
             MakeServerUrl(false), true);
  PlanRefresh(lifetime);
}

void TurnPort::OnAllocateError(int code, const std::string& reason) {
  // SignalPortError is deferred to OnMessage so it fires after the current handler has returned,
  // while the candidate error below fires at once.
  thread()->Post(RTC_FROM_HERE, this, MSG_ALLOCATE_ERROR);
  const std::string address =
      socket_ != nullptr ? socket_->GetLocalAddress().ToSensitiveString() : std::string();
  SignalCandidateError(this, IceCandidateErrorEvent(address, MakeServerUrl(true), code, reason));
}

void TurnPort::OnRefreshError() { thread()->Post(RTC_FROM_HERE, this, MSG_REFRESH_ERROR); }

void TurnPort::PlanRefresh(int lifetime) {
  int64_t delay_ms;
  // Under two minutes the refresh comes at half the lifetime (100 s gives 50000 ms, 0 gives 0 ms);
  // up to an hour, 60 s before expiry (600 s gives 540000 ms); beyond that the delay is capped at
  // 3540000 ms. The 64-bit math keeps lifetime times 1000 from overflowing.
  if (lifetime <= 119) {
    RTC_LOG(LS_WARNING) << ToString() << ": Received response with short lifetime: " << lifetime
                        << " seconds.";
    delay_ms = static_cast<int64_t>(lifetime) * 1000 / 2;
  } else if (lifetime <= 3600) {
    delay_ms = (static_cast<int64_t>(lifetime) - 60) * 1000;
  } else {
    RTC_LOG(LS_WARNING) << ToString() << ": Received response with long lifetime: " << lifetime
                        << " seconds.";
    delay_ms = 3540000;
  }
  SendRequest(new TurnRefreshRequest(this, -1), static_cast<int>(delay_ms));
  RTC_LOG(LS_INFO) << ToString() << ": Scheduled refresh in " << delay_ms << "ms.";
}

// Only SSLTCP and TLS use the secure scheme, and every non-UDP protocol reports tcp: a TLS server
// on port 5349 gives "turns:<host>:5349?transport=tcp".
std::string TurnPort::MakeServerUrl(bool use_hostname) const {
  const bool secure = server_.proto == PROTO_SSLTCP || server_.proto == PROTO_TLS;
  const std::string host = use_hostname && !server_.address.hostname().empty()
                               ? server_.address.hostname()
                               : server_.address.ipaddr().ToString();
  return std::string(secure ? "turns" : "turn") + ":" + host + ":" +
         std::to_string(server_.address.port()) +
         "?transport=" + (server_.proto == PROTO_UDP ? "udp" : "tcp");
}

bool TurnPort::SwitchToAlternateServer(const rtc::SocketAddress& address) {
  // Refusing any address already tried stops two servers from redirecting to each other in a loop.
  if (attempted_servers_.count(address) != 0) {
    RTC_LOG(LS_WARNING) << ToString() << ": Redirection to [" << address.ToSensitiveString()
                        << "] ignored, allocation failed.";
    return false;
  }
  if (!IsCompatibleAddress(address)) {
    RTC_LOG(LS_WARNING)
        << "Server IP address family does not match with local host address family type";
    return false;
  }
  if (address.IsLoopbackIP()) {
    RTC_LOG(LS_WARNING) << ToString() << ": Blocking attempted redirect to loopback address.";
    return false;
  }
  RTC_LOG(LS_INFO) << ToString() << ": Redirecting from TURN server ["
                   << server_.address.ToSensitiveString() << "] to TURN server ["
                   << address.ToSensitiveString() << "]";
  server_.address = address;
  attempted_servers_.insert(address);
  return true;
}

void TurnPort::CloseRelay() {
  // A TLS socket may signal its close twice (handshake error, then the
  // peer's reset): the port reports and closes once.
  if (state_ == TURNPORT_STATE_DISCONNECTED) return;
  // Only an allocation that never reached READY is reported as a failure, with an empty reason.
  if (state_ != TURNPORT_STATE_READY) OnAllocateError(701, "");
  requests_.DeleteAll();
  state_ = TURNPORT_STATE_DISCONNECTED;
  // Connections are collected first so the destroy loop doesn't iterate the map that Destroy may
  // change.
  std::vector<Connection*> doomed;
  for (const auto& entry : connections()) doomed.push_back(entry.second);
  for (Connection* connection : doomed) connection->Destroy();
  SignalRelayClosed(this);
}

bool TurnPort::PruneConnectionTo(const rtc::SocketAddress& address) {
  Connection* connection = GetConnection(address);
  if (connection == nullptr) return false;
  connection->MarkFailedAndPrune();
  return true;
}

void TurnPort::OnAllocateMismatch() {
  // After kTurnMaxAllocationMismatchRetries new sockets the port gives up with 437.
  if (mismatch_retries_ >= static_cast<unsigned>(kTurnMaxAllocationMismatchRetries)) {
    RTC_LOG(LS_WARNING) << ToString() << ": Giving up on the port after " << mismatch_retries_
                        << " retries for STUN_ERROR_ALLOCATION_MISMATCH";
    OnAllocateError(437, "Maximum retries reached for allocation mismatch.");
    return;
  }
  RTC_LOG(LS_INFO) << ToString()
                   << ": Allocating a new socket after STUN_ERROR_ALLOCATION_MISMATCH, retry: "
                   << mismatch_retries_ + 1;
  // A shared socket is released instead of deleted, and the port switches to owning its own socket
  // so CreateRelaySocket makes a new one.
  if (SharedSocket()) {
    socket_->SignalReadyToSend.disconnect(this);
    socket_->SignalSentPacket.disconnect(this);
    socket_ = nullptr;
    shared_socket_ = false;
  } else {
    DestroySocket();
  }
  // Clearing the credentials makes the next allocate go out unsigned and draw a new challenge from
  // the server.
  hash_.clear();
  nonce_.clear();
  realm_.clear();
  ++mismatch_retries_;
  GatherAddresses();
}

void TurnPort::OnTryAlternateServer() {
  // A UDP socket isn't connected to one server, so only the allocate needs sending to the new
  // address; a TCP/TLS connection must be rebuilt.
  if (server_.proto == PROTO_UDP) {
    SendRequest(new TurnAllocateRequest(this), 0);
    return;
  }
  DestroySocket();
  GatherAddresses();
}

void TurnPort::OnMessage(rtc::Message* pmsg) {
  switch (pmsg->message_id) {
    case MSG_ALLOCATE_ERROR:
      SignalPortError(this);
      break;
    case MSG_ALLOCATE_MISMATCH:
      OnAllocateMismatch();
      break;
    case MSG_TRY_ALTERNATE_SERVER:
      OnTryAlternateServer();
      break;
    // A failed refresh leaves the relay unusable for sending: pending requests are dropped, new
    // connections are refused, and every existing connection is failed and pruned.
    case MSG_REFRESH_ERROR: {
      requests_.DeleteAll();
      state_ = TURNPORT_STATE_RECEIVEONLY;
      std::vector<Connection*> failing;
      for (const auto& entry : connections()) failing.push_back(entry.second);
      for (Connection* connection : failing) connection->MarkFailedAndPrune();
      break;
    }
    case MSG_CLOSE:
      CloseRelay();
      break;
    case MSG_REMOVE_ENTRY: {
      // unique_ptr frees the removal data here, and pdata is cleared so nothing refers to it after
      // this.
      std::unique_ptr<RemovalData> data(static_cast<RemovalData*>(pmsg->pdata));
      pmsg->pdata = nullptr;
      RemoveEntryIfStillPending(data->data().first, data->data().second);
      break;
    }
    default:
      Port::OnMessage(pmsg);
      break;
  }
}

Connection* TurnPort::CreateConnection(const Candidate& remote, CandidateOrigin origin) {
  return MakeConnection(remote, 0, origin);
}

Connection* TurnPort::MakeConnection(const Candidate& remote, uint32_t connection_tag,
                                     CandidateOrigin /*origin*/) {
  // Connections are made only for UDP candidates, and only while the port can still send.
  if (remote.protocol() != UDP_PROTOCOL_NAME) return nullptr;
  if (state_ == TURNPORT_STATE_RECEIVEONLY || state_ == TURNPORT_STATE_DISCONNECTED) {
    return nullptr;
  }
  const std::string& host = remote.address().hostname();
  const std::string kLocal = ".local";
  // Remote addresses whose hostname ends in ".local" (such as "peer.local") are refused.
  if (host.size() >= kLocal.size() &&
      host.compare(host.size() - kLocal.size(), kLocal.size(), kLocal) == 0) {
    return nullptr;
  }
  size_t index = 0;
  // The index of the first local relay candidate of the remote's address family is passed to
  // ProxyConnection; no such candidate means no connection.
  for (; index < Candidates().size(); ++index) {
    const Candidate& local = Candidates()[index];
    if (local.type() == RELAY_PORT_TYPE &&
        local.address().family() == remote.address().family()) {
      break;
    }
  }
  if (index == Candidates().size()) return nullptr;

  TurnEntry* entry = FindEntryByAddress(remote.address());
  if (entry != nullptr) {
    // Clearing the removal time cancels any pending MSG_REMOVE_ENTRY for this entry, because
    // RemoveEntryIfStillPending compares times.
    entry->set_removal_time(absl::nullopt);
    if (vrtc::IsFieldTrialEnabled(kMultiMappingFieldTrial) &&
        entry->remote_ufrag() != remote.username()) {
      RTC_LOG(LS_INFO) << ToString() << ": remote ufrag updated."
                       << " Sending new permission request";
      entry->set_remote_ufrag(remote.username());
      entry->RequestPermission(0);
    }
  } else {
    // Past the last channel number the peer keeps to Send indications.
    const int channel =
        next_channel_number_ <= kTurnLastChannelNumber ? next_channel_number_ : 0;
    entries_.push_back(
        std::make_unique<TurnEntry>(this, channel, remote.address(), remote.username()));
    if (channel != 0) ++next_channel_number_;
  }
  auto* connection = new ProxyConnection(this, index, connection_tag, remote);
  AddOrReplaceConnection(connection);
  return connection;
}

int TurnPort::SendTo(const void* data, size_t size, const rtc::SocketAddress& addr,
                     const rtc::PacketOptions& options, bool payload) {
  TurnEntry* entry = FindEntryByAddress(addr);
  // A missing entry returns 0 instead of -1, with error_ left unchanged.
  if (entry == nullptr) {
    RTC_LOG(LS_ERROR) << "Did not find the TurnEntry for address " << addr.ToSensitiveString();
    return 0;
  }
  if (!ready()) {
    error_ = kTurnErrorNotConnected;
    return -1;
  }
  rtc::PacketOptions modified = options;
  CopyPortInformationToPacketInfo(&modified.info_signaled_after_sent);
  return entry->SendToPeer(data, size, payload, &modified);
}

int TurnPort::SetOption(rtc::Socket::Option option, int value) {
  // The DSCP value is also kept for TURN request packets sent through SendStunRequestPacket.
  if (option == rtc::Socket::OPT_DSCP) stun_dscp_ = value;
  if (socket_ != nullptr) return socket_->SetOption(option, value);
  // With no socket the option is cached for CreateRelaySocket and 0 is returned.
  socket_options_[option] = value;
  return 0;
}

int TurnPort::GetOption(rtc::Socket::Option option, int* value) {
  if (socket_ != nullptr) return socket_->GetOption(option, value);
  auto it = socket_options_.find(option);
  // Returns -1 when there is no socket and the option was never cached.
  if (it == socket_options_.end()) return -1;
  *value = it->second;
  return 0;
}

TurnEntry* TurnPort::FindEntryByAddress(const rtc::SocketAddress& address) const {
  for (const auto& entry : entries_) {
    // Matches IP and port exactly, unlike the IP-only test in HandleDataIndication.
    if (entry->peer() == address) return entry.get();
  }
  return nullptr;
}

TurnEntry* TurnPort::FindEntryByChannel(int channel_number) const {
  if (channel_number == 0) return nullptr;
  for (const auto& entry : entries_) {
    if (entry->channel_number() == channel_number) return entry.get();
  }
  return nullptr;
}

void TurnPort::HandleConnectionDestroyed(Connection* connection) {
  TurnEntry* entry = FindEntryByAddress(connection->remote_candidate().address());
  if (entry == nullptr) return;
  const int64_t now = NowMs();
  // The entry isn't removed at once: the delayed message carries this timestamp, and a reuse
  // through MakeConnection clears it so the removal is skipped.
  entry->set_removal_time(now);
  thread()->PostDelayed(RTC_FROM_HERE, entry_removal_delay_ms_, this, MSG_REMOVE_ENTRY,
                        new RemovalData(std::make_pair(entry, now)));
}

void TurnPort::RemoveEntryIfStillPending(TurnEntry* entry, int64_t time) {
  // The pointer is compared against owned entries before it is dereferenced. Destroyed at 1000,
  // reused, destroyed again at 1500: the first message sees 1500 and skips, the second removes.
  const bool present = std::any_of(entries_.begin(), entries_.end(),
                                   [&](const auto& owned) { return owned.get() == entry; });
  if (!present || !entry->removal_time().has_value() || *entry->removal_time() != time) return;
  RemoveEntry(entry);
}

void TurnPort::RemoveEntry(TurnEntry* entry) {
  // The signal fires while the entry still exists, so pending TurnEntryRequests drop their
  // pointers before it is freed.
  entry->SignalEntryDestroyed(entry);
  entries_.remove_if([&](const std::unique_ptr<TurnEntry>& owned) { return owned.get() == entry; });
}

}  // namespace rtcmedia
