/*
 * Tests internal::Call through the CallHarness fakes, which record what the call hands each
 * stream, event log and RTP module. The stream tests cover several pieces of creation and
 * destruction bookkeeping: the smart-perception-render budget, the FEC controller choice,
 * numbering carried into recreated send streams, aggregate network state, receive RTP configs, and
 * AV sync and event-log records. The delivery tests cover RTCP routing, arrival times, unknown
 * SSRCs, rate-limited complaint logs, recovered packets and which packets feed receive-side
 * estimators. The rate tests cover scenario choice from remote consumer reports, statistics around
 * a target rate, user-count fan-out and the exact stats text. Many checks match exact log lines,
 * so rewording a log breaks them.
 */
#include "call/call.h"

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "call/internal/call_impl.h"
#include "call/peer_network_feedback.h"
#include "call/test/call_test_fakes.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/video_coding/fec_controller_rs.h"
#include "rtc_base/time_utils.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using call_test::CallHarness;
using call_test::RtcpReceiverReport;
using call_test::RtpBytes;

// Field-trial lookup that returns "Enabled" only for the receive-time-fix trial name and an empty
// string for every other name.
std::string ReceiveTimeFixEnabled(const std::string& name) {
  return name == "VRTC-Bwe-ReceiveTimeFix" ? "Enabled" : "";
}

// Smart-perception-render caches: at most "max_enable_spr_stream" streams at
// a time get one; a destroyed stream gives its cache back.
TEST(CallStreamsTest, SmartPerceptionRenderBudget) {
  // With a budget of 2 streams and 5 frames each, SSRCs 1 and 2 get 5 cached frames and SSRC 3
  // gets 0. The logged count of streams left goes from 1 to 0. Destroying SSRC 1 gives one slot
  // back, so SSRC 4 then gets 5.
  CallHarness::Options options;
  options.configure = [](VexoGlobalConfig* global) {
    global->EnableSmartPerceptionRender = true;
    global->MaxEnableSprStream = 2;
    global->SprMaxCachedFrames = 5;
  };
  CallHarness harness(std::move(options));
  internal::Call* call = harness.call();
  test::ScopedLogCapture log(rtc::LS_INFO);
  std::vector<VideoReceiveStream*> streams;
  for (uint32_t ssrc : {1u, 2u, 3u}) {
    streams.push_back(call->CreateVideoReceiveStream(CallHarness::VideoReceiveConfig(ssrc)));
  }
  ASSERT_EQ(harness.video_receive_streams.size(), 3u);
  EXPECT_EQ(harness.video_receive_streams[0]->spr_max_cached_frames, 5);
  EXPECT_EQ(harness.video_receive_streams[1]->spr_max_cached_frames, 5);
  EXPECT_EQ(harness.video_receive_streams[2]->spr_max_cached_frames, 0);
  EXPECT_TRUE(log.Contains("[SPR_ALLOC] ssrc: 1 create smart-perception-render with "
                           "max_cache_frames_cnt = 5, left: 1 streams avaliable to enable spr"));
  EXPECT_TRUE(log.Contains("[SPR_ALLOC] ssrc: 2 create smart-perception-render with "
                           "max_cache_frames_cnt = 5, left: 0 streams avaliable to enable spr"));
  // The third stream, over budget, logs no allocation line.
  EXPECT_EQ(log.Count("[SPR_ALLOC]"), 2u);
  EXPECT_TRUE(call->receive_rtp_config(1)->spr_enabled);
  EXPECT_FALSE(call->receive_rtp_config(3)->spr_enabled);

  call->DestroyVideoReceiveStream(streams[0]);
  EXPECT_TRUE(log.Contains("[SPR_ALLOC] ssrc: 1 realease smart-perception-render with "
                           "max_cache_frames_cnt = 5, left: 1 streams avaliable to enable spr"));
  // Reuses slot 0 so the final loop destroys exactly the three live streams.
  streams[0] = call->CreateVideoReceiveStream(CallHarness::VideoReceiveConfig(4));
  EXPECT_EQ(harness.video_receive_streams.back()->spr_max_cached_frames, 5);
  for (VideoReceiveStream* stream : streams) call->DestroyVideoReceiveStream(stream);
}

// Counts how often the call asks the factory and always returns null, so the call has to fall back
// to something else.
class CountingFecControllerFactory : public FecControllerFactoryInterface {
 public:
  std::unique_ptr<FecController> CreateFecController() override {
    ++made;
    return nullptr;
  }
  int made = 0;
};

