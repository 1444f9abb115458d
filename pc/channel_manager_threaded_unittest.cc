/*
 * Exercises ChannelManager on three live threads against fake voice, video and data engines. The
 * fixture hands each manager a fresh FakeMediaEngine and FakeDataEngine. It keeps a raw pointer to
 * the media engine so a test can script or inspect it after ownership has moved. Its helpers build
 * every channel over one shared FakeRtpTransport and the threads' SSRC generator. Destruction
 * order and counts are read back from captured verbose log lines, since the channels are gone by
 * then.
 */
#include "pc/channel_manager.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "media/base/media_channel.h"
#include "media/base/video_options.h"
#include "pc/channel_fakes_for_testing.h"
#include "pc/channel_test_support.h"
#include "test/scoped_log_capture.h"
#include "test/temp_dir.h"

namespace rtcmedia {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

std::vector<std::string> Names(const std::vector<VideoCodec>& codecs) {
  std::vector<std::string> names;
  for (const VideoCodec& codec : codecs) names.push_back(codec.name);
  return names;
}

class ChannelManagerTest : public ::testing::Test {
 protected:
  ChannelManagerTest() : transport_("transport") {}

  // engine_ is taken before the move and stays valid only while the returned manager holds the
  // engine. Each call overwrites it, so after a second MakeManager it names the newest engine,
  // which the failing case in InitOnceAndRtxOnlyBefore relies on.
  std::unique_ptr<ChannelManager> MakeManager(
      std::unique_ptr<FakeMediaEngine> engine = std::make_unique<FakeMediaEngine>()) {
    engine_ = engine.get();
    return std::make_unique<ChannelManager>(std::move(engine), std::make_unique<FakeDataEngine>(),
                                            threads_.worker(), threads_.network());
  }

  // Passes a null Call, no SRTP requirement and default options. Only the name differs between
  // channels, and the destruction-order test reads that name back.
  VoiceChannel* CreateVoice(ChannelManager* manager, const std::string& name) {
    return manager->CreateVoiceChannel(nullptr, MediaConfig(), &transport_,
                                       vrtc::MediaTransportConfig(), threads_.signaling(), name,
                                       false, vrtc::CryptoOptions(), threads_.ssrc_generator(),
                                       AudioOptions());
  }
  VideoChannel* CreateVideo(ChannelManager* manager, const std::string& name) {
    return manager->CreateVideoChannel(nullptr, MediaConfig(), &transport_,
                                       vrtc::MediaTransportConfig(), threads_.signaling(), name,
                                       false, vrtc::CryptoOptions(), threads_.ssrc_generator(),
                                       VideoOptions(), nullptr);
  }
  RtpDataChannel* CreateData(ChannelManager* manager, const std::string& name) {
    return manager->CreateRtpDataChannel(MediaConfig(), &transport_, threads_.signaling(), name,
                                         false, vrtc::CryptoOptions(), threads_.ssrc_generator());
  }

