/*
 * Tests the audio and video RTP senders and LocalAudioSinkAdapter using fake tracks and media
 * channels that log every call with its SSRC, value, source flag, call-site name and thread. The
 * fixture starts a call-recording worker thread, builds senders on it and checks that channel
 * calls hop to that worker under the name of the sender method that issued them. The cases cover
 * starting and stopping sends, track swaps, SSRC changes, the getParameters/setParameters
 * transaction rules, disabling layers by RID, DTMF, audio level, statistics registration, content
 * hints and pause observers. Teardown order matters: senders are released before the worker stops.
 */
#include "pc/rtp_sender.h"

#include <ctype.h>

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "pc/peer_connection_internal_fake_for_testing.h"
#include "pc/rtp_media_channel_fakes_for_testing.h"
#include "pc/sender_track_fakes_for_testing.h"
#include "pc/stats_collector.h"
#include "rtc_base/ref_counted_object.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using ::testing::ElementsAre;
using rtcmedia::MediaChannelCall;

// Only its identity matters here: the sender hands it on to the media channel.
class FakeEncryptor : public FrameEncryptorInterface {
 public:
  int Encrypt(rtcmedia::MediaType, uint32_t, const std::vector<uint8_t>&, const uint8_t*, size_t,
              uint8_t*, size_t, size_t*) override {
    return -1;
  }
  size_t GetMaxCiphertextByteSize(rtcmedia::MediaType, size_t frame_size) override {
    return frame_size;
  }
};

// Drops every frame; like the encryptor, it only needs to be passed through to the channel.
class FakeTransformer : public FrameTransformerInterface {
 public:
  void TransformFrame(std::unique_ptr<TransformableVideoFrameInterface>, uint32_t) override {}
};

class FakeEncoderStats : public EncoderStatsFeedback {
 public:
  void OnTargetBitrateUpdated(int32_t) override {}
  void OnKeyFrameRequested() override {}
};

// Records the media type of each notification, so a test can count deliveries and see their kind.
class CountingFirstPacketObserver : public FirstPacketSentObserver {
 public:
  void OnFirstPacketSent(rtcmedia::MediaType media_type) override { types.push_back(media_type); }
  std::vector<rtcmedia::MediaType> types;
};

// Counts the notifications that SetStreams sends.
class CountingStreamsObserver : public RtpSenderBase::SetStreamsObserver {
 public:
  void OnSenderStreamsSet() override { ++calls; }
  int calls = 0;
};

// Stores the bits, rate, channels and frames of each OnData as one int vector, and counts OnClose
// calls, so the adapter test can check both forwarding and closing.
class RecordingAudioSink : public rtcmedia::AudioSource::Sink {
 public:
  void OnData(const void*, int bits, int rate, size_t channels, size_t frames) override {
    data.push_back({bits, rate, static_cast<int>(channels), static_cast<int>(frames)});
  }
  void OnClose() override { ++closes; }
  std::vector<std::vector<int>> data;
  int closes = 0;
};

class RtpSenderTest : public ::testing::Test {
 protected:
  RtpSenderTest() : worker_(rtcmedia::CallSiteRecordingThread::Create()) {
    // Started before any sender exists, because senders hop to it through blocking Invoke calls
    // already during setup.
    worker_->Start();
    audio_track_ = rtc::make_ref_counted<FakeAudioTrack>("mic");
    video_track_ = rtc::make_ref_counted<FakeVideoTrack>("cam");
  }
  ~RtpSenderTest() override {
    // Senders are released before the worker stops, because their destructors call Stop, and Stop
    // can still invoke ClearSend on the worker.
    audio_sender_ = nullptr;
    video_sender_ = nullptr;
    worker_->Stop();
  }

  // An audio sender with a track, a channel and SSRC 1000: sending.
  void MakeSendingAudioSender() {
    // Order is track, then channel, then SSRC: the send starts at the SSRC step, so the first
    // SetAudioSend carries the call site "SetSend". A null stats collector keeps statistics out of
    // these tests.
    audio_sender_ = AudioRtpSender::Create(worker_.get(), "a1", nullptr, &streams_observer_);
    ASSERT_TRUE(audio_sender_->SetTrack(audio_track_.get()));
    audio_sender_->AttachMediaChannel(&voice_);
    audio_sender_->SetSsrc(1000);
  }
  void MakeSendingVideoSender() {
    // The video counterpart, on SSRC 2000 with no streams observer.
    video_sender_ = VideoRtpSender::Create(worker_.get(), "v1", nullptr);
    ASSERT_TRUE(video_sender_->SetTrack(video_track_.get()));
    video_sender_->AttachMediaChannel(&video_);
    video_sender_->SetSsrc(2000);
  }

  // Every recorded call ran on the worker thread under the expected name.
  void ExpectAllOnWorker(const std::vector<MediaChannelCall>& calls) {
    // call.name is streamed into the failure message, so a failure shows which call ran off the
    // worker.
    for (const MediaChannelCall& call : calls) EXPECT_EQ(call.thread, worker_.get()) << call.name;
  }

