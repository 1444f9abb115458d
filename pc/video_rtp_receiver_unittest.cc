/*
 * Checks VideoRtpReceiver against a call-logging fake media channel and a worker thread that
 * records the call site of each task it runs. Each test drives the receiver from the test thread,
 * then reads the channel's call log to see which calls arrived, in what order, for which SSRC, on
 * which thread and from which call site. Encoded-frame sinks and key-frame requests go in through
 * the track's source, so those tests also cover the source calling back into the receiver.
 */
#include "pc/video_rtp_receiver.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "pc/rtp_media_channel_fakes_for_testing.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using rtcmedia::MediaChannelCall;

// The encoded-frame record belongs to the video engine, which only declares
// it: the receiver and the channel pass references along without looking in,
// so any storage stands for a frame here.
const RecordableEncodedFrame& SomeEncodedFrame() {
  alignas(std::max_align_t) static const unsigned char kStorage[64] = {};
  return *reinterpret_cast<const RecordableEncodedFrame*>(kStorage);
}

class CountingEncodedSink : public rtc::VideoSinkInterface<RecordableEncodedFrame> {
 public:
  void OnFrame(const RecordableEncodedFrame&) override { ++frames; }
  std::atomic<int> frames{0};
};

class VideoRtpReceiverTest : public ::testing::Test {
 protected:
  // The worker is started before the receiver is created, so any work the receiver posts to it
  // from then on can run.
  VideoRtpReceiverTest() : worker_(rtcmedia::CallSiteRecordingThread::Create()) {
    worker_->Start();
    receiver_ = VideoRtpReceiver::Create(worker_.get(), "v0", std::vector<std::string>{"stream"});
  }
  // The fixture's receiver reference is dropped while the worker still runs, so any teardown the
  // receiver does on the worker can still execute.
  ~VideoRtpReceiverTest() override {
    receiver_ = nullptr;
    worker_->Stop();
  }

  // Relies on the receiver's track being a video track; the source is reached through it on each
  // call.
  VideoTrackSourceInterface* source() {
    return static_cast<VideoTrackInterface*>(receiver_->track().get())->GetSource();
  }

  std::unique_ptr<rtcmedia::CallSiteRecordingThread> worker_;
  // Declared before receiver_, so it is destroyed after the receiver and outlives any pointer the
  // receiver keeps to it.
  rtcmedia::CallLoggingVideoMediaChannel channel_;
  rtc::scoped_refptr<VideoRtpReceiver> receiver_;
};

TEST_F(VideoRtpReceiverTest, SetupBindsTheTrackSourceOnTheWorker) {
  EXPECT_EQ(receiver_->media_type(), rtcmedia::MEDIA_TYPE_VIDEO);
  EXPECT_EQ(receiver_->track()->state(), MediaStreamTrackInterface::kLive);
  EXPECT_EQ(receiver_->GetAudioLevel().peer_id, 0xFFFFFFFFu);
  EXPECT_EQ(receiver_->stream_ids(), std::vector<std::string>{"stream"});
  receiver_->AttachMediaChannel(&channel_);
  receiver_->SetupMediaChannel(5);
  EXPECT_EQ(receiver_->GetSsrc(), 5u);
  std::vector<MediaChannelCall> sinks = channel_.calls().Named("SetSink");
  ASSERT_EQ(sinks.size(), 1u);
  EXPECT_EQ(sinks[0].ssrc, 5u);
  EXPECT_TRUE(sinks[0].with_source);
  EXPECT_EQ(sinks[0].call_site, "RestartMediaChannel");
  // Every call logged so far, not only SetSink, ran on the worker; the streamed name tells which
  // call failed.
  for (const MediaChannelCall& call : channel_.calls().All()) EXPECT_EQ(call.thread, worker_.get()) << call.name;

  // Another SSRC moves the sink.
  receiver_->SetupMediaChannel(6);
  // Moving from SSRC 5 to 6 adds two SetSink calls in this order: 5 cleared, with no source, then
  // 6 bound, so the list grows from 1 to 3 entries.
  sinks = channel_.calls().Named("SetSink");
  ASSERT_EQ(sinks.size(), 3u);
  EXPECT_EQ(sinks[1].ssrc, 5u);
  EXPECT_FALSE(sinks[1].with_source);
  EXPECT_EQ(sinks[2].ssrc, 6u);
  EXPECT_TRUE(sinks[2].with_source);
}

TEST_F(VideoRtpReceiverTest, RestartOnTheSameSsrcChangesNothing) {
  // Set before any channel exists, the delay is held by the receiver and reaches the channel once,
  // at setup.
  receiver_->SetJitterBufferMinimumDelay(0.2);
  receiver_->AttachMediaChannel(&channel_);
  receiver_->SetupMediaChannel(5);
  EXPECT_EQ(channel_.calls().Count("SetBaseMinimumPlayoutDelayMs"), 1u);
  // Clearing the log leaves only the second same-SSRC setup's calls to count; none are expected,
  // not even a repeated SetSink or delay.
  channel_.calls().Clear();
  receiver_->SetupMediaChannel(5);
  EXPECT_TRUE(channel_.calls().All().empty());
}

