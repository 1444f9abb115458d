/*
 * Tests that the thread proxies run each wrapped call on the thread it belongs to and hand its
 * result back to the caller. The fixture starts a signaling and a worker thread and wraps a
 * thread-noting fake connection in a PeerConnectionProxy. Overridden methods record
 * rtc::Thread::Current(), and each test compares that value with those threads after the proxied
 * call returns. Other tests wrap fake factories, tracks, sources, senders, streams, DTMF senders,
 * data channels, transceivers and receivers the same way. Destruction is noted in atomic thread
 * pointers, because a destructor may run on another thread than the test body.
 */
#include <atomic>
#include <memory>
#include <string>

#include "api/data_channel_proxy.h"
#include "api/dtmf_sender_proxy.h"
#include "api/media_stream_proxy.h"
#include "api/media_stream_track_proxy.h"
#include "api/rtp_receiver_proxy.h"
#include "api/rtp_transceiver_proxy.h"
#include "api/video_track_source_proxy.h"
#include "api/peer_connection_factory_proxy.h"
#include "api/peer_connection_proxy.h"
#include "api/rtc_event_log_output.h"
#include "api/rtp_sender_proxy.h"
#include "gtest/gtest.h"
#include "rtc_base/thread.h"
#include "test/pc/fake_peer_connection.h"

namespace vrtc {
namespace {

// Notes which thread ran each operation of interest, and where it was
// destroyed.
class ThreadNotingConnection : public test::FakePeerConnection {
 public:
  // `destroyed_on` is written from the destructor, so it must outlive the connection; the
  // fixture's atomic member does.
  ThreadNotingConnection(rtc::Thread* signaling, std::atomic<rtc::Thread*>* destroyed_on)
      : FakePeerConnection(signaling, RTCConfiguration(), nullptr), destroyed_on_(destroyed_on) {}
  // Records the thread that dropped the last reference, so tests can check where the final release
  // happened.
  ~ThreadNotingConnection() override { *destroyed_on_ = rtc::Thread::Current(); }

  // Notes the thread and then delegates, so the base still stores the count that room_user_count()
  // later reports.
  void NotifyRoomUserChange(uint64_t user_count) override {
    ran_on = rtc::Thread::Current();
    FakePeerConnection::NotifyRoomUserChange(user_count);
  }
  using FakePeerConnection::SetBitrate;
  // Replaces the base behaviour: it stores the settings for later checks and always reports
  // success.
  RTCError SetBitrate(const BitrateSettings& bitrate) override {
    ran_on = rtc::Thread::Current();
    last_bitrate = bitrate;
    return RTCError::OK();
  }

  // Plain fields, read by the test thread only after the proxied call has returned.
  rtc::Thread* ran_on = nullptr;
  BitrateSettings last_bitrate;

 private:
  std::atomic<rtc::Thread*>* const destroyed_on_;
};

// An event-log output that remembers the thread that deleted it.
class NotingOutput : public RtcEventLogOutput {
 public:
  // `deleted_on` must outlive this output; each test keeps it on its own stack.
  explicit NotingOutput(std::atomic<rtc::Thread*>* deleted_on) : deleted_on_(deleted_on) {}
  ~NotingOutput() override { *deleted_on_ = rtc::Thread::Current(); }
  // Reports itself inactive and rejects every write, so the test expects StartRtcEventLog to fail
  // and the output to be destroyed.
  bool IsActive() const override { return false; }
  bool Write(const std::string&) override { return false; }

