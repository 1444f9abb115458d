/*
 * Tests PeerConnectionFactory through its public creators: which threads it makes or adopts, what
 * it prepares for a connection it then refuses, which controllers and media objects it returns,
 * and how CreatePeerConnectionFactory and FillMediaDependencyDefaults assemble the media engine's
 * components. Each fixture test starts three rtc::Threads in SetUp and hands them over through
 * ThreeThreads(). Unwrap reaches the implementation behind the proxy, so tests can read state the
 * interface hides. Recording doubles (a port allocator, an event log factory, makers that write
 * into SeenComponents) capture what the factory asked for and on which thread. TearDown clears
 * field trials so one test's trial string does not reach the next.
 */
#include "pc/peer_connection_factory.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "api/audio_codecs/builtin_audio_encoder_factory.h"
#include "api/create_peer_connection_factory.h"
#include "api/peer_connection_factory_proxy.h"
#include "api/rtc_event_log/rtc_event_log.h"
#include "api/video_codecs/sdp_video_format.h"
#include "api/video_codecs/video_decoder.h"
#include "api/video_codecs/video_decoder_factory.h"
#include "api/video_codecs/video_encoder.h"
#include "api/video_codecs/video_encoder_factory.h"
#include "call/call_factory.h"
#include "gtest/gtest.h"
#include "media/engine/media_dependency_defaults.h"
#include "pc/video_rtp_track_source.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/thread.h"
#include "system_wrappers/include/field_trial.h"
#include "test/audio/test_audio_device.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

// Relies on the interface pointer being a PeerConnectionFactoryProxy, as the Create functions
// return it. Both casts are static, so nothing checks this.
PeerConnectionFactory* Unwrap(const rtc::scoped_refptr<PeerConnectionFactoryInterface>& proxy) {
  return static_cast<PeerConnectionFactory*>(static_cast<PeerConnectionFactoryProxy*>(proxy.get())->wrapped_object());
}

// Remembers the mask it was given and on which thread.
class RecordingPortAllocator : public rtcmedia::PortAllocator {
 public:
  // Both atomics belong to the test and must outlive the allocator. They are atomic because the
  // factory writes them on the network thread while the test reads them on its own thread.
  RecordingPortAllocator(std::atomic<int>* mask, std::atomic<rtc::Thread*>* mask_thread)
      : mask_(mask), mask_thread_(mask_thread) {}
  void SetNetworkIgnoreMask(int network_ignore_mask) override {
    *mask_ = network_ignore_mask;
    *mask_thread_ = rtc::Thread::Current();
  }
  // There is no network manager and no session is ever made. The tests only look at the mask this
  // allocator receives.
  rtc::NetworkManager* network_manager() const override { return nullptr; }
  rtcmedia::PortAllocatorSession* CreateSessionInternal(const std::string&, int, const std::string&,
                                                        const std::string&) override {
    return nullptr;
  }

 private:
  std::atomic<int>* const mask_;
  std::atomic<rtc::Thread*>* const mask_thread_;
};

// Remembers each event log asked for.
class RecordingEventLogFactory : public RtcEventLogFactoryInterface {
 public:
  // Records the requested encoding and the calling thread, then returns a null log so the caller
  // still gets a usable object. `types` is a plain vector: the test reads it only after the
  // blocking call that filled it has returned.
  std::unique_ptr<RtcEventLog> CreateRtcEventLog(RtcEventLog::EncodingType encoding_type) override {
    types.push_back(encoding_type);
    thread = rtc::Thread::Current();
    return std::make_unique<RtcEventLogNull>();
  }
  std::vector<RtcEventLog::EncodingType> types;
  std::atomic<rtc::Thread*> thread{nullptr};
};

