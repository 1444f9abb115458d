/*
 * Tests the stats collector through a harness that drives a fake peer connection on separate
 * signaling and network threads. Each request goes to the collector on the signaling thread,
 * recording callbacks keep every delivered report, and the tests look up objects by their ids.
 * Fake senders, receivers, media info, certificates and transport stats are set on the harness
 * before a report is gathered. The tests cover the shared cache and how pending requests join a
 * gathering, per-sender and per-receiver selection, how media records are tied to tracks, and the
 * values derived into each kind of stats object. Process hooks supply config values and capture
 * events for the AV-sync checks, and the last test passes the JSON output to an external reader.
 */
#include "pc/rtc_stats_collector.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/stats/rtcstats_objects.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "pc/internal/rtc_stats_ids.h"
#include "pc/rtc_stats_collector_fakes_for_testing.h"
#include "pc/sender_track_fakes_for_testing.h"
#include "pc/track_media_info_map.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/ssl_identity.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"
#include "test/wait_until.h"

namespace vrtc {
namespace {

using stats_test::RecordingStatsCallback;
using stats_test::StatsHarness;

// Looks up a stats object by id and downcasts it without checking its type, so the caller must
// name an id whose object really is a T; a missing id yields nullptr.
template <typename T>
const T* Find(const RTCStatsReport& report, const std::string& id) {
  const RTCStats* stats = report.Get(id);
  return stats ? static_cast<const T*>(stats) : nullptr;
}

// Builds a voice send record for one SSRC with fixed counters of 100 packets and 5000 payload
// bytes, which a test can read back from the outbound object.
rtcmedia::VoiceSendStreamInfo VoiceSend(uint32_t ssrc, int payload_type) {
  rtcmedia::VoiceSendStreamInfo send;
  send.local_ssrcs = {ssrc};
  send.codec_payload_type = payload_type;
  send.packets_sent = 100;
  send.payload_bytes_sent = 5000;
  return send;
}

// Builds codec parameters; the tests store them in send_codecs or receive_codecs under the same
// payload type key, which then appears in codec ids such as RTCCodec_audio_Outbound_111.
RtpCodecParameters Codec(rtcmedia::MediaType kind, const std::string& name, int payload_type, int clock_rate) {
  RtpCodecParameters codec;
  codec.kind = kind;
  codec.name = name;
  codec.payload_type = payload_type;
  codec.clock_rate = clock_rate;
  return codec;
}

// Makes a UDP candidate with the fixed priority 1234; the id given here becomes the suffix of its
// RTCIceCandidate_ object id and part of each pair id.
rtcmedia::Candidate MakeCandidate(const std::string& id, const std::string& ip, int port, const std::string& type) {
  rtcmedia::Candidate candidate;
  candidate.set_id(id);
  candidate.set_address(rtc::SocketAddress(ip, port));
  candidate.set_protocol("udp");
  candidate.set_type(type);
  candidate.set_priority(1234);
  return candidate;
}

// Transport "0" with an RTP component whose selected pair is L1-R1 and a
// second pair L1-R2, and an RTCP component with no connection.
rtcmedia::TransportStats TwoComponentTransport() {
  // Component 1 is the RTP side, and its DTLS state shows up as "connected" on the transport
  // object.
  rtcmedia::TransportChannelStats rtp;
  rtp.component = 1;
  rtp.dtls_state = rtcmedia::DTLS_TRANSPORT_CONNECTED;
  rtcmedia::ConnectionInfo selected;
  selected.best_connection = true;
  selected.rtt = 25;
  selected.sent_total_bytes = 1000;
  selected.recv_total_bytes = 2000;
  selected.sent_ping_requests_total = 10;
  // Of 10 pings, 3 went out before the first response, so the pair tests expect
  // consentRequestsSent of 10 - 3 = 7.
  selected.sent_ping_requests_before_first_response = 3;
  selected.local_candidate = MakeCandidate("L1", "10.0.0.1", 5000, "local");
  selected.remote_candidate = MakeCandidate("R1", "10.0.0.2", 6000, "stun");
  // The copy keeps L1 and every counter, so both pairs share one local candidate and report the
  // same consent count; only the remote candidate and the best flag differ.
  rtcmedia::ConnectionInfo other = selected;
  other.best_connection = false;
  other.remote_candidate = MakeCandidate("R2", "10.0.0.3", 7000, "relay");
  rtp.ice_transport_stats.connection_infos = {selected, other};
  rtcmedia::TransportChannelStats rtcp;
  // With no connection infos, the RTCP transport object gets no selected pair and zero bytes sent.
  rtcp.component = 2;
  rtcmedia::TransportStats stats;
  stats.transport_name = "0";
  stats.channel_stats = {rtp, rtcp};
  return stats;
}

// Fixture that owns the harness; it creates tracks on the signaling thread and returns them as
// ref-counted pointers.
class RTCStatsCollectorTest : public ::testing::Test {
 protected:
  rtc::scoped_refptr<AudioTrackInterface> AudioTrack(const std::string& id) {
    return h_.OnSignaling(
        [&] { return rtc::scoped_refptr<AudioTrackInterface>(new rtc::RefCountedObject<FakeAudioTrack>(id)); });
  }
  rtc::scoped_refptr<VideoTrackInterface> VideoTrack(const std::string& id) {
    return h_.OnSignaling(
        [&] { return rtc::scoped_refptr<VideoTrackInterface>(new rtc::RefCountedObject<FakeVideoTrack>(id)); });
  }