 private:
  std::atomic<rtc::Thread*>* const deleted_on_;
};

// Each test gets fresh threads, a fresh connection and a fresh proxy in SetUp, and these are
// released in TearDown.
class ThreadProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signaling_ = rtc::Thread::Create();
    signaling_->SetName("signaling_thread", nullptr);
    worker_ = rtc::Thread::Create();
    worker_->SetName("worker_thread", nullptr);
    // ASSERT_TRUE aborts the test if either thread fails to start, since every proxied call needs
    // its thread running.
    ASSERT_TRUE(signaling_->Start());
    ASSERT_TRUE(worker_->Start());
    // The connection proxy targets only the signaling thread; the worker thread is used by the
    // media-object proxies.
    connection_ = new rtc::RefCountedObject<ThreadNotingConnection>(signaling_.get(), &destroyed_on_);
    proxy_ = PeerConnectionProxy::Create(signaling_.get(), connection_.get());
  }
  // Releases the proxy and the connection while both threads still run, then stops the threads;
  // when a test has already cleared these pointers, the assignments do nothing.
  void TearDown() override {
    proxy_ = nullptr;
    connection_ = nullptr;
    signaling_->Stop();
    worker_->Stop();
  }

  std::unique_ptr<rtc::Thread> signaling_;
  std::unique_ptr<rtc::Thread> worker_;
  // Atomic because a destructor may write it on the signaling thread while the test thread reads
  // it.
  std::atomic<rtc::Thread*> destroyed_on_{nullptr};
  rtc::scoped_refptr<ThreadNotingConnection> connection_;
  rtc::scoped_refptr<PeerConnectionInterface> proxy_;
};

// Covers a call from the test thread, a nested call made on the signaling thread itself, the
// forwarded getters and wrapped_object().
TEST_F(ThreadProxyTest, CallsFromAnyThreadRunOnTheSignalingThreadAndReturnItsResult) {
  proxy_->NotifyRoomUserChange(7);
  EXPECT_EQ(connection_->ran_on, signaling_.get());
  // The count comes from the base, which the override reached after noting the thread.
  EXPECT_EQ(connection_->room_user_count(), 7u);

  // Called on the signaling thread itself (as observers do), and nested,
  // the call runs inline instead of waiting for itself.
  signaling_->Invoke<void>(RTC_FROM_HERE, [&] {
    proxy_->NotifyRoomUserChange(9);
    // A second proxied call inside the same signaling-thread task, expected to return the fake's
    // kStable state.
    EXPECT_EQ(proxy_->signaling_state(), PeerConnectionInterface::kStable);
  });
  EXPECT_EQ(connection_->room_user_count(), 9u);
  EXPECT_EQ(proxy_->signaling_thread(), signaling_.get());
  // wrapped_object() returns the raw target, so the test can confirm that the proxy wraps this
  // exact connection.
  EXPECT_EQ(static_cast<ThreadNotingConnection*>(
                static_cast<PeerConnectionProxy*>(proxy_.get())->wrapped_object()),
            connection_.get());
}

// Expects the BitrateParameters form of SetBitrate to reach the BitrateSettings override on the
// signaling thread, with current_bitrate_bps becoming start_bitrate_bps.
TEST_F(ThreadProxyTest, OlderSetBitrateFormConvertsAndMarshals) {
  PeerConnectionInterface::BitrateParameters older;
  older.min_bitrate_bps = 30000;
  older.current_bitrate_bps = 300000;
  older.max_bitrate_bps = 2000000;
  // For example, 30000, 300000 and 2000000 bps go in as min, current and max and come out as min,
  // start and max.
  EXPECT_TRUE(proxy_->SetBitrate(older).ok());
  EXPECT_EQ(connection_->ran_on, signaling_.get());
  EXPECT_EQ(connection_->last_bitrate.min_bitrate_bps, 30000);
  EXPECT_EQ(connection_->last_bitrate.start_bitrate_bps, 300000);
  EXPECT_EQ(connection_->last_bitrate.max_bitrate_bps, 2000000);
}

// Expects the unique_ptr moved into the call to be destroyed on the signaling thread once the
// target refuses it.
TEST_F(ThreadProxyTest, OwnedArgumentsTheTargetDropsAreFreedOnTheTargetThread) {
  std::atomic<rtc::Thread*> deleted_on{nullptr};
  EXPECT_FALSE(proxy_->StartRtcEventLog(std::make_unique<NotingOutput>(&deleted_on), 0));
  // The atomic load runs after the call returns, so the deletion has already been recorded by
  // then.
  EXPECT_EQ(deleted_on.load(), signaling_.get());
}