class PeerConnectionFactoryTest : public ::testing::Test {
 protected:
  // The ASSERT inside the loop ends SetUp at the first thread that fails to start.
  void SetUp() override {
    for (auto* t : {&network_, &worker_, &signaling_}) {
      *t = rtc::Thread::Create();
      ASSERT_TRUE((*t)->Start());
    }
  }
  // Undoes the trial that CreatePeerConnectionPreparesWhatExists sets, so later tests see no
  // trials.
  void TearDown() override { ReplaceFieldTrials(""); }

  // Only the three threads are set; every other dependency keeps its default.
  PeerConnectionFactoryDependencies ThreeThreads() {
    PeerConnectionFactoryDependencies dependencies;
    dependencies.network_thread = network_.get();
    dependencies.worker_thread = worker_.get();
    dependencies.signaling_thread = signaling_.get();
    return dependencies;
  }

  std::unique_ptr<rtc::Thread> network_, worker_, signaling_;
};

TEST_F(PeerConnectionFactoryTest, WithoutThreadsMakesTwoAndAdoptsTheCallerAndUndoesItAll) {
  // A plain OS thread, so that the adoption is the factory's own.
  std::thread creator([] {
    // A bare std::thread has no rtc::Thread wrapping it, so any wrapper seen afterwards (308) must
    // come from the factory.
    ASSERT_EQ(rtc::Thread::Current(), nullptr);
    rtc::scoped_refptr<PeerConnectionFactoryInterface> factory =
        CreateModularPeerConnectionFactory(PeerConnectionFactoryDependencies());
    ASSERT_TRUE(factory);
    PeerConnectionFactory* impl = Unwrap(factory);
    EXPECT_EQ(impl->network_thread()->name(), "pc_network_thread");
    EXPECT_EQ(impl->worker_thread()->name(), "pc_worker_thread");
    EXPECT_EQ(impl->signaling_thread(), rtc::Thread::Current());
    ASSERT_NE(rtc::Thread::Current(), nullptr);
    EXPECT_NE(impl->default_network_manager(), nullptr);
    EXPECT_NE(impl->default_socket_factory(), nullptr);
    // On its own signaling thread the proxy runs calls inline.
    EXPECT_EQ(factory->GetWorkerThreadDispathcTime(), 0);
    EXPECT_EQ(factory->GetNetworkThreadDispathcTime(), 0);
    // The factory's last reference is dropped here, on the thread it adopted, so its teardown runs
    // before the check below.
    factory = nullptr;
    EXPECT_EQ(rtc::Thread::Current(), nullptr) << "the adoption of the creating thread is undone";
  });
  creator.join();
}

TEST_F(PeerConnectionFactoryTest, GivenThreadsAreUsedAndLeftRunning) {
  rtc::scoped_refptr<PeerConnectionFactoryInterface> factory = CreateModularPeerConnectionFactory(ThreeThreads());
  ASSERT_TRUE(factory);
  PeerConnectionFactory* impl = Unwrap(factory);
  EXPECT_EQ(impl->network_thread(), network_.get());
  EXPECT_EQ(impl->worker_thread(), worker_.get());
  EXPECT_EQ(impl->signaling_thread(), signaling_.get());
  // These are the default options of a factory made with no options set: ignore mask 16,
  // ssl_max_version 2, GCM suites off.
  EXPECT_EQ(impl->options().network_ignore_mask, 16);
  EXPECT_EQ(impl->options().ssl_max_version, 2);
  EXPECT_FALSE(impl->options().crypto_options.srtp.enable_gcm_crypto_suites);
  factory = nullptr;
  // Each given thread still answers a blocking call after the factory has gone, so the factory did
  // not stop threads it does not own.
  for (rtc::Thread* t : {network_.get(), worker_.get(), signaling_.get()}) {
    EXPECT_EQ(t->Invoke<int>(RTC_FROM_HERE, [] { return 7; }), 7) << "still running";
  }
}