  // Declared first so it is destroyed last, after the channels and senders that use it.
  std::unique_ptr<rtcmedia::CallSiteRecordingThread> worker_;
  // The channels are declared before the senders, so they outlive any sender still referring to
  // them.
  rtcmedia::CallLoggingVoiceMediaChannel voice_;
  rtcmedia::CallLoggingVideoMediaChannel video_;
  CountingStreamsObserver streams_observer_;
  rtc::scoped_refptr<FakeAudioTrack> audio_track_;
  rtc::scoped_refptr<FakeVideoTrack> video_track_;
  rtc::scoped_refptr<AudioRtpSender> audio_sender_;
  rtc::scoped_refptr<VideoRtpSender> video_sender_;
};

TEST_F(RtpSenderTest, StartsSendingOnTheWorkerWhenTrackAndSsrcAreThere) {
  // Expects exactly one SetAudioSend: enabled (value 1), on SSRC 1000, with a source, issued from
  // SetSend. The adapter must be the track's only sink.
  MakeSendingAudioSender();
  std::vector<MediaChannelCall> sends = voice_.calls().Named("SetAudioSend");
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].ssrc, 1000u);
  EXPECT_EQ(sends[0].value, 1);
  EXPECT_TRUE(sends[0].with_source);
  EXPECT_EQ(sends[0].call_site, "SetSend");
  // The initial encodings went to the channel once, under the SSRC hop.
  EXPECT_EQ(voice_.calls().Named("GetRtpSendParameters")[0].call_site, "SetSsrc");
  EXPECT_EQ(voice_.calls().Named("SetRtpSendParameters")[0].call_site, "SetSsrc");
  ExpectAllOnWorker(voice_.calls().All());
  EXPECT_EQ(audio_track_->sinks().size(), 1u);
  EXPECT_EQ(audio_sender_->media_type(), rtcmedia::MEDIA_TYPE_AUDIO);
}

TEST_F(RtpSenderTest, TrackOfTheOtherKindIsRefusedAndTheOldTrackKept) {
  MakeSendingAudioSender();
  test::ScopedLogCapture log(rtc::LS_ERROR);
  // A track of the wrong kind is refused and logged. The audio track stays, and no new
  // SetAudioSend is made; the count stays at the one from setup.
  EXPECT_FALSE(audio_sender_->SetTrack(video_track_.get()));
  EXPECT_TRUE(log.Contains("SetTrack with video called on RtpSender with audio track."));
  EXPECT_EQ(audio_sender_->track().get(), audio_track_.get());
  EXPECT_EQ(voice_.calls().Count("SetAudioSend"), 1u);
}

TEST_F(RtpSenderTest, NullTrackClearsSendingOnceAndResetsTheAttachmentId) {
  MakeSendingAudioSender();
  const int first_id = audio_sender_->TrackAttachmentId();
  EXPECT_GT(first_id, 0);
  // The log is cleared so that only the calls made by SetTrack(nullptr) are counted.
  voice_.calls().Clear();
  ASSERT_TRUE(audio_sender_->SetTrack(nullptr));
  std::vector<MediaChannelCall> sends = voice_.calls().Named("SetAudioSend");
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].value, 0);
  EXPECT_FALSE(sends[0].with_source);
  EXPECT_EQ(sends[0].call_site, "ClearSend");
  // Removing the track resets the attachment id to 0 and removes the track observer and the sink.
  // A later track gets a larger id than the first, so ids are not reused.
  EXPECT_EQ(audio_sender_->TrackAttachmentId(), 0);
  EXPECT_EQ(audio_track_->observer_count(), 0u);
  EXPECT_TRUE(audio_track_->sinks().empty());

  auto other = rtc::make_ref_counted<FakeAudioTrack>("mic2");
  ASSERT_TRUE(audio_sender_->SetTrack(other.get()));
  EXPECT_GT(audio_sender_->TrackAttachmentId(), first_id);
}