TEST_F(VideoRtpReceiverTest, EncodedSinkAddedBeforeAnyChannelIsRegisteredAtAttachment) {
  CountingEncodedSink sink;
  // With no channel attached, the first sink has nowhere to be registered, so nothing reaches a
  // channel until attachment.
  source()->AddEncodedSink(&sink);
  EXPECT_EQ(channel_.calls().Count("SetRecordableEncodedFrameCallback"), 0u);
  receiver_->AttachMediaChannel(&channel_);
  std::vector<MediaChannelCall> registered = channel_.calls().Named("SetRecordableEncodedFrameCallback");
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered[0].thread, worker_.get());
  EXPECT_EQ(registered[0].call_site, "AttachMediaChannel");
  // Delivered on SSRC 0, before any SSRC has been set up, the frame still reaches the sink.
  ASSERT_TRUE(channel_.DeliverEncodedFrame(0, SomeEncodedFrame()));
  EXPECT_EQ(sink.frames, 1);

  // The setting survives a restart on an SSRC.
  receiver_->SetupMediaChannel(5);
  ASSERT_TRUE(channel_.DeliverEncodedFrame(5, SomeEncodedFrame()));
  EXPECT_EQ(sink.frames, 2);

  // The last sink gone: the channel's output is cleared.
  source()->RemoveEncodedSink(&sink);
  // Removing the only sink leaves the source's list empty, which sends OnEncodedSinkChange(false)
  // to the receiver.
  EXPECT_FALSE(channel_.has_encoded_frame_callback(5));
}

TEST_F(VideoRtpReceiverTest, KeyFrameRequestIsRepeatedOnceAtTheNextAttachment) {
  receiver_->AttachMediaChannel(&channel_);
  receiver_->SetupMediaChannel(5);
  // The request goes from the source through the receiver's callback to the channel, on the worker
  // and for the current SSRC.
  source()->GenerateKeyFrame();
  std::vector<MediaChannelCall> requests = channel_.calls().Named("GenerateKeyFrame");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].ssrc, 5u);
  EXPECT_EQ(requests[0].thread, worker_.get());

  rtcmedia::CallLoggingVideoMediaChannel second;
  // The earlier request is repeated once on the next channel attached; the attachment after that
  // sends none, so one repeat uses it up.
  receiver_->AttachMediaChannel(&second);
  EXPECT_EQ(second.calls().Count("GenerateKeyFrame"), 1u);
  rtcmedia::CallLoggingVideoMediaChannel third;
  receiver_->AttachMediaChannel(&third);
  EXPECT_EQ(third.calls().Count("GenerateKeyFrame"), 0u);
  // second and third are locals that die before the fixture drops the receiver, so the receiver is
  // detached from them first.
  receiver_->AttachMediaChannel(nullptr);
}

TEST_F(VideoRtpReceiverTest, StreamControlsNeedAnSsrcAndAChannel) {
  {
    // With neither an SSRC nor a channel, each control only logs which of the two is missing, and
    // GetE2EDelay also returns no value.
    test::ScopedLogCapture log(rtc::LS_ERROR);
    receiver_->ChangeLayer(2);
    EXPECT_TRUE(log.Contains("[ERROR] ssrc or media_channel is null ssrc is null media_channel_ is null"));
    EXPECT_FALSE(receiver_->GetE2EDelay().has_value());
    EXPECT_TRUE(log.Contains("[ERROR] GetE2EDelay ssrc or media_channel is null ssrc is null media_channel_ is null"));
  }
  receiver_->AttachMediaChannel(&channel_);
  {
    test::ScopedLogCapture log(rtc::LS_ERROR);
    // With a channel but still no SSRC, the log names only the SSRC as missing, and the channel
    // receives no call.
    receiver_->RequestKeyFrame();
    EXPECT_TRUE(log.Contains("[ERROR] ssrc or media_channel is null ssrc is null media_channel_ not null"));
  }
  EXPECT_TRUE(channel_.calls().All().empty());

  receiver_->SetupMediaChannel(5);
  // Clearing drops the setup's own calls, so the log holds only the four controls, in the order
  // they were made.
  channel_.calls().Clear();
  receiver_->ChangeLayer(2);
  receiver_->ConsumerPauseOrResume(true);
  receiver_->SetConsumerIsScreen();
  receiver_->RequestKeyFrame();
  // Expected name, call site and logged value per call; ConsumerPauseOrResume's true is logged as
  // 1, and RequestKeyFrame carries 0.
  const struct {
    const char* name;
    int64_t value;
  } kExpected[] = {{"ChangeLayer", 2}, {"ConsumerPauseOrResume", 1}, {"SetConsumerIsScreen", 1}, {"RequestKeyFrame", 0}};
  std::vector<MediaChannelCall> calls = channel_.calls().All();
  ASSERT_EQ(calls.size(), 4u);
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].name, kExpected[i].name);
    EXPECT_EQ(calls[i].call_site, kExpected[i].name);
    EXPECT_EQ(calls[i].value, kExpected[i].value) << kExpected[i].name;
    EXPECT_EQ(calls[i].ssrc, 5u);
    EXPECT_EQ(calls[i].thread, worker_.get());
  }
}

