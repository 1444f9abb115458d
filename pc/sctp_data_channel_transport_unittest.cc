// Data channels end to end: two minimal peers, each with a QZSctp transport
// inside the SCTP transport object, the data-channel transport and its data
// channels, joined by in-process packet transports.
#include "pc/sctp_data_channel_transport.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media/sctp/fake_packet_transport_for_testing.h"
#include "media/sctp/qzsctp/qzsctp_packet.h"
#include "media/sctp/qzsctp_transport.h"
#include "pc/data_channel.h"
#include "pc/sctp_transport.h"
#include "pc/sctp_utils.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/thread.h"
#include "test/memory_datagram_stream.h"

namespace vrtc {
namespace {

// Upper bound in milliseconds for each ProcessMessagesUntil wait below.
constexpr int kTimeoutMs = 10000;

class FakeDtls : public DtlsTransportInterface {
 public:
  explicit FakeDtls(rtc::PacketTransportInternal* transport) : transport_(transport) {}
  DtlsTransportInformation Information() override { return DtlsTransportInformation(2); }
  rtc::scoped_refptr<IceTransportInterface> ice_transport() override { return nullptr; }
  void RegisterObserver(DtlsStateObserver*) override {}
  void UnregisterObserver() override {}
  rtcmedia::IceTransportInternal* internal_ice() override { return nullptr; }
  rtc::PacketTransportInternal* internal_packet_transport() override { return transport_; }

 private:
  rtc::PacketTransportInternal* transport_;
};

// Keeps every state the SCTP transport object reports, as ints, so a test can compare the whole
// sequence. SctpTransport only calls it when the state actually changes.
class StateRecorder : public SctpTransportObserverInterface {
 public:
  void OnStateChange(SctpTransportInformation info) override {
    states.push_back(static_cast<int>(info.state()));
  }
  std::vector<int> states;
};

class ChannelRecorder : public DataChannelObserver {
 public:
  void OnStateChange() override {}
  // Prefixes each payload with "b:" or "t:" by its binary flag, so the two bytes 0x01 0x02 sent as
  // binary are recorded as "b:\x01\x02".
  void OnMessage(const DataBuffer& buffer) override {
    messages.push_back((buffer.binary ? "b:" : "t:") +
                       std::string(buffer.data.data<char>(), buffer.size()));
  }
  std::vector<std::string> messages;
};

// The peer connection's part in miniature.
class MiniPeer : public DataChannelProviderInterface, public DataChannelSink {
 public:
  // Order matters. The observer is set before the DTLS attach so that the new-to-connecting change
  // is recorded, and the data-channel transport is built over internal() while the internal
  // transport still exists.
  MiniPeer(rtcmedia::FakePacketTransportForTesting* wire, rtc::SSLRole role) : role_(role) {
    sctp_ = rtc::make_ref_counted<SctpTransport>(
        std::make_unique<rtcmedia::QzSctpTransport>(rtc::Thread::Current(), nullptr));
    sctp_->SetObserver(&states);
    sctp_->AttachDtlsTransport(rtc::make_ref_counted<FakeDtls>(wire));
    transport_ = std::make_unique<SctpDataChannelTransport>(sctp_->internal());
    transport_->SetSink(this);
  }
  // The channels go first, then the data-channel transport, which holds a non-owned pointer to the
  // internal transport, before Close destroys that internal transport.
  ~MiniPeer() override {
    channels_.clear();
    transport_.reset();
    sctp_->Close();
  }

  // Both peers use equal local and remote ports. The 262144 maximum message size is recorded in
  // the information at once and is checked after connecting.
  void Start() { sctp_->Start(5000, 5000, 262144); }

  rtc::scoped_refptr<DataChannel> Open(const std::string& label, const DataChannelInit& init) {
    InternalDataChannelInit internal(init);
    // A negative id means none was asked for, so one is allocated by this peer's DTLS role.
    if (internal.id < 0) allocator_.Allocate(role_, &internal.id);
    rtc::scoped_refptr<DataChannel> channel =
        DataChannel::Create(this, DCT_SCTP, label, internal);
    // Registered by id so that incoming data, closing and readiness from the sink can find the
    // channel.
    channels_[internal.id] = channel;
    return channel;
  }
  rtc::scoped_refptr<DataChannel> channel(int sid) {
    auto it = channels_.find(sid);
    return it == channels_.end() ? nullptr : it->second;
  }

