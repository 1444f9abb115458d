/*
 * Tests drive a DataChannel through a RecordingProvider, which plays the peer connection's part
 * and records attaches, detaches, added and removed streams, and each payload it accepts.
 * RecordingObserver and SignalRecorder record, as strings, what the channel reports back. Each
 * test creates a channel and calls OnTransportWritable to start the open handshake. It then feeds
 * in incoming data, blocked or failing sends, or close calls, and compares the recorded lists.
 * StreamIdAllocator is tested on its own for how it splits ids between the client and server
 * roles.
 */
#include "pc/data_channel.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "pc/sctp_utils.h"
#include "rtc_base/thread.h"
#include "test/memory_datagram_stream.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

// The peer connection's part, recorded.
class RecordingProvider : public DataChannelProviderInterface {
 public:
  // One payload accepted by SendData, kept with its params so tests can check the message type and
  // ordering it went out with.
  struct Sent {
    rtcmedia::SendDataParams params;
    std::string payload;
  };
  // Writes next_result into *result before anything else, so a blocked or failed send still
  // reports its kind; only a success is appended to sent, which is why blocked sends leave sent
  // empty.
  bool SendData(const rtcmedia::SendDataParams& params, const rtc::CopyOnWriteBuffer& payload,
                rtcmedia::SendDataResult* result) override {
    *result = next_result;
    if (next_result != rtcmedia::SDR_SUCCESS) return false;
    sent.push_back({params, std::string(payload.data<char>(), payload.size())});
    return true;
  }
  // Counts the attach and always reports success; the comma expression returns true after the
  // increment.
  bool AttachDataChannel(DataChannel*) override { return ++attached, true; }
  void DisconnectDataChannel(DataChannel*) override { ++detached; }
  void AddSctpDataStream(int sid) override { added.push_back(sid); }
  void RemoveSctpDataStream(int sid) override { removed.push_back(sid); }
  // False by default, so channels wait for OnTransportWritable; one test sets it before Create to
  // see the channel open by itself.
  bool CanSendData() const override { return can_send; }

  // Tests set this to SDR_BLOCK or SDR_ERROR to make the following sends queue or fail, and back
  // to SDR_SUCCESS to let them through.
  rtcmedia::SendDataResult next_result = rtcmedia::SDR_SUCCESS;
  bool can_send = false;
  int attached = 0;
  int detached = 0;
  std::vector<int> added;
  std::vector<int> removed;
  std::vector<Sent> sent;
};

class RecordingObserver : public DataChannelObserver {
 public:
  explicit RecordingObserver(DataChannel* channel) : channel_(channel) {}
  // Reads the state back through the channel, so each event holds the state current at the
  // callback as a number; the tests show 1 is kOpen and a new channel is kConnecting.
  void OnStateChange() override {
    events.push_back("state:" + std::to_string(channel_->state()));
  }
  void OnMessage(const DataBuffer& buffer) override {
    events.push_back("message:" + std::string(buffer.data.data<char>(), buffer.size()));
  }
  void OnBufferedAmountChange(uint64_t sent) override {
    events.push_back("sent:" + std::to_string(sent));
  }
  std::vector<std::string> events;

 private:
  DataChannel* channel_;
};

// Records the channel's opened and closed sigslot signals; deriving from has_slots lets the
// connections end when the recorder is destroyed.
struct SignalRecorder : public sigslot::has_slots<> {
  void Opened(DataChannel*) { signals.push_back("opened"); }
  void Closed(DataChannel*) { signals.push_back("closed"); }
  std::vector<std::string> signals;
};

// Incoming params for one stream id; a channel only delivers data whose sid matches its own id, as
// the sid 9 message in one test shows.
rtcmedia::InboundDataParams Inbound(int sid, rtcmedia::DataMessageType type) {
  rtcmedia::InboundDataParams params;
  params.sid = sid;
  params.type = type;
  return params;
}

rtc::CopyOnWriteBuffer Text(const std::string& text) {
  return rtc::CopyOnWriteBuffer(text.data(), text.size());
}

