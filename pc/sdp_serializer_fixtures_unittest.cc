// RFC examples read, written and read again; their attribute values checked
// against the SDP engine's grammar-mode parser; and a written SDES audio
// description read by ffmpeg.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/ascii.h"
#include "gtest/gtest.h"
#include "nlohmann/json.hpp"
#include "pc/internal/sdp_serializer_fixtures.h"
#include "pc/internal/sdp_serializer_test_util.h"
#include "pc/jsep_session_description.h"
#include "pc/sdp_serializer.h"
#include "pc/session_description.h"
#include "sdp_engine/parser.h"
#include "test/run_command.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

using Json = nlohmann::json;
using sdp_test::Fixture;
using sdp_test::Read;

// Called only after `a`'s AsAudio(), AsVideo() or AsRtpData() was non-null, so the assertion also
// checks that `b` has the same kind of section. A failed ASSERT returns from this helper alone,
// not from the test.
template <class D>
void ExpectSameCodecs(const D* a, const D* b) {
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->GetCodecs(), b->GetCodecs());
}

// Stream ids that the reader made up (random track ids) cannot survive a
// round trip when nothing wrote them; everything else must.
void ExpectSameStreams(const std::vector<rtcmedia::StreamParams>& a,
                       const std::vector<rtcmedia::StreamParams>& b, const std::string& text) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    // Copies are taken so that `y.id` can be patched without touching either description.
    rtcmedia::StreamParams x = a[i], y = b[i];
    // The search is a plain substring search of the text the first description was read from. An
    // id found anywhere in that text counts as written and must match exactly.
    if (text.find(x.id) == std::string::npos) y.id = x.id;
    EXPECT_EQ(x, y) << x.ToString() << " vs " << y.ToString();
  }
}

