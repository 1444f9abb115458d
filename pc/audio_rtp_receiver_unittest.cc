// The audio RTP receiver over a recording voice channel, on one thread (the
// worker hops run inline; the remote source's posted end is dispatched by
// hand).
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/media_stream_proxy.h"
#include "pc/audio_receiver_fakes_for_testing.h"
#include "pc/audio_rtp_receiver.h"
#include "pc/media_stream.h"
#include "pc/remote_audio_source.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/thread.h"
#include "rtc_base/vexo_global_config.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Runs every message already queued on the current thread without waiting for new ones; tests call
// it after steps that may post work, so that work has run before its effects are checked.
void DispatchPendingMessages() {
  rtc::Thread* thread = rtc::Thread::Current();
  rtc::Message msg;
  while (thread->Get(&msg, 0)) thread->Dispatch(&msg);
}

// Keeps each first-packet notification in arrival order, so a test can tell both whether an
// observer was told and how many times.
class RecordingReceiverObserver : public RtpReceiverObserverInterface {
 public:
  void OnFirstPacketReceived(rtcmedia::MediaType media_type) override { told.push_back(media_type); }
  std::vector<rtcmedia::MediaType> told;
};

// Has no behaviour of its own; tests only compare its pointer and look for it in the recorded
// channel calls.
class TestDecryptor : public FrameDecryptorInterface {};

class AudioRtpReceiverTest : public ::testing::Test {
 protected:
  // The receiver is released first, while the channel still holds its raw sinks, so its destructor
  // can still reach the channel. The sinks are dropped next and the queued messages run, so no
  // posted work from one test is left for the next.
  void TearDown() override {
    receiver_ = nullptr;
    channel_.DropRawSinks();
    DispatchPendingMessages();
  }

  // Both casts rely on the receiver's track being an audio track whose source is a
  // RemoteAudioSource; tests use it to set the volume the way an application would.
  RemoteAudioSource* source() {
    return static_cast<RemoteAudioSource*>(
        static_cast<AudioTrackInterface*>(receiver_->track().get())->GetSource());
  }

  // Recorded calls are cleared after binding, so a test sees only the calls its own later steps
  // cause.
  void Bind(uint32_t ssrc) {
    receiver_->AttachMediaChannel(&channel_);
    receiver_->SetupMediaChannel(ssrc);
    channel_.ClearCalls();
  }

  // Declared before receiver_, so when the fixture is destroyed the receiver is released first.
  rtcmedia::RecordingVoiceMediaChannel channel_;
  rtc::scoped_refptr<AudioRtpReceiver> receiver_ =
      AudioRtpReceiver::Create(rtc::Thread::Current(), "recv", std::vector<std::string>{"s1"});
};

// A new receiver is unbound: no SSRC (read as 0), an empty transaction id, a failing SetParameters
// and no sources. Its track, named after the receiver id, is already in the stream built from
// "s1".
TEST_F(AudioRtpReceiverTest, StartsStoppedWithItsTrackInItsStreams) {
  EXPECT_EQ(receiver_->id(), "recv");
  EXPECT_EQ(receiver_->media_type(), rtcmedia::MEDIA_TYPE_AUDIO);
  EXPECT_EQ(receiver_->track()->kind(), "audio");
  EXPECT_EQ(receiver_->track()->id(), "recv");
  EXPECT_THAT(receiver_->stream_ids(), ElementsAre("s1"));
  ASSERT_EQ(receiver_->streams().size(), 1u);
  EXPECT_NE(receiver_->streams()[0]->FindAudioTrack("recv"), nullptr);
  EXPECT_EQ(receiver_->GetSsrc(), 0u);
  EXPECT_EQ(receiver_->GetParameters().transaction_id, "");
  EXPECT_FALSE(receiver_->SetParameters(RtpParameters()));
  EXPECT_THAT(receiver_->GetSources(), IsEmpty());
  EXPECT_GT(receiver_->GetAttachmentId(), 0);
}