  // Holds the fake peer connection, media channels, threads and the collector under test; each
  // test gets a fresh one.
  StatsHarness h_;
};

// ---- Requests, cache and delivery ----

TEST_F(RTCStatsCollectorTest, RequestsWithinTheCacheLifetimeShareOneGathering) {
  auto first = RecordingStatsCallback::Create();
  auto second = RecordingStatsCallback::Create();
  // Requests are made on the signaling thread, which is where the collector runs.
  h_.OnSignaling([&] {
    h_.collector()->RequestReport(first);
    // Never answered from inside the request.
    EXPECT_TRUE(first->reports().empty());
  });
  // WaitUntil polls until the posted delivery arrives, and the delivery lands on the signaling
  // thread.
  ASSERT_TRUE(::test::WaitUntil([&] { return !first->reports().empty(); }));
  EXPECT_EQ(first->last_thread(), h_.threads().signaling());

  // 10 ms later is still within the cache lifetime, so the second request is given the first
  // report object.
  h_.advance_clock_us(10000);
  h_.OnSignaling([&] {
    h_.collector()->RequestReport(second);
    EXPECT_TRUE(second->reports().empty());  // posted even from the cache
  });
  ASSERT_TRUE(::test::WaitUntil([&] { return !second->reports().empty(); }));
  EXPECT_EQ(second->reports()[0].get(), first->reports()[0].get());
  // A single GetCallStats call shows that one gathering served both requests.
  EXPECT_EQ(h_.pc().CallCount("GetCallStats"), 1);
  // Transport stats are read on the network thread, not on the signaling thread.
  EXPECT_EQ(h_.pc().ThreadOf("GetTransportStatsByNames"), h_.threads().network());

  // The cache ages from the start of its gathering; past it, a new one.
  h_.advance_clock_us(40001);
  // This is now 10000 + 40001 = 50001 us after the first gathering began. The lifetime must
  // therefore be more than 10 ms and at most 50 ms, and a fresh report with a second GetCallStats
  // call follows.
  auto third = h_.GetReport();
  EXPECT_NE(third.get(), first->reports()[0].get());
  EXPECT_EQ(h_.pc().CallCount("GetCallStats"), 2);

  h_.advance_clock_us(10000);
  // Dropping the cache forces a new gathering even though the third report is only 10 ms old.
  h_.OnSignaling([&] { h_.collector()->DropCachedReport(); });
  auto fourth = h_.GetReport();
  EXPECT_NE(fourth.get(), third.get());
  EXPECT_EQ(h_.pc().CallCount("GetCallStats"), 3);
}

TEST_F(RTCStatsCollectorTest, RequestDuringGatheringJoinsItAndCompletePendingAnswersAll) {
  auto a = RecordingStatsCallback::Create();
  auto b = RecordingStatsCallback::Create();
  auto c = RecordingStatsCallback::Create();
  h_.OnSignaling([&] {
    // a starts a gathering; b and c arrive while it is still pending, so they join it no matter
    // how far the clock has moved.
    h_.collector()->RequestReport(a);
    h_.advance_clock_us(100000);  // far past the cache lifetime: still one gathering
    h_.collector()->RequestReport(b);
    h_.collector()->RequestReport(c);
    h_.collector()->CompletePendingRequest();
    // Answered before CompletePendingRequest returns, as Close needs.
    ASSERT_EQ(a->reports().size(), 1u);
    ASSERT_EQ(b->reports().size(), 1u);
    ASSERT_EQ(c->reports().size(), 1u);
    h_.collector()->CompletePendingRequest();  // nothing pending: harmless
  });
  h_.threads().Flush();  // the network half's own merge finds nothing to do
  EXPECT_EQ(a->reports().size(), 1u);
  // All three callbacks hold the same report object, and one GetCallStats call confirms there was
  // a single gathering.
  EXPECT_EQ(b->reports()[0].get(), a->reports()[0].get());
  EXPECT_EQ(c->reports()[0].get(), a->reports()[0].get());
  EXPECT_EQ(h_.pc().CallCount("GetCallStats"), 1);
}

TEST_F(RTCStatsCollectorTest, SelectorsDeliverWhatTheirStreamReaches) {
  // One identity serves as the local certificate and, through its PEM, as the entire remote chain,
  // so the whole report holds one certificate object.
  auto identity = rtc::SSLIdentity::Create("stats", rtc::KeyParams::ECDSA());
  const std::string pem = identity->certificate().ToPEMString();
  h_.pc().set_local_certificate("0", rtc::RTCCertificate::Create(std::move(identity)));
  h_.pc().set_remote_chain("0", {pem});  // both sides show the same leaf
  h_.pc().set_transport_stats({{"0", TwoComponentTransport()}});

  auto sender = h_.AddAudioSender(AudioTrack("mic"), 1111, {"s"});
  // This sender has SSRC 2222 but no voice record, so what it selects comes back empty.
  auto unmatched = h_.AddAudioSender(AudioTrack("mic2"), 2222, {"s"});
  auto receiver = h_.AddAudioReceiver(3333, {"r"});
  rtcmedia::VoiceMediaInfo voice;
  voice.senders = {VoiceSend(1111, 111)};
  rtcmedia::VoiceReceiveStreamInfo receive;
  receive.local_ssrcs = {3333};
  receive.codec_payload_type = 111;
  voice.receivers = {receive};
  voice.send_codecs[111] = Codec(rtcmedia::MEDIA_TYPE_AUDIO, "opus", 111, 48000);
  voice.receive_codecs[111] = Codec(rtcmedia::MEDIA_TYPE_AUDIO, "opus", 111, 48000);
  h_.voice_media()->set_info(voice);

  auto by_sender = RecordingStatsCallback::Create();
  auto by_unmatched = RecordingStatsCallback::Create();
  auto by_receiver = RecordingStatsCallback::Create();
  auto by_null = RecordingStatsCallback::Create();
  auto whole = RecordingStatsCallback::Create();
  h_.OnSignaling([&] {
    h_.collector()->RequestReport(whole);
    h_.collector()->RequestReport(sender, by_sender);
    h_.collector()->RequestReport(unmatched, by_unmatched);
    h_.collector()->RequestReport(receiver, by_receiver);
    // A null sender is accepted as a selector and selects nothing.
    h_.collector()->RequestReport(rtc::scoped_refptr<RtpSenderInternal>(), by_null);
    h_.collector()->CompletePendingRequest();
  });
  // whole was requested first and answered by the same gathering, so it holds the full set the
  // selectors copy from.
  const RTCStatsReport& all = *whole->reports()[0];

  const std::string track_id =
      stats_ids::TrackAttachmentId(true, h_.OnSignaling([&] { return sender->TrackAttachmentId(); }));
  const std::string source_id =
      stats_ids::MediaSourceId(true, h_.OnSignaling([&] { return sender->TrackAttachmentId(); }));
  std::vector<std::string> ids;
  for (const RTCStats& stats : *by_sender->reports()[0]) ids.push_back(stats.id());
  // The sender's selection keeps its outbound stream, track, source, both components of its
  // transport, only the selected pair L1-R1 with its two candidates, the certificate and the send
  // codec. Pair L1-R2 and candidate R2 are left out.
  EXPECT_THAT(ids, ::testing::UnorderedElementsAre(
                       "RTCOutboundRTPAudioStream_1111", track_id, source_id, "RTCTransport_0_1", "RTCTransport_0_2",
                       "RTCIceCandidatePair_L1_R1", "RTCIceCandidate_L1", "RTCIceCandidate_R1",
                       "RTCCertificate_" +
                           *Find<RTCCertificateStats>(all, all.StatsOfType("certificate")[0]->id())->fingerprint,
                       "RTCCodec_audio_Outbound_111"));
  // Unmatched and null selectors each get an empty report that still carries the gathering's
  // timestamp.
  for (const auto& empty : {by_unmatched, by_null}) {
    EXPECT_EQ(empty->reports()[0]->size(), 0u);
    EXPECT_EQ(empty->reports()[0]->timestamp_us(), all.timestamp_us());
  }
  // A receiver selector reaches its inbound stream but not the sender's outbound one.
  EXPECT_TRUE(by_receiver->reports()[0]->Get("RTCInboundRTPAudioStream_3333"));
  EXPECT_FALSE(by_receiver->reports()[0]->Get("RTCOutboundRTPAudioStream_1111"));
  // The whole report is untouched by the selectors' copies.
  EXPECT_TRUE(all.Get("RTCOutboundRTPAudioStream_1111"));
}

TEST(RTCStatsIdsTest, LongNamesAreCutAtTheirBuffers) {
  // 5000 characters is longer than every cut length checked below.
  const std::string long_name(5000, 'x');
  // Transport and codec ids stop at 1023 characters, and pair ids stop at 4095.
  EXPECT_EQ(stats_ids::TransportId(long_name, 1).size(), 1023u);
  EXPECT_EQ(stats_ids::CodecId(long_name, true, 96).size(), 1023u);
  EXPECT_EQ(stats_ids::CandidatePairId(long_name, "r").size(), 4095u);
  // The arithmetic: 5000 characters plus the 16 characters of "RTCIceCandidate_" gives 5016.
  EXPECT_EQ(stats_ids::CandidateId(long_name).size(), long_name.size() + 16);  // not cut
  EXPECT_EQ(stats_ids::TransportId("0", 1), "RTCTransport_0_1");
  EXPECT_EQ(stats_ids::CodecId("a", false, 111), "RTCCodec_a_Outbound_111");
  EXPECT_EQ(stats_ids::TrackAttachmentId(false, 7), "RTCMediaStreamTrack_receiver_7");
  EXPECT_EQ(stats_ids::RemoteInboundRtpId(false, 5), "RTCRemoteInboundRtpVideoStream_5");
  // The largest uint32, 4294967295, is printed as an unsigned number with no wrap to a negative
  // value.
  EXPECT_EQ(stats_ids::AVSyncId(4294967295u), "RTCAVSyncStats_4294967295");
}

// ---- Track media info map ----

TEST_F(RTCStatsCollectorTest, TrackMediaInfoMapTiesRecordsToTracks) {
  auto mic = AudioTrack("mic");
  auto cam = VideoTrack("cam");
  // This sender has no track and SSRC 0; the map still ties the null track to its attachment id.
  auto trackless = h_.AddAudioSender(nullptr, 0, {});
  auto audio_sender = h_.AddAudioSender(mic, 10, {});
  auto video_sender = h_.AddVideoSender(cam, 20, {});
  auto signalled = h_.AddAudioReceiver(30, {});
  // A receiver with SSRC 0, meaning its stream is unsignalled.
  auto unsignalled = h_.AddAudioReceiver(0, {});
  auto video_receiver = h_.AddVideoReceiver(40, {});

  auto voice = std::make_unique<rtcmedia::VoiceMediaInfo>();
  voice->senders = {VoiceSend(10, 111)};
  voice->receivers.resize(2);
  voice->receivers[0].local_ssrcs = {30};
  // No receiver's SSRC claims record 99, so it goes to the unsignalled receiver, as checked below.
  voice->receivers[1].local_ssrcs = {99};  // signalled by nobody
  auto video = std::make_unique<rtcmedia::VideoMediaInfo>();
  video->senders.resize(2);
  video->senders[0].local_ssrcs = {20};
  // Two video send records share SSRC 20 and two receive records share 40, to show which record an
  // SSRC lookup returns.
  video->senders[1].local_ssrcs = {20};
  video->receivers.resize(2);
  video->receivers[0].local_ssrcs = {40};
  video->receivers[1].local_ssrcs = {40};

  h_.OnSignaling([&] {
    // The map takes ownership of both media infos, so the tests read the records back through its
    // accessors.
    TrackMediaInfoMap map(std::move(voice), std::move(video), {trackless, audio_sender, video_sender},
                          {signalled, unsignalled, video_receiver});
    const auto* voice_info = map.voice_media_info();
    const auto* video_info = map.video_media_info();
    // A nullptr track key finds the trackless sender.
    EXPECT_EQ(map.AttachmentIdOfTrack(nullptr), trackless->TrackAttachmentId());
    EXPECT_EQ(map.AttachmentIdOfTrack(mic.get()), audio_sender->TrackAttachmentId());
    EXPECT_EQ(map.AudioTrackOfSend(voice_info->senders[0]).get(), mic.get());
    EXPECT_EQ(map.VoiceSendBySsrc(10), &voice_info->senders[0]);
    // SSRC 0 finds no send record, because no voice sender record carries it.
    EXPECT_EQ(map.VoiceSendBySsrc(0), nullptr);
    EXPECT_EQ(map.AudioTrackOfReceive(voice_info->receivers[0]).get(), signalled->track().get());
    // The unsignalled stream goes to the receiver whose encoding has no SSRC.
    EXPECT_EQ(map.AudioTrackOfReceive(voice_info->receivers[1]).get(), unsignalled->track().get());
    // The reverse lookup from the unsignalled receiver's track gives the record with SSRC 99.
    EXPECT_EQ(map.VoiceReceiveOfTrack(static_cast<AudioTrackInterface*>(unsignalled->track().get())),
              &voice_info->receivers[1]);
    // Video: the later record wins the SSRC; both are listed under the track.
    EXPECT_EQ(map.VideoSendBySsrc(20), &video_info->senders[1]);
    ASSERT_NE(map.VideoSendsOfTrack(cam.get()), nullptr);
    EXPECT_EQ(map.VideoSendsOfTrack(cam.get())->size(), 2u);
    // Receivers follow the same rule: the second record with SSRC 40 is the one tied to the track.
    EXPECT_EQ(map.VideoReceiveOfTrack(static_cast<VideoTrackInterface*>(video_receiver->track().get())),
              &video_info->receivers[1]);

    // With no media infos, every lookup returns nullptr instead of failing.
    TrackMediaInfoMap no_voice(nullptr, nullptr, {audio_sender}, {});
    EXPECT_EQ(no_voice.VoiceSendBySsrc(10), nullptr);
    EXPECT_EQ(no_voice.VoiceReceiveOfTrack(mic.get()), nullptr);
  });
}

TEST_F(RTCStatsCollectorTest, DuplicateVoiceSsrcsKeepTheFirstRecordAndLog) {
  auto voice = std::make_unique<rtcmedia::VoiceMediaInfo>();
  // Two send records claim SSRC 7, with payload types 111 and 112.
  voice->senders = {VoiceSend(7, 111), VoiceSend(7, 112)};
  voice->receivers.resize(2);  // both without SSRC: 0 twice
  ::test::ScopedLogCapture log(rtc::LS_ERROR);
  h_.OnSignaling([&] {
    TrackMediaInfoMap map(std::move(voice), nullptr, {}, {});
    // The first record, payload type 111, keeps SSRC 7.
    EXPECT_EQ(map.VoiceSendBySsrc(7), &map.voice_media_info()->senders[0]);
  });
  EXPECT_TRUE(log.Contains("Duplicate voice sender SSRC: 7"));
  // Receivers without an SSRC collide on 0, and that collision is logged too.
  EXPECT_TRUE(log.Contains("Duplicate voice receiver SSRC: 0"));
}

// ---- Network-thread objects ----

TEST_F(RTCStatsCollectorTest, CertificatesCandidatesAndTransports) {
  // The remote chain is the leaf followed by the issuer, and its leaf is the same as the local
  // certificate.
  auto leaf = rtc::SSLIdentity::Create("leaf", rtc::KeyParams::ECDSA());
  auto issuer = rtc::SSLIdentity::Create("issuer", rtc::KeyParams::ECDSA());
  const std::string leaf_pem = leaf->certificate().ToPEMString();
  h_.pc().set_local_certificate("0", rtc::RTCCertificate::Create(std::move(leaf)));
  h_.pc().set_remote_chain("0", {leaf_pem, issuer->certificate().ToPEMString()});
  h_.pc().set_transport_stats({{"0", TwoComponentTransport()}});
  Call::Stats call;
  // send_bandwidth_bps becomes availableOutgoingBitrate on the selected pair only, and
  // estimate_rtt_ms becomes transportCcRtt on the transport.
  call.send_bandwidth_bps = 300000;
  call.estimate_rtt_ms = 12.5f;
  h_.pc().set_call_stats(call);
  h_.AddAudioSender(AudioTrack("mic"), 0, {});

  auto report = h_.GetReport();
  ASSERT_TRUE(report);
  // The shared leaf is one object, and the remote chain stops at it.
  auto certificates = report->StatsOfType("certificate");
  ASSERT_EQ(certificates.size(), 1u);
  EXPECT_FALSE(static_cast<const RTCCertificateStats*>(certificates[0])->issuerCertificateId.is_defined());

  // L1 is in both pairs: one object, named by both.
  EXPECT_EQ(report->StatsOfType("local-candidate").size(), 1u);
  // R1 and R2 are different remote candidates, so there are two objects.
  EXPECT_EQ(report->StatsOfType("remote-candidate").size(), 2u);
  for (const char* pair : {"RTCIceCandidatePair_L1_R1", "RTCIceCandidatePair_L1_R2"}) {
    const auto* stats = Find<RTCIceCandidatePairStats>(*report, pair);
    ASSERT_TRUE(stats) << pair;
    EXPECT_EQ(*stats->localCandidateId, "RTCIceCandidate_L1");
    // 10 requests minus the 3 sent before the first response gives 7 for both pairs, since they
    // share their counters.
    EXPECT_EQ(*stats->consentRequestsSent, 7u);
  }
  EXPECT_EQ(*Find<RTCIceCandidatePairStats>(*report, "RTCIceCandidatePair_L1_R1")->availableOutgoingBitrate, 300000);
  // The pair that is not selected gets no bitrate.
  EXPECT_FALSE(
      Find<RTCIceCandidatePairStats>(*report, "RTCIceCandidatePair_L1_R2")->availableOutgoingBitrate.is_defined());
  // A candidate typed "stun" is reported as "srflx".
  EXPECT_EQ(*Find<RTCIceCandidateStats>(*report, "RTCIceCandidate_R1")->candidateType, "srflx");

  const auto* rtp = Find<RTCTransportStats>(*report, "RTCTransport_0_1");
  const auto* rtcp = Find<RTCTransportStats>(*report, "RTCTransport_0_2");
  ASSERT_TRUE(rtp && rtcp);
  // The RTP component links to the RTCP one, while the RTCP component links to nothing.
  EXPECT_EQ(*rtp->rtcpTransportStatsId, "RTCTransport_0_2");
  EXPECT_FALSE(rtcp->rtcpTransportStatsId.is_defined());
  EXPECT_EQ(*rtp->selectedCandidatePairId, "RTCIceCandidatePair_L1_R1");
  // The selected connection's rtt of 25 appears unchanged as 25.0.
  EXPECT_EQ(*rtp->roundTripTime, 25.0);
  EXPECT_EQ(*rtp->bytesSent, 2000u);
  EXPECT_EQ(*rtp->dtlsState, "connected");
  EXPECT_EQ(*rtp->transportCcRtt, 12.5);
  EXPECT_FALSE(rtcp->selectedCandidatePairId.is_defined());
  EXPECT_EQ(*rtcp->bytesSent, 0u);
  // The local and remote certificate ids both name the single shared object.
  EXPECT_EQ(*rtp->localCertificateId, certificates[0]->id());
  EXPECT_EQ(*rtp->remoteCertificateId, certificates[0]->id());
}

TEST_F(RTCStatsCollectorTest, CodecsAndRtpStreams) {
  auto cam = VideoTrack("cam");
  auto video_sender = h_.AddVideoSender(cam, 500, {});
  h_.pc().set_transport_stats({{"0", TwoComponentTransport()}});

  rtcmedia::VoiceMediaInfo voice;
  // Payload type 96 appears in audio receive codecs and in both video codec maps, giving three
  // codec objects whose ids differ by kind and direction.
  voice.receive_codecs[96] = Codec(rtcmedia::MEDIA_TYPE_AUDIO, "x", 96, 48000);
  rtcmedia::VoiceReceiveStreamInfo receive;
  receive.local_ssrcs = {700};
  // With zero render time the test expects a block ratio of 0.
  receive.render_duration_ms = 0;
  receive.block_render_duration_ms = 50;
  rtcmedia::VoiceReceiveStreamInfo blocked = receive;
  blocked.local_ssrcs = {701};
  // 300 ms blocked over 200 ms rendered would be 150 percent, but the test expects 100, the cap.
  blocked.render_duration_ms = 200;
  blocked.block_render_duration_ms = 300;
  // Only this record sets a last-packet age; the other record reports -1 for it and no last-packet
  // timestamp.
  blocked.last_packet_received_to_now_ms = 15;
  blocked.e2e_delay = E2eDelayInfo();
  // The expected e2eDelay is 5 + 3 + 10 + 40 + 7 = 65, counting only the first server value;
  // serverTransformElapsed is that same 10.
  blocked.e2e_delay->encode_elapsed_ms = 5;
  blocked.e2e_delay->pacing_elapsed_ms = 3;
  blocked.e2e_delay->server_elapsed_ms = {10, 255};
  blocked.e2e_delay->jitter_buffer_elapsed_ms = 40;
  blocked.e2e_delay->decode_elapsed_ms = 7;
  voice.receivers = {receive, blocked};
  rtcmedia::VoiceSendStreamInfo no_ssrc;  // no outbound object, but its block
  ReportBlockData block;
  // SSRC 4242 matches no outbound object, yet the block still produces a remote-inbound object.
  block.report_block.source_ssrc = 4242;
  block.report_block.packets_lost = 3;
  // 120 ms becomes a roundTripTime of 0.12 s, and the UTC timestamp 777 becomes the object's
  // timestamp.
  block.last_rtt_ms = 120;
  block.report_block_timestamp_utc_us = 777;
  no_ssrc.report_block_datas = {block};
  voice.senders = {no_ssrc};
  h_.voice_media()->set_info(voice);

  rtcmedia::VideoMediaInfo video;
  video.receive_codecs[96] = Codec(rtcmedia::MEDIA_TYPE_VIDEO, "VP8", 96, 90000);
  video.send_codecs[96] = Codec(rtcmedia::MEDIA_TYPE_VIDEO, "VP8", 96, 90000);
  rtcmedia::VideoSendStreamInfo layered;
  layered.local_ssrcs = {500};
  layered.codec_payload_type = 96;
  layered.packets_sent = 900;
  // Three substreams with SSRCs 500 to 502, widths 320, 640 and 1280, bitrates 100000 to 300000
  // and FEC rates 10000 to 30000 bps.
  for (uint32_t i = 0; i < 3; ++i) {
    rtcmedia::VideoSubstreamInfo substream;
    substream.ssrc = 500 + i;
    substream.width = 320u << i;
    substream.total_sent_bitrate_bps = 100000 * (i + 1);
    substream.fec_bitrate_bps = 10000 * (i + 1);
    // 29.9 fps is reported as 29, truncated.
    substream.framerate = 29.9f;
    layered.substreams.push_back(substream);
  }
  ReportBlockData video_block;
  // The block names substream 501, so it links to that outbound object and to its codec.
  video_block.report_block.source_ssrc = 501;
  // 9000 jitter units over the VP8 clock rate of 90000 gives 0.1 s.
  video_block.report_block.jitter = 9000;
  video_block.last_rtt_ms = 40;
  layered.report_block_datas = {video_block};
  rtcmedia::VideoSendStreamInfo flat;  // SSRCs but no substreams
  flat.local_ssrcs = {600};
  video.senders = {layered, flat};
  rtcmedia::VideoReceiveStreamInfo protected_receive;
  protected_receive.local_ssrcs = {800};
  // The FEC fields and byte counts are expected to reach the inbound object as given.
  protected_receive.fec_type = "rsfec";
  protected_receive.fec_packets_received = 37;
  protected_receive.fec_bitrate_bps = 24000;
  protected_receive.packets_rcvd = 412;
  protected_receive.payload_bytes_rcvd = 380000;
  protected_receive.header_and_padding_bytes_rcvd = 4944;
  video.receivers = {protected_receive};
  h_.video_media()->set_info(video);

  auto report = h_.GetReport();
  ASSERT_TRUE(report);
  // The same payload type under two mids: two objects.
  const auto* audio_codec = Find<RTCCodecStats>(*report, "RTCCodec_audio_Inbound_96");
  ASSERT_TRUE(audio_codec);
  EXPECT_EQ(*audio_codec->mimeType, "audio/x");
  EXPECT_TRUE(report->Get("RTCCodec_video_Inbound_96"));
  EXPECT_TRUE(report->Get("RTCCodec_video_Outbound_96"));

  const auto* unrendered = Find<RTCInboundRTPStreamStats>(*report, "RTCInboundRTPAudioStream_700");
  const auto* capped = Find<RTCInboundRTPStreamStats>(*report, "RTCInboundRTPAudioStream_701");
  ASSERT_TRUE(unrendered && capped);
  EXPECT_EQ(*unrendered->blockRatio, 0.0);
  EXPECT_EQ(*unrendered->lastPacketReceivedToNowMs, -1.0);
  EXPECT_FALSE(unrendered->lastPacketReceivedTimestamp.is_defined());
  EXPECT_FALSE(unrendered->e2eDelay.is_defined());
  EXPECT_EQ(*capped->blockRatio, 100.0);
  EXPECT_EQ(*capped->lastPacketReceivedToNowMs, 15.0);
  EXPECT_EQ(*capped->e2eDelay, 65u);
  EXPECT_EQ(*capped->serverTransformElapsed, 10u);
  // Inbound streams point to the RTP component of transport "0".
  EXPECT_EQ(*capped->transportId, "RTCTransport_0_1");

  // Three substreams: three objects sharing the sender's counters.
  for (uint32_t i = 0; i < 3; ++i) {
    const auto* outbound =
        Find<RTCOutboundRTPStreamStats>(*report, "RTCOutboundRTPVideoStream_" + std::to_string(500 + i));
    ASSERT_TRUE(outbound) << i;
    // Each substream object repeats the parent record's 900 packets.
    EXPECT_EQ(*outbound->packetsSent, 900u);
    EXPECT_EQ(*outbound->videoFrameWidth, 320u << i);
    EXPECT_EQ(*outbound->mediaTotalSentBitrateBps, 100000 * (i + 1));
    EXPECT_EQ(*outbound->mediaFecBitrateBps, 10000 * (i + 1));
    EXPECT_EQ(*outbound->framesPerSecond, 29u);
    EXPECT_EQ(*outbound->codecId, "RTCCodec_video_Outbound_96");
    EXPECT_EQ(*outbound->trackId,
              stats_ids::TrackAttachmentId(true, h_.OnSignaling([&] { return video_sender->TrackAttachmentId(); })));
  }
  // The flat sender has an SSRC but no substreams, so no outbound object exists for 600.
  EXPECT_FALSE(report->Get("RTCOutboundRTPVideoStream_600"));

  // A video receiver: what its media SSRC brought, and the packets and the
  // rate its FEC stream counted.
  const auto* video_inbound = Find<RTCInboundRTPStreamStats>(*report, "RTCInboundRTPVideoStream_800");
  ASSERT_TRUE(video_inbound);
  EXPECT_EQ(*video_inbound->fec_type, "rsfec");
  EXPECT_EQ(*video_inbound->fecPacketsReceived, 37u);
  EXPECT_EQ(*video_inbound->mediaFecBitrateBps, 24000u);
  EXPECT_EQ(*video_inbound->packetsReceived, 412u);
  EXPECT_EQ(*video_inbound->bytesReceived, 380000u);
  EXPECT_EQ(*video_inbound->headerBytesReceived, 4944u);
  // The voice sender record with no SSRC produces no outbound object under SSRC 0.
  EXPECT_FALSE(report->Get("RTCOutboundRTPAudioStream_0"));

  // A block whose outbound object is missing has four members only.
  const auto* lonely = Find<RTCRemoteInboundRtpStreamStats>(*report, "RTCRemoteInboundRtpAudioStream_4242");
  ASSERT_TRUE(lonely);
  int defined = 0;
  for (const RTCStatsMemberInterface* member : lonely->Members()) defined += member->is_defined();
  EXPECT_EQ(defined, 4);
  EXPECT_EQ(lonely->timestamp_us(), 777);
  EXPECT_EQ(*lonely->roundTripTime, 0.12);
  // One with its outbound object: its RTCP transport, codec and jitter in seconds.
  const auto* linked = Find<RTCRemoteInboundRtpStreamStats>(*report, "RTCRemoteInboundRtpVideoStream_501");
  ASSERT_TRUE(linked);
  EXPECT_EQ(*linked->localId, "RTCOutboundRTPVideoStream_501");
  // The link goes to the RTCP component 0_2, not to the RTP one.
  EXPECT_EQ(*linked->transportId, "RTCTransport_0_2");
  EXPECT_EQ(*linked->codecId, "RTCCodec_video_Outbound_96");
  EXPECT_DOUBLE_EQ(*linked->jitter, 0.1);
}

// ---- Signalling-thread objects ----

TEST_F(RTCStatsCollectorTest, TracksStreamsAndSources) {
  // A trackless sender in stream "stream"; its ids are still formed from its attachment id.
  auto trackless = h_.AddAudioSender(nullptr, 0, {"stream"});
  auto mic = AudioTrack("mic");
  auto zero_ssrc = h_.AddAudioSender(mic, 0, {"stream"});
  auto quiet = h_.AddAudioReceiver(31, {"remote"});
  auto flat = h_.AddVideoReceiver(41, {"remote"});

  rtcmedia::VoiceMediaInfo voice;
  rtcmedia::VoiceReceiveStreamInfo receive;
  receive.local_ssrcs = {31};
  // Negative audio level and interruption count: the level is left undefined and the count is
  // reported as 0.
  receive.audio_level = -1;
  receive.interruption_count = -3;
  voice.receivers = {receive};
  h_.voice_media()->set_info(voice);
  rtcmedia::VideoMediaInfo video;
  rtcmedia::VideoReceiveStreamInfo video_receive;
  video_receive.local_ssrcs = {41};
  // A zero width leaves both width and height undefined, even though the height is 480.
  video_receive.frame_width = 0;
  video_receive.frame_height = 480;
  video_receive.frames_decoded = 12;
  // 1500 ms of freezes is reported as 1.5 s.
  video_receive.total_freezes_duration_ms = 1500;
  video.receivers = {video_receive};
  h_.video_media()->set_info(video);

  ::test::ScopedLogCapture log(rtc::LS_WARNING);
  auto report = h_.GetReport();
  ASSERT_TRUE(report);
  const int trackless_id = h_.OnSignaling([&] { return trackless->TrackAttachmentId(); });
  const int mic_id = h_.OnSignaling([&] { return zero_ssrc->TrackAttachmentId(); });

  // The trackless sender: no track, no source, but listed by its stream.
  EXPECT_FALSE(report->Get(stats_ids::TrackAttachmentId(true, trackless_id)));
  EXPECT_FALSE(report->Get(stats_ids::MediaSourceId(true, trackless_id)));
  const auto* stream = Find<RTCMediaStreamStats>(*report, "RTCMediaStream_stream");
  ASSERT_TRUE(stream);
  // trackIds follow sender order, with the trackless sender first.
  EXPECT_THAT(*stream->trackIds, ::testing::ElementsAre(stats_ids::TrackAttachmentId(true, trackless_id),
                                                        stats_ids::TrackAttachmentId(true, mic_id)));

  // SSRC 0: the empty record's figures, without a warning.
  const auto* mic_track = Find<RTCMediaStreamTrackStats>(*report, stats_ids::TrackAttachmentId(true, mic_id));
  ASSERT_TRUE(mic_track);
  EXPECT_EQ(*mic_track->captureAudioLevel, 0);
  EXPECT_EQ(*mic_track->mediaSourceId, stats_ids::MediaSourceId(true, mic_id));
  // On a local track, remoteSource is either undefined or false.
  EXPECT_FALSE(mic_track->remoteSource.is_defined() && *mic_track->remoteSource);
  EXPECT_FALSE(log.Contains("No voice sender info"));
  EXPECT_TRUE(report->Get(stats_ids::MediaSourceId(true, mic_id)));

  const int quiet_id = h_.OnSignaling([&] { return quiet->GetAttachmentId(); });
  const auto* quiet_track = Find<RTCMediaStreamTrackStats>(*report, stats_ids::TrackAttachmentId(false, quiet_id));
  ASSERT_TRUE(quiet_track);
  EXPECT_FALSE(quiet_track->audioLevel.is_defined());
  EXPECT_EQ(*quiet_track->interruptionCount, 0u);
  // Receiver tracks are marked as remote.
  EXPECT_TRUE(*quiet_track->remoteSource);

  const int flat_id = h_.OnSignaling([&] { return flat->GetAttachmentId(); });
  const auto* flat_track = Find<RTCMediaStreamTrackStats>(*report, stats_ids::TrackAttachmentId(false, flat_id));
  ASSERT_TRUE(flat_track);
  EXPECT_FALSE(flat_track->frameWidth.is_defined());
  EXPECT_FALSE(flat_track->frameHeight.is_defined());
  EXPECT_EQ(*flat_track->framesDecoded, 12u);
  EXPECT_EQ(*flat_track->totalFreezesDuration, 1.5);

  const auto* pc = Find<RTCPeerConnectionStats>(*report, "RTCPeerConnection");
  ASSERT_TRUE(pc);
  // With no data channels, both counts are zero.
  EXPECT_EQ(*pc->dataChannelsOpened, 0u);
  EXPECT_EQ(*pc->dataChannelsClosed, 0u);
}

TEST_F(RTCStatsCollectorTest, SenderWithoutRecordWarnsAndUsesTheEmptyRecord) {
  // No voice record is set for SSRC 55, so the collector logs a warning and fills the objects from
  // an empty record.
  auto sender = h_.AddAudioSender(AudioTrack("mic"), 55, {});
  ::test::ScopedLogCapture log(rtc::LS_WARNING);
  auto report = h_.GetReport();
  ASSERT_TRUE(report);
  EXPECT_TRUE(log.Contains("RTCStatsCollector: No voice sender info for sender with ssrc 55"));
  const int id = h_.OnSignaling([&] { return sender->TrackAttachmentId(); });
  const auto* source = Find<RTCAudioSourceStats>(*report, stats_ids::MediaSourceId(true, id));
  ASSERT_TRUE(source);
  // The empty record leaves the source's audio level undefined.
  EXPECT_FALSE(source->audioLevel.is_defined());
}

class AVSyncEventTest : public RTCStatsCollectorTest {
 protected:
  AVSyncEventTest() {
    // The config hook gives the event window as 100 to 2000; every other key gets an empty string.
    SetConfigValueHook([](const std::string& key) -> std::string {
      if (key == "av_sync_report_event_threshold_min") return "100";
      if (key == "av_sync_report_event_threshold_max") return "2000";
      return "";
    });
    // Records each event as type:code:fields; the mutex guards the list between the hook and
    // events().
    SetRtcEventHook([this](const std::string& type, int32_t code, std::vector<std::string>& fields) {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(type + ":" + std::to_string(code) + ":" + ::testing::PrintToString(fields));
    });
  }
  // The hooks are set through free functions, so they outlive the fixture unless cleared here.
  ~AVSyncEventTest() override {
    SetRtcEventHook(nullptr);
    SetConfigValueHook(nullptr);
  }
  // Returns a copy taken under the lock, so callers never read the list while the hook appends to
  // it.
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