TEST_F(ThreadProxyTest, LastReleaseOnAnotherThreadDestroysTheTargetOnTheSignalingThread) {
  connection_ = nullptr;  // the proxy holds the only reference now
  // The proxy's release from the test thread must still destroy the connection on the signaling
  // thread.
  proxy_ = nullptr;
  EXPECT_EQ(destroyed_on_.load(), signaling_.get());
}

// With the signaling thread stopped, the proxy is expected to report INTERNAL_ERROR with a message
// containing "did not run" rather than returning RTCError::OK.
TEST_F(ThreadProxyTest, CallToAStoppedThreadFailsInsteadOfClaimingSuccess) {
  signaling_->Stop();
  RTCError error = proxy_->SetBitrate(BitrateSettings());
  EXPECT_EQ(error.type(), RTCErrorType::INTERNAL_ERROR);
  EXPECT_NE(std::string(error.message()).find("did not run"), std::string::npos) << error.message();
  // ran_on stays null, which shows the override never executed.
  EXPECT_EQ(connection_->ran_on, nullptr);
  // With the thread gone the last release happens where it is dropped.
  connection_ = nullptr;
  proxy_ = nullptr;
  // The destructor is expected to run on the test thread itself.
  EXPECT_EQ(destroyed_on_.load(), rtc::Thread::Current());
}

// A factory whose own StartAecDump would report that it ran.
class AecNotingFactory : public test::FakePeerConnectionFactory {
 public:
  using FakePeerConnectionFactory::FakePeerConnectionFactory;
  // Would set `started` and report success; the test checks that neither happens when the call
  // goes through the proxy.
  bool StartAecDump(FILE*, int64_t) override {
    started = true;
    return true;
  }
  bool started = false;
};

// Builds its own fake factory on the fixture's signaling thread; the fixture's connection plays no
// part here.
TEST_F(ThreadProxyTest, FactoryProxyMarshalsCreationAndKeepsAecDumpOut) {
  rtc::scoped_refptr<AecNotingFactory> factory(new rtc::RefCountedObject<AecNotingFactory>(signaling_.get()));
  auto factory_proxy = PeerConnectionFactoryProxy::Create(signaling_.get(), factory.get());
  // The proxy is expected to return false without reaching the override, so `started` stays false.
  EXPECT_FALSE(factory_proxy->StartAecDump(nullptr, 1 << 20));
  EXPECT_FALSE(factory->started);

  PeerConnectionFactoryInterface::Options options;
  options.network_ignore_mask = 3;
  // SetOptions returns nothing; reading options() back afterwards shows that the value 3 arrived.
  factory_proxy->SetOptions(options);
  EXPECT_EQ(factory->options().network_ignore_mask, 3);

  // A local observer that implements only these callbacks, all empty, so that
  // PeerConnectionDependencies can be built.
  class Observer : public PeerConnectionObserver {
    void OnSignalingChange(PeerConnectionInterface::SignalingState) override {}
    void OnDataChannel(rtc::scoped_refptr<DataChannelInterface>) override {}
    void OnRenegotiationNeeded() override {}
    void OnIceGatheringChange(PeerConnectionInterface::IceGatheringState) override {}
    void OnIceCandidate(const IceCandidateInterface*) override {}
  } observer;
  PeerConnectionInterface::RTCConfiguration config;
  // Set to 4 so that the factory's last_configuration() can show the configuration arrived
  // unchanged.
  config.adapter_callback_mode = 4;
  auto connection = factory_proxy->CreatePeerConnection(config, PeerConnectionDependencies(&observer));
  // ASSERT stops the test here if creation failed, before the factory's stored configuration is
  // inspected.
  ASSERT_TRUE(connection);
  EXPECT_EQ(factory->last_configuration().adapter_callback_mode, 4);
}

