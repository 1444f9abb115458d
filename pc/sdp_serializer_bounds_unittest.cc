// What a peer can make the SDP reader hold and do: the size bound, the caps
// on entries that are checked on every add or copied into every section, the
// bulk candidate insertion that replaces a walk per candidate, and large
// descriptions of each repeated kind read whole and written back readable.
// The speed of the same inputs is measured by sdp_serializer_benchmark.
#include <memory>
#include <string>
#include <vector>

#include "api/candidate_sdp.h"
#include "gtest/gtest.h"
#include "pc/internal/sdp_serializer_fixtures.h"
#include "pc/internal/sdp_serializer_test_util.h"
#include "pc/jsep_session_description.h"
#include "pc/sdp_serializer.h"
#include "pc/session_description.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using sdp_test::Crlf;
using sdp_test::kSessionHead;
using sdp_test::Read;
using sdp_test::Repeated;

// The largest description the reader takes: 1 MiB, or 1048576 bytes.
constexpr size_t kMaxDescriptionBytes = 1 << 20;

// The media description of the content at position i.
const rtcmedia::MediaContentDescription* MediaAt(const JsepSessionDescription& d, size_t i) {
  return d.description()->contents()[i].media_description();
}

// Written, and the written text read again.
std::unique_ptr<JsepSessionDescription> ReadBack(const JsepSessionDescription& d) {
  const std::string text = SessionDescriptionToSdp(d);
  SdpReadError error;
  std::unique_ptr<JsepSessionDescription> again = Read(text, &error);
  // A null result fails here with the reader's error and the whole text, so callers only have to
  // check the pointer.
  EXPECT_TRUE(again) << error.line << ": " << error.description << "\n" << text;
  return again;
}

TEST(SdpSerializerBoundsTest, LargeDescriptionsReadWholeAndWriteBackReadable) {
  constexpr int kCount = 3000;
  test::ScopedLogCapture log(rtc::LS_WARNING);
  // Each kind the fixtures repeat, 3000 times over, is checked for what the reader kept, and then
  // for a write-read-write that gives the same text.
  for (Repeated kind : {Repeated::kRtcpFb, Repeated::kSsrc, Repeated::kCandidate,
                        Repeated::kTransportSetting, Repeated::kRtpmap, Repeated::kSection}) {
    SCOPED_TRACE(sdp_test::RepeatedName(kind));
    SdpReadError error;
    std::unique_ptr<JsepSessionDescription> d =
        Read(sdp_test::LargeDescription(kind, kCount), &error);
    ASSERT_TRUE(d) << error.line << ": " << error.description;
    const rtcmedia::SessionDescription& desc = *d->description();
    switch (kind) {
      case Repeated::kRtcpFb:
        // Eight codecs remain, each holding exactly the 32 feedback entries the cap allows, and
        // the dropped entries are logged.
        ASSERT_EQ(8u, MediaAt(*d, 0)->AsVideo()->GetCodecs().size()) << "no wildcard codec left";
        for (const rtcmedia::VideoCodec& codec : MediaAt(*d, 0)->AsVideo()->GetCodecs()) {
          EXPECT_EQ(32u, codec.feedback_params.params().size()) << codec.id;
        }
        EXPECT_TRUE(log.Contains("a=rtcp-fb entries beyond 32 per codec"));
        break;
      case Repeated::kSsrc:
        // 3000 repeated lines make 3000 / 4 = 750 streams; the last stream is checked for two
        // SSRCs and one group.
        ASSERT_EQ(size_t{kCount / 4}, MediaAt(*d, 0)->GetStreams().size());
        EXPECT_EQ(2u, MediaAt(*d, 0)->GetStreams().back().ssrcs.size());
        EXPECT_EQ(1u, MediaAt(*d, 0)->GetStreams().back().ssrc_groups.size());
        break;
      case Repeated::kCandidate:
        // All 3000 candidates land in section 0.
        EXPECT_EQ(size_t{kCount}, d->candidates_at(0)->count());
        break;
      case Repeated::kTransportSetting:
        EXPECT_EQ(size_t{kCount}, desc.media_transport_settings().size());
        break;
      case Repeated::kRtpmap:
        // 128 codecs remain, and the first one is payload type 0, following the order of the m=
        // line.
        EXPECT_EQ(128u, MediaAt(*d, 0)->AsAudio()->GetCodecs().size());
        EXPECT_EQ(0, MediaAt(*d, 0)->AsAudio()->GetCodecs()[0].id) << "m= line order";
        break;
      case Repeated::kSection:
        ASSERT_EQ(size_t{kCount}, desc.contents().size());
        EXPECT_EQ(size_t{kCount}, desc.FindGroup("BUNDLE")->content_names().size());
        EXPECT_EQ(1u, d->candidates_at(kCount - 1)->count());
        // The fixture's ports start at 1024, so the last section, index 2999, has the default port
        // 1024 + 2999 = 4023.
        EXPECT_EQ(1024 + kCount - 1, MediaAt(*d, kCount - 1)->GetConnectionAddress().port())
            << "the default address comes from the section's candidate";
        break;
    }
    std::unique_ptr<JsepSessionDescription> again = ReadBack(*d);
    ASSERT_TRUE(again);
    // Writing the read-back copy gives the same text again, so one write followed by a read
    // changes nothing more.
    EXPECT_EQ(SessionDescriptionToSdp(*d), SessionDescriptionToSdp(*again));
  }
}