TEST_F(RtpSenderTest, SameSsrcIsANoOpANewOneReappliesEncryptorAndTransformer) {
  MakeSendingAudioSender();
  audio_sender_->SetFrameEncryptor(rtc::make_ref_counted<FakeEncryptor>());
  audio_sender_->SetEncoderToPacketizerFrameTransformer(rtc::make_ref_counted<FakeTransformer>());
  voice_.calls().Clear();
  // Setting the SSRC that is already in use produces no channel call at all.
  audio_sender_->SetSsrc(1000);
  EXPECT_TRUE(voice_.calls().All().empty());

  // Moving to 1001 first clears 1000, then sets 1001. The encryptor and transformer are applied
  // again on 1001, each under its own call-site name.
  audio_sender_->SetSsrc(1001);
  std::vector<MediaChannelCall> sends = voice_.calls().Named("SetAudioSend");
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[0].ssrc, 1000u);
  EXPECT_EQ(sends[0].call_site, "ClearSend");
  EXPECT_EQ(sends[1].ssrc, 1001u);
  EXPECT_EQ(sends[1].call_site, "SetSend");
  std::vector<MediaChannelCall> encryptors = voice_.calls().Named("SetFrameEncryptor");
  ASSERT_EQ(encryptors.size(), 1u);
  EXPECT_EQ(encryptors[0].ssrc, 1001u);
  EXPECT_EQ(encryptors[0].call_site, "SetFrameEncryptor");
  std::vector<MediaChannelCall> transformers = voice_.calls().Named("SetEncoderToPacketizerFrameTransformer");
  ASSERT_EQ(transformers.size(), 1u);
  EXPECT_EQ(transformers[0].ssrc, 1001u);
  EXPECT_EQ(transformers[0].call_site, "SetEncoderToPacketizerFrameTransformer");
  // The initial encodings were used up by the first SSRC.
  EXPECT_EQ(voice_.calls().Count("SetRtpSendParameters"), 0u);
  ExpectAllOnWorker(voice_.calls().All());
}

// The setParameters() transaction rules of the W3C peer-connection API
// recommendation (RTCRtpSender.setParameters): parameters must come from a
// getParameters() call, carry its transactionId unchanged, and each
// transactionId serves one setParameters() only.
TEST_F(RtpSenderTest, SetParametersTransactionRules) {
  MakeSendingAudioSender();
  enum Step { kGet, kSetWithLast, kSetWithStale, kSetWithForged };
  // Each case lists its steps and the expected error type for the set steps only. For example,
  // get, set, set gives NONE and then INVALID_STATE, because the first set spends the id; get,
  // get, then a set with the first result is stale and gives INVALID_MODIFICATION.
  const struct {
    std::vector<Step> steps;
    std::vector<RTCErrorType> results;  // one per set step
  } kCases[] = {
      {{kSetWithLast}, {RTCErrorType::INVALID_STATE}},
      {{kGet, kSetWithLast}, {RTCErrorType::NONE}},
      {{kGet, kSetWithLast, kSetWithLast}, {RTCErrorType::NONE, RTCErrorType::INVALID_STATE}},
      {{kGet, kSetWithForged}, {RTCErrorType::INVALID_MODIFICATION}},
      {{kGet, kGet, kSetWithStale}, {RTCErrorType::INVALID_MODIFICATION}},
      {{kGet, kGet, kSetWithLast}, {RTCErrorType::NONE}},
  };
  for (size_t i = 0; i < sizeof(kCases) / sizeof(kCases[0]); ++i) {
    // A fresh sender per case, so no transaction id carries over from the previous case.
    audio_sender_ = nullptr;
    MakeSendingAudioSender();
    std::vector<RtpParameters> got;
    std::vector<RTCErrorType> results;
    RtpParameters last;
    for (Step step : kCases[i].steps) {
      if (step == kGet) {
        got.push_back(audio_sender_->GetParameters());
        continue;
      }
      // A set with no earlier get uses default parameters. A stale set uses the first get's
      // result, and a forged set appends one character to the last id.
      RtpParameters parameters = got.empty() ? RtpParameters() : got.back();
      if (step == kSetWithStale) parameters = got.front();
      if (step == kSetWithForged) parameters.transaction_id += "x";
      results.push_back(audio_sender_->SetParameters(parameters).type());
    }
    EXPECT_EQ(results, kCases[i].results) << "case " << i;
  }
}

TEST_F(RtpSenderTest, SetParametersErrorTexts) {
  MakeSendingAudioSender();
  {
    test::ScopedLogCapture log(rtc::LS_ERROR);
    // Never calling getParameters gives INVALID_STATE, and the log line also carries the error
    // type.
    RTCError error = audio_sender_->SetParameters(RtpParameters());
    EXPECT_EQ(error.type(), RTCErrorType::INVALID_STATE);
    EXPECT_STREQ(error.message(),
                 "Failed to set parameters since getParameters() has never been called on this sender");
    EXPECT_TRUE(log.Contains("getParameters() has never been called on this sender (INVALID_STATE)"));
  }
  RtpParameters parameters = audio_sender_->GetParameters();
  EXPECT_FALSE(parameters.transaction_id.empty());
  // Every GetParameters issues a new id, so this second call makes the saved parameters stale.
  EXPECT_NE(audio_sender_->GetParameters().transaction_id, parameters.transaction_id);
  RTCError stale = audio_sender_->SetParameters(parameters);
  EXPECT_EQ(stale.type(), RTCErrorType::INVALID_MODIFICATION);
  EXPECT_STREQ(stale.message(),
               "Failed to set parameters since the transaction_id doesn't match the last value returned from "
               "getParameters()");
  // After Stop even fresh parameters are refused with INVALID_STATE.
  audio_sender_->Stop();
  RTCError stopped = audio_sender_->SetParameters(audio_sender_->GetParameters());
  EXPECT_EQ(stopped.type(), RTCErrorType::INVALID_STATE);
  EXPECT_STREQ(stopped.message(), "Cannot set parameters on a stopped sender.");
}