// Created just after the fixture's receiver, so it gets the next attachment id.
TEST_F(AudioRtpReceiverTest, AttachmentIdsAreUniqueAcrossReceivers) {
  rtc::scoped_refptr<AudioRtpReceiver> other =
      AudioRtpReceiver::Create(rtc::Thread::Current(), "other", std::vector<std::string>{});
  EXPECT_EQ(other->GetAttachmentId(), receiver_->GetAttachmentId() + 1);
}

TEST_F(AudioRtpReceiverTest, SetupWithoutChannelLogsAndChangesNothing) {
  test::ScopedLogCapture log(rtc::LS_ERROR);
  receiver_->SetupMediaChannel(5);
  receiver_->SetupUnsignaledMediaChannel();
  EXPECT_TRUE(log.Contains("AudioRtpReceiver::SetupMediaChannel: No audio channel exists."));
  EXPECT_TRUE(log.Contains("AudioRtpReceiver::SetupUnsignaledMediaChannel: No audio channel exists."));
  EXPECT_EQ(receiver_->GetSsrc(), 0u);
}

// Values set while unbound are replayed at setup in this order: sink, playout delay (0.3 s becomes
// 300 ms), the cached volume 1 and the stored decryptor. Attaching alone calls nothing.
TEST_F(AudioRtpReceiverTest, SetupBindsSourceDelayVolumeAndDecryptor) {
  rtc::scoped_refptr<FrameDecryptorInterface> decryptor = new rtc::RefCountedObject<TestDecryptor>();
  receiver_->SetFrameDecryptor(decryptor);  // unbound: stored only
  receiver_->SetJitterBufferMinimumDelay(0.3);
  receiver_->AttachMediaChannel(&channel_);
  EXPECT_THAT(channel_.calls(), IsEmpty());
  receiver_->SetupMediaChannel(1234);
  EXPECT_THAT(channel_.calls(),
              ElementsAre("SetRawAudioSink 1234 sink", "SetBaseMinimumPlayoutDelayMs 1234 300",
                          "SetOutputVolume 1234 1", "SetFrameDecryptor 1234 decryptor"));
  EXPECT_EQ(receiver_->GetSsrc(), 1234u);
  EXPECT_EQ(receiver_->GetFrameDecryptor(), decryptor);
}

TEST_F(AudioRtpReceiverTest, SameSsrcIsANoOpAndANewOneRestartsSourceAndDelay) {
  Bind(1);
  receiver_->SetupMediaChannel(1);
  EXPECT_THAT(channel_.calls(), IsEmpty());
  receiver_->SetJitterBufferMinimumDelay(0.1);
  // Drops whatever the delay change sent for SSRC 1, so only the restart's calls are checked: the
  // old sink is detached before the new one binds, and 0.1 s is sent as 100 ms.
  channel_.ClearCalls();
  receiver_->SetupMediaChannel(2);
  EXPECT_THAT(channel_.calls(),
              ElementsAre("SetRawAudioSink 1 none", "SetRawAudioSink 2 sink",
                          "SetBaseMinimumPlayoutDelayMs 2 100", "SetOutputVolume 2 1"));
  // Lets work posted by the old sink's removal run before the track state is read.
  DispatchPendingMessages();
  // The old SSRC's sink was dropped, yet the track plays the new one.
  EXPECT_EQ(receiver_->track()->state(), MediaStreamTrackInterface::kLive);
}

// The unsignaled stream binds on SSRC 0; no playout delay call follows because none was set.
TEST_F(AudioRtpReceiverTest, UnsignaledStreamUsesSsrcZero) {
  receiver_->AttachMediaChannel(&channel_);
  receiver_->SetupUnsignaledMediaChannel();
  EXPECT_THAT(channel_.calls(), ElementsAre("SetRawAudioSink 0 sink", "SetOutputVolume 0 1"));
  receiver_->SetupUnsignaledMediaChannel();  // same (empty) SSRC: nothing
  EXPECT_EQ(channel_.calls().size(), 2u);
}