// Each case sets the RS FEC SSRCs, whether a factory is present, and the expected controller. With
// one RS FEC SSRC the call installs FecControllerRS and asks neither the factory nor the default.
// With two, the factory is asked once, and its null result leads to one default controller. With
// two and no factory, the default is made directly.
TEST(CallStreamsTest, ReedSolomonFecControllerForACompleteSection) {
  struct Case {
    std::vector<uint32_t> fec_ssrcs;
    bool with_factory;
    bool expect_rs;
    int expect_factory;
    int expect_default;
  };
  const Case cases[] = {
      {{20}, true, true, 0, 0},
      {{20, 21}, true, false, 1, 1},  // the factory gives none here, so the default follows
      {{20, 21}, false, false, 0, 1},
  };
  for (const Case& c : cases) {
    CountingFecControllerFactory factory;
    CallHarness::Options options;
    options.fec_controller_factory = c.with_factory ? &factory : nullptr;
    CallHarness harness(std::move(options));
    VideoSendStream::Config config(nullptr);
    config.rtp.ssrcs = {10};
    config.rtp.RSfec.payload_type = 120;
    config.rtp.RSfec.ssrcs = c.fec_ssrcs;
    config.rtp.RSfec.protected_media_ssrcs = {10};
    VideoSendStream* stream = harness.call()->CreateVideoSendStream(config, VideoEncoderConfig());
    ASSERT_NE(stream, nullptr);
    // The fake stream keeps the controller it took over through
    // VideoSendStreamParams::fec_controller.
    FecController* controller = harness.video_send_streams[0]->fec_controller.get();
    EXPECT_EQ(dynamic_cast<FecControllerRS*>(controller) != nullptr, c.expect_rs);
    EXPECT_EQ(factory.made, c.expect_factory);
    EXPECT_EQ(harness.default_fec_controllers, c.expect_default);
    harness.call()->DestroyVideoSendStream(stream);
  }
}

// For audio, the fake RTP module's state is set to sequence 4321 and timestamp 99999 before
// destruction. The new stream on SSRC 7 starts from those values, passed in as
// suspended_rtp_state. For video, destruction stops the stream once through
// StopPermanentlyAndGetRtpStates, and the next stream on the same SSRCs resumes from the states
// the first one reported.
TEST(CallStreamsTest, RecreatedSendStreamsContinueTheirNumbering) {
  CallHarness harness;
  internal::Call* call = harness.call();
  AudioSendStream* audio = call->CreateAudioSendStream(harness.AudioSendConfig(7));
  ASSERT_NE(audio, nullptr);
  RtpState state = harness.audio_rtp_modules[0]->GetRtpState();
  state.sequence_number = 4321;
  state.timestamp = 99999;
  harness.audio_rtp_modules[0]->SetRtpState(state);
  call->DestroyAudioSendStream(audio);
  audio = call->CreateAudioSendStream(harness.AudioSendConfig(7));
  EXPECT_EQ(harness.audio_rtp_modules[1]->GetRtpState().sequence_number, 4321);
  EXPECT_EQ(harness.audio_rtp_modules[1]->GetRtpState().timestamp, 99999u);
  call->DestroyAudioSendStream(audio);

  VideoSendStream::Config video_config(nullptr);
  video_config.rtp.ssrcs = {30, 31};
  VideoSendStream* video = call->CreateVideoSendStream(video_config, VideoEncoderConfig());
  call->DestroyVideoSendStream(video);
  EXPECT_EQ(harness.video_send_stops, 1);
  video = call->CreateVideoSendStream(video_config, VideoEncoderConfig());
  EXPECT_EQ(harness.video_send_streams[1]->resumed_states.at(31).sequence_number, 131);
  call->DestroyVideoSendStream(video);
}

// Destroying a replaced audio send stream must leave its successor on the
// SSRC in place.
TEST(CallStreamsTest, DestroyingAReplacedAudioSendStreamKeepsTheNewOne) {
  // Two send streams share SSRC 7. Destroying the first must not remove the second's registration:
  // audio still counts toward the network state, and audio RTCP is still delivered. Destroying the
  // second leaves no audio stream, so the aggregate goes down.
  CallHarness harness;
  internal::Call* call = harness.call();
  AudioSendStream* first = call->CreateAudioSendStream(harness.AudioSendConfig(7));
  AudioSendStream* second = call->CreateAudioSendStream(harness.AudioSendConfig(7));
  call->DestroyAudioSendStream(first);
  call->SignalChannelNetworkState(MediaType::AUDIO, kNetworkUp);
  EXPECT_TRUE(call->aggregate_network_up());
  // RTCP still reaches the remaining stream's module.
  EXPECT_EQ(call->DeliverPacket(MediaType::AUDIO, RtcpReceiverReport(99), -1),
            PacketReceiver::DELIVERY_OK);
  call->DestroyAudioSendStream(second);
  EXPECT_FALSE(call->aggregate_network_up());
}

// With only a video stream, audio being up is not enough; video must be up, and the stream
// receives that state. Once the only stream is gone, the aggregate reads down again.
TEST(CallStreamsTest, AggregateNetworkStateFollowsTheMediaThatHasStreams) {
  CallHarness harness;
  internal::Call* call = harness.call();
  VideoReceiveStream* video = call->CreateVideoReceiveStream(CallHarness::VideoReceiveConfig(5));
  call->SignalChannelNetworkState(MediaType::AUDIO, kNetworkUp);
  EXPECT_FALSE(call->aggregate_network_up());
  call->SignalChannelNetworkState(MediaType::VIDEO, kNetworkUp);
  EXPECT_TRUE(call->aggregate_network_up());
  EXPECT_EQ(harness.video_receive_streams[0]->network_states.back(), kNetworkUp);
  call->DestroyVideoReceiveStream(video);
  EXPECT_FALSE(call->aggregate_network_up());
}

