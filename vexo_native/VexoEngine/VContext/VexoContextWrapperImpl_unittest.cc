/*
 * Checks the context wrapper against factory and media-platform doubles that record what they were
 * asked to make and which view ids were deleted. The factory is made once on first use with three
 * named threads and made again, with new threads, after release. Its audio module and encoder
 * factory follow the two flags set before it exists. Render tests move one view between tracks and
 * unbind on a non-video track, a null track, a failed sink or destruction. Later tests cover the
 * playout observer's PCM forwarding, the context's audio engine refusing bad frames, and route and
 * device names in logs.
 */
#include "vexo_native/VexoEngine/VContext/VexoContextWrapperImpl.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/audio_device/custom/custom_audio_device_module.h"
#include "test/scoped_log_capture.h"
#include "vexo_native/VexoEngine/VContext/VexoAudioEngineImp.h"
#include "vexo_native/VexoEngine/VContext/VexoContextImp.h"
#include "vexo_native/VexoEngine/test/engine_factory_double.h"
#include "vexo_native/VexoEngine/test/engine_test_support.h"

namespace VexoEngine {
namespace {

using engine_test::FakeView;
using engine_test::FakeViewRef;
using ::testing::ElementsAre;

class WrapperTest : public ::testing::Test {
 protected:
  // Each FakeView gets its index as its id, which is what deleted_view_ids reports later
  // (views_[7] shows up as 7). Members are built in declaration order, so media_ exists before
  // wrapper_ borrows its address, and wrapper_ is destroyed first.
  WrapperTest()
      : views_{{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}},
        media_record_(std::make_shared<engine_test::MediaRecord>()),
        factory_record_(std::make_shared<engine_test::FactoryRecord>()),
        media_(media_record_),
        wrapper_(&media_, engine_test::FactoryDoubleMaker(factory_record_)) {}