// Trace: disabling sends 0; enabling restores the cached 1; 0.25 applies at once; disabling sends
// 0; 0.75 while disabled is only cached; enabling sends 0.75. Five calls in all.
TEST_F(AudioRtpReceiverTest, DisabledTrackMutesAndEnablingRestoresTheLastVolume) {
  Bind(9);
  receiver_->track()->set_enabled(false);
  receiver_->track()->set_enabled(true);
  source()->ApplyVolume(0.25);
  receiver_->track()->set_enabled(false);
  source()->ApplyVolume(0.75);  // stored, but the track stays muted
  receiver_->track()->set_enabled(true);
  EXPECT_THAT(channel_.calls(),
              ElementsAre("SetOutputVolume 9 0", "SetOutputVolume 9 1", "SetOutputVolume 9 0.25",
                          "SetOutputVolume 9 0", "SetOutputVolume 9 0.75"));
}

// A volume set before any channel is logged and cached, and setup then sends 0.5 instead of the
// default 1.
TEST_F(AudioRtpReceiverTest, VolumeWithoutChannelIsKeptAndLogged) {
  test::ScopedLogCapture log(rtc::LS_ERROR);
  source()->ApplyVolume(0.5);
  EXPECT_TRUE(log.Contains("AudioRtpReceiver::OnSetVolume: No audio channel exists."));
  receiver_->AttachMediaChannel(&channel_);
  receiver_->SetupMediaChannel(3);
  EXPECT_THAT(channel_.calls(), ElementsAre("SetRawAudioSink 3 sink", "SetOutputVolume 3 0.5"));
}

TEST_F(AudioRtpReceiverTest, StopMutesOnceAndNeutralValuesFollow) {
  Bind(4);
  receiver_->Stop();
  // A second Stop sends nothing, since only the first finds the receiver running.
  receiver_->Stop();
  EXPECT_THAT(channel_.calls(), ElementsAre("SetOutputVolume 4 0"));
  EXPECT_EQ(receiver_->GetParameters().transaction_id, "");
  EXPECT_FALSE(receiver_->SetParameters(RtpParameters()));
  EXPECT_THAT(receiver_->GetSources(), IsEmpty());
  EXPECT_TRUE(channel_.HasRawSink(4));  // the source stays bound
  receiver_->SetupMediaChannel(4);      // a setup starts it again
  // The same SSRC after Stop is not a no-op: the restart sends the cached volume 1 again.
  EXPECT_EQ(channel_.calls().back(), "SetOutputVolume 4 1");
}

// Each call goes to SSRC 6; the recording channel builds the transaction id from that SSRC.
TEST_F(AudioRtpReceiverTest, BoundReceiverReachesTheChannelOnItsSsrc) {
  Bind(6);
  EXPECT_EQ(receiver_->GetParameters().transaction_id, "receive-6");
  EXPECT_TRUE(receiver_->SetParameters(RtpParameters()));
  ASSERT_EQ(receiver_->GetSources().size(), 1u);
  receiver_->SetStreamId("peer-stream");
  E2eDelayInfo delay;
  delay.e2e_delay_ms = 180;
  channel_.set_e2e_delay(delay);
  absl::optional<E2EDelayInfo> reported = receiver_->GetE2EDelay();
  ASSERT_TRUE(reported);
  EXPECT_EQ(reported->e2e_delay_ms, 180);
  EXPECT_THAT(channel_.calls(),
              ElementsAre("GetRtpReceiveParameters 6", "SetRtpReceiveParameters 6", "GetSources 6",
                          "SetStreamId 6 peer-stream", "GetE2EDelay 6"));
}

// The log names which part is missing: first both the SSRC and the channel, then, after attaching,
// only the SSRC. Neither case calls the channel.
TEST_F(AudioRtpReceiverTest, E2EDelayAndStreamIdBeforeSetupLogWhatIsMissing) {
  test::ScopedLogCapture log(rtc::LS_ERROR);
  EXPECT_FALSE(receiver_->GetE2EDelay());
  EXPECT_TRUE(log.Contains("[ERROR] GetE2EDelay ssrc or media_channel is null ssrc is null "
                           "media_channel_ is null"));
  receiver_->AttachMediaChannel(&channel_);
  receiver_->SetStreamId("x");
  EXPECT_TRUE(log.Contains("[ERROR] SetStreamId ssrc or media_channel is null ssrc is null "
                           "media_channel_ not null"));
  EXPECT_THAT(channel_.calls(), IsEmpty());
}