// Each SSRC of a receive stream gets its own receive RTP config. The plain audio stream adds 1,
// and the one with FEC and RTX adds 3, giving 4. Video with RTX adds 2, giving 6. No AV sync
// controller is set in these options, and the "Not Controller" lines are checked once per add and
// remove.
TEST(CallStreamsTest, AudioReceiveStreamRecordsAndAVSyncLines) {
  CallHarness harness;
  internal::Call* call = harness.call();
  test::ScopedLogCapture log(rtc::LS_INFO);
  AudioReceiveStream* plain = call->CreateAudioReceiveStream(harness.AudioReceiveConfig(40));
  EXPECT_EQ(call->receive_rtp_config_count(), 1u);
  AudioReceiveStream::Config with_repair = harness.AudioReceiveConfig(41);
  with_repair.rtp.fec_ssrc = 42;
  with_repair.rtp.rtx_ssrc = 43;
  AudioReceiveStream* repaired = call->CreateAudioReceiveStream(with_repair);
  EXPECT_EQ(call->receive_rtp_config_count(), 4u);
  EXPECT_EQ(log.Count("[AVSync] Not Controller OnAddAudioReceiveStream: Audio Stream:"), 2u);
  EXPECT_EQ(harness.event_log.Count(RtcEvent::Type::AudioReceiveStreamConfig), 2u);

  VideoReceiveStream* video = call->CreateVideoReceiveStream(CallHarness::VideoReceiveConfig(50, 51));
  EXPECT_EQ(call->receive_rtp_config_count(), 6u);
  EXPECT_TRUE(log.Contains("[AVSync] Not Controller OnAddVideoReceiveStream: Video Stream:"));
  call->OnRecvRtpPacketFromPeer(77, video);
  EXPECT_TRUE(log.Contains("[AVSync] Not Controller OnRecvRtpPacketFromPeer:77 Video Stream:"));

  call->DestroyAudioReceiveStream(repaired);
  call->DestroyAudioReceiveStream(plain);
  call->DestroyVideoReceiveStream(video);
  EXPECT_EQ(call->receive_rtp_config_count(), 0u);
  EXPECT_EQ(log.Count("[AVSync] Not Controller OnRemoveAudioReceiveStream: Audio Stream:"), 2u);
  EXPECT_TRUE(log.Contains("[AVSync] Not Controller OnRemoveVideoReceiveStream: Video Stream:"));
}

// A send stream with two SSRCs logs two configs. Each pairs its media SSRC with the RTX SSRC at
// the same index, and SSRC 31 has none, so it logs 0. Every send config carries the stream's
// single codec, RTCP mode and extensions. The receive config lists one codec per decoder; the RTX
// payload type comes from rtx_associated_payload_types, so 96 maps to 97 and 98 has none.
TEST(CallStreamsTest, VideoStreamsLogTheirConfigurations) {
  CallHarness harness;
  internal::Call* call = harness.call();
  VideoSendStream::Config send_config(nullptr);
  send_config.rtp.ssrcs = {30, 31};
  send_config.rtp.rtx.ssrcs = {40};
  send_config.rtp.rtx.payload_type = 97;
  send_config.rtp.payload_name = "VP8";
  send_config.rtp.payload_type = 96;
  send_config.rtp.rtcp_mode = RtcpMode::kReducedSize;
  send_config.rtp.extensions = {RtpExtension("urn:ietf:params:rtp-hdrext:toffset", 2)};
  VideoSendStream* send = call->CreateVideoSendStream(send_config, VideoEncoderConfig());
  ASSERT_NE(send, nullptr);

  VideoReceiveStream::Config receive_config = CallHarness::VideoReceiveConfig(50, 51);
  receive_config.rtp.local_ssrc = 60;
  VideoReceiveStream::Decoder vp8;
  vp8.video_format = SdpVideoFormat("VP8");
  vp8.payload_type = 96;
  VideoReceiveStream::Decoder h264;
  h264.video_format = SdpVideoFormat("H264");
  h264.payload_type = 98;
  receive_config.decoders = {vp8, h264};
  receive_config.rtp.rtx_associated_payload_types = {{97, 96}};
  VideoReceiveStream* receive = call->CreateVideoReceiveStream(receive_config);
  ASSERT_NE(receive, nullptr);

  ASSERT_EQ(harness.event_log.Count(RtcEvent::Type::VideoSendStreamConfig), 2u);
  ASSERT_EQ(harness.event_log.Count(RtcEvent::Type::VideoReceiveStreamConfig), 1u);
  const std::vector<rtclog::StreamConfig>& configs = harness.event_log.video_configs;
  ASSERT_EQ(configs.size(), 3u);
  EXPECT_EQ(configs[0].local_ssrc, 30u);
  EXPECT_EQ(configs[0].rtx_ssrc, 40u);
  EXPECT_EQ(configs[1].local_ssrc, 31u);
  EXPECT_EQ(configs[1].rtx_ssrc, 0u);  // beyond the RTX SSRC list
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(configs[i].rtcp_mode, RtcpMode::kReducedSize);
    ASSERT_EQ(configs[i].rtp_extensions.size(), 1u);
    EXPECT_EQ(configs[i].rtp_extensions[0].id, 2);
    ASSERT_EQ(configs[i].codecs.size(), 1u);
    EXPECT_EQ(configs[i].codecs[0].payload_name, "VP8");
    EXPECT_EQ(configs[i].codecs[0].payload_type, 96);
    EXPECT_EQ(configs[i].codecs[0].rtx_payload_type, 97);
  }
  const rtclog::StreamConfig& received = configs[2];
  EXPECT_EQ(received.remote_ssrc, 50u);
  EXPECT_EQ(received.local_ssrc, 60u);
  EXPECT_EQ(received.rtx_ssrc, 51u);
  ASSERT_EQ(received.codecs.size(), 2u);
  EXPECT_EQ(received.codecs[0].payload_name, "VP8");
  EXPECT_EQ(received.codecs[0].rtx_payload_type, 97);
  EXPECT_EQ(received.codecs[1].payload_name, "H264");
  EXPECT_EQ(received.codecs[1].payload_type, 98);
  EXPECT_EQ(received.codecs[1].rtx_payload_type, 0);

  call->DestroyVideoSendStream(send);
  call->DestroyVideoReceiveStream(receive);
}

