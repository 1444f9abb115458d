// vrtc::DataChannel: one labelled, bidirectional message channel of a peer
// connection, with its state machine (connecting, open, closing, closed), the
// in-band OPEN / OPEN_ACK handshake, queues for what cannot be sent or
// delivered yet, and its counters. The peer connection creates it, assigns
// its stream id, acts as its provider and forwards transport events to it.
// Everything runs on the signalling thread.
//
//   vrtc::InternalDataChannelInit init;   // opener, ordered
//   rtc::scoped_refptr<vrtc::DataChannel> channel =
//       vrtc::DataChannel::Create(provider, vrtc::DCT_SCTP, "VEXO_SIGNAL", init);
//   channel->RegisterObserver(&observer);
//   channel->AssignStreamId(0);
//   channel->OnTransportWritable(true);    // sends OPEN, opens
//   channel->Send(vrtc::DataBuffer("hello"));
//
// The stream-id allocator hands out even ids to the DTLS client and odd ids
// to the DTLS server, below 1024.
#ifndef PC_DATA_CHANNEL_H_
#define PC_DATA_CHANNEL_H_

#include <stdint.h>

#include <deque>
#include <memory>
#include <set>
#include <string>

#include "api/data_channel_interface.h"
#include "api/scoped_refptr.h"
#include "media/sctp/sctp_transport_internal.h"
#include "rtc_base/async_invoker.h"
#include "rtc_base/copy_on_write_buffer.h"
#include "rtc_base/sigslot.h"
#include "rtc_base/ssl_stream_adapter.h"

namespace rtcmedia {
struct ReceiveDataParams;
}  // namespace rtcmedia

namespace vrtc {

class DataChannel;

enum DataChannelType : int32_t {
  DCT_NONE = 0,
  DCT_RTP = 1,
  DCT_SCTP = 2,
  DCT_QUIC = 3,
  DCT_MEDIA_TRANSPORT = 4,
  DCT_DATA_CHANNEL_TRANSPORT = 5,
  DCT_DATA_CHANNEL_TRANSPORT_SCTP = 6,
};

struct InternalDataChannelInit : public DataChannelInit {
  enum OpenHandshakeRole : int32_t { kOpener = 0, kAcker = 1, kNone = 2 };
  InternalDataChannelInit() = default;
  // A channel created locally: it opens with OPEN unless negotiated.
  explicit InternalDataChannelInit(const DataChannelInit& base)
      : DataChannelInit(base), open_handshake_role(base.negotiated ? kNone : kOpener) {}
  OpenHandshakeRole open_handshake_role = kOpener;
};

// The peer connection, as a data channel's path to the transport.
class DataChannelProviderInterface {
 public:
  virtual bool SendData(const rtcmedia::SendDataParams& params,
                        const rtc::CopyOnWriteBuffer& payload,
                        rtcmedia::SendDataResult* result) = 0;
  virtual bool AttachDataChannel(DataChannel* channel) = 0;
  virtual void DisconnectDataChannel(DataChannel* channel) = 0;
  virtual void AddSctpDataStream(int sid) = 0;
  virtual void RemoveSctpDataStream(int sid) = 0;
  virtual bool CanSendData() const = 0;

 protected:
  virtual ~DataChannelProviderInterface() = default;
};

// Stream ids 0..1023 of one association.
class StreamIdAllocator {
 public:
  // The first unused id of the role's parity (client even, server odd).
  bool Allocate(rtc::SSLRole role, int* sid);
  bool IsAvailable(int sid) const;
  bool Reserve(int sid);
  void Release(int sid);

 private:
  std::set<int> used_;
};

class DataChannel : public DataChannelInterface, public sigslot::has_slots<> {
 public:
  // Null when the configuration is invalid for the type.
  static rtc::scoped_refptr<DataChannel> Create(DataChannelProviderInterface* provider,
                                                DataChannelType type, const std::string& label,
                                                const InternalDataChannelInit& config);

  // DataChannelInterface.
  void RegisterObserver(DataChannelObserver* observer) override;
  void UnregisterObserver() override;
  std::string label() const override { return label_; }
  bool reliable() const override;
  bool ordered() const override { return config_.ordered; }
  absl::optional<int> maxRetransmitsOpt() const override { return config_.maxRetransmits; }
  absl::optional<int> maxPacketLifeTime() const override { return config_.maxRetransmitTime; }
  std::string protocol() const override { return config_.protocol; }
  bool negotiated() const override { return config_.negotiated; }
  int id() const override { return config_.id; }
  DataState state() const override { return state_; }
  uint32_t messages_sent() const override { return messages_sent_; }
  uint64_t bytes_sent() const override { return bytes_sent_; }
  uint32_t messages_received() const override { return messages_received_; }
  uint64_t bytes_received() const override { return bytes_received_; }
  uint64_t buffered_amount() const override { return buffered_amount_; }
  void Close() override;
  // False when the message was neither sent nor queued (channel not open, an
  // SCTP message above rtcmedia::kSctpMaxMessageSize, which leaves the channel
  // open, or the send failed and closed the channel).
  bool Send(const DataBuffer& buffer) override;