  test::ChannelThreads threads_;
  FakeRtpTransport transport_;
  FakeMediaEngine* engine_ = nullptr;
};

// A fresh manager per pass, since RTX can only be set before Init. The stale entry vanishes in
// both passes, so the call replaces the list rather than appending. With RTX off, both "rtx" and
// "RTX" are dropped, so the filter ignores case, and the other codecs keep their order.
TEST_F(ChannelManagerTest, RtxIsFilteredOnlyWhileDisabled) {
  for (bool rtx : {false, true}) {
    SCOPED_TRACE(rtx);
    auto manager = MakeManager(std::make_unique<FakeMediaEngine>(FakeVideoCodecs(true)));
    EXPECT_TRUE(manager->EnableVideoRtx(rtx));
    std::vector<VideoCodec> codecs = {VideoCodec(1, "stale")};
    manager->GetSupportedVideoCodecList(&codecs);
    if (rtx) {
      EXPECT_THAT(Names(codecs), ElementsAre("VP8", "rtx", "H264", "red", "ulpfec", "flexfec-03",
                                             "rs-fec", "rq-fec", "RTX"));
    } else {
      EXPECT_THAT(Names(codecs),
                  ElementsAre("VP8", "H264", "red", "ulpfec", "flexfec-03", "rs-fec", "rq-fec"));
    }
  }
}

// The manager passes the fake engines' lists through unchanged: two send codecs, identical receive
// codecs, one extension per media kind and one data codec.
TEST_F(ChannelManagerTest, CapabilitiesComeFromTheEngines) {
  auto manager = MakeManager();
  std::vector<AudioCodec> send;
  std::vector<AudioCodec> recv;
  manager->GetSupportedAudioSendCodecList(&send);
  manager->GetSupportedAudioRecvCodecList(&recv);
  ASSERT_THAT(send, SizeIs(2));
  EXPECT_EQ(send[0].name, "opus");
  EXPECT_EQ(send[1].name, "PCMU");
  EXPECT_EQ(recv, send);
  std::vector<vrtc::RtpHeaderExtensionCapability> audio_ext;
  std::vector<vrtc::RtpHeaderExtensionCapability> video_ext;
  manager->GetSupportedAudioHeaderExtensions(&audio_ext);
  manager->GetSupportedVideoHeaderExtensions(&video_ext);
  ASSERT_THAT(audio_ext, SizeIs(1));
  EXPECT_EQ(audio_ext[0].uri, vrtc::RtpExtension::kAudioLevelUri);
  ASSERT_THAT(video_ext, SizeIs(1));
  std::vector<RtpDataCodec> data;
  manager->GetSupportedDataCodecList(&data);
  ASSERT_THAT(data, SizeIs(1));
  EXPECT_EQ(data[0].name, "vrtc-data");

  // Without a media engine nothing is touched.
  ChannelManager bare(nullptr, std::make_unique<FakeDataEngine>(), threads_.worker(),
                      threads_.network());
  // Without a media engine the query leaves the caller's list with its old contents, unlike the
  // replacing behaviour above. Init still succeeds, and every engine-backed call yields null or
  // false.
  std::vector<VideoCodec> untouched = {VideoCodec(1, "kept")};
  bare.GetSupportedVideoCodecList(&untouched);
  EXPECT_THAT(Names(untouched), ElementsAre("kept"));
  EXPECT_TRUE(bare.Init());
  EXPECT_EQ(CreateVoice(&bare, "audio"), nullptr);
  EXPECT_EQ(CreateVideo(&bare, "video"), nullptr);
  EXPECT_FALSE(bare.StartAecDump(nullptr, 100));
}

// Init runs the engine once. A repeat returns false without a second engine call, and the late RTX
// request is refused with a warning and leaves the codec list filtered.
TEST_F(ChannelManagerTest, InitOnceAndRtxOnlyBefore) {
  auto manager = MakeManager();
  ::test::ScopedLogCapture log(rtc::LS_INFO);
  EXPECT_TRUE(manager->Init());
  EXPECT_EQ(engine_->fake_voice()->init_calls(), 1);
  EXPECT_FALSE(manager->Init());
  EXPECT_FALSE(manager->EnableVideoRtx(true));
  EXPECT_TRUE(log.Contains("Cannot toggle rtx after initialization!", rtc::LS_WARNING));
  std::vector<VideoCodec> codecs;
  manager->GetSupportedVideoCodecList(&codecs);
  EXPECT_THAT(Names(codecs), ::testing::Not(::testing::Contains("rtx")));
  // Terminate clears the initialised state, so Init succeeds again.
  manager->Terminate();
  EXPECT_TRUE(manager->Init());

  // engine_ now points at this second manager's engine. A failed engine Init leaves the manager
  // uninitialised, so RTX can still be toggled.
  auto failing = MakeManager();
  engine_->set_init_result(false);
  EXPECT_FALSE(failing->Init());
  EXPECT_TRUE(failing->EnableVideoRtx(true));
}

TEST_F(ChannelManagerTest, ChannelsAreCreatedOnTheWorkerAndDestroyedInOrder) {
  auto manager = MakeManager();
  ASSERT_TRUE(manager->Init());
  VoiceChannel* voice1 = CreateVoice(manager.get(), "voice1");
  VoiceChannel* voice2 = CreateVoice(manager.get(), "voice2");
  VideoChannel* video1 = CreateVideo(manager.get(), "video1");
  VideoChannel* video2 = CreateVideo(manager.get(), "video2");
  RtpDataChannel* data = CreateData(manager.get(), "data");
  ASSERT_TRUE(voice1 && voice2 && video1 && video2 && data);
  EXPECT_EQ(voice1->rtp_transport(), &transport_);
  EXPECT_EQ(voice1->GetMediaType(), MEDIA_TYPE_AUDIO);
  EXPECT_EQ(data->GetMediaType(), MEDIA_TYPE_DATA);
  // The media channel sends through its channel.
  EXPECT_EQ(video1->media_channel()->GetBaseChannel(), video1);

  // Null and unknown pointers are ignored.
  manager->DestroyVideoChannel(nullptr);
  // video1 is not in the voice list, so this call must leave it alone; the expected order below
  // shows it still alive for Terminate.
  manager->DestroyVoiceChannel(reinterpret_cast<VoiceChannel*>(video1));

  ::test::ScopedLogCapture log(rtc::LS_VERBOSE);
  manager->Terminate();
  std::vector<std::string> order;
  for (const std::string& line : log.texts()) {
    const size_t at = line.find("Destroyed channel: ");
    // 19 is the length of "Destroyed channel: ". The name runs to the newline; when there is none,
    // npos minus the offset wraps to a huge count and substr takes the rest of the line. For
    // example, "...Destroyed channel: video2\n" yields "video2".
    if (at != std::string::npos) order.push_back(line.substr(at + 19, line.find('\n') - at - 19));
  }
  // Video channels go first, newest first, then voice the same way, then data.
  EXPECT_THAT(order, ElementsAre("video2", "video1", "voice2", "voice1", "data"));
}

// Destroyed channels leave the manager's lists, so Terminate finds nothing more and the count
// stays at two.
TEST_F(ChannelManagerTest, DestroyRemovesOneChannel) {
  auto manager = MakeManager();
  ASSERT_TRUE(manager->Init());
  VoiceChannel* voice = CreateVoice(manager.get(), "voice");
  RtpDataChannel* data = CreateData(manager.get(), "data");
  ::test::ScopedLogCapture log(rtc::LS_VERBOSE);
  manager->DestroyVoiceChannel(voice);
  manager->DestroyRtpDataChannel(data);
  EXPECT_EQ(log.Count("Destroyed channel: "), 2u);
  manager->Terminate();
  EXPECT_EQ(log.Count("Destroyed channel: "), 2u);
}

TEST_F(ChannelManagerTest, FailedMediaChannelGivesNoChannel) {
  auto manager = MakeManager();
  ASSERT_TRUE(manager->Init());
  engine_->fake_voice()->set_fail_create(true);
  engine_->fake_video()->set_fail_create(true);
  EXPECT_EQ(CreateVoice(manager.get(), "audio"), nullptr);
  EXPECT_EQ(CreateVideo(manager.get(), "video"), nullptr);
  // With neither engine, RTP-data creation returns null and logs a warning.
  ChannelManager no_data(nullptr, nullptr, threads_.worker(), threads_.network());
  ::test::ScopedLogCapture log(rtc::LS_INFO);
  EXPECT_EQ(CreateData(&no_data, "data"), nullptr);
  EXPECT_TRUE(log.Contains("Failed to create RTP data channel.", rtc::LS_WARNING));
}

// The fake engine records the thread it is destroyed on. The value is atomic because the write
// happens on the worker while this thread reads it. Both leftover channels are destroyed too,
// although Init was never called.
TEST_F(ChannelManagerTest, EngineAndLeftoverChannelsGoOnTheWorkerThread) {
  std::atomic<const void*> engine_thread{nullptr};
  auto manager = MakeManager();
  engine_->set_destroyed_flag(&engine_thread);
  // Created without Init: the destructor still takes these down.
  ASSERT_NE(CreateVoice(manager.get(), "voice"), nullptr);
  ASSERT_NE(CreateData(manager.get(), "data"), nullptr);
  ::test::ScopedLogCapture log(rtc::LS_VERBOSE);
  manager.reset();
  EXPECT_EQ(engine_thread.load(), threads_.worker());
  EXPECT_EQ(log.Count("Destroyed channel: "), 2u);
}

// Works without Init. The manager takes the file, so the test does not close it, and the size
// limit reaches the voice engine unchanged.
TEST_F(ChannelManagerTest, AecDumpReachesTheVoiceEngine) {
  auto manager = MakeManager();
  ::test::TempDir dir;
  FILE* file = fopen((dir.path() + "/aec.dump").c_str(), "wb");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(manager->StartAecDump(file, 4096));
  EXPECT_TRUE(engine_->fake_voice()->aec_dump_running());
  EXPECT_EQ(engine_->fake_voice()->aec_dump_max_size(), 4096);
  manager->StopAecDump();
  EXPECT_FALSE(engine_->fake_voice()->aec_dump_running());
}

}  // namespace
}  // namespace rtcmedia