// Records the threads its operations ran on.
class ThreadNotingVideoTrack : public VideoTrackInterface {
 public:
  // Only set_enabled and AddOrUpdateSink note a thread; every other method returns a fixed value
  // or does nothing.
  std::string kind() const override { return kVideoKind; }
  std::string id() const override { return "camera"; }
  bool enabled() const override { return true; }
  bool set_enabled(bool) override {
    enabled_on = rtc::Thread::Current();
    return true;
  }
  TrackState state() const override { return kLive; }
  void AddOrUpdateSink(rtc::VideoSinkInterface<VideoFrame>*, const rtc::VideoSinkWants& wants) override {
    sink_on = rtc::Thread::Current();
    // A plain int, read only after the blocking Invoke has returned.
    max_pixels = wants.max_pixel_count;
  }
  void set_track_status_observer(VideoPauseStatusObserver*) override {}
  VideoTrackSourceInterface* GetSource() const override { return nullptr; }
  void RegisterObserver(ObserverInterface*) override {}
  void UnregisterObserver(ObserverInterface*) override {}

  std::atomic<rtc::Thread*> enabled_on{nullptr};
  std::atomic<rtc::Thread*> sink_on{nullptr};
  int max_pixels = 0;
};

// The video track proxy is given both threads: sink calls are expected on the worker thread and
// set_enabled on the signaling thread.
TEST_F(ThreadProxyTest, VideoTrackSinkOperationsRunOnTheWorkerThread) {
  rtc::scoped_refptr<ThreadNotingVideoTrack> track(new rtc::RefCountedObject<ThreadNotingVideoTrack>());
  auto track_proxy = VideoTrackProxy::Create(signaling_.get(), worker_.get(), track.get());
  rtc::VideoSinkWants wants;
  // 640 * 360 = 230400 pixels, which the track is expected to receive unchanged.
  wants.max_pixel_count = 640 * 360;
  // From the signaling thread it waits for the worker thread.
  signaling_->Invoke<void>(RTC_FROM_HERE, [&] { track_proxy->AddOrUpdateSink(nullptr, wants); });
  EXPECT_EQ(track->sink_on.load(), worker_.get());
  EXPECT_EQ(track->max_pixels, 640 * 360);
  // From the worker thread it runs inline.
  worker_->Invoke<void>(RTC_FROM_HERE, [&] { track_proxy->AddOrUpdateSink(nullptr, wants); });
  // Still the worker thread, with no extra hop to the signaling thread.
  EXPECT_EQ(track->sink_on.load(), worker_.get());
  // Called from the test thread and expected to run on the signaling thread.
  track_proxy->set_enabled(false);
  EXPECT_EQ(track->enabled_on.load(), signaling_.get());
}

// A sender whose first-packet observer setter would remember the observer.
class ObserverNotingSender : public test::FakeRtpSender {
 public:
  // An audio sender with stream id "0" and ssrc 1234, which the getters must return through the
  // proxy.
  ObserverNotingSender() : FakeRtpSender(rtcmedia::MEDIA_TYPE_AUDIO, {"0"}, 1234) {}
  void SetFirstPacketSentObserver(FirstPacketSentObserver* observer) override { stored = observer; }
  FirstPacketSentObserver* stored = nullptr;
};

// Expects SetFirstPacketSentObserver to stop at the proxy and leave `stored` null, while ssrc()
// and stream_ids() still forward.
TEST_F(ThreadProxyTest, SenderProxyDoesNotForwardTheFirstPacketObserver) {
  rtc::scoped_refptr<ObserverNotingSender> sender(new rtc::RefCountedObject<ObserverNotingSender>());
  auto sender_proxy = RtpSenderProxy::Create(signaling_.get(), sender.get());
  class Observer : public FirstPacketSentObserver {
    void OnFirstPacketSent(rtcmedia::MediaType) override {}
  } observer;
  sender_proxy->SetFirstPacketSentObserver(&observer);
  EXPECT_EQ(sender->stored, nullptr);
  EXPECT_EQ(sender_proxy->ssrc(), 1234u);
  EXPECT_EQ(sender_proxy->stream_ids(), std::vector<std::string>{"0"});
}

