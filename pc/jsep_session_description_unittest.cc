/*
 * Tests JsepSessionDescription through its public calls: construction with and without a session
 * description, which section a candidate lands in by MID or m-line index, credential filling,
 * duplicate handling, dropping candidates, and the default connection address chosen after each
 * change. Each case builds a fresh two-section offer, so no state carries over between cases.
 */
#include "pc/jsep_session_description.h"

#include <memory>
#include <string>

#include "gtest/gtest.h"

namespace vrtc {
namespace {

rtcmedia::Candidate MakeCandidate(const std::string& ip,
                                  int port,
                                  const std::string& type,
                                  const std::string& protocol = "udp",
                                  int component = 1) {
  // Username and password are left empty so that insertion fills them from the section's
  // transport. Port, type, protocol and component vary per case.
  return rtcmedia::Candidate(component, protocol, rtc::SocketAddress(ip, port), 100, "", "", type,
                             0, "f");
}

// Sections "audio" and "video", each with transport credentials.
std::unique_ptr<JsepSessionDescription> MakeOffer() {
  // The audio transport has credentials "ua"/"pa" and the video transport "uv"/"pv"; the
  // credential checks compare against these.
  auto session = std::make_unique<rtcmedia::SessionDescription>();
  session->AppendSection("audio", rtcmedia::ContentProtocol::kRtp,
                         std::make_unique<rtcmedia::AudioContentDescription>());
  session->AppendSection("video", rtcmedia::ContentProtocol::kRtp,
                         std::make_unique<rtcmedia::VideoContentDescription>());
  session->AppendTransportInfo(
      rtcmedia::TransportInfo("audio", rtcmedia::TransportDescription("ua", "pa")));
  session->AppendTransportInfo(
      rtcmedia::TransportInfo("video", rtcmedia::TransportDescription("uv", "pv")));
  return std::make_unique<JsepSessionDescription>(SdpType::kOffer, std::move(session), "123",
                                                  "2");
}

// The text form is host:port, with the host in brackets for IPv6, as the expected strings below
// show.
std::string ConnectionAddress(const JsepSessionDescription& desc, size_t index) {
  return desc.description()->contents()[index].media_description()->GetConnectionAddress()
      .ToString();
}

TEST(JsepSessionDescriptionTest, ConstructionAndTakeDescription) {
  // A rollback description without contents has zero sections, no collections and no SDP text, and
  // TakeDescription refuses a null description.
  JsepSessionDescription empty(SdpType::kRollback);
  EXPECT_EQ("rollback", empty.type_name());
  EXPECT_EQ(0u, empty.media_section_count());
  EXPECT_EQ(nullptr, empty.candidates_at(0));
  EXPECT_TRUE(empty.transport_flag());
  std::string out;
  EXPECT_FALSE(empty.ToString(&out));
  EXPECT_FALSE(empty.TakeDescription(nullptr, "1", "1"));

  auto session = std::make_unique<rtcmedia::SessionDescription>();
  session->AppendSection("0", rtcmedia::ContentProtocol::kRtp,
                         std::make_unique<rtcmedia::AudioContentDescription>());
  JsepSessionDescription answer(SdpType::kAnswer);
  ASSERT_TRUE(answer.TakeDescription(std::move(session), "42", "7"));
  EXPECT_EQ("answer", answer.type_name());
  EXPECT_EQ(SdpType::kAnswer, answer.sdp_type());
  EXPECT_EQ("42", answer.session_id());
  EXPECT_EQ("7", answer.session_version());
  EXPECT_EQ(1u, answer.media_section_count());
  ASSERT_NE(nullptr, answer.candidates_at(0));
  // TakeDescription sized the collections, so the single section has one empty collection.
  EXPECT_EQ(0u, answer.candidates_at(0)->count());
  answer.set_transport_flag(false);
  EXPECT_FALSE(answer.transport_flag());
}

TEST(JsepSessionDescriptionTest, InsertCandidateFindsItsSection) {
  struct Case {
    const char* mid;
    int index;
    bool ok;
    size_t section;
  };
  // Each row gives the MID, the m-line index, whether insertion succeeds, and the section expected
  // to hold the candidate.
  const Case kCases[] = {
      {"video", 5, true, 1},  // the MID wins over the index
      {"", 0, true, 0},
      {"", 1, true, 1},
      {"", -1, false, 0},
      {"", 2, false, 0},  // equal to the number of sections
      {"data", 0, false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.mid) + "/" + std::to_string(c.index));
    auto offer = MakeOffer();
    JsepIceCandidate candidate(c.mid, c.index, MakeCandidate("192.0.2.1", 1000, "local"));
    EXPECT_EQ(c.ok, offer->InsertCandidate(&candidate));
    if (!c.ok) {
      // A rejected candidate must not land in either section.
      EXPECT_EQ(0u, offer->candidates_at(0)->count() + offer->candidates_at(1)->count());
      continue;
    }
    ASSERT_EQ(1u, offer->candidates_at(c.section)->count());
    const rtcmedia::Candidate& stored = offer->candidates_at(c.section)->at(0)->candidate();
    // Empty credentials are taken from the section's transport.
    EXPECT_EQ(c.section == 1 ? "uv" : "ua", stored.username());
    EXPECT_EQ(c.section == 1 ? "pv" : "pa", stored.password());
  }
  auto offer = MakeOffer();
  EXPECT_FALSE(offer->InsertCandidate(nullptr));
  // A section without transport information takes no candidates.
  offer->description()->transport_infos().clear();
  JsepIceCandidate candidate("audio", 0, MakeCandidate("192.0.2.1", 1000, "local"));
  EXPECT_FALSE(offer->InsertCandidate(&candidate));
}

TEST(JsepSessionDescriptionTest, DuplicatesKeptOnceAndDropCandidates) {
  auto offer = MakeOffer();
  rtcmedia::Candidate own = MakeCandidate("192.0.2.1", 1000, "local");
  own.set_username("mine");
  own.set_password("secret");
  JsepIceCandidate candidate("audio", 0, own);
  EXPECT_TRUE(offer->InsertCandidate(&candidate));
  // Inserting an equal candidate again still reports true but adds nothing.
  EXPECT_TRUE(offer->InsertCandidate(&candidate));
  ASSERT_EQ(1u, offer->candidates_at(0)->count());
  // The candidate's own credentials survive; only empty ones are filled.
  EXPECT_EQ("mine", offer->candidates_at(0)->at(0)->candidate().username());
  JsepIceCandidate relay("audio", 0, MakeCandidate("198.51.100.1", 2000, "relay"));
  EXPECT_TRUE(offer->InsertCandidate(&relay));
  // The relay outranks the host candidate, so its address becomes the default.
  EXPECT_EQ("198.51.100.1:2000", ConnectionAddress(*offer, 0));

  rtcmedia::Candidate gone = MakeCandidate("198.51.100.1", 2000, "relay");
  gone.set_transport_name("audio");
  rtcmedia::Candidate unknown_section = gone;
  unknown_section.set_transport_name("nope");
  // The candidate naming section "nope" is skipped, so only the audio relay is removed.
  EXPECT_EQ(1u, offer->DropCandidates({gone, unknown_section}));
  EXPECT_EQ(1u, offer->candidates_at(0)->count());
  // With the relay gone, the host candidate is the best one left.
  EXPECT_EQ("192.0.2.1:1000", ConnectionAddress(*offer, 0));
  // Removing the same candidate again finds nothing.
  EXPECT_EQ(0u, offer->DropCandidates({gone}));
}

TEST(JsepSessionDescriptionTest, DefaultConnectionAddress) {
  struct Cand {
    const char* ip;
    const char* type;
    const char* protocol;
    int component;
  };
  struct Case {
    std::vector<Cand> candidates;
    const char* expected;
  };
  // The rows trace RefreshConnectionAddress. An IPv4 host is kept over a later IPv6 relay. A relay
  // replaces a host in IPv4, and a stun candidate after a relay does not replace it. An IPv4 host
  // replaces an earlier IPv6 relay. In IPv6, stun replaces host. TCP, component 2 and an
  // unresolved host name each leave the default.
  const Case kCases[] = {
      {{{"192.0.2.1", "local", "udp", 1}, {"2001:db8::1", "relay", "udp", 1}}, "192.0.2.1:1000"},
      {{{"192.0.2.1", "local", "udp", 1}, {"198.51.100.1", "relay", "udp", 1}},
       "198.51.100.1:1000"},
      {{{"198.51.100.1", "relay", "udp", 1}, {"192.0.2.1", "stun", "udp", 1}},
       "198.51.100.1:1000"},
      {{{"2001:db8::1", "relay", "udp", 1}, {"192.0.2.1", "local", "udp", 1}}, "192.0.2.1:1000"},
      {{{"2001:db8::1", "local", "udp", 1}, {"2001:db8::2", "stun", "udp", 1}},
       "[2001:db8::2]:1000"},
      {{{"192.0.2.1", "local", "tcp", 1}}, "0.0.0.0:9"},
      {{{"192.0.2.1", "local", "udp", 2}}, "0.0.0.0:9"},
      {{{"abc.local", "local", "udp", 1}}, "0.0.0.0:9"},
  };
  for (const Case& c : kCases) {
    auto offer = MakeOffer();
    for (const Cand& cand : c.candidates) {
      JsepIceCandidate candidate(
          "audio", 0, MakeCandidate(cand.ip, 1000, cand.type, cand.protocol, cand.component));
      ASSERT_TRUE(offer->InsertCandidate(&candidate));
    }
    // The first candidate's IP labels a failing row.
    EXPECT_EQ(c.expected, ConnectionAddress(*offer, 0)) << c.candidates[0].ip;
  }
}

}  // namespace
}  // namespace vrtc
