/*
 * Implements the data channel state machine, the SCTP stream-id allocator and the byte-counted
 * packet queues behind it. Create runs Init, which checks the configuration, picks the starting
 * handshake state and attaches to the provider. Transport events (writability, stream id, SSRCs)
 * each call UpdateState. UpdateState sends OPEN or OPEN_ACK through SendControlMessage, moves to
 * open and hands queued received messages to the observer. Send goes through SendDataMessage;
 * blocked data waits in queued_send_data_ and is flushed in order when the transport is writable
 * again, while buffered_amount_ counts bytes accepted by Send but not yet handed to the provider.
 * Close moves to closing and waits for the queues to drain; CloseAbruptly drops everything and
 * goes straight to closed.
 */
#include "pc/data_channel.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "media/base/media_channel.h"
#include "pc/sctp_utils.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/thread.h"

namespace vrtc {
namespace {

constexpr uint64_t kMaxQueuedBytes = 0x1000000;  // 16 MiB
constexpr int kMaxSctpSid = 1023;
constexpr size_t kMaxOpenTextLength = 0xFFFF;

// Atomic, so ids stay distinct even when channels are built on different threads; the
// post-increment hands out 0 first.
int NextInternalId() {
  static std::atomic<int> counter{0};
  return counter++;
}

}  // namespace

// Scans from 0 for the DTLS client or 1 for the server in steps of two and takes the first unused
// id. For example, a client with {0, 2} in use gets 4. It returns false only when all 512 ids of
// that parity are taken.
bool StreamIdAllocator::Allocate(rtc::SSLRole role, int* sid) {
  for (int candidate = role == rtc::SSL_CLIENT ? 0 : 1; candidate <= kMaxSctpSid; candidate += 2) {
    if (used_.count(candidate) == 0) {
      used_.insert(candidate);
      *sid = candidate;
      return true;
    }
  }
  return false;
}

// Rejects negatives and ids above 1023, so the unassigned id -1 is never available.
bool StreamIdAllocator::IsAvailable(int sid) const {
  return sid >= 0 && sid <= kMaxSctpSid && used_.count(sid) == 0;
}

// Fails on an out-of-range or already used id and leaves the set unchanged, so a duplicate
// reservation is refused.
bool StreamIdAllocator::Reserve(int sid) {
  if (!IsAvailable(sid)) return false;
  used_.insert(sid);
  return true;
}

// Erasing an id that is not in use does nothing.
void StreamIdAllocator::Release(int sid) { used_.erase(sid); }

// The queue must not be empty. The byte count falls by the popped size, so it stays the sum of the
// sizes still queued.
std::unique_ptr<DataBuffer> DataChannel::PacketQueue::PopFront() {
  std::unique_ptr<DataBuffer> packet = std::move(packets_.front());
  packets_.pop_front();
  byte_count_ -= packet->size();
  return packet;
}

// Puts back a buffer that could not be sent, ahead of later ones, so the sending order is kept.
void DataChannel::PacketQueue::PushFront(std::unique_ptr<DataBuffer> packet) {
  byte_count_ += packet->size();
  packets_.push_front(std::move(packet));
}

void DataChannel::PacketQueue::PushBack(std::unique_ptr<DataBuffer> packet) {
  byte_count_ += packet->size();
  packets_.push_back(std::move(packet));
}

void DataChannel::PacketQueue::Clear() {
  packets_.clear();
  byte_count_ = 0;
}

// When Init fails, the only reference is dropped on return, which releases the half-built channel.
rtc::scoped_refptr<DataChannel> DataChannel::Create(DataChannelProviderInterface* provider,
                                                    DataChannelType type,
                                                    const std::string& label,
                                                    const InternalDataChannelInit& config) {
  rtc::scoped_refptr<DataChannel> channel(new rtc::RefCountedObject<DataChannel>(provider, type, label));
  if (!channel->Init(config)) return nullptr;
  return channel;
}

// The id is taken before Init, so a channel whose Init fails still uses up one id.
DataChannel::DataChannel(DataChannelProviderInterface* provider, DataChannelType type,
                         const std::string& label)
    : internal_id_(NextInternalId()), provider_(provider), type_(type), label_(label) {}

DataChannel::~DataChannel() = default;

// RTP channels reject any reliability setting or preset id and skip the in-band handshake; they
// attach to the provider later, in UpdateState. Other types that are not SCTP-like only store the
// configuration.
bool DataChannel::Init(const InternalDataChannelInit& config) {
  if (type_ == DCT_RTP) {
    // The optionals are tested for presence, so even maxRetransmits = 0 is rejected here.
    if (config.reliable || config.id != -1 || config.maxRetransmits || config.maxRetransmitTime) {
      RTC_LOG(LS_WARNING) << "Failed to initialize the RTP data channel due to invalid "
                             "DataChannelInit.";
      return false;
    }
    handshake_state_ = kHandshakeReady;
    config_ = config;
    return true;
  }
  if (!IsSctpLike()) {
    config_ = config;
    return true;
  }
  // The OPEN message carries label and protocol behind 16-bit lengths.
  if (config.id < -1 || (config.maxRetransmits && *config.maxRetransmits < 0) ||
      (config.maxRetransmitTime && *config.maxRetransmitTime < 0) ||
      label_.size() > kMaxOpenTextLength || config.protocol.size() > kMaxOpenTextLength) {
    RTC_LOG(LS_WARNING) << "Failed to initialize the SCTP data channel due to invalid "
                           "DataChannelInit.";
    return false;
  }
  // For example, maxRetransmits = 3 together with maxRetransmitTime = 500 is refused: only one
  // limit may be set.
  if (config.maxRetransmits && config.maxRetransmitTime) {
    RTC_LOG(LS_WARNING) << "maxRetransmits and maxRetransmitTime should not be both set.";
    return false;
  }
  config_ = config;
  switch (config_.open_handshake_role) {
    case InternalDataChannelInit::kOpener: handshake_state_ = kHandshakeShouldSendOpen; break;
    case InternalDataChannelInit::kAcker: handshake_state_ = kHandshakeShouldSendAck; break;
    case InternalDataChannelInit::kNone: handshake_state_ = kHandshakeReady; break;
  }
  // If attaching fails, OnTransportChannelCreated and the RTP path of UpdateState try again.
  connected_to_provider_ = provider_->AttachDataChannel(this);
  // An id of -1 means no id yet; AssignStreamId opens the stream later.
  if (config_.id >= 0) provider_->AddSctpDataStream(config_.id);
  if (provider_->CanSendData()) {
    // Later, so that the creator can register its observer first.
    invoker_.AsyncInvoke<void>(RTC_FROM_HERE, rtc::Thread::Current(),
                               [this] { OnTransportWritable(true); });
  }
  return true;
}

// Presence of either limit makes the channel unreliable, even a limit of 0. RTP channels are never
// reliable.
bool DataChannel::reliable() const {
  return type_ != DCT_RTP && !config_.maxRetransmits && !config_.maxRetransmitTime;
}

// Reports the current state at once and hands over any messages that arrived while no observer was
// set.
void DataChannel::RegisterObserver(DataChannelObserver* observer) {
  observer_ = observer;
  if (observer_ == nullptr) return;
  observer_->OnStateChange();
  DeliverQueuedReceivedData();
}

void DataChannel::UnregisterObserver() { observer_ = nullptr; }

// Clears the send SSRC because the RTP closing branch of UpdateState reaches closed only once both
// SSRCs are unset; RemotePeerRequestClose clears the receive side.
void DataChannel::Close() {
  if (state_ == kClosed) return;
  send_ssrc_ = 0;
  send_ssrc_set_ = false;
  SetState(kClosing);
  UpdateState();
}

// Only an open channel sends. An empty message succeeds without reaching the provider.
bool DataChannel::Send(const DataBuffer& buffer) {
  if (state_ != kOpen) return false;
  if (buffer.size() == 0) return true;
  if (IsSctpLike() && buffer.size() > static_cast<size_t>(rtcmedia::kSctpMaxMessageSize)) {
    // Refused before it is counted or queued: the channel stays usable.
    RTC_LOG(LS_WARNING) << "DataChannel refuses a message of " << buffer.size()
                        << " bytes, above the largest message of "
                        << rtcmedia::kSctpMaxMessageSize << " bytes, sid = " << config_.id;
    return false;
  }
  // Counted before sending; SendDataMessage subtracts it once the provider accepts it.
  buffered_amount_ += buffer.size();
  // Earlier data is still waiting, so this message goes behind it to keep the order.
  if (!queued_send_data_.Empty()) {
    if (!QueueSendDataMessage(buffer)) {
      // Undoes the count, though CloseAbruptly zeroes it anyway.
      buffered_amount_ -= buffer.size();
      RTC_LOG(LS_WARNING) << "Closing the DataChannel due to a failure to queue additional data.";
      CloseAbruptly();
      return false;
    }
    return true;
  }
  const SendOutcome outcome = SendDataMessage(buffer, /*queue_if_blocked=*/true);
  if (outcome == SendOutcome::kFailed) {
    // Closing abruptly already emptied the count; an RTP channel stays open.
    if (buffered_amount_ >= buffer.size()) buffered_amount_ -= buffer.size();
    return false;
  }
  return true;
}

// Assigning the same id again is a no-op, so the provider is not asked to add the stream twice.
void DataChannel::AssignStreamId(int sid) {
  if (config_.id == sid) return;
  config_.id = sid;
  provider_->AddSctpDataStream(sid);
  // A writable transport was waiting for the id to open the channel.
  if (state_ == kConnecting && writable_) UpdateState();
}

// The first SSRC wins. Later calls are ignored until Close clears the flag.
void DataChannel::SetRtpSendSsrc(uint32_t ssrc) {
  if (send_ssrc_set_) return;
  send_ssrc_ = ssrc;
  send_ssrc_set_ = true;
  UpdateState();
}

// The first SSRC wins until RemotePeerRequestClose clears it.
void DataChannel::SetRtpReceiveSsrc(uint32_t ssrc) {
  if (receive_ssrc_set_) return;
  receive_ssrc_ = ssrc;
  receive_ssrc_set_ = true;
  UpdateState();
}

// The SSRC travels in sid, so OnIncomingData's RTP check compares it with receive_ssrc_.
void DataChannel::OnRtpDataReceived(const rtcmedia::ReceiveDataParams& params,
                                    const rtc::CopyOnWriteBuffer& payload) {
  rtcmedia::InboundDataParams inbound;
  inbound.sid = static_cast<int>(params.ssrc);
  inbound.type = params.type;
  inbound.seq_num = params.seq_num;
  inbound.timestamp = params.timestamp;
  OnIncomingData(inbound, payload);
}

void DataChannel::RemotePeerRequestClose() {
  receive_ssrc_set_ = false;
  receive_ssrc_ = 0;
  Close();
}

// Attaches only if an earlier attempt failed.
void DataChannel::OnTransportChannelCreated() {
  if (!connected_to_provider_) connected_to_provider_ = provider_->AttachDataChannel(this);
  // The stream of an id assigned before the transport existed was never opened.
  if (config_.id >= 0) provider_->AddSctpDataStream(config_.id);
}

void DataChannel::OnTransportChannelClosed() { CloseAbruptly(); }

// Losing writability is only recorded. On regaining it, blocked control messages go first, so a
// queued OPEN reaches the peer ahead of any data, and then UpdateState may open the channel.
void DataChannel::OnTransportWritable(bool writable) {
  writable_ = writable;
  if (!writable) return;
  SendQueuedControlMessages();
  SendQueuedDataMessages();
  UpdateState();
}

void DataChannel::OnIncomingData(const rtcmedia::InboundDataParams& params,
                                 const rtc::CopyOnWriteBuffer& payload) {
  if (IsSctpLike()) {
    // Messages for other streams (SCTP) or other SSRCs (RTP) are ignored; other types accept every
    // message.
    if (params.sid != config_.id) return;
  } else if (type_ == DCT_RTP) {
    if (!receive_ssrc_set_ || static_cast<uint32_t>(params.sid) != receive_ssrc_) return;
  }
  if (params.type == rtcmedia::DMT_CONTROL) {
    // Only an OPEN_ACK awaited after our OPEN is accepted; any other control message, or one that
    // fails to parse, is dropped without closing the channel.
    if (handshake_state_ != kHandshakeWaitingForAck) {
      RTC_LOG(LS_WARNING) << "DataChannel received unexpected CONTROL message, sid = "
                          << params.sid;
      return;
    }
    if (ReadOpenAckMessage(payload)) {
      handshake_state_ = kHandshakeReady;
      RTC_LOG(LS_INFO) << "DataChannel received OPEN_ACK message, sid = " << params.sid;
    } else {
      RTC_LOG(LS_WARNING) << "DataChannel failed to parse OPEN_ACK message, sid = " << params.sid;
    }
    return;
  }
  RTC_LOG(LS_SENSITIVE) << "DataChannel received DATA message, sid = " << params.sid;
  // Data from the peer proves it got the OPEN.
  if (handshake_state_ == kHandshakeWaitingForAck) handshake_state_ = kHandshakeReady;
  const bool binary = params.type == rtcmedia::DMT_BINARY;
  auto buffer = std::make_unique<DataBuffer>(payload, binary);
  // Delivered at once only when open with an observer; otherwise kept until RegisterObserver or
  // the move to open.
  if (state_ == kOpen && observer_ != nullptr) {
    ++messages_received_;
    bytes_received_ += buffer->size();
    observer_->OnMessage(*buffer);
    return;
  }
  // For example, with 16 MiB minus 10 bytes queued, a 20-byte message overflows: the whole queue
  // is dropped, not just the new message. SCTP channels then close; RTP channels stay.
  if (queued_received_data_.byte_count() + payload.size() > kMaxQueuedBytes) {
    RTC_LOG(LS_ERROR) << "Queued received data exceeds the max buffer size.";
    queued_received_data_.Clear();
    if (IsSctpLike()) CloseAbruptly();
    return;
  }
  queued_received_data_.PushBack(std::move(buffer));
}

// The peer reset the stream, so pending outgoing data is dropped. The flag keeps a later
// UpdateState in closing from calling RemoveSctpDataStream.
void DataChannel::OnRemoteClosing(int sid) {
  if (!IsSctpLike() || sid != config_.id || state_ == kClosing || state_ == kClosed) return;
  queued_send_data_.Clear();
  queued_control_data_.Clear();
  buffered_amount_ = 0;
  started_closing_procedure_ = true;
  SetState(kClosing);
}

// The last step of an SCTP close, taken only for this channel's own stream id.
void DataChannel::OnClosingDone(int sid) {
  if (!IsSctpLike() || sid != config_.id) return;
  DisconnectFromProvider();
  SetState(kClosed);
}

void DataChannel::UpdateState() {
  switch (state_) {
    case kConnecting: {
      if (type_ == DCT_RTP) {
        // Waits while exactly one of the two SSRCs is set.
        if (send_ssrc_set_ != receive_ssrc_set_) return;
        if (!connected_to_provider_) connected_to_provider_ = provider_->AttachDataChannel(this);
      }
      // Without a stream id there is no stream to send OPEN on (nor to open):
      // the channel waits for AssignStreamId.
      if (IsSctpLike() && config_.id < 0) return;
      // A blocked OPEN or OPEN_ACK waits in the control queue; never a second.
      if (connected_to_provider_ && queued_control_data_.Empty()) {
        if (handshake_state_ == kHandshakeShouldSendAck) {
          rtc::CopyOnWriteBuffer payload;
          MakeOpenAckMessage(&payload);
          SendControlMessage(payload);
        } else if (handshake_state_ == kHandshakeShouldSendOpen) {
          rtc::CopyOnWriteBuffer payload;
          if (!MakeOpenMessage(label_, config_, &payload)) {
            RTC_LOG(LS_ERROR) << "Closing the DataChannel: its OPEN message cannot be written.";
            CloseAbruptly();
            return;
          }
          SendControlMessage(payload);
        }
      }
      // Opens once writable with OPEN sent or no handshake pending; a channel whose OPEN or
      // OPEN_ACK is still blocked stays connecting. The state is checked again because a failed
      // control send may already have closed the channel.
      if (state_ == kConnecting && writable_ &&
          (handshake_state_ == kHandshakeWaitingForAck || handshake_state_ == kHandshakeReady)) {
        SetState(kOpen);
        DeliverQueuedReceivedData();
      }
      break;
    }
    case kClosing: {
      // Closing waits until both outgoing queues have drained.
      if (!queued_send_data_.Empty() || !queued_control_data_.Empty()) return;
      if (type_ == DCT_RTP) {
        DisconnectFromProvider();
        if (!send_ssrc_set_ && !receive_ssrc_set_) SetState(kClosed);
        return;
      }
      // Asks the provider once to remove the stream, then waits for OnClosingDone.
      if (connected_to_provider_ && config_.id >= 0 && !started_closing_procedure_) {
        started_closing_procedure_ = true;
        provider_->RemoveSctpDataStream(config_.id);
      }
      break;
    }
    case kOpen:
    case kClosed:
      break;
  }
}

// Setting the current state again is a no-op, so observers and signals are never told twice. The
// observer hears of the change before the signals fire.
void DataChannel::SetState(DataState state) {
  if (state_ == state) return;
  state_ = state;
  if (observer_ != nullptr) observer_->OnStateChange();
  if (state_ == kOpen) {
    SignalChannelOpened(this);
  } else if (state_ == kClosed) {
    SignalChannelClosed(this);
  }
}

void DataChannel::DisconnectFromProvider() {
  if (!connected_to_provider_) return;
  provider_->DisconnectDataChannel(this);
  connected_to_provider_ = false;
}

// Passes through closing, so observers see both transitions. It does nothing once closed.
void DataChannel::CloseAbruptly() {
  if (state_ == kClosed) return;
  DisconnectFromProvider();
  queued_send_data_.Clear();
  buffered_amount_ = 0;
  queued_control_data_.Clear();
  SetState(kClosing);
  SetState(kClosed);
}

// Checks the observer before each message, so delivery stops as soon as it is cleared, even from
// inside OnMessage.
void DataChannel::DeliverQueuedReceivedData() {
  while (observer_ != nullptr && !queued_received_data_.Empty()) {
    std::unique_ptr<DataBuffer> buffer = queued_received_data_.PopFront();
    ++messages_received_;
    bytes_received_ += buffer->size();
    observer_->OnMessage(*buffer);
  }
}

// Sends in FIFO order without self-queueing, so a blocked buffer goes back to the front instead of
// behind later ones.
void DataChannel::SendQueuedDataMessages() {
  while (!queued_send_data_.Empty()) {
    std::unique_ptr<DataBuffer> buffer = queued_send_data_.PopFront();
    if (SendDataMessage(*buffer, /*queue_if_blocked=*/false) != SendOutcome::kSent) {
      // Still blocked (or the channel closed, which emptied the queue).
      if (state_ != kClosed) queued_send_data_.PushFront(std::move(buffer));
      break;
    }
  }
}

DataChannel::SendOutcome DataChannel::SendDataMessage(const DataBuffer& buffer,
                                                      bool queue_if_blocked) {
  rtcmedia::SendDataParams params;
  if (IsSctpLike()) {
    params.sid = config_.id;
    params.ordered = config_.ordered;
    if (!config_.ordered && handshake_state_ != kHandshakeReady) {
      // The peer may not know the channel yet: the OPEN must be seen first.
      params.ordered = true;
      RTC_LOG(LS_SENSITIVE) << "Sending data as ordered for unordered DataChannel because the "
                               "OPEN_ACK message has not been received.";
    }
    // A value of -1 means no limit. The message is reliable only when neither limit is set.
    params.max_rtx_count = config_.maxRetransmits.value_or(-1);
    params.max_rtx_ms = config_.maxRetransmitTime.value_or(-1);
  } else {
    params.sid = static_cast<int>(send_ssrc_);
  }
  params.reliable = params.max_rtx_count < 0 && params.max_rtx_ms < 0;
  params.type = buffer.binary ? rtcmedia::DMT_BINARY : rtcmedia::DMT_TEXT;

  rtcmedia::SendDataResult result = rtcmedia::SDR_SUCCESS;
  if (provider_->SendData(params, buffer.data, &result)) {
    ++messages_sent_;
    bytes_sent_ += buffer.size();
    // Clamped, so the unsigned count cannot wrap below zero.
    buffered_amount_ -= std::min<uint64_t>(buffered_amount_, buffer.size());
    if (observer_ != nullptr && buffer.size() > 0) observer_->OnBufferedAmountChange(buffer.size());
    return SendOutcome::kSent;
  }
  // RTP send failures neither queue the message nor close the channel.
  if (type_ == DCT_RTP) return SendOutcome::kFailed;
  if (result == rtcmedia::SDR_BLOCK) {
    // With queue_if_blocked false, kQueued means the caller keeps the buffer. Any error other than
    // a block closes the channel.
    if (!queue_if_blocked) return SendOutcome::kQueued;  // the caller keeps it
    if (QueueSendDataMessage(buffer)) return SendOutcome::kQueued;
  }
  RTC_LOG(LS_ERROR) << "Closing the DataChannel due to a failure to send data, send_result = "
                    << result;
  CloseAbruptly();
  return SendOutcome::kFailed;
}

// The cap counts bytes in the send queue only. For example, with 16 MiB minus 100 bytes queued, a
// 200-byte message is refused.
bool DataChannel::QueueSendDataMessage(const DataBuffer& buffer) {
  if (queued_send_data_.byte_count() + buffer.size() > kMaxQueuedBytes) {
    RTC_LOG(LS_ERROR) << "Can't buffer any more data for the data channel.";
    return false;
  }
  queued_send_data_.PushBack(std::make_unique<DataBuffer>(buffer));
  return true;
}

// Swapped into a local queue, so a message that blocks again is pushed into the now-empty member
// queue rather than the one being drained, and the loop ends.
void DataChannel::SendQueuedControlMessages() {
  PacketQueue control;
  std::swap(control, queued_control_data_);
  while (!control.Empty()) {
    std::unique_ptr<DataBuffer> buffer = control.PopFront();
    SendControlMessage(buffer->data);
  }
}

bool DataChannel::SendControlMessage(const rtc::CopyOnWriteBuffer& payload) {
  // Read before sending, because a successful send moves the handshake on; an OPEN is always sent
  // ordered.
  const bool is_open_message = handshake_state_ == kHandshakeShouldSendOpen;
  rtcmedia::SendDataParams params;
  params.sid = config_.id;
  params.type = rtcmedia::DMT_CONTROL;
  params.ordered = config_.ordered || is_open_message;
  params.reliable = true;
  rtcmedia::SendDataResult result = rtcmedia::SDR_SUCCESS;
  if (provider_->SendData(params, payload, &result)) {
    RTC_LOG(LS_INFO) << "Sent CONTROL message on channel " << config_.id;
    if (handshake_state_ == kHandshakeShouldSendAck) {
      handshake_state_ = kHandshakeReady;
    } else if (handshake_state_ == kHandshakeShouldSendOpen) {
      handshake_state_ = kHandshakeWaitingForAck;
    }
    return true;
  }
  // A blocked OPEN or OPEN_ACK is queued and resent by SendQueuedControlMessages. The handshake
  // state is left unchanged, so the resend moves it on correctly.
  if (result == rtcmedia::SDR_BLOCK) {
    queued_control_data_.PushBack(std::make_unique<DataBuffer>(payload, true));
    return false;
  }
  RTC_LOG(LS_ERROR) << "Closing the DataChannel due to a failure to send the CONTROL message, "
                       "send_result = "
                    << result;
  CloseAbruptly();
  return false;
}

}  // namespace vrtc
