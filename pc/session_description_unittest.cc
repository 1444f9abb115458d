/*
 * Unit tests that pin down how session descriptions and their media sections behave: the defaults
 * of fresh objects, how the session-wide extmap-allow-mixed flag is pushed into sections, codec
 * replacement versus appending, deep cloning, stream and SSRC bookkeeping, adoption of a directly
 * assigned description, name lookups, groups and simulcast layer tables. Each test builds its own
 * objects locally, so the tests share no state and can run in any order.
 */
#include "pc/session_description.h"

#include <memory>

#include "gtest/gtest.h"
#include "test/scoped_log_capture.h"

namespace rtcmedia {
namespace {

using Mode = ExtmapMixedMode;

// The fresh-object expectations fix the defaults a caller gets without setting anything: msid
// support with SSRC-attribute signaling, a send-receive audio section with bandwidth -1 and no
// codecs or extensions, and an SCTP section on port 5000 with a 65536-byte message limit.
TEST(SessionDescriptionTest, FreshDefaults) {
  SessionDescription session;
  EXPECT_TRUE(session.msid_supported());
  EXPECT_EQ(kMsidSignalingSsrcAttribute, session.msid_signaling());
  EXPECT_TRUE(session.content_groups().empty());
  EXPECT_FALSE(session.extmap_allow_mixed());

  AudioContentDescription audio;
  EXPECT_EQ(-1, audio.GetBandwidth());
  EXPECT_EQ(vrtc::RtpTransceiverDirection::kSendRecv, audio.GetDirection());
  EXPECT_FALSE(audio.HeaderExtensionsSet());
  EXPECT_FALSE(audio.HasCodecs());
  EXPECT_FALSE(audio.GetAltProtocol());
  SctpDataContentDescription sctp;
  EXPECT_EQ(5000, sctp.port());
  EXPECT_EQ(65536, sctp.max_message_size());
  EXPECT_TRUE(sctp.use_sctpmap());
}

// Turning the session flag on rewrites every section to kSession, including one that had its own
// kMedia setting. Turning it off sets those sections back to kNone.
TEST(SessionDescriptionTest, ExtmapAllowMixedPropagation) {
  SessionDescription session;
  auto media_mode = std::make_unique<VideoContentDescription>();
  media_mode->SetExtmapAllowMixedMode(Mode::kMedia);
  session.AppendSection("v", ContentProtocol::kRtp, std::move(media_mode));
  session.AppendSection("a", ContentProtocol::kRtp, std::make_unique<AudioContentDescription>());
  auto mode_of = [&](const char* name) {
    return session.FindSection(name)->media_description()->GetExtmapAllowMixedMode();
  };

  session.SetExtmapAllowMixed(true);
  EXPECT_EQ(Mode::kSession, mode_of("v"));
  EXPECT_EQ(Mode::kSession, mode_of("a"));
  // A section appended while the flag is on is told so.
  session.AppendSection("d", ContentProtocol::kSctp,
                        std::make_unique<SctpDataContentDescription>());
  EXPECT_EQ(Mode::kSession, mode_of("d"));
  session.SetExtmapAllowMixed(false);
  EXPECT_EQ(Mode::kNone, mode_of("v"));
  EXPECT_EQ(Mode::kNone, mode_of("a"));
  // Once the flag is already off, a second SetExtmapAllowMixed(false) leaves a section's own
  // kMedia setting alone, and ExtmapAllowMixed() still reports true for that section.
  session.FindSection("v")->media_description()->SetExtmapAllowMixedMode(Mode::kMedia);
  session.SetExtmapAllowMixed(false);
  EXPECT_EQ(Mode::kMedia, mode_of("v"));
  EXPECT_TRUE(session.FindSection("v")->media_description()->ExtmapAllowMixed());

  // On a standalone section, a later kMedia does not override an earlier kSession, while kNone
  // clears it.
  AudioContentDescription audio;
  audio.SetExtmapAllowMixedMode(Mode::kSession);
  audio.SetExtmapAllowMixedMode(Mode::kMedia);
  EXPECT_EQ(Mode::kSession, audio.GetExtmapAllowMixedMode());
  audio.SetExtmapAllowMixedMode(Mode::kNone);
  EXPECT_EQ(Mode::kNone, audio.GetExtmapAllowMixedMode());
}

// PutCodec replaces the codec with the same payload type in place, so 96 becomes H264 with its
// params at index 0, and it appends when the type is new. AppendCodecs adds without any check, so
// the two duplicate 96 entries take the count from 3 to 5.
TEST(SessionDescriptionTest, CodecReplacementAndAppend) {
  VideoContentDescription video;
  video.AddCodec(VideoCodec(96, "VP8"));
  video.AddCodec(VideoCodec(97, "rtx"));
  VideoCodec h264(96, "H264");
  h264.params["packetization-mode"] = "1";
  video.PutCodec(h264);
  ASSERT_EQ(2u, video.GetCodecs().size());
  EXPECT_EQ("H264", video.GetCodecs()[0].name);
  EXPECT_EQ("1", video.GetCodecs()[0].params.at("packetization-mode"));
  video.PutCodec(VideoCodec(100, "VP9"));
  EXPECT_EQ(3u, video.GetCodecs().size());
  EXPECT_TRUE(video.ContainsCodec(100));
  EXPECT_FALSE(video.ContainsCodec(101));
  video.AppendCodecs({VideoCodec(96, "VP8"), VideoCodec(96, "VP8")});
  EXPECT_EQ(5u, video.GetCodecs().size());
  EXPECT_TRUE(video.HasCodecs());
}

// Clone keeps the concrete type, so AsSctp succeeds and AsAudio gives null on the copy. Every SCTP
// field set here survives except optimize_sctp, which the copy reports as false.
TEST(SessionDescriptionTest, ClonesAreDeepAndSctpDropsOptimize) {
  SctpDataContentDescription sctp;
  sctp.set_port(5001);
  sctp.set_max_message_size(1024);
  sctp.set_use_sctpmap(false);
  sctp.set_use_qzsctp(true);
  sctp.set_optimize_sctp(true);
  sctp.SetProtocol("UDP/DTLS/SCTP");
  sctp.SetAltProtocol(std::string("alt"));
  std::unique_ptr<MediaContentDescription> clone = sctp.Clone();
  const SctpDataContentDescription* copy = clone->AsSctp();
  ASSERT_TRUE(copy);
  EXPECT_EQ(nullptr, clone->AsAudio());
  EXPECT_EQ(5001, copy->port());
  EXPECT_EQ(1024, copy->max_message_size());
  EXPECT_FALSE(copy->use_sctpmap());
  EXPECT_TRUE(copy->use_qzsctp());
  EXPECT_FALSE(copy->optimize_sctp());
  EXPECT_EQ("UDP/DTLS/SCTP", copy->GetProtocol());
  EXPECT_EQ("alt", *copy->GetAltProtocol());

  AudioContentDescription audio;
  audio.AddCodec(AudioCodec(111, "opus", 48000, 0, 2));
  audio.AddHeaderExtension("urn:ietf:params:rtp-hdrext:sdes:mid", 4);
  audio.AppendCrypto(CryptoAttribute(1, "AES_CM_128_HMAC_SHA1_80", "inline:k", ""));
  audio.SetConnectionAddress(rtc::SocketAddress("10.0.0.1", 9));
  // The codec added to the original after cloning is absent from the copy, which still has one
  // codec. The clone therefore holds its own lists rather than sharing the original's.
  auto audio_clone = audio.Clone();
  audio.AddCodec(AudioCodec(0, "PCMU", 8000, 0, 1));
  const AudioContentDescription* audio_copy = audio_clone->AsAudio();
  ASSERT_TRUE(audio_copy);
  EXPECT_EQ(1u, audio_copy->GetCodecs().size());
  EXPECT_TRUE(audio_copy->HeaderExtensionsSet());
  // The extension added by URI and id comes back with encrypt false.
  EXPECT_FALSE(audio_copy->GetHeaderExtensions()[0].encrypt);
  EXPECT_EQ(1u, audio_copy->GetCryptos().size());
  EXPECT_EQ("10.0.0.1:9", audio_copy->GetConnectionAddress().ToString());
}

// FirstSsrc and HasSsrcs look only at the first stream. The second stream's SSRC 1234 is ignored
// until the first stream gets SSRC 42.
TEST(SessionDescriptionTest, StreamsSsrcsAndIds) {
  AudioContentDescription audio;
  EXPECT_EQ(0u, audio.FirstSsrc());
  EXPECT_FALSE(audio.HasSsrcs());
  StreamParams no_ssrc;
  no_ssrc.id = "track";
  StreamParams with_ssrc;
  with_ssrc.add_ssrc(1234);
  with_ssrc.cname = "kept";
  ASSERT_TRUE(audio.AddStream(no_ssrc));
  ASSERT_TRUE(audio.AddStream(with_ssrc));
  EXPECT_EQ(0u, audio.FirstSsrc());
  EXPECT_FALSE(audio.HasSsrcs());  // only the first stream counts
  audio.MutableStreams()[0].add_ssrc(42);
  EXPECT_EQ(42u, audio.FirstSsrc());
  EXPECT_TRUE(audio.HasSsrcs());

  // SetCnameIfEmpty fills only empty cnames, so the second stream keeps "kept".
  // SetStreamsFlag(false) clears is_need_sync, which is checked here on the second stream.
  ASSERT_TRUE(audio.SetCnameIfEmpty("cn"));
  EXPECT_EQ("cn", audio.GetStreams()[0].cname);
  EXPECT_EQ("kept", audio.GetStreams()[1].cname);
  audio.SetStreamsFlag(false);
  EXPECT_FALSE(audio.GetStreams()[1].is_need_sync);

  // Ids that would break an SDP line are refused.
  test::ScopedLogCapture log;
  // A track id containing CR LF and a stream id containing a space are each refused without adding
  // anything, so two streams remain. A cname containing a newline is likewise refused, and the
  // emptied cname stays empty.
  StreamParams injected;
  injected.id = "t\r\na=inject";
  EXPECT_FALSE(audio.AddStream(injected));
  injected.id = "t";
  injected.stream_ids = {"s m"};
  EXPECT_FALSE(audio.AddStream(injected));
  EXPECT_EQ(2u, audio.GetStreams().size());
  audio.MutableStreams()[0].cname.clear();
  EXPECT_FALSE(audio.SetCnameIfEmpty("c\nx"));
  EXPECT_EQ("", audio.GetStreams()[0].cname);
}

// Assigning a raw pointer to ContentInfo::description bypasses the owning setter. The next
// media_description() call picks up the new object, logs the deprecation warning and reports the
// new type.
TEST(SessionDescriptionTest, DirectAssignmentIsAdopted) {
  test::ScopedLogCapture log;
  SessionDescription session;
  session.AppendSection("a", ContentProtocol::kRtp, std::make_unique<AudioContentDescription>());
  ContentInfo* content = session.FindSection("a");
  content->description = new VideoContentDescription();
  EXPECT_EQ(MEDIA_TYPE_VIDEO, content->media_description()->GetType());
  EXPECT_TRUE(log.Contains("ContentInfo::description has been updated by assignment. "
                           "This usage is deprecated."));
  EXPECT_TRUE(IsVideoSection(content));
  // Reassigned again and never read: reconciled (and freed) on destruction.
  content->description = new AudioContentDescription();
}

TEST(SessionDescriptionTest, LookupsAndGroups) {
  SessionDescription session;
  // The free lookup helpers return null or false when given null input.
  EXPECT_EQ(nullptr, FirstAudioDescription(nullptr));
  EXPECT_FALSE(IsAudioSection(nullptr));
  session.AppendSection("v", ContentProtocol::kRtp, std::make_unique<VideoContentDescription>());
  // The tests expect the bool after the protocol to set rejected; in the next call, the second
  // bool sets bundle_only.
  session.AppendSection("a", ContentProtocol::kRtp, true,
                        std::make_unique<AudioContentDescription>());
  session.AppendSection("d", ContentProtocol::kSctp, false, true,
                        std::make_unique<SctpDataContentDescription>());
  // A section may have no description, and it then matches no media type.
  session.AppendSection("n", ContentProtocol::kOther, nullptr);
  EXPECT_TRUE(session.FindSection("a")->rejected);
  EXPECT_TRUE(session.FindSection("d")->bundle_only);
  // Section names are matched case-sensitively.
  EXPECT_EQ(nullptr, session.FindSection("A"));
  EXPECT_EQ("a", FirstAudioSection(session.contents())->name);
  EXPECT_EQ("d", FirstDataSection(session.contents())->name);
  EXPECT_TRUE(FirstSctpDataDescription(&session));
  EXPECT_EQ(nullptr, FirstRtpDataDescription(&session));
  EXPECT_TRUE(FirstVideoDescription(&session));
  EXPECT_FALSE(IsMediaContentOfType(session.FindSection("n"), MEDIA_TYPE_DATA));

  session.AppendTransportInfo(TransportInfo("a", TransportDescription("u", "p")));
  EXPECT_EQ("u", session.FindTransportInfo("a")->description.username_fragment);
  EXPECT_EQ(nullptr, session.FindTransportInfo("v"));

  // A group ignores a repeated name, so adding v twice stores it once. LeadName is null on an
  // empty group; after v is erased, it is the first remaining name.
  SectionGroup bundle("BUNDLE");
  EXPECT_EQ(nullptr, bundle.LeadName());
  bundle.AppendName("v");
  bundle.AppendName("a");
  bundle.AppendName("v");
  EXPECT_EQ((std::vector<std::string>{"v", "a"}), bundle.content_names());
  EXPECT_FALSE(bundle.EraseName("x"));
  EXPECT_TRUE(bundle.EraseName("v"));
  EXPECT_EQ("a", *bundle.LeadName());
  session.AppendGroup(bundle);
  EXPECT_TRUE(session.ContainsGroup("BUNDLE"));
  EXPECT_FALSE(session.ContainsGroup("LS"));
  EXPECT_TRUE(session.FindGroup("BUNDLE")->ContainsName("a"));

  session.AppendTransportSetting("t", "setting");
  EXPECT_EQ("setting", session.media_transport_settings()[0].transport_setting);
}

// size counts alternatives (two), while ListAllLayers flattens them into three layers in order.
// UsesSimulcast becomes true once receive layers are set.
TEST(SessionDescriptionTest, SimulcastLayers) {
  SimulcastLayerTable table;
  table.AppendAlternatives({SimulcastLayer("a", false), SimulcastLayer("b", true)});
  table.AppendLayer(SimulcastLayer("c", false));
  EXPECT_EQ(2u, table.size());
  std::vector<SimulcastLayer> all = table.ListAllLayers();
  ASSERT_EQ(3u, all.size());
  EXPECT_EQ("a", all[0].rid);
  EXPECT_TRUE(all[1].is_paused);
  EXPECT_EQ("c", all[2].rid);

  VideoContentDescription video;
  EXPECT_FALSE(video.UsesSimulcast());
  video.MutableSimulcast().receive_layers() = table;
  EXPECT_TRUE(video.UsesSimulcast());
}

}  // namespace
}  // namespace rtcmedia