TEST_F(PeerConnectionFactoryTest, CreatePeerConnectionPreparesWhatExistsAndDropsARefusedConnection) {
  PeerConnectionFactoryDependencies dependencies = ThreeThreads();
  auto event_logs = std::make_unique<RecordingEventLogFactory>();
  RecordingEventLogFactory* event_log_source = event_logs.get();
  dependencies.event_log_source = std::move(event_logs);
  rtc::scoped_refptr<PeerConnectionFactoryInterface> factory =
      CreateModularPeerConnectionFactory(std::move(dependencies));
  ASSERT_TRUE(factory);

  // Starting at -1, a value the factory never sets, shows whether the allocator was told anything
  // at all.
  std::atomic<int> mask{-1};
  std::atomic<rtc::Thread*> mask_thread{nullptr};
  test::ScopedLogCapture log(rtc::LS_ERROR);
  // The null observer makes the factory refuse the connection, but only after it has passed the
  // mask on (network thread) and asked for an event log (worker thread), as the checks below show.
  EXPECT_FALSE(factory->CreatePeerConnection(PeerConnectionInterface::RTCConfiguration(),
                                             std::make_unique<RecordingPortAllocator>(&mask, &mask_thread), nullptr,
                                             nullptr));
  EXPECT_EQ(mask.load(), 16) << "a caller's allocator gets the factory's ignore mask";
  EXPECT_EQ(mask_thread.load(), network_.get());
  EXPECT_EQ(event_log_source->thread.load(), worker_.get());
  EXPECT_NE(log.text().find("PeerConnection initialized without a PeerConnectionObserver"), std::string::npos)
      << log.text();

  // A new mask of 3 must reach the next connection's allocator, so options are read per connection
  // rather than fixed at creation.
  PeerConnectionFactoryInterface::Options options;
  options.network_ignore_mask = 3;
  factory->SetOptions(options);
  // With this trial on, the second connection asks for NewFormat, while the first asked for
  // Legacy; hence the two-entry list at 370.
  ReplaceFieldTrials("VRTC-RtcEventLogNewFormat/Enabled/");
  PeerConnectionFactory* impl = Unwrap(factory);
  // impl is the unproxied factory, so the call must be made on the signalling thread by hand.
  // MoveError takes the error out of the failed result.
  RTCError error = signaling_->Invoke<RTCError>(RTC_FROM_HERE, [&] {
    PeerConnectionDependencies with_allocator(nullptr);
    with_allocator.allocator = std::make_unique<RecordingPortAllocator>(&mask, &mask_thread);
    return impl->CreatePeerConnectionOrError(PeerConnectionInterface::RTCConfiguration(), std::move(with_allocator))
        .MoveError();
  });
  EXPECT_EQ(error.type(), RTCErrorType::INTERNAL_ERROR);
  EXPECT_EQ(mask.load(), 3);
  EXPECT_EQ(event_log_source->types,
            (std::vector<RtcEventLog::EncodingType>{RtcEventLog::EncodingType::Legacy,
                                                    RtcEventLog::EncodingType::NewFormat}));

  // Without an allocator the factory builds one over its default network
  // objects (and releases it on the network thread when the connection fails).
  error = signaling_->Invoke<RTCError>(RTC_FROM_HERE, [&] {
    return impl->CreatePeerConnectionOrError(PeerConnectionInterface::RTCConfiguration(),
                                             PeerConnectionDependencies(nullptr))
        .MoveError();
  });
  EXPECT_EQ(error.type(), RTCErrorType::INTERNAL_ERROR);
  // The third attempt also asks for an event log, making three requests in all.
  EXPECT_EQ(event_log_source->types.size(), 3u);
}