// `original` is the text `first` was read from. It decides which stream ids and whether msid
// support have to match. Sections, transports and candidate lists are compared by index, so both
// descriptions must list them in the same order.
void ExpectSameModel(const JsepSessionDescription& first, const JsepSessionDescription& second,
                     const std::string& original) {
  const rtcmedia::SessionDescription& a = *first.description();
  const rtcmedia::SessionDescription& b = *second.description();
  EXPECT_EQ(first.session_id(), second.session_id());
  EXPECT_EQ(first.session_version(), second.session_version());
  // The msid-support flag is compared only when the source text carried an a=msid-semantic line.
  // Otherwise the two readings may differ here.
  if (original.find("a=msid-semantic") != std::string::npos) {
    EXPECT_EQ(a.msid_supported(), b.msid_supported());
  }
  EXPECT_EQ(a.msid_signaling(), b.msid_signaling());
  EXPECT_EQ(a.extmap_allow_mixed(), b.extmap_allow_mixed());
  // Only the presence of groups and the names in the first group are compared. Any later groups
  // are not checked.
  ASSERT_EQ(a.content_groups().size() > 0, b.content_groups().size() > 0);
  if (!a.content_groups().empty()) {
    EXPECT_EQ(a.content_groups()[0].content_names(), b.content_groups()[0].content_names());
  }
  ASSERT_EQ(a.contents().size(), b.contents().size());
  for (size_t i = 0; i < a.contents().size(); ++i) {
    SCOPED_TRACE("section " + std::to_string(i));
    const rtcmedia::ContentInfo& ca = a.contents()[i];
    const rtcmedia::ContentInfo& cb = b.contents()[i];
    EXPECT_EQ(ca.name, cb.name);
    EXPECT_EQ(ca.type, cb.type);
    EXPECT_EQ(ca.rejected, cb.rejected);
    EXPECT_EQ(ca.bundle_only, cb.bundle_only);
    const rtcmedia::MediaContentDescription& ma = *ca.media_description();
    const rtcmedia::MediaContentDescription& mb = *cb.media_description();
    EXPECT_EQ(ma.GetType(), mb.GetType());
    EXPECT_EQ(ma.GetProtocol(), mb.GetProtocol());
    EXPECT_EQ(ma.GetDirection(), mb.GetDirection());
    EXPECT_EQ(ma.GetRtcpMux(), mb.GetRtcpMux());
    EXPECT_EQ(ma.GetRtcpReducedSize(), mb.GetRtcpReducedSize());
    EXPECT_EQ(ma.GetRemoteEstimate(), mb.GetRemoteEstimate());
    EXPECT_EQ(ma.GetConferenceMode(), mb.GetConferenceMode());
    EXPECT_EQ(ma.GetBandwidth(), mb.GetBandwidth());
    EXPECT_EQ(ma.GetCryptos(), mb.GetCryptos());
    EXPECT_EQ(ma.GetHeaderExtensions(), mb.GetHeaderExtensions());
    EXPECT_EQ(ma.GetExtmapAllowMixedMode(), mb.GetExtmapAllowMixedMode());
    EXPECT_EQ(ma.GetConnectionAddress().ToString(), mb.GetConnectionAddress().ToString());
    EXPECT_EQ(ma.GetAltProtocol(), mb.GetAltProtocol());
    EXPECT_TRUE(ma.GetSimulcast().send_layers() == mb.GetSimulcast().send_layers());
    EXPECT_TRUE(ma.GetSimulcast().receive_layers() == mb.GetSimulcast().receive_layers());
    EXPECT_EQ(ma.GetReceiveRids(), mb.GetReceiveRids());
    ExpectSameStreams(ma.GetStreams(), mb.GetStreams(), original);
    if (ma.AsAudio()) ExpectSameCodecs(ma.AsAudio(), mb.AsAudio());
    if (ma.AsVideo()) ExpectSameCodecs(ma.AsVideo(), mb.AsVideo());
    if (ma.AsRtpData()) ExpectSameCodecs(ma.AsRtpData(), mb.AsRtpData());
    if (const rtcmedia::SctpDataContentDescription* sa = ma.AsSctp()) {
      const rtcmedia::SctpDataContentDescription* sb = mb.AsSctp();
      ASSERT_TRUE(sb);
      EXPECT_EQ(sa->port(), sb->port());
      EXPECT_EQ(sa->max_message_size(), sb->max_message_size());
      EXPECT_EQ(sa->use_sctpmap(), sb->use_sctpmap());
      EXPECT_EQ(sa->use_qzsctp(), sb->use_qzsctp());
      EXPECT_EQ(sa->optimize_sctp(), sb->optimize_sctp());
    }
    // Transport infos are indexed by the content index, which assumes one transport entry per
    // section in the same order.
    const rtcmedia::TransportDescription& ta = a.transport_infos()[i].description;
    const rtcmedia::TransportDescription& tb = b.transport_infos()[i].description;
    EXPECT_EQ(ta.username_fragment, tb.username_fragment);
    EXPECT_EQ(ta.password, tb.password);
    EXPECT_EQ(ta.ice_options, tb.ice_options);
    EXPECT_EQ(ta.ice_mode, tb.ice_mode);
    EXPECT_EQ(ta.connection_role, tb.connection_role);
    // A missing fingerprint is compared as the empty string, so absent-versus-absent passes.
    EXPECT_EQ(ta.fingerprint ? ta.fingerprint->ToString() : "",
              tb.fingerprint ? tb.fingerprint->ToString() : "");
    const IceCandidateCollection* xa = first.candidates_at(i);
    const IceCandidateCollection* xb = second.candidates_at(i);
    // Candidates are matched position by position. Each pair must be equivalent and also carry the
    // same username.
    ASSERT_EQ(xa->count(), xb->count());
    for (size_t j = 0; j < xa->count(); ++j) {
      EXPECT_TRUE(xa->at(j)->candidate().IsEquivalent(xb->at(j)->candidate()));
      EXPECT_EQ(xa->at(j)->candidate().username(), xb->at(j)->candidate().username());
    }
  }
}