  std::mutex mutex_;
  std::vector<std::string> events_;
};

TEST_F(AVSyncEventTest, DriftInsideTheWindowRaisesTheEvent) {
  Call::Stats call;
  // Only a |d| strictly between 100 and 2000 fires: 150 and -150 do, while 50, -50, 2000, -2500
  // and the boundary value 100 do not, as the expected list shows.
  const int32_t differences[] = {150, -150, 50, -50, 2000, -2500, 100};
  // Peers are numbered 1 to 7 in the order above, so the two events name peers 1 and 2.
  uint32_t peer = 1;
  for (int32_t d : differences) {
    AVSyncPairStats record;
    record.peer_id = peer++;
    record.sync_difference_ms = d;
    call.av_sync_stats.push_back(record);
  }
  AVSyncPairStats anonymous;
  anonymous.sync_difference_ms = 150;
  call.av_sync_stats.push_back(anonymous);  // peer 0: no object, no event
  h_.pc().set_call_stats(call);

  auto report = h_.GetReport();
  ASSERT_TRUE(report);
  EXPECT_THAT(events(), ::testing::ElementsAre("rtcEvent:0:{ \"110007\", \"150\", \"1\", \"1004\" }",
                                               "rtcEvent:0:{ \"110007\", \"-150\", \"2\", \"1004\" }"));
  // Every numbered peer gets an object, whatever its drift.
  EXPECT_EQ(report->StatsOfType("avsync").size(), 7u);
  EXPECT_FALSE(report->Get("RTCAVSyncStats_0"));
  // The difference keeps its sign.
  EXPECT_EQ(*Find<RTCAVSyncStats>(*report, "RTCAVSyncStats_2")->avSyncDifference, -150);
}

TEST_F(RTCStatsCollectorTest, UnsetThresholdsRaiseNoEvent) {
  std::vector<std::string> events;
  // events is captured by reference, so the hook is cleared before the vector leaves scope.
  SetRtcEventHook([&](const std::string& type, int32_t, std::vector<std::string>&) { events.push_back(type); });
  Call::Stats call;
  AVSyncPairStats record;
  record.peer_id = 9;
  // 500 ms lies inside the window used above, but without a config hook no event fires.
  record.sync_difference_ms = 500;
  call.av_sync_stats = {record};
  h_.pc().set_call_stats(call);
  auto report = h_.GetReport();
  SetRtcEventHook(nullptr);
  ASSERT_TRUE(report);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(report->Get("RTCAVSyncStats_9"));
}

TEST_F(RTCStatsCollectorTest, FailedMediaStatsAreLoggedAndUsedAsFilled) {
  auto mic = AudioTrack("mic");
  h_.AddAudioSender(mic, 1, {});
  rtcmedia::VoiceMediaInfo voice;
  voice.senders = {VoiceSend(1, 111)};
  h_.voice_media()->set_info(voice);
  // The fake reports failure while still holding the info set above.
  h_.voice_media()->set_fail(true);
  h_.pc().set_transport_stats({{"0", TwoComponentTransport()}});
  ::test::ScopedLogCapture log(rtc::LS_ERROR);
  auto report = h_.GetReport();
  ASSERT_TRUE(report);
  EXPECT_TRUE(log.Contains("Failed to get voice stats."));
  // The record is used even after the failure has been logged.
  EXPECT_TRUE(report->Get("RTCOutboundRTPAudioStream_1"));
  // Media channels and transports are asked by their transport name once.
  EXPECT_THAT(h_.pc().asked_transport_names(), ::testing::ElementsAre("0"));
}

// Every kind of object in one gathering, plus what the two selectors cut
// from it, read by a browser-side reader written from the W3C identifiers.
TEST_F(RTCStatsCollectorTest, ReportsReadByAW3cReader) {
  // The test is skipped when python3 is absent.
  if (::test::FindTool("/usr/bin/python3").empty()) {
    NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 is not installed");
  }
  auto identity = rtc::SSLIdentity::Create("local", rtc::KeyParams::ECDSA());
  auto remote_leaf = rtc::SSLIdentity::Create("remote", rtc::KeyParams::ECDSA());
  auto remote_issuer = rtc::SSLIdentity::Create("issuer", rtc::KeyParams::ECDSA());
  h_.pc().set_local_certificate("0", rtc::RTCCertificate::Create(std::move(identity)));
  h_.pc().set_remote_chain("0", {remote_leaf->certificate().ToPEMString(), remote_issuer->certificate().ToPEMString()});
  h_.pc().set_transport_stats({{"0", TwoComponentTransport()}});
  Call::Stats call;
  call.send_bandwidth_bps = 500000;
  call.recv_bandwidth_bps = 400000;
  AVSyncPairStats sync;
  sync.peer_id = 3;
  sync.sync_difference_ms = 40;
  call.av_sync_stats = {sync};
  h_.pc().set_call_stats(call);

  auto audio_sender = h_.AddAudioSender(AudioTrack("mic"), 1, {"local"});
  h_.AddAudioSender(nullptr, 0, {"local"});  // dangles in trackIds: allowed
  auto video_sender = h_.AddVideoSender(VideoTrack("cam"), 10, {"local"});
  auto audio_receiver = h_.AddAudioReceiver(2, {"remote"});
  h_.AddVideoReceiver(20, {"remote"});

  rtcmedia::VoiceMediaInfo voice;
  voice.senders = {VoiceSend(1, 111)};
  ReportBlockData block;
  block.report_block.source_ssrc = 1;
  block.report_block.jitter = 480;
  block.last_rtt_ms = 30;
  block.report_block_timestamp_utc_us = 1700000000000000;
  voice.senders[0].report_block_datas = {block};
  rtcmedia::VoiceReceiveStreamInfo voice_receive;
  voice_receive.local_ssrcs = {2};
  voice_receive.codec_payload_type = 111;
  voice_receive.audio_level = 16000;
  voice_receive.last_packet_received_timestamp_ms = 1700000000000;
  voice.receivers = {voice_receive};
  voice.send_codecs[111] = Codec(rtcmedia::MEDIA_TYPE_AUDIO, "opus", 111, 48000);
  voice.receive_codecs[111] = Codec(rtcmedia::MEDIA_TYPE_AUDIO, "opus", 111, 48000);
  h_.voice_media()->set_info(voice);
  rtcmedia::VideoMediaInfo video;
  rtcmedia::VideoSendStreamInfo video_send;
  video_send.local_ssrcs = {10};
  video_send.codec_payload_type = 96;
  video_send.quality_limitation_reason = 2;
  video_send.encoder_implementation_name = "libvpx";
  video_send.content_type = 1;
  for (uint32_t i = 0; i < 3; ++i) {
    rtcmedia::VideoSubstreamInfo substream;
    substream.ssrc = 10 + i;
    substream.width = 320u << i;
    substream.height = 180u << i;
    video_send.substreams.push_back(substream);
  }
  video.senders = {video_send};
  rtcmedia::VideoReceiveStreamInfo video_receive;
  video_receive.local_ssrcs = {20};
  video_receive.codec_payload_type = 96;
  video_receive.frame_width = 640;
  video_receive.frame_height = 360;
  video_receive.qp_sum = 77;
  video.receivers = {video_receive};
  video.send_codecs[96] = Codec(rtcmedia::MEDIA_TYPE_VIDEO, "VP8", 96, 90000);
  video.receive_codecs[96] = Codec(rtcmedia::MEDIA_TYPE_VIDEO, "VP8", 96, 90000);
  h_.video_media()->set_info(video);

  auto whole = RecordingStatsCallback::Create();
  auto by_audio = RecordingStatsCallback::Create();
  auto by_video = RecordingStatsCallback::Create();
  auto by_receiver = RecordingStatsCallback::Create();
  h_.OnSignaling([&] {
    h_.collector()->RequestReport(whole);
    h_.collector()->RequestReport(audio_sender, by_audio);
    h_.collector()->RequestReport(video_sender, by_video);
    h_.collector()->RequestReport(audio_receiver, by_receiver);
    h_.collector()->CompletePendingRequest();
  });
  std::string lines;
  std::set<std::string> types;
  // Each report becomes one JSON line; the ASSERT_EQ inside the loop ends the test if any callback
  // got no report or more than one.
  for (const auto& callback : {whole, by_audio, by_video, by_receiver}) {
    ASSERT_EQ(callback->reports().size(), 1u);
    lines += callback->reports()[0]->ToJson() + "\n";
  }
  for (const RTCStats& stats : *whole->reports()[0]) types.insert(stats.Type());
  EXPECT_EQ(types.size(), 14u);  // every type the collector makes
  lines += "\n";                 // an empty report reads as nothing

  const ::test::TempDir dir("rtc_stats_reader");
  ASSERT_TRUE(dir.ok());
  const ::test::CommandResult reader =
      ::test::RunCommand("/usr/bin/python3 " + ::test::ShellQuoted(NORVANE_RTC_STATS_W3C_READER) + " " +
                         ::test::ShellQuoted(dir.WriteFile("reports.jsonl", lines)) + " 2>&1");
  EXPECT_EQ(reader.exit_status, 0) << reader.output;
  // Four JSON lines plus the trailing empty line make up the five reports the reader is expected
  // to count.
  EXPECT_NE(reader.output.find("5 reports, "), std::string::npos) << reader.output;
}

}  // namespace
}  // namespace vrtc