TEST_F(PeerConnectionFactoryTest, MakesTheAVSyncControllerAndTheAdaptiveManagerOnceEach) {
  rtc::scoped_refptr<PeerConnectionFactoryInterface> factory = CreateModularPeerConnectionFactory(ThreeThreads());
  // Asked on the signaling thread (through the proxy); the manager itself is
  // made on the worker thread, which it insists on.
  rtc::scoped_refptr<AVSyncControllerInterface> av_sync = factory->CreateAVSync();
  rtc::scoped_refptr<MultiStreamAdaptiveSubInterface> manager = factory->CreateMASManager();
  ASSERT_TRUE(av_sync);
  ASSERT_TRUE(manager);
  EXPECT_NE(av_sync->GetProcessThread(), nullptr);
  // A second request returns the same pointer, so each object is made once and then kept.
  EXPECT_EQ(factory->CreateAVSync(), av_sync);
  EXPECT_EQ(factory->CreateMASManager(), manager);
  // Without a media engine there is neither audio processing nor a device.
  EXPECT_EQ(factory->GetAudioProcessing(), nullptr);
  EXPECT_EQ(factory->GetAudioDeviceModule(), nullptr);
  // With no media engine there are no audio codecs to report.
  EXPECT_TRUE(factory->GetRtpSenderCapabilities(rtcmedia::MEDIA_TYPE_AUDIO).codecs.empty());
}

TEST_F(PeerConnectionFactoryTest, MediaObjectsComeBehindTheirProxies) {
  rtc::scoped_refptr<PeerConnectionFactoryInterface> factory = CreateModularPeerConnectionFactory(ThreeThreads());
  ASSERT_TRUE(factory);
  rtc::scoped_refptr<MediaStreamInterface> stream = factory->CreateLocalMediaStream("s1");
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->id(), "s1");
  rtcmedia::AudioOptions options;
  options.echo_cancellation = false;
  rtc::scoped_refptr<AudioSourceInterface> source = factory->CreateAudioSource(options);
  ASSERT_TRUE(source);
  // The option set to false comes back as an engaged optional holding false, not as an empty one.
  EXPECT_EQ(source->GetOptions().echo_cancellation, absl::optional<bool>(false));
  rtc::scoped_refptr<AudioTrackInterface> track = factory->CreateAudioTrack("mic", source.get());
  ASSERT_TRUE(track);
  EXPECT_EQ(track->id(), "mic");
  // The track hands back the very source it was created with.
  EXPECT_EQ(track->GetSource(), source.get());
  EXPECT_TRUE(stream->AddTrack(track.get()));
  EXPECT_EQ(stream->GetAudioTracks().size(), 1u);
  // A source made outside the factory, wrapped into a video track by it; the identity check at 423
  // shows the track keeps that source.
  rtc::scoped_refptr<VideoRtpTrackSource> camera(new rtc::RefCountedObject<VideoRtpTrackSource>(nullptr));
  rtc::scoped_refptr<VideoTrackInterface> video = factory->CreateVideoTrack("cam", camera.get());
  ASSERT_TRUE(video);
  EXPECT_EQ(video->kind(), "video");
  EXPECT_EQ(video->GetSource(), camera.get());
}

// The components the media engine was built from, as the maker saw them.
struct SeenComponents {
  // How many times the call factory maker ran.
  int call_factories = 0;
  // How many times the audio processing maker ran, which happens only when the caller gave none.
  int default_processing = 0;
  // A copy of the record the engine maker received; it shares the factory's components until it is
  // emptied.
  rtcmedia::MediaEngineDependencies media;
  // Set by TestEngine's destructor, so the test can tell when the factory released the engine.
  bool engine_destroyed = false;
  bool call_factory_destroyed = false;
};

class TestEngine : public rtcmedia::MediaEngineInterface {
 public:
  // `destroyed` must outlive the engine; the destructor writes through it.
  explicit TestEngine(bool* destroyed) : destroyed_(destroyed) {}
  ~TestEngine() override { *destroyed_ = true; }

 private:
  bool* const destroyed_;
};

class TestCallFactory : public CallFactoryInterface {
 public:
  // Same scheme as TestEngine, for the call factory's lifetime.
  explicit TestCallFactory(bool* destroyed) : destroyed_(destroyed) {}
  ~TestCallFactory() override { *destroyed_ = true; }

 private:
  bool* const destroyed_;
};

// Empty subclasses, used only as objects whose pointers can be compared.
class TestProcessing : public AudioProcessing {};
class TestDevice : public AudioDeviceModule {};