// Media objects that note the thread of every operation; each implements its
// whole interface.
class NotingStream : public MediaStreamInterface {
 public:
  std::string id() const override { return "stream"; }
  AudioTrackVector GetAudioTracks() override { return audio_; }
  VideoTrackVector GetVideoTracks() override { return {}; }
  // Searches the tracks added through AddTrack by id and returns null when none matches.
  rtc::scoped_refptr<AudioTrackInterface> FindAudioTrack(const std::string& id) override {
    for (auto& t : audio_)
      if (t->id() == id) return t;
    return nullptr;
  }
  rtc::scoped_refptr<VideoTrackInterface> FindVideoTrack(const std::string&) override { return nullptr; }
  // Stores the pointer it was given, which in the test is the track proxy, so FindAudioTrack later
  // hands back that same proxy.
  bool AddTrack(AudioTrackInterface* track) override {
    ran_on = rtc::Thread::Current();
    audio_.emplace_back(track);
    return true;
  }
  bool AddTrack(VideoTrackInterface*) override { return false; }
  bool RemoveTrack(AudioTrackInterface*) override { return false; }
  bool RemoveTrack(VideoTrackInterface*) override { return false; }
  // Also notes the thread, so the test can check the call made through the notifier base.
  void RegisterObserver(ObserverInterface*) override { ran_on = rtc::Thread::Current(); }
  void UnregisterObserver(ObserverInterface*) override {}
  std::atomic<rtc::Thread*> ran_on{nullptr};

 private:
  AudioTrackVector audio_;
};

class NotingAudioTrack : public AudioTrackInterface {
 public:
  std::string kind() const override { return kAudioKind; }
  std::string id() const override { return "mic"; }
  bool enabled() const override { return true; }
  bool set_enabled(bool) override { return false; }
  TrackState state() const override { return kLive; }
  AudioSourceInterface* GetSource() const override { return nullptr; }
  // The only operation of this track that notes its thread.
  void AddSink(AudioTrackSinkInterface*) override { ran_on = rtc::Thread::Current(); }
  void RemoveSink(AudioTrackSinkInterface*) override {}
  void RegisterObserver(ObserverInterface*) override {}
  void UnregisterObserver(ObserverInterface*) override {}
  std::atomic<rtc::Thread*> ran_on{nullptr};
};

class NotingVideoSource : public VideoTrackSourceInterface {
 public:
  SourceState state() const override { return kLive; }
  bool remote() const override { return true; }
  bool is_screencast() const override { return false; }
  absl::optional<bool> needs_denoising() const override { return absl::nullopt; }
  // Fills input_width with 1280 so the caller can see that the out-parameter was written through
  // the proxy.
  bool GetStats(Stats* stats) override {
    stats_on = rtc::Thread::Current();
    stats->input_width = 1280;
    return true;
  }
  bool SupportsEncodedOutput() const override { return true; }
  void GenerateKeyFrame() override { key_frame_on = rtc::Thread::Current(); }
  void AddEncodedSink(rtc::VideoSinkInterface<RecordableEncodedFrame>*) override {}
  void RemoveEncodedSink(rtc::VideoSinkInterface<RecordableEncodedFrame>*) override {}
  void AddOrUpdateSink(rtc::VideoSinkInterface<VideoFrame>*, const rtc::VideoSinkWants&) override {}
  void RemoveSink(rtc::VideoSinkInterface<VideoFrame>*) override {}
  void RegisterObserver(ObserverInterface*) override {}
  void UnregisterObserver(ObserverInterface*) override {}
  std::atomic<rtc::Thread*> stats_on{nullptr};
  std::atomic<rtc::Thread*> key_frame_on{nullptr};
};

