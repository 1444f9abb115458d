/*
 * Exercises the voice, video and RTP data channels across the three threads that ChannelThreads
 * provides: sends and receives run on the network thread, descriptions and media calls run on the
 * worker, and observer and data callbacks arrive on the signaling thread. ChannelTest shares one
 * FakeRtpTransport and up to three channels within a test. Its destructor hands each channel to
 * ChannelThreads for teardown before the transport goes away. Helpers build audio and video
 * content descriptions and streams that carry only SSRCs or only RIDs. Fake media channels record
 * what each channel applied, and log and event captures check the text the channel emits.
 * Table-driven tests build a fresh transport or channel for each row and destroy it before the
 * next row.
 */
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "pc/channel.h"
#include "pc/channel_fakes_for_testing.h"
#include "pc/channel_test_support.h"
#include "rtc_base/threads_test_support.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/field_trial.h"
#include "test/latch.h"
#include "test/scoped_log_capture.h"
#include "test/wait_until.h"

namespace rtcmedia {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using test::ChannelThreads;
using test::MakeRtpPacket;
using vrtc::RtpTransceiverDirection;

// kSsrc1 appears in logs and events as 286331153, its decimal form.
constexpr uint32_t kSsrc1 = 0x11111111;
constexpr uint32_t kSsrc2 = 0x22222222;

// Builds an audio description with the fake audio codecs and the given direction; streams defaults
// to none, so most callers get a description that signals no SSRCs.
std::unique_ptr<AudioContentDescription> AudioDesc(RtpTransceiverDirection direction,
                                                   std::vector<StreamParams> streams = {}) {
  auto desc = std::make_unique<AudioContentDescription>();
  desc->SetCodecs(FakeAudioCodecs());
  desc->SetDirection(direction);
  for (const StreamParams& stream : streams) desc->AddStream(stream);
  return desc;
}

// Video counterpart with a single VP8 codec at payload type 96; tests that need other codec
// settings replace the codec list after building.
std::unique_ptr<VideoContentDescription> VideoDesc(RtpTransceiverDirection direction,
                                                   std::vector<StreamParams> streams = {}) {
  auto desc = std::make_unique<VideoContentDescription>();
  desc->SetCodecs({VideoCodec(96, "VP8")});
  desc->SetDirection(direction);
  for (const StreamParams& stream : streams) desc->AddStream(stream);
  return desc;
}

// One SSRC and a cname with no RIDs, so the stream is signaled and keyed by that SSRC.
StreamParams SsrcStream(uint32_t ssrc) {
  StreamParams stream;
  stream.ssrcs = {ssrc};
  stream.cname = "cname";
  return stream;
}

// Only send-direction RIDs and no SSRCs, so the channel must choose SSRCs itself when it applies
// the stream, as RidOnlyStreamGetsGeneratedSsrcs checks.
StreamParams RidStream(std::vector<std::string> rids) {
  StreamParams stream;
  for (const std::string& rid : rids) stream.rids.emplace_back(rid, RidDirection::kSend);
  return stream;
}

// A global configuration value set for one test and put back after it.
template <class T>
class ScopedConfigValue {
 public:
  // Saves the current value before overwriting it, and the destructor writes it back, so a config
  // flag set inside a loop iteration is restored when that iteration's scope ends.
  ScopedConfigValue(T* field, T value) : field_(field), previous_(*field) { *field_ = value; }
  ~ScopedConfigValue() { *field_ = previous_; }

 private:
  T* field_;
  T previous_;
};

// Fixture owning the thread set, one shared transport named "transport-a" and optional channels;
// each test assigns only the channels it needs.
class ChannelTest : public ::testing::Test {
 protected:
  ChannelTest() : transport_("transport-a") {}
  // Channels are handed to ChannelThreads in the destructor body. That body runs before the
  // members transport_ and threads_ are destroyed, so no channel outlives the transport it is
  // bound to or the threads it posts to.
  ~ChannelTest() override {
    threads_.Destroy(std::move(voice_));
    threads_.Destroy(std::move(video_));
    threads_.Destroy(std::move(data_));
  }

  // Downcasts to the fake so tests can read what the channel applied to its media channel.
  FakeVoiceMediaChannel* voice_media() {
    return static_cast<FakeVoiceMediaChannel*>(voice_->media_channel());
  }
  FakeVideoMediaChannel* video_media() {
    return static_cast<FakeVideoMediaChannel*>(video_->media_channel());
  }
  FakeDataMediaChannel* data_media() {
    return static_cast<FakeDataMediaChannel*>(data_->media_channel());
  }

  // Writability is changed on the network thread, where the transport is driven. The threads are
  // then flushed so the channel's reaction, such as starting to send, is visible to the next
  // check.
  void SetWritable(bool writable) {
    threads_.OnNetwork([&] { transport_.SetWritable(writable); });
    threads_.Flush();
  }

  // Sends on the network thread, so the result is the send path's own.
  bool SendOnNetwork(BaseChannel* channel, bool rtcp, rtc::CopyOnWriteBuffer packet) {
    // The packet is taken by value so the send call can take its address; the lambda runs on the
    // network thread and its bool is returned to the caller.
    return threads_.OnNetwork([&] {
      return rtcp ? channel->SendRtcp(&packet, rtc::PacketOptions())
                  : channel->SendPacket(&packet, rtc::PacketOptions());
    });
  }