TEST_F(RtpSenderTest, UnimplementedParametersAreRefused) {
  // There is no channel and no SSRC, so validation runs against the two initial encodings set
  // here.
  video_sender_ = VideoRtpSender::Create(worker_.get(), "v1", nullptr);
  RtpParameters two = video_sender_->GetParametersInternal();
  two.encodings.resize(2);
  video_sender_->SetInitialEncodings(two.encodings);
  const struct {
    const char* name;
    void (*change)(RtpParameters*);
    bool unsupported;
  } kCases[] = {
      {"mid", [](RtpParameters* p) { p->mid = "0"; }, true},
      {"second network priority", [](RtpParameters* p) { p->encodings[1].network_priority = 2.0; }, true},
      {"second bitrate priority", [](RtpParameters* p) { p->encodings[1].bitrate_priority = 2.0; }, true},
      {"dependency rids", [](RtpParameters* p) { p->encodings[0].dependency_rids = {"h"}; }, true},
      {"first bitrate priority", [](RtpParameters* p) { p->encodings[0].bitrate_priority = 2.0; }, false},
      {"max bitrate", [](RtpParameters* p) { p->encodings[0].max_bitrate_bps = 100000; }, false},
  };
  for (const auto& c : kCases) {
    // Read again on each pass so every set carries the newest transaction id. Accepted values
    // carry over into the next case.
    RtpParameters parameters = video_sender_->GetParameters();
    c.change(&parameters);
    RTCError error = video_sender_->SetParameters(parameters);
    if (c.unsupported) {
      EXPECT_EQ(error.type(), RTCErrorType::UNSUPPORTED_PARAMETER) << c.name;
      EXPECT_STREQ(error.message(), "Attempted to set an unimplemented parameter of RtpParameters.") << c.name;
    } else {
      EXPECT_TRUE(error.ok()) << c.name << ": " << error.message();
    }
  }
}

TEST_F(RtpSenderTest, ParametersBeforeTheSsrcArePushedOnceAtTheFirstSsrc) {
  // Channel attached but no SSRC yet: the accepted change stays in init_send_encodings, and no
  // channel call is made.
  audio_sender_ = AudioRtpSender::Create(worker_.get(), "a1", nullptr, nullptr);
  ASSERT_TRUE(audio_sender_->SetTrack(audio_track_.get()));
  audio_sender_->AttachMediaChannel(&voice_);
  RtpParameters parameters = audio_sender_->GetParameters();
  parameters.encodings[0].max_bitrate_bps = 32000;
  ASSERT_TRUE(audio_sender_->SetParameters(parameters).ok());
  EXPECT_TRUE(voice_.calls().All().empty());
  EXPECT_EQ(audio_sender_->init_send_encodings()[0].max_bitrate_bps, 32000);

  // Without a channel, the change is validated against the initial ones.
  parameters = audio_sender_->GetParameters();
  parameters.encodings.resize(2);
  // Going from one encoding to two is refused as INVALID_MODIFICATION.
  EXPECT_EQ(audio_sender_->SetParameters(parameters).type(), RTCErrorType::INVALID_MODIFICATION);

  // The first SSRC pushes the stored encoding exactly once, with the SSRC filled in, and empties
  // the initial list. A later SSRC pushes nothing more.
  audio_sender_->SetSsrc(1000);
  ASSERT_EQ(voice_.calls().Count("SetRtpSendParameters"), 1u);
  RtpParameters applied = voice_.send_parameters().Get(1000);
  ASSERT_EQ(applied.encodings.size(), 1u);
  EXPECT_EQ(applied.encodings[0].max_bitrate_bps, 32000);
  EXPECT_EQ(applied.encodings[0].ssrc, 1000u);
  EXPECT_TRUE(audio_sender_->init_send_encodings().empty());
  audio_sender_->SetSsrc(1001);
  EXPECT_EQ(voice_.calls().Count("SetRtpSendParameters"), 1u);
}

TEST_F(RtpSenderTest, ShorterChannelEncodingListMergesOnlyCommonPositions) {
  video_sender_ = VideoRtpSender::Create(worker_.get(), "v1", nullptr);
  std::vector<RtpEncodingParameters> three(3);
  three[2].max_bitrate_bps = 1;
  // Three initial encodings are set, and only the third has a bitrate cap.
  video_sender_->SetInitialEncodings(three);
  video_sender_->AttachMediaChannel(&video_);
  video_sender_->SetSsrc(2000);  // the channel's stream holds one encoding
  // The channel's single encoding is kept; the stream does not grow to three.
  EXPECT_EQ(video_.send_parameters().Get(2000).encodings.size(), 1u);
}