// Reads each fixture, writes it, reads it back and compares, then repeats once more. The second
// comparison checks that writing is stable once the text came from the writer itself.
TEST(SdpSerializerFixturesTest, EveryFixtureReadsWritesAndReadsBackTheSameModel) {
  std::vector<Fixture> fixtures = sdp_test::RfcFixtures();
  fixtures.push_back({"three-section offer", sdp_test::ThreeSectionOffer()});
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.name);
    SdpReadError error;
    std::unique_ptr<JsepSessionDescription> first = Read(f.sdp, &error);
    ASSERT_TRUE(first) << error.line << ": " << error.description;
    ASSERT_FALSE(first->description()->contents().empty());
    std::string written;
    ASSERT_TRUE(first->ToString(&written));
    std::unique_ptr<JsepSessionDescription> second = Read(written, &error);
    ASSERT_TRUE(second) << error.line << ": " << error.description << "\n" << written;
    ExpectSameModel(*first, *second, f.sdp);
    std::string again;
    ASSERT_TRUE(second->ToString(&again));
    std::unique_ptr<JsepSessionDescription> third = Read(again, &error);
    ASSERT_TRUE(third);
    // The written text is passed as the source here. Stream ids the first read invented now appear
    // in that text, so they must survive the second round trip exactly.
    ExpectSameModel(*second, *third, written);
  }
}

TEST(SdpSerializerFixturesTest, FixtureDetails) {
  std::vector<Fixture> fixtures = sdp_test::RfcFixtures();
  // Returns null when no fixture has that name, and reads without an error record. The ASSERT_TRUE
  // after each lookup therefore catches both a missing fixture and a failed read.
  auto find = [&](const std::string& name) {
    for (const Fixture& f : fixtures) {
      if (f.name == name) return Read(f.sdp);
    }
    return std::unique_ptr<JsepSessionDescription>();
  };
  auto rfc8843 = find("rfc8843");
  ASSERT_TRUE(rfc8843);
  EXPECT_TRUE(rfc8843->description()->contents()[2].bundle_only);
  EXPECT_EQ(rfc8843->description()->contents()[0].media_description()->GetBandwidth(), 200000);
  auto rfc8853 = find("rfc8853");
  ASSERT_TRUE(rfc8853);
  const rtcmedia::MediaContentDescription* video =
      rfc8853->description()->contents()[0].media_description();
  ASSERT_EQ(video->GetSimulcast().send_layers().size(), 3u);
  // The second send layer holds two alternatives, and its first alternative is marked paused.
  EXPECT_EQ(video->GetSimulcast().send_layers()[1].size(), 2u) << "~4 with alternative 2";
  EXPECT_TRUE(video->GetSimulcast().send_layers()[1][0].is_paused);
  EXPECT_EQ(video->GetStreams()[0].rids[0].restrictions.at("max-width"), "1280");
  auto rfc8285 = find("rfc8285");
  ASSERT_TRUE(rfc8285);
  const auto& extensions =
      rfc8285->description()->contents()[0].media_description()->GetHeaderExtensions();
  // The third extension is expected to be the encrypted one.
  ASSERT_EQ(extensions.size(), 3u) << "id 16 is usable with extmap-allow-mixed";
  EXPECT_TRUE(extensions[2].encrypt);
  auto rfc4568 = find("rfc4568");
  ASSERT_TRUE(rfc4568);
  EXPECT_EQ(rfc4568->description()->contents()[0].media_description()->GetCryptos()[0].session_params,
            "FEC_ORDER=FEC_SRTP");
}

// ---- Differential check against the SDP engine ----

std::string Text(const Json& o, const char* key) {
  // A missing key gives "". A string value is returned as is, and any other JSON value is returned
  // as its dump, e.g. the number 5 becomes "5". This lets numeric engine fields be compared with
  // our string fields.
  if (!o.contains(key)) return "";
  const Json& v = o[key];
  return v.is_string() ? v.get<std::string>() : v.dump();
}

// Maps our candidate type names onto the names the engine reports: "local" becomes "host", "stun"
// becomes "srflx", and anything else passes through unchanged.
const char* SdpCandidateType(const std::string& type) {
  if (type == "local") return "host";
  if (type == "stun") return "srflx";
  return type.c_str();
}