// Fake AV sync controller that counts stream additions and removals and reports one pair with peer
// 9, so the test can find its entry in the call's stats.
class RecordingAVSync : public AVSyncControllerInterface {
 public:
  void AddAudioStream(AudioReceiveStream*) override { ++audio_added; }
  void RemoveAudioStream(AudioReceiveStream*) override { ++audio_removed; }
  std::vector<AVSyncPairStats> GetAVSyncStats() override {
    AVSyncPairStats pair;
    pair.peer_id = 9;
    return {pair};
  }
  int audio_added = 0;
  int audio_removed = 0;
};

TEST(CallStreamsTest, AVSyncControllerGetsTheStreamsAndFillsTheStats) {
  auto av_sync = rtc::scoped_refptr<rtc::RefCountedObject<RecordingAVSync>>(
      new rtc::RefCountedObject<RecordingAVSync>());
  CallHarness::Options options;
  options.av_sync = av_sync;
  CallHarness harness(std::move(options));
  AudioReceiveStream* stream = harness.call()->CreateAudioReceiveStream(harness.AudioReceiveConfig(40));
  EXPECT_EQ(av_sync->audio_added, 1);
  const Call::Stats stats = harness.call()->GetStats(false);
  ASSERT_EQ(stats.av_sync_stats.size(), 1u);
  EXPECT_EQ(stats.av_sync_stats[0].peer_id, 9u);
  harness.call()->DestroyAudioReceiveStream(stream);
  EXPECT_EQ(av_sync->audio_removed, 1);
}

// Each case leaves one kind of stream alive when the harness, and with it the call, is destroyed.
// The case's message names the emptiness check that must fire. A video send stream without SSRCs
// is only in the stream set, so the set check is the one that fires.
TEST(CallStreamsDeathTest, DestroyingTheCallWithAStreamLeftIsFatal) {
  struct Case {
    const char* message;
    std::function<void(CallHarness*)> leave_stream;
  };
  const Case cases[] = {
      {"audio_send_ssrcs_.empty()",
       [](CallHarness* h) { h->call()->CreateAudioSendStream(h->AudioSendConfig(1)); }},
      {"video_send_ssrcs_.empty()",
       [](CallHarness* h) {
         VideoSendStream::Config config(nullptr);
         config.rtp.ssrcs = {2};
         h->call()->CreateVideoSendStream(config, VideoEncoderConfig());
       }},
      {"video_send_streams_.empty()",
       [](CallHarness* h) {
         // A send stream without SSRCs is only in the set.
         h->call()->CreateVideoSendStream(VideoSendStream::Config(nullptr), VideoEncoderConfig());
       }},
      {"audio_receive_streams_.empty()",
       [](CallHarness* h) { h->call()->CreateAudioReceiveStream(h->AudioReceiveConfig(3)); }},
      {"video_receive_streams_.empty()",
       [](CallHarness* h) {
         h->call()->CreateVideoReceiveStream(CallHarness::VideoReceiveConfig(4));
       }},
  };
  for (const Case& c : cases) {
    EXPECT_DEATH(
        {
          CallHarness harness;
          c.leave_stream(&harness);
        },
        c.message);
  }
}

// Delivery.