class DataChannelTest : public ::testing::Test {
 protected:
  // Every channel made here shares provider_, is labelled chat, and takes stream id 2 unless told
  // otherwise.
  rtc::scoped_refptr<DataChannel> Make(InternalDataChannelInit::OpenHandshakeRole role,
                                       bool ordered = true, int id = 2) {
    InternalDataChannelInit init;
    init.open_handshake_role = role;
    init.ordered = ordered;
    init.id = id;
    return DataChannel::Create(&provider_, DCT_SCTP, "chat", init);
  }

  RecordingProvider provider_;
};

// An opener sends its control message when the transport becomes writable and is open at once,
// reporting kConnecting then kOpen to the observer and SignalChannelOpened once.
TEST_F(DataChannelTest, OpenerSendsOpenThenOpensAndNotifiesInOrder) {
  rtc::scoped_refptr<DataChannel> channel = Make(InternalDataChannelInit::kOpener);
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(provider_.attached, 1);
  EXPECT_EQ(provider_.added, (std::vector<int>{2}));
  RecordingObserver observer(channel.get());
  SignalRecorder recorder;
  channel->SignalChannelOpened.connect(&recorder, &SignalRecorder::Opened);
  channel->RegisterObserver(&observer);
  // Registering replays the current state immediately, so the first event exists before anything
  // has happened.
  EXPECT_EQ(observer.events, (std::vector<std::string>{"state:0"}));
  // Not open: refused, and nothing counted as buffered.
  EXPECT_FALSE(channel->Send(DataBuffer("early")));
  EXPECT_EQ(channel->buffered_amount(), 0u);

  channel->OnTransportWritable(true);
  ASSERT_EQ(provider_.sent.size(), 1u);
  EXPECT_EQ(provider_.sent[0].params.type, rtcmedia::DMT_CONTROL);
  EXPECT_TRUE(provider_.sent[0].params.ordered);
  EXPECT_EQ(provider_.sent[0].payload[0], 0x03);
  EXPECT_EQ(channel->state(), DataChannelInterface::kOpen);
  EXPECT_EQ(observer.events, (std::vector<std::string>{"state:0", "state:1"}));
  EXPECT_EQ(recorder.signals, (std::vector<std::string>{"opened"}));

  // Two bytes of text: messages_sent is 1, bytes_sent 2, and the buffered-amount callback reports
  // 2 although nothing was queued.
  ASSERT_TRUE(channel->Send(DataBuffer("hi")));
  EXPECT_EQ(provider_.sent.back().params.type, rtcmedia::DMT_TEXT);
  EXPECT_EQ(channel->messages_sent(), 1u);
  EXPECT_EQ(channel->bytes_sent(), 2u);
  EXPECT_EQ(observer.events.back(), "sent:2");
}

// An unordered channel still sends ordered until it learns the peer knows the channel, either from
// the open acknowledgement or from any data on its stream; the loop checks both with a fresh
// provider.
TEST_F(DataChannelTest, UnorderedOpenerSendsOrderedUntilTheAckOrPeerData) {
  for (bool by_ack : {true, false}) {
    RecordingProvider provider;
    InternalDataChannelInit init;
    init.ordered = false;
    init.id = 4;
    rtc::scoped_refptr<DataChannel> channel = DataChannel::Create(&provider, DCT_SCTP, "u", init);
    channel->OnTransportWritable(true);
    ASSERT_TRUE(channel->Send(DataBuffer("a")));
    EXPECT_TRUE(provider.sent.back().params.ordered);
    if (by_ack) {
      rtc::CopyOnWriteBuffer ack;
      MakeOpenAckMessage(&ack);
      channel->OnIncomingData(Inbound(4, rtcmedia::DMT_CONTROL), ack);
    } else {
      channel->OnIncomingData(Inbound(4, rtcmedia::DMT_BINARY), Text("x"));
    }
    ASSERT_TRUE(channel->Send(DataBuffer("b")));
    EXPECT_FALSE(provider.sent.back().params.ordered) << by_ack;
  }
}

