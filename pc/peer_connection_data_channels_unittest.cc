// Data channels of a peer connection: creation and stream ids, the provider
// path to the data channel transport, the sink's events, OPEN messages from
// the peer, the transport's tear-down, and RTP data channels.
#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "absl/strings/str_split.h"
#include "gtest/gtest.h"
#include "pc/peer_connection_fixture_for_testing.h"
#include "pc/sctp_utils.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"
#include "test/tool_check.h"
#include "test/wait_until.h"

namespace vrtc {
namespace {

using Access = PeerConnectionTestAccess;
using Semantics = PeerConnectionInterface::SdpSemantics;

// Records each state a channel goes through, and whether the transport still
// had the connection as its sink then.
class StateRecorder : public DataChannelObserver {
 public:
  // Neither the channel nor the transport is owned: both must outlive the recorder, because the
  // destructor calls back into the channel to unregister.
  StateRecorder(DataChannelInterface* channel, RecordingDataChannelTransport* transport)
      : channel_(channel), transport_(transport) {
    channel_->RegisterObserver(this);
  }
  ~StateRecorder() override { channel_->UnregisterObserver(); }
  void OnStateChange() override {
    states.push_back(channel_->state());
    // A null transport records false. Tests compare this vector with the states to show that a
    // close happened while the transport still delivered events to the connection.
    sink_present.push_back(transport_ != nullptr && transport_->sink() != nullptr);
  }
  void OnMessage(const DataBuffer& buffer) override {
    // The copy uses the buffer's size rather than stopping at a terminator, so a binary payload
    // with zero bytes keeps its full length.
    messages.push_back(std::string(buffer.data.data<char>(), buffer.size()));
  }

  // These vectors are public so tests can read them. The tests read them inside f_.Run, on the
  // same thread that delivers the callbacks.
  std::vector<DataChannelInterface::DataState> states;
  std::vector<bool> sink_present;
  std::vector<std::string> messages;

 private:
  DataChannelInterface* const channel_;
  RecordingDataChannelTransport* const transport_;
};

class PeerConnectionDataChannelsTest : public ::testing::Test {
 protected:
  // A failed ASSERT returns only from this helper. The calling test carries on, so tests usually
  // follow with checks that fail on a missing connection.
  void Create(Semantics semantics = Semantics::kUnifiedPlan) { ASSERT_TRUE(f_.Create(semantics)); }
  PeerConnection* pc() { return f_.pc(); }

  // The transport of section "data", ready to send.
  void AttachTransport() {
    // The sink exists only after the attach, so OnReadyToSend must come second. The Flush lets the
    // channels act on writability before the test continues.
    f_.Run([&] { Access::AttachDataChannelTransport(pc(), &transport_, "data"); });
    f_.network()->Invoke<void>(RTC_FROM_HERE, [&] { transport_.sink()->OnReadyToSend(); });
    ASSERT_TRUE(f_.Flush());
  }
  void DeliverFromNetwork(int sid, DataMessageType type, const rtc::CopyOnWriteBuffer& payload) {
    // The payload is handed over on the network thread, as the transport would do. The Flush runs
    // whatever that posts to the signalling thread before the test inspects the result.
    f_.network()->Invoke<void>(RTC_FROM_HERE, [&] { transport_.sink()->OnDataReceived(sid, type, payload); });
    ASSERT_TRUE(f_.Flush());
  }