TEST(CallDeliveryTest, RtcpGoesToTheStreamsOfItsMedia) {
  // With no streams, audio RTCP is a packet error. Once a video send stream exists, video RTCP
  // reaches it and adds one incoming RTCP event. Audio RTCP is still an error because no audio
  // stream exists. DeliverRtcpPacket reaches the video stream as well.
  CallHarness harness;
  internal::Call* call = harness.call();
  EXPECT_EQ(call->DeliverPacket(MediaType::AUDIO, RtcpReceiverReport(1), -1),
            PacketReceiver::DELIVERY_PACKET_ERROR);
  VideoSendStream::Config config(nullptr);
  config.rtp.ssrcs = {10};
  VideoSendStream* send = call->CreateVideoSendStream(config, VideoEncoderConfig());
  EXPECT_EQ(call->DeliverPacket(MediaType::VIDEO, RtcpReceiverReport(1), -1),
            PacketReceiver::DELIVERY_OK);
  EXPECT_EQ(harness.video_send_streams[0]->rtcp_packets.load(), 1);
  EXPECT_EQ(harness.event_log.Count(RtcEvent::Type::RtcpPacketIncoming), 1u);
  EXPECT_EQ(call->DeliverPacket(MediaType::AUDIO, RtcpReceiverReport(1), -1),
            PacketReceiver::DELIVERY_PACKET_ERROR);
  // The peer connection's entry delivers as "any".
  call->DeliverRtcpPacket(RtcpReceiverReport(1), -1);
  EXPECT_EQ(harness.video_send_streams[0]->rtcp_packets.load(), 2);
  call->DestroyVideoSendStream(send);
}

// An arrival time of -1 makes the call use its clock. A given time is in microseconds and is
// rounded to milliseconds, so 123456789 becomes 123457. SSRC 6 is unknown, and so is SSRC 5 as
// audio, since 5 is registered only for video. A 3-byte buffer is too short to parse.
TEST(CallDeliveryTest, RtpArrivalTimesAndUnknownSsrcs) {
  CallHarness harness;
  internal::Call* call = harness.call();
  VideoReceiveStream* stream = call->CreateVideoReceiveStream(CallHarness::VideoReceiveConfig(5));
  test::ScopedLogCapture log(rtc::LS_INFO);
  EXPECT_EQ(call->DeliverPacket(MediaType::VIDEO, RtpBytes(5, 1), -1), PacketReceiver::DELIVERY_OK);
  EXPECT_EQ(call->DeliverPacket(MediaType::VIDEO, RtpBytes(5, 2), 123456789), PacketReceiver::DELIVERY_OK);
  EXPECT_EQ(call->DeliverPacket(MediaType::VIDEO, RtpBytes(6, 3), -1),
            PacketReceiver::DELIVERY_UNKNOWN_SSRC);
  EXPECT_TRUE(log.Contains("receive_rtp_config_ lookup failed for ssrc 6 for 2"));
  EXPECT_EQ(call->DeliverPacket(MediaType::AUDIO, RtpBytes(5, 4), -1),
            PacketReceiver::DELIVERY_UNKNOWN_SSRC);
  const uint8_t garbage[3] = {0x80, 0x60, 0x00};
  EXPECT_EQ(call->DeliverPacket(MediaType::VIDEO, rtc::CopyOnWriteBuffer(garbage, 3), -1),
            PacketReceiver::DELIVERY_PACKET_ERROR);
  const std::vector<call_test::ReceivedRtp> packets = harness.video_receive_streams[0]->TakePackets();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].arrival_time_ms, harness.clock.NowMs());
  EXPECT_EQ(packets[0].payload_type_frequency, 90000);
  EXPECT_EQ(packets[1].arrival_time_ms, 123457);  // rounded to the nearest ms
  EXPECT_EQ(harness.event_log.Count(RtcEvent::Type::RtpPacketIncoming), 2u);
  call->DestroyVideoReceiveStream(stream);
}

// A peer can send packets of unknown SSRCs, or video without the transport
// sequence number, at full rate: the 1st, 101st, ... of each is logged.
TEST(CallDeliveryTest, PerPacketComplaintsAreLoggedOneInAHundred) {
  // Over 250 packets, the unknown-SSRC complaint appears for the 1st, 101st and 201st, three lines
  // in all; the last carries cnt:201. The missing transport-number complaint for SSRC 5 follows
  // the same one-in-a-hundred count.
  CallHarness harness;
  internal::Call* call = harness.call();
  VideoReceiveStream* stream = call->CreateVideoReceiveStream(CallHarness::VideoReceiveConfig(5));
  test::ScopedLogCapture log(rtc::LS_INFO);
  for (uint16_t seq = 1; seq <= 250; ++seq) {
    EXPECT_EQ(call->DeliverPacket(MediaType::VIDEO, RtpBytes(6, seq), -1),
              PacketReceiver::DELIVERY_UNKNOWN_SSRC);
    EXPECT_EQ(call->DeliverPacket(MediaType::VIDEO, RtpBytes(5, seq), -1),
              PacketReceiver::DELIVERY_OK);
  }
  EXPECT_EQ(3u, log.Count("receive_rtp_config_ lookup failed for ssrc 6"));
  EXPECT_TRUE(log.Contains("receive_rtp_config_ lookup failed for ssrc 6 for 2 cnt:201"));
  EXPECT_EQ(3u, log.Count("[TCC_DEBUG] Packet has not tcc extension"));
  call->DestroyVideoReceiveStream(stream);
}