class NotingDtmf : public DtmfSenderInterface {
 public:
  void RegisterObserver(DtmfSenderObserverInterface*) override {}
  void UnregisterObserver() override {}
  bool CanInsertDtmf() override { return true; }
  // Stores its arguments so the getters can return them through the proxy.
  bool InsertDtmf(const std::string& tones, int duration, int gap) override {
    ran_on = rtc::Thread::Current();
    tones_ = tones;
    duration_ = duration;
    gap_ = gap;
    return true;
  }
  std::string tones() const override { return tones_; }
  int duration() const override { return duration_; }
  int inter_tone_gap() const override { return gap_; }
  std::atomic<rtc::Thread*> ran_on{nullptr};

 private:
  std::string tones_;
  int duration_ = 0;
  int gap_ = 0;
};

// Never wrapped in a proxy; the test only calls count() on it directly.
class EmptyStreams : public StreamCollectionInterface {
 public:
  size_t count() override { return 0; }
  MediaStreamInterface* at(size_t) override { return nullptr; }
  MediaStreamInterface* find(const std::string&) override { return nullptr; }
  MediaStreamTrackInterface* FindAudioTrack(const std::string&) override { return nullptr; }
  MediaStreamTrackInterface* FindVideoTrack(const std::string&) override { return nullptr; }
};

// Checks the stream, audio track, video source and DTMF proxies; every operation is expected on
// the signaling thread except GenerateKeyFrame, which is expected on the worker.
TEST_F(ThreadProxyTest, MediaObjectProxiesRunEachOperationOnItsThread) {
  rtc::scoped_refptr<NotingStream> stream(new rtc::RefCountedObject<NotingStream>());
  auto stream_proxy = MediaStreamProxy::Create(signaling_.get(), stream.get());
  rtc::scoped_refptr<NotingAudioTrack> track(new rtc::RefCountedObject<NotingAudioTrack>());
  auto track_proxy = AudioTrackProxy::Create(signaling_.get(), track.get());
  EXPECT_TRUE(stream_proxy->AddTrack(track_proxy.get()));
  EXPECT_EQ(stream->ran_on.load(), signaling_.get());
  // Comparing with track_proxy.get() shows that the stream kept the proxy pointer and not the
  // inner track.
  EXPECT_EQ(stream_proxy->FindAudioTrack("mic").get(), track_proxy.get());
  // Through the notifier base the call reaches the same marshalled entry.
  static_cast<NotifierInterface*>(stream_proxy.get())->RegisterObserver(nullptr);
  EXPECT_EQ(stream->ran_on.load(), signaling_.get());
  track_proxy->AddSink(nullptr);
  EXPECT_EQ(track->ran_on.load(), signaling_.get());

  rtc::scoped_refptr<NotingVideoSource> source(new rtc::RefCountedObject<NotingVideoSource>());
  auto source_proxy = VideoTrackSourceProxy::Create(signaling_.get(), worker_.get(), source.get());
  VideoTrackSourceInterface::Stats stats;
  EXPECT_TRUE(source_proxy->GetStats(&stats));
  EXPECT_EQ(stats.input_width, 1280);
  // GetStats is expected on the signaling thread even though the source proxy was also given the
  // worker thread.
  EXPECT_EQ(source->stats_on.load(), signaling_.get());
  source_proxy->GenerateKeyFrame();
  // GenerateKeyFrame is the source operation expected on the worker thread.
  EXPECT_EQ(source->key_frame_on.load(), worker_.get());

  rtc::scoped_refptr<NotingDtmf> dtmf(new rtc::RefCountedObject<NotingDtmf>());
  auto dtmf_proxy = DtmfSenderProxy::Create(signaling_.get(), dtmf.get());
  // The tones "12#", duration 100 and gap 70 are read back through the proxy's getters.
  EXPECT_TRUE(dtmf_proxy->InsertDtmf("12#", 100, 70));
  EXPECT_EQ(dtmf->ran_on.load(), signaling_.get());
  EXPECT_EQ(dtmf_proxy->tones(), "12#");
  EXPECT_EQ(dtmf_proxy->inter_tone_gap(), 70);

  rtc::scoped_refptr<EmptyStreams> streams(new rtc::RefCountedObject<EmptyStreams>());
  EXPECT_EQ(streams->count(), 0u);
}