TEST(SdpSerializerBoundsTest, DescriptionsAboveOneMebibyteAreRefused) {
  // Padded with an attribute the reader skips, to exactly the bound.
  std::string sdp = sdp_test::LargeDescription(Repeated::kCandidate, 100);
  const std::string pad_head = "a=x-pad:";
  // The pad fills what is left after the line head and its CRLF, so the text comes to exactly
  // 1048576 bytes.
  sdp += pad_head + std::string(kMaxDescriptionBytes - sdp.size() - pad_head.size() - 2, 'p') +
         "\r\n";
  ASSERT_EQ(kMaxDescriptionBytes, sdp.size());
  EXPECT_TRUE(Read(sdp));

  // One more byte inside the pad line, before its CRLF, keeps the text well formed but makes it
  // 1048577 bytes long.
  sdp.insert(sdp.size() - 2, "p");
  JsepSessionDescription jdesc(SdpType::kOffer);
  SdpReadError error;
  EXPECT_FALSE(SdpToSessionDescription(sdp, &jdesc, &error));
  EXPECT_EQ("The description is 1048577 bytes long; at most 1048576 are read.", error.description);
  // A size refusal points at no line, and the JSEP description is left without a session
  // description, as a failed read leaves it.
  EXPECT_EQ("", error.line);
  EXPECT_EQ(nullptr, jdesc.description());
}

TEST(SdpSerializerBoundsTest, FeedbackEntriesAreCappedPerCodec) {
  std::string sdp = std::string(kSessionHead) +
                    "m=video 9 RTP/AVPF 96 97\na=rtpmap:96 VP8/90000\na=rtpmap:97 VP9/90000\n";
  // Forty distinct entries for codec 96: own0 to own31 are kept in order, and own32 to own39 are
  // dropped.
  for (int i = 0; i < 40; ++i) sdp += "a=rtcp-fb:96 own" + std::to_string(i) + "\n";
  // Wildcard entries go to every codec. Codec 97 has room for all five, but codec 96 is full, so
  // its five are dropped as well: 8 + 5 = 13 ignored.
  for (int i = 0; i < 5; ++i) {
    sdp += "a=rtcp-fb:96 own0\n";  // already held: not counted as dropped
    sdp += "a=rtcp-fb:* all" + std::to_string(i) + "\n";
  }
  test::ScopedLogCapture log(rtc::LS_WARNING);
  std::unique_ptr<JsepSessionDescription> d = Read(Crlf(sdp));
  ASSERT_TRUE(d);
  const std::vector<rtcmedia::VideoCodec>& codecs = MediaAt(*d, 0)->AsVideo()->GetCodecs();
  ASSERT_EQ(2u, codecs.size());
  ASSERT_EQ(32u, codecs[0].feedback_params.params().size());
  EXPECT_EQ("own0", codecs[0].feedback_params.params()[0].id());
  EXPECT_EQ("own31", codecs[0].feedback_params.params()[31].id());
  ASSERT_EQ(5u, codecs[1].feedback_params.params().size()) << "the wildcard's entries";
  EXPECT_EQ("all4", codecs[1].feedback_params.params()[4].id());
  EXPECT_TRUE(log.Contains("Ignored 13 a=rtcp-fb entries beyond 32 per codec", rtc::LS_WARNING))
      << log.text();
}