TEST_F(RtpSenderTest, DisabledLayerIsHiddenAndRestoredInPlace) {
  MakeSendingVideoSender();
  RtpParameters channel_parameters;
  // The channel holds three layers, f, h and q, on SSRC 2000, and h is capped at 500000.
  for (const char* rid : {"f", "h", "q"}) {
    RtpEncodingParameters encoding;
    encoding.rid = rid;
    encoding.ssrc = 2000;
    channel_parameters.encodings.push_back(encoding);
  }
  channel_parameters.encodings[1].max_bitrate_bps = 500000;
  video_.send_parameters().Set(2000, channel_parameters);

  // Disabling h marks it inactive in the channel and hides it from GetParameters, so visible
  // position 1 is q.
  ASSERT_TRUE(video_sender_->DisableLayersByRid({"h"}).ok());
  EXPECT_FALSE(video_.send_parameters().Get(2000).encodings[1].active);
  RtpParameters visible = video_sender_->GetParameters();
  ASSERT_EQ(visible.encodings.size(), 2u);
  EXPECT_EQ(visible.encodings[0].rid, "f");
  EXPECT_EQ(visible.encodings[1].rid, "q");

  visible.encodings[1].max_bitrate_bps = 100000;
  video_.calls().Clear();
  // Editing visible position 1 changes q to 100000. The hidden h keeps its own cap and inactive
  // flag in the middle position.
  ASSERT_TRUE(video_sender_->SetParameters(visible).ok());
  RtpParameters applied = video_.send_parameters().Get(2000);
  ASSERT_EQ(applied.encodings.size(), 3u);
  EXPECT_EQ(applied.encodings[0].rid, "f");
  EXPECT_EQ(applied.encodings[1].rid, "h");
  EXPECT_EQ(applied.encodings[1].max_bitrate_bps, 500000);
  EXPECT_FALSE(applied.encodings[1].active);
  EXPECT_EQ(applied.encodings[2].rid, "q");
  EXPECT_EQ(applied.encodings[2].max_bitrate_bps, 100000);
  // Every channel call made by the set must carry the call site SetParametersInternal.
  for (const MediaChannelCall& call : video_.calls().All()) EXPECT_EQ(call.call_site, "SetParametersInternal");

  // Too few encodings for the visible positions: refused, nothing applied.
  RtpParameters short_list = video_sender_->GetParameters();
  short_list.encodings.resize(1);
  RTCError error = video_sender_->SetParameters(short_list);
  EXPECT_EQ(error.type(), RTCErrorType::INVALID_MODIFICATION);
  EXPECT_STREQ(error.message(), "Attempted to set RtpParameters with different encoding count");
  // q still has 100000, which shows the refused set changed nothing.
  EXPECT_EQ(video_.send_parameters().Get(2000).encodings[2].max_bitrate_bps, 100000);
}

// RIDs of the shapes RFC 8851 §10 allows (rid-id = 1*(alpha-numeric / "-" /
// "_")): each names exactly its own layer, compared as written (RIDs are
// case-sensitive), so a differently cased name refers to no layer.
TEST_F(RtpSenderTest, LayersAreNamedByExactRid) {
  // Covers a digit, a single letter, a hyphen, an underscore and mixed case.
  const std::vector<std::string> kRids = {"1", "h", "hi-res", "lo_res", "A1"};
  for (size_t disabled = 0; disabled < kRids.size(); ++disabled) {
    // Each round has its own channel and sender, so only one layer is disabled at a time.
    rtcmedia::CallLoggingVideoMediaChannel channel;
    rtc::scoped_refptr<VideoRtpSender> sender = VideoRtpSender::Create(worker_.get(), "v", nullptr);
    sender->AttachMediaChannel(&channel);
    sender->SetSsrc(2000);
    RtpParameters channel_parameters;
    for (const std::string& rid : kRids) {
      RtpEncodingParameters encoding;
      encoding.rid = rid;
      channel_parameters.encodings.push_back(encoding);
    }
    channel.send_parameters().Set(2000, channel_parameters);
    std::string other_case = kRids[disabled];
    // Swaps the case of every letter: "hi-res" becomes "HI-RES" and "A1" becomes "a1". "1" stays
    // the same, so the wrong-case check is skipped for it.
    for (char& c : other_case) c = islower(static_cast<unsigned char>(c)) ? toupper(c) : tolower(c);
    if (other_case != kRids[disabled]) {
      EXPECT_EQ(sender->DisableLayersByRid({other_case}).type(), RTCErrorType::INVALID_PARAMETER) << other_case;
    }
    ASSERT_TRUE(sender->DisableLayersByRid({kRids[disabled]}).ok()) << kRids[disabled];
    std::vector<std::string> visible;
    for (const RtpEncodingParameters& encoding : sender->GetParameters().encodings) {
      visible.push_back(encoding.rid);
    }
    std::vector<std::string> expected = kRids;
    // The expected list is the original order with only the disabled RID removed.
    expected.erase(expected.begin() + disabled);
    EXPECT_EQ(visible, expected);
    // Stopped before the channel leaves scope at the end of the round, because the sender was
    // given a pointer to that channel.
    sender->Stop();
  }
}