// `seen` must outlive the factory: the destroyed flags are written when the factory releases what
// these makers built.
PeerConnectionFactoryMakers MakersRecordingInto(SeenComponents* seen) {
  PeerConnectionFactoryMakers makers;
  makers.create_call_factory = [seen] {
    ++seen->call_factories;
    return std::make_unique<TestCallFactory>(&seen->call_factory_destroyed);
  };
  makers.create_audio_processing = [seen]() -> rtc::scoped_refptr<AudioProcessing> {
    ++seen->default_processing;
    return new rtc::RefCountedObject<TestProcessing>();
  };
  // Keeping the record in `seen` holds references to the factory's components until the test
  // empties it.
  makers.create_media_engine = [seen](rtcmedia::MediaEngineDependencies media) {
    seen->media = std::move(media);
    return std::make_unique<TestEngine>(&seen->engine_destroyed);
  };
  return makers;
}

TEST_F(PeerConnectionFactoryTest, CreatePeerConnectionFactoryWiresEveryComponentIn) {
  rtc::scoped_refptr<AudioDeviceModule> adm(new rtc::RefCountedObject<TestDevice>());
  rtc::scoped_refptr<AudioEncoderFactory> encoders = CreateBuiltinAudioEncoderFactory();
  rtc::scoped_refptr<AudioDecoderFactory> decoders = CreateBuiltinAudioDecoderFactory();
  struct Case {
    const char* name;
    bool give_processing;
  };
  // One run leaves processing to the maker, one hands it in, so the maker's count below must be 1
  // and then 0.
  for (const Case& c : {Case{"default processing", false}, Case{"given processing", true}}) {
    SCOPED_TRACE(c.name);
    SeenComponents seen;
    rtc::scoped_refptr<AudioProcessing> given(new rtc::RefCountedObject<TestProcessing>());
    rtc::scoped_refptr<PeerConnectionFactoryInterface> factory = CreatePeerConnectionFactory(
        network_.get(), worker_.get(), signaling_.get(), adm.get(), encoders.get(), decoders.get(), nullptr,
        nullptr, nullptr, c.give_processing ? given.get() : nullptr, MakersRecordingInto(&seen));
    ASSERT_TRUE(factory);
    PeerConnectionFactory* impl = Unwrap(factory);
    EXPECT_EQ(seen.call_factories, 1);
    EXPECT_EQ(seen.default_processing, c.give_processing ? 0 : 1);
    if (c.give_processing) {
      EXPECT_EQ(seen.media.audio_processing.get(), given.get());
    }
    // In both cases the engine ends up with a processing object.
    EXPECT_TRUE(seen.media.audio_processing);
    EXPECT_EQ(seen.media.adm.get(), adm.get());
    EXPECT_EQ(seen.media.audio_encoder_factory.get(), encoders.get());
    EXPECT_EQ(seen.media.audio_decoder_factory.get(), decoders.get());
    EXPECT_EQ(seen.media.audio_mixer.get(), nullptr);
    // The engine gets the factory's own task queue factory, not one of its own.
    EXPECT_EQ(seen.media.task_queue_factory, impl->task_queue_factory());
    EXPECT_NE(impl->task_queue_factory(), nullptr);
    EXPECT_NE(impl->media_engine(), nullptr);
    EXPECT_NE(impl->call_factory(), nullptr);
    EXPECT_EQ(impl->signaling_thread(), signaling_.get());
    // Empties the record so nothing in it outlives the factory that supplied it.
    seen.media = rtcmedia::MediaEngineDependencies();
    EXPECT_FALSE(seen.engine_destroyed);
    factory = nullptr;
    // Releasing the only reference destroys the factory, which takes the engine and the call
    // factory with it.
    EXPECT_TRUE(seen.engine_destroyed) << "the factory owns the engine";
    EXPECT_TRUE(seen.call_factory_destroyed) << "the factory owns the call factory";
  }
}