TEST_F(VideoRtpReceiverTest, SetupWithoutAChannelLogsAndChangesNothing) {
  test::ScopedLogCapture log(rtc::LS_ERROR);
  // Both setup forms log an error without a channel and leave the SSRC at 0; SetParameters also
  // fails.
  receiver_->SetupMediaChannel(5);
  receiver_->SetupUnsignaledMediaChannel();
  EXPECT_TRUE(log.Contains("VideoRtpReceiver::SetupMediaChannel: No video channel exists."));
  EXPECT_TRUE(log.Contains("VideoRtpReceiver::SetupUnsignaledMediaChannel: No video channel exists."));
  EXPECT_EQ(receiver_->GetSsrc(), 0u);
  EXPECT_FALSE(receiver_->SetParameters(RtpParameters()));
}

TEST_F(VideoRtpReceiverTest, StopEndsTheTrackOnce) {
  receiver_->AttachMediaChannel(&channel_);
  receiver_->SetupMediaChannel(5);
  channel_.calls().Clear();
  // After the log is cleared, Stop's only SetSink removes the source from SSRC 5.
  receiver_->Stop();
  EXPECT_EQ(receiver_->track()->state(), MediaStreamTrackInterface::kEnded);
  std::vector<MediaChannelCall> sinks = channel_.calls().Named("SetSink");
  ASSERT_EQ(sinks.size(), 1u);
  EXPECT_FALSE(sinks[0].with_source);
  // A second Stop makes no further SetSink call, so the count stays at 1.
  receiver_->Stop();
  EXPECT_EQ(channel_.calls().Count("SetSink"), 1u);
  EXPECT_TRUE(receiver_->GetParameters().encodings.empty());
  EXPECT_TRUE(receiver_->GetSources().empty());
}

TEST_F(VideoRtpReceiverTest, StopWithoutAChannelWarnsAndStillStops) {
  receiver_->AttachMediaChannel(&channel_);
  receiver_->SetupMediaChannel(5);
  receiver_->AttachMediaChannel(nullptr);
  // Stop after detaching only logs a warning in place of a channel call, and the track still ends.
  test::ScopedLogCapture log(rtc::LS_WARNING);
  receiver_->Stop();
  EXPECT_TRUE(log.Contains("VideoRtpReceiver::Stop: No video channel exists."));
  EXPECT_EQ(receiver_->track()->state(), MediaStreamTrackInterface::kEnded);
}

TEST_F(VideoRtpReceiverTest, NoCallbackAfterDestruction) {
  CountingEncodedSink sink;
  receiver_->AttachMediaChannel(&channel_);
  receiver_->SetupMediaChannel(5);
  // Holding the track keeps its source usable after the receiver is released.
  rtc::scoped_refptr<MediaStreamTrackInterface> track = receiver_->track();
  VideoTrackSourceInterface* source = static_cast<VideoTrackInterface*>(track.get())->GetSource();
  source->AddEncodedSink(&sink);
  // With the receiver gone, key-frame requests and sink removal on the source must reach no
  // channel at all.
  receiver_ = nullptr;
  channel_.calls().Clear();
  source->GenerateKeyFrame();
  source->RemoveEncodedSink(&sink);
  EXPECT_TRUE(channel_.calls().All().empty());
}

TEST_F(VideoRtpReceiverTest, DecryptorAndTransformerFollowTheSsrc) {
  class FakeDecryptor : public FrameDecryptorInterface {};
  class FakeTransformer : public FrameTransformerInterface {
   public:
    void TransformFrame(std::unique_ptr<TransformableVideoFrameInterface>, uint32_t) override {}
  };
  // Both are set before attachment; attaching without an SSRC passes neither on, and setup hands
  // both over for SSRC 5.
  receiver_->SetFrameDecryptor(rtc::make_ref_counted<FakeDecryptor>());
  receiver_->SetDepacketizerToDecoderFrameTransformer(rtc::make_ref_counted<FakeTransformer>());
  receiver_->AttachMediaChannel(&channel_);
  EXPECT_EQ(channel_.calls().Count("SetFrameDecryptor"), 0u);
  receiver_->SetupMediaChannel(5);
  EXPECT_EQ(channel_.calls().Named("SetFrameDecryptor").at(0).ssrc, 5u);
  EXPECT_EQ(channel_.calls().Named("SetDepacketizerToDecoderFrameTransformer").at(0).ssrc, 5u);
}

}  // namespace
}  // namespace vrtc
