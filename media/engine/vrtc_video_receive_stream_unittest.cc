/*
 * Tests the receive-stream holder against a fake video call that counts creations and destructions
 * of each call object and records the config and attachments of each video stream. The fixture
 * builds a holder with one VP8 codec (with RTX, ULPFEC, RED and RED-RTX), optional FEC configs and
 * a manual clock, and counts each run of the recreated callback. The tests cover codec mapping,
 * which changes rebuild which objects, FEC attachment to the newest video stream, state surviving
 * rebuilds, recovery from a refused creation, frame forwarding and teardown.
 */
#include "media/engine/vrtc_video_receive_stream.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/rtp_receiver_interface.h"
#include "api/video/i420_buffer.h"
#include "api/video/video_frame.h"
#include "gtest/gtest.h"
#include "media/base/codec.h"
#include "media/engine/test/fake_video_call.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/ref_counted_object.h"
#include "test/scoped_log_capture.h"

namespace rtcmedia {
namespace {

// Media SSRC of the remote track, which complete FEC configs list as protected.
constexpr uint32_t kRemoteSsrc = 1000;

// Counts the frames the holder forwards.
class CountingSink : public rtc::VideoSinkInterface<vrtc::VideoFrame> {
 public:
  void OnFrame(const vrtc::VideoFrame&) override { ++frames; }
  int frames = 0;
};

class RecordingDecodedObserver : public vrtc::DecoderStatsFeedback {
 public:
  void OnFirstFrameDecodedNotice(int32_t) override {}
  // The holder passes a pointer to a std::string, so it is read back as one.
  void OnFeedbackMessage(const void* message) override {
    messages.push_back(*static_cast<const std::string*>(message));
  }
  std::vector<std::string> messages;
};

// VP8 96 with RTX 97, ULPFEC 102, RED 100 and RED-RTX 101, as the channel's
// mapping gives it.
std::vector<CodecSettings> Vp8Codecs() {
  CodecSettings settings;
  settings.codec = VideoCodec(96, "VP8");
  // NACK feedback on the first codec gives a NACK history of 1000 ms.
  settings.codec.feedback_params.Add(FeedbackParam(kRtcpFbParamNack, ""));
  settings.rtx_payload_type = 97;
  settings.ulpfec.ulpfec_payload_type = 102;
  settings.ulpfec.red_payload_type = 100;
  settings.ulpfec.red_rtx_payload_type = 101;
  return {settings};
}

// With fec_ssrc 0 the config has no remote SSRC and no protected SSRCs, and the holder creates no
// stream for it whatever the payload type. A nonzero SSRC protects kRemoteSsrc.
vrtc::FlexfecReceiveStream::Config FecConfig(int payload_type, uint32_t fec_ssrc) {
  vrtc::FlexfecReceiveStream::Config config;
  config.payload_type = payload_type;
  config.remote_ssrc = fec_ssrc;
  if (fec_ssrc != 0) config.protected_media_ssrcs = {kRemoteSsrc};
  return config;
}

// A 16×16 frame; its NTP time drives the remote-start estimate, and 0 means none.
vrtc::VideoFrame MakeFrame(int64_t ntp_time_ms) {
  return vrtc::VideoFrame::Builder()
      .set_video_frame_buffer(vrtc::I420Buffer::Create(16, 16))
      .set_ntp_time_ms(ntp_time_ms)
      .Build();
}

class VrtcVideoReceiveStreamTest : public ::testing::Test {
 protected:
  // The default FEC configs (-1, 0) create no FEC streams. Each run of the recreated callback
  // increments backfills_.
  std::unique_ptr<VrtcVideoReceiveStream> Create(
      const vrtc::FlexfecReceiveStream::Config& flexfec = FecConfig(-1, 0),
      const vrtc::FlexfecReceiveStream::Config& rsfec = FecConfig(-1, 0),
      const vrtc::FlexfecReceiveStream::Config& rqfec = FecConfig(-1, 0)) {
    StreamParams params;
    params.id = "remote-track";
    params.add_ssrc(kRemoteSsrc);
    vrtc::VideoReceiveStream::Config config(nullptr);
    config.rtp.remote_ssrc = kRemoteSsrc;
    auto stream = std::make_unique<VrtcVideoReceiveStream>(
        &call_, params, std::move(config), nullptr, false, Vp8Codecs(), flexfec, rsfec, rqfec,
        [this](const StreamParams&) { ++backfills_; });
    // The clock is set after construction, which is allowed because no frame has arrived yet.
    stream->set_clock_for_testing(&clock_);
    return stream;
  }
  // The newest fake video stream the call created.
  FakeVideoReceiveStream* last() { return call_.receive_streams.back(); }