  PeerConnectionFixture f_;
  RecordingDataChannelTransport transport_;
};

// An out-of-band channel: no OPEN handshake takes place, and both sides must pick the same id
// themselves.
DataChannelInit Negotiated(int id) {
  DataChannelInit init;
  init.negotiated = true;
  init.id = id;
  return init;
}

TEST_F(PeerConnectionDataChannelsTest, NegotiatedIdsAreReservedOnceAndInBandIdsComeFromTheAllocator) {
  Create();
  f_.Run([&] {
    DataChannelInit five = Negotiated(5);
    auto channel = pc()->CreateDataChannel("a", &five);
    ASSERT_TRUE(channel);
    // A negotiated id is used as given, even before any SSL role is known.
    EXPECT_EQ(channel->id(), 5);
    {
      test::ScopedLogCapture log(rtc::LS_ERROR);
      // Reusing id 5 returns null rather than a second channel, and logs an error.
      EXPECT_FALSE(pc()->CreateDataChannel("b", &five));
      EXPECT_TRUE(log.Contains(
          "Failed to create a SCTP data channel because the id is already in use or out of range."));
    }
    // In band, the requested id is ignored: no role yet, so no id yet.
    DataChannelInit in_band;
    in_band.id = 5;
    auto pending = pc()->CreateDataChannel("c", &in_band);
    ASSERT_TRUE(pending);
    // -1 means no stream id has been assigned yet.
    EXPECT_EQ(pending->id(), -1);
    {
      test::ScopedLogCapture log;
      rtc::SSLRole role;
      // No descriptions have been applied, so the role lookup fails and logs why.
      EXPECT_FALSE(Access::GetSctpSslRole(pc(), &role));
      EXPECT_TRUE(log.Contains(
          "Local and Remote descriptions must be applied to get the SSL Role of the SCTP transport."));
    }
    // RFC 8831 section 6.1: the DTLS client takes even ids, the server odd.
    auto pending2 = pc()->CreateDataChannel("d", nullptr);
    // The client role hands out even ids in creation order: "c" gets 0 and "d" gets 2. The
    // negotiated 5 is odd, so it cannot collide.
    Access::AllocateSctpSids(pc(), rtc::SSL_CLIENT);
    EXPECT_EQ(pending->id(), 0);
    EXPECT_EQ(pending2->id(), 2);
    // The rejected "b" is not listed, so three channels remain: "a", "c" and "d".
    EXPECT_EQ(pc()->sctp_channel_list().size(), 3u);
    EXPECT_EQ(pc()->usage_event_bits() & 0x4, 0x4);
  });

  PeerConnectionFixture server;
  ASSERT_TRUE(server.Create(Semantics::kUnifiedPlan));
  server.Run([&] {
    std::vector<rtc::scoped_refptr<DataChannelInterface>> channels;
    for (const char* label : {"x", "y", "z"}) channels.push_back(server.pc()->CreateDataChannel(label, nullptr));
    DataChannelInit one = Negotiated(1);
    channels.push_back(server.pc()->CreateDataChannel("negotiated", &one));
    // The server role takes odd ids, and 1 is held by the negotiated channel. The three in-band
    // channels therefore get 3, 5 and 7, in creation order.
    Access::AllocateSctpSids(server.pc(), rtc::SSL_SERVER);
    EXPECT_EQ(channels[0]->id(), 3);
    EXPECT_EQ(channels[1]->id(), 5);
    EXPECT_EQ(channels[2]->id(), 7);
  });
}

TEST_F(PeerConnectionDataChannelsTest, MinusOneLimitsAreAcceptedAsUnset) {
  Create();
  f_.Run([&] {
    test::ScopedLogCapture log(rtc::LS_ERROR);
    DataChannelInit init;
    init.maxRetransmits = -1;
    init.maxRetransmitTime = -1;
    // Both limits set to -1 are read as unset rather than rejected. Creation succeeds and the
    // channel stays reliable.
    auto channel = pc()->CreateDataChannel("legacy", &init);
    ASSERT_TRUE(channel);
    EXPECT_FALSE(channel->maxRetransmitsOpt());
    EXPECT_FALSE(channel->maxPacketLifeTime());
    EXPECT_TRUE(channel->reliable());
    EXPECT_TRUE(log.Contains("Accepting maxRetransmits = -1 for backwards compatibility"));
    EXPECT_TRUE(log.Contains("Accepting maxRetransmitTime = -1 for backwards compatibility"));
  });
}

TEST_F(PeerConnectionDataChannelsTest, OnlyTheFirstSctpChannelButEveryRtpChannelAsksForNegotiation) {
  // Plan B semantics is needed here so that the RTP data kind can be switched on below.
  Create(Semantics::kPlanB);
  f_.Run([&] {
    ASSERT_TRUE(pc()->CreateDataChannel("first", nullptr));
    ASSERT_TRUE(pc()->CreateDataChannel("second", nullptr));
    // Two SCTP channels, but only the first asks for renegotiation, so the count stays at 1.
    EXPECT_EQ(f_.observer().renegotiations, 1);

    Access::SetDataChannelKind(pc(), rtcmedia::DCT_RTP);
    ASSERT_TRUE(pc()->CreateDataChannel("rtp1", nullptr));
    ASSERT_TRUE(pc()->CreateDataChannel("rtp2", nullptr));
    // Each RTP channel asks again: 1 plus 2 gives 3.
    EXPECT_EQ(f_.observer().renegotiations, 3);
    test::ScopedLogCapture log(rtc::LS_ERROR);
    // RTP labels must be unique. The duplicate fails and the count of RTP channels stays at 2.
    EXPECT_FALSE(pc()->CreateDataChannel("rtp1", nullptr));
    EXPECT_TRUE(log.Contains("DataChannel with label rtp1 already exists."));
    EXPECT_EQ(Access::rtp_data_channel_count(pc()), 2u);

    Access::SetDataChannelKind(pc(), rtcmedia::DCT_NONE);
    // With the data kind set to none, every creation fails.
    EXPECT_FALSE(pc()->CreateDataChannel("none", nullptr));
    EXPECT_TRUE(log.Contains("InternalCreateDataChannel: Data is not supported in this call."));
  });
}

TEST_F(PeerConnectionDataChannelsTest, OpenMessagesFromThePeerMakeAckingChannelsUnlessTheyDoNotRead) {
  Create();
  AttachTransport();
  {
    test::ScopedLogCapture log(rtc::LS_WARNING);
    // Three bytes cannot hold an OPEN message. Parsing fails, the warning names stream 9, and no
    // channel reaches the observer.
    const uint8_t broken[] = {0x03, 0x00, 0x00};
    DeliverFromNetwork(9, DataMessageType::kControl, rtc::CopyOnWriteBuffer(broken, sizeof(broken)));
    EXPECT_TRUE(log.Contains("Failed to parse the OPEN message for ssrc 9"));
  }
  EXPECT_TRUE(f_.observer().data_channels.empty());

  rtc::CopyOnWriteBuffer open;
  DataChannelInit init;
  init.protocol = "chat-v1";
  // The OPEN message is built from the label and the init, so its protocol should come back out on
  // the created channel.
  ASSERT_TRUE(MakeOpenMessage("room", init, &open));
  // The peer's id is taken as it is: an odd id while this side is the
  // client would be the peer's own business.
  DeliverFromNetwork(7, DataMessageType::kControl, open);
  ASSERT_EQ(f_.observer().data_channels.size(), 1u);
  rtc::scoped_refptr<DataChannelInterface> channel = f_.observer().data_channels[0];
  f_.Run([&] {
    EXPECT_EQ(channel->label(), "room");
    EXPECT_EQ(channel->protocol(), "chat-v1");
    EXPECT_EQ(channel->id(), 7);
  });
  // The channel answered with OPEN_ACK on its stream and is open.
  ASSERT_TRUE(f_.Flush());
  // The transport records every send in order, so the last entry is the channel's answer.
  std::vector<RecordingDataChannelTransport::Sent> sent = transport_.sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().channel_id, 7);
  EXPECT_EQ(sent.back().params.type, DataMessageType::kControl);
  EXPECT_TRUE(ReadOpenAckMessage(sent.back().buffer));
  f_.Run([&] { EXPECT_EQ(channel->state(), DataChannelInterface::kOpen); });
  // The transport was asked to open stream 7 and no other.
  EXPECT_EQ(transport_.opened(), std::vector<int>{7});