  // Declared first, so it is destroyed last, after the transport and any remaining channel.
  ChannelThreads threads_;
  FakeRtpTransport transport_;
  std::unique_ptr<VoiceChannel> voice_;
  std::unique_ptr<VideoChannel> video_;
  std::unique_ptr<RtpDataChannel> data_;
};

// ---------------------------------------------------------------------------
// Send and receive paths.

TEST_F(ChannelTest, SendPathChecksSizeWritabilityAndSrtp) {
  // One row per send: rtcp picks SendRtcp over SendPacket, srtp_required is given to the channel,
  // and srtp_active is given to the transport.
  struct Case {
    const char* name;
    bool rtcp;
    size_t size;
    bool srtp_required;
    bool srtp_active;
    bool expect_sent;
    const char* expect_line;  // null: no error or warning line
  };
  // The rows pin the size limits: RTP from 12 to 2048 bytes passes while 11 or 2049 is dropped,
  // and RTCP of 4 passes while 3 is dropped. With SRTP inactive, a channel that requires crypto
  // drops RTP with a log line but drops RTCP with no warning or error line. A channel that does
  // not require crypto sends both and logs the lack of encryption.
  const Case cases[] = {
      {"rtp 12", false, 12, false, true, true, nullptr},
      {"rtp 11", false, 11, false, true, false, "Dropping outgoing audio RTP packet: wrong size=11"},
      {"rtp 2049", false, 2049, false, true, false,
       "Dropping outgoing audio RTP packet: wrong size=2049"},
      {"rtp 2048", false, 2048, false, true, true, nullptr},
      {"rtcp 4", true, 4, false, true, true, nullptr},
      {"rtcp 3", true, 3, false, true, false, "Dropping outgoing audio RTCP packet: wrong size=3"},
      {"rtp srtp required", false, 100, true, false, false,
       "Can't send outgoing RTP packet when SRTP is inactive and crypto is required"},
      {"rtcp srtp required", true, 100, true, false, false, nullptr},
      {"rtp unencrypted", false, 100, false, false, true,
       "Sending an RTP packet without encryption."},
      {"rtcp unencrypted", true, 100, false, false, true,
       "Sending an RTCP packet without encryption."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh transport per row, so sent counts and transmit flags start empty; it is made
    // writable on the network thread before the channel exists.
    FakeRtpTransport transport("t");
    transport.SetSrtpActive(c.srtp_active);
    threads_.OnNetwork([&] { transport.SetWritable(true); });
    // Capture starts after this channel is created, so only lines produced by the send itself are
    // checked.
    auto channel = threads_.MakeVoiceChannel(&transport, "audio", c.srtp_required);
    ::test::ScopedLogCapture log(rtc::LS_INFO);
    EXPECT_EQ(SendOnNetwork(channel.get(), c.rtcp, MakeRtpPacket(kSsrc1, 111, c.size)),
              c.expect_sent);
    const size_t sent = c.rtcp ? transport.sent_rtcp().size() : transport.sent_rtp().size();
    EXPECT_EQ(sent, c.expect_sent ? 1u : 0u);
    if (c.expect_sent) {
      EXPECT_THAT(transport.transmit_flags(), ElementsAre(1));
    }
    if (c.expect_line != nullptr) {
      EXPECT_TRUE(log.Contains(c.expect_line)) << log.text();
    } else {
      // With no expected line the send must produce neither a warning nor an error; this also
      // holds for the RTCP row that fails without logging.
      EXPECT_THAT(log.texts(rtc::LS_WARNING), IsEmpty());
      EXPECT_THAT(log.texts(rtc::LS_ERROR), IsEmpty());
    }
    // Destroyed inside the iteration, before the row's transport leaves scope.
    threads_.Destroy(std::move(channel));
  }
}

TEST_F(ChannelTest, NotWritableOrUnboundRefusesTheSend) {
  // Three states: bound but not writable refuses, writable sends, and unbound refuses again;
  // SetRtpTransport(nullptr) itself reports success.
  voice_ = threads_.MakeVoiceChannel(&transport_, "audio", false);
  EXPECT_FALSE(SendOnNetwork(voice_.get(), false, MakeRtpPacket(kSsrc1, 111, 100)));
  SetWritable(true);
  EXPECT_TRUE(SendOnNetwork(voice_.get(), false, MakeRtpPacket(kSsrc1, 111, 100)));
  EXPECT_TRUE(voice_->SetRtpTransport(nullptr));
  EXPECT_FALSE(SendOnNetwork(voice_.get(), false, MakeRtpPacket(kSsrc1, 111, 100)));
}

TEST_F(ChannelTest, SendOffTheNetworkThreadReturnsTrueAtOnce) {
  // The media channel's send returns true before the network thread has tried it. While the
  // transport is not writable, the packet is dropped there and sent_rtp stays empty. Once
  // writable, one RTP and one RTCP packet reach the transport.
  voice_ = threads_.MakeVoiceChannel(&transport_, "audio", false);
  // Not writable: the transport refuses later, the caller never hears it.
  EXPECT_TRUE(threads_.OnWorker([&] { return voice_media()->SendRtpForTesting(
                                           MakeRtpPacket(kSsrc1, 111, 100)); }));
  // Called from the test thread, which is also off the network thread, so it returns true at once
  // as well.
  EXPECT_TRUE(voice_media()->SendRtcpForTesting(MakeRtpPacket(kSsrc1, 200, 8)));
  threads_.Flush();
  EXPECT_THAT(transport_.sent_rtp(), IsEmpty());
  SetWritable(true);
  EXPECT_TRUE(voice_media()->SendRtpForTesting(MakeRtpPacket(kSsrc1, 111, 100)));
  EXPECT_TRUE(voice_media()->SendRtcpForTesting(MakeRtpPacket(kSsrc1, 200, 8)));
  threads_.Flush();
  EXPECT_THAT(transport_.sent_rtp(), SizeIs(1));
  EXPECT_THAT(transport_.sent_rtcp(), SizeIs(1));
}

TEST_F(ChannelTest, ReceivedPacketReachesTheMediaChannelWithItsTime) {
  // Packets with arrival times 0, -5 and 1234 ms are pushed into the transport sink on the network
  // thread. The media channel sees -1 for both 0 and -5, and 1234 * 1000 = 1234000 microseconds
  // for the third.
  voice_ = threads_.MakeVoiceChannel(&transport_, "audio", false);
  for (int64_t arrival_ms : {int64_t{0}, int64_t{-5}, int64_t{1234}}) {
    vrtc::RtpPacketReceived packet;
    ASSERT_TRUE(packet.Parse(MakeRtpPacket(kSsrc1, 111, 40)));
    packet.set_arrival_time_ms(arrival_ms);
    threads_.OnNetwork([&] { transport_.sink()->OnRtpPacket(packet); });
  }
  threads_.Flush();
  const std::vector<ReceivedPacketRecord> received = voice_media()->received_packets();
  ASSERT_THAT(received, SizeIs(3));
  EXPECT_EQ(received[0].packet_time_us, -1);
  EXPECT_EQ(received[1].packet_time_us, -1);
  EXPECT_EQ(received[2].packet_time_us, 1234000);
  // The bytes received equal a fresh build of the same packet, so the channel passes the packet
  // through unchanged.
  EXPECT_EQ(received[2].bytes, std::string(reinterpret_cast<const char*>(
                                               MakeRtpPacket(kSsrc1, 111, 40).cdata()),
                                           40));
}

TEST_F(ChannelTest, ReceivedPacketWithoutRequiredSrtpIsDropped) {
  // The channel requires crypto while the transport's SRTP is inactive, as the logged warning
  // says, so the packet is dropped before it reaches the media channel.
  voice_ = threads_.MakeVoiceChannel(&transport_, "audio", true);
  ::test::ScopedLogCapture log(rtc::LS_INFO);
  vrtc::RtpPacketReceived packet;
  ASSERT_TRUE(packet.Parse(MakeRtpPacket(kSsrc1, 111, 40)));
  threads_.OnNetwork([&] { transport_.sink()->OnRtpPacket(packet); });
  threads_.Flush();
  EXPECT_EQ(voice_media()->received_packet_count(), 0u);
  EXPECT_TRUE(log.Contains(
      "Can't process incoming RTP packet when SRTP is inactive and crypto is required",
      rtc::LS_WARNING));
}

TEST_F(ChannelTest, SocketOptionsAreKeptAndAppliedAtTheNextBinding) {
  // With no transport bound, SetOption returns -1 for both socket types and for the unknown type
  // 7. The RTP and RTCP values are still remembered and applied to each transport bound later.
  voice_ = threads_.MakeVoiceChannel(nullptr, "audio", false);
  EXPECT_EQ(voice_->SetOption(MediaChannel::NetworkInterface::ST_RTP, rtc::Socket::OPT_DSCP, 46),
            -1);
  EXPECT_EQ(voice_->SetOption(MediaChannel::NetworkInterface::ST_RTCP, rtc::Socket::OPT_DSCP, 34),
            -1);
  EXPECT_EQ(voice_->SetOption(static_cast<MediaChannel::NetworkInterface::SocketType>(7),
                              rtc::Socket::OPT_DSCP, 1),
            -1);
  FakeRtpTransport muxed("muxed");
  // The media channel marked its sockets when it was attached; ours follow,
  // in the order set.
  EXPECT_TRUE(voice_->SetRtpTransport(&muxed));
  ASSERT_FALSE(muxed.rtp_options().empty());
  // Only the last entry is the channel's own value, so the test reads back() rather than the whole
  // list.
  EXPECT_EQ(muxed.rtp_options().back().second, 46);
  EXPECT_THAT(muxed.rtcp_options(), IsEmpty());  // rtcp-mux: no RTCP socket

  FakeRtpTransport separate("separate");
  // With rtcp-mux off the transport has an RTCP socket, so the stored value 34 is applied there;
  // its RTP options match those the muxed transport received.
  separate.SetRtcpMux(false);
  EXPECT_TRUE(voice_->SetRtpTransport(&separate));
  EXPECT_EQ(separate.rtp_options(), muxed.rtp_options());
  ASSERT_FALSE(separate.rtcp_options().empty());
  EXPECT_EQ(separate.rtcp_options().back().second, 34);
  EXPECT_EQ(voice_->GetTransportName(), "separate");
  // Rebinding to the bound transport changes nothing.
  EXPECT_TRUE(voice_->SetRtpTransport(&separate));
  // register_calls counts demux registrations: one from the first bind and none from rebinding the
  // same transport.
  EXPECT_EQ(separate.register_calls(), 1);
  // Unbinds before the local transports leave scope, so the channel holds no pointer to them at
  // fixture teardown.
  EXPECT_TRUE(voice_->SetRtpTransport(nullptr));
}

TEST_F(ChannelTest, FailedDemuxRegistrationLeavesTheTransportBound) {
  // set_register_result(false) makes demux registration fail. SetRtpTransport returns false and
  // logs an error, yet rtp_transport() still points at the refusing transport, so the test unbinds
  // it before it is destroyed.
  voice_ = threads_.MakeVoiceChannel(nullptr, "audio", false);
  FakeRtpTransport refusing("refusing");
  refusing.set_register_result(false);
  ::test::ScopedLogCapture log(rtc::LS_INFO);
  EXPECT_FALSE(voice_->SetRtpTransport(&refusing));
  EXPECT_TRUE(log.Contains("Failed to connect to the new RtpTransport.", rtc::LS_ERROR));
  EXPECT_EQ(voice_->rtp_transport(), &refusing);
  EXPECT_TRUE(voice_->SetRtpTransport(nullptr));
}

TEST_F(ChannelTest, DeinitSendsQueuedRtcpButNotQueuedRtp) {
  // While the network thread is held, one RTP and one RTCP send are queued and the channel is then
  // destroyed on the worker. After the release only the RTCP packet reaches the transport:
  // teardown flushes pending RTCP but discards pending RTP.
  voice_ = threads_.MakeVoiceChannel(&transport_, "audio", false);
  SetWritable(true);
  FakeVoiceMediaChannel* media = voice_media();
  // Hold the network thread so that the sends stay queued.
  ::test::Latch release;
  std::atomic<bool> blocked{false};
  // The posted task blocks the network thread on the latch until Open is called.
  threads_.network()->PostTask(RTC_FROM_HERE, [&] {
    blocked = true;
    release.Wait();
  });
  // A thread serves blocking sends before its posts: the hold must be running
  // before the destruction's send arrives.
  ASSERT_TRUE(::test::WaitUntil([&] { return blocked.load(); }));
  EXPECT_TRUE(media->SendRtpForTesting(MakeRtpPacket(kSsrc1, 111, 100)));
  EXPECT_TRUE(media->SendRtcpForTesting(MakeRtpPacket(kSsrc1, 200, 8)));
  std::atomic<bool> destroyed{false};
  // Posted to the worker so the test thread stays free; the reset blocks until the network thread
  // serves its send.
  threads_.worker()->PostTask(RTC_FROM_HERE, [&] {
    voice_.reset();
    destroyed = true;
  });
  // The destruction waits on the network thread for its flush.
  ASSERT_TRUE(::test::WaitUntil([&] { return threads_.network()->PendingSendCount() == 1; }))
      << threads_.network()->PendingSendCount() << " sends wait";
  release.Open();
  ASSERT_TRUE(::test::WaitUntil([&] { return destroyed.load(); }));
  // Flushing after destruction lets the queued RTP post run, so an empty sent_rtp shows that
  // packet was discarded rather than still waiting.
  threads_.Flush();
  EXPECT_THAT(transport_.sent_rtcp(), SizeIs(1));
  EXPECT_THAT(transport_.sent_rtp(), IsEmpty());
}

TEST_F(ChannelTest, ReadyToSendSurvivesALossOfWritability) {
  // Local offer and remote answer are both sendrecv, then Enable is called. Playout starts at
  // once, but sending waits for the first writable signal. After that, losing writability keeps
  // sending on, and only Enable(false) stops both sending and playout.
  voice_ = threads_.MakeVoiceChannel(&transport_, "audio", false);
  std::string error;
  ASSERT_TRUE(voice_->SetLocalContent(AudioDesc(RtpTransceiverDirection::kSendRecv).get(),
                                      vrtc::SdpType::kOffer, &error));
  ASSERT_TRUE(voice_->SetRemoteContent(AudioDesc(RtpTransceiverDirection::kSendRecv).get(),
                                       vrtc::SdpType::kAnswer, &error));
  voice_->Enable(true);
  threads_.Flush();
  EXPECT_TRUE(voice_media()->playout());
  EXPECT_FALSE(voice_media()->sending());  // never writable yet
  SetWritable(true);
  EXPECT_TRUE(voice_media()->sending());
  SetWritable(false);
  EXPECT_TRUE(voice_media()->sending());
  voice_->Enable(false);
  EXPECT_FALSE(voice_media()->sending());
  EXPECT_FALSE(voice_media()->playout());
}

TEST_F(ChannelTest, TransportSignalsReachTheWorkerThread) {
  // Transport signals raised on the network thread are relayed to the worker: ready-to-send,
  // packet sent and route changed. The slot records packet id 42 and checks the thread on each
  // call, and the media channel records the route change under the transport name.
  voice_ = threads_.MakeVoiceChannel(&transport_, "audio", false);
  struct SentSlots : sigslot::has_slots<> {
    void OnSent(const rtc::SentPacket& packet) {
      ids.push_back(packet.packet_id);
      // Checked on every call, so one call off the worker leaves the flag false.
      all_on_worker = all_on_worker && worker->IsCurrent();
    }
    rtc::Thread* worker = nullptr;
    std::vector<int64_t> ids;
    bool all_on_worker = true;
  } slots_;
  slots_.worker = threads_.worker();
  threads_.OnWorker([&] { voice_->SignalPacketSent.connect(&slots_, &SentSlots::OnSent); });
  threads_.OnNetwork([&] {
    transport_.SetReadyToSend(true);
    transport_.SignalPacketSentOut(rtc::SentPacket(42, 1000));
    transport_.SignalRouteChanged(absl::nullopt);
  });
  threads_.Flush();
  EXPECT_TRUE(voice_media()->ready_to_send());
  EXPECT_THAT(slots_.ids, ElementsAre(42));
  EXPECT_TRUE(slots_.all_on_worker);
  threads_.OnWorker([&] { EXPECT_THAT(voice_media()->route_changes(), ElementsAre("transport-a")); });
}

// ---------------------------------------------------------------------------
// Descriptions.

TEST_F(ChannelTest, UnsignaledLocalStreamIsKeptAsAlreadyHas) {
  // A stream with an id but no SSRCs is never added as a send stream. A second offer that omits it
  // produces the Ssrc:0 Already Has line, and the media channel still has no send streams.
  voice_ = threads_.MakeVoiceChannel(&transport_, "audio", false);
  StreamParams unsignaled;
  unsignaled.id = "track";
  std::string error;
  ASSERT_TRUE(voice_->SetLocalContent(
      AudioDesc(RtpTransceiverDirection::kSendRecv, {unsignaled}).get(), vrtc::SdpType::kOffer,
      &error));
  ::test::ScopedLogCapture log(rtc::LS_INFO);
  ASSERT_TRUE(voice_->SetLocalContent(AudioDesc(RtpTransceiverDirection::kSendRecv).get(),
                                      vrtc::SdpType::kOffer, &error));
  EXPECT_TRUE(log.Contains("[Debug SDP] SetLocal Local Stream Ssrc:0 Already Has"));
  EXPECT_THAT(voice_media()->send_streams(), IsEmpty());
}

TEST_F(ChannelTest, StreamWithSsrcsAndRidsFailsWhileOthersApply) {
  // The first stream has both SSRCs and RIDs and fails, while the second still applies.
  // SetLocalContent returns false with a generic message, and the media channel receives only the
  // kSsrc2 stream.
  video_ = threads_.MakeVideoChannel(&transport_, "video", false);
  StreamParams both = SsrcStream(kSsrc1);
  both.rids.emplace_back("a", RidDirection::kSend);
  std::string error;
  EXPECT_FALSE(video_->SetLocalContent(
      VideoDesc(RtpTransceiverDirection::kSendRecv, {both, SsrcStream(kSsrc2)}).get(),
      vrtc::SdpType::kOffer, &error));
  EXPECT_EQ(error, "Failed to set local video description streams.");
  const std::vector<StreamParams> added = video_media()->send_streams();
  ASSERT_THAT(added, SizeIs(1));
  EXPECT_EQ(added[0].first_ssrc(), kSsrc2);

  // The stream text itself, as the caller sees it when streams are applied
  // alone.
  class StreamsOnlyChannel : public VideoChannel {
   public:
    using VideoChannel::VideoChannel;
    using BaseChannel::ApplyLocalStreams_w;
  };
  // ApplyLocalStreams_w is reachable only through the subclass's using-declaration. Called on the
  // worker, it reports the detailed message, in which 858993459 is 0x33333333 in decimal.
  std::string stream_error;
  threads_.OnWorker([&] {
    // Built on the worker with its own fake media channel and destroyed there when the lambda
    // ends, so it never touches the fixture's transport.
    StreamsOnlyChannel channel(threads_.worker(), threads_.network(), threads_.signaling(),
                               std::make_unique<FakeVideoMediaChannel>(), "v", false,
                               vrtc::CryptoOptions(), threads_.ssrc_generator());
    StreamParams other = SsrcStream(0x33333333);
    other.rids.emplace_back("b", RidDirection::kSend);
    EXPECT_FALSE(channel.ApplyLocalStreams_w({other}, vrtc::SdpType::kOffer, &stream_error));
  });
  EXPECT_EQ(stream_error,
            "Failed to add send stream: 858993459. Stream has both SSRCs and RIDs.");
}

TEST_F(ChannelTest, RidOnlyStreamGetsGeneratedSsrcs) {
  // Runs without and with the FlexFEC field trial. Trials are global, so each iteration sets them
  // before creating its channel, and the test clears them after the loop.
  for (bool flexfec : {false, true}) {
    SCOPED_TRACE(flexfec);
    vrtc::ReplaceFieldTrials(flexfec ? "VRTC-FlexFEC-03/Enabled/" : "");
    auto video = threads_.MakeVideoChannel(&transport_, "video", false);
    std::string error;
    ASSERT_TRUE(video->SetLocalContent(
        VideoDesc(RtpTransceiverDirection::kSendOnly, {RidStream({"f", "h", "q"})}).get(),
        vrtc::SdpType::kOffer, &error))
        << error;
    const std::vector<StreamParams> added =
        static_cast<FakeVideoMediaChannel*>(video->media_channel())->send_streams();
    ASSERT_THAT(added, SizeIs(1));
    const StreamParams& stream = added[0];
    // Three RIDs give three primary SSRCs, each with FID, RS and RQ secondaries: 3 * 4 = 12. With
    // FlexFEC each primary also gets an FR secondary: 3 * 5 = 15.
    EXPECT_EQ(stream.ssrcs.size(), flexfec ? 15u : 12u);
    std::vector<uint32_t> primaries;
    stream.GetPrimarySsrcs(&primaries);
    ASSERT_THAT(primaries, SizeIs(3));
    for (uint32_t primary : primaries) {
      // Reused only as an output slot; the test checks the return values, not the secondary SSRCs
      // found.
      uint32_t secondary = 0;
      EXPECT_TRUE(stream.GetFidSsrc(primary, &secondary));
      EXPECT_TRUE(stream.GetSecondarySsrc(kFecRsSsrcGroupSemantics, primary, &secondary));
      EXPECT_TRUE(stream.GetSecondarySsrc(kFecRqSsrcGroupSemantics, primary, &secondary));
      EXPECT_EQ(stream.GetSecondarySsrc(kFecFrSsrcGroupSemantics, primary, &secondary), flexfec);
    }
    // The applied stream keeps its generated SSRCs on the next description.
    ASSERT_TRUE(video->SetLocalContent(
        VideoDesc(RtpTransceiverDirection::kSendOnly, {RidStream({"f", "h", "q"})}).get(),
        vrtc::SdpType::kOffer, &error));
    // Repeating the same RID-only description yields the same SSRCs as the first apply rather than
    // new ones.
    EXPECT_EQ(video->GetLocalStreams()[0].ssrcs, stream.ssrcs);
    threads_.Destroy(std::move(video));
  }
  vrtc::ReplaceFieldTrials("");
}

TEST_F(ChannelTest, AnswerPacketizationIsClearedOrRefused) {
  // The earlier description and the answer carry the same VP8 codec and differ only in raw
  // packetization. When only the earlier one has it, the answer succeeds and the applied codec
  // ends with no packetization. When only the answer has it, the answer is refused with the
  // matching error.
  VideoCodec raw(96, "VP8");
  raw.packetization = "raw";
  VideoCodec plain(96, "VP8");
  struct Case {
    bool local_answer;  // else the remote description is the answer
    VideoCodec first;   // the codec of the earlier description
    VideoCodec answer;  // the codec of the answer
    bool expect_ok;
    const char* expect_error;
  };
  const Case cases[] = {
      {true, raw, plain, true, ""},
      {true, plain, raw, false, "Failed to set local answer due to invalid codec packetization."},
      {false, raw, plain, true, ""},
      {false, plain, raw, false, "Failed to set remote answer due to invalid codec packetization."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.local_answer ? "local answer" : "remote answer");
    auto video = threads_.MakeVideoChannel(&transport_, "video", false);
    auto* media = static_cast<FakeVideoMediaChannel*>(video->media_channel());
    auto first = VideoDesc(RtpTransceiverDirection::kSendRecv);
    first->SetCodecs({c.first});
    auto answer = VideoDesc(RtpTransceiverDirection::kSendRecv);
    answer->SetCodecs({c.answer});
    std::string error;
    if (c.local_answer) {
      ASSERT_TRUE(video->SetRemoteContent(first.get(), vrtc::SdpType::kOffer, &error));
      EXPECT_EQ(video->SetLocalContent(answer.get(), vrtc::SdpType::kAnswer, &error), c.expect_ok);
      if (c.expect_ok) {
        // The send codec lost the packetization its peer does not use.
        EXPECT_EQ(media->send_params_calls(), 2);
        EXPECT_FALSE(media->send_params().codecs[0].packetization);
      }
    } else {
      ASSERT_TRUE(video->SetLocalContent(first.get(), vrtc::SdpType::kOffer, &error));
      EXPECT_EQ(video->SetRemoteContent(answer.get(), vrtc::SdpType::kAnswer, &error),
                c.expect_ok);
      if (c.expect_ok) {
        // Symmetric case: the remote answer re-applies receive parameters after those of the local
        // offer.
        EXPECT_EQ(media->recv_params_calls(), 2);
        EXPECT_FALSE(media->recv_params().codecs[0].packetization);
      }
    }
    // On success the error string must still be empty.
    EXPECT_EQ(error, c.expect_error);
    threads_.Destroy(std::move(video));
  }
}

TEST_F(ChannelTest, RecvOnlyRemoteClearsPayloadTypesBeforeStreams) {
  // The local offer registers payload types 0 and 111 under mid "audio" with the transport's
  // demuxer. A recvonly remote answer with kSsrc2 empties the payload-type set and leaves demuxing
  // by that SSRC alone. One receive stream is added, and the send params carry the mid.
  voice_ = threads_.MakeVoiceChannel(&transport_, "audio", false);
  std::string error;
  ASSERT_TRUE(voice_->SetLocalContent(AudioDesc(RtpTransceiverDirection::kSendRecv).get(),
                                      vrtc::SdpType::kOffer, &error));
  EXPECT_THAT(transport_.criteria().pt_set, ElementsAre(0, 111));
  EXPECT_EQ(transport_.criteria().mid_id, "audio");
  ASSERT_TRUE(voice_->SetRemoteContent(
      AudioDesc(RtpTransceiverDirection::kRecvOnly, {SsrcStream(kSsrc2)}).get(),
      vrtc::SdpType::kAnswer, &error));
  // Copied once, so both set checks read the same criteria.
  const vrtc::DemuxCriteria criteria = transport_.criteria();
  EXPECT_THAT(criteria.pt_set, IsEmpty());
  EXPECT_THAT(criteria.ssrc_set, ElementsAre(kSsrc2));
  ASSERT_THAT(voice_media()->recv_streams(), SizeIs(1));
  EXPECT_EQ(voice_media()->send_params().mid, "audio");
}

TEST_F(ChannelTest, RemoteStreamsAreAddedRemovedAndReset) {
  voice_ = threads_.MakeVoiceChannel(&transport_, "audio", false);
  std::string error;
  // A default StreamParams with no SSRCs is the unsignaled stream, so the first offer yields two
  // receive streams.
  StreamParams unsignaled;
  ASSERT_TRUE(voice_->SetRemoteContent(
      AudioDesc(RtpTransceiverDirection::kSendRecv, {SsrcStream(kSsrc1), unsignaled}).get(),
      vrtc::SdpType::kOffer, &error));
  EXPECT_THAT(voice_media()->recv_streams(), SizeIs(2));
  ::test::ScopedLogCapture log(rtc::LS_INFO);
  ASSERT_TRUE(voice_->SetRemoteContent(
      AudioDesc(RtpTransceiverDirection::kSendRecv, {SsrcStream(kSsrc2)}).get(),
      vrtc::SdpType::kOffer, &error));
  // 286331153 is kSsrc1. The second offer lists only kSsrc2, so kSsrc1 is removed, the unsignaled
  // stream is reset once, and demuxing follows kSsrc2 alone.
  EXPECT_TRUE(log.Contains("Remove remote ssrc: 286331153"));
  EXPECT_TRUE(log.Contains("Reset unsignaled remote stream."));
  EXPECT_EQ(voice_media()->reset_unsignaled_count(), 1);
  EXPECT_THAT(transport_.criteria().ssrc_set, ElementsAre(kSsrc2));

  // The fake now refuses new receive streams, so this description fails with the generic error and
  // logs an SSRC-specific error line.
  voice_media()->set_fail_add_recv_stream(true);
  EXPECT_FALSE(voice_->SetRemoteContent(
      AudioDesc(RtpTransceiverDirection::kSendRecv, {SsrcStream(kSsrc1)}).get(),
      vrtc::SdpType::kOffer, &error));
  EXPECT_EQ(error, "Failed to set remote audio description streams.");
  EXPECT_TRUE(log.Contains("Failed to add remote stream ssrc: 286331153", rtc::LS_ERROR));
}

TEST_F(ChannelTest, RqfecSwitchForcesExtmapAllowMixed) {
  // Without the global RQ FEC switch a remote offer leaves extmap_allow_mixed false; with the
  // switch on, the same offer turns it on.
  video_ = threads_.MakeVideoChannel(&transport_, "video", false);
  std::string error;
  ASSERT_TRUE(video_->SetRemoteContent(VideoDesc(RtpTransceiverDirection::kSendRecv).get(),
                                       vrtc::SdpType::kOffer, &error));
  EXPECT_FALSE(video_media()->send_params().extmap_allow_mixed);
  VexoGlobalConfig::GetInstance()->EnableVideoRqfec.store(true);
  ASSERT_TRUE(video_->SetRemoteContent(VideoDesc(RtpTransceiverDirection::kSendRecv).get(),
                                       vrtc::SdpType::kOffer, &error));
  // The switch is read while SetRemoteContent runs. Clearing it here, before the check, keeps the
  // shared singleton unchanged for later tests without touching params already applied.
  VexoGlobalConfig::GetInstance()->EnableVideoRqfec.store(false);
  EXPECT_TRUE(video_media()->send_params().extmap_allow_mixed);
}

TEST_F(ChannelTest, VideoParametersAreLoggedInTheirTextForm) {
  // The after line shows bandwidth 500000, conference mode and the rotation extension at id 3. The
  // before line shows the fresh defaults: no codecs, -1 bandwidth and no mid.
  video_ = threads_.MakeVideoChannel(&transport_, "video", false);
  auto desc = VideoDesc(RtpTransceiverDirection::kSendRecv);
  desc->SetBandwidth(500000);
  desc->SetConferenceMode(true);
  desc->AddHeaderExtension(vrtc::RtpExtension::kVideoRotationUri, 3);
  std::string error;
  ::test::ScopedLogCapture log(rtc::LS_INFO);
  ASSERT_TRUE(video_->SetRemoteContent(desc.get(), vrtc::SdpType::kOffer, &error, false));
  const std::string expected =
      "[RSFEC] after SetRemoteContent send_params:{codecs: [VideoCodec[96:VP8]], "
      "conference_mode: yes, extensions: [{uri: urn:3gpp:video-orientation, id: 3}], "
      "extmap-allow-mixed: false, max_bandwidth_bps: 500000, mid: video}";
  EXPECT_TRUE(log.Contains(expected)) << log.text();
  EXPECT_TRUE(log.Contains("[RSFEC] before SetRemoteContent send_params:{codecs: [], "
                           "conference_mode: no, extensions: [], extmap-allow-mixed: false, "
                           "max_bandwidth_bps: -1, mid: <not set>}"))
      << log.text();
}

TEST_F(ChannelTest, RemoteVideoStreamsCarryTheCallersFlag) {
  // The false passed as SetRemoteContent's fourth argument shows up as is_need_sync false on the
  // added receive stream.
  video_ = threads_.MakeVideoChannel(&transport_, "video", false);
  auto desc = VideoDesc(RtpTransceiverDirection::kSendRecv, {SsrcStream(kSsrc1)});
  std::string error;
  ASSERT_TRUE(video_->SetRemoteContent(desc.get(), vrtc::SdpType::kOffer, &error, false));
  ASSERT_THAT(video_media()->recv_streams(), SizeIs(1));
  EXPECT_FALSE(video_media()->recv_streams()[0].is_need_sync);
}

TEST_F(ChannelTest, MissingOrWrongKindOfDescriptionIsRefused) {
  // A null description and a description of the other media kind both fail. Each error names the
  // channel's own kind and the side, local or remote, and a null error pointer is accepted too.
  voice_ = threads_.MakeVoiceChannel(&transport_, "audio", false);
  video_ = threads_.MakeVideoChannel(&transport_, "video", false);
  std::string error;
  EXPECT_FALSE(voice_->SetLocalContent(nullptr, vrtc::SdpType::kOffer, &error));
  EXPECT_EQ(error, "Can't find audio content in local description.");
  EXPECT_FALSE(voice_->SetRemoteContent(VideoDesc(RtpTransceiverDirection::kSendRecv).get(),
                                        vrtc::SdpType::kOffer, &error));
  EXPECT_EQ(error, "Can't find audio content in remote description.");
  EXPECT_FALSE(video_->SetLocalContent(nullptr, vrtc::SdpType::kOffer, nullptr));
  EXPECT_FALSE(video_->SetRemoteContent(nullptr, vrtc::SdpType::kOffer, &error));
  EXPECT_EQ(error, "Can't find video content in remote description.");
}

// ---------------------------------------------------------------------------
// First packets.

class FirstPacketObserver : public AudioFirstFrameSentCallback, public VideoFirstFrameSentCallback {
 public:
  // Records the SSRC of each first-packet-sent callback, audio or video, and whether every such
  // call ran on expected_thread; the other video moments are ignored.
  explicit FirstPacketObserver(rtc::Thread* expected_thread) : expected_thread_(expected_thread) {}
  void OnAudioFirstPacketSent(void*, uint32_t ssrc, int64_t) override { Record(ssrc); }
  void OnVideoFirstFrameCapture(void*, int64_t) override {}
  void OnVideoFirstFramePreEncode(void*, int64_t) override {}
  void OnVideoFirstFrameEncoded(void*, int64_t) override {}
  void OnVideoFirstPacketSent(void*, uint32_t ssrc, int64_t) override { Record(ssrc); }
  void OnVideoFirstFrameSent(void*, uint32_t, int64_t) override {}

  // Returns a copy under the lock, since callbacks may still append from another thread.
  std::vector<uint32_t> ssrcs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ssrcs_;
  }
  bool all_on_expected_thread() const { return all_on_expected_thread_; }

 private:
  // The lock guards the vector, while the thread flag is atomic, so all_on_expected_thread can be
  // read without taking the lock.
  void Record(uint32_t ssrc) {
    std::lock_guard<std::mutex> lock(mutex_);
    ssrcs_.push_back(ssrc);
    if (!expected_thread_->IsCurrent()) all_on_expected_thread_ = false;
  }
  rtc::Thread* const expected_thread_;
  mutable std::mutex mutex_;
  std::vector<uint32_t> ssrcs_;
  std::atomic<bool> all_on_expected_thread_{true};
};

TEST_F(ChannelTest, FirstPacketOfARecordedSsrcIsReportedOnce) {
  struct Case {
    bool video;
    const char* event_number;
  };
  // Audio and video run in turn. After one SSRC is recorded, only a full-size RTP packet with that
  // SSRC is reported, and only once. The report is one posted rtcEvent with the case's event
  // number and the SSRC in decimal, one observer call on the signaling thread, and one log line.
  for (const Case& c : {Case{false, "310001"}, Case{true, "300004"}}) {
    SCOPED_TRACE(c.event_number);
    // Restored at the end of each iteration, so the later test that turns the switch off starts
    // from the saved value.
    ScopedConfigValue<bool> on(&VexoGlobalConfig::GetInstance()->SupportFirstFrameCallback, true);
    FirstPacketObserver observer(threads_.signaling());
    std::unique_ptr<BaseChannel> channel;
    if (c.video) {
      auto video = threads_.MakeVideoChannel(&transport_, "video", false);
      video->SetVideoFirstFrameSentObserver(&observer);
      channel = std::move(video);
    } else {
      auto voice = threads_.MakeVoiceChannel(&transport_, "audio", false);
      voice->SetAudioFirstFrameSentObserver(&observer);
      channel = std::move(voice);
    }
    SetWritable(true);
    // Recorded on the worker; the second argument true starts watching the listed SSRCs.
    threads_.OnWorker([&] { channel->RecordSendStreamForFirstFrame({kSsrc1}, true); });
    rtc::testing::ScopedEventCapture events;
    ::test::ScopedLogCapture log(rtc::LS_INFO);
    // Too short to carry an SSRC, RTCP, and an SSRC nobody watches: nothing.
    SendOnNetwork(channel.get(), false, MakeRtpPacket(kSsrc1, 111, 11));
    // The 12-byte RTCP packet carries kSsrc1 but is not reported, since only RTP packets count.
    SendOnNetwork(channel.get(), true, MakeRtpPacket(kSsrc1, 200, 12));
    SendOnNetwork(channel.get(), false, MakeRtpPacket(kSsrc2, 111, 12));
    threads_.Flush();
    EXPECT_THAT(events.Events(), IsEmpty());
    // The first one of the watched SSRC, then a second one.
    SendOnNetwork(channel.get(), false, MakeRtpPacket(kSsrc1, 111, 12));
    SendOnNetwork(channel.get(), false, MakeRtpPacket(kSsrc1, 111, 12));
    threads_.Flush();
    const std::vector<rtc::testing::CapturedEvent> posted = events.Events();
    ASSERT_THAT(posted, SizeIs(1));
    EXPECT_EQ(posted[0].type, "rtcEvent");
    EXPECT_THAT(posted[0].fields, ElementsAre(c.event_number, "286331153", "FirstFrame", "1004"));
    EXPECT_THAT(observer.ssrcs(), ElementsAre(kSsrc1));
    EXPECT_TRUE(observer.all_on_expected_thread());
    EXPECT_EQ(log.Count(c.video ? "[FirstFrame][Sent][Video]: OnVideoFirstPacketSent ssrc=286331153"
                                : "[FirstFrame][Sent][Audio]: OnAudioFirstPacketSent ssrc=286331153"),
              1u);
    // Recording again makes the stream new; removing a stream stops it all.
    threads_.OnWorker([&] { channel->RecordSendStreamForFirstFrame({kSsrc1}, true); });
    // After re-recording, this packet is reported again. The next two calls, with false and with
    // an empty list, stop reporting, so the final packet adds nothing and kSsrc1 appears twice.
    SendOnNetwork(channel.get(), false, MakeRtpPacket(kSsrc1, 111, 12));
    threads_.OnWorker([&] { channel->RecordSendStreamForFirstFrame({kSsrc1}, false); });
    threads_.OnWorker([&] { channel->RecordSendStreamForFirstFrame({}, true); });
    SendOnNetwork(channel.get(), false, MakeRtpPacket(kSsrc1, 111, 12));
    threads_.Flush();
    EXPECT_THAT(observer.ssrcs(), ElementsAre(kSsrc1, kSsrc1));
    threads_.Destroy(std::move(channel));
    // The fixture transport is shared by both iterations, so it is made unwritable again before
    // the next channel is created.
    SetWritable(false);
  }
}

TEST_F(ChannelTest, SwitchOffReportsNoFirstPacket) {
  // With SupportFirstFrameCallback off, the send still succeeds, but neither an event nor an
  // observer call follows.
  ScopedConfigValue<bool> off(&VexoGlobalConfig::GetInstance()->SupportFirstFrameCallback, false);
  FirstPacketObserver observer(threads_.signaling());
  voice_ = threads_.MakeVoiceChannel(&transport_, "audio", false);
  voice_->SetAudioFirstFrameSentObserver(&observer);
  SetWritable(true);
  threads_.OnWorker([&] { voice_->RecordSendStreamForFirstFrame({kSsrc1}, true); });
  rtc::testing::ScopedEventCapture events;
  EXPECT_TRUE(SendOnNetwork(voice_.get(), false, MakeRtpPacket(kSsrc1, 111, 12)));
  threads_.Flush();
  EXPECT_THAT(events.Events(), IsEmpty());
  EXPECT_THAT(observer.ssrcs(), IsEmpty());
}

TEST_F(ChannelTest, FrameMomentsReachTheVideoObserversOnTheSignalingThread) {
  // Five received-side moments and two sent-side ones are raised on the worker. The observer gets
  // only the first key packet, key frame complete and decoded calls. First packet and pre-decode
  // do not reach it, and pre-decode is logged with its time.
  struct Received : VideoFirstFrameReceivedCallback {
    void OnVideoFirstPacketReceived(void*, uint32_t, int64_t) override { calls.push_back("packet"); }
    void OnVideoFirstKeyPacketReceived(void*, uint32_t ssrc, int64_t tm) override {
      calls.push_back("key packet " + std::to_string(ssrc) + " " + std::to_string(tm));
    }
    void OnVideoFirstKeyFrameComplete(void*, uint32_t, int64_t) override {
      calls.push_back("key frame");
    }
    void OnVideoFirstFramePreDecode(void*, int64_t) override { calls.push_back("pre decode"); }
    void OnVideoFirstFrameDecoded(void*, int64_t tm) override {
      calls.push_back("decoded " + std::to_string(tm));
    }
    std::vector<std::string> calls;
  } received;
  video_ = threads_.MakeVideoChannel(&transport_, "video", false);
  video_->SetVideoFirstFrameReceivedObserver(&received);
  ::test::ScopedLogCapture log(rtc::LS_INFO);
  threads_.OnWorker([&] {
    video_->OnVideoFirstPacketReceived(nullptr, 5, 10);
    video_->OnVideoFirstKeyPacketReceived(nullptr, 5, 11);
    video_->OnVideoFirstKeyFrameComplete(nullptr, 5, 12);
    video_->OnVideoFirstFramePreDecode(nullptr, 13);
    video_->OnVideoFirstFrameDecoded(nullptr, 14);
    // Nobody listens to the sending side: logged, and the messages freed.
    video_->OnVideoFirstFrameCapture(nullptr, 15);
    video_->OnVideoFirstPacketSent(nullptr, 6, 16);
  });
  // The callbacks append without a lock, so the threads are flushed before the test thread reads
  // calls.
  threads_.Flush();
  // SSRC and time pass through unchanged: key packet 5 at 11, decoded at 14.
  EXPECT_THAT(received.calls, ElementsAre("key packet 5 11", "key frame", "decoded 14"));
  EXPECT_TRUE(log.Contains("[FirstFrame][Received][Video]: OnVideoFirstFramePreDecode abs_tm=13"));
  EXPECT_TRUE(log.Contains("[FirstFrame][Sent][Video]: OnVideoFirstPacketSent ssrc=6, abs_tm=16"));
}

// ---------------------------------------------------------------------------
// RTP data.

TEST_F(ChannelTest, DataChannelRefusesSctpLocallyAndIgnoresItRemotely) {
  // For each SCTP protocol name, a local description of either class is refused with the
  // type-mismatch error, while a remote SCTP description is accepted.
  data_ = threads_.MakeDataChannel(&transport_, "data");
  for (const char* protocol : {"SCTP", "SRTP/SCTP", "DTLS/SCTP"}) {
    SCOPED_TRACE(protocol);
    RtpDataContentDescription rtp_data;
    rtp_data.SetProtocol(protocol);
    std::string error;
    EXPECT_FALSE(data_->SetLocalContent(&rtp_data, vrtc::SdpType::kOffer, &error));
    EXPECT_EQ(error, "Data channel type mismatch. Expected RTP, got SCTP.");
    SctpDataContentDescription sctp;
    sctp.SetProtocol(protocol);
    // Cleared so the second check proves the message is written again.
    error.clear();
    EXPECT_FALSE(data_->SetLocalContent(&sctp, vrtc::SdpType::kOffer, &error));
    EXPECT_EQ(error, "Data channel type mismatch. Expected RTP, got SCTP.");
    EXPECT_TRUE(data_->SetRemoteContent(&sctp, vrtc::SdpType::kOffer, &error));
  }
  // No codecs: accepted, nothing applied.
  RtpDataContentDescription empty;
  // No codecs and a null error pointer: the call still succeeds without applying send params.
  EXPECT_TRUE(data_->SetRemoteContent(&empty, vrtc::SdpType::kOffer, nullptr));
  EXPECT_EQ(data_media()->send_params_calls(), 0);
}

TEST_F(ChannelTest, DataTrafficArrivesOnTheSignalingThread) {
  data_ = threads_.MakeDataChannel(&transport_, "data");
  struct Listener : sigslot::has_slots<> {
    void OnData(const ReceiveDataParams& params, const rtc::CopyOnWriteBuffer& payload) {
      // Checked on every call, so a single delivery off the signaling thread leaves the flag
      // false.
      on_signaling = on_signaling && thread->IsCurrent();
      payloads.emplace_back(reinterpret_cast<const char*>(payload.cdata()), payload.size());
      ssrc = params.ssrc;
    }
    void OnWritable(bool writable) {
      on_signaling = on_signaling && thread->IsCurrent();
      writables.push_back(writable);
    }
    rtc::Thread* thread = nullptr;
    bool on_signaling = true;
    std::vector<std::string> payloads;
    std::vector<bool> writables;
    uint32_t ssrc = 0;
  } listener;
  listener.thread = threads_.signaling();
  data_->SignalDataReceived.connect(&listener, &Listener::OnData);
  data_->SignalReadyToSendData.connect(&listener, &Listener::OnWritable);

  RtpDataContentDescription local;
  local.SetCodecs({RtpDataCodec(109, "vrtc-data")});
  // Inactive direction first, to show demux registration does not depend on direction.
  local.SetDirection(RtpTransceiverDirection::kInactive);
  std::string error;
  ASSERT_TRUE(data_->SetLocalContent(&local, vrtc::SdpType::kOffer, &error)) << error;
  // Inactive still demultiplexes its payload types.
  EXPECT_THAT(transport_.criteria().pt_set, ElementsAre(109));
  local.SetDirection(RtpTransceiverDirection::kSendRecv);
  ASSERT_TRUE(data_->SetLocalContent(&local, vrtc::SdpType::kOffer, &error));
  // The same description serves as the remote answer, so both sides use payload type 109.
  ASSERT_TRUE(data_->SetRemoteContent(&local, vrtc::SdpType::kAnswer, &error));
  data_->Enable(true);
  SetWritable(true);
  // Data signaled by the media channel on the worker is relayed to the signaling thread with its
  // SSRC and payload.
  threads_.OnWorker([&] {
    ReceiveDataParams params;
    params.ssrc = 77;
    data_media()->SignalDataReceived(params, "hello", 5);
  });
  threads_.Flush();
  EXPECT_THAT(listener.payloads, ElementsAre("hello"));
  EXPECT_EQ(listener.ssrc, 77u);
  // Five ready-to-send posts in all: two local descriptions, the remote answer, Enable and
  // SetWritable.
  ASSERT_FALSE(listener.writables.empty());
  EXPECT_TRUE(listener.writables.back());
  EXPECT_TRUE(listener.on_signaling);
  // Every description, enable change and writability change posts one.
  EXPECT_EQ(listener.writables.size(), 5u);

  // Starts at SDR_ERROR, so the check shows SendData wrote the success result.
  SendDataResult result = SDR_ERROR;
  EXPECT_TRUE(data_->SendData(SendDataParams(), rtc::CopyOnWriteBuffer("x", 1), &result));
  EXPECT_EQ(result, SDR_SUCCESS);
  EXPECT_THAT(data_media()->sent_data(), ElementsAre("x"));
}

}  // namespace
}  // namespace rtcmedia