// An acker sends its one-byte reply unordered, matching its channel, and is open at once; role
// kNone sends nothing and opens as soon as the transport is writable.
TEST_F(DataChannelTest, AckerAnswersWithOpenAckAndRoleNoneStartsReady) {
  rtc::scoped_refptr<DataChannel> acker = Make(InternalDataChannelInit::kAcker, false, 3);
  acker->OnTransportWritable(true);
  ASSERT_EQ(provider_.sent.size(), 1u);
  EXPECT_EQ(provider_.sent[0].payload, std::string(1, '\x02'));
  EXPECT_FALSE(provider_.sent[0].params.ordered);
  EXPECT_EQ(acker->state(), DataChannelInterface::kOpen);
  ASSERT_TRUE(acker->Send(DataBuffer("u")));
  EXPECT_FALSE(provider_.sent.back().params.ordered);

  RecordingProvider provider;
  InternalDataChannelInit init;
  init.open_handshake_role = InternalDataChannelInit::kNone;
  init.id = 0;
  rtc::scoped_refptr<DataChannel> none = DataChannel::Create(&provider, DCT_SCTP, "n", init);
  none->OnTransportWritable(true);
  EXPECT_TRUE(provider.sent.empty());
  EXPECT_EQ(none->state(), DataChannelInterface::kOpen);
}

// With can_send already true, Create does not open the channel in the same call but posts the
// step, so the state changes only when pending messages run.
TEST_F(DataChannelTest, WritableProviderStartsOnALaterTurn) {
  provider_.can_send = true;
  rtc::scoped_refptr<DataChannel> channel = Make(InternalDataChannelInit::kNone);
  EXPECT_EQ(channel->state(), DataChannelInterface::kConnecting);
  rtc::testing::ProcessPendingMessages();
  EXPECT_EQ(channel->state(), DataChannelInterface::kOpen);
  // A channel released before that turn is never touched.
  rtc::scoped_refptr<DataChannel> gone = Make(InternalDataChannelInit::kNone);
  gone = nullptr;
  rtc::testing::ProcessPendingMessages();
}

// Messages that arrive before any observer are held and replayed after the state on registration,
// in arrival order; the sid 9 message is dropped and counted nowhere, giving 2 messages and 3 + 3
// = 6 bytes.
TEST_F(DataChannelTest, LateObserverSeesStateThenQueuedMessagesInOrder) {
  rtc::scoped_refptr<DataChannel> channel = Make(InternalDataChannelInit::kNone);
  channel->OnTransportWritable(true);
  channel->OnIncomingData(Inbound(2, rtcmedia::DMT_TEXT), Text("one"));
  channel->OnIncomingData(Inbound(2, rtcmedia::DMT_BINARY), Text("two"));
  channel->OnIncomingData(Inbound(9, rtcmedia::DMT_TEXT), Text("other sid"));
  RecordingObserver observer(channel.get());
  channel->RegisterObserver(&observer);
  EXPECT_EQ(observer.events,
            (std::vector<std::string>{"state:1", "message:one", "message:two"}));
  EXPECT_EQ(channel->messages_received(), 2u);
  EXPECT_EQ(channel->bytes_received(), 6u);
}

// A blocked send still returns true and queues the whole message, 5 + 3 = 8 bytes buffered; the
// next writable call drains the queue in order and the count returns to 0.
TEST_F(DataChannelTest, BlockedSendsQueueAndFlushWhenWritable) {
  rtc::scoped_refptr<DataChannel> channel = Make(InternalDataChannelInit::kNone);
  channel->OnTransportWritable(true);
  provider_.next_result = rtcmedia::SDR_BLOCK;
  EXPECT_TRUE(channel->Send(DataBuffer("12345")));
  EXPECT_TRUE(channel->Send(DataBuffer("678")));
  EXPECT_EQ(channel->buffered_amount(), 8u);
  EXPECT_TRUE(provider_.sent.empty());
  provider_.next_result = rtcmedia::SDR_SUCCESS;
  channel->OnTransportWritable(true);
  ASSERT_EQ(provider_.sent.size(), 2u);
  EXPECT_EQ(provider_.sent[0].payload, "12345");
  EXPECT_EQ(provider_.sent[1].payload, "678");
  EXPECT_EQ(channel->buffered_amount(), 0u);
}