  // Creations of (video, FlexFEC, RS-FEC, RQ-FEC) streams so far.
  std::vector<int> Creations() const {
    return {call_.receive_streams_created, call_.flexfec_created, call_.rsfec_created,
            call_.rqfec_created};
  }

  FakeVideoCall call_;
  // Starts at 5000 ms; the tests advance it explicitly.
  rtc::ManualMonotonicClock clock_{5000};
  int backfills_ = 0;
};

// Both RTX entries come from one codec: 97→96 from the codec's RTX type and 101→100 from RED-RTX.
// Creation starts the stream once and runs the callback once.
TEST_F(VrtcVideoReceiveStreamTest, ReceiveCodecsBecomeDecodersAndRtxMap) {
  auto stream = Create();
  const vrtc::VideoReceiveStream::Config& config = last()->config;
  ASSERT_EQ(1u, config.decoders.size());
  EXPECT_EQ(96, config.decoders[0].payload_type);
  EXPECT_EQ("VP8", config.decoders[0].video_format.name);
  EXPECT_EQ((std::map<int, int>{{97, 96}, {101, 100}}), config.rtp.rtx_associated_payload_types);
  EXPECT_EQ(102, config.rtp.ulpfec_payload_type);
  EXPECT_EQ(100, config.rtp.red_payload_type);
  EXPECT_EQ(1000, config.rtp.nack.rtp_history_ms);
  EXPECT_TRUE(config.rtp.rtcp_xr.receiver_reference_time_report);
  EXPECT_EQ("remote-track", config.track_id);
  EXPECT_EQ(stream.get(), config.renderer);
  EXPECT_EQ(1, last()->starts);
  EXPECT_EQ(1, backfills_);
}

// RS-FEC and RQ-FEC configs that have payload types but SSRC 0 are skipped with a log line, and
// the video stream is not marked as RS-FEC protected.
TEST_F(VrtcVideoReceiveStreamTest, IncompleteRsAndRqFecOnlyLog) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  auto stream = Create(FecConfig(-1, 0), FecConfig(110, 0), FecConfig(111, 0));
  EXPECT_EQ(nullptr, stream->rsfec_stream());
  EXPECT_EQ(nullptr, stream->rqfec_stream());
  EXPECT_EQ(0, call_.rsfec_created);
  EXPECT_TRUE(log.Contains("[RSFEC] MaybeRecreateVrtcRSfecStream But rsfec_config_ is not Complete "
                           "Pt:110 remoteSSrc:0 ProtectSSrcSize:0 extensionSize:0"));
  EXPECT_TRUE(log.Contains("[rqfec] MaybeRecreateVrtcRQfecStream But rqfec_config_ is not Complete "
                           "Pt:111 remoteSSrc:0"));
  EXPECT_FALSE(last()->config.rtp.protected_by_rsfec);
}

// With all three FEC configs complete, each one is a secondary sink of the video stream (three
// sinks), and RS-FEC and RQ-FEC also fill its dedicated slots.
TEST_F(VrtcVideoReceiveStreamTest, CompleteFecStreamsAreAttachedToTheVideoStream) {
  auto stream = Create(FecConfig(112, 2001), FecConfig(110, 2002), FecConfig(111, 2003));
  ASSERT_NE(nullptr, stream->flexfec_stream());
  ASSERT_NE(nullptr, stream->rsfec_stream());
  ASSERT_NE(nullptr, stream->rqfec_stream());
  EXPECT_TRUE(last()->config.rtp.protected_by_flexfec);
  EXPECT_TRUE(last()->config.rtp.protected_by_rsfec);
  EXPECT_TRUE(last()->config.rtp.protected_by_rqfec);
  EXPECT_EQ(3u, last()->sinks.size());
  EXPECT_EQ(stream->rsfec_stream(), last()->rsfec);
  EXPECT_EQ(stream->rqfec_stream(), last()->rqfec);
}

// The first call repeats the creation values and must rebuild nothing. The second changes
// transport-cc and the RTCP mode, which rebuilds each of the four objects once and passes both
// values into the FEC configs.
TEST_F(VrtcVideoReceiveStreamTest, FeedbackParametersRecreateOnlyWhenChanged) {
  auto stream = Create(FecConfig(112, 2001), FecConfig(110, 2002), FecConfig(111, 2003));
  {
    test::ScopedLogCapture log(rtc::LS_INFO);
    // What creation configured: no LNTF, NACK on, no transport-cc, compound.
    stream->SetFeedbackParameters(false, true, false, vrtc::RtcpMode::kCompound);
    EXPECT_EQ(std::vector<int>({1, 1, 1, 1}), Creations());
    EXPECT_TRUE(log.Contains("Ignoring call to SetFeedbackParameters because parameters are "
                             "unchanged; lntf=false, nack=true, transport_cc=false"));
  }
  test::ScopedLogCapture log(rtc::LS_INFO);
  stream->SetFeedbackParameters(false, true, true, vrtc::RtcpMode::kReducedSize);
  EXPECT_EQ(std::vector<int>({2, 2, 2, 2}), Creations());
  EXPECT_TRUE(log.Contains("RecreateVrtcStream (recv) because of SetFeedbackParameters; nack=true, "
                           "transport_cc=true"));
  EXPECT_TRUE(last()->config.rtp.transport_cc);
  EXPECT_EQ(vrtc::RtcpMode::kReducedSize, last()->config.rtp.rtcp_mode);
  EXPECT_TRUE(stream->rsfec_stream()->GetConfig().transport_cc);
  EXPECT_EQ(vrtc::RtcpMode::kReducedSize, stream->rqfec_config().rtcp_mode);
  // Every replaced stream was destroyed; the new ones are attached.
  EXPECT_EQ(1, call_.receive_streams_destroyed);
  EXPECT_EQ(1, call_.rsfec_destroyed);
  EXPECT_EQ(3u, last()->sinks.size());
}

// The steps run in order on one holder and check creation counts per step. The RQ-FEC payload type
// set in step 0 survives the full rebuild in step 4, as the final check shows.
TEST_F(VrtcVideoReceiveStreamTest, RecvParameterChangesRecreateWhatTheyConcern) {
  // Each step with the (video, FlexFEC, RS-FEC, RQ-FEC) creations the trigger
  // lists give.
  struct Step {
    const char* name;
    RecvParameterChanges changes;
    std::vector<int> created;
  };
  std::vector<Step> steps(6);
  steps[0].name = "rq-fec payload type";
  steps[0].changes.rqfec_payload_type = 121;
  steps[0].created = {0, 0, 0, 1};
  steps[1].name = "rs-fec payload type";
  steps[1].changes.rsfec_payload_type = 120;
  steps[1].created = {0, 0, 1, 0};
  steps[2].name = "flexfec payload type";
  steps[2].changes.flexfec_payload_type = 122;
  steps[2].created = {0, 1, 0, 0};
  steps[3].name = "codecs";
  steps[3].changes.codec_settings = Vp8Codecs();
  steps[3].created = {1, 0, 0, 0};
  steps[4].name = "header extensions";
  steps[4].changes.rtp_header_extensions =
      std::vector<vrtc::RtpExtension>{vrtc::RtpExtension(vrtc::RtpExtension::kMidUri, 8)};
  steps[4].created = {1, 1, 1, 1};
  steps[5].name = "nothing";
  steps[5].created = {0, 0, 0, 0};

  auto stream = Create(FecConfig(112, 2001), FecConfig(110, 2002), FecConfig(111, 2003));
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const std::vector<int> before = Creations();
    stream->SetRecvParameters(step.changes);
    const std::vector<int> after = Creations();
    // Index i identifies which kind of object's count differs.
    for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(step.created[i], after[i] - before[i]) << i;
  }
  EXPECT_EQ(121, stream->rqfec_stream()->GetConfig().payload_type);
  EXPECT_EQ(1u, stream->rsfec_stream()->GetConfig().rtp_header_extensions.size());
  EXPECT_EQ(1u, last()->config.rtp.extensions.size());
  // Whatever was recreated, the current FEC streams are attached to the
  // current video stream.
  EXPECT_EQ(stream->rqfec_stream(), last()->rqfec);
  EXPECT_EQ(3u, last()->sinks.size());
}