TEST(SdpSerializerBoundsTest, SessionListsGivenToEverySectionAreCapped) {
  // 100 ICE options, 70 crypto lines and 300 extmap lines at session level, with two sections
  // below to receive them.
  std::string sdp = std::string(kSessionHead) + "a=extmap-allow-mixed\na=ice-options:";
  for (int i = 0; i < 100; ++i) sdp += (i ? " o" : "o") + std::to_string(i);
  sdp += "\n";
  for (int i = 0; i < 70; ++i) {
    sdp += "a=crypto:" + std::to_string(i) + " AES_CM_128_HMAC_SHA1_80 inline:a\n";
  }
  for (int i = 0; i < 300; ++i) {
    // The ids cycle through 1 to 255, so the first 255 lines already fill the cap.
    sdp += "a=extmap:" + std::to_string(1 + i % 255) + " urn:x" + std::to_string(i) + "\n";
  }
  sdp += "m=audio 9 RTP/AVP 0\na=mid:a\nm=audio 9 RTP/AVP 0\na=mid:b\n";
  test::ScopedLogCapture log(rtc::LS_WARNING);
  std::unique_ptr<JsepSessionDescription> d = Read(Crlf(sdp));
  ASSERT_TRUE(d);
  for (size_t i = 0; i < 2; ++i) {
    const rtcmedia::TransportDescription& transport =
        d->description()->transport_infos()[i].description;
    // Each section gets the capped copy: the first 64 options (o0 to o63), 64 cryptos and 255
    // extensions.
    EXPECT_EQ(64u, transport.ice_options.size());
    EXPECT_EQ("o63", transport.ice_options.back());
    EXPECT_EQ(64u, MediaAt(*d, i)->GetCryptos().size());
    EXPECT_EQ(255u, MediaAt(*d, i)->GetHeaderExtensions().size());
  }
  // 36 options, 6 cryptos and 45 extmaps go past the caps, making 87. They are counted once for
  // the description, not once per section.
  EXPECT_TRUE(log.Contains("Ignored 87 session-level ice-options, crypto or extmap entries"))
      << log.text();
}