  // Outlive the wrapper, which releases the references still bound.
  FakeView views_[10];
  std::shared_ptr<engine_test::MediaRecord> media_record_;
  std::shared_ptr<engine_test::FactoryRecord> factory_record_;
  engine_test::FakeMediaPlatform media_;
  VexoContextWrapperImpl wrapper_;
};

TEST_F(WrapperTest, FactoryIsMadeOnceWithNamedThreads) {
  auto first = wrapper_.getPeerConnectionFactory();
  auto second = wrapper_.getPeerConnectionFactory();
  ASSERT_NE(first, nullptr);
  // The same pointer from both calls, with made still 1, shows the second call returns the held
  // factory instead of asking the maker again.
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(factory_record_->made, 1);
  EXPECT_THAT(factory_record_->thread_names,
              ElementsAre("network_thread", "worker_thread", "signaling_thread"));
  rtc::Thread* network = wrapper_.networkThreadForTesting();
  ASSERT_NE(network, nullptr);
  // Invoke returns only after the lambda has run on the network thread, so a true result shows the
  // thread was started and is processing work.
  EXPECT_TRUE(network->Invoke<bool>(RTC_FROM_HERE, [] { return true; })) << "running";
  // Without the custom flag or encoded publishing, the platform's audio module and its encoder and
  // decoder factories are each made exactly once.
  EXPECT_EQ(media_record_->platform_adms_made, 1);
  EXPECT_EQ(media_record_->encoder_factories_made, 1);
  EXPECT_EQ(media_record_->decoder_factories_made, 1);
}

TEST_F(WrapperTest, ReleaseLogsAndTheNextFactoryGetsNewThreads) {
  wrapper_.getPeerConnectionFactory();
  rtc::Thread* old_worker = wrapper_.workerThreadForTesting();
  {
    test::ScopedLogCapture log(rtc::LS_INFO);
    wrapper_.releasePeerConnectionFactory();
    const std::vector<std::string> texts = log.texts();
    // At least the two release lines are expected: one naming the factory pointer and one for
    // completion.
    ASSERT_GE(texts.size(), 2u);
    EXPECT_TRUE(log.Contains("releasePeerConnectionFactory: pcf="));
    EXPECT_TRUE(log.Contains("releasePeerConnectionFactory: done"));
  }
  // After release the thread accessors return null until a factory exists again.
  EXPECT_EQ(wrapper_.workerThreadForTesting(), nullptr);
  wrapper_.getPeerConnectionFactory();
  // The maker runs a second time because release dropped the first factory; the new worker thread
  // carries the same name.
  EXPECT_EQ(factory_record_->made, 2);
  ASSERT_NE(wrapper_.workerThreadForTesting(), nullptr);
  EXPECT_EQ(wrapper_.workerThreadForTesting()->name(), "worker_thread");
  (void)old_worker;
}

TEST_F(WrapperTest, ReleaseWithoutFactoryStillLogsBothLines) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  wrapper_.releasePeerConnectionFactory();
  // Both lines are logged even though there was no factory to release.
  EXPECT_TRUE(log.Contains("releasePeerConnectionFactory: pcf="));
  EXPECT_TRUE(log.Contains("releasePeerConnectionFactory: done"));
}

TEST_F(WrapperTest, CustomAudioDeviceIsSixteenKilohertzMono) {
  wrapper_.setEnableCustomAudioCapture(true);
  rtc::scoped_refptr<vrtc::AudioDeviceModule> adm = wrapper_.getAudioDeviceModule();
  auto* custom = dynamic_cast<vrtc::ios_adm::CustomAudioDeviceModule*>(adm.get());
  // With the custom flag the wrapper hands back a CustomAudioDeviceModule, and the platform's
  // module is never made.
  ASSERT_NE(custom, nullptr);
  EXPECT_EQ(media_record_->platform_adms_made, 0);
  // Init must succeed before the buffer's rates can be read; Terminate at the end stops the module
  // again.
  ASSERT_EQ(custom->Init(), 0);
  EXPECT_EQ(custom->buffer()->RecordingSampleRate(), 16000u);
  EXPECT_EQ(custom->buffer()->RecordingChannels(), 1u);
  EXPECT_EQ(custom->buffer()->PlayoutSampleRate(), 16000u);
  EXPECT_EQ(custom->buffer()->PlayoutChannels(), 1u);
  // The frame forwarder exists with the custom device; the clean-buffer test shows it is null
  // without one.
  EXPECT_NE(wrapper_.getAudioFrameObserver(), nullptr);
  custom->Terminate();
}

TEST_F(WrapperTest, CleanSendBufferOnlyWithTheCustomDevice) {
  {
    test::ScopedLogCapture log(rtc::LS_INFO);
    wrapper_.setEnableCustomAudioCapture(true);
    // The call is ignored while no factory exists, even with the custom flag on.
    wrapper_.cleanSendBuffer(0.5f);  // before any factory: nothing
    EXPECT_FALSE(log.Contains("Need to Clean Buffer"));
    wrapper_.getPeerConnectionFactory();
    wrapper_.cleanSendBuffer(0.0f);
    // A request for 0 seconds is logged as a fade-out of 1 second.
    EXPECT_TRUE(log.Contains("Need to Clean Buffer. Set fade out seconds to: 1"));
  }
  wrapper_.releasePeerConnectionFactory();
  // The flag is switched off only after release, so the next factory is made without the custom
  // device; cleanSendBuffer then logs nothing and no forwarder is returned.
  wrapper_.setEnableCustomAudioCapture(false);
  test::ScopedLogCapture log(rtc::LS_INFO);
  wrapper_.getPeerConnectionFactory();
  wrapper_.cleanSendBuffer(0.5f);
  EXPECT_FALSE(log.Contains("Need to Clean Buffer"));
  EXPECT_EQ(wrapper_.getAudioFrameObserver(), nullptr);
}

TEST_F(WrapperTest, ExternalEncoderFactoryWhenPublishingEncodedVideo) {
  wrapper_.setPublishEncodedVideo(true);
  wrapper_.getPeerConnectionFactory();
  EXPECT_TRUE(factory_record_->had_encoder_factory);
  // When encoded video is published, the maker receives an encoder factory, but none is made from
  // the media platform.
  EXPECT_EQ(media_record_->encoder_factories_made, 0);
}

class RoomAudioRecorder : public IRtcRoomAudioFrameObserver {
 public:
  void onRoomAudioFrame(const AudioFrame& frame) override {
    // Frames are stored by value, so data still points into the caller's buffer.
    frames.push_back(frame);
  }
  std::vector<AudioFrame> frames;
};

TEST(AudioFrameObserverTest, ForwardsPcmWithItsByteLength) {
  AudioFrameObserver observer;
  RoomAudioRecorder recorder;
  std::vector<int16_t> pcm(960);
  // Before an observer is set, the frame goes nowhere; only one of the three calls is recorded.
  observer.OnRemoteAudioData(pcm.data(), 480, 2, 2, 48000);  // no observer yet
  observer.setRoomAudioFrameObserver(&recorder);
  observer.OnRemoteAudioData(nullptr, 480, 2, 2, 48000);
  // This is the frame that is recorded. bytes_per_sample is 4, yet dataSize is 480 × 2 channels ×
  // 2 bytes = 1920 rather than 3840, because the size is worked out for 16-bit samples.
  observer.OnRemoteAudioData(pcm.data(), 480, 4, 2, 48000);
  ASSERT_EQ(recorder.frames.size(), 1u);
  EXPECT_EQ(recorder.frames[0].type, 0);
  // The forwarded pointer is the caller's own buffer, not a copy.
  EXPECT_EQ(recorder.frames[0].data, pcm.data());
  EXPECT_EQ(recorder.frames[0].samples, 480);
  EXPECT_EQ(recorder.frames[0].channels, 2);
  EXPECT_EQ(recorder.frames[0].sampleRate, 48000);
  EXPECT_EQ(recorder.frames[0].dataSize, 1920);
}

// Each render call brings a new reference to the view, as the Java bridge
// does for every call.
FakeViewRef* NewRef(FakeView* view) { return new FakeViewRef{view}; }

TEST_F(WrapperTest, ViewMovesBetweenTracks) {
  FakeView& view = views_[7];
  rtc::scoped_refptr<engine_test::RecordingVideoTrack> first(
      new rtc::RefCountedObject<engine_test::RecordingVideoTrack>("video", "a"));
  rtc::scoped_refptr<engine_test::RecordingVideoTrack> second(
      new rtc::RefCountedObject<engine_test::RecordingVideoTrack>("video", "b"));
  wrapper_.renderVideoStream(first, NewRef(&view), "{}");
  EXPECT_EQ(first->sink_count(), 1u);
  // A different reference to the same view still finds the binding made by the first call. The
  // sink moves to the second track, and only the first reference is deleted; the second one stays
  // bound.
  wrapper_.renderVideoStream(second, NewRef(&view), "{}");
  EXPECT_EQ(first->sink_count(), 0u);
  EXPECT_EQ(second->sink_count(), 1u);
  EXPECT_EQ(wrapper_.boundViewCountForTesting(), 1u);
  EXPECT_THAT(media_record_->deleted_view_ids, ElementsAre(7)) << "the old reference is released";
}

TEST_F(WrapperTest, NonVideoTrackOrNoTrackUnbindsAndReleasesTheView) {
  FakeView& view = views_[3];
  rtc::scoped_refptr<engine_test::RecordingVideoTrack> video(
      new rtc::RefCountedObject<engine_test::RecordingVideoTrack>("video", "v"));
  rtc::scoped_refptr<engine_test::RecordingVideoTrack> audio(
      new rtc::RefCountedObject<engine_test::RecordingVideoTrack>("audio", "a"));
  wrapper_.renderVideoStream(video, NewRef(&view), "{}");
  // A track of kind "audio" removes the existing binding and adds no sink. Both the bound
  // reference and the one just passed are deleted, which gives 3 twice.
  wrapper_.renderVideoStream(audio, NewRef(&view), "{}");
  EXPECT_EQ(video->sink_count(), 0u);
  EXPECT_EQ(audio->sink_count(), 0u);
  EXPECT_EQ(wrapper_.boundViewCountForTesting(), 0u);
  EXPECT_THAT(media_record_->deleted_view_ids, ElementsAre(3, 3));
  // A null track deletes the reference it was given, so a third 3 appears.
  wrapper_.renderVideoStream(nullptr, NewRef(&view), "{}");
  EXPECT_THAT(media_record_->deleted_view_ids, ElementsAre(3, 3, 3));
  wrapper_.renderVideoStream(video, nullptr, "{}");  // no view: nothing
  EXPECT_EQ(video->sink_count(), 0u);
}

TEST_F(WrapperTest, FailedSinkReleasesTheView) {
  FakeView& view = views_[4];
  // The media platform now fails to make a sink, so the wrapper keeps no binding and deletes the
  // reference it was passed.
  media_record_->fail_sinks = true;
  rtc::scoped_refptr<engine_test::RecordingVideoTrack> video(
      new rtc::RefCountedObject<engine_test::RecordingVideoTrack>("video", "v"));
  wrapper_.renderVideoStream(video, NewRef(&view), "{}");
  EXPECT_EQ(wrapper_.boundViewCountForTesting(), 0u);
  EXPECT_THAT(media_record_->deleted_view_ids, ElementsAre(4));
}

TEST_F(WrapperTest, DestructionReleasesBoundViews) {
  FakeView& view = views_[9];
  rtc::scoped_refptr<engine_test::RecordingVideoTrack> video(
      new rtc::RefCountedObject<engine_test::RecordingVideoTrack>("video", "v"));
  {
    // This local wrapper shares the fixture's doubles. Its destructor at the end of the scope
    // removes the sink from the track and deletes the bound reference.
    VexoContextWrapperImpl wrapper(&media_, engine_test::FactoryDoubleMaker(factory_record_));
    wrapper.renderVideoStream(video, NewRef(&view), "{}");
    EXPECT_EQ(video->sink_count(), 1u);
  }
  EXPECT_EQ(video->sink_count(), 0u);
  EXPECT_THAT(media_record_->deleted_view_ids, ElementsAre(9));
}

// The factory is asked for from "sdk_thread" and from the application's
// thread (external audio) at once: one factory, one set of threads.
TEST_F(WrapperTest, FactoryFromTwoThreads) {
  // The custom flag makes cleanSendBuffer act once a factory exists, so both threads also reach
  // the custom module concurrently.
  wrapper_.setEnableCustomAudioCapture(true);
  std::vector<std::thread> threads;
  std::atomic<int> null_results{0};
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        // Any null result from either getter is counted. The test needs zero of them and exactly
        // one factory made across all 100 rounds.
        if (!wrapper_.getAudioDeviceModule()) ++null_results;
        if (!wrapper_.getPeerConnectionFactory()) ++null_results;
        wrapper_.cleanSendBuffer(0.1f);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(null_results.load(), 0);
  EXPECT_EQ(factory_record_->made, 1);
}

class AudioEngineTest : public ::testing::Test {
 protected:
  AudioEngineTest() : context_(doubles_.Dependencies()) {}
  engine_test::ContextDoubles doubles_;
  VexoContextImp context_;
};

TEST_F(AudioEngineTest, PushedPcmReachesTheModuleAsBytes) {
  std::vector<int16_t> pcm(960);
  // 480 samples × 2 channels × 2 bytes = 1920 bytes reach the platform module as a single push.
  context_.getAudioEngine()->pushExternalAudioFrame(pcm.data(), 480, 2, 48000);
  // The platform module exists only after the pushed frame led the context to make a factory; for
  // the refused frames below it stays null.
  ASSERT_NE(doubles_.media->platform_adm, nullptr);
  EXPECT_THAT(doubles_.media->platform_adm->pushes(), ElementsAre(1920u));
}

TEST_F(AudioEngineTest, InvalidFramesAreRefused) {
  std::vector<int16_t> pcm(960);
  struct Case {
    const void* data;
    int64_t samples;
    int64_t channels;
    int32_t rate;
  };
  // The cases are, in order: zero rate, null data, zero samples, zero channels and negative
  // samples. Each one must log the warning.
  for (const Case& c : {Case{pcm.data(), 480, 2, 0}, Case{nullptr, 480, 2, 48000},
                        Case{pcm.data(), 0, 2, 48000}, Case{pcm.data(), 480, 0, 48000},
                        Case{pcm.data(), -480, 2, 48000}}) {
    // A fresh capture for each case means every case must produce its own warning.
    test::ScopedLogCapture log(rtc::LS_INFO);
    context_.getAudioEngine()->pushExternalAudioFrame(c.data, c.samples, c.channels, c.rate);
    EXPECT_TRUE(log.Contains("Invalid audio frame parameters", rtc::LS_WARNING));
  }
  EXPECT_EQ(doubles_.media->platform_adm, nullptr) << "no factory was made for them";
}

TEST(AudioEngineNamesTest, RoutesAndDeviceTypes) {
  // Codes -1 to 5 have names, and 7, which has no mapping, falls back to "Unknown"; device type 3
  // does the same below.
  const std::pair<int32_t, const char*> routes[] = {{-1, "Default"}, {0, "Unknown"},     {1, "Headset"},
                                                    {2, "Earpiece"}, {3, "Speakerphone"}, {4, "Bluetooth"},
                                                    {5, "USB"},      {7, "Unknown"}};
  for (const auto& r : routes) EXPECT_STREQ(AudioRouteName(r.first), r.second) << r.first;
  EXPECT_STREQ(AudioDeviceTypeName(0), "Microphone");
  EXPECT_STREQ(AudioDeviceTypeName(1), "Speaker");
  EXPECT_STREQ(AudioDeviceTypeName(2), "ShareAudio");
  EXPECT_STREQ(AudioDeviceTypeName(3), "Unknown");

  // The audio engine is built with a null argument here; its change callbacks are only checked for
  // what they log.
  VexoAudioEngineImp audio(nullptr);
  test::ScopedLogCapture log(rtc::LS_INFO);
  audio.OnAudioRouteChanged(7, 2);
  // A null device name is logged as "null".
  audio.OnDeviceChanged(1, nullptr, "g", true);
  audio.OnMuteStateChanged(0, false);
  EXPECT_TRUE(log.Contains("VexoAudioEngineImp::OnAudioRouteChanged: route=Unknown, reason=2"));
  EXPECT_TRUE(log.Contains(
      "VexoAudioEngineImp::OnDeviceChanged: device_type=Speaker, name=null, guid=g, is_added=true"));
  EXPECT_TRUE(
      log.Contains("VexoAudioEngineImp::OnMuteStateChanged: device_type=Microphone, is_muted=false"));
}

}  // namespace
}  // namespace VexoEngine