TEST_F(RtpSenderTest, DisableLayersBeforeTheSsrcDropsInitialEncodings) {
  video_sender_ = VideoRtpSender::Create(worker_.get(), "v1", nullptr);
  std::vector<RtpEncodingParameters> layers(3);
  layers[0].rid = "f";
  layers[1].rid = "h";
  layers[2].rid = "q";
  video_sender_->SetInitialEncodings(layers);
  RtpParameters before = video_sender_->GetParameters();
  // With no SSRC, disabling h removes it from init_send_encodings, which leaves f and q.
  ASSERT_TRUE(video_sender_->DisableLayersByRid({"h"}).ok());
  std::vector<RtpEncodingParameters> remaining = video_sender_->init_send_encodings();
  ASSERT_EQ(remaining.size(), 2u);
  EXPECT_EQ(remaining[1].rid, "q");
  // The transaction id was used up.
  EXPECT_EQ(video_sender_->SetParameters(before).type(), RTCErrorType::INVALID_STATE);
}

TEST_F(RtpSenderTest, DisableLayersByRidErrors) {
  MakeSendingVideoSender();
  // An unknown RID gives INVALID_PARAMETER and the message names it. An empty list succeeds
  // without doing anything.
  RTCError unknown = video_sender_->DisableLayersByRid({"x"});
  EXPECT_EQ(unknown.type(), RTCErrorType::INVALID_PARAMETER);
  EXPECT_STREQ(unknown.message(), "RID: x does not refer to a valid layer.");
  EXPECT_TRUE(video_sender_->DisableLayersByRid({}).ok());
  video_sender_->Stop();
  // After Stop any disable request is refused with INVALID_STATE.
  RTCError stopped = video_sender_->DisableLayersByRid({"x"});
  EXPECT_EQ(stopped.type(), RTCErrorType::INVALID_STATE);
  EXPECT_STREQ(stopped.message(), "Cannot disable encodings on a stopped sender.");
}

TEST_F(RtpSenderTest, ObserversBeforeTheSsrcNeverReachTheChannel) {
  video_sender_ = VideoRtpSender::Create(worker_.get(), "v1", nullptr);
  video_sender_->AttachMediaChannel(&video_);
  // An observer set before the SSRC is not forwarded when the SSRC arrives. Only an observer set
  // afterwards reaches the channel, on the worker.
  video_sender_->SetEncoderStatsObserver(rtc::make_ref_counted<FakeEncoderStats>());
  video_sender_->SetSsrc(2000);
  EXPECT_EQ(video_.calls().Count("SetEncoderStatsObserver"), 0u);
  video_sender_->SetEncoderStatsObserver(rtc::make_ref_counted<FakeEncoderStats>());
  std::vector<MediaChannelCall> calls = video_.calls().Named("SetEncoderStatsObserver");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].call_site, "SetEncoderStatsObserver");
  EXPECT_EQ(calls[0].thread, worker_.get());
}

TEST_F(RtpSenderTest, DtmfNeedsAChannelAndAnSsrc) {
  audio_sender_ = AudioRtpSender::Create(worker_.get(), "a1", nullptr, nullptr);
  {
    test::ScopedLogCapture log(rtc::LS_ERROR);
    // The guards are checked in order, channel before SSRC, as the two log lines show.
    EXPECT_FALSE(audio_sender_->InsertDtmf(1, 100));
    EXPECT_TRUE(log.Contains("InsertDtmf: No audio channel exists."));
  }
  audio_sender_->AttachMediaChannel(&voice_);
  {
    test::ScopedLogCapture log(rtc::LS_ERROR);
    EXPECT_FALSE(audio_sender_->InsertDtmf(1, 100));
    EXPECT_TRUE(log.Contains("InsertDtmf: Sender does not have SSRC."));
    EXPECT_FALSE(audio_sender_->CanInsertDtmf());
    EXPECT_TRUE(log.Contains("CanInsertDtmf: Sender does not have SSRC."));
    // The proxy answers the same way as the sender, which is its provider.
    EXPECT_FALSE(audio_sender_->GetDtmfSender()->CanInsertDtmf());
  }
  audio_sender_->SetSsrc(1000);
  EXPECT_TRUE(audio_sender_->GetDtmfSender()->CanInsertDtmf());
  EXPECT_TRUE(audio_sender_->InsertDtmf(11, 120));
  std::vector<MediaChannelCall> inserts = voice_.calls().Named("InsertDtmf");
  ASSERT_EQ(inserts.size(), 1u);
  // The fake channel stores code * 100000 + duration, so code 11 with 120 ms is recorded as
  // 1100120.
  EXPECT_EQ(inserts[0].value, 11 * 100000 + 120);
  EXPECT_EQ(inserts[0].call_site, "InsertDtmf");
  // Makes the fake channel fail the insert, so the sender's failure log can be checked.
  voice_.set_insert_dtmf_result(false);
  test::ScopedLogCapture log(rtc::LS_ERROR);
  EXPECT_FALSE(audio_sender_->InsertDtmf(1, 100));
  EXPECT_TRUE(log.Contains("Failed to insert DTMF to channel."));
}