// The bulk insertion the reader uses against one InsertCandidate per entry:
// the same collections, duplicates and default addresses.
TEST(SdpSerializerBoundsTest, InsertCandidatesMatchesInsertingOneByOne) {
  const std::string sdp = Crlf(std::string(kSessionHead) +
                               "m=audio 9 RTP/AVP 0\na=mid:a\na=ice-ufrag:ua\na=ice-pwd:pa\n"
                               "m=video 9 RTP/AVP 96\na=rtpmap:96 VP8/90000\na=mid:v\n"
                               "m=audio 9 RTP/AVP 0\na=mid:a\n");  // a repeated mid
  auto make = [](const std::string& line) {
    rtcmedia::Candidate candidate;
    SdpReadError error;
    EXPECT_TRUE(SdpToCandidate("", line, &candidate, &error)) << line;
    return candidate;
  };
  const rtcmedia::Candidate host = make("candidate:1 1 udp 5 192.0.2.1 1000 typ host");
  const rtcmedia::Candidate host_gen1 =
      make("candidate:1 1 udp 5 192.0.2.1 1000 typ host generation 1");
  const rtcmedia::Candidate relay = make("candidate:2 1 udp 1 198.51.100.2 2000 typ relay");
  const rtcmedia::Candidate rtcp = make("candidate:3 2 udp 1 192.0.2.1 1001 typ host");
  const rtcmedia::Candidate named = make("candidate:4 1 udp 9 peer.local 3000 typ host");
  const rtcmedia::Candidate named_other = make("candidate:4 1 udp 9 other.local 3000 typ host");
  struct Entry {
    std::string mid;
    int index;
    rtcmedia::Candidate candidate;
  };
  // The entries cover lookup by mid and by index, an identical candidate repeated, a different
  // generation, a second component, indices past the last section or negative, an unknown mid, and
  // same-foundation candidates with different hostnames.
  const std::vector<Entry> entries = {
      {"a", 5, host},       {"a", 0, host},         {"", 0, host},  // by mid, twice; by index
      {"a", 0, host_gen1},  {"v", 0, relay},        {"v", 1, rtcp},  {"v", 1, relay},
      {"", 2, relay},       {"", 3, relay},         {"x", 0, relay},  // out of range, unknown mid
      {"", -1, relay},      {"a", 0, named},        {"a", 0, named_other},
      {"a", 0, named},
  };
  std::unique_ptr<JsepSessionDescription> one_by_one = Read(sdp);
  std::unique_ptr<JsepSessionDescription> bulk = Read(sdp);
  ASSERT_TRUE(one_by_one && bulk);
  std::vector<std::unique_ptr<JsepIceCandidate>> list;
  for (const Entry& e : entries) {
    JsepIceCandidate candidate(e.mid, e.index, e.candidate);
    // Each entry goes into one copy on its own, while the other copy gets the whole list at once
    // below.
    one_by_one->InsertCandidate(&candidate);
    list.push_back(std::make_unique<JsepIceCandidate>(e.mid, e.index, e.candidate));
  }
  // Eight of the fourteen entries are counted as inserted.
  EXPECT_EQ(8u, bulk->InsertCandidates(list));
  // Section by section, both copies must hold the same candidates in the same order, and the same
  // default connection address derived from them.
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const IceCandidateCollection& expected = *one_by_one->candidates_at(i);
    const IceCandidateCollection& got = *bulk->candidates_at(i);
    ASSERT_EQ(expected.count(), got.count());
    for (size_t j = 0; j < expected.count(); ++j) {
      EXPECT_EQ(expected.at(j)->sdp_mid(), got.at(j)->sdp_mid());
      EXPECT_EQ(expected.at(j)->sdp_mline_index(), got.at(j)->sdp_mline_index());
      EXPECT_TRUE(expected.at(j)->candidate().IsEquivalent(got.at(j)->candidate()));
      EXPECT_EQ(CandidateToSdp(expected.at(j)->candidate()),
                CandidateToSdp(got.at(j)->candidate()));
    }
    EXPECT_EQ(MediaAt(*one_by_one, i)->GetConnectionAddress().ToString(),
              MediaAt(*bulk, i)->GetConnectionAddress().ToString());
  }
  EXPECT_EQ(SessionDescriptionToSdp(*one_by_one), SessionDescriptionToSdp(*bulk));
}