// An error from the provider closes the channel at once: the observer sees four states ending in
// kClosed, nothing stays buffered and the provider is detached once.
TEST_F(DataChannelTest, FailedSendClosesAtOnceAndReportsFalse) {
  rtc::scoped_refptr<DataChannel> channel = Make(InternalDataChannelInit::kNone);
  RecordingObserver observer(channel.get());
  channel->RegisterObserver(&observer);
  channel->OnTransportWritable(true);
  provider_.next_result = rtcmedia::SDR_ERROR;
  EXPECT_FALSE(channel->Send(DataBuffer("x")));
  EXPECT_EQ(channel->state(), DataChannelInterface::kClosed);
  EXPECT_EQ(channel->buffered_amount(), 0u);
  EXPECT_EQ(observer.events,
            (std::vector<std::string>{"state:0", "state:1", "state:2", "state:3"}));
  EXPECT_EQ(provider_.detached, 1);
}

// One byte over kSctpMaxMessageSize is refused with a warning but, unlike an SDR_ERROR, leaves the
// channel open and sends nothing.
TEST_F(DataChannelTest, OversizeMessageIsRefusedAndTheChannelStaysOpen) {
  rtc::scoped_refptr<DataChannel> channel = Make(InternalDataChannelInit::kNone);
  channel->OnTransportWritable(true);
  test::ScopedLogCapture log;
  const std::string largest(rtcmedia::kSctpMaxMessageSize, 'a');
  EXPECT_FALSE(channel->Send(DataBuffer(largest + "b")));
  EXPECT_TRUE(log.Contains("above the largest message of 262144 bytes", rtc::LS_WARNING));
  EXPECT_EQ(channel->state(), DataChannelInterface::kOpen);
  EXPECT_EQ(channel->buffered_amount(), 0u);
  EXPECT_TRUE(provider_.sent.empty());
  // Also while others wait in the queue: nothing is queued behind them.
  provider_.next_result = rtcmedia::SDR_BLOCK;
  EXPECT_TRUE(channel->Send(DataBuffer("queued")));
  // Refused even while another message waits, so buffered_amount stays at the 6 bytes of queued.
  EXPECT_FALSE(channel->Send(DataBuffer(largest + "b")));
  EXPECT_EQ(channel->buffered_amount(), 6u);
  provider_.next_result = rtcmedia::SDR_SUCCESS;
  channel->OnTransportWritable(true);
  // Exactly kSctpMaxMessageSize bytes is accepted, so the limit is inclusive; it goes out after
  // the queued message.
  EXPECT_TRUE(channel->Send(DataBuffer(largest)));
  ASSERT_EQ(provider_.sent.size(), 2u);
  EXPECT_EQ(provider_.sent[0].payload, "queued");
  EXPECT_EQ(provider_.sent[1].payload.size(), largest.size());
  EXPECT_EQ(channel->state(), DataChannelInterface::kOpen);
}

// Close moves to kClosing and removes the stream from the provider; only OnClosingDone for the
// channel's own sid finishes the close, signals closed and detaches.
TEST_F(DataChannelTest, CloseRemovesTheStreamAndClosesWhenDone) {
  rtc::scoped_refptr<DataChannel> channel = Make(InternalDataChannelInit::kNone);
  SignalRecorder recorder;
  channel->SignalChannelClosed.connect(&recorder, &SignalRecorder::Closed);
  channel->OnTransportWritable(true);
  channel->Close();
  EXPECT_EQ(channel->state(), DataChannelInterface::kClosing);
  EXPECT_EQ(provider_.removed, (std::vector<int>{2}));
  channel->OnClosingDone(7);  // another stream
  EXPECT_EQ(channel->state(), DataChannelInterface::kClosing);
  channel->OnClosingDone(2);
  EXPECT_EQ(channel->state(), DataChannelInterface::kClosed);
  EXPECT_EQ(recorder.signals, (std::vector<std::string>{"closed"}));
  EXPECT_EQ(provider_.detached, 1);
}

// A close started by the peer clears the queued bytes but, unlike Close, does not ask the provider
// to remove the stream.
TEST_F(DataChannelTest, RemoteClosingDropsQueues) {
  rtc::scoped_refptr<DataChannel> channel = Make(InternalDataChannelInit::kNone);
  channel->OnTransportWritable(true);
  provider_.next_result = rtcmedia::SDR_BLOCK;
  channel->Send(DataBuffer("queued"));
  channel->OnRemoteClosing(2);
  EXPECT_EQ(channel->state(), DataChannelInterface::kClosing);
  EXPECT_EQ(channel->buffered_amount(), 0u);
  EXPECT_TRUE(provider_.removed.empty());
}