TEST_F(RtpSenderTest, DestroyedAudioSenderLeavesItsDtmfSenderUnable) {
  MakeSendingAudioSender();
  rtc::scoped_refptr<DtmfSenderInterface> dtmf = audio_sender_->GetDtmfSender();
  ASSERT_TRUE(dtmf->InsertDtmf("123", 100, 50));
  // The tones are queued but none has reached the channel yet. Once the sender is released, the
  // DTMF sender can no longer insert anything.
  audio_sender_ = nullptr;
  EXPECT_FALSE(dtmf->CanInsertDtmf());
  EXPECT_EQ(voice_.calls().Count("InsertDtmf"), 0u);
}

TEST_F(RtpSenderTest, AudioLevelAndEnabledFlag) {
  audio_sender_ = AudioRtpSender::Create(worker_.get(), "a1", nullptr, nullptr);
  EXPECT_EQ(audio_sender_->GetAudioLevel().peer_id, 0xFFFFFFFFu);
  ASSERT_TRUE(audio_sender_->SetTrack(audio_track_.get()));
  audio_sender_->AttachMediaChannel(&voice_);
  audio_sender_->SetSsrc(1000);
  VEXOAudioLevel level = audio_sender_->GetAudioLevel();
  // The fake channel reports peer id 7 and is asked once, with the send-side flag.
  EXPECT_EQ(level.peer_id, 7u);
  std::vector<MediaChannelCall> levels = voice_.calls().Named("GetAudioLevelBySSrc");
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_EQ(levels[0].value, 1);  // send side
  EXPECT_EQ(levels[0].call_site, "GetAudioLevel");

  voice_.calls().Clear();
  // Disabling the track goes through OnChanged to a single SetAudioSend with enable 0 that still
  // carries the source.
  audio_track_->set_enabled(false);
  std::vector<MediaChannelCall> sends = voice_.calls().Named("SetAudioSend");
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].value, 0);
  EXPECT_TRUE(sends[0].with_source);
}

TEST_F(RtpSenderTest, LocalAudioTrackIsKnownToStatisticsWhileSending) {
  stats_test::RecordingPeerConnection pc(rtc::Thread::Current(), worker_.get(), worker_.get());
  // Overrides both hooks so the calls can be read back as "record/forget track ssrc" strings.
  class Recorder : public StatsCollector {
   public:
    explicit Recorder(PeerConnectionInternal* pc) : StatsCollector(pc) {}
    void RecordLocalAudioTrack(AudioTrackInterface* track, uint32_t ssrc) override {
      events.push_back("record " + track->id() + " " + std::to_string(ssrc));
    }
    void ForgetLocalAudioTrack(AudioTrackInterface* track, uint32_t ssrc) override {
      events.push_back("forget " + track->id() + " " + std::to_string(ssrc));
    }
    std::vector<std::string> events;
  } recorder(&pc);
  audio_sender_ = AudioRtpSender::Create(worker_.get(), "a1", &recorder, nullptr);
  audio_sender_->AttachMediaChannel(&voice_);
  ASSERT_TRUE(audio_sender_->SetTrack(audio_track_.get()));
  // Without an SSRC nothing is recorded, even though a channel and a track are present.
  EXPECT_TRUE(recorder.events.empty());
  audio_sender_->SetSsrc(1000);
  audio_sender_->SetSsrc(1001);
  audio_sender_->Stop();
  // Each SSRC change forgets the old SSRC before recording the new one, and Stop forgets the last.
  EXPECT_THAT(recorder.events, ElementsAre("record mic 1000", "forget mic 1000", "record mic 1001", "forget mic 1001"));
}

TEST_F(RtpSenderTest, SetStreamsTellsTheObserver) {
  MakeSendingAudioSender();
  // The ids are kept in the given order, and the observer is told once.
  audio_sender_->SetStreams({"s1", "s2"});
  EXPECT_THAT(audio_sender_->stream_ids(), ElementsAre("s1", "s2"));
  EXPECT_EQ(streams_observer_.calls, 1);
}

TEST_F(RtpSenderTest, StopIsFinal) {
  MakeSendingAudioSender();
  voice_.calls().Clear();
  audio_sender_->Stop();
  // Stop clears sending once, through ClearSend.
  EXPECT_EQ(voice_.calls().Named("SetAudioSend")[0].call_site, "ClearSend");
  voice_.calls().Clear();
  // A second Stop and a later SetSsrc reach the channel not at all. SetTrack fails with a log, the
  // old track stays, and GetParameters returns no encodings.
  audio_sender_->Stop();
  audio_sender_->SetSsrc(5);
  test::ScopedLogCapture log(rtc::LS_ERROR);
  EXPECT_FALSE(audio_sender_->SetTrack(nullptr));
  EXPECT_TRUE(log.Contains("SetTrack can't be called on a stopped RtpSender."));
  EXPECT_TRUE(voice_.calls().All().empty());
  EXPECT_EQ(audio_sender_->track().get(), audio_track_.get());
  EXPECT_TRUE(audio_sender_->GetParameters().encodings.empty());
}