// The writer writes only msid lines its own reader takes: an empty stream id
// is left out ("-" when none is left), and a track without an id gets none.
TEST(SdpSerializerBoundsTest, MsidLinesAreOnesTheReaderTakes) {
  struct Case {
    const char* name;
    std::vector<std::string> stream_ids;
    std::string track_id;
    std::vector<std::string> lines;  // the section's msid lines
  } cases[] = {
      {"empty stream id", {""}, "t", {"a=msid:- t"}},
      {"empty and named", {"", "s"}, "t", {"a=msid:s t"}},
      {"none", {}, "t", {"a=msid:- t"}},
      {"no track id", {"s"}, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto desc = std::make_unique<rtcmedia::SessionDescription>();
    auto audio = std::make_unique<rtcmedia::AudioContentDescription>();
    audio->SetProtocol("RTP/AVP");
    audio->AddCodec(rtcmedia::AudioCodec(0, "PCMU", 8000, 0, 1));
    rtcmedia::StreamParams stream;
    stream.id = c.track_id;
    stream.stream_ids = c.stream_ids;
    stream.cname = "c";
    stream.add_ssrc(7);
    audio->MutableStreams().push_back(stream);
    desc->AppendSection("a", rtcmedia::ContentProtocol::kRtp, std::move(audio));
    // With media-section msid signaling set, the section's stream is written as a=msid lines,
    // which the cases check.
    desc->set_msid_signaling(rtcmedia::kMsidSignalingMediaSection |
                             rtcmedia::kMsidSignalingSsrcAttribute);
    JsepSessionDescription jdesc(SdpType::kOffer);
    ASSERT_TRUE(jdesc.TakeDescription(std::move(desc), "1", "1"));
    const std::string text = SessionDescriptionToSdp(jdesc);
    std::vector<std::string> lines;
    // Collects every a=msid line of the text, without its CRLF ending.
    for (size_t pos = text.find("a=msid:"); pos != std::string::npos;
         pos = text.find("a=msid:", pos + 1)) {
      lines.push_back(text.substr(pos, text.find("\r\n", pos) - pos));
    }
    EXPECT_EQ(c.lines, lines) << text;
    EXPECT_TRUE(ReadBack(jdesc));
  }
}

// Found by fuzzing: a section's ssrc msid with an empty stream id, in a
// description whose other section set the media-level msid bit, was written
// as "a=msid: t", which the reader refuses. The same input is a seed of the
// fuzz target.
TEST(SdpSerializerBoundsTest, EmptySsrcStreamIdRoundTrips) {
  std::unique_ptr<JsepSessionDescription> d =
      Read(Crlf(std::string(kSessionHead) +
                "m=audio 9 RTP/AVP 0\na=msid:- t\n"
                "m=audio 9 RTP/AVP 0\na=ssrc:1 cname:c\na=ssrc:1 msid: t\n"));
  ASSERT_TRUE(d);
  // The empty stream id after "msid:" is kept as one empty id, not dropped.
  EXPECT_EQ(std::vector<std::string>({""}), MediaAt(*d, 1)->GetStreams()[0].stream_ids);
  std::unique_ptr<JsepSessionDescription> again = ReadBack(*d);
  ASSERT_TRUE(again);
  // A second round trip writes the same text as the first, so the empty id settles on a form that
  // reads and writes back unchanged.
  EXPECT_EQ(SessionDescriptionToSdp(*again), SessionDescriptionToSdp(*ReadBack(*again)));
}

// Send RIDs of a section with SSRC lines stay with its first stream, so the
// RID lines are written again and the simulcast line keeps its layers.
TEST(SdpSerializerBoundsTest, SimulcastSurvivesRoundTripWithSsrcLines) {
  std::unique_ptr<JsepSessionDescription> d = Read(Crlf(
      std::string(kSessionHead) +
      "m=video 9 RTP/AVPF 96\na=rtpmap:96 VP8/90000\na=mid:v\na=msid:s t\n"
      "a=rid:h send\na=rid:l send\na=rid:r recv\na=simulcast:send h;l recv r\n"
      "a=ssrc-group:SIM 1 2\na=ssrc:1 cname:c\na=ssrc:2 cname:c\n"));
  ASSERT_TRUE(d);
  // Three write-read rounds, each checking that the send layers h and l, the one receive RID, and
  // the single stream with both SSRCs and two RIDs all survive.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const rtcmedia::MediaContentDescription* m = MediaAt(*d, 0);
    ASSERT_TRUE(m->UsesSimulcast());
    std::vector<std::string> send;
    for (const auto& layer : m->GetSimulcast().send_layers().ListAllLayers()) {
      send.push_back(layer.rid);
    }
    EXPECT_EQ(std::vector<std::string>({"h", "l"}), send);
    ASSERT_EQ(1u, m->GetReceiveRids().size());
    ASSERT_EQ(1u, m->GetStreams().size());
    EXPECT_EQ(2u, m->GetStreams()[0].ssrcs.size());
    ASSERT_EQ(2u, m->GetStreams()[0].rids.size());
    EXPECT_NE(std::string::npos, SessionDescriptionToSdp(*d).find("a=simulcast:send h;l recv r"));
    // Each round continues from the text written in the previous one, so a loss would show up in a
    // later round.
    d = ReadBack(*d);
    ASSERT_TRUE(d);
  }
}

}  // namespace
}  // namespace vrtc