// The process-wide makers nobody replaced are the real call factory and the
// real media engine, so an application's factory has audio.
TEST_F(PeerConnectionFactoryTest, DefaultMakersGiveTheRealCallFactoryAndMediaEngine) {
  rtc::scoped_refptr<::test::TestAudioDeviceModule> adm = ::test::TestAudioDeviceModule::Create(nullptr, nullptr);
  rtc::scoped_refptr<AudioEncoderFactory> encoders = CreateBuiltinAudioEncoderFactory();
  rtc::scoped_refptr<AudioDecoderFactory> decoders = CreateBuiltinAudioDecoderFactory();
  // This overload takes no makers, so the process-wide defaults are used.
  rtc::scoped_refptr<PeerConnectionFactoryInterface> factory =
      CreatePeerConnectionFactory(network_.get(), worker_.get(), signaling_.get(), adm.get(), encoders.get(),
                                  decoders.get(), nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(factory);
  PeerConnectionFactory* impl = Unwrap(factory);
  // dynamic_cast tells the real CallFactory apart from any other CallFactoryInterface.
  EXPECT_NE(dynamic_cast<CallFactory*>(impl->call_factory()), nullptr);
  EXPECT_NE(impl->media_engine(), nullptr);
}

TEST_F(PeerConnectionFactoryTest, CreatePeerConnectionFactoryWithoutMakersStillMakesAFactory) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  // All makers are empty here, so no engine can be built; creation still succeeds and logs a
  // warning instead.
  rtc::scoped_refptr<PeerConnectionFactoryInterface> factory =
      CreatePeerConnectionFactory(network_.get(), worker_.get(), signaling_.get(), nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, PeerConnectionFactoryMakers());
  ASSERT_TRUE(factory);
  EXPECT_EQ(Unwrap(factory)->media_engine(), nullptr);
  EXPECT_NE(log.text().find("no media engine in this build"), std::string::npos) << log.text();
}

// A video encoder factory of the application's own, to be kept as given.
class OwnVideoEncoders : public VideoEncoderFactory {
 public:
  // A single, distinct format, so the check at 553 can tell these encoders from the built-in ones,
  // which list VP8 first.
  std::vector<SdpVideoFormat> GetSupportedFormats() const override { return {SdpVideoFormat("OwnCodec")}; }
  CodecInfo QueryVideoEncoder(const SdpVideoFormat&) const override { return CodecInfo(); }
  // Never makes an encoder, which is why 560 asks only the built-in encoders to make one.
  std::unique_ptr<VideoEncoder> CreateVideoEncoder(const SdpVideoFormat&) override { return nullptr; }
};

// What a record filled with the built-in components must be able to do: the
// video decoders decode what the video encoders offer (VP8 first).
void ExpectBuiltinVideoCodecs(const rtcmedia::MediaEngineDependencies& media, bool own_encoders) {
  ASSERT_TRUE(media.video_encoder_factory);
  ASSERT_TRUE(media.video_decoder_factory);
  const std::vector<SdpVideoFormat> offered = media.video_encoder_factory->GetSupportedFormats();
  ASSERT_FALSE(offered.empty());
  EXPECT_EQ(offered[0].name, own_encoders ? "OwnCodec" : "VP8");
  // The decoders are always the built-in ones, so VP8 and H264 decoding are checked whatever
  // encoders the record holds.
  std::unique_ptr<VideoDecoder> vp8 = media.video_decoder_factory->CreateVideoDecoder(SdpVideoFormat("VP8"));
  ASSERT_TRUE(vp8);
  EXPECT_STREQ(vp8->ImplementationName(), "libvpx");
  std::unique_ptr<VideoDecoder> h264 = media.video_decoder_factory->CreateVideoDecoder(
      SdpVideoFormat("H264", {{"profile-level-id", "42e01f"}, {"packetization-mode", "1"}}));
  ASSERT_TRUE(h264);
  if (!own_encoders) {
    std::unique_ptr<VideoEncoder> encoder = media.video_encoder_factory->CreateVideoEncoder(SdpVideoFormat("VP8"));
    EXPECT_TRUE(encoder);
  }
}