  // Data of that stream reaches the channel.
  StateRecorder recorder(f_.Run([&] { return channel.get(); }), &transport_);
  // The recorder was registered after the open, so only this text message is expected in it.
  DeliverFromNetwork(7, DataMessageType::kText, rtc::CopyOnWriteBuffer("hi", 2));
  f_.Run([&] { EXPECT_EQ(recorder.messages, std::vector<std::string>{"hi"}); });
  f_.Run([&] { channel->UnregisterObserver(); });
}

TEST_F(PeerConnectionDataChannelsTest, SendDataMapsTheTransportsAnswerOntoTheThreeResults) {
  Create();
  f_.Run([&] {
    test::ScopedLogCapture log(rtc::LS_ERROR);
    rtcmedia::SendDataResult result = rtcmedia::SDR_SUCCESS;
    // Without an attached transport the send fails at once and the result is not consulted
    // further.
    EXPECT_FALSE(pc()->SendData(rtcmedia::SendDataParams(), rtc::CopyOnWriteBuffer("x", 1), &result));
    EXPECT_TRUE(log.Contains("SendData called before transport is ready"));
  });
  AttachTransport();
  // Only RESOURCE_EXHAUSTED maps to SDR_BLOCK, which tells the channel to wait and retry. Any
  // other error becomes SDR_ERROR.
  struct Case {
    RTCErrorType error;
    bool sent;
    rtcmedia::SendDataResult result;
  } cases[] = {{RTCErrorType::NONE, true, rtcmedia::SDR_SUCCESS},
               {RTCErrorType::RESOURCE_EXHAUSTED, false, rtcmedia::SDR_BLOCK},
               {RTCErrorType::NETWORK_ERROR, false, rtcmedia::SDR_ERROR}};
  for (const Case& c : cases) {
    transport_.set_send_error(c.error);
    f_.Run([&] {
      // The result starts at SUCCESS, so the failing cases pass only if SendData overwrites it.
      rtcmedia::SendDataResult result = rtcmedia::SDR_SUCCESS;
      rtcmedia::SendDataParams params;
      params.sid = 3;
      EXPECT_EQ(pc()->SendData(params, rtc::CopyOnWriteBuffer("x", 1), &result), c.sent);
      EXPECT_EQ(result, c.result);
    });
  }
  // The error is reset so that every send below succeeds.
  transport_.set_send_error(RTCErrorType::NONE);
  // Exactly one limit travels: the count when set, else the time.
  struct Limits {
    int count, ms;
    absl::optional<int> sent_count, sent_ms;
    rtcmedia::DataMessageType type;
    DataMessageType sent_type;
  } limits[] = {{3, 100, 3, absl::nullopt, rtcmedia::DMT_BINARY, DataMessageType::kBinary},
                {-1, 100, absl::nullopt, 100, rtcmedia::DMT_TEXT, DataMessageType::kText},
                {-1, -1, absl::nullopt, absl::nullopt, rtcmedia::DMT_NONE, DataMessageType::kControl}};
  // Worked through the rows: count 3 with 100 ms sends only the count 3; count -1 with 100 ms
  // sends only the 100 ms; both -1 send neither. DMT_NONE arrives as a control message.
  for (const Limits& l : limits) {
    f_.Run([&] {
      rtcmedia::SendDataParams params;
      params.sid = 4;
      params.ordered = true;
      params.max_rtx_count = l.count;
      params.max_rtx_ms = l.ms;
      params.type = l.type;
      rtcmedia::SendDataResult result;
      EXPECT_TRUE(pc()->SendData(params, rtc::CopyOnWriteBuffer("y", 1), &result));
    });
    // Taking the last record is enough, because each iteration makes exactly one successful send.
    const RecordingDataChannelTransport::Sent sent = transport_.sent().back();
    EXPECT_EQ(sent.channel_id, 4);
    EXPECT_TRUE(sent.params.ordered);
    EXPECT_EQ(sent.params.max_rtx_count, l.sent_count);
    EXPECT_EQ(sent.params.max_rtx_ms, l.sent_ms);
    EXPECT_EQ(sent.params.type, l.sent_type);
  }
}

TEST_F(PeerConnectionDataChannelsTest, BlockedMessagesWaitInTheChannelUntilTheTransportIsWritableAgain) {
  Create();
  AttachTransport();
  // A negotiated channel needs no OPEN_ACK, so one Flush after attaching is enough for it to be
  // open.
  DataChannelInit zero = Negotiated(0);
  rtc::scoped_refptr<DataChannelInterface> channel = f_.Run([&] { return pc()->CreateDataChannel("n", &zero); });
  ASSERT_TRUE(f_.Flush());
  f_.Run([&] { EXPECT_EQ(channel->state(), DataChannelInterface::kOpen); });
  transport_.set_send_error(RTCErrorType::RESOURCE_EXHAUSTED);
  f_.Run([&] {
    // A blocked send still reports success: the six bytes of "queued" stay buffered in the
    // channel.
    EXPECT_TRUE(channel->Send(DataBuffer("queued")));
    EXPECT_EQ(channel->buffered_amount(), 6u);
  });
  transport_.set_send_error(RTCErrorType::NONE);
  // Writability is reported again on the network thread. The Flush lets the channel resend its
  // buffer, which leaves the buffered amount at zero and the last send on stream 0.
  f_.network()->Invoke<void>(RTC_FROM_HERE, [&] { transport_.sink()->OnReadyToSend(); });
  ASSERT_TRUE(f_.Flush());
  f_.Run([&] { EXPECT_EQ(channel->buffered_amount(), 0u); });
  EXPECT_EQ(transport_.sent().back().channel_id, 0);
}

TEST_F(PeerConnectionDataChannelsTest, DestroyingTheTransportClosesEveryChannelFirst) {
  Create();
  AttachTransport();
  DataChannelInit zero = Negotiated(0);
  rtc::scoped_refptr<DataChannelInterface> negotiated =
      f_.Run([&] { return pc()->CreateDataChannel("n", &zero); });
  rtc::scoped_refptr<DataChannelInterface> in_band = f_.Run([&] { return pc()->CreateDataChannel("i", nullptr); });
  ASSERT_TRUE(f_.Flush());
  auto recorders = f_.Run([&] {
    std::vector<std::unique_ptr<StateRecorder>> list;
    list.push_back(std::make_unique<StateRecorder>(negotiated.get(), &transport_));
    list.push_back(std::make_unique<StateRecorder>(in_band.get(), &transport_));
    // The recorders are cleared so that only the states from the tear-down below are compared.
    for (auto& recorder : list) recorder->states.clear(), recorder->sink_present.clear();
    test::ScopedLogCapture log;
    Access::DestroyDataChannel(pc());
    EXPECT_TRUE(log.Contains("Tearing down data channel transport for mid=data"));
    EXPECT_FALSE(pc()->sctp_content_mid());
    EXPECT_TRUE(pc()->sctp_channel_list().empty());
    return list;
  });
  for (const auto& recorder : recorders) {
    // Each channel goes from closing to closed during the tear-down itself, before this Run
    // returns.
    EXPECT_EQ(recorder->states,
              (std::vector<DataChannelInterface::DataState>{DataChannelInterface::kClosing,
                                                            DataChannelInterface::kClosed}));
    // Both transitions saw the sink still set, so channels close before the transport loses its
    // sink. The sink is null afterwards.
    EXPECT_EQ(recorder->sink_present, (std::vector<bool>{true, true}));
  }
  EXPECT_EQ(transport_.sink(), nullptr);
  f_.Run([&] {
    // The recorders unregister from their channels here, on the signalling thread.
    recorders.clear();
    // The id is free again.
    EXPECT_TRUE(pc()->CreateDataChannel("again", &zero));
  });
}

// Listens to a channel's closed signal after the connection did.
struct ClosedSignalProbe : public sigslot::has_slots<> {
  // Runs inside the channel's own closed signal. It captures the free list and the channel list at
  // that moment, for checking afterwards.
  void OnClosed(DataChannel* channel) {
    to_free_inside_signal = Access::sctp_channels_to_free(pc);
    listed_inside_signal = !pc->sctp_channel_list().empty();
    EXPECT_EQ(channel->state(), DataChannelInterface::kClosed);
  }
  PeerConnection* pc = nullptr;
  size_t to_free_inside_signal = 0;
  // These defaults fail the later checks if the signal never fires: the test expects false and 1.
  bool listed_inside_signal = true;
};

TEST_F(PeerConnectionDataChannelsTest, ClosedChannelsAreReleasedByTheFreeMessageNotInsideTheirSignal) {
  Create();
  AttachTransport();
  DataChannelInit two = Negotiated(2);
  ClosedSignalProbe probe;
  probe.pc = pc();
  f_.Run([&] {
    ASSERT_TRUE(pc()->CreateDataChannel("n", &two));
    pc()->sctp_channel_list()[0]->SignalChannelClosed.connect(&probe, &ClosedSignalProbe::OnClosed);
  });
  ASSERT_TRUE(f_.Flush());
  f_.network()->Invoke<void>(RTC_FROM_HERE, [&] {
    // Closing and then closed on stream 2, as the transport reports a close started by the peer.
    transport_.sink()->OnChannelClosing(2);
    transport_.sink()->OnChannelClosed(2);
  });
  ASSERT_TRUE(f_.Flush());
  // The release happens in a posted message, so the test polls until the free list is empty.
  ASSERT_TRUE(test::WaitUntil([&] { return f_.Run([&] { return Access::sctp_channels_to_free(pc()) == 0u; }); }));
  // Inside its own signal the channel had left the list for the free list;
  // the posted message released it afterwards.
  EXPECT_EQ(probe.to_free_inside_signal, 1u);
  EXPECT_FALSE(probe.listed_inside_signal);
  f_.Run([&] { EXPECT_TRUE(pc()->CreateDataChannel("reuse", &two)); });
}

TEST_F(PeerConnectionDataChannelsTest, RemoteRtpDataStreamsOpenChannelsNamedByStreamIdOrSsrc) {
  Create(Semantics::kPlanB);
  f_.Run([&] {
    Access::SetDataChannelKind(pc(), rtcmedia::DCT_RTP);
    rtcmedia::StreamParams unnamed;
    // A stream without a stream id is named by its SSRC, so this one yields the label "1234".
    unnamed.ssrcs = {1234};
    rtcmedia::StreamParams named;
    named.stream_ids = {"chat"};
    named.ssrcs = {99};
    Access::UpdateRemoteRtpDataChannels(pc(), {unnamed, named});
    EXPECT_EQ(f_.observer().events, (std::vector<std::string>{"OnDataChannel 1234", "OnDataChannel chat"}));
    // A stream the next description leaves out is closed by the peer.
    Access::UpdateRemoteRtpDataChannels(pc(), {named});
    // Entry 0 is the "1234" channel, the one the second description leaves out.
    EXPECT_EQ(f_.observer().data_channels[0]->state(), DataChannelInterface::kClosed);
    EXPECT_EQ(Access::rtp_data_channel_count(pc()), 1u);
  });
}

TEST_F(PeerConnectionDataChannelsTest, SinkEventsRacingTheTearDownAreDeliveredOrDroppedNeverAfterIt) {
  Create();
  AttachTransport();
  DataChannelInit zero = Negotiated(0);
  rtc::scoped_refptr<DataChannelInterface> channel = f_.Run([&] { return pc()->CreateDataChannel("n", &zero); });
  ASSERT_TRUE(f_.Flush());
  std::unique_ptr<StateRecorder> recorder =
      f_.Run([&] { return std::make_unique<StateRecorder>(channel.get(), &transport_); });
  // The network thread keeps reporting data, closings and writability in
  // small batches while the signalling thread tears the transport down.
  std::atomic<int> batches{0};
  for (int batch = 0; batch < 200; ++batch) {
    // The counter is atomic because it is incremented on the network thread and read on the test
    // thread.
    f_.network()->PostTask(RTC_FROM_HERE, [this, &batches] {
      for (int i = 0; i < 20; ++i) {
        // The sink is checked on every round, because the tear-down may clear it between two
        // rounds.
        if (DataChannelSink* sink = transport_.sink()) {
          sink->OnDataReceived(0, DataMessageType::kText, rtc::CopyOnWriteBuffer("m", 1));
          sink->OnReadyToSend();
          // Stream 5 has no channel, so this closing refers to an unknown id.
          if (i == 19) sink->OnChannelClosing(5);
        }
      }
      ++batches;
    });
  }
  size_t messages_at_close = 0;
  f_.Run([&] {
    Access::DestroyDataChannel(pc());
    // Messages counted right after the tear-down, on the same thread, form the baseline that must
    // not grow.
    messages_at_close = recorder->messages.size();
  });
  // All 200 tasks must have run, and the Flush drains anything they posted, before the count is
  // compared.
  ASSERT_TRUE(test::WaitUntil([&] { return batches.load() == 200; }));
  ASSERT_TRUE(f_.Flush());
  f_.Run([&] {
    EXPECT_EQ(channel->state(), DataChannelInterface::kClosed);
    // Any message delivered after the tear-down would raise the count above the baseline.
    EXPECT_EQ(recorder->messages.size(), messages_at_close);
    recorder.reset();
  });
  EXPECT_EQ(transport_.sink(), nullptr);
}

// RFC 8832 section 5.1, read independently of the project's writer: message
// type, channel type, priority, reliability parameter, label and protocol.
constexpr char kOpenDecoder[] = R"PY(
import struct, sys
types = {0x00: "reliable", 0x80: "reliable-unordered", 0x01: "rexmit", 0x81: "rexmit-unordered",
         0x02: "timed", 0x82: "timed-unordered"}
for line in open(sys.argv[1]).read().split():
    data = bytes.fromhex(line)
    kind, channel_type, priority, reliability, label_len, protocol_len = struct.unpack("!BBHIHH", data[:12])
    assert kind == 0x03, "not DATA_CHANNEL_OPEN"
    assert len(data) == 12 + label_len + protocol_len, "lengths do not add up"
    label = data[12:12 + label_len].decode("utf-8")
    protocol = data[12 + label_len:].decode("utf-8")
    print("%s %d %s %s" % (types[channel_type], reliability, label or "-", protocol or "-"))
)PY";