  // DataChannelProviderInterface.
  bool SendData(const rtcmedia::SendDataParams& params, const rtc::CopyOnWriteBuffer& payload,
                rtcmedia::SendDataResult* result) override {
    // Translates the channel's transport-level request to the data-channel transport's parameters
    // and maps the result back: ok gives SDR_SUCCESS, RESOURCE_EXHAUSTED gives SDR_BLOCK and any
    // other error gives SDR_ERROR. A blocked send also returns false.
    vrtc::SendDataParams send;
    send.type = FromTransportMessageType(params.type);
    send.ordered = params.ordered;
    RTCError error = transport_->SendData(params.sid, send, payload);
    *result = error.ok() ? rtcmedia::SDR_SUCCESS
              : error.type() == RTCErrorType::RESOURCE_EXHAUSTED ? rtcmedia::SDR_BLOCK
                                                                  : rtcmedia::SDR_ERROR;
    return error.ok();
  }
  // Attaching always succeeds here. Adding and removing a stream go straight to the data-channel
  // transport, and sendability is its ready flag.
  bool AttachDataChannel(DataChannel*) override { return true; }
  void DisconnectDataChannel(DataChannel*) override {}
  void AddSctpDataStream(int sid) override { transport_->OpenDataStream(sid); }
  void RemoveSctpDataStream(int sid) override { transport_->CloseDataStream(sid); }
  bool CanSendData() const override { return transport_->IsReadyToSend(); }

  // DataChannelSink.
  void OnDataReceived(int channel_id, DataMessageType type,
                      const rtc::CopyOnWriteBuffer& buffer) override {
    // Incoming data is turned back into transport-level parameters because
    // DataChannel::OnIncomingData takes those.
    rtcmedia::InboundDataParams params;
    params.sid = channel_id;
    params.type = ToTransportMessageType(type);
    // Only an OPEN on an id with no channel creates one. An OPEN for a known id, and every other
    // message, goes to the existing channel.
    if (type == DataMessageType::kControl && IsOpenMessageBytes(buffer) &&
        channels_.count(channel_id) == 0) {
      std::string label;
      InternalDataChannelInit init;
      // A malformed OPEN is dropped and no channel is made.
      if (!ReadOpenMessage(buffer, &label, &init)) return;
      init.id = channel_id;
      // The channel made from a remote OPEN is marked as the acking side of the open handshake.
      init.open_handshake_role = InternalDataChannelInit::kAcker;
      // Reserving the remote's id keeps the local allocator from handing it out again.
      allocator_.Reserve(channel_id);
      channels_[channel_id] = DataChannel::Create(this, DCT_SCTP, label, init);
      opened_labels.push_back(label);
      // OnReadyToSend may already have fired before this channel existed, so a ready transport is
      // reported to it now.
      if (transport_->IsReadyToSend()) channels_[channel_id]->OnTransportWritable(true);
      return;
    }
    // Data for an id with no channel is dropped.
    if (auto channel = this->channel(channel_id)) channel->OnIncomingData(params, buffer);
  }
  void OnChannelClosing(int channel_id) override {
    if (auto channel = this->channel(channel_id)) channel->OnRemoteClosing(channel_id);
  }
  void OnChannelClosed(int channel_id) override {
    if (auto channel = this->channel(channel_id)) channel->OnClosingDone(channel_id);
  }
  // Counts readiness signals for the tests and marks every registered channel writable.
  void OnReadyToSend() override {
    ++ready_calls;
    for (auto& [sid, channel] : channels_) channel->OnTransportWritable(true);
  }

  StateRecorder states;
  std::vector<std::string> opened_labels;
  int ready_calls = 0;
  // Public so the tests can read the transport information and close it.
  rtc::scoped_refptr<SctpTransport> sctp_;