// The first packet claims an arrival 3 s ahead of the wall clock. With the trial on, the call uses
// its own clock time instead.
TEST(CallDeliveryTest, ReceiveTimeFixTakesTheSafeTimeForAFirstPacketAheadOfTheWallClock) {
  CallHarness::Options options;
  options.find_field_trial = &ReceiveTimeFixEnabled;
  CallHarness harness(std::move(options));
  internal::Call* call = harness.call();
  VideoReceiveStream* stream = call->CreateVideoReceiveStream(CallHarness::VideoReceiveConfig(5));
  // 3 * 1000 * 1000 microseconds is 3 s.
  const int64_t ahead_us = rtc::WallClockMicros() + 3 * 1000 * 1000;
  EXPECT_EQ(call->DeliverPacket(MediaType::VIDEO, RtpBytes(5, 1), ahead_us), PacketReceiver::DELIVERY_OK);
  const std::vector<call_test::ReceivedRtp> packets = harness.video_receive_streams[0]->TakePackets();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].arrival_time_ms, harness.clock.NowMs());
  call->DestroyVideoReceiveStream(stream);
}

// The PTP receive line is logged only for sequence numbers that are multiples of 1000, so 2001
// stays silent and 2000 logs. Bytes 4 and 5 of the 12-byte extension appear as the encode and
// pacing delays.
TEST(CallDeliveryTest, PtpLineEveryThousandthSequenceNumber) {
  CallHarness::Options options;
  options.configure = [](VexoGlobalConfig* global) { global->EnablePtpTimeRtpExt = true; };
  CallHarness harness(std::move(options));
  internal::Call* call = harness.call();
  VideoReceiveStream::Config config = CallHarness::VideoReceiveConfig(5);
  config.rtp.extensions.push_back(RtpExtension(RtpExtension::kPtpTimeStampUri, 4));
  VideoReceiveStream* stream = call->CreateVideoReceiveStream(config);
  RtpHeaderExtensionMap map;
  map.RegisterByUri(4, RtpExtension::kPtpTimeStampUri);
  auto packet_with_ptp = [&](uint16_t seq) {
    RtpPacket packet(&map);
    packet.SetPayloadType(96);
    packet.SetSequenceNumber(seq);
    packet.SetSsrc(5);
    absl::Span<uint8_t> raw = packet.AllocateExtension(kRtpExtensionPtpTimeStamp, 12);
    EXPECT_TRUE(PtpTimeStampExtension::Write(raw, 0x12345678));
    raw[4] = 7;  // encode delay
    raw[5] = 3;  // pacing delay
    packet.AllocatePayload(10);
    return packet.Buffer();
  };
  test::ScopedLogCapture log(rtc::LS_INFO);
  call->DeliverPacket(MediaType::VIDEO, packet_with_ptp(2001), -1);
  EXPECT_FALSE(log.Contains("[PTPTimeStamp] Recv "));
  call->DeliverPacket(MediaType::VIDEO, packet_with_ptp(2000), -1);
  EXPECT_TRUE(log.Contains("[PTPTimeStamp] Recv Video Packet PtpTime"));
  EXPECT_TRUE(log.Contains(" encode:7 ms pacing:3 ms"));
  call->DestroyVideoReceiveStream(stream);
}

// A full buffer reaches the stream marked recovered, with marker 1 and the 90000 Hz video
// frequency. A 5-byte buffer fails to parse and logs a warning. Recovered packets add no
// incoming-RTP event to the event log.
TEST(CallDeliveryTest, RecoveredPacketsAreMarkedAndNotCounted) {
  CallHarness harness;
  internal::Call* call = harness.call();
  VideoReceiveStream* stream = call->CreateVideoReceiveStream(CallHarness::VideoReceiveConfig(5));
  const rtc::CopyOnWriteBuffer bytes = RtpBytes(5, 9);
  test::ScopedLogCapture log(rtc::LS_WARNING);
  call->OnRecoveredVideoPacket(bytes.cdata(), bytes.size());
  call->OnRecoveredVideoPacket(bytes.cdata(), 5);
  EXPECT_TRUE(log.Contains("[FEC] Call::OnRecoveredVideoPacket Fec Parse Failed"));
  const std::vector<call_test::ReceivedRtp> packets = harness.video_receive_streams[0]->TakePackets();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_TRUE(packets[0].recovered);
  EXPECT_EQ(packets[0].fec_recovery_marker, 1);
  EXPECT_EQ(packets[0].payload_type_frequency, 90000);
  EXPECT_EQ(harness.event_log.Count(RtcEvent::Type::RtpPacketIncoming), 0u);
  call->DestroyVideoReceiveStream(stream);
}