TEST_F(AudioRtpReceiverTest, AudioLevelBelowTheFloorReadsAsSilence) {
  EXPECT_EQ(receiver_->GetAudioLevel().peer_id, 0xFFFFFFFFu);
  EXPECT_EQ(receiver_->GetAudioLevel().volume, 0);

  // The floor is read from the global threshold when a receiver is built, so the threshold is
  // restored right after construction and this receiver keeps 50. The cases show the floor is -50
  // and inclusive: -51 reads as -127, while -50 and 0 pass unchanged.
  VexoGlobalConfig* config = VexoGlobalConfig::GetInstance();
  const int64_t saved = config->AudioLevelThresholdMin;
  config->AudioLevelThresholdMin = 50;
  rtc::scoped_refptr<AudioRtpReceiver> receiver =
      AudioRtpReceiver::Create(rtc::Thread::Current(), "floor", std::vector<std::string>{});
  config->AudioLevelThresholdMin = saved;
  receiver->AttachMediaChannel(&channel_);
  receiver->SetupMediaChannel(8);

  struct Case {
    int32_t reported;
    int32_t returned;
  };
  for (const Case& c : {Case{-51, -127}, Case{-50, -50}, Case{0, 0}}) {
    VEXOAudioLevel level;
    level.peer_id = 77;
    level.volume = c.reported;
    channel_.set_audio_level(level);
    const VEXOAudioLevel got = receiver->GetAudioLevel();
    EXPECT_EQ(got.peer_id, 77u);
    EXPECT_EQ(got.volume, c.returned) << c.reported;
  }
  EXPECT_EQ(channel_.calls().back(), "GetAudioLevelBySSrc 8 receive");
  // Released here so it goes before the fixture's teardown drops the channel's sinks.
  receiver = nullptr;
}

// A first packet on another SSRC is ignored. One on SSRC 11 tells the present observer and sets
// the flag, so a later observer is told at once. Setting a null observer clears the flag, so the
// next one hears nothing.
TEST_F(AudioRtpReceiverTest, FirstPacketObserverAndTheFlagANullObserverClears) {
  Bind(11);
  RecordingReceiverObserver early, late, cleared;
  receiver_->OnFirstPacketForSsrc(nullptr, 12);  // another SSRC: nothing
  receiver_->SetObserver(&early);
  EXPECT_THAT(early.told, IsEmpty());
  receiver_->OnFirstPacketForSsrc(nullptr, 11);
  EXPECT_THAT(early.told, ElementsAre(rtcmedia::MEDIA_TYPE_AUDIO));
  receiver_->SetObserver(&late);  // the packet came before it: told at once
  EXPECT_THAT(late.told, ElementsAre(rtcmedia::MEDIA_TYPE_AUDIO));
  receiver_->SetObserver(nullptr);
  receiver_->SetObserver(&cleared);
  EXPECT_THAT(cleared.told, IsEmpty());
  // Leaves no pointer to a stack observer behind in the receiver.
  receiver_->SetObserver(nullptr);
}

TEST_F(AudioRtpReceiverTest, ReplacingStreamsComparesIds) {
  rtc::scoped_refptr<MediaStreamInterface> kept = receiver_->streams()[0];
  rtc::scoped_refptr<MediaStreamInterface> same_id =
      MediaStreamProxy::Create(rtc::Thread::Current(), MediaStream::Create("s1").get());
  rtc::scoped_refptr<MediaStreamInterface> added =
      MediaStreamProxy::Create(rtc::Thread::Current(), MediaStream::Create("s2").get());
  receiver_->ReplaceStreams({same_id, added});
  // "s1" stayed (by id), so its old object keeps the track and the new one gets none.
  EXPECT_NE(kept->FindAudioTrack("recv"), nullptr);
  EXPECT_EQ(same_id->FindAudioTrack("recv"), nullptr);
  EXPECT_NE(added->FindAudioTrack("recv"), nullptr);
  // A stream id list replaces the streams with new objects: the track leaves "s2" and joins the
  // stream made for "s3".
  receiver_->SetStreamIdList({"s3"});
  EXPECT_EQ(added->FindAudioTrack("recv"), nullptr);
  EXPECT_THAT(receiver_->stream_ids(), ElementsAre("s3"));
  EXPECT_NE(receiver_->streams()[0]->FindAudioTrack("recv"), nullptr);
}