TEST(SdpSerializerFixturesTest, AttributeValuesAgreeWithTheSdpEngine) {
  // Switches the engine to its grammar (regex) parser for every parse call that follows in this
  // process.
  sdpengine::setUseRegexSdpParser(true);
  std::vector<Fixture> fixtures = sdp_test::RfcFixtures();
  fixtures.push_back({"three-section offer", sdp_test::ThreeSectionOffer()});
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.name);
    std::unique_ptr<JsepSessionDescription> ours = Read(f.sdp);
    ASSERT_TRUE(ours);
    const Json engine = sdpengine::parse(f.sdp);
    const rtcmedia::SessionDescription& desc = *ours->description();
    // Both parsers must see the same number of m= sections before the sections are compared index
    // by index.
    ASSERT_EQ(engine["media"].size(), desc.contents().size());
    EXPECT_EQ(Text(engine["origin"], "sessionId"), ours->session_id());
    for (size_t i = 0; i < desc.contents().size(); ++i) {
      SCOPED_TRACE("section " + std::to_string(i));
      const Json& m = engine["media"][i];
      const rtcmedia::ContentInfo& content = desc.contents()[i];
      const rtcmedia::MediaContentDescription& media = *content.media_description();
      const rtcmedia::TransportDescription& transport = desc.transport_infos()[i].description;
      EXPECT_EQ(Text(m, "mid"), content.name);
      EXPECT_EQ(Text(m, "protocol"), media.GetProtocol());
      // The engine reports port 0 exactly when our reader marked the section rejected or
      // bundle-only.
      EXPECT_EQ(m["port"].get<int>() == 0, content.rejected || content.bundle_only);

      // Codecs: every rtpmap and fmtp line the engine saw.
      auto codec_name = [&](int pt, std::string* name, int* rate) {
        // Looks the payload type up among audio or video codecs only. Any other section type
        // yields false, which fails the ASSERT for any rtpmap it carries. The comma expression
        // fills both outputs and then returns true.
        if (const auto* audio = media.AsAudio()) {
          for (const auto& c : audio->GetCodecs()) {
            if (c.id == pt) return *name = c.name, *rate = c.clockrate, true;
          }
        } else if (const auto* video = media.AsVideo()) {
          for (const auto& c : video->GetCodecs()) {
            if (c.id == pt) return *name = c.name, *rate = c.clockrate, true;
          }
        }
        return false;
      };
      auto codec_params = [&](int pt) {
        // If several codecs share the payload type, the last one wins. If none does, the map stays
        // empty.
        rtcmedia::CodecParameterMap params;
        if (const auto* audio = media.AsAudio()) {
          for (const auto& c : audio->GetCodecs()) {
            if (c.id == pt) params = c.params;
          }
        } else if (const auto* video = media.AsVideo()) {
          for (const auto& c : video->GetCodecs()) {
            if (c.id == pt) params = c.params;
          }
        }
        return params;
      };
      // Every rtpmap the engine saw must resolve to one of our codecs with the same name and clock
      // rate.
      for (const Json& rtp : m.value("rtp", Json::array())) {
        std::string name;
        int rate = 0;
        ASSERT_TRUE(codec_name(rtp["payload"].get<int>(), &name, &rate)) << rtp.dump();
        EXPECT_EQ(Text(rtp, "codec"), name);
        EXPECT_EQ(rtp["rate"].get<int>(), rate);
      }
      for (const Json& fmtp : m.value("fmtp", Json::array())) {
        rtcmedia::CodecParameterMap params = codec_params(fmtp["payload"].get<int>());
        // The engine splits the fmtp config into key/value pairs. Non-string values are compared
        // in their dumped form.
        const Json engine_params = sdpengine::parseFormatParameters(fmtp["config"].get<std::string>());
        for (auto it = engine_params.begin(); it != engine_params.end(); ++it) {
          const std::string value = it.value().is_string() ? it.value().get<std::string>()
                                                           : it.value().dump();
          // The map's operator[] inserts an empty value for a key we lack, so a missing parameter
          // fails as "" against the engine's value.
          EXPECT_EQ(params[absl::StripAsciiWhitespace(it.key()).data()], value) << it.key();
        }
      }
      // Transport.
      const std::string ufrag = m.contains("iceUfrag") ? Text(m, "iceUfrag") : Text(engine, "iceUfrag");
      // The engine puts ice-ufrag at media level when present there, and at session level
      // otherwise. The fallback above mirrors that.
      EXPECT_EQ(ufrag, transport.username_fragment);
      // Same media-then-session fallback as the ufrag. Our algorithm name is lower case, so the
      // engine's is lowered before comparing.
      const Json fingerprint = m.contains("fingerprint") ? m["fingerprint"] : engine.value("fingerprint", Json());
      if (!fingerprint.is_null()) {
        ASSERT_TRUE(transport.fingerprint);
        EXPECT_EQ(absl::AsciiStrToLower(Text(fingerprint, "type")), transport.fingerprint->algorithm);
        EXPECT_EQ(Text(fingerprint, "hash"), transport.fingerprint->GetRfc4572Fingerprint());
      }
      if (m.contains("setup")) {
        std::string role;
        // The role is turned back into its SDP word so it can be compared with the engine's text.
        rtcmedia::SetupRoleToString(transport.connection_role, &role);
        EXPECT_EQ(Text(m, "setup"), role);
      }
      const Json cryptos = m.value("crypto", Json::array());
      // Crypto lines are compared in order: tag, suite, key params, and session params. An absent
      // session-params field is "" on both sides.
      ASSERT_EQ(cryptos.size(), media.GetCryptos().size());
      for (size_t c = 0; c < cryptos.size(); ++c) {
        EXPECT_EQ(cryptos[c]["id"].get<int>(), media.GetCryptos()[c].tag);
        EXPECT_EQ(Text(cryptos[c], "suite"), media.GetCryptos()[c].suite);
        EXPECT_EQ(Text(cryptos[c], "config"), media.GetCryptos()[c].key_params);
        EXPECT_EQ(Text(cryptos[c], "sessionConfig"), media.GetCryptos()[c].session_params);
      }
      const Json extensions = m.value("ext", Json::array());
      // SCTP sections are skipped because our reader keeps no header extensions for them.
      if (!media.AsSctp()) {
        ASSERT_EQ(extensions.size(), media.GetHeaderExtensions().size());
        for (size_t e = 0; e < extensions.size(); ++e) {
          EXPECT_EQ(extensions[e]["value"].get<int>(), media.GetHeaderExtensions()[e].id);
          EXPECT_EQ(Text(extensions[e], "uri"), media.GetHeaderExtensions()[e].uri);
          EXPECT_EQ(extensions[e].contains("encrypt-uri"), media.GetHeaderExtensions()[e].encrypt);
        }
      }
      // Candidates.
      const Json candidates = m.value("candidates", Json::array());
      // Our candidates for this section must match the engine's in count and order.
      const IceCandidateCollection* ours_candidates = ours->candidates_at(i);
      ASSERT_EQ(candidates.size(), ours_candidates->count());
      for (size_t c = 0; c < candidates.size(); ++c) {
        const Json& e = candidates[c];
        const rtcmedia::Candidate& o = ours_candidates->at(c)->candidate();
        EXPECT_EQ(Text(e, "foundation"), o.foundation());
        EXPECT_EQ(e["component"].get<int>(), o.component());
        EXPECT_EQ(absl::AsciiStrToLower(Text(e, "transport")), o.protocol());
        EXPECT_EQ(e["priority"].get<uint32_t>(), o.priority());
        EXPECT_EQ(Text(e, "ip"), o.address().ipaddr().ToString());
        EXPECT_EQ(e["port"].get<int>(), o.address().port());
        // The engine's type is compared with ours after the local/stun renaming.
        EXPECT_EQ(Text(e, "type"), SdpCandidateType(o.type()));
        EXPECT_EQ(Text(e, "tcptype"), o.tcptype());
        if (e.contains("raddr")) {
          EXPECT_EQ(Text(e, "raddr"), o.related_address().ipaddr().ToString());
        }
      }
      // SSRCs, their groups, RIDs.
      for (const Json& ssrc : m.value("ssrcs", Json::array())) {
        // Only cname attributes are checked. `found` holds the outcome for the last of our streams
        // that has this SSRC.
        if (Text(ssrc, "attribute") != "cname") continue;
        bool found = false;
        for (const rtcmedia::StreamParams& s : media.GetStreams()) {
          if (s.has_ssrc(ssrc["id"].get<uint32_t>())) found = s.cname == Text(ssrc, "value");
        }
        EXPECT_TRUE(found) << ssrc.dump();
      }
      for (const Json& group : m.value("ssrcGroups", Json::array())) {
        // Joins the SSRCs of every group with this semantics across all streams, space separated.
        // For example, groups {1,2} give "1 2", which matches the engine's string for one such
        // group.
        std::string ours_ssrcs;
        for (const rtcmedia::StreamParams& s : media.GetStreams()) {
          for (const rtcmedia::SsrcGroup& g : s.ssrc_groups) {
            if (g.semantics != Text(group, "semantics")) continue;
            for (uint32_t id : g.ssrcs) ours_ssrcs += (ours_ssrcs.empty() ? "" : " ") + std::to_string(id);
          }
        }
        EXPECT_EQ(Text(group, "ssrcs"), ours_ssrcs);
      }
      // The engine lists every a=rid line, so our receive RIDs and the RIDs of all streams are
      // summed before comparing.
      size_t rid_count = media.GetReceiveRids().size();
      for (const rtcmedia::StreamParams& s : media.GetStreams()) rid_count += s.rids.size();
      EXPECT_EQ(m.value("rids", Json::array()).size(), rid_count);
    }
  }
}