// Three records: one empty, one with its own audio encoders, one with its own video encoders. Each
// entry is filled only when empty.
TEST(FillMediaDependencyDefaultsTest, FillsOnlyTheEmptyEntries) {
  struct Case {
    const char* name;
    bool give_audio_encoders;
    bool give_video_encoders;
  };
  for (const Case& c : {Case{"empty record", false, false}, Case{"own audio encoders", true, false},
                        Case{"own video encoders", false, true}}) {
    SCOPED_TRACE(c.name);
    rtcmedia::MediaEngineDependencies media;
    rtc::scoped_refptr<AudioEncoderFactory> own_audio = CreateBuiltinAudioEncoderFactory();
    if (c.give_audio_encoders) media.audio_encoder_factory = own_audio;
    // The raw pointer is kept for the identity check; the record owns the object after reset. In
    // the other cases reset(nullptr) leaves the entry empty.
    OwnVideoEncoders* own_video = c.give_video_encoders ? new OwnVideoEncoders() : nullptr;
    media.video_encoder_factory.reset(own_video);

    FillMediaDependencyDefaults(&media);

    EXPECT_NE(media.task_queue_factory, nullptr);
    ASSERT_TRUE(media.audio_encoder_factory);
    ASSERT_TRUE(media.audio_decoder_factory);
    EXPECT_TRUE(media.audio_processing);
    // The audio encoder factory is the caller's exactly when one was given, and a filled one
    // otherwise.
    EXPECT_EQ(media.audio_encoder_factory.get() == own_audio.get(), c.give_audio_encoders);
    EXPECT_EQ(media.video_encoder_factory.get() == own_video, c.give_video_encoders);
    EXPECT_TRUE(media.audio_decoder_factory->IsSupportedDecoder(SdpAudioFormat("opus", 48000, 2)));
    ExpectBuiltinVideoCodecs(media, c.give_video_encoders);
    // Left to the platform: its default device, the engine's own mixer.
    EXPECT_FALSE(media.adm);
    EXPECT_FALSE(media.audio_mixer);

    // Filling again keeps everything, the one process-wide task-queue
    // factory included.
    TaskQueueFactory* const task_queues = media.task_queue_factory;
    VideoDecoderFactory* const decoders = media.video_decoder_factory.get();
    // A second fill changes nothing that is already set.
    FillMediaDependencyDefaults(&media);
    EXPECT_EQ(media.task_queue_factory, task_queues);
    EXPECT_EQ(media.video_decoder_factory.get(), decoders);
  }
}

// The factory made with every codec factory left null (as the header allows)
// hands the media engine the built-in ones, decoders included.
TEST_F(PeerConnectionFactoryTest, NullCodecFactoriesBecomeTheBuiltinOnes) {
  // Errors are captured from creation through destruction, and 621 expects none.
  test::ScopedLogCapture log(rtc::LS_ERROR);
  SeenComponents seen;
  rtc::scoped_refptr<PeerConnectionFactoryInterface> factory =
      CreatePeerConnectionFactory(network_.get(), worker_.get(), signaling_.get(), nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, MakersRecordingInto(&seen));
  ASSERT_TRUE(factory);
  EXPECT_TRUE(seen.media.audio_encoder_factory);
  EXPECT_TRUE(seen.media.audio_decoder_factory);
  // The processing maker is called even when every codec factory is null.
  EXPECT_EQ(seen.default_processing, 1) << "the processing maker still comes first";
  EXPECT_EQ(seen.media.task_queue_factory, Unwrap(factory)->task_queue_factory());
  ExpectBuiltinVideoCodecs(seen.media, /*own_encoders=*/false);
  seen.media = rtcmedia::MediaEngineDependencies();
  factory = nullptr;
  EXPECT_TRUE(log.text().empty()) << log.text();
}

}  // namespace
}  // namespace vrtc