// Each configuration must make Create return null and log its own warning; label is x unless a
// case sets one.
TEST_F(DataChannelTest, InvalidConfigurationsAreRefused) {
  struct Case {
    const char* name;
    DataChannelType type;
    InternalDataChannelInit init;
    const char* warning;
    std::string label = "x";
  };
  InternalDataChannelInit bad_id;
  bad_id.id = -2;
  InternalDataChannelInit negative;
  negative.maxRetransmits = -1;
  InternalDataChannelInit both;
  both.maxRetransmits = 1;
  both.maxRetransmitTime = 1;
  InternalDataChannelInit rtp_reliable;
  rtp_reliable.reliable = true;
  // The OPEN message could not say these lengths.
  InternalDataChannelInit long_protocol;
  long_protocol.protocol.assign(65536, 'p');
  const Case cases[] = {
      {"id", DCT_SCTP, bad_id, "Failed to initialize the SCTP data channel"},
      {"negative", DCT_SCTP, negative, "Failed to initialize the SCTP data channel"},
      {"both", DCT_SCTP, both, "maxRetransmits and maxRetransmitTime should not be both set."},
      {"rtp", DCT_RTP, rtp_reliable, "Failed to initialize the RTP data channel"},
      {"long label", DCT_SCTP, InternalDataChannelInit(),
       "Failed to initialize the SCTP data channel", std::string(65536, 'l')},
      {"long protocol", DCT_SCTP, long_protocol, "Failed to initialize the SCTP data channel"},
  };
  for (const Case& c : cases) {
    test::ScopedLogCapture log;
    EXPECT_EQ(DataChannel::Create(&provider_, c.type, c.label, c.init), nullptr) << c.name;
    EXPECT_TRUE(log.Contains(c.warning)) << c.name;
  }
}

// Unset limits read as 65535 and the channel counts as reliable; setting maxRetransmits makes it
// unreliable, and each channel gets its own internal_id.
TEST_F(DataChannelTest, LimitsReadAsUnsetOrValue) {
  rtc::scoped_refptr<DataChannel> channel = Make(InternalDataChannelInit::kNone);
  EXPECT_EQ(channel->maxRetransmits(), 65535);
  EXPECT_EQ(channel->maxRetransmitTime(), 65535);
  EXPECT_TRUE(channel->reliable());
  InternalDataChannelInit init;
  init.maxRetransmits = 3;
  rtc::scoped_refptr<DataChannel> limited = DataChannel::Create(&provider_, DCT_SCTP, "l", init);
  EXPECT_EQ(limited->maxRetransmits(), 3);
  EXPECT_EQ(limited->maxRetransmitsOpt(), 3);
  EXPECT_FALSE(limited->reliable());
  EXPECT_NE(limited->internal_id(), channel->internal_id());
}

// Server ids are odd starting at 1 and client ids even starting at 0, each the lowest free one of
// its parity; 1024 is out of range.
TEST(StreamIdAllocatorTest, EvenForClientOddForServer) {
  StreamIdAllocator allocator;
  int sid = -1;
  ASSERT_TRUE(allocator.Allocate(rtc::SSL_SERVER, &sid));
  EXPECT_EQ(sid, 1);
  ASSERT_TRUE(allocator.Allocate(rtc::SSL_SERVER, &sid));
  EXPECT_EQ(sid, 3);
  ASSERT_TRUE(allocator.Allocate(rtc::SSL_CLIENT, &sid));
  EXPECT_EQ(sid, 0);
  // Reserving 2 makes the next client id skip to 4, and a second Reserve of 2 fails until Release
  // frees it.
  EXPECT_TRUE(allocator.Reserve(2));
  ASSERT_TRUE(allocator.Allocate(rtc::SSL_CLIENT, &sid));
  EXPECT_EQ(sid, 4);
  EXPECT_FALSE(allocator.IsAvailable(1024));
  EXPECT_FALSE(allocator.Reserve(2));
  allocator.Release(2);
  EXPECT_TRUE(allocator.IsAvailable(2));
  // Every odd id taken: the server role has none left.
  for (int odd = 5; odd < 1024; odd += 2) ASSERT_TRUE(allocator.Reserve(odd));
  EXPECT_FALSE(allocator.Allocate(rtc::SSL_SERVER, &sid));
}

}  // namespace
}  // namespace vrtc