// The fake channel refuses Send until Open() is called; the proxy is expected to return whatever
// answer the channel gave on the signaling thread.
TEST_F(ThreadProxyTest, DataChannelSendAnswersAfterTheChannelDecidedOnTheSignalingThread) {
  rtc::scoped_refptr<test::FakeDataChannel> channel(
      new rtc::RefCountedObject<test::FakeDataChannel>(signaling_.get(), "VEXO_SIGNAL", DataChannelInit()));
  auto channel_proxy = DataChannelProxy::Create(signaling_.get(), channel.get());
  // One five-byte message, built once and sent twice.
  const DataBuffer message(rtc::CopyOnWriteBuffer("hello", 5), false);
  EXPECT_FALSE(channel_proxy->Send(message)) << "refused while connecting";
  // Opened directly on the channel, not through the proxy.
  channel->Open();
  EXPECT_TRUE(channel_proxy->Send(message));
  // Only the second send was accepted, so exactly one "hello" is recorded.
  EXPECT_EQ(channel->sent(), std::vector<std::string>{"hello"});
  EXPECT_EQ(channel_proxy->label(), "VEXO_SIGNAL");
}

// Builds a send-only video transceiver around a fake sender with ssrc 7 and a fake receiver whose
// track is created with "remote".
TEST_F(ThreadProxyTest, TransceiverAndReceiverProxiesForwardTheirOperations) {
  auto sender = rtc::scoped_refptr<test::FakeRtpSender>(
      new rtc::RefCountedObject<test::FakeRtpSender>(rtcmedia::MEDIA_TYPE_VIDEO, std::vector<std::string>{"0"}, 7));
  auto receiver = rtc::scoped_refptr<test::FakeRtpReceiver>(new rtc::RefCountedObject<test::FakeRtpReceiver>(
      rtcmedia::MEDIA_TYPE_VIDEO, test::FakeMediaStreamTrack::Create("video", "remote")));
  rtc::scoped_refptr<test::FakeRtpTransceiver> transceiver(new rtc::RefCountedObject<test::FakeRtpTransceiver>(
      rtcmedia::MEDIA_TYPE_VIDEO, RtpTransceiverDirection::kSendOnly, sender, receiver));
  // This variant exposes wrapped_object() typed as the fake transceiver, which the checks below
  // rely on.
  auto transceiver_proxy =
      RtpTransceiverProxyWithInternal<test::FakeRtpTransceiver>::Create(signaling_.get(), transceiver.get());
  transceiver_proxy->SetDirection(RtpTransceiverDirection::kInactive);
  EXPECT_EQ(transceiver->direction(), RtpTransceiverDirection::kInactive);
  EXPECT_EQ(transceiver_proxy->wrapped_object(), transceiver.get());
  std::vector<RtpCodecCapability> codecs(1);
  // Passes one default codec; the UNSUPPORTED_OPERATION answer is expected to come back through
  // the proxy unchanged.
  EXPECT_EQ(transceiver_proxy->SetCodecPreferences(absl::MakeSpan(codecs)).type(), RTCErrorType::UNSUPPORTED_OPERATION);

  auto receiver_proxy = RtpReceiverProxy::Create(signaling_.get(), receiver.get());
  // The receiver's id is expected to equal the id its track was created with.
  EXPECT_EQ(receiver_proxy->id(), "remote");
  EXPECT_EQ(receiver_proxy->GetAudioLevel().peer_id, 0xFFFFFFFFu);
  // The delay is expected to be false or empty when read through the proxy.
  EXPECT_FALSE(receiver_proxy->GetE2EDelay());
}

}  // namespace
}  // namespace vrtc