// Sets a 250 ms playout delay and a recording callback on the first stream, then changes the local
// SSRC. The second stream must keep both, the restore must not request a key frame, and the SSRC
// must reach the FEC configs too.
TEST_F(VrtcVideoReceiveStreamTest, PlayoutDelayAndRecordingSurviveALocalSsrcChange) {
  auto stream = Create();
  last()->SetBaseMinimumPlayoutDelayMs(250);
  int recorded = 0;
  VideoRecordingState state;
  state.callback = [&recorded](const vrtc::RecordableEncodedFrame&) { ++recorded; };
  last()->SetAndGetRecordingState(std::move(state), true);

  test::ScopedLogCapture log(rtc::LS_INFO);
  stream->SetLocalSsrc(4321);
  EXPECT_TRUE(log.Contains("RecreateVrtcStream (recv) because of SetLocalSsrc; local_ssrc=4321"));
  EXPECT_EQ(2, call_.receive_streams_created);
  EXPECT_EQ(4321u, last()->config.rtp.local_ssrc);
  EXPECT_EQ(250, last()->GetBaseMinimumPlayoutDelayMs());
  EXPECT_TRUE(static_cast<bool>(last()->recording_state.callback));
  EXPECT_FALSE(last()->key_frame_requested_with_state);
  EXPECT_EQ(4321u, stream->rsfec_config().local_ssrc);
  // The same SSRC again changes nothing.
  stream->SetLocalSsrc(4321);
  EXPECT_EQ(2, call_.receive_streams_created);
}