TEST_F(PeerConnectionDataChannelsTest, OpenMessagesSentForEachInitDecodeAsRfc8832Says) {
  // The decoder runs under python3, so without it the test is skipped rather than failed.
  if (test::FindTool("/usr/bin/python3").empty()) {
    NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 is not installed");
  }
  Create();
  // Each case pairs a channel's init with the line the decoder should print. For example, a 1500
  // ms lifetime gives "timed 1500 timed proto/1", and an empty label or protocol prints as "-".
  struct Case {
    const char* label;
    bool ordered;
    absl::optional<int> retransmits, lifetime;
    const char* protocol;
    const char* decoded;
  } cases[] = {
      {"plain", true, absl::nullopt, absl::nullopt, "", "reliable 0 plain -"},
      {"unordered", false, absl::nullopt, absl::nullopt, "p", "reliable-unordered 0 unordered p"},
      {"rexmit", true, 3, absl::nullopt, "", "rexmit 3 rexmit -"},
      {"rexmit-u", false, 0, absl::nullopt, "x", "rexmit-unordered 0 rexmit-u x"},
      {"timed", true, absl::nullopt, 1500, "proto/1", "timed 1500 timed proto/1"},
      {"timed-u", false, absl::nullopt, 65535, "", "timed-unordered 65535 timed-u -"},
      {"", true, absl::nullopt, absl::nullopt, "", "reliable 0 - -"},
  };
  // The references keep the channels alive until their OPEN messages have been sent.
  std::vector<rtc::scoped_refptr<DataChannelInterface>> channels;
  for (const Case& c : cases) {
    DataChannelInit init;
    init.ordered = c.ordered;
    init.maxRetransmits = c.retransmits;
    init.maxRetransmitTime = c.lifetime;
    init.protocol = c.protocol;
    channels.push_back(f_.Run([&] { return pc()->CreateDataChannel(c.label, &init); }));
  }
  // As after the first descriptions: the ids, then the transport.
  f_.Run([&] { Access::AllocateSctpSids(pc(), rtc::SSL_CLIENT); });
  AttachTransport();
  ASSERT_TRUE(f_.Flush());
  std::ostringstream hex;
  std::vector<int> ids;
  for (const RecordingDataChannelTransport::Sent& sent : transport_.sent()) {
    // Only control messages are kept, and here those are the OPEN messages.
    if (sent.params.type != DataMessageType::kControl) continue;
    ids.push_back(sent.channel_id);
    for (size_t i = 0; i < sent.buffer.size(); ++i) {
      static const char kDigits[] = "0123456789abcdef";
      // Two lowercase hex digits per byte, high nibble first, so 0x3a becomes "3a". Each message
      // sits on its own line, as the script expects.
      hex << kDigits[sent.buffer.data()[i] >> 4] << kDigits[sent.buffer.data()[i] & 0xf];
    }
    hex << "\n";
  }
  // As the client, the seven channels got even ids in creation order, from 0 through 12.
  ASSERT_EQ(ids, (std::vector<int>{0, 2, 4, 6, 8, 10, 12}));
  const test::CommandResult decoded = test::RunPythonScript(kOpenDecoder, hex.str());
  ASSERT_EQ(decoded.exit_status, 0) << decoded.output;
  std::vector<std::string> lines = absl::StrSplit(decoded.output, '\n', absl::SkipEmpty());
  ASSERT_EQ(lines.size(), std::size(cases)) << decoded.output;
  // Lines are compared by position, since the OPEN messages went out in the order the channels
  // were created.
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], cases[i].decoded);
  // The channels are released on the signalling thread.
  f_.Run([&] { channels.clear(); });
}

}  // namespace
}  // namespace vrtc
