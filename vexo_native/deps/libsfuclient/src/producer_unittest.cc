// Producers, consumers and data consumers over the test double's sender,
// receiver and data channel.
#include "vexo_native/deps/libsfuclient/include/producer.h"

#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/ref_counted_object.h"
#include "test/pc/fake_peer_connection.h"
#include "test/scoped_log_capture.h"
#include "test/wait_until.h"

namespace sfuclient {
namespace {

using json = nlohmann::json;
using vrtc::test::FakeDataChannel;
using vrtc::test::FakeMediaStreamTrack;
using vrtc::test::FakeRtpReceiver;
using vrtc::test::FakeRtpSender;

// Records every callback of both listener interfaces, so a single object serves as both private
// and public listener, and tests can tell which side was notified and how often.
struct ProducerEvents : Producer::PrivateListener, Producer::Listener {
  void OnClose(Producer*) override { ++closes; }
  void OnReplaceTrack(Producer*, vrtc::MediaStreamTrackInterface*) override {}
  void OnSetMaxSpatialLayer(Producer*, uint8_t) override {}
  json OnGetStats(Producer*) override { return json::array(); }
  void OnUpdateTemporalLayersNumber(Producer*, int layers) override { temporal.push_back(layers); }
  void OnTransportClose(Producer*) override { ++transportCloses; }
  void OnKeyFrameRequested(Producer*) override { ++keyFrames; }
  void OnTargetBitrateUpdated(Producer*, uint32_t bitrate) override { bitrates.push_back(bitrate); }
  int closes = 0, transportCloses = 0, keyFrames = 0;
  std::vector<int> temporal;
  std::vector<uint32_t> bitrates;
};

// Builds a Producer over a fake sender and a fake track of the given kind. rtpParameters holds one
// codec whose mimeType follows the kind. Members are initialized in declaration order, so events,
// sender and track exist before producer receives pointers to them.
struct ProducerFixture {
  explicit ProducerFixture(const std::string& kind)
      : sender(rtc::make_ref_counted<FakeRtpSender>(kind == "audio" ? rtcmedia::MEDIA_TYPE_AUDIO
                                                                    : rtcmedia::MEDIA_TYPE_VIDEO,
                                                    std::vector<std::string>{"s"}, 42)),
        track(FakeMediaStreamTrack::Create(kind, kind + "-track")),
        producer(&events, &events, "producer-1", "0", sender.get(), track.get(),
                 {{"codecs", json::array({{{"mimeType", kind == "audio" ? "audio/opus" : "video/H264"}}})}},
                 json::object()) {}
  ProducerEvents events;
  rtc::scoped_refptr<FakeRtpSender> sender;
  rtc::scoped_refptr<FakeMediaStreamTrack> track;
  Producer producer;
};

// After Close, neither a second Close nor TransportClosed notifies again, and after
// TransportClosed a later Close is silent. Ids stay readable after closing.
TEST(SfuProducerTest, CloseAndTransportCloseEachNotifyOnce) {
  ProducerFixture f("audio");
  f.producer.Close();
  f.producer.Close();
  f.producer.TransportClosed();
  EXPECT_EQ(f.events.closes, 1);
  EXPECT_EQ(f.events.transportCloses, 0);
  EXPECT_EQ(f.producer.GetId(), "producer-1");  // getters still work

  ProducerFixture g("audio");
  g.producer.TransportClosed();
  g.producer.Close();
  EXPECT_EQ(g.events.transportCloses, 1);
  EXPECT_EQ(g.events.closes, 0);
}

TEST(SfuProducerTest, AudioLevelJson) {
  ProducerFixture f("audio");
  struct Case {
    vrtc::VEXOAudioLevel level;
    json expected;
  };
  // Peer id 0 gives null json. Other ids come out as decimal strings beside the volume, including
  // the largest 32-bit value 4294967295.
  for (const Case& c : {Case{{0, -30}, json()}, Case{{1234, -20}, {{"peerId", "1234"}, {"volume", -20}}},
                        Case{{4294967295u, 0}, {{"peerId", "4294967295"}, {"volume", 0}}}}) {
    f.sender->set_audio_level(c.level);
    EXPECT_EQ(f.producer.GetAudioLevel(), c.expected) << c.level.peer_id;
  }
  ::test::ScopedLogCapture log(rtc::LS_ERROR);
  // After Close the level is null, and the refusal is logged at error level with the class and
  // method name.
  f.producer.Close();
  EXPECT_TRUE(f.producer.GetAudioLevel().is_null());
  EXPECT_TRUE(log.Contains("[ERROR] Producer::GetAudioLevel() | Producer closed"));
}

TEST(SfuProducerTest, TemporalLayersOnlyForOpenVideoProducer) {
  ::test::ScopedLogCapture log(rtc::LS_ERROR);
  ProducerFixture audio("audio");
  // An audio producer is refused before the call reaches the listener.
  audio.producer.UpdateTemporalLayersNumber(3);
  EXPECT_TRUE(audio.events.temporal.empty());
  EXPECT_TRUE(log.Contains("[ERROR] Producer::UpdateTemporalLayersNumber() | not a video Producer"));

  ProducerFixture video("video");
  // Only the call made before Close reaches the listener; the later one is refused, so the
  // recorded list is just {2}.
  video.producer.UpdateTemporalLayersNumber(2);
  video.producer.Close();
  video.producer.UpdateTemporalLayersNumber(3);
  EXPECT_EQ(video.events.temporal, std::vector<int>{2});
  EXPECT_TRUE(log.Contains("Producer closed"));
}

TEST(SfuProducerTest, FirstSeiMessageInstallsOneTransformer) {
  ProducerFixture f("video");
  // Both messages queue on a single transformer: the sender sees one install, and the transformer
  // holds two messages.
  f.producer.QueueSEIMessage("one", kSeiPayloadTypeUserData);
  f.producer.QueueSEIMessage("two", kSeiPayloadTypeUserData);
  EXPECT_EQ(f.sender->frame_transformer_installs(), 1);
  // The cast relies on the producer having installed a FrameH264SEITransformer on the fake sender.
  auto* transformer = static_cast<FrameH264SEITransformer*>(f.sender->frame_transformer().get());
  ASSERT_NE(transformer, nullptr);
  EXPECT_EQ(transformer->QueuedCount(), 2u);
}

TEST(SfuProducerTest, EncoderFeedbackStopsAtCloseAndDestruction) {
  auto f = std::make_unique<ProducerFixture>("video");
  // Disabling when nothing is installed leaves the sender without an observer.
  f->producer.EnableEncoderStatsFeedback(false);
  EXPECT_EQ(f->sender->encoder_stats_observer(), nullptr);
  f->producer.EnableEncoderStatsFeedback(true);
  // The test calls the feedback object directly, as the sender would, and the calls reach the
  // listener through the producer.
  rtc::scoped_refptr<vrtc::EncoderStatsFeedback> feedback = f->sender->encoder_stats_observer();
  ASSERT_NE(feedback, nullptr);
  feedback->OnKeyFrameRequested();
  feedback->OnTargetBitrateUpdated(300000);
  EXPECT_EQ(f->events.keyFrames, 1);
  EXPECT_EQ(f->events.bitrates, std::vector<uint32_t>{300000});
  // Close detaches the feedback, so a later key frame request no longer reaches the listener.
  f->producer.Close();
  feedback->OnKeyFrameRequested();
  EXPECT_EQ(f->events.keyFrames, 1);

  // The sender keeps the feedback past the producer's life: no call reaches
  // freed memory (ASan checks this).
  auto g = std::make_unique<ProducerFixture>("video");
  g->producer.EnableEncoderStatsFeedback(true);
  feedback = g->sender->encoder_stats_observer();
  // These references keep the sender and feedback alive past the fixture, so the calls after reset
  // exercise a feedback whose producer is gone.
  rtc::scoped_refptr<FakeRtpSender> sender = g->sender;
  g.reset();
  feedback->OnKeyFrameRequested();
  feedback->OnTargetBitrateUpdated(1);
}

TEST(SfuProducerTest, EncodingParametersAndMimeType) {
  ProducerFixture f("video");
  // The fixture's rtpParameters supply the first codec's mimeType.
  EXPECT_EQ(f.producer.GetCodecMimeType(), "video/H264");
  vrtc::RtpParameters given;
  given.encodings.resize(1);
  given.encodings[0].max_bitrate_bps = 800000;
  given.encodings[0].min_bitrate_bps = 100000;
  given.encodings[0].max_framerate = 15;
  given.encodings[0].scale_resolution_down_by = 2.0;
  given.encodings[0].active = false;  // not copied
  f.producer.UpdateEncodingParameters(given);  // the sender has no encoding yet: nothing
  EXPECT_TRUE(f.sender->GetParameters().encodings.empty());

  // Gives the sender one default encoding so the update has a target to change.
  vrtc::RtpParameters current;
  current.encodings.resize(1);
  ASSERT_TRUE(f.sender->SetParameters(current).ok());
  f.producer.UpdateEncodingParameters(given);
  const vrtc::RtpEncodingParameters result = f.sender->GetParameters().encodings.at(0);
  EXPECT_EQ(result.max_bitrate_bps, 800000);
  EXPECT_EQ(result.min_bitrate_bps, 100000);
  EXPECT_EQ(result.max_framerate, 15);
  EXPECT_EQ(result.scale_resolution_down_by, 2.0);
  // active was false in the given parameters but keeps the sender's value, because only framerate,
  // scale and bitrate bounds are copied.
  EXPECT_TRUE(result.active);

  // An empty rtpParameters object has no codecs entry, so the mime type is empty.
  Producer bare(&f.events, &f.events, "p2", "1", f.sender.get(), f.track.get(), json::object(), json::object());
  EXPECT_EQ(bare.GetCodecMimeType(), "");
}

// --- Consumer.

struct ConsumerEvents : Consumer::PrivateListener, Consumer::Listener {
  void OnClose(Consumer*) override { ++closes; }
  json OnGetStats(Consumer*) override { return json::array(); }
  void OnTransportClose(Consumer*) override { ++transportCloses; }
  void OnFirstPacketReceived(Consumer*) override { ++firstPackets; }
  void OnFirstFrameDecoded(Consumer*) override { ++firstFrames; }
  void OnSEIMessageReceived(Consumer*, const std::string& message) override { sei.push_back(message); }
  int closes = 0, transportCloses = 0, firstPackets = 0, firstFrames = 0;
  std::vector<std::string> sei;
};

// The Consumer is held in a unique_ptr so tests can destroy it while the receiver and track live
// on.
struct ConsumerFixture {
  ConsumerFixture()
      : track(FakeMediaStreamTrack::Create("audio", "remote-audio")),
        receiver(rtc::make_ref_counted<FakeRtpReceiver>(rtcmedia::MEDIA_TYPE_AUDIO, track)) {
    consumer = std::make_unique<Consumer>(&events, &events, "consumer-1", "peer.0.1.0", "3", "producer-9",
                                          receiver.get(), track.get(), json::object(), json::object());
  }
  ConsumerEvents events;
  rtc::scoped_refptr<FakeMediaStreamTrack> track;
  rtc::scoped_refptr<FakeRtpReceiver> receiver;
  std::unique_ptr<Consumer> consumer;
};

TEST(SfuConsumerTest, PauseAndResume) {
  ConsumerFixture f;
  EXPECT_EQ(f.receiver->stream_id(), "peer.0.1.0");
  // Pause disables the track and, as pause_calls shows, asks the receiver to pause.
  f.consumer->Pause();
  EXPECT_FALSE(f.track->enabled());
  EXPECT_TRUE(f.consumer->IsPaused());
  f.receiver->set_audio_level({77, -10});
  EXPECT_TRUE(f.consumer->GetAudioLevel().is_null());
  EXPECT_EQ(f.receiver->audio_level_reads(), 0);  // a paused consumer does not ask
  f.consumer->Resume();
  EXPECT_TRUE(f.track->enabled());
  EXPECT_EQ(f.consumer->GetAudioLevel(), json({{"peerId", "77"}, {"volume", -10}}));
  // The receiver saw one pause and then one resume, in that order.
  EXPECT_EQ(f.receiver->pause_calls(), (std::vector<bool>{true, false}));

  ::test::ScopedLogCapture log(rtc::LS_ERROR);
  // After Close, Pause and Resume are each refused and logged. Neither reaches the receiver or
  // changes the track, and the close is counted once.
  f.consumer->Close();
  f.consumer->Pause();
  f.consumer->Resume();
  EXPECT_EQ(f.receiver->pause_calls().size(), 2u);
  EXPECT_TRUE(f.track->enabled());
  EXPECT_EQ(log.Count("Consumer closed"), 2u);
  EXPECT_TRUE(f.consumer->GetAudioLevel().is_null());
  EXPECT_EQ(f.events.closes, 1);
}

TEST(SfuConsumerTest, ReceiverNotificationsStopAtCloseAndDestruction) {
  ConsumerFixture f;
  // The consumer registers two things on the receiver: a decoder feedback object and itself as
  // observer. The test drives both as the receiver would.
  rtc::scoped_refptr<vrtc::DecoderStatsFeedback> observer = f.receiver->frame_decoded_observer();
  ASSERT_NE(observer, nullptr);
  ASSERT_EQ(f.receiver->observer(), f.consumer.get());
  f.receiver->observer()->OnFirstPacketReceived(rtcmedia::MEDIA_TYPE_AUDIO);
  observer->OnFirstFrameDecodedNotice(1);
  { const std::string sei = "hello"; observer->OnFeedbackMessage(&sei); }
  EXPECT_EQ(f.events.firstPackets, 1);
  EXPECT_EQ(f.events.firstFrames, 1);
  EXPECT_EQ(f.events.sei, std::vector<std::string>{"hello"});

  // TransportClosed notifies once and unregisters the observer. The decoder feedback stays with
  // the receiver but no longer reaches the listener.
  f.consumer->TransportClosed();
  f.consumer->TransportClosed();
  EXPECT_EQ(f.events.transportCloses, 1);
  EXPECT_EQ(f.receiver->observer(), nullptr);
  observer->OnFirstFrameDecodedNotice(1);
  EXPECT_EQ(f.events.firstFrames, 1);
  // Destroying the consumer must leave the held feedback harmless, so a late SEI message is
  // dropped.
  f.consumer.reset();
  { const std::string sei = "late"; observer->OnFeedbackMessage(&sei); }  // the receiver outlives the consumer
  EXPECT_EQ(f.events.sei.size(), 1u);
}

// --- DataConsumer.

struct DataTransportDouble : DataConsumer::PrivateListener {
  // Counts private-listener closes only, to show that Close reaches it and TransportClosed does
  // not.
  void OnClose(DataConsumer*) override { closes++; }
  int closes = 0;
};

// Events arrive on the signaling thread while the test reads them on its own thread, so the list
// is guarded by a mutex and read as a copy.
struct DataEvents : DataConsumer::Listener {
  void OnClose(DataConsumer*) override { add("closed"); }
  void OnConnecting(DataConsumer*) override { add("connecting"); }
  void OnOpen(DataConsumer*) override { add("open"); }
  void OnClosing(DataConsumer*) override { add("closing"); }
  void OnMessage(DataConsumer*, const vrtc::DataBuffer& buffer) override {
    add("message:" + std::string(buffer.data.data<char>(), buffer.data.size()));
  }
  void OnTransportClose(DataConsumer*) override { add("transport-close"); }
  void add(const std::string& e) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(e);
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }
  std::mutex mutex;
  std::vector<std::string> events;
};

// The fake channel reports state changes and messages on this separate signaling thread, which is
// stopped when the test ends.
class SfuDataConsumerTest : public ::testing::Test {
 protected:
  SfuDataConsumerTest() : signaling_(rtc::Thread::Create()) { signaling_->Start(); }
  ~SfuDataConsumerTest() override { signaling_->Stop(); }
  std::unique_ptr<rtc::Thread> signaling_;
};

TEST_F(SfuDataConsumerTest, StatesMessagesAndClose) {
  DataEvents events;
  DataTransportDouble transport;
  vrtc::DataChannelInit init;
  auto channel = rtc::make_ref_counted<FakeDataChannel>(signaling_.get(), "chat", init);
  auto consumer = std::make_unique<DataConsumer>(&events, &transport, "dc-1", "dp-1", channel.get(),
                                                 json{{"streamId", 1}}, json::object());
  EXPECT_EQ(consumer->GetLabel(), "chat");
  channel->Open();
  channel->Deliver("hi");
  // The open and the message are delivered asynchronously, so the test waits for both events, up
  // to the 5000 timeout.
  ASSERT_TRUE(::test::WaitUntil([&] { return events.Events().size() == 2; }, 5000));
  EXPECT_EQ(events.Events(), (std::vector<std::string>{"open", "message:hi"}));

  // Close: unregisters first, so the channel's own close is not heard.
  consumer->Close();
  consumer->Close();
  // The second Close does nothing: the private listener is notified once, and the channel ends in
  // kClosed.
  EXPECT_EQ(transport.closes, 1);
  EXPECT_EQ(channel->state(), vrtc::DataChannelInterface::kClosed);
  // This message is delivered after the consumer unregistered, so it must not reach the listener.
  channel->Deliver("after");
  consumer.reset();
  // A task on the signaling thread that runs after the delivery.
  std::atomic<bool> flushed{false};
  signaling_->PostTask(RTC_FROM_HERE, [&] { flushed = true; });
  // Tasks on the signaling thread run in order, so once this task has run the earlier delivery has
  // been handled. A count still at 2 shows that nothing after Close was heard.
  ASSERT_TRUE(::test::WaitUntil([&] { return flushed.load(); }, 5000));
  EXPECT_EQ(events.Events().size(), 2u);
}

TEST_F(SfuDataConsumerTest, TransportCloseKeepsObservingUntilDestroyed) {
  DataEvents events;
  DataTransportDouble transport;
  vrtc::DataChannelInit init;
  auto channel = rtc::make_ref_counted<FakeDataChannel>(signaling_.get(), "chat", init);
  auto consumer = std::make_unique<DataConsumer>(&events, &transport, "dc-1", "dp-1", channel.get(), json::object(),
                                                 json::object());
  // TransportClosed closes the channel but keeps observing, so the listener hears both
  // transport-close and the channel's own closed. The second call is a no-op.
  consumer->TransportClosed();
  consumer->TransportClosed();
  ASSERT_TRUE(::test::WaitUntil([&] { return events.Events().size() == 2; }, 5000));
  // The observer stays registered, so the listener hears the channel close.
  // (The channel reports on its own thread, so the two may come in either order.)
  std::vector<std::string> seen = events.Events();
  // Sorting makes the check independent of which thread's event arrived first.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"closed", "transport-close"}));
  // TransportClosed never reports to the private listener.
  EXPECT_EQ(transport.closes, 0);
  consumer.reset();  // unregisters: the channel may live on
  channel->Deliver("late");
  std::atomic<bool> flushed{false};
  signaling_->PostTask(RTC_FROM_HERE, [&] { flushed = true; });
  ASSERT_TRUE(::test::WaitUntil([&] { return flushed.load(); }, 5000));
  // The same flush as in the test above shows that the message sent after destruction was not
  // heard.
  EXPECT_EQ(events.Events().size(), 2u);
}

}  // namespace
}  // namespace sfuclient