// The table pins which combinations of media type, transport number and negotiated send-side
// estimation feed the receive-side estimator.
TEST(CallDeliveryTest, WhichPacketsReachTheReceiveSideEstimators) {
  struct Case {
    MediaType media;
    bool has_transport_seq;
    bool use_send_side_bwe;
    bool fed;
  };
  const Case cases[] = {
      {MediaType::AUDIO, true, false, false},  // a number the stream did not negotiate
      {MediaType::AUDIO, false, false, true},
      {MediaType::AUDIO, true, true, true},
      {MediaType::VIDEO, false, true, true},
      {MediaType::ANY, false, false, false},
      {MediaType::ANY, true, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(internal::Call::FeedsReceiveSideEstimator(c.media, c.has_transport_seq,
                                                        c.use_send_side_bwe),
              c.fed)
        << static_cast<int>(c.media) << " " << c.has_transport_seq << " " << c.use_send_side_bwe;
  }
  // A stream negotiates send-side estimation only with transport_cc and the
  // extension in either version.
  const std::vector<RtpExtension> v1 = {RtpExtension(RtpExtension::kTransportSequenceNumberUri, 3)};
  const std::vector<RtpExtension> v2 = {RtpExtension(RtpExtension::kTransportSequenceNumberV2Uri, 3)};
  EXPECT_TRUE(internal::Call::UseSendSideBwe(true, v1));
  EXPECT_TRUE(internal::Call::UseSendSideBwe(true, v2));
  EXPECT_FALSE(internal::Call::UseSendSideBwe(false, v1));
  EXPECT_FALSE(internal::Call::UseSendSideBwe(true, {}));
  // Periodic feedback is sent only for the first version of the extension.
  EXPECT_TRUE(internal::Call::SendPeriodicFeedback(v1));
  EXPECT_FALSE(internal::Call::SendPeriodicFeedback(v2));
}

// Rate handling and statistics.

// The media server's per-consumer report content for `peers`, as the
// feedback store reads it: total length, then one 25-byte entry per peer.
std::vector<uint8_t> ConsumerReports(const std::vector<uint32_t>& peers) {
  // Two placeholder length bytes come first, filled at the end with the total size, high byte
  // first. Each peer adds a 25-byte entry, so one peer gives 27 bytes: out[0] = 0 and out[1] = 27.
  std::vector<uint8_t> out(2, 0);
  auto put16 = [&out](uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v & 0xff));
  };
  for (uint32_t peer : peers) {
    out.push_back(0xAB);
    out.push_back(23);
    // The peer id goes in as two 16-bit halves, high half first.
    put16(static_cast<uint16_t>(peer >> 16));
    put16(static_cast<uint16_t>(peer & 0xffff));
    put16(0);
    put16(static_cast<uint16_t>(100000 & 0xffff));  // bitrate (low half)
    put16(50);                                       // rtt
    put16(5);                                        // jitter
    put16(10);                                       // expected FEC ratio
    out.push_back(0);                                // priority
    out.push_back(0);                                // loss
    out.push_back(2);                                // loss type
    put16(1);
    put16(2);
    put16(0);
  }
  out[0] = static_cast<uint8_t>(out.size() >> 8);
  out[1] = static_cast<uint8_t>(out.size() & 0xff);
  return out;
}

// Source 7 is heard by one peer with two users, giving scenario 1. Two target updates produce one
// change line, since only a change is logged. With three users, source 5 heard from two peers and
// source 6 from one, the scenario is 2. With 11 users the scenario is 0.
TEST(CallRatesTest, ScenarioFromTheRemoteConsumersReports) {
  CallHarness::Options options;
  options.configure = [](VexoGlobalConfig* global) { global->E2eBitrateAllocateSupportNvn = true; };
  CallHarness harness(std::move(options));
  internal::Call* call = harness.call();
  PeerNetworkFeedback* feedback = call->GetTransportControllerSend()->peer_network_feedback();
  ASSERT_NE(feedback, nullptr);
  TargetTransferRate msg;
  msg.target_rate = DataRate::BitsPerSec(300000);

  std::vector<uint8_t> content = ConsumerReports({1});
  feedback->OnReliableRTCP(7, 0, 2, content.data(), content.size());
  call->SetUserCount(2);
  test::ScopedLogCapture log(rtc::LS_INFO);
  call->OnTargetTransferRate(msg);
  call->OnTargetTransferRate(msg);
  EXPECT_EQ(call->scenario(), 1u);
  EXPECT_EQ(log.Count("[scenario] changed from 0 -> 1, user_count:2"), 1u);

  // Three users: source 5 heard from both other peers, source 6 from one.
  content = ConsumerReports({1, 2});
  feedback->OnReliableRTCP(5, 0, 2, content.data(), content.size());
  content = ConsumerReports({1});
  feedback->OnReliableRTCP(6, 0, 2, content.data(), content.size());
  call->SetUserCount(3);
  call->OnTargetTransferRate(msg);
  EXPECT_EQ(call->scenario(), 2u);
  EXPECT_TRUE(log.Contains("[scenario] changed from 1 -> 2, user_count:3"));

  call->SetUserCount(11);
  call->OnTargetTransferRate(msg);
  EXPECT_EQ(call->scenario(), 0u);
}