// ---- ffmpeg reads a written SDES audio description ----

// Whether a UDP socket can bind `port` on the loopback address now.
bool UdpPortFree(int port) {
  // A socket that cannot be created counts as busy. The socket is closed right after bind, so the
  // answer holds only at that moment.
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(port));
  // Binds on INADDR_ANY, not only on loopback.
  const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return free;
}

// An even port whose RTCP neighbour is free too (ffmpeg opens both), or 0.
int FreeRtpPort() {
  // The start is even and depends on the pid, so parallel test processes tend to probe different
  // ports. For example, pid 12345 gives 12345 % 5000 = 2345 and a start of 40000 + 4690 = 44690.
  for (int port = 40000 + (getpid() % 5000) * 2; port < 65000; port += 2) {
    if (UdpPortFree(port) && UdpPortFree(port + 1)) return port;
  }
  return 0;
}

TEST(SdpSerializerFixturesTest, FfmpegReadsAWrittenSdesAudioDescription) {
  const std::string ffprobe = test::FindTool("ffprobe");
  const std::string timeout = test::FindTool("timeout");
  if (ffprobe.empty() || timeout.empty()) NORVANE_SKIP_WITHOUT_TOOL("ffprobe or timeout is not installed");

  const int port = FreeRtpPort();
  ASSERT_NE(port, 0);
  auto desc = std::make_unique<rtcmedia::SessionDescription>();
  auto audio = std::make_unique<rtcmedia::AudioContentDescription>();
  audio->SetProtocol("RTP/SAVP");
  // Payload type 0 at 8000 Hz with one channel.
  audio->AddCodec(rtcmedia::AudioCodec(0, "PCMU", 8000, 0, 1));
  audio->SetConnectionAddress(rtc::SocketAddress("127.0.0.1", port));
  // 30 bytes of key and salt, Base64.
  audio->AppendCrypto(rtcmedia::CryptoAttribute(
      1, "AES_CM_128_HMAC_SHA1_80", "inline:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd", ""));
  audio->SetDirection(RtpTransceiverDirection::kRecvOnly);
  desc->AppendSection("audio", rtcmedia::ContentProtocol::kRtp, std::move(audio));
  JsepSessionDescription jdesc(SdpType::kOffer);
  jdesc.TakeDescription(std::move(desc), "1", "1");
  std::string sdp;
  ASSERT_TRUE(jdesc.ToString(&sdp));
  // The written crypto line must carry the given tag and suite before ffprobe sees it.
  ASSERT_NE(sdp.find("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:"), std::string::npos);

  test::TempDir dir;
  const std::string path = dir.path() + "/written.sdp";
  std::ofstream(path, std::ios::binary) << sdp;
  // ffprobe opens the stream and then waits for packets; the timeout ends it.
  const test::CommandResult result = test::RunCommand(
      timeout + " 5 " + ffprobe + " -v debug -protocol_whitelist file,udp,rtp,crypto -i " +
      test::ShellQuoted(path) + " 2>&1");
  // These strings are matched in ffprobe's debug output, which is why the command runs with -v
  // debug and 2>&1.
  EXPECT_NE(result.output.find("audio codec set to: pcm_mulaw"), std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("nb_streams:1"), std::string::npos) << result.output;
  // "rror" matches both "Error" and "error".
  for (const char* complaint : {"SRTP", "Invalid", "rror"}) {
    EXPECT_EQ(result.output.find(complaint), std::string::npos) << complaint << "\n" << result.output;
  }
}

}  // namespace
}  // namespace vrtc