// While the call refuses video streams, a rebuild leaves no video stream and no callback run.
// Settings changed meanwhile are only stored. Once creation works again, the new stream has the
// later SSRC and LNTF, is started once and gets the FlexFEC stream back.
TEST_F(VrtcVideoReceiveStreamTest, ARefusedRecreationLogsAndTheNextChangeTriesAgain) {
  auto stream = Create(FecConfig(112, 2001));
  call_.fail_receive_streams = true;
  test::ScopedLogCapture log(rtc::LS_INFO);
  stream->SetLocalSsrc(4321);
  EXPECT_TRUE(log.Contains("RecreateVrtcVideoStream: the call made no video receive stream, remote_ssrc=1000"));
  EXPECT_EQ(nullptr, stream->call_stream());
  EXPECT_EQ(1, backfills_);  // nothing new to report
  // Changes in between only touch the settings.
  stream->SetFrameDecryptor(nullptr);
  stream->SetFeedbackParameters(true, true, false, vrtc::RtcpMode::kCompound);
  call_.fail_receive_streams = false;
  stream->SetLocalSsrc(5555);
  ASSERT_NE(nullptr, stream->call_stream());
  EXPECT_EQ(5555u, last()->config.rtp.local_ssrc);
  EXPECT_TRUE(last()->config.rtp.lntf.enabled);
  EXPECT_EQ(1, last()->starts);
  EXPECT_EQ(1u, last()->sinks.size());  // the FlexFEC stream is attached again
  EXPECT_EQ(2, backfills_);
}

// The clock starts at 5000 ms. The first frame (NTP 0) sets the anchor but not the estimate, and
// is dropped because there is no sink. 400 ms later, NTP 90000 gives 90000 − 400. 100 ms after
// that, a frame without NTP leaves the estimate alone. The sink counts the last two frames.
TEST_F(VrtcVideoReceiveStreamTest, FramesUpdateTheRemoteStartEstimateAndReachTheSink) {
  auto stream = Create();
  {
    test::ScopedLogCapture log(rtc::LS_WARNING);
    stream->OnFrame(MakeFrame(0));
    EXPECT_TRUE(log.Contains("VideoReceiveStream not connected to a VideoSink."));
  }
  EXPECT_EQ(0, stream->EstimatedRemoteStartNtpTimeMs());
  CountingSink sink;
  stream->SetSink(&sink);
  clock_.AdvanceMs(400);
  stream->OnFrame(MakeFrame(90000));
  EXPECT_EQ(90000 - 400, stream->EstimatedRemoteStartNtpTimeMs());
  clock_.AdvanceMs(100);
  stream->OnFrame(MakeFrame(0));  // no NTP time: estimate unchanged
  EXPECT_EQ(90000 - 400, stream->EstimatedRemoteStartNtpTimeMs());
  EXPECT_EQ(2, sink.frames);
}

// SEI text reaches the observer as a string. The observer is set on the live stream and kept in
// config_, so a rebuild passes it on.
TEST_F(VrtcVideoReceiveStreamTest, SeiTextGoesToTheDecodedObserver) {
  auto stream = Create();
  rtc::scoped_refptr<RecordingDecodedObserver> observer(new rtc::RefCountedObject<RecordingDecodedObserver>());
  stream->SetFrameDecodedObserver(observer);
  EXPECT_EQ(observer.get(), last()->frame_decoded_observer.get());
  CountingSink sink;
  stream->SetSink(&sink);
  vrtc::VideoFrame frame = MakeFrame(0);
  frame.set_sei_message(std::string("hello"));
  stream->OnFrame(frame);
  EXPECT_EQ(std::vector<std::string>({"hello"}), observer->messages);
  // The observer lives in the configuration: a new stream gets it too.
  stream->SetLocalSsrc(77);
  EXPECT_EQ(observer.get(), last()->config.frame_decoded_observer.get());
}

// After the holder goes out of scope, every object of each kind that was created has been
// destroyed, and the fake holds no FEC stream.
TEST_F(VrtcVideoReceiveStreamTest, DestructionDestroysEveryCallObject) {
  {
    auto stream = Create(FecConfig(112, 2001), FecConfig(110, 2002), FecConfig(111, 2003));
  }
  EXPECT_EQ(call_.receive_streams_created, call_.receive_streams_destroyed);
  EXPECT_EQ(call_.flexfec_created, call_.flexfec_destroyed);
  EXPECT_EQ(call_.rsfec_created, call_.rsfec_destroyed);
  EXPECT_EQ(call_.rqfec_created, call_.rqfec_destroyed);
  EXPECT_TRUE(call_.fec_streams.empty());
}

}  // namespace
}  // namespace rtcmedia