// Entries are keyed by their observer pointer. Two users with one distinct key give 1, and a
// repeated key gives 0. Three users with keys {5, 6, 5} give 2, while three users with each key
// once give 0. 11 users, 1 user or no entries give 0.
TEST(CallRatesTest, ScenarioChoice) {
  auto entries = [](std::vector<uintptr_t> keys) {
    std::vector<RemoteConsumerFeedback> list;
    for (uintptr_t key : keys) {
      RemoteConsumerFeedback entry;
      entry.observer = reinterpret_cast<BitrateAllocatorObserver*>(key);
      list.push_back(entry);
    }
    return list;
  };
  struct Case {
    uint64_t user_count;
    std::vector<uintptr_t> keys;
    uint32_t scenario;
  };
  const Case cases[] = {
      {2, {7}, 1}, {2, {7, 7}, 0}, {3, {5, 6, 5}, 2}, {11, {7}, 0}, {1, {7}, 0}, {2, {}, 0},
      {3, {5, 6}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(internal::Call::ChooseScenario(c.user_count, entries(c.keys)), c.scenario)
        << "users " << c.user_count << " entries " << c.keys.size();
  }
}

// Before any target, every rate figure reads 0. After one, the RTT of 40600 us shows as 41 ms, and
// the delay-based target stays 0 because it was never set.
TEST(CallRatesTest, StatisticsBeforeAndAfterATarget) {
  CallHarness harness;
  internal::Call* call = harness.call();
  Call::Stats stats = call->GetStats(true);
  EXPECT_EQ(stats.send_bandwidth_bps, 0);
  EXPECT_EQ(stats.loss_based_target_bps, 0);
  EXPECT_EQ(stats.delay_based_target_bps, 0);
  EXPECT_EQ(stats.estimate_rtt_ms, 0.0f);
  EXPECT_EQ(stats.pacer_delay_ms, 0);

  TargetTransferRate msg;
  msg.target_rate = DataRate::BitsPerSec(450000);
  msg.network_estimate.loss_based_target_rate = DataRate::BitsPerSec(500000);
  msg.network_estimate.round_trip_time = TimeDelta::Micros(40600);
  msg.network_estimate.loss_rate_ratio = 0.25f;
  call->OnTargetTransferRate(msg);
  stats = call->GetStats(false);
  EXPECT_EQ(stats.send_bandwidth_bps, 450000);
  EXPECT_EQ(stats.loss_based_target_bps, 500000);
  EXPECT_EQ(stats.delay_based_target_bps, 0);  // still unknown
  EXPECT_EQ(stats.estimate_rtt_ms, 41.0f);
  EXPECT_EQ(stats.estimate_loss_ratio, 0.25f);

  // An unbounded target saturates instead of wrapping to a negative figure.
  msg.target_rate = DataRate::PlusInfinity();
  call->OnTargetTransferRate(msg);
  EXPECT_EQ(call->GetStats(false).send_bandwidth_bps, std::numeric_limits<int32_t>::max());
  msg.target_rate = DataRate::Zero();
  call->OnTargetTransferRate(msg);
  EXPECT_EQ(call->GetStats(false).send_bandwidth_bps, 0);

  AllocationLimits limits;
  limits.max_padding_rate = DataRate::BitsPerSec(64000);
  call->OnAllocationLimitsChanged(limits);
  EXPECT_EQ(call->GetStats(false).max_padding_bitrate_bps, 64000);
}

// The first stream gets the current count (0) at creation and then 4. The second, created after
// the change, gets only 4.
TEST(CallRatesTest, UserCountReachesEveryVideoSendStream) {
  CallHarness harness;
  internal::Call* call = harness.call();
  VideoSendStream::Config config(nullptr);
  config.rtp.ssrcs = {10};
  VideoSendStream* first = call->CreateVideoSendStream(config, VideoEncoderConfig());
  call->SetUserCount(4);
  config.rtp.ssrcs = {11};
  VideoSendStream* second = call->CreateVideoSendStream(config, VideoEncoderConfig());
  EXPECT_EQ(harness.video_send_streams[0]->user_counts, (std::vector<uint64_t>{0, 4}));
  EXPECT_EQ(harness.video_send_streams[1]->user_counts, (std::vector<uint64_t>{4}));
  call->DestroyVideoSendStream(first);
  call->DestroyVideoSendStream(second);
}

// ToString puts the given timestamp first. The expected string pins the exact layout, separators
// included.
TEST(CallRatesTest, StatsTextIsExact) {
  Call::Stats stats;
  stats.send_bandwidth_bps = 300000;
  stats.recv_bandwidth_bps = 250000;
  stats.max_padding_bitrate_bps = 1000;
  stats.pacer_delay_ms = 12;
  stats.rtt_ms = 80;
  stats.transport_recv_expected = 200;
  stats.transport_recv_loss = 1.5f;
  stats.transport_send_expected = 300;
  stats.transport_send_loss = 0.25f;
  EXPECT_EQ(stats.ToString(5000),
            "Call stats: 5000, {send_bw_bps: 300000, recv_bw_bps: 250000, max_pad_bps: 1000, "
            "pacer_delay_ms: 12, rtt_ms: 80transport_recv_expected: 200transport_recv_loss: "
            "1.5transport_send_expected: 300transport_send_loss: 0.25}");
}

}  // namespace
}  // namespace vrtc