  int internal_id() const { return internal_id_; }
  DataChannelType data_channel_type() const { return type_; }

  void AssignStreamId(int sid);
  // Transport events, forwarded by the peer connection.
  void OnTransportWritable(bool writable);
  void OnIncomingData(const rtcmedia::InboundDataParams& params,
                      const rtc::CopyOnWriteBuffer& payload);
  void OnRemoteClosing(int sid);
  void OnClosingDone(int sid);
  // RTP data channels only.
  void SetRtpSendSsrc(uint32_t ssrc);
  void SetRtpReceiveSsrc(uint32_t ssrc);
  // A message of the RTP data channel; the SSRC tells whose it is.
  void OnRtpDataReceived(const rtcmedia::ReceiveDataParams& params,
                         const rtc::CopyOnWriteBuffer& payload);
  // The remote description no longer lists this RTP channel.
  void RemotePeerRequestClose();

  // The peer connection made the transport this channel waits for: connect
  // to it and open the stream, when the channel has an id.
  void OnTransportChannelCreated();
  // The transport is gone: pending data is dropped and the channel goes to
  // closing, then closed, at once.
  void OnTransportChannelClosed();

  sigslot::signal<DataChannel*> SignalChannelOpened;
  sigslot::signal<DataChannel*> SignalChannelClosed;

 protected:
  DataChannel(DataChannelProviderInterface* provider, DataChannelType type,
              const std::string& label);
  ~DataChannel() override;

 private:
  enum HandshakeState : int32_t {
    kHandshakeInit = 0,
    kHandshakeShouldSendOpen = 1,
    kHandshakeShouldSendAck = 2,
    kHandshakeWaitingForAck = 3,
    kHandshakeReady = 4,
  };
  enum class SendOutcome { kSent, kQueued, kFailed };

  // A FIFO of buffers with a running byte count.
  class PacketQueue {
   public:
    bool Empty() const { return packets_.empty(); }
    uint64_t byte_count() const { return byte_count_; }
    std::unique_ptr<DataBuffer> PopFront();
    void PushFront(std::unique_ptr<DataBuffer> packet);
    void PushBack(std::unique_ptr<DataBuffer> packet);
    void Clear();

   private:
    std::deque<std::unique_ptr<DataBuffer>> packets_;
    uint64_t byte_count_ = 0;
  };

  bool Init(const InternalDataChannelInit& config);
  bool IsSctpLike() const { return type_ >= DCT_SCTP && type_ <= DCT_DATA_CHANNEL_TRANSPORT_SCTP; }
  void UpdateState();
  void SetState(DataState state);
  void DisconnectFromProvider();
  void CloseAbruptly();
  void DeliverQueuedReceivedData();
  void SendQueuedDataMessages();
  SendOutcome SendDataMessage(const DataBuffer& buffer, bool queue_if_blocked);
  bool QueueSendDataMessage(const DataBuffer& buffer);
  void SendQueuedControlMessages();
  bool SendControlMessage(const rtc::CopyOnWriteBuffer& payload);

  const int internal_id_;
  DataChannelProviderInterface* const provider_;
  const DataChannelType type_;
  const std::string label_;
  InternalDataChannelInit config_;
  DataChannelObserver* observer_ = nullptr;
  DataState state_ = kConnecting;
  uint32_t messages_sent_ = 0;
  uint64_t bytes_sent_ = 0;
  uint32_t messages_received_ = 0;
  uint64_t bytes_received_ = 0;
  uint64_t buffered_amount_ = 0;
  HandshakeState handshake_state_ = kHandshakeInit;
  bool connected_to_provider_ = false;
  bool writable_ = false;
  bool started_closing_procedure_ = false;
  bool send_ssrc_set_ = false;
  bool receive_ssrc_set_ = false;
  uint32_t send_ssrc_ = 0;
  uint32_t receive_ssrc_ = 0;
  PacketQueue queued_received_data_;
  PacketQueue queued_control_data_;
  PacketQueue queued_send_data_;
  rtc::AsyncInvoker invoker_;
};

}  // namespace vrtc

#endif  // PC_DATA_CHANNEL_H_