 private:
  const rtc::SSLRole role_;
  StreamIdAllocator allocator_;
  std::unique_ptr<SctpDataChannelTransport> transport_;
  std::map<int, rtc::scoped_refptr<DataChannel>> channels_;
};

TEST(SctpDataChannelEndToEndTest, OpensExchangesAndCloses) {
  // The two fake packet transports deliver each other's packets in process.
  rtcmedia::FakePacketTransportForTesting wire_a("a"), wire_b("b");
  wire_a.ConnectTo(&wire_b);
  // The DTLS roles decide which ids each side allocates.
  MiniPeer a(&wire_a, rtc::SSL_SERVER);
  MiniPeer b(&wire_b, rtc::SSL_CLIENT);
  EXPECT_EQ(a.states.states, (std::vector<int>{1}));  // connecting once attached
  a.Start();
  b.Start();
  wire_a.SetWritable(true);
  wire_b.SetWritable(true);
  // Both sinks must hear OnReadyToSend before any channel is opened.
  ASSERT_TRUE(rtc::testing::ProcessMessagesUntil(
      [&] { return a.ready_calls > 0 && b.ready_calls > 0; }, kTimeoutMs));
  // 1 is connecting, from the attach, and 2 is connected, set once the association came up.
  EXPECT_EQ(a.states.states, (std::vector<int>{1, 2}));
  // The channel count is only set when the internal transport reports both stream counts on
  // association up. Here it stays unset.
  EXPECT_FALSE(a.sctp_->GetInformation().MaxChannels());
  EXPECT_EQ(*a.sctp_->GetInformation().MaxMessageSize(), 262144);

  DataChannelInit init;
  // Unordered, so the OPEN carries the unordered bit and the remote channel comes out unordered
  // below.
  init.ordered = false;
  rtc::scoped_refptr<DataChannel> chat = a.Open("chat", init);
  EXPECT_EQ(chat->id(), 1);  // the DTLS server's first odd id
  ChannelRecorder a_messages;
  chat->RegisterObserver(&a_messages);
  ASSERT_TRUE(rtc::testing::ProcessMessagesUntil(
      [&] { return chat->state() == DataChannelInterface::kOpen; }, kTimeoutMs));
  ASSERT_TRUE(chat->Send(DataBuffer("hello")));
  // b's channel exists only once the OPEN has reached b's sink.
  ASSERT_TRUE(rtc::testing::ProcessMessagesUntil([&] { return b.channel(1) != nullptr; },
                                                 kTimeoutMs));
  EXPECT_EQ(b.opened_labels, (std::vector<std::string>{"chat"}));
  rtc::scoped_refptr<DataChannel> remote = b.channel(1);
  EXPECT_FALSE(remote->ordered());
  ChannelRecorder b_messages;
  remote->RegisterObserver(&b_messages);
  ASSERT_TRUE(rtc::testing::ProcessMessagesUntil([&] { return !b_messages.messages.empty(); },
                                                 kTimeoutMs));
  EXPECT_EQ(b_messages.messages, (std::vector<std::string>{"t:hello"}));
  // A binary reply from the remote side checks the other direction and the binary flag.
  ASSERT_TRUE(remote->Send(DataBuffer(rtc::CopyOnWriteBuffer("\x01\x02", 2), true)));
  ASSERT_TRUE(rtc::testing::ProcessMessagesUntil([&] { return !a_messages.messages.empty(); },
                                                 kTimeoutMs));
  EXPECT_EQ(a_messages.messages, (std::vector<std::string>{std::string("b:\x01\x02")}));

  // On the wire: the OPEN went as a control message (type 1) and "hello" as
  // text (type 3).
  std::vector<int> types;
  // Parses each packet that a sent and keeps the message type of data packets on stream 1.
  for (const std::string& bytes : wire_a.sent()) {
    QZSctp::Packet packet;
    ASSERT_TRUE(packet.Assign(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    if (packet.type() == QZSctp::kPacketData && packet.stream_id() == 1) types.push_back(packet.message_type());
  }
  // Only the first two are compared, because further data packets on stream 1 may follow.
  ASSERT_GE(types.size(), 2u);
  EXPECT_EQ(types[0], QZSctp::kMessageControl);
  EXPECT_EQ(types[1], QZSctp::kMessageText);

  // Closing waits for the closing procedure to finish, which reaches the channel through the
  // sink's OnChannelClosed.
  chat->Close();
  ASSERT_TRUE(rtc::testing::ProcessMessagesUntil(
      [&] { return chat->state() == DataChannelInterface::kClosed; }, kTimeoutMs));
  // After this, the last recorded state is 3, closed.
  a.sctp_->Close();
  EXPECT_EQ(a.states.states.back(), 3);
}

// Records what the sink hears, with no data channels behind it.
class SinkRecorder : public DataChannelSink {
 public:
  void OnDataReceived(int id, DataMessageType type, const rtc::CopyOnWriteBuffer&) override {
    received.emplace_back(id, type);
  }
  void OnChannelClosing(int) override {}
  void OnChannelClosed(int id) override { closed.push_back(id); }
  void OnReadyToSend() override { ++ready; }
  std::vector<std::pair<int, DataMessageType>> received;
  std::vector<int> closed;
  int ready = 0;
};

TEST(SctpDataChannelTransportTest, MapsTypesAndReadiness) {
  // No packet transport and not started, so the signals below are raised by hand.
  rtcmedia::QzSctpTransport sctp(rtc::Thread::Current(), nullptr);
  SctpDataChannelTransport transport(&sctp);
  SinkRecorder sink;
  transport.SetSink(&sink);
  EXPECT_EQ(sink.ready, 0);
  rtcmedia::InboundDataParams params;
  params.sid = 5;
  // A transport-level type of none arrives as control, as the first expected pair shows.
  for (auto type : {rtcmedia::DMT_NONE, rtcmedia::DMT_CONTROL, rtcmedia::DMT_BINARY,
                    rtcmedia::DMT_TEXT}) {
    params.type = type;
    sctp.SignalMessageReceived(params, rtc::CopyOnWriteBuffer("x", 1));
  }
  EXPECT_EQ(sink.received,
            (std::vector<std::pair<int, DataMessageType>>{{5, DataMessageType::kControl},
                                                          {5, DataMessageType::kControl},
                                                          {5, DataMessageType::kBinary},
                                                          {5, DataMessageType::kText}}));
  // Not started: a network error, and readiness untouched.
  EXPECT_EQ(transport.SendData(5, SendDataParams(), rtc::CopyOnWriteBuffer("x", 1)).type(),
            RTCErrorType::NETWORK_ERROR);
  // Readiness is tracked from the signal, not from a send.
  sctp.SignalReadyToSend();
  EXPECT_TRUE(transport.IsReadyToSend());
  EXPECT_EQ(sink.ready, 1);
  // A late sink hears at once that the transport is ready.
  SinkRecorder late;
  // SetSink reports an already ready transport to the new sink at once.
  transport.SetSink(&late);
  EXPECT_EQ(late.ready, 1);
  // Started but not connected: blocked, which clears readiness.
  sctp.Start(0, 0, 0);
  EXPECT_EQ(transport.SendData(5, SendDataParams(), rtc::CopyOnWriteBuffer("x", 1)).type(),
            RTCErrorType::RESOURCE_EXHAUSTED);
  EXPECT_FALSE(transport.IsReadyToSend());
  EXPECT_TRUE(transport.OpenDataStream(5).ok());
  EXPECT_TRUE(transport.CloseDataStream(5).ok());
  // The closing completion arrives asynchronously, so pending messages are run before the late
  // sink is checked.
  rtc::testing::ProcessPendingMessages();
  EXPECT_EQ(late.closed, (std::vector<int>{5}));
  // An out-of-range data channel type maps to none.
  EXPECT_EQ(ToTransportMessageType(static_cast<DataMessageType>(7)), rtcmedia::DMT_NONE);
}

}  // namespace
}  // namespace vrtc