// The first log line is written for any SSRC, and the "in ssrc=" line only for the bound SSRC 21,
// hence the count of one.
TEST_F(AudioRtpReceiverTest, FirstPacketCallbackLogsBothLinesForItsOwnSsrc) {
  Bind(21);
  test::ScopedLogCapture log(rtc::LS_INFO);
  receiver_->OnAudioFirstPacketReceived(nullptr, 22, 5);
  receiver_->OnAudioFirstPacketReceived(nullptr, 21, 6);
  EXPECT_TRUE(log.Contains(
      "[FirstFrame][Received][Audio]: OnAudioFirstPacketReceived ssrc=22, ssrc_=21, abs_tm=5"));
  EXPECT_EQ(log.Count("OnAudioFirstPacketReceived in ssrc="), 1u);
  EXPECT_TRUE(log.Contains("OnAudioFirstPacketReceived in ssrc=21, abs_tm=6"));
}

// Destruction sends a single mute to SSRC 31; the track stays live and the raw sink stays bound.
TEST_F(AudioRtpReceiverTest, DestroyingTheReceiverMutesButDoesNotEndTheSource) {
  Bind(31);
  rtc::scoped_refptr<MediaStreamTrackInterface> track = receiver_->track();
  receiver_ = nullptr;
  DispatchPendingMessages();
  EXPECT_THAT(channel_.calls(), ElementsAre("SetOutputVolume 31 0"));
  EXPECT_EQ(track->state(), MediaStreamTrackInterface::kLive);
  EXPECT_TRUE(channel_.HasRawSink(31));
}

// The decryptor reaches the channel only with an SSRC, a decryptor, a channel and a running
// receiver; each case lacks one of these, except the last. A started worker thread shows the call
// runs there.
TEST(ReceiverDecryptorTest, UnsetSsrcOrStoppedReceiverNeverReachesTheWorker) {
  rtcmedia::RecordingVoiceMediaChannel channel;
  rtc::scoped_refptr<FrameDecryptorInterface> decryptor = new rtc::RefCountedObject<TestDecryptor>();
  std::unique_ptr<rtc::Thread> worker = rtc::Thread::Create();
  worker->Start();
  struct Case {
    absl::optional<uint32_t> ssrc;
    bool with_decryptor;
    bool with_channel;
    bool stopped;
    bool reaches;
  };
  const Case cases[] = {
      {absl::nullopt, true, true, false, false}, {7u, true, true, true, false},
      {7u, false, true, false, false},           {7u, true, false, false, false},
      {7u, true, true, false, true},
  };
  for (const Case& c : cases) {
    channel.ClearCalls();
    RtpReceiverInternal::MaybeAttachFrameDecryptorToMediaChannel(
        c.ssrc, worker.get(), c.with_decryptor ? decryptor : nullptr,
        c.with_channel ? &channel : nullptr, c.stopped);
    if (c.reaches) {
      EXPECT_THAT(channel.calls(), ElementsAre("SetFrameDecryptor 7 decryptor"));
      EXPECT_THAT(channel.call_threads(), ElementsAre(worker.get()));
    } else {
      EXPECT_THAT(channel.calls(), IsEmpty());
    }
  }
  worker->Stop();
}

// One proxied stream per id, in input order; the repeated id "b" yields two distinct objects.
TEST(MakeRemoteStreamsTest, OneProxiedStreamPerIdInOrder) {
  std::vector<rtc::scoped_refptr<MediaStreamInterface>> streams =
      RtpReceiverInternal::MakeRemoteStreams({"b", "a", "b"});
  ASSERT_EQ(streams.size(), 3u);
  EXPECT_EQ(streams[0]->id(), "b");
  EXPECT_EQ(streams[1]->id(), "a");
  EXPECT_NE(streams[0].get(), streams[2].get());
  EXPECT_NE(dynamic_cast<MediaStreamProxy*>(streams[0].get()), nullptr);
}

}  // namespace
}  // namespace vrtc