TEST_F(RtpSenderTest, FirstPacketSentObserver) {
  MakeSendingVideoSender();
  CountingFirstPacketObserver observer;
  // Only the notification for SSRC 2000 counts. It arrives before any observer is set and is
  // delivered once when the observer is set.
  video_sender_->NotifyFirstPacketSent(nullptr, 1);  // another stream
  video_sender_->NotifyFirstPacketSent(nullptr, 2000);
  video_sender_->SetFirstPacketSentObserver(&observer);
  EXPECT_THAT(observer.types, ElementsAre(rtcmedia::MEDIA_TYPE_VIDEO));
  // Clearing the observer and setting it again delivers nothing more.
  video_sender_->SetFirstPacketSentObserver(nullptr);
  video_sender_->SetFirstPacketSentObserver(&observer);
  EXPECT_EQ(observer.types.size(), 1u);
}

TEST_F(RtpSenderTest, VideoContentHintDecidesScreencast) {
  // The source is not a screencast, so the starting send is not one either.
  video_track_->fake_source()->is_screencast_ = false;
  MakeSendingVideoSender();
  EXPECT_FALSE(video_.last_is_screencast());
  const struct {
    VideoTrackInterface::ContentHint hint;
    bool screencast;
  } kCases[] = {{VideoTrackInterface::ContentHint::kDetailed, true},
                {VideoTrackInterface::ContentHint::kFluid, false},
                {VideoTrackInterface::ContentHint::kText, true},
                {VideoTrackInterface::ContentHint::kNone, false}};
  for (const auto& c : kCases) {
    video_.calls().Clear();
    // Each hint change makes exactly one SetVideoSend from SetSend. kDetailed and kText force
    // screencast, kFluid clears it, and kNone falls back to the source's false.
    video_track_->set_content_hint(c.hint);
    std::vector<MediaChannelCall> sends = video_.calls().Named("SetVideoSend");
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].call_site, "SetSend");
    EXPECT_EQ(video_.last_is_screencast(), c.screencast) << static_cast<int>(c.hint);
  }
}

TEST_F(RtpSenderTest, VideoPauseObserverHandOff) {
  class PauseObserver : public VideoPauseStatusObserver {
   public:
    bool IsPaused() override { return false; }
    void OnPauseStatusChanged(rtc::VideoSourceInterface<VideoFrame>*, bool) override {}
  } pause_observer;
  // The fake channel returns this observer from SetVideoSend, and the sender hands it to the
  // track.
  video_.set_pause_status_observer(&pause_observer);
  MakeSendingVideoSender();
  ASSERT_FALSE(video_track_->status_observers().empty());
  EXPECT_EQ(video_track_->status_observers().back(), &pause_observer);
  // SSRC 0 clears sending, and the track's observer becomes null before the channel call.
  video_sender_->SetSsrc(0);
  EXPECT_EQ(video_track_->status_observers().back(), nullptr);
  EXPECT_EQ(video_.calls().Named("SetVideoSend").back().call_site, "ClearSend");

  test::ScopedLogCapture log(rtc::LS_ERROR);
  // The remaining checks cover what a video sender refuses: a DTMF sender, an RTP video sender
  // without an SSRC, and any real audio level.
  EXPECT_EQ(video_sender_->GetDtmfSender(), nullptr);
  EXPECT_TRUE(log.Contains("Tried to get DTMF sender from video sender."));
  EXPECT_EQ(video_sender_->GetRtpVideoSender(), nullptr);
  EXPECT_TRUE(log.Contains("GetRtpVideoSender: no media channel or ssrc."));
  EXPECT_EQ(video_sender_->GetAudioLevel().peer_id, 0xFFFFFFFFu);
}

TEST(LocalAudioSinkAdapterTest, ForwardsToTheSinkAndClosesIt) {
  RecordingAudioSink sink;
  {
    LocalAudioSinkAdapter adapter;
    int16_t pcm[480] = {};
    // The first block arrives before any sink is set and is dropped. The second is forwarded with
    // its format.
    adapter.OnData(pcm, 16, 48000, 1, 480);  // no sink yet: dropped
    adapter.SetSink(&sink);
    adapter.OnData(pcm, 16, 48000, 1, 480);
    EXPECT_EQ(sink.closes, 0);
  }
  ASSERT_EQ(sink.data.size(), 1u);
  EXPECT_THAT(sink.data[0], ElementsAre(16, 48000, 1, 480));
  EXPECT_EQ(sink.closes, 1);
}

}  // namespace
}  // namespace vrtc
